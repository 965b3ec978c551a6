// The echo simulation and the echo report, checked against the figures of
// the example stacks: scales, splits, echoes, dots, capacities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "numeric/numeric.h"
#include "platform/console.h"
#include "presentation/report.h"
#include "simulation/simulation.h"
#include "support/stacks.h"

namespace echolab {
namespace {

using examples::Stack;

struct Dot {
    int sweep;  // 1-based
    std::int16_t x, y;
    bool operator==(const Dot&) const = default;
};

struct Split {
    int sweep;
    int k, i, m;
};

struct Echo {
    int sweep;
    int k, n;
};

// Everything a run tells its observer, by sweep. Sweeps count from 1; the
// sweep in progress is `done + 1`.
struct Trace {
    const BarrierTable* barriers = nullptr;
    RayTable* rays = nullptr;
    int done = 0;
    std::vector<Dot> dots;
    std::vector<Split> splits;
    std::vector<Echo> echoes;
    std::vector<std::string> split_faults;  // ray states that break the split rule
    int snapshot_sweep = -1;
    RayTable snapshot;

    int sweep() const { return done + 1; }
    std::map<int, int> dots_per_sweep() const {
        std::map<int, int> count;
        for (const Dot& d : dots) ++count[d.sweep];
        return count;
    }
};

RunObserver observe(Trace& t) {
    RunObserver o;
    o.context = &t;
    o.dot = [](void* c, std::int16_t x, std::int16_t y) {
        auto& t = *static_cast<Trace*>(c);
        t.dots.push_back({t.sweep(), x, y});
    };
    o.step_done = [](void* c) {
        auto& t = *static_cast<Trace*>(c);
        ++t.done;
        if (t.done == t.snapshot_sweep) t.snapshot = *t.rays;
    };
    o.split = [](void* c, int k, int i, int m) {
        auto& t = *static_cast<Trace*>(c);
        t.splits.push_back({t.sweep(), k, i, m});
        // Ray k now stands on the barrier and runs away from the transducer
        // in the medium behind it; the reflected ray runs back in front of it.
        const BarrierTable& b = *t.barriers;
        const RayTable& r = *t.rays;
        const auto at = [](int n) { return static_cast<std::size_t>(n); };
        const bool k_ok = r.xv[at(k)] == b.RCY[at(i)] && r.vv[at(k)] == b.v[at(i + 1)] &&
                          r.qv[at(k)] == b.q[at(i + 1)];
        const bool m_ok = m < 0 || (m == r.K - 1 && r.xv[at(m)] == b.RCY[at(i)] &&
                                    r.vv[at(m)] == -b.v[at(i)] && r.qv[at(m)] == b.q[at(i)]);
        if (!k_ok || !m_ok)
            t.split_faults.push_back("sweep " + std::to_string(t.sweep()) + " k " +
                                     std::to_string(k) + " i " + std::to_string(i) + " m " +
                                     std::to_string(m));
    };
    o.echo = [](void* c, int k, int n) {
        auto& t = *static_cast<Trace*>(c);
        t.echoes.push_back({t.sweep(), k, n});
    };
    return o;
}

// A cycle's tables for a stack, as the cycle loop leaves them after the
// reset and the dialogue.
struct Scene {
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
    Scales scales;
    int B = 1;
    Rules rules = Rules::classic;

    explicit Scene(const Stack& stack, Rules rules = Rules::classic) : B(stack.B), rules(rules) {
        BarrierTable unused;
        reset_tables(unused, rays, echoes);
        barriers = examples::table(stack);
        scales = set_scales(barriers);
    }

