// The example barrier stacks shared by the unit tests, the golden images and
// the benchmarks, so that they never drift apart. Values are as a student
// types them (mm, m/s); `table` converts them the way the dialogue does.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/lab_task.h"
#include "numeric/numeric.h"
#include "simulation/simulation.h"

namespace echolab::examples {

struct Barrier {
    float mm;     // distance as typed
    float koef;   // reflection coefficient
    float speed;  // m/s as typed
    float q;      // attenuation
};

struct Stack {
    std::string name;
    std::vector<Barrier> barriers;
    int B = 1;  // intensity option
};

// The barrier table after the per-cycle reset and the dialogue.
inline BarrierTable table(const Stack& s) {
    BarrierTable b;
    RayTable rays;
    EchoList echoes;
    reset_tables(b, rays, echoes);
    b.Slog = static_cast<std::int16_t>(s.barriers.size());
    for (std::size_t i = 0; i < s.barriers.size(); ++i) {
        b.RCY[i] = store(ext(s.barriers[i].mm) / 10);
        b.koef[i] = s.barriers[i].koef;
        b.v[i] = store(ext(s.barriers[i].speed) / 1000);
        b.q[i] = s.barriers[i].q;
    }
    return b;
}

// The shortest text that reads back as the same float, as a student would
// type it ("0.4", not "0.400000006").
inline std::string typed(float x) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    return std::string(text, end);
}

// What a student types for one cycle of this stack, ending with `repeat`
// as the answer to "another cycle?".
inline std::string answers(const Stack& s, int repeat = 0) {
    std::ostringstream out;
    out << s.B << '\n' << s.barriers.size() << '\n';
    for (const Barrier& b : s.barriers)
        out << typed(b.mm) << '\n' << typed(b.koef) << '\n' << typed(b.speed) << '\n' << typed(b.q) << '\n';
    out << repeat << '\n';
    return out.str();
}

inline Stack with_B(Stack s, int B, std::string name) {
    s.B = B;
    s.name = std::move(name);
    return s;
}

// Random numbers for the tests' stacks, mapped from the engine's output by
// the project's own rules (uniform_whole, and these for fractions), never by
// the standard distributions, whose mapping differs between standard
// libraries: a seed draws the same stack with every compiler, and
// tests/e2e/e2e_support.py can draw it too.

// A fraction in [0, 1): the engine's 32 bits over 2^32.
inline double uniform_unit(std::mt19937& rng) {
    return static_cast<double>(static_cast<std::uint32_t>(rng())) * 0x1p-32;
}

// A float in [lo, hi).
inline float uniform_real(std::mt19937& rng, float lo, float hi) {
    const float x = static_cast<float>(lo + (static_cast<double>(hi) - lo) * uniform_unit(rng));
    return x < hi ? x : std::nextafter(hi, lo);
}

// n barriers at random whole millimetres 1..300, speeds 1200..1900, from a
// fixed seed.
inline Stack random_stack(std::string name, int n, float koef, unsigned seed, int B = 1) {
    std::mt19937 rng(seed);
    Stack s{std::move(name), {}, B};
    for (int i = 0; i < n; ++i) {
        const int mm = uniform_whole(rng, 1, 300);
        const int speed = uniform_whole(rng, 1200, 1900);
        s.barriers.push_back({float(mm), koef, float(speed), 0.0f});
    }
    return s;
}

