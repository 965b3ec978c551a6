// Property test: for barrier stacks the dialogue accepts, drawn at random
// from fixed seeds over the whole accepted ranges (negative distances, zero,
// the largest and the smallest last distance, reflection 0 and 1), a cycle
// never lets a non-finite value reach a pixel coordinate or a printed number,
// never writes outside its tables (the sanitizer build catches that), and
// ends after its fixed number of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "numeric/numeric.h"
#include "presentation/charts.h"
#include "presentation/report.h"
#include "simulation/simulation.h"
#include "support/stacks.h"

namespace echolab::examples {
// Names a stack in test output (and keeps object bytes out of test names).
void PrintTo(const Stack& s, std::ostream* out) { *out << s.name; }
}  // namespace echolab::examples

namespace echolab {
namespace {

using examples::Barrier;
using examples::Stack;

constexpr int steps_per_run = 43989;

// The smallest last distance in mm whose scale 480 / D is still a float:
// D = 480 / FLT_MAX cm, about 1.41e-35 mm.
const float tiny_last_mm = 4800.0f / std::numeric_limits<float>::max();

// Mostly distances a class would type, so that rays split, echo and fill the
// tables; the rest at the edges of what the dialogue accepts.
float distance_mm(std::mt19937& rng, bool last) {
    const auto unit = [](std::mt19937& r) { return examples::uniform_real(r, 0.0f, 1.0f); };
    switch (uniform_whole(rng, 0, 19)) {
        case 0: return last ? 300.0f : 0.0f;
        case 1: return tiny_last_mm * (1.01f + 9 * unit(rng));  // just above the limit
        case 2: return -tiny_last_mm * (1.01f + 9 * unit(rng));
        case 3: return -std::numeric_limits<float>::max() * (0.01f + 0.99f * unit(rng));
        case 4: return examples::uniform_real(rng, -1e-3f, 1e-3f);
        case 5:
        case 6:
        case 7: return examples::uniform_real(rng, -300.0f, 0.0f);
        case 8:
        case 9:
        case 10:
        case 11: return float(uniform_whole(rng, 1, 300));
        default: return examples::uniform_real(rng, 0.0f, 300.0f);
    }
}

// A range's ends now and then, mostly values inside it.
float inside(std::mt19937& rng, float low, float high) {
    switch (uniform_whole(rng, 0, 5)) {
        case 0: return low;
        case 1: return high;
        default: return examples::uniform_real(rng, low, high);
    }
}

// Media that do not damp keep rays alive for the whole run, which is where
// the ray table fills up; they come up half of the time.
float attenuation(std::mt19937& rng) {
    switch (uniform_whole(rng, 0, 5)) {
        case 0:
        case 1:
        case 2: return 0;
        case 3: return examples::uniform_real(rng, 0.0f, 0.05f);
        default: return inside(rng, 0, 1);
    }
}

// A stack the dialogue accepts: every value inside its range. A last
// distance of exactly 0 is the one value the generator must avoid. Every
// other seed draws layers in order of distance, as a class types them;
// those split often and can fill the ray table.
Stack random_valid_stack(unsigned seed) {
    std::mt19937 rng(seed);
    Stack s{"seed-" + std::to_string(seed), {}, uniform_whole(rng, 0, 1)};
    const bool layered = seed % 2 == 0;
    const int n = uniform_whole(rng, 1, layered ? 4 : 6);
    std::vector<float> distances;
    for (int i = 0; i < n; ++i) {
        const bool last = i == n - 1;
        float mm = layered ? float(uniform_whole(rng, 1, 300))
                           : distance_mm(rng, last);
        if (last && mm == 0) mm = 1;
        distances.push_back(mm);
    }
    if (layered) std::sort(distances.begin(), distances.end());
    for (float mm : distances)
        s.barriers.push_back({mm, inside(rng, 0, 1), inside(rng, 1200, 1900), attenuation(rng)});
    return s;
}

bool finite(float x) { return std::isfinite(x); }

bool rays_finite(const RayTable& r) {
    for (int k = 0; k < r.K; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (!finite(r.xv[i]) || !finite(r.vv[i]) || !finite(r.Av[i]) || !finite(r.qv[i]) ||
            !finite(r.dwA[i]))
            return false;
    }
    return true;
}

// Checks the ray table while the run goes on: a non-finite position or
// amplitude would stay non-finite, but it is caught where it first appears.
// Every dot is computed (no clip area) and its coordinates checked.
struct Watch {
    const RayTable* rays = nullptr;
    float decada = 0;
    int steps = 0;
    int bad_steps = 0;
    long dots = 0;
    int step_y = 0;  // y of the dots of the current step, once one came
    bool step_dotted = false;
    long bad_dots = 0;
    std::string first_bad;
};

// x = trunc(xv decada) + 60 for the ray that is being swept. The dot does
// not say which ray that is, so a ray of the table must give it; a sample of
// the dots is checked (every dot where the coordinate is -32768 + 60, the
// invalid conversion's pattern for a NaN or an infinity), to keep the
// search affordable on stacks with millions of dots.
bool some_ray_gives(const Watch& w, std::int16_t x) {
    const RayTable& r = *w.rays;
    for (int k = 0; k < r.K; ++k) {
        const float xv = r.xv[std::size_t(k)];
        if (finite(xv) && add16(trunc16(ext(xv) * w.decada), 60) == x) return true;
    }
    return false;
}

void check_dot(Watch& w, std::int16_t x, std::int16_t y) {
    ++w.dots;
    std::string fault;
    if ((w.dots % 61 == 1 || x == -32768 + 60) && !some_ray_gives(w, x))
        fault = "x that no finite ray position gives";
    // y follows the time alone: every dot of one step is on one row, and
    // the first step's dots on the time axis' origin row.
    if (w.step_dotted && y != w.step_y) fault = "two rows in one step";
    if (w.steps == 0 && y != 32) fault = "the first step off row 32";
    w.step_y = y;
    w.step_dotted = true;
    if (!fault.empty() && w.bad_dots++ == 0)
        w.first_bad = fault + " at step " + std::to_string(w.steps) + ": (" + std::to_string(x) +
                      ", " + std::to_string(y) + ")";
}

bool prints_non_finite(const std::string& text) {
    return text.find("nan") != std::string::npos || text.find("inf") != std::string::npos;
}

// Plays one cycle of the stack stage by stage, as the cycle loop does, and
// checks what each stage hands to the next.
void check_cycle(const Stack& stack, Rules rules = Rules::classic) {
    SCOPED_TRACE(examples::answers(stack));
    std::string transcript;
    Console console = string_console(examples::answers(stack), transcript);
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
    reset_tables(barriers, rays, echoes);

    // The stack must be one the dialogue takes as typed: a refusal would ask
    // again and run out of answers.
    const Read<std::int16_t> B = read_int(console);
    ASSERT_EQ(B.status, ReadStatus::number);
    std::int16_t err = 0;
    ASSERT_EQ(run_dialogue(console, barriers, err), DialogueEnd::filled) << transcript;
    ASSERT_EQ(err, 0);

    const Scales scales = set_scales(barriers);
    ASSERT_TRUE(finite(scales.decada) && scales.decada != 0) << scales.decada;
    ASSERT_TRUE(finite(scales.esec) && scales.esec != 0) << scales.esec;
    ASSERT_TRUE(finite(scales.time) && scales.time != 0) << scales.time;
    for (int i = 0; i <= barriers.Slog; ++i) ASSERT_TRUE(finite(barriers.RCY[std::size_t(i)]));

    Graphics graphics;
    int key_waits = 0;
    graphics.io.open = [] { return 0; };
    graphics.io.refresh = [](const Surface&) {};
    graphics.io.wait_key = [&](const Surface&, const ChartLayout&) { ++key_waits; };
    graphics.io.close = [] {};
    const ChartLayout layout = draw_paths_frame(graphics.surface, barriers, scales);

    Watch watch;
    watch.rays = &rays;
    watch.decada = scales.decada;
    RunObserver observer;
    observer.context = &watch;
    observer.dot = [](void* context, std::int16_t x, std::int16_t y) {
        check_dot(*static_cast<Watch*>(context), x, y);
    };
    observer.step_done = [](void* context) {
        auto* w = static_cast<Watch*>(context);
        w->step_dotted = false;
        if (++w->steps % 64 == 0 && !rays_finite(*w->rays)) ++w->bad_steps;
    };
    run(barriers, B.value, scales, rays, echoes, observer, rules);
    EXPECT_EQ(watch.steps, steps_per_run);
    // Ray 0 starts at full amplitude, so the first step always has a dot.
    EXPECT_GT(watch.dots, 0);
    EXPECT_EQ(watch.bad_dots, 0) << watch.first_bad;
    EXPECT_EQ(watch.bad_steps, 0) << "a ray's state became non-finite";
    EXPECT_TRUE(rays_finite(rays));
    ASSERT_GE(rays.K, 1);
    ASSERT_LE(rays.K, capacity);
    ASSERT_GE(echoes.N, 0);
    ASSERT_LE(echoes.N, capacity);
    for (int k = 0; k < rays.K; ++k) {
        const float a = rays.Av[std::size_t(k)];
        EXPECT_TRUE(a >= 0 && a <= RunConstants::A) << "ray " << k << " amplitude " << a;
    }
    // The echo chart scales its time axis by the last echo and puts each
    // spike's top at its amplitude.
    for (int n = 0; n < echoes.N; ++n) {
        const float t = echoes.TIME[std::size_t(n)], a = echoes.INT[std::size_t(n)];
        EXPECT_TRUE(t >= 0 && t < RunConstants::glass) << "echo " << n << " time " << t;
        EXPECT_TRUE(a >= 0 && a <= RunConstants::A) << "echo " << n << " amplitude " << a;
    }

    finish_paths_chart(graphics, layout);
    draw_echo_chart(graphics, echoes);
    EXPECT_EQ(key_waits, 2);

    const std::size_t report_start = transcript.size();
    print_report(console, barriers, rays, echoes, report_table_rows);
    const std::string report = transcript.substr(report_start);
    EXPECT_FALSE(prints_non_finite(report)) << report;
    EXPECT_FALSE(report.empty());
}

class RandomValidStack : public testing::TestWithParam<unsigned> {};

TEST_P(RandomValidStack, CycleStaysFiniteAndEnds) { check_cycle(random_valid_stack(GetParam())); }

// Under the physical rules no faded ray freezes the others, so far more of
// every run moves.
TEST_P(RandomValidStack, CycleStaysFiniteAndEndsUnderThePhysicalRules) {
    check_cycle(random_valid_stack(GetParam()), Rules::physical);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomValidStack, testing::Range(1u, 65u));

// The shared example stacks: the ray table full, rays alive all run long,
// the longest chain, the largest barrier table.
class ExampleStack : public testing::TestWithParam<Stack> {};

TEST_P(ExampleStack, CycleStaysFiniteAndEnds) { check_cycle(GetParam()); }

TEST_P(ExampleStack, CycleStaysFiniteAndEndsUnderThePhysicalRules) { check_cycle(GetParam(), Rules::physical); }

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleStack,
    testing::Values(examples::one_barrier(), examples::table_full(), examples::chain_20mm(),
                    examples::echo_240mm(), examples::full_reflection(), examples::random_40(),
                    examples::random_849(), examples::five_alive(), examples::table_full_alive()),
    [](const testing::TestParamInfo<Stack>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The extremes on their own, so that each is met whatever the seeds draw.
TEST(ValidStackExtremes, CycleStaysFiniteAndEnds) {
    const float tiny = tiny_last_mm * 1.001f;
    const float huge = -std::numeric_limits<float>::max();
    const Stack stacks[] = {
        {"tiny-last", {{tiny, 0.5f, 1500, 0}}, 1},
        {"tiny-negative-last", {{-tiny, 0.5f, 1500, 0}}, 0},
        {"huge-negative-last", {{huge, 0.5f, 1500, 0}}, 1},
        {"huge-negative-then-tiny", {{huge, 1, 1900, 1}, {tiny, 0.5f, 1200, 0}}, 0},
        {"zeros-then-last", {{0, 0, 1200, 0}, {0, 1, 1900, 1}, {300, 0.5f, 1500, 0}}, 1},
        {"echo-at-time-zero", {{0.5f, 0.5f, 1500, 0}}, 1},
        {"full-reflection", {{100, 1, 1500, 0}}, 0},
        {"no-reflection", {{-300, 0, 1900, 1}, {300, 0, 1200, 0}}, 1},
    };
    for (const Stack& s : stacks) {
        for (const Rules rules : {Rules::classic, Rules::physical}) {
            SCOPED_TRACE(s.name + " " + std::string(rules_name(rules)));
            check_cycle(s, rules);
        }
    }
}

}  // namespace
}  // namespace echolab