    Trace run(int snapshot_sweep = -1) {
        Trace t;
        t.barriers = &barriers;
        t.rays = &rays;
        t.snapshot_sweep = snapshot_sweep;
        run_reference(barriers, B, scales, rays, echoes, observe(t), rules);
        return t;
    }
};

// The dt of a sweep: the running float sum of the time steps before it.
float dt_of_sweep(int sweep) {
    float dt = 0;
    for (int s = 1; s < sweep; ++s) dt = store(ext(RunConstants::ted) + dt);
    return dt;
}

// ---------------------------------------------------------------------------
// Scales

struct ScaleCase {
    Stack stack;
    float decada;
    float esec;  // 256 / time, to the nearest float
    float time;
};

TEST(Scales, FollowTheLastEnteredDistance) {
    const std::vector<ScaleCase> cases = {
        // 256 / 30 = 8.5333...
        {examples::one_barrier(), 48, 0x1.111112p+3f, 30},
        // 256 / 90 = 2.8444...
        {{"300mm", {{300, 0.5f, 1500, 0}}}, 16, 0x1.6c16c2p+1f, 90},
        // 256 / 6 = 42.666...
        {examples::chain_20mm(), 240, 0x1.555556p+5f, 6},
        // 256 / 72 = 3.5555...
        {examples::echo_240mm(), 20, 0x1.c71c72p+1f, 72},
        // The last entered, not the farthest.
        {{"300-then-100", {{300, 0.5f, 1500, 0}, {100, 0.5f, 1500, 0}}}, 48, 0x1.111112p+3f, 30},
        {examples::negative_last(), -240, -0x1.555556p+5f, -6},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.stack.name);
        const Scales s = set_scales(examples::table(c.stack));
        EXPECT_EQ(s.decada, c.decada);
        EXPECT_EQ(s.esec, c.esec);
        EXPECT_EQ(s.time, c.time);
    }
}

// Scales of an empty barrier table would read the entry before the first.
TEST(ScalesDeathTest, NeedAtLeastOneBarrier) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build type";
#else
    BarrierTable b;
    b.Slog = 0;
    EXPECT_DEATH(set_scales(b), "the dialogue fills at least one");
#endif
}

// ---------------------------------------------------------------------------
// Whole runs of the example stacks

Stack chain_20mm_with_q(float q) {
    Stack s = examples::chain_20mm();
    s.barriers[0].q = q;
    s.name += " q " + std::to_string(q);
    return s;
}

struct RunCase {
    Stack stack;
    std::int16_t K;
    int splits;
    int first_split_sweep;
    int last_split_sweep;
    std::vector<float> amplitudes;  // of the echoes, in order
};

TEST(Run, ExampleStacksGiveTheirFigures) {
    const std::vector<RunCase> cases = {
        {examples::one_barrier(), 2, 1, 237, 237, {50}},
        {examples::full_reflection(), 2, 1, 237, 237, {}},
        // 37 splits in one sweep at one barrier, each new ray caught again.
        {examples::chain_20mm(), 38, 37, 44, 44, {}},
        // From attenuation 0.95 on, the chain ends one split earlier.
        {examples::chain_20mm_faded(), 37, 36, 44, 44, {}},
        {chain_20mm_with_q(0.94f), 38, 37, 44, 44, {}},
        {examples::echo_240mm(), 2, 1, 533, 533, {50}},
        {examples::reflection_zero(), 3, 2, 118, 236, {}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.stack.name);
        Scene scene(c.stack);
        const Trace t = scene.run();
        EXPECT_EQ(t.done, 43989) << "sweeps of the time loop";
        EXPECT_EQ(scene.rays.K, c.K);
        ASSERT_EQ(static_cast<int>(t.splits.size()), c.splits);
        EXPECT_EQ(t.splits.front().sweep, c.first_split_sweep);
        EXPECT_EQ(t.splits.back().sweep, c.last_split_sweep);
        EXPECT_TRUE(t.split_faults.empty()) << t.split_faults.front();
        ASSERT_EQ(scene.echoes.N, static_cast<std::int16_t>(c.amplitudes.size()));
        for (std::size_t n = 0; n < c.amplitudes.size(); ++n)
            EXPECT_EQ(scene.echoes.INT[n], c.amplitudes[n]) << "echo " << n;
        EXPECT_EQ(scene.rays.dropped_reflections, 0);
        EXPECT_EQ(scene.echoes.dropped_echoes, 0);
    }
}

TEST(Run, OneBarrierSplitsAtItsTimeAndEchoesAtTwiceIt) {
    Scene scene(examples::one_barrier());
    const Trace t = scene.run(1);

    // One step moves a ray at 1500 m/s by 0.0421875 cm at any scale.
    EXPECT_NEAR(t.snapshot.xv[0], 0.0421875, 1e-8);

    ASSERT_EQ(t.splits.size(), 1u);
    EXPECT_EQ(t.splits[0].sweep, 237);
    EXPECT_NEAR(dt_of_sweep(237), 1.18, 1e-4);
    EXPECT_EQ(t.splits[0].k, 0);
    EXPECT_EQ(t.splits[0].m, 1);

    ASSERT_EQ(scene.echoes.N, 1);
    ASSERT_EQ(t.echoes.size(), 1u);
    EXPECT_EQ(t.echoes[0].k, 1);
    EXPECT_EQ(scene.echoes.TIME[0], dt_of_sweep(t.echoes[0].sweep));
    EXPECT_NEAR(scene.echoes.TIME[0], 2.36, 1e-3);
    EXPECT_EQ(scene.echoes.INT[0], 50.0f);
    EXPECT_EQ(scene.rays.K, 2);
}

