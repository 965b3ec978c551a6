// The fast sweep (run) against the reference sweep (run_reference): the same
// ray table, echo list and observer calls, bit for bit and in order, on the
// example stacks and on a few hundred random barrier tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "simulation/sweep_detail.h"
#include "support/property_work.h"
#include "support/stacks.h"

namespace echolab::examples {
// Test names show the stack's name.
void PrintTo(const Stack& s, std::ostream* os) { *os << s.name; }
}  // namespace echolab::examples

namespace echolab {
namespace {

// Every observer call, folded into a hash together with the number of the
// time step it came in, so that two runs agree only if they make the same
// calls in the same order and the same steps.
struct Events {
    std::uint64_t hash = 14695981039346656037ull;
    long dots = 0, splits = 0, echoes = 0, steps = 0;

    void mix(std::int64_t value) {
        hash ^= static_cast<std::uint64_t>(value);
        hash *= 1099511628211ull;
    }
    void event(int type, std::int64_t a, std::int64_t b, std::int64_t c = 0) {
        mix(type);
        mix(steps);
        mix(a);
        mix(b);
        mix(c);
    }
};

// With runs, a run of dropped splits is taken as the split calls it stands
// for, so that a sweep may report either way and still agree.
RunObserver recorder(Events& events, bool clip, bool runs = false) {
    RunObserver o;
    o.context = &events;
    if (clip) {
        o.clip_width = 640;
        o.clip_height = 480;
    }
    o.dot = [](void* c, std::int16_t x, std::int16_t y) {
        auto& e = *static_cast<Events*>(c);
        ++e.dots;
        e.event(1, x, y);
    };
    o.step_done = [](void* c) { ++static_cast<Events*>(c)->steps; };
    o.swept = [](void* c, int rays) { static_cast<Events*>(c)->event(4, rays, 0); };
    o.split = [](void* c, int k, int i, int m) {
        auto& e = *static_cast<Events*>(c);
        ++e.splits;
        e.event(2, k, i, m);
    };
    if (runs)
        o.dropped_splits = [](void* c, int k, const std::int16_t* barriers, int count) {
            auto& e = *static_cast<Events*>(c);
            for (int j = 0; j < count; ++j) {
                ++e.splits;
                e.event(2, k, barriers[j], -1);
            }
        };
    o.echo = [](void* c, int k, int n) {
        auto& e = *static_cast<Events*>(c);
        ++e.echoes;
        e.event(3, k, n);
    };
    return o;
}

struct Outcome {
    RayTable rays;
    EchoList echoes;
    Events events;
};

Outcome play(Sweep sweep, const BarrierTable& barriers, int B, bool clip, bool runs = false,
             Rules rules = Rules::classic) {
    Outcome out;
    BarrierTable scratch;
    reset_tables(scratch, out.rays, out.echoes);
    sweep(barriers, B, set_scales(barriers), out.rays, out.echoes, recorder(out.events, clip, runs),
          rules);
    return out;
}

template <std::size_t n>
bool same_bits(const std::array<float, n>& a, const std::array<float, n>& b) {
    return std::memcmp(a.data(), b.data(), sizeof(float) * n) == 0;
}

// The tables a run leaves: every ray and echo, bit for bit.
void expect_same_tables(const Outcome& fast, const Outcome& plain) {
    EXPECT_EQ(fast.rays.K, plain.rays.K);
    EXPECT_EQ(fast.rays.dropped_reflections, plain.rays.dropped_reflections);
    EXPECT_TRUE(same_bits(fast.rays.xv, plain.rays.xv)) << "xv";
    EXPECT_TRUE(same_bits(fast.rays.vv, plain.rays.vv)) << "vv";
    EXPECT_TRUE(same_bits(fast.rays.Av, plain.rays.Av)) << "Av";
    EXPECT_TRUE(same_bits(fast.rays.qv, plain.rays.qv)) << "qv";
    EXPECT_TRUE(same_bits(fast.rays.dwA, plain.rays.dwA)) << "dwA";
    EXPECT_EQ(fast.echoes.N, plain.echoes.N);
    EXPECT_EQ(fast.echoes.dropped_echoes, plain.echoes.dropped_echoes);
    EXPECT_TRUE(same_bits(fast.echoes.TIME, plain.echoes.TIME)) << "TIME";
    EXPECT_TRUE(same_bits(fast.echoes.INT, plain.echoes.INT)) << "INT";
}

void expect_same(const Outcome& fast, const Outcome& plain, const std::string& what) {
    SCOPED_TRACE(what);
    expect_same_tables(fast, plain);
    EXPECT_EQ(fast.events.dots, plain.events.dots);
    EXPECT_EQ(fast.events.splits, plain.events.splits);
    EXPECT_EQ(fast.events.echoes, plain.events.echoes);
    EXPECT_EQ(fast.events.steps, 43989);
    EXPECT_EQ(plain.events.steps, 43989);
    EXPECT_EQ(fast.events.hash, plain.events.hash) << "order or content of the observer calls";
}

// --- The example stacks ------------------------------------------------------

// Test names show the stack's name.
std::string test_name(const testing::TestParamInfo<examples::Stack>& info) {
    std::string name;
    for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class ExampleStack : public testing::TestWithParam<examples::Stack> {};

TEST_P(ExampleStack, FastSweepGivesTheReferenceResults) {
    const examples::Stack& s = GetParam();
    const BarrierTable b = examples::table(s);
    // Without a clip area, so that every dot is compared.
    expect_same(play(run, b, s.B, false), play(run_reference, b, s.B, false), s.name);
}

// The same under the physical rules, where faded rays are passed over and
// rays coming back take the other shares. The stacks whose rays all move
// for the whole run (five-alive, random-40, random-849, forty-barriers) take the plain
// sweep minutes here; the benchmark runs them.
class PhysicalExampleStack : public testing::TestWithParam<examples::Stack> {};

TEST_P(PhysicalExampleStack, FastSweepGivesTheReferenceResults) {
    const examples::Stack& s = GetParam();
    const BarrierTable b = examples::table(s);
    const Rules physical = Rules::physical;
    expect_same(play(run, b, s.B, false, false, physical),
                play(run_reference, b, s.B, false, false, physical), s.name + ", physical");
}

// The example stacks whose plain sweep is quick under either rule set.
std::vector<examples::Stack> quick_examples() {
    return {examples::one_barrier(), examples::table_full(), examples::chain_20mm(),
            examples::chain_20mm_faded(), examples::echo_240mm(), examples::full_reflection(),
            examples::reflection_zero(), examples::several(), examples::two_barriers(),
            examples::two_barriers_lossless(), examples::negative_last(),
            examples::at_transducer(), examples::two_lossless(), examples::behind_transducer(),
            examples::zero_amplitude_echo(), examples::lossless_three(),
            examples::echo_list_full()};
}

std::vector<examples::Stack> all_examples() {
    std::vector<examples::Stack> stacks = quick_examples();
    stacks.insert(stacks.end(), {examples::five_alive(), examples::random_40(), examples::random_849(),
                                 examples::forty_barriers()});
    return stacks;
}

INSTANTIATE_TEST_SUITE_P(Stacks, ExampleStack, testing::ValuesIn(all_examples()), test_name);
INSTANTIATE_TEST_SUITE_P(Stacks, PhysicalExampleStack, testing::ValuesIn(quick_examples()), test_name);

// The stacks where a ray splits at a cluster in every step: the fast sweep
// takes such chains at once when the table is full, whichever way the
// observer takes splits (one call each, or runs), and without an observer
// of splits at all, where the amplitude still has to come out right.
class ClusterStack : public testing::TestWithParam<examples::Stack> {};

// Under the physical rules too: there a ray coming back into the cluster
// with the table full makes its first split alone, with the other shares,
// and the shortcut takes the rest of its chain.
void expect_cluster_agrees(const examples::Stack& s, Rules rules) {
    const BarrierTable b = examples::table(s);
    const std::string name = s.name + (rules == Rules::physical ? ", physical" : "");
    const Outcome plain = play(run_reference, b, s.B, true, false, rules);
    expect_same(play(run, b, s.B, true, false, rules), plain, name + ", a call per split");
    expect_same(play(run, b, s.B, true, true, rules), plain, name + ", runs of splits");
    Outcome quiet;
    BarrierTable scratch;
    reset_tables(scratch, quiet.rays, quiet.echoes);
    run(b, s.B, set_scales(b), quiet.rays, quiet.echoes, {}, rules);
    SCOPED_TRACE(name + ", no observer");
    expect_same_tables(quiet, plain);
}

TEST_P(ClusterStack, FastSweepGivesTheReferenceResults) {
    expect_cluster_agrees(GetParam(), Rules::classic);
}

class PhysicalClusterStack : public testing::TestWithParam<examples::Stack> {};

TEST_P(PhysicalClusterStack, FastSweepGivesTheReferenceResults) {
    expect_cluster_agrees(GetParam(), Rules::physical);
}

// An observer of runs gets the chains of dropped splits as runs: once the
// table is full, one call per step, over the whole cluster in entry order
// (the first only over what is left of the chain in which the table filled).
TEST(ClusterStack, DroppedSplitsComeAsRunsOfTheCluster) {
    struct Runs {
        long calls = 0, wrong = 0, partial = 0;
    } runs;
    RunObserver o;
    o.context = &runs;
    o.split = [](void*, int, int, int) {};
    o.dropped_splits = [](void* c, int k, const std::int16_t* barriers, int count) {
        auto& r = *static_cast<Runs*>(c);
        ++r.calls;
        bool in_order = k == 0 && count > 0 && count <= 99;
        for (int j = 0; in_order && j < count; ++j) in_order = barriers[j] == 99 - count + j;
        if (!in_order) ++r.wrong;
        if (count != 99) ++r.partial;
    };
    const BarrierTable b = examples::table(examples::cluster_99());
    RayTable rays;
    EchoList echoes;
    BarrierTable scratch;
    reset_tables(scratch, rays, echoes);
    run(b, 1, set_scales(b), rays, echoes, o);
    EXPECT_GT(runs.calls, 43900);
    EXPECT_LT(runs.calls, 43989);
    EXPECT_EQ(runs.wrong, 0);
    EXPECT_EQ(runs.partial, 1);
}

examples::Stack cluster_at(std::string name, float mm, float koef, float speed, float spread = 0) {
    return examples::cluster(std::move(name), 20, koef, speed, speed, spread, 0, mm);
}

// A caught cluster at 1e-10 with a few larger coefficients among them,
// two of each: the chain's amplitude takes only those.
examples::Stack caught_sparse() {
    examples::Stack s = examples::cluster("caught-sparse-20", 20, 1e-10f, 1600, 1600);
    for (std::size_t i = 2; i < 20; i += 5) s.barriers[i].koef = i % 2 ? 3e-6f : 1e-6f;
    return s;
}

// Caught clusters whose chains take a table per binade, or refuse one: n
// distinct coefficients from `low` to `high`. With 1e-5 to 1e-4 each table
// holds thousands of points; with 1e-3 a chain takes too many float steps
// for one and goes factor by factor.
examples::Stack caught_spread_koef(std::string name, int n, float low, float high) {
    examples::Stack s = examples::cluster(std::move(name), n, low, 1600, 1600);
    for (int i = 0; i < n; ++i)
        s.barriers[static_cast<std::size_t>(i)].koef = store(ext(low) + ext(high - low) * i / (n - 1));
    return s;
}

// One large coefficient at the head of distinct small ones: the whole
// chain takes too many float steps for a table, the rest after the head
// takes its own.
examples::Stack caught_large_head() {
    examples::Stack s = caught_spread_koef("caught-large-head-20", 20, 1e-7f, 3e-7f);
    s.barriers[0].koef = 1e-2f;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, ClusterStack,
    testing::Values(
        examples::cluster_99(), examples::cluster_99_1600(), examples::cluster_848(),
        examples::spread_30(), examples::shuffled_40(), examples::fading_848(), examples::caught_20(),
        examples::caught_mixed_20(), examples::caught_head(20), examples::caught_distinct(20),
        examples::caught_two(7), caught_sparse(),
        caught_spread_koef("caught-tables-20", 20, 1e-5f, 1e-4f),
        caught_spread_koef("caught-heavy-12", 12, 1e-3f, 2e-3f), caught_large_head(),
        // Equal distances elsewhere, and clusters whose rays leave them.
        cluster_at("equal-240mm-1600", 240, 0, 1600), cluster_at("equal-20mm-1600", 20, 0, 1600),
        cluster_at("equal-12mm-half", 12, 0.5f, 1600), cluster_at("equal-100mm-1900", 100, 0, 1900),
        cluster_at("spread-12mm-1200", 12, 1e-10f, 1200, 0.4f),
        examples::cluster("shuffled-spread-0", 60, 0, 1500, 1600, 0.3f, 7),
        examples::cluster("mixed-speeds", 50, 1e-10f, 1900, 1200, 0.2f, 11)),
    test_name);

// fading-848 is left out: under the physical rules its rays all live on,
// and the plain sweep would take minutes.
INSTANTIATE_TEST_SUITE_P(
    Stacks, PhysicalClusterStack,
    testing::Values(
        examples::cluster_99(), examples::cluster_99_1600(), examples::cluster_848(),
        examples::spread_30(), examples::shuffled_40(), examples::caught_20(),
        examples::caught_mixed_20(), examples::caught_head(20), examples::caught_distinct(20),
        caught_sparse(), caught_spread_koef("caught-tables-20", 20, 1e-5f, 1e-4f), caught_large_head(),
        cluster_at("equal-240mm-1600", 240, 0, 1600),
        cluster_at("equal-12mm-half", 12, 0.5f, 1600),
        cluster_at("spread-12mm-1200", 12, 1e-10f, 1200, 0.4f),
        examples::cluster("shuffled-spread-0", 60, 0, 1500, 1600, 0.3f, 7),
        examples::cluster("mixed-speeds", 50, 1e-10f, 1900, 1200, 0.2f, 11)),
    test_name);

// The figures these stacks are known for, so that the comparison above is
// not a comparison of two equal mistakes.
TEST(ExampleStackFigures, FastSweepReproducesThem) {
    struct Case {
        examples::Stack stack;
        int K, N;
        std::int64_t dropped_reflections, dropped_echoes;
    };
    const Case cases[] = {
        {examples::one_barrier(), 2, 1, 0, 0},
        {examples::chain_20mm(), 38, 0, 0, 0},
        {examples::echo_240mm(), 2, 1, 0, 0},
        {examples::table_full(), 850, 256, 678, 0},
        {examples::echo_list_full(), 850, 850, 1393, 565},
        // 99 splits in each of the steps after the first chain.
        {examples::cluster_99(), 850, 0, 4351389, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stack.name);
        const Outcome o = play(run, examples::table(c.stack), c.stack.B, true);
        EXPECT_EQ(o.rays.K, c.K);
        EXPECT_EQ(o.echoes.N, c.N);
        EXPECT_EQ(o.rays.dropped_reflections, c.dropped_reflections);
        EXPECT_EQ(o.echoes.dropped_echoes, c.dropped_echoes);
    }
}

// --- The clip area -----------------------------------------------------------

struct Dot {
    std::int16_t x, y;
    long step;
    bool operator==(const Dot&) const = default;
};

std::vector<Dot> dots_of(Sweep sweep, const examples::Stack& s, bool clip) {
    struct Sink {
        std::vector<Dot> dots;
        long steps = 0;
    } sink;
    RunObserver o;
    o.context = &sink;
    if (clip) {
        o.clip_width = 640;
        o.clip_height = 480;
    }
    o.dot = [](void* c, std::int16_t x, std::int16_t y) {
        auto& k = *static_cast<Sink*>(c);
        k.dots.push_back({x, y, k.steps});
    };
    o.step_done = [](void* c) { ++static_cast<Sink*>(c)->steps; };
    const BarrierTable b = examples::table(s);
    RayTable rays;
    EchoList echoes;
    BarrierTable scratch;
    reset_tables(scratch, rays, echoes);
    sweep(b, s.B, set_scales(b), rays, echoes, o, Rules::classic);
    return sink.dots;
}

TEST(ClipArea, ReportsExactlyTheDotsInsideItInBothSweeps) {
    // One barrier: its rays leave the chart; tiny scale: 16-bit wrap-around
    // brings dots far off the chart back onto it.
    examples::Stack tiny{"tiny", {{0.01f, 0.5f, 1500, 0}}, 0};
    for (const examples::Stack& s : {examples::one_barrier(), examples::chain_20mm(), tiny}) {
        SCOPED_TRACE(s.name);
        std::vector<Dot> inside;
        bool some_outside = false;
        for (const Dot& d : dots_of(run_reference, s, false)) {
            if (d.x >= 0 && d.x < 640 && d.y >= 0 && d.y < 480) inside.push_back(d);
            else some_outside = true;
        }
        EXPECT_TRUE(some_outside);
        EXPECT_FALSE(inside.empty());
        EXPECT_EQ(dots_of(run_reference, s, true), inside);
        EXPECT_EQ(dots_of(run, s, true), inside);
    }
}

// --- The float step of the move ---------------------------------------------

// Wherever float_step claims that the move is a float addition, it is: the
// sum rounded twice through the extended format gives the same bits. The
// moves include exact rounding ties and near-ties at both roundings, and
// the positions the binade's edges and landings right on them, where a
// sloppy proof fails.
TEST(FloatStep, IsTheExtendedMoveWhereverItClaimsToBe) {
    std::mt19937 rng(5);
    long claimed = 0, checked = 0;
    const float froms[] = {1000.0f, 30.0f, 10.0f, 1.0f, 0.0421875f, 3e-30f, 3e38f, -2.5f, -1000.0f, 512.0f};
    for (const float from : froms) {
        const int e = std::ilogb(from);
        const Extended u = ext_ldexp(Extended{1}, e - 23);
        const Extended g = ext_ldexp(u, -40);
        std::vector<Extended> moves;
        for (const float v : {1.2f, 1.5f, 1.9f, 10.0f})
            for (const float D : {10.0f, 2.0f, 24.0f, 0.001f}) {
                const float decada = store(ext(480.0f) / D);
                const float esec = store(ext(256.0f) / store(ext(D) * 3));
                moves.push_back(ext(v) * RunConstants::ted * decada / esec);
            }
        for (const Extended c : {Extended{0}, Extended{1}, Extended{37}, Extended{691}}) {
            for (const Extended fraction : {Extended{0.5}, Extended{0.25}, Extended{3} / 10, Extended{0.75}})
                moves.push_back((c + fraction) * u);
            // Near-ties: the first rounding decides which side of the tie.
            for (const Extended offset : {g / 2, -g / 2, g / 4, -g / 4, g, -g})
                moves.push_back((c + Extended{0.5}) * u + offset);
        }
        for (const Extended m : std::vector<Extended>(moves)) moves.push_back(-m);

        for (const Extended move : moves) {
            const detail::FloatStep f = detail::float_step(from, move);
            // Positions of from's binade: its edges, landings on the edges
            // and around them, and random ones.
            const Extended low = ext_ldexp(Extended{1}, e), high = 2 * low;
            const Extended c = ext_fabs(ext(f.step)) / u;
            std::vector<Extended> magnitudes = {low, low + u, high - u, high - 2 * u,
                                                low + c * u, high - c * u};
            for (int i = 0; i < 20; ++i)
                magnitudes.push_back(low + std::floor(examples::uniform_unit(rng) *
                                                      static_cast<double>(1 << 23)) * u);
            for (const Extended m : std::vector<Extended>(magnitudes))
                for (const Extended d : {-2, -1, 1, 2}) magnitudes.push_back(m + d * u);
            for (const Extended m : magnitudes) {
                if (m < low || m >= high) continue;
                const float x = store(from > 0 ? m : -m);
                const float stepped = x + f.step;
                if (!(f.low < stepped && stepped < f.high)) continue;
                ++claimed;
                const float exact = store(move + ext(x));
                if (std::bit_cast<std::uint32_t>(exact) != std::bit_cast<std::uint32_t>(stepped)) {
                    ADD_FAILURE() << "x " << x << " move " << static_cast<double>(move) << ": step gives "
                                  << stepped << ", the move " << exact;
                    return;
                }
                ++checked;
            }
        }
    }
    // Not vacuous: most positions are claimed.
    EXPECT_GT(claimed, 10000);
    EXPECT_EQ(claimed, checked);
}

// --- The edges of the free interval ----------------------------------------

// A ray steps without tests only while it is strictly inside its free
// interval; its edges are the first positions at which a barrier or the
// transducer is met. One barrier a float or a few past or short of a typed
// distance puts some ray's step exactly on an edge (in 17 of the 287 stacks
// below; the random tables found it first at seed 133, table 2: 295 mm two
// floats up), and a sweep that takes the edge as free misses the split or
// the echo there. Every typed distance of the range in 5 mm steps, plain
// dots, the medium behind the barrier as the table leaves it.
TEST(FreeInterval, RaysLandingOnItsEdgesAreTested) {
    int stacks = 0;
    for (int mm = 100; mm <= 300; mm += 5) {
        for (int floats = -3; floats <= 3; ++floats) {
            BarrierTable b;
            RayTable rays;
            EchoList echoes;
            reset_tables(b, rays, echoes);
            b.Slog = 1;
            float& RCY = b.RCY[0];
            RCY = store(ext(static_cast<float>(mm)) / 10);
            for (int s = floats; s != 0; s += s < 0 ? 1 : -1)
                RCY = std::nextafter(RCY, s < 0 ? -INFINITY : INFINITY);
            b.koef[0] = 0.5f;
            b.v[0] = store(ext(1500.0f) / 1000);
            b.q[0] = 0;
            const std::string what = std::to_string(mm) + " mm, " + std::to_string(floats) + " floats";
            expect_same(play(run, b, 2, false), play(run_reference, b, 2, false), what);
            if (HasFailure()) return;
            ++stacks;
        }
    }
    EXPECT_EQ(stacks, 41 * 7);
}

// Between two barriers a ray is free from the last position at which the
// near one meets it to the first at which the far one does. Far barriers a
// whole number of float steps past the near one's last position (in the
// same binade, where a difference of positions is exact and the meeting
// regions are alike) put both ends on a ray's way: the ray sent on at the
// near barrier lands exactly on the far one's first position, and the
// far one's echo, coming back, exactly on the near one's last. A sweep that
// takes either end as free, in its step or in its exact move, splits there
// a step late. The places come from the reference's own rules: the stored
// distance over ted within the reach, and its move.
TEST(FreeInterval, RaysLandingOnTheEdgesBetweenTwoBarriersAreTested) {
    struct Case {
        int near_mm, far_mm, speed;
    };
    const Case cases[] = {{200, 250, 1500}, {170, 300, 1200}, {210, 290, 1730},
                          {100, 150, 1900}, {90, 120, 1350}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.near_mm) + " and about " + std::to_string(c.far_mm) +
                                 " mm at " + std::to_string(c.speed) + " m/s";
        BarrierTable b;
        RayTable rays;
        EchoList echoes;
        reset_tables(b, rays, echoes);
        b.Slog = 2;
        const float near = store(ext(static_cast<float>(c.near_mm)) / 10);
        b.RCY[0] = near;
        b.RCY[1] = store(ext(static_cast<float>(c.far_mm)) / 10);
        b.koef[0] = b.koef[1] = 0.5f;
        b.v[0] = b.v[1] = b.v[2] = store(ext(static_cast<float>(c.speed)) / 1000);
        const Scales scales = set_scales(b);
        const std::int16_t reach = detail::reach(b.v[1], scales);
        const auto meets = [&](float barrier, float x) {
            const float distance = store(ext_fabs(ext(barrier) - ext(x)));
            return reach >= store(ext(distance) / RunConstants::ted);
        };
        const float out = store_sum(ext(b.v[1]) * RunConstants::ted * scales.decada / scales.esec, near) - near;
        float last = near;
        while (meets(near, std::nextafter(last, INFINITY))) last = std::nextafter(last, INFINITY);
        const float far = last + std::round((b.RCY[1] - last) / out) * out;
        b.RCY[1] = far;
        float first = far;
        while (meets(far, std::nextafter(first, -INFINITY))) first = std::nextafter(first, -INFINITY);
        // Not vacuous: both ends lie a whole number of steps from a barrier,
        // and the steps between are exact.
        ASSERT_EQ(std::exp2(std::floor(std::log2(near))), std::exp2(std::floor(std::log2(far)))) << what;
        ASSERT_EQ(std::fmod(far - last, out), 0.0f) << what;
        ASSERT_EQ(std::fmod(first - near, out), 0.0f) << what;
        ASSERT_FALSE(meets(near, std::nextafter(last, INFINITY)) || meets(far, std::nextafter(first, -INFINITY)));
        expect_same(play(run, b, 3, false), play(run_reference, b, 3, false), what);
    }
}

// --- Repeated scaling of an amplitude ----------------------------------------

// Wherever repeated_scaling claims to know n splits' worth of store(t Av),
// it is that: checked against the products one by one, for factors whose
// float steps lie near a half (where the rounding turns) and amplitudes at
// and next to the binade's edges, where the steps change.
TEST(RepeatedScaling, IsTheProductsOneByOneWhereverItClaimsToBe) {
    std::mt19937 rng(16);
    long claimed = 0, refused = 0;
    const float koefs[] = {1e-7f, 5.96e-8f, 5.97e-8f, 8.9e-8f, 1.1920929e-7f, 1.7881393e-7f,
                           3e-7f, 1e-6f, 1e-4f, 0.3f, 1e-10f, 2.9802322e-8f};
    for (const float koef : koefs) {
        const Extended t = 1 - ext(koef);
        for (const float binade : {100.0f, 64.0f, 1.0f, 3e-5f, 1.5e-9f}) {
            const float low = std::bit_cast<float>(std::bit_cast<std::uint32_t>(binade) & 0x7f800000u);
            const float high = 2 * low;
            std::vector<float> amplitudes = {low, std::nextafter(high, 0.0f)};
            for (int k = 1; k <= 64; k *= 2) {
                float a = low, b = high;
                for (int j = 0; j < k; ++j) a = std::nextafter(a, high), b = std::nextafter(b, 0.0f);
                amplitudes.push_back(a);
                amplitudes.push_back(b);
            }
            for (int j = 0; j < 20; ++j)
                amplitudes.push_back(std::uniform_real_distribution<float>(low, high)(rng));
            for (const float Av : amplitudes)
                for (const int n : {1, 2, 7, 20, 99, 848}) {
                    const float fast = detail::repeated_scaling(Av, koef, n);
                    if (fast < 0) {
                        ++refused;
                        continue;
                    }
                    ++claimed;
                    float slow = Av;
                    for (int j = 0; j < n; ++j) slow = store(t * slow);
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(slow))
                        << "koef " << koef << " Av " << Av << " n " << n;
                }
        }
    }
    // Neither vacuous nor timid: most cases are claimed, the edges are not.
    EXPECT_GT(claimed, 1000);
    EXPECT_GT(refused, 100);
}

// The same for chains of a few distinct factors, applied in turn, in
// blocks, and at random, whichever order a chain has: the claim holds for
// every order.
TEST(RepeatedScaling, FewFactorsInAnyOrder) {
    std::mt19937 rng(17);
    long claimed = 0, refused = 0;
    const float koefs[] = {1e-7f, 2e-7f, 5.96e-8f, 1.1920929e-7f, 1.7881393e-7f, 3e-7f, 1e-5f, 6.007092e-8f};
    for (int trial = 0; trial < 3000; ++trial) {
        detail::Factors factors;
        const int distinct = uniform_whole(rng, 1, detail::Factors::most);
        std::vector<float> splits;
        for (int f = 0; f < distinct; ++f) {
            const float koef = koefs[static_cast<std::size_t>(uniform_whole(rng, 0, 7))];
            for (int n = uniform_whole(rng, 1, 300); n > 0; --n) {
                factors.add(koef);
                splits.push_back(koef);
            }
        }
        const float low = std::array{64.0f, 1.0f, 3.0517578e-5f, 9.3132257e-10f}[static_cast<std::size_t>(
            uniform_whole(rng, 0, 3))];
        float Av = examples::uniform_real(rng, low, 2 * low);
        if (trial % 4 == 0) Av = std::nextafter(2 * low, 0.0f);
        const float fast = detail::repeated_scaling(Av, factors);
        if (fast < 0) {
            ++refused;
            continue;
        }
        ++claimed;
        std::vector<std::vector<float>> orders = {splits, splits};
        std::sort(orders[1].begin(), orders[1].end());
        for (std::size_t j = orders[0].size(); j > 1; --j)
            std::swap(orders[0][j - 1], orders[0][static_cast<std::size_t>(uniform_whole(rng, 0, int(j) - 1))]);
        for (const std::vector<float>& order : orders) {
            float slow = Av;
            for (const float koef : order) slow = store((1 - ext(koef)) * slow);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(slow))
                << "trial " << trial << " Av " << Av << " splits " << splits.size();
        }
    }
    EXPECT_GT(claimed, 1000);
    EXPECT_GT(refused, 50);
}

