#include "app/lab_task.h"

#include <algorithm>
#include <memory>

#include "player/player.h"
#include "presentation/charts.h"
#include "presentation/report.h"

namespace echolab {
namespace {

constexpr int gap_mm = 20;
constexpr int deepest_mm = 300;

}  // namespace

int uniform_whole(std::mt19937& rng, int lo, int hi) {
    const auto span = static_cast<std::uint32_t>(hi - lo) + 1;
    // Throw away the lowest 2^32 mod span outputs, so that what is left is a
    // whole number of copies of the range.
    const std::uint32_t rejected = static_cast<std::uint32_t>(0u - span) % span;
    for (;;) {
        const auto x = static_cast<std::uint32_t>(rng());
        if (x >= rejected) return lo + static_cast<int>(x % span);
    }
}

std::string typed_cents(int hundredths) {
    std::string text = std::to_string(hundredths / 100) + '.';
    text += char('0' + hundredths % 100 / 10);
    text += char('0' + hundredths % 10);
    return text;
}

namespace {

std::vector<LabBarrier> draw_stack(std::mt19937& rng, const LabRanges& ranges, int n) {
    // n sorted offsets in a range shortened by the gaps, then the gaps put
    // back: increasing, distinct depths from gap_mm to deepest_mm.
    std::vector<int> offsets;
    for (int j = 0; j < n; ++j) offsets.push_back(uniform_whole(rng, 0, deepest_mm - gap_mm * n));
    std::sort(offsets.begin(), offsets.end());
    std::vector<LabBarrier> stack;
    for (int j = 0; j < n; ++j) {
        LabBarrier b{};
        b.mm = gap_mm * (j + 1) + offsets[static_cast<std::size_t>(j)];
        b.koef_cents = uniform_whole(rng, 10, 90);
        b.speed = uniform_whole(rng, 120, 190) * 10;
        b.q_cents = uniform_whole(rng, ranges.q_lowest, ranges.q_highest);
        stack.push_back(b);
    }
    return stack;
}

}  // namespace

std::optional<LabRanges> level_ranges(int level) {
    switch (level) {
        case 1: return LabRanges{1, 2, 0, 0, class_task_echoes};
        case 2: return LabRanges{2, 3, 0, 0, class_task_echoes};
        case 3: return LabRanges{3, 4, 1, 20, class_task_echoes};
        default: return std::nullopt;
    }
}

int lab_barrier_count(std::uint32_t seed, const LabRanges& ranges) {
    std::mt19937 rng(seed);
    return uniform_whole(rng, ranges.fewest, ranges.most);
}

LabTask lab_task(std::uint32_t seed, const LabRanges& ranges) {
    std::mt19937 rng(seed);
    LabTask task;
    task.paths_chart = std::make_unique<Surface>();
    task.echo_chart = std::make_unique<Surface>();
    PlayWatch watch;
    watch.paths = true;
    watch.ran = [&task](const PlayedCycle& cycle) { task.cycle = cycle; };
    watch.chart = [&task](const PlayedCycle&, const ChartLayout& shown, const Surface& surface) {
        *(shown.chart == Chart::paths ? task.paths_chart : task.echo_chart) = surface;
    };
    // The count is drawn once: more barriers make more echoes and fail the
    // checks more often, so drawing it anew with every stack would tilt the
    // tasks towards the fewest barriers. Clean draws of every count in use
    // are common (one in two to one in twenty), so the loop ends soon.
    const int n = uniform_whole(rng, ranges.fewest, ranges.most);
    for (;;) {
        task.stack = draw_stack(rng, ranges, n);
        play(lab_answers(task.stack), watch);
        const LabPlay checked{task.cycle.barriers, task.cycle.rays, task.cycle.echoes};
        if (!lab_task_fault(checked, ranges.most_echoes)) return task;
    }
}

std::vector<LabBarrier> lab_stack(std::uint32_t seed, const LabRanges& ranges) {
    return lab_task(seed, ranges).stack;
}

std::string lab_answers(const std::vector<LabBarrier>& stack) {
    std::string text = "1\n" + std::to_string(stack.size()) + '\n';
    for (const LabBarrier& b : stack)
        text += std::to_string(b.mm) + '\n' + typed_cents(b.koef_cents) + '\n' + std::to_string(b.speed) +
                '\n' + typed_cents(b.q_cents) + '\n';
    return text + "0\n";
}

LabPlay play_stack(const std::vector<LabBarrier>& stack, Rules rules) {
    // The whole program on the answers, so that the tables are those the
    // dialogue and the run make of what the student will type.
    LabPlay result;
    PlayWatch watch;
    watch.ran = [&result](const PlayedCycle& cycle) {
        result.barriers = cycle.barriers;
        result.rays = cycle.rays;
        result.echoes = cycle.echoes;
    };
    play(lab_answers(stack), watch, rules);
    return result;
}

std::optional<std::string> lab_task_fault(const LabPlay& p, int most_echoes) {
    if (p.rays.K >= capacity || p.rays.dropped_reflections > 0) return "the ray table fills";
    if (p.echoes.N >= capacity || p.echoes.dropped_echoes > 0) return "the echo list fills";
    if (p.echoes.N > most_echoes) return "more than " + std::to_string(most_echoes) + " echoes";
    const int shown = report_rows(p.barriers.Slog);
    if (p.echoes.N < shown) return "the report shows rows without an echo";
    const std::vector<Spike> spikes = echoes_layout(p.echoes).spikes;
    for (std::size_t n = 0; n < static_cast<std::size_t>(shown) && n + 1 < spikes.size(); ++n)
        if (spikes[n + 1].x - spikes[n].x < spike_gap_px)
            return "echoes " + std::to_string(n + 1) + " and " + std::to_string(n + 2) +
                   " stand less than " + std::to_string(spike_gap_px) + " px apart on the echo chart";
    return std::nullopt;
}

}  // namespace echolab