TEST(Run, TransmittedRayFadesAndFreezesEveryLaterRay) {
    // Behind the barrier the medium has speed 10 and attenuation 1: from
    // amplitude 50 the ray takes ln(50 / 1e-9) / 0.005 ~ 4927 steps to fade.
    Scene scene(examples::with_B(examples::one_barrier(), 0, "one-barrier-b0"));
    const Trace t = scene.run(6000);
    const int faded_after = static_cast<int>(std::log(50 / 1e-9) / 0.005);
    const int last_dot = t.dots.back().sweep;
    EXPECT_NEAR(last_dot, 237 + faded_after, 3);
    // Up to then both rays dot in every sweep; after it nothing moves.
    const auto per_sweep = t.dots_per_sweep();
    for (int s = 238; s <= last_dot; ++s) ASSERT_EQ(per_sweep.at(s), 2) << "sweep " << s;
    EXPECT_LT(scene.rays.Av[0], 1e-9);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(scene.rays.xv[k], t.snapshot.xv[k]) << "ray " << k;
        EXPECT_EQ(scene.rays.Av[k], t.snapshot.Av[k]) << "ray " << k;
        EXPECT_EQ(scene.rays.dwA[k], t.snapshot.dwA[k]) << "ray " << k;
    }
}

TEST(Run, FullReflectionLeavesTheTransmittedRayAtZeroAndFreezesTheRest) {
    Scene scene(examples::full_reflection());
    const Trace t = scene.run();
    EXPECT_EQ(scene.rays.Av[0], 0.0f);
    EXPECT_EQ(scene.echoes.N, 0);
    // The reflected ray moves once, in the sweep that made it, and never again.
    EXPECT_EQ(t.dots.back().sweep, 237);
    EXPECT_NEAR(scene.rays.xv[1], 10 - 0.0421875, 1e-6);
}

TEST(Run, ZeroReflectionFreezesEveryRayCreatedAfterIt) {
    Scene scene(examples::with_B(examples::reflection_zero(), 0, "reflection-zero-b0"));
    const Trace t = scene.run();
    ASSERT_EQ(scene.rays.K, 3);
    EXPECT_EQ(scene.rays.Av[1], 0.0f);
    // Ray 2, reflected by the second barrier, is still where it was made.
    EXPECT_EQ(scene.rays.xv[2], 10.0f);
    EXPECT_EQ(scene.rays.Av[2], 50.0f);
    EXPECT_EQ(scene.rays.dwA[2], 0.0f);
    EXPECT_EQ(scene.echoes.N, 0);
    // Only ray 0 ever dots; it is the only ray swept.
    for (const auto& [sweep, count] : t.dots_per_sweep()) ASSERT_EQ(count, 1) << "sweep " << sweep;
}

TEST(Run, ChainOfSplitsInOneSweepHalvesEachNewRay) {
    Scene scene(examples::chain_20mm());
    const Trace t = scene.run();
    ASSERT_EQ(t.splits.size(), 37u);
    for (std::size_t n = 0; n < t.splits.size(); ++n) {
        // Each new ray, after its first move, meets the same barrier again.
        EXPECT_EQ(t.splits[n].sweep, 44);
        EXPECT_EQ(t.splits[n].i, 0);
        EXPECT_EQ(t.splits[n].k, n == 0 ? 0 : static_cast<int>(n));
        EXPECT_EQ(t.splits[n].m, static_cast<int>(n) + 1);
    }
    // Ray n was made with 100 / 2^n; the newest, 100 / 2^37, is the first
    // below the extinction threshold and never moves.
    EXPECT_EQ(scene.rays.Av[37], std::ldexp(100.0f, -37));
    EXPECT_EQ(scene.rays.xv[37], 2.0f);
    EXPECT_LT(scene.rays.Av[37], 1e-9);
    EXPECT_GE(std::ldexp(100.0f, -36), 1e-9) << "ray 36 was still swept";
}

TEST(Run, TimeLoopMakes43989Sweeps) {
    Scene scene(examples::at_transducer());
    EXPECT_EQ(scene.run().done, 43989);
    EXPECT_LT(dt_of_sweep(43989), RunConstants::glass);
    EXPECT_GE(dt_of_sweep(43990), RunConstants::glass);
}