// A binade's table of a chain gives the products one by one wherever it
// claims to: checked at random amplitudes, at every point where the chain's
// map steps and next to it, and at the lowest amplitude it covers and
// below, for chains of few and many factors, small and large.
TEST(BinadeSteps, IsTheProductsOneByOneWhereverItClaimsToBe) {
    std::mt19937 rng(26);
    long claimed = 0, refused = 0, tables = 0;
    const auto check = [&](const std::vector<float>& koefs, const detail::BinadeSteps& t, float Av) {
        const float fast = t(Av);
        if (fast < 0) {
            ++refused;
            return;
        }
        ++claimed;
        float slow = Av;
        for (const float koef : koefs) slow = store((1 - ext(koef)) * slow);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(slow))
            << "Av " << Av << " factors " << koefs.size();
    };
    for (int trial = 0; trial < 24; ++trial) {
        const int n = std::array{1, 3, 8, 20, 60, 120}[static_cast<std::size_t>(trial % 6)];
        const float low = std::array{0x1p-27f, 6e-8f, 1e-6f, 1e-5f}[static_cast<std::size_t>(trial / 6)];
        std::vector<float> koefs;
        for (int j = 0; j < n; ++j) koefs.push_back(examples::uniform_real(rng, low, 4 * low));
        const std::uint32_t exponent = std::array{133u, 127u, 100u, 1u}[static_cast<std::size_t>(trial % 4)];
        const detail::BinadeSteps t = detail::binade_steps(koefs, exponent);
        ASSERT_LT(t.from, 1u << 24);
        ++tables;
        const auto amplitude = [&](std::uint32_t M) {
            return std::bit_cast<float>((exponent << 23) | (M - (1u << 23)));
        };
        std::vector<std::uint32_t> Ms = {t.from, t.from - 1, (1u << 23), (1u << 24) - 1};
        for (int j = 0; j < 200; ++j) Ms.push_back(static_cast<std::uint32_t>(uniform_whole(rng, 1 << 23, (1 << 24) - 1)));
        for (std::size_t p = 0; p < t.points.size(); p += 1 + t.points.size() / 300)
            for (const std::uint32_t M : {t.points[p] - 1, t.points[p], t.points[p] + 1}) Ms.push_back(M);
        for (const std::uint32_t M : Ms)
            if (M >= (1u << 23) && M < (1u << 24)) check(koefs, t, amplitude(M));
    }
    // A chain that takes too many steps per binade has no table.
    EXPECT_EQ(detail::binade_steps(std::vector<float>(20, 1e-3f), 127).from, 1u << 24);
    EXPECT_EQ(tables, 24);
    EXPECT_GT(claimed, 10000);
    EXPECT_GT(refused, 10);
}