// One barrier at 100 mm: one echo at dt ~ 2.36 of amplitude 50.
inline Stack one_barrier() { return {"one-barrier", {{100, 0.5f, 1500, 0}}}; }
// Three barriers whose rays fill the ray table.
inline Stack table_full() {
    return {"table-full", {{30, 0.5f, 1500, 0}, {60, 0.5f, 1500, 0}, {90, 0.5f, 1500, 0}}};
}
// 37 splits in one sweep at the same barrier, no echo.
inline Stack chain_20mm() { return {"chain-20mm", {{20, 0.5f, 1600, 0}}}; }
// The same chain in a medium with attenuation 0.96: the newest ray fades
// below the extinction threshold one split earlier.
inline Stack chain_20mm_faded() { return {"chain-20mm-faded", {{20, 0.5f, 1600, 0.96f}}}; }
// The same speed at 240 mm: one echo of amplitude 50.
inline Stack echo_240mm() { return {"echo-240mm", {{240, 0.5f, 1600, 0}}}; }
// Full reflection at the only barrier: no echo.
inline Stack full_reflection() { return {"full-reflection", {{100, 1.0f, 1500, 0}}}; }
// A barrier that reflects nothing: its reflected ray, of amplitude 0, ends
// every sweep, so the ray the second barrier reflects never moves.
inline Stack reflection_zero() {
    return {"reflection-zero", {{50, 0, 1500, 0}, {100, 0.5f, 1500, 0}}};
}
// Three barriers in media that attenuate strongly enough that the ray
// table never fills: echoes of many paths, dots thinning as rays fade.
inline Stack several() {
    return {"several", {{40, 0.3f, 1400, 0.6f}, {90, 0.3f, 1700, 1}, {150, 0.5f, 1300, 1}}};
}
// Two barriers with plain dots: the zigzag of the rays between the
// barriers and the arrivals at the transducer, for the guide's pictures.
inline Stack two_barriers() {
    return {"two-barriers", {{60, 0.4f, 1500, 0}, {150, 0.5f, 1800, 0.2f}}, 0};
}
// The same without attenuation: the example a teacher works by hand. The
// second echo crosses the first barrier twice: (1 - 0.4)^2 0.5 100 = 18
// under the physical rules, 0.6 0.5 0.4 100 = 12 under the classic ones.
inline Stack two_barriers_lossless() {
    return {"two-barriers-lossless", {{60, 0.4f, 1500, 0}, {150, 0.5f, 1800, 0}}, 0};
}
// The last distance negative: negative scales, no grid.
inline Stack negative_last() {
    return {"negative-last", {{50, 0.5f, 1500, 0}, {-20, 0.5f, 1500, 0}}};
}
// A first barrier at a subnormal distance (2e-44 mm): the first echo has
// amplitude 25. A processor set to flush subnormals to zero (the start-up
// code of a fast-math link) takes the barrier for one at 0 and records 50.
inline Stack subnormal_distance() {
    return {"subnormal-distance", {{2e-44f, 0.5f, 1500, 0}, {100, 0.5f, 1500, 0}}};
}
// The only barrier within one step of the transducer: every echo at time 0.
inline Stack at_transducer() { return {"at-transducer", {{0.5f, 0.5f, 1500, 0}}}; }
// Rays alive all run long.
inline Stack five_alive() {
    return {"five-alive",
            {{300, 0.05f, 1500, 0}, {60, 0.5f, 1500, 0}, {120, 0.5f, 1500, 0},
             {180, 0.5f, 1500, 0}, {240, 0.5f, 1600, 0}},
            0};
}
// The ray table full all run long: table-full entered farthest first, so
// that rays beyond the stack run on in the medium of entry 1 and never fade;
// every ray draws every step (about 37 million dots).
inline Stack table_full_alive() {
    return {"table-full-alive",
            {{90, 0.5f, 1500, 0}, {30, 0.5f, 1500, 0}, {60, 0.5f, 1500, 0}},
            0};
}
// Beyond the dialogue's ranges, for the simulation only: fast rays between
// 11 and 15 m that come back to the transducer again and again until the
// echo list is full.
inline Stack echo_list_full() {
    return {"echo-list-full",
            {{11000, 0.5f, 100000, 0}, {12000, 0.5f, 100000, 0}, {13000, 0.5f, 100000, 0},
             {15000, 0.5f, 100000, 0}}};
}
// Two barriers, half reflecting, lossless: the echo of each, then the
// multiples bouncing between them.
inline Stack two_lossless() {
    return {"two-lossless", {{100, 0.5f, 1500, 0}, {200, 0.5f, 1500, 0}}};
}
// The last barrier behind the transducer: the transmitted ray never fades,
// so the first echo's ray comes back from far behind the stack.
inline Stack behind_transducer() {
    return {"behind-transducer", {{100, 0.5f, 1500, 0}, {-20, 0.5f, 1500, 0}}};
}
// A fully reflecting barrier within one step of the transducer: the ray that
// goes through it arrives at once with amplitude 0.
inline Stack zero_amplitude_echo() {
    return {"zero-amplitude-echo", {{0.3f, 1.0f, 1500, 0}, {100, 0.5f, 1500, 0}}};
}
// Three lossless media with unequal reflection coefficients.
inline Stack lossless_three() {
    return {"lossless-three", {{40, 0.3f, 1500, 0}, {110, 0.6f, 1300, 0}, {190, 0.45f, 1800, 0}}};
}
inline Stack random_40() { return random_stack("random-40", 40, 0.3f, 40); }
inline Stack random_849() { return random_stack("random-849", 849, 0.3f, 849); }
// The forty-barriers kind: 40 barriers at random in media that attenuate,
// so that the ray table fills early and the rays fade as the run goes on.
inline Stack forty_barriers() {
    Stack s = random_stack("forty-barriers", 40, 0.3f, 4040);
    for (Barrier& b : s.barriers) b.q = 0.2f;
    return s;
}