TEST(Run, BarrierWithinOneStepEchoesAtTimeZero) {
    Scene scene(examples::at_transducer());
    scene.run();
    ASSERT_GE(scene.echoes.N, 1);
    for (int n = 0; n < scene.echoes.N; ++n) EXPECT_EQ(scene.echoes.TIME[n], 0.0f) << n;
}

// ---------------------------------------------------------------------------
// The physical rules

TEST(Rules, NamesAreClassicAndPhysical) {
    EXPECT_EQ(parse_rules("classic"), Rules::classic);
    EXPECT_EQ(parse_rules("physical"), Rules::physical);
    for (const char* name : {"", "Classic", "physics", "classic ", "1"})
        EXPECT_EQ(parse_rules(name), std::nullopt) << name;
    EXPECT_EQ(rules_name(Rules::classic), "classic");
    EXPECT_EQ(rules_name(Rules::physical), "physical");
}

// The echoes a teacher works out on the board, under each rule set. Two
// barriers: the second echo crosses the first barrier twice, (1 - 0.4)^2
// 0.5 100 = 18 physically, where the classic rules give it the reflected
// share on the way back, 0.6 0.5 0.4 100 = 12.
struct RulesCase {
    Stack stack;
    Rules rules;
    std::vector<float> first_echoes;  // the first few, to within 1e-4
    int N;                            // all of them, -1 for "not checked"
};

using examples::two_barriers_lossless;

TEST(Rules, EchoesFollowTheRulesInUse) {
    const std::vector<RulesCase> cases = {
        {two_barriers_lossless(), Rules::classic, {40, 12}, -1},
        {two_barriers_lossless(), Rules::physical, {40, 18}, -1},
        // Full reflection: the classic transmitted ray of amplitude 0 ends
        // every sweep before the reflected one is reached.
        {examples::full_reflection(), Rules::classic, {}, 0},
        {examples::full_reflection(), Rules::physical, {100}, 1},
        // Reflection 0 at 50 mm: classic, nothing after its ray moves.
        {examples::reflection_zero(), Rules::classic, {}, 0},
        {examples::reflection_zero(), Rules::physical, {50}, -1},
        {examples::one_barrier(), Rules::classic, {50}, 1},
        // The echo's ray, put at 1000 cm, runs back to the barrier late in
        // the run; no faded ray stops it now, and half of it comes back.
        {examples::one_barrier(), Rules::physical, {50, 25}, 2},
    };
    for (const RulesCase& c : cases) {
        SCOPED_TRACE(c.stack.name + " " + std::string(rules_name(c.rules)));
        Scene scene(c.stack, c.rules);
        const Trace t = scene.run();
        EXPECT_TRUE(t.split_faults.empty()) << t.split_faults.front();
        if (c.N >= 0) {
            EXPECT_EQ(scene.echoes.N, c.N);
        }
        ASSERT_GE(scene.echoes.N, static_cast<int>(c.first_echoes.size()));
        for (std::size_t n = 0; n < c.first_echoes.size(); ++n)
            EXPECT_NEAR(scene.echoes.INT[n], c.first_echoes[n], 1e-4) << "echo " << n;
    }
}

// In a lossless stack amplitudes change only at splits, so every split can
// be checked against the ray as it was before it: the ray turned towards
// the transducer and the one going on get the shares of the rules in use,
// and with the table full the one that stays is the outward one.
struct ShareCheck {
    const BarrierTable* barriers;
    const RayTable* rays;
    Rules rules;
    std::vector<float> Av, vv;  // by ray, as last seen
    long splits = 0, returning = 0, returning_full = 0;
    std::vector<std::string> faults;
};

