// Lab tasks for students: a random but physically plausible barrier stack
// made from a seed, written as the answers a student types, and checked by
// playing it through the program so that every task is one a student can do.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/surface.h"
#include "player/player.h"
#include "simulation/simulation.h"

namespace echolab {

// A whole number in [lo, hi] from the engine, every value equally likely. The
// standard fixes the engine's output but not how its distributions map it,
// so this mapping is the project's own: a seed means the same numbers with
// every standard library. The tests draw their random stacks with it too.
int uniform_whole(std::mt19937& rng, int lo, int hi);

struct LabBarrier {
    int mm;           // distance, whole millimetres
    int koef_cents;   // reflection coefficient in hundredths, 10 to 90
    int speed;        // m/s, 1200 to 1900 in steps of 10
    int q_cents;      // attenuation in hundredths
    bool operator==(const LabBarrier&) const = default;
};

// What a task may draw: how many barriers and how much attenuation.
struct LabRanges {
    int fewest;    // barriers
    int most;
    int q_lowest;  // attenuation in hundredths
    int q_highest;
    int most_echoes = capacity;  // echoes a clean task may have
};

// A single task (--task): 2 to 4 barriers, attenuation 0.00 to 0.20.
inline constexpr LabRanges task_ranges{2, 4, 0, 20};
// A student copies every spike of the echo chart by hand; a class set's
// task has at most this many.
inline constexpr int class_task_echoes = 30;
// The levels of a class set: 1 one or two barriers without attenuation,
// 2 two or three without attenuation, 3 three or four with attenuation
// 0.01 to 0.20 in every medium; at most class_task_echoes echoes. nullopt for
// any other level.
std::optional<LabRanges> level_ranges(int level);

// The number of barriers the seed's task has: the generator's first draw,
// every count of the range equally likely.
int lab_barrier_count(std::uint32_t seed, const LabRanges& ranges = task_ranges);

// A stack of lab_barrier_count barriers drawn from the seed and the ranges:
// deeper one after the other, at least 20 mm apart, the first at 20 mm or
// more and the last at 300 mm at most; reflection 0.10 to 0.90, speeds in
// steps of 10 m/s. A draw that is not a clean task (lab_task_fault with the
// ranges' most_echoes) is thrown away and the next one of the same count is
// drawn from the same generator, so the seed alone decides the task. The
// same seed gives the same stack with every compiler and standard library.
// Clean means clean under the classic rules: a seed is the same task under
// either rule set. (Under the physical rules no ray freezes the ones after
// it, and most stacks of two or more lossless barriers fill the ray table.)
std::vector<LabBarrier> lab_stack(std::uint32_t seed, const LabRanges& ranges = task_ranges);

// The same task with the play that found it clean, so that it need not be
// played again: its cycle (each echo's path included) and the screens of
// its two charts at their key waits, all under the classic rules.
struct LabTask {
    std::vector<LabBarrier> stack;
    PlayedCycle cycle;
    std::unique_ptr<Surface> paths_chart;
    std::unique_ptr<Surface> echo_chart;
};
LabTask lab_task(std::uint32_t seed, const LabRanges& ranges = task_ranges);

// Hundredths as the student types them: 40 is "0.40".
std::string typed_cents(int hundredths);

// The answers for one cycle of the stack: intensity option 1, the count, four
// values per barrier, and 0 for "no more cycles", one per line.
std::string lab_answers(const std::vector<LabBarrier>& stack);

// What the program makes of a stack under the rules: its tables after the
// run.
struct LabPlay {
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
};
LabPlay play_stack(const std::vector<LabBarrier>& stack, Rules rules = Rules::classic);

// Spikes of the report's echoes closer than this on the echo chart cannot be
// told apart by eye.
inline constexpr int spike_gap_px = 4;

// Why a played stack is no task for a student, or nullopt when it is clean:
// the ray table or the echo list filled up, more than `most_echoes` echoes
// came back, the report would show a row
// without an echo, or two neighbouring spikes of the report's echoes stand
// less than spike_gap_px apart on the echo chart.
std::optional<std::string> lab_task_fault(const LabPlay& play, int most_echoes = capacity);

}  // namespace echolab