// --- Stacks where a ray, once caught, splits at a cluster in every step ---
//
// n barriers at `mm` (spread evenly over `spread` mm above it, in entry
// order unless shuffled with `seed`), each with reflection `koef` and
// speed `speed`, and a last one at 240 mm with `last_speed`. At 1600 m/s
// with the last at 240 mm the move is exactly the reach, so a ray that
// leaves a barrier lands in its window again and chains through the
// cluster in every step for the rest of the run.
inline Stack cluster(std::string name, int n, float koef, float speed, float last_speed,
                     float spread = 0, unsigned seed = 0, float mm = 12) {
    Stack s{std::move(name), {}, 1};
    for (int i = 0; i < n; ++i) {
        const float at = n > 1 ? store(ext(mm) + ext(spread) * i / (n - 1)) : mm;
        s.barriers.push_back({at, koef, speed, 0});
    }
    if (seed != 0) {
        // Spelled out, since std::shuffle differs between libraries.
        std::mt19937 rng(seed);
        for (std::size_t i = s.barriers.size(); i > 1; --i) std::swap(s.barriers[i - 1], s.barriers[rng() % i]);
    }
    s.barriers.push_back({240, koef, last_speed, 0});
    return s;
}
// 99 barriers at one distance reflecting nothing: the ray table fills with
// rays of amplitude 0, then every step drops 99 reflections.
inline Stack cluster_99() { return cluster("cluster-99", 99, 0, 1500, 1600); }
// The same with every medium at 1600 m/s.
inline Stack cluster_99_1600() { return cluster("cluster-99-1600", 99, 0, 1600, 1600); }
// The largest: 848 at one distance, 37 million splits in the run.
inline Stack cluster_848() { return cluster("cluster-848", 848, 0, 1500, 1600); }
// Reflection 1e-10 over half a millimetre: the reflected rays live on
// (amplitude about 1e-8) and (1 - 1e-10) Av rounds back to Av.
inline Stack spread_30() { return cluster("spread-30", 30, 1e-10f, 1500, 1600, 0.5f); }
// The same in shuffled order: chains end inside the cluster.
inline Stack shuffled_40() { return cluster("shuffled-40", 40, 1e-10f, 1500, 1600, 0.5f, 3); }
// The first barrier reflects nothing, so only ray 0 is swept; the rest,
// at reflection 1e-7, take about one float step of its amplitude at every
// split, so no split leaves the ray as it was.
inline Stack fading_848() {
    Stack s = cluster("fading-848", 848, 1e-7f, 1500, 1600);
    s.barriers[0].koef = 0;
    return s;
}

// Every ray caught: at 1600 m/s the reflected rays land in the window too,
// so once the table is full all 850 rays chain through the cluster in every
// step, each split taking about one float step off an amplitude. The
// costliest kind of stack the dialogue accepts: its splits grow as rays x
// barriers x steps (18 million here, 30 billion with 848 barriers).
inline Stack caught_20() { return cluster("caught-20", 20, 1e-7f, 1600, 1600); }
// The same with reflection 1e-7 and 2e-7 in turn: the splits of a chain
// take different shares, so each product is worked out.
inline Stack caught_mixed_20() {
    Stack s = cluster("caught-mixed-20", 20, 1e-7f, 1600, 1600);
    for (std::size_t i = 1; i < s.barriers.size(); i += 2) s.barriers[i].koef = 2e-7f;
    return s;
}