TEST(Rules, SplitsGiveTheSharesOfTheRulesInUse) {
    for (const Rules rules : {Rules::classic, Rules::physical}) {
        for (const Stack& stack : {examples::table_full(), examples::two_lossless(), two_barriers_lossless()}) {
            SCOPED_TRACE(stack.name + " " + std::string(rules_name(rules)));
            Scene scene(stack, rules);
            ShareCheck check{&scene.barriers, &scene.rays, rules, {100}, {scene.barriers.v[0]}, 0, 0, 0, {}};
            RunObserver o;
            o.context = &check;
            o.split = [](void* c, int k, int i, int m) {
                auto& s = *static_cast<ShareCheck*>(c);
                const auto at = [](int n) { return static_cast<std::size_t>(n); };
                const float koef = s.barriers->koef[at(i)];
                const float before = s.Av[at(k)];
                const bool back = s.rules == Rules::physical && s.vv[at(k)] < 0;
                const Extended turned = back ? 1 - ext(koef) : ext(koef);
                const Extended kept = back ? ext(koef) : 1 - ext(koef);
                ++s.splits;
                if (s.vv[at(k)] < 0) ++s.returning;
                if (s.vv[at(k)] < 0 && m < 0) ++s.returning_full;
                if (s.rays->Av[at(k)] != store(kept * before) || s.rays->vv[at(k)] < 0 ||
                    (m >= 0 && s.rays->Av[at(m)] != store(turned * before)))
                    s.faults.push_back("k " + std::to_string(k) + " i " + std::to_string(i) +
                                       " m " + std::to_string(m));
                s.Av[at(k)] = s.rays->Av[at(k)];
                s.vv[at(k)] = s.rays->vv[at(k)];
                if (m >= 0) {
                    s.Av.push_back(s.rays->Av[at(m)]);
                    s.vv.push_back(s.rays->vv[at(m)]);
                }
            };
            // The sweep the programs use; the property test holds the two
            // sweeps equal under both rule sets.
            run(scene.barriers, scene.B, scene.scales, scene.rays, scene.echoes, o, rules);
            EXPECT_TRUE(check.faults.empty()) << check.faults.size() << " splits, the first "
                                              << check.faults.front();
            EXPECT_GT(check.returning, 0) << "rays coming back split too";
            if (stack.name == "table-full") {
                EXPECT_GT(check.returning_full, 0);
            }
        }
    }
}

// Under the physical rules a faded ray is passed over alone: it never
// changes again, and the rays after it go on.
TEST(Rules, PhysicalRulesPassOverAFadedRayAlone) {
    Scene scene(examples::with_B(examples::reflection_zero(), 0, "reflection-zero-b0"), Rules::physical);
    const Trace t = scene.run();
    // Ray 1, reflected by the first barrier with amplitude 0, never moved.
    EXPECT_EQ(scene.rays.Av[1], 0.0f);
    EXPECT_EQ(scene.rays.xv[1], 5.0f);
    EXPECT_EQ(scene.rays.dwA[1], 0.0f);
    // Ray 2, reflected by the second, came back through the first one.
    ASSERT_GE(scene.rays.K, 4);
    EXPECT_NE(scene.rays.xv[2], 10.0f);
    ASSERT_GE(scene.echoes.N, 1);
    EXPECT_EQ(scene.echoes.INT[0], 50.0f);
    // Once the transmitted ray fades too, the others still move.
    const auto per_sweep = t.dots_per_sweep();
    EXPECT_GT(per_sweep.rbegin()->first, 6000);
}

// ---------------------------------------------------------------------------
// Dots

TEST(Dots, FirstDotsOfTheOneBarrierRun) {
    Scene scene(examples::with_B(examples::one_barrier(), 0, "one-barrier-b0"));
    const Trace t = scene.run();
    // About 2 pixels right and a quarter pixel down per step from the top
    // left corner of the plot area.
    const std::vector<Dot> first = {
        {1, 62, 32}, {2, 64, 32}, {3, 66, 32}, {4, 68, 32}, {5, 70, 32},
        {6, 72, 33}, {7, 74, 33}, {8, 76, 33}, {9, 78, 33}, {10, 80, 34},
    };
    ASSERT_GE(t.dots.size(), first.size());
    for (std::size_t n = 0; n < first.size(); ++n) {
        EXPECT_EQ(t.dots[n], first[n]) << "dot " << n << " at (" << t.dots[n].x << ", "
                                       << t.dots[n].y << ") in sweep " << t.dots[n].sweep;
    }

    std::vector<Dot> at_split, at_echo, after_echo;
    for (const Dot& d : t.dots) {
        if (d.sweep == 237) at_split.push_back(d);
        if (d.sweep == 473) at_echo.push_back(d);
        if (d.sweep == 474) after_echo.push_back(d);
    }
    // Ray 0 reaches the barrier line, then the new ray makes its first move.
    EXPECT_EQ(at_split, (std::vector<Dot>{{237, 539, 88}, {237, 537, 88}}));
    // The reflected ray is back at the left edge when it echoes.
    ASSERT_EQ(at_echo.size(), 2u);
    EXPECT_EQ(at_echo[1], (Dot{473, 60, 145}));
    // Then it stands at 1000 cm: trunc(999.957 * 48) = 47997 keeps its low
    // 16 bits, -17539, and the origin is added in 16 bits.
    ASSERT_EQ(after_echo.size(), 2u);
    EXPECT_EQ(after_echo[1], (Dot{474, -17479, 145}));
}

