// Lab tasks for students: a random but physically plausible barrier stack
// made from a seed, written as the answers a student types.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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
    int q_cents;      // attenuation in hundredths, 0 to 20
};

// 2 to 4 barriers, deeper one after the other, at least 20 mm apart, the
// first at 20 mm or more and the last at 300 mm at most. The same seed gives
// the same stack with every compiler and standard library.
std::vector<LabBarrier> lab_stack(std::uint32_t seed);

// The answers for one cycle of the stack: intensity option 1, the count, four
// values per barrier, and 0 for "no more cycles", one per line.
std::string lab_answers(const std::vector<LabBarrier>& stack);

}  // namespace echolab
