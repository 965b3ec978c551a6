// The fast sweep against the reference sweep on the example stacks, and a
// whole session of the renderer with each, ending with a table of the
// ratios. The plain sweep takes seconds per run, so its cases run once.
//
//   ninja -C build bench                      all benchmarks
//   build/bench/simulation_bench --benchmark_filter=fast   the fast side only
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "cycle/cycle.h"
#include "platform/console.h"
#include "platform/surface.h"
#include "platform/png.h"
#include "presentation/charts.h"
#include "simulation/simulation.h"
#include "support/stacks.h"

namespace {

using namespace echolab;

// Seconds per run of every case that ran, by name, for the closing table.
using Timings = std::map<std::string, double>;

void simulation(benchmark::State& state, const examples::Stack& stack, Sweep sweep, Rules rules,
                const std::string& name, Timings& timings) {
    const BarrierTable b = examples::table(stack);
    const Scales scales = set_scales(b);
    Surface screen;
    // As a cycle draws: a window is called at the end of every step.
    RunObserver observer = screen_dots(screen);
    observer.step_done = [](void*) {};
    BarrierTable scratch;
    RayTable rays;
    EchoList echoes;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_tables(scratch, rays, echoes);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        sweep(b, stack.B, scales, rays, echoes, observer, rules);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(echoes.N);
    }
    const long steps = examples::ray_steps(b, rules);
    state.counters["K"] = rays.K;
    state.counters["N"] = echoes.N;
    state.counters["dropped"] = static_cast<double>(rays.dropped_reflections);
    state.counters["ray_steps"] = static_cast<double>(steps);
    const double per_run = seconds / static_cast<double>(state.iterations());
    state.counters["ns_per_ray_step"] = per_run * 1e9 / static_cast<double>(steps);
    timings[name] = per_run;
}

// A whole session as echolab-render plays it: the answers of the stack, both
// charts written as PNG files at their key waits.
void session(benchmark::State& state, const examples::Stack& stack, Sweep sweep, Rules rules,
             const std::string& name, Timings& timings) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("echolab-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    double seconds = 0;
    for (auto _ : state) {
        std::string transcript;
        Console console = string_console(examples::answers(stack), transcript);
        Graphics graphics;
        graphics.io.open = [] { return 0; };
        graphics.io.refresh = [](const Surface&) {};
        graphics.io.wait_key = [&](const Surface& surface, const ChartLayout& shown) {
            write_png(surface, dir / (shown.chart == Chart::paths ? "01-paths.png" : "01-echoes.png"));
        };
        graphics.io.close = [] {};
        const auto start = std::chrono::steady_clock::now();
        const int status = run_cycles(console, graphics, {}, sweep, Pace::instant, rules);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) state.SkipWithError("the session did not end normally");
    }
    fs::remove_all(dir);
    timings[name] = seconds / static_cast<double>(state.iterations());
}

struct Case {
    examples::Stack stack;
    double min_ratio;  // the target ratio, 0 for none
    bool plain;        // whether the plain sweep runs too (not on the floor case)
    Rules rules = Rules::classic;
};

// Under the physical rules no faded ray freezes the rays after it, so the
// heavy stacks keep far more rays moving, in both sweeps.
Case physical(examples::Stack stack, double min_ratio) {
    return {std::move(stack), min_ratio, true, Rules::physical};
}

std::string case_name(const Case& c) {
    return c.stack.name + (c.rules == Rules::physical ? "/physical" : "");
}