struct ThinningCase {
    int B;
    float koef;
    int reflected_dots;  // of the reflected ray in sweeps 238..437
};

TEST(Dots, IntensityOptionThinsDotsByAmplitude) {
    const std::vector<ThinningCase> cases = {
        {1, 0.5f, 100},  // amplitude 50: every second step
        {1, 0.25f, 50},  // amplitude 25: every fourth
        {1, 0.2f, 40},   // amplitude 20: every fifth
        {0, 0.5f, 200},  // any other option: every step
        {2, 0.5f, 200},
        {-3, 0.25f, 200},
    };
    for (const ThinningCase& c : cases) {
        SCOPED_TRACE("B " + std::to_string(c.B) + " koef " + std::to_string(c.koef));
        Stack stack{"thinning", {{100, c.koef, 1500, 0}}, c.B};
        Scene scene(stack);
        const Trace t = scene.run();
        const auto per_sweep = t.dots_per_sweep();
        // Ray 0 alone at amplitude 100 (no attenuation): a dot every sweep.
        for (int s = 1; s < 237; ++s) ASSERT_EQ(per_sweep.count(s) ? per_sweep.at(s) : 0, 1) << s;
        // After the split the transmitted ray is off to the right of the
        // barrier line; the reflected ray's dots are those left of it.
        int reflected = 0, previous = -10;
        bool consecutive = false;
        for (const Dot& d : t.dots) {
            if (d.sweep < 238 || d.sweep > 437 || d.x >= 540) continue;
            ++reflected;
            consecutive = consecutive || d.sweep == previous + 1;
            previous = d.sweep;
        }
        EXPECT_NEAR(reflected, c.reflected_dots, 1);
        if (c.B == 1) {
            EXPECT_FALSE(consecutive) << "an amplitude below 100 skips steps";
        }
    }
}

// ---------------------------------------------------------------------------
// Capacities

// The tables with guards around them: a write past an array's end lands in
// the next array of the table or in a guard.
struct Guarded {
    std::array<float, 64> before{};
    RayTable rays;
    std::array<float, 64> between{};
    EchoList echoes;
    std::array<float, 64> after{};
};

bool untouched(const std::array<float, 64>& guard) {
    for (float f : guard)
        if (f != 7.0f) return false;
    return true;
}

TEST(Capacity, FullRayTableDropsReflectionsAndWritesNothingPastIt) {
    const Stack stack = examples::table_full();
    auto g = std::make_unique<Guarded>();
    g->before.fill(7.0f);
    g->between.fill(7.0f);
    g->after.fill(7.0f);
    BarrierTable unused;
    reset_tables(unused, g->rays, g->echoes);
    const BarrierTable b = examples::table(stack);
    Trace t;
    t.barriers = &b;
    t.rays = &g->rays;
    run_reference(b, stack.B, set_scales(b), g->rays, g->echoes, observe(t));

    EXPECT_EQ(g->rays.K, capacity);
    int dropped = 0, created = 1;
    for (const Split& s : t.splits) {
        if (s.m < 0) {
            ++dropped;
            EXPECT_EQ(created, capacity) << "a reflection dropped before the table was full";
        } else {
            EXPECT_EQ(s.m, created++);
        }
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(g->rays.dropped_reflections, dropped);
    // A split without room still moves ray k on behind the barrier.
    EXPECT_TRUE(t.split_faults.empty()) << t.split_faults.front();

    EXPECT_TRUE(untouched(g->before));
    EXPECT_TRUE(untouched(g->between));
    EXPECT_TRUE(untouched(g->after));
    // Every ray is one the barriers made: speeds and media of this stack only.
    for (int k = 0; k < capacity; ++k) {
        const float vv = g->rays.vv[k], qv = g->rays.qv[k];
        ASSERT_TRUE(vv == 1.5f || vv == -1.5f || vv == 10.0f) << "ray " << k << " vv " << vv;
        ASSERT_TRUE(qv == 0.0f || qv == 1.0f) << "ray " << k << " qv " << qv;
    }
    EXPECT_LT(g->echoes.N, capacity);
    EXPECT_EQ(g->echoes.dropped_echoes, 0);
}

TEST(Capacity, FullEchoListDropsTheEchoButStillMovesTheRay) {
    for (const std::int16_t filled : {std::int16_t{849}, std::int16_t{850}}) {
        SCOPED_TRACE("echoes before the run: " + std::to_string(filled));
        Scene scene(examples::with_B(examples::one_barrier(), 0, "one-barrier-b0"));
        scene.echoes.TIME.fill(-7.0f);
        scene.echoes.INT.fill(-7.0f);
        scene.echoes.N = filled;
        const Trace t = scene.run();

        ASSERT_EQ(t.echoes.size(), 1u);
        EXPECT_EQ(scene.echoes.N, capacity);
        if (filled < capacity) {
            EXPECT_EQ(t.echoes[0].n, 849);
            EXPECT_EQ(scene.echoes.INT[849], 50.0f);
            EXPECT_NEAR(scene.echoes.TIME[849], 2.36, 1e-3);
            EXPECT_EQ(scene.echoes.dropped_echoes, 0);
        } else {
            EXPECT_EQ(t.echoes[0].n, -1);
            EXPECT_EQ(scene.echoes.dropped_echoes, 1);
            EXPECT_EQ(scene.echoes.TIME[849], -7.0f);
        }
        for (int n = 0; n < 849; ++n) ASSERT_EQ(scene.echoes.INT[n], -7.0f);
        // The ray went to 1000 cm all the same.
        bool wrapped_dot = false;
        for (const Dot& d : t.dots) wrapped_dot = wrapped_dot || (d.sweep == 474 && d.x == -17479);
        EXPECT_TRUE(wrapped_dot);
    }
}

// ---------------------------------------------------------------------------
// Determinism: the whole result of fixed scenes, as one hash each.

struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    void bytes(const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char*>(p)[i];
            h *= 1099511628211ull;
        }
    }
    template <class T>
    void value(const T& v) { bytes(&v, sizeof v); }
};