// The caught family with tiny reflection coefficients that differ, so
// that no one factor stands for a chain: one of 1e-5 at the head and 1e-10
// behind it; 1e-7 and 2e-7 in turn; n different values from 6e-8 to
// 1.2e-7. At its largest (n = 848, 849 barriers with the last) a cycle
// makes 3.2e10 splits, nearly all of which leave the amplitude as it was.
inline Stack caught_head(int n) {
    Stack s = cluster("caught-head-" + std::to_string(n), n, 1e-10f, 1600, 1600);
    s.barriers[0].koef = 1e-5f;
    return s;
}
inline Stack caught_two(int n) {
    Stack s = cluster("caught-two-" + std::to_string(n), n, 1e-7f, 1600, 1600);
    for (std::size_t i = 1; i < s.barriers.size(); i += 2) s.barriers[i].koef = 2e-7f;
    return s;
}
inline Stack caught_distinct(int n) {
    Stack s = cluster("caught-distinct-" + std::to_string(n), n, 1e-7f, 1600, 1600);
    for (int i = 0; i < n; ++i)
        s.barriers[static_cast<std::size_t>(i)].koef = store(ext(6e-8f) + ext(6e-8f) * i / (n - 1));
    return s;
}

// More of the caught family at n = 848, for the benchmark: every
// coefficient different over a range (in entry order or shuffled), two in
// turn, one large at the head of equal small ones.
inline Stack caught_range(std::string name, float low, float high, unsigned seed = 0) {
    Stack s = cluster(std::move(name), 848, low, 1600, 1600);
    for (int i = 0; i < 848; ++i)
        s.barriers[static_cast<std::size_t>(i)].koef = store(ext(low) + ext(high - low) * i / 847);
    if (seed != 0) {
        std::mt19937 rng(seed);
        for (std::size_t i = 848; i > 1; --i) std::swap(s.barriers[i - 1].koef, s.barriers[rng() % i].koef);
    }
    return s;
}
inline Stack caught_alternating(std::string name, float first, float second) {
    Stack s = cluster(std::move(name), 848, first, 1600, 1600);
    for (std::size_t i = 1; i < 848; i += 2) s.barriers[i].koef = second;
    return s;
}
inline Stack caught_large_head(std::string name, float head, float rest) {
    Stack s = cluster(std::move(name), 848, rest, 1600, 1600);
    s.barriers[0].koef = head;
    return s;
}
inline std::vector<Stack> caught_family() {
    return {caught_range("caught-range-1e-8", 1e-8f, 2e-8f),
            caught_range("caught-range-3e-8", 3e-8f, 6e-8f),
            caught_range("caught-range-1.2e-7", 1.2e-7f, 2.4e-7f),
            caught_range("caught-range-2e-7", 2e-7f, 4e-7f),
            caught_range("caught-range-3e-7", 3e-7f, 6e-7f),
            caught_range("caught-range-4.3e-7", 4.3e-7f, 8.6e-7f),
            caught_range("caught-range-6e-7", 6e-7f, 1.2e-6f),
            caught_range("caught-range-wide", 1e-8f, 1e-6f),
            caught_range("caught-shuffled-6e-8", 6e-8f, 1.2e-7f, 1),
            caught_range("caught-shuffled-4.3e-7", 4.3e-7f, 8.6e-7f, 2),
            caught_range("caught-shuffled-wide", 1e-8f, 1e-6f, 3),
            caught_alternating("caught-two-1e-7-1.01e-7", 1e-7f, 1.01e-7f),
            caught_alternating("caught-two-5e-7-6e-7", 5e-7f, 6e-7f),
            caught_alternating("caught-two-3e-7-9e-7", 3e-7f, 9e-7f),
            caught_alternating("caught-two-1e-8-1e-6", 1e-8f, 1e-6f),
            caught_large_head("caught-head-1e-4", 1e-4f, 1e-9f),
            caught_large_head("caught-head-1e-5-5e-7", 1e-5f, 5e-7f),
            caught_large_head("caught-head-1e-2", 1e-2f, 2e-7f)};
}

// Rays swept over the whole run of a table: with B = 0 each swept ray draws
// one dot per step, so counting dots counts ray-steps.
inline long ray_steps(const BarrierTable& b, Rules rules = Rules::classic) {
    long n = 0;
    RunObserver o;
    o.context = &n;
    o.dot = [](void* c, std::int16_t, std::int16_t) { ++*static_cast<long*>(c); };
    RayTable rays;
    EchoList echoes;
    BarrierTable scratch;
    reset_tables(scratch, rays, echoes);
    run(b, 0, set_scales(b), rays, echoes, o, rules);
    return n;
}

}  // namespace echolab::examples