// Every amplitude of a binade, for short chains whose products fall on
// rounding ties (koef a power of two or three times one, so that koef M is
// a whole number and a half) and for ones that do not: the table gives the
// products one by one from where it starts, and below that the products
// leave the binade.
TEST(BinadeSteps, GivesEveryAmplitudeOfABinade) {
    const std::vector<std::vector<float>> chains = {
        {0x1p-23f}, {0x1.8p-24f, 0x1p-23f}, {0x1p-22f, 0x1p-22f, 0x1.8p-23f}, {6.1e-7f, 3.3e-7f, 9.7e-7f},
        {2.5e-5f, 0x1p-27f, 1.1e-6f}};
    for (const std::vector<float>& koefs : chains) {
        const std::uint32_t exponent = 127;
        const detail::BinadeSteps t = detail::binade_steps(koefs, exponent);
        ASSERT_LT(t.from, 1u << 24);
        long wrong = 0;
        for (std::uint32_t M = 1u << 23; M < (1u << 24); ++M) {
            const float Av = std::bit_cast<float>((exponent << 23) | (M - (1u << 23)));
            float slow = Av;
            for (const float koef : koefs) slow = store((1 - ext(koef)) * slow);
            const float fast = t(Av);
            if (M < t.from) wrong += fast >= 0 || (std::bit_cast<std::uint32_t>(slow) >> 23) == exponent;
            else wrong += std::bit_cast<std::uint32_t>(fast) != std::bit_cast<std::uint32_t>(slow);
        }
        EXPECT_EQ(wrong, 0) << "factors " << koefs.size() << ", the first " << koefs[0];
    }
}