std::uint64_t result_hash(const Stack& stack) {
    Scene scene(stack);
    const Trace t = scene.run();
    Fnv f;
    const RayTable& r = scene.rays;
    f.value(r.xv);
    f.value(r.vv);
    f.value(r.Av);
    f.value(r.qv);
    f.value(r.dwA);
    f.value(r.K);
    f.value(static_cast<std::int32_t>(r.dropped_reflections));  // hashed as it was first kept
    const EchoList& e = scene.echoes;
    f.value(e.TIME);
    f.value(e.INT);
    f.value(e.N);
    f.value(static_cast<std::int32_t>(e.dropped_echoes));
    for (const Dot& d : t.dots) {
        f.value(d.sweep);
        f.value(d.x);
        f.value(d.y);
    }
    return f.h;
}

TEST(Determinism, FixedScenesGiveTheirKnownResults) {
    // A change here means a different picture or report for the same input:
    // look at the golden images before accepting a new value.
    const std::vector<std::pair<Stack, std::uint64_t>> cases = {
        {examples::several(), 0x63cafa1949a3a27dull},
        {examples::table_full(), 0x753f6e6e82c8e32bull},
    };
    for (const auto& [stack, expected] : cases) {
        const std::uint64_t actual = result_hash(stack);
        EXPECT_EQ(actual, expected) << stack.name << ": actual hash 0x" << std::hex << actual;
    }
}

// ---------------------------------------------------------------------------
// The echo report

std::string report(const BarrierTable& b, const RayTable& r, const EchoList& e) {
    std::string transcript;
    Console console = string_console("", transcript);
    print_report(console, b, r, e, report_table_rows);
    return transcript;
}

// One echo at dt 3.328 (shown as 1.00) with amplitude 49.5, and its report
// as the line of a single barrier and as the table of more: five rows, those
// beyond the echoes at 0.00.
EchoList one_echo() {
    EchoList e;
    e.TIME[0] = 3.328f;
    e.INT[0] = 49.5f;
    e.N = 1;
    return e;
}
const std::string one_echo_line = "Время:   1.00\tИнтенс.:   49.50";
const std::string one_echo_table =
    "Эхо:   Время:  Интенс.:\n"
    "  1,       1.00      49.50.:\n"
    "  2,       0.00       0.00.:\n"
    "  3,       0.00       0.00.:\n"
    "  4,       0.00       0.00.:\n"
    "  5,       0.00       0.00.:\n";

BarrierTable barriers(int Slog) {
    BarrierTable b;
    b.Slog = static_cast<std::int16_t>(Slog);
    return b;
}