std::string format_ms(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%10.3f ms", seconds * 1e3);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const std::vector<Case> cases = {
        {examples::one_barrier(), 0, true},  {examples::table_full(), 0, true},
        // random-849's rays are all still within a few hundred steps; the
        // 43,989 calls at the steps' ends that a window needs are then a
        // fifth of the fast sweep's time, so 200x, not more.
        {examples::random_40(), 200, true},  {examples::random_849(), 200, true},
        // five-alive moves 9.2 million ray-steps that each draw a dot and
        // add to dwA: at about 2 ns a ray-step the fast sweep is at that
        // floor, which the plain sweep's 105 ns put at about 50x.
        {examples::five_alive(), 50, true}, {examples::table_full_alive(), 0, false},
        // A ray that splits at a cluster in every step.
        {examples::cluster_99(), 5, true},   {examples::cluster_99_1600(), 5, true},
        {examples::cluster_848(), 5, true},  {examples::spread_30(), 5, true},
        {examples::shuffled_40(), 5, true},  {examples::fading_848(), 5, true},
        {examples::caught_20(), 5, true},    {examples::caught_mixed_20(), 5, true},
        {examples::forty_barriers(), 0, true},
        // The caught family at its largest: seconds per run, the plain sweep
        // over half an hour, so the fast side alone.
        {examples::caught_head(848), 0, false}, {examples::caught_two(848), 0, false},
        {examples::caught_distinct(848), 0, false},
        physical(examples::random_40(), 100), physical(examples::random_849(), 100),
        // The same floor as five-alive's above, at 35.7 million ray-steps.
        physical(examples::five_alive(), 50),
    };
    const examples::Stack session_stack = examples::random_40();

    Timings timings;
    for (const Case& c : cases) {
        const std::string fast = "simulation/" + case_name(c) + "/fast";
        const std::string plain = "simulation/" + case_name(c) + "/plain";
        benchmark::RegisterBenchmark(fast.c_str(), [&, fast](benchmark::State& s) {
            simulation(s, c.stack, run, c.rules, fast, timings);
        })->Unit(benchmark::kMillisecond);
        if (c.plain) {
            benchmark::RegisterBenchmark(plain.c_str(), [&, plain](benchmark::State& s) {
                simulation(s, c.stack, run_reference, c.rules, plain, timings);
            })->Unit(benchmark::kMillisecond)->Iterations(1);
        }
    }
    const std::string session_fast = "session/" + session_stack.name + "/fast";
    const std::string session_plain = "session/" + session_stack.name + "/plain";
    benchmark::RegisterBenchmark(session_fast.c_str(), [&](benchmark::State& s) {
        session(s, session_stack, run, Rules::classic, session_fast, timings);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(session_plain.c_str(), [&](benchmark::State& s) {
        session(s, session_stack, run_reference, Rules::classic, session_plain, timings);
    })->Unit(benchmark::kMillisecond)->Iterations(1);

    benchmark::RunSpecifiedBenchmarks();

    // The closing table: fast against plain where both ran.
    std::printf("\n%-34s %13s %13s %9s  %s\n", "case", "fast", "plain", "ratio", "target");
    const auto row = [&](const std::string& label, const std::string& fast,
                         const std::string& plain, const std::string& target) {
        if (!timings.count(fast)) return;
        std::string ratio = "", plain_text = "";
        if (timings.count(plain)) {
            plain_text = format_ms(timings[plain]);
            char text[32];
            std::snprintf(text, sizeof text, "%8.0fx", timings[plain] / timings[fast]);
            ratio = text;
        }
        std::printf("%-34s %13s %13s %9s  %s\n", label.c_str(), format_ms(timings[fast]).c_str(),
                    plain_text.c_str(), ratio.c_str(), target.c_str());
    };
    for (const Case& c : cases) {
        std::string target;
        if (c.min_ratio > 0) target = ">= " + std::to_string(static_cast<int>(c.min_ratio)) + "x";
        if (c.stack.name == "one-barrier") target = "fast < 1 ms";
        row("simulation " + case_name(c), "simulation/" + case_name(c) + "/fast",
            "simulation/" + case_name(c) + "/plain", target);
    }
    row("session " + session_stack.name, session_fast, session_plain, ">= 100x");
    benchmark::Shutdown();
    return 0;
}