// --- Random barrier tables ---------------------------------------------------

// One random table with the options it is run with.
struct Trial {
    BarrierTable barriers;
    int B = 1;
    bool clip = false;
    std::string description;
};

float pick(std::mt19937& rng, const std::vector<float>& values) {
    return values[static_cast<std::size_t>(uniform_whole(rng, 0, static_cast<int>(values.size()) - 1))];
}

Trial random_trial(std::mt19937& rng) {
    auto uniform = [&](float lo, float hi) { return examples::uniform_real(rng, lo, hi); };
    auto chance = [&](double p) { return examples::uniform_unit(rng) < p; };
    auto count = [&](int lo, int hi) { return uniform_whole(rng, lo, hi); };

    Trial t;
    BarrierTable& b = t.barriers;
    RayTable rays;
    EchoList echoes;
    reset_tables(b, rays, echoes);

    const int size_class = count(0, 9);
    const int n = size_class < 5 ? count(1, 5) : size_class < 8 ? count(6, 40)
                : size_class < 9 ? count(41, 200) : count(201, 849);
    b.Slog = static_cast<std::int16_t>(n);

    // How distances are made: as typed, few distinct values, neighbours one
    // float apart, with zero and negative ones, or on a very large scale.
    const int style = count(0, 4);
    const float base = store(ext(static_cast<float>(count(1, 300))) / 10);
    std::vector<float> few;
    for (int i = 0; i < 3; ++i) few.push_back(store(ext(static_cast<float>(count(1, 300))) / 10));
    const int koef_style = count(0, 3);
    const bool dialogue_speeds = chance(0.8);
    const bool lossless = chance(0.7);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        float& RCY = b.RCY[i];
        switch (style) {
            case 0: RCY = store(ext(static_cast<float>(count(1, 300))) / 10); break;
            case 1: RCY = pick(rng, few); break;
            case 2: {
                RCY = base;
                for (int s = count(-3, 3); s != 0; s += s < 0 ? 1 : -1)
                    RCY = std::nextafter(RCY, s < 0 ? -INFINITY : INFINITY);
                break;
            }
            case 3: RCY = store(ext(static_cast<float>(count(-300, 300))) / 10); break;
            default: RCY = pick(rng, {1e4f, 2e4f, -1e6f, 3e30f, -3e37f, 0.0f}) * uniform(0.5f, 1.0f);
        }
        switch (koef_style) {
            case 0: b.koef[i] = pick(rng, {0.0f, 1.0f}); break;
            case 1: b.koef[i] = 0.5f; break;
            case 2: b.koef[i] = pick(rng, {0.0f, 1.0f, 0.3f, 0.5f, uniform(0, 1)}); break;
            default: b.koef[i] = uniform(0, 1);
        }
        b.v[i] = dialogue_speeds ? store(ext(static_cast<float>(count(1200, 1900))) / 1000)
                                 : pick(rng, {0.001f, 0.01f, 0.1f, uniform(0.1f, 10), 100.0f});
        b.q[i] = lossless ? 0.0f : pick(rng, {0.0f, 1.0f, uniform(0, 1), 1e-4f});
    }

    // The scales follow the last distance: tiny ones wrap coordinates and
    // reaches around 16 bits, huge and negative ones put everything off the
    // chart.
    if (chance(0.25)) {
        b.RCY[static_cast<std::size_t>(n - 1)] =
            pick(rng, {0.001f, -0.001f, 0.05f, 1e-20f, -2.5f, 1e3f, -3e37f, 0.0f});
    }
    t.B = std::array{0, 1, 1, 2}[static_cast<std::size_t>(count(0, 3))];  // 2 draws like 0
    t.clip = chance(0.5);

    std::ostringstream d;
    d.precision(9);
    d << "Slog " << n << " style " << style << " koef style " << koef_style << " B " << t.B
      << " clip " << t.clip << " last " << b.RCY[static_cast<std::size_t>(n - 1)];
    t.description = d.str();
    return t;
}