// The answer key's numbers read as printf's "%.2f" writes them: ties of the
// exact binary value, the edges of rounding, signs, huge and odd values, and
// random ones of every size.
TEST(Report, TwoDecimalsAreThoseOfPrintf) {
    std::vector<double> values = {0.0,   -0.0,   0.005, 0.015, 0.125, 0.375, 2.675, 1.005, 999.995,
                                  -0.125, -2.5e-3, 100.0, 1e20,  -1e300, 1.7976931348623157e308,
                                  4.9e-324, 0.994999, 0.995, 9.995, 12345.678,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(26);
    for (int i = 0; i < 20000; ++i) {
        const double unit = static_cast<double>(rng() >> 11) * 0x1p-53;
        values.push_back((i % 2 ? -1 : 1) * unit * std::pow(10.0, static_cast<double>(i % 24) - 6));
        values.push_back(std::round(unit * 1e5) / 1000 + 0.0005);  // near the third decimal's tie
    }
    for (const double x : values) {
        char expected[400];
        std::snprintf(expected, sizeof expected, "%.2f", x);
        ASSERT_EQ(two_decimals(x), expected) << std::hexfloat << x;
    }
}

TEST(Report, OneBarrierRunGivesItsLine) {
    Scene scene(examples::one_barrier());
    scene.run();
    EXPECT_EQ(report(scene.barriers, scene.rays, scene.echoes),
              "Время:   0.71\tИнтенс.:   50.00");
}

TEST(Report, LinesAndTables) {
    RayTable rays;
    EchoList none;
    const EchoList one = one_echo();
    struct Case {
        const char* name;
        int Slog;
        const EchoList& echoes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no echo, one barrier", 1, none, "Время:   0.00\tИнтенс.:    0.00"},
        {"one echo, one barrier", 1, one, one_echo_line},
        {"one echo, two barriers", 2, one, one_echo_table},
    };
    for (const Case& c : cases)
        EXPECT_EQ(report(barriers(c.Slog), rays, c.echoes), c.expected) << c.name;
}

TEST(Report, EchoesOfAnEarlierCycleAreGoneAfterTheReset) {
    Scene first(examples::table_full());
    first.run();
    ASSERT_GT(first.echoes.N, 5);

    // The next cycle, on the same tables, records fewer echoes.
    BarrierTable b;
    reset_tables(b, first.rays, first.echoes);
    b = examples::table({"two", {{100, 0.5f, 1500, 0}, {200, 1.0f, 1500, 0}}});
    run_reference(b, 1, set_scales(b), first.rays, first.echoes, {});
    ASSERT_GE(first.echoes.N, 1);
    ASSERT_LT(first.echoes.N, 5);
    const std::string text = report(b, first.rays, first.echoes);
    for (int row = first.echoes.N + 1; row <= 5; ++row) {
        const std::string cleared = "\n  " + std::to_string(row) + ",       0.00       0.00.:\n";
        EXPECT_NE(text.find(cleared), std::string::npos) << "row " << row << " of\n" << text;
    }
}

TEST(Report, CapacityNoticesFollowOnLinesOfTheirOwn) {
    const std::string rays_full = "Внимание: таблица лучей заполнена, не прослежено отражений: 678.\n";
    const std::string echoes_full = "Внимание: список эхо заполнен, не записано эхо: 3.\n";
    RayTable rays;
    EchoList echoes = one_echo();
    const std::string& line = one_echo_line;
    const std::string& table = one_echo_table;

    rays.dropped_reflections = 678;
    EXPECT_EQ(report(barriers(1), rays, echoes), line + "\n" + rays_full);
    EXPECT_EQ(report(barriers(3), rays, echoes), table + rays_full);
    echoes.dropped_echoes = 3;
    EXPECT_EQ(report(barriers(1), rays, echoes), line + "\n" + rays_full + echoes_full);
    EXPECT_EQ(report(barriers(3), rays, echoes), table + rays_full + echoes_full);
    rays.dropped_reflections = 0;
    EXPECT_EQ(report(barriers(1), rays, echoes), line + "\n" + echoes_full);
}

TEST(Report, TableFullRunEndsWithTheNotice) {
    Scene scene(examples::table_full());
    scene.run();
    const std::string text = report(scene.barriers, scene.rays, scene.echoes);
    const std::string notice = "Внимание: таблица лучей заполнена, не прослежено отражений: " +
                               std::to_string(scene.rays.dropped_reflections) + ".\n";
    ASSERT_GE(text.size(), notice.size());
    EXPECT_EQ(text.substr(text.size() - notice.size()), notice);
}

}  // namespace
}  // namespace echolab