// The reference tests every ray against every barrier in every step; a table
// whose plain sweep would make more tests than this is replaced by the next
// one from the generator, so that the test stays quick. The fast sweep,
// which tells how many ray-steps a table has, chooses.
constexpr double max_plain_tests = 3e6;

double plain_tests(const Trial& t, Rules rules) {
    return static_cast<double>(examples::ray_steps(t.barriers, rules)) * (t.barriers.Slog + 1);
}

// Forty tables per seed where the machine has the cores for it.
const int tables_per_batch = static_cast<int>(testing_support::property_work(40, 4));

void compare_random_tables(unsigned seed, Rules rules) {
    std::mt19937 rng(seed);
    int played = 0, large = 0;
    for (int drawn = 0; played < tables_per_batch; ++drawn) {
        ASSERT_LT(drawn, 20 * tables_per_batch) << "the generator makes too few quick tables";
        const Trial t = random_trial(rng);
        if (plain_tests(t, rules) > max_plain_tests) continue;
        ++played;
        if (t.barriers.Slog > 200) ++large;
        const std::string what = "seed " + std::to_string(seed) + " table " + std::to_string(drawn) +
                                 " " + std::string(rules_name(rules)) + ": " + t.description;
        expect_same(play(run, t.barriers, t.B, t.clip, false, rules),
                    play(run_reference, t.barriers, t.B, t.clip, false, rules), what);
        if (testing::Test::HasFailure()) return;
    }
    testing::Test::RecordProperty("large_tables", large);
}

class RandomTables : public testing::TestWithParam<unsigned> {};

TEST_P(RandomTables, FastSweepGivesTheReferenceResults) {
    compare_random_tables(GetParam(), Rules::classic);
}

TEST_P(RandomTables, FastSweepGivesTheReferenceResultsUnderThePhysicalRules) {
    compare_random_tables(GetParam(), Rules::physical);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomTables, testing::Range(1u, 9u));

}  // namespace
}  // namespace echolab
