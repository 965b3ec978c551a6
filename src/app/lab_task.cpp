#include "app/lab_task.h"

#include <algorithm>

namespace echolab {
namespace {

constexpr int gap_mm = 20;
constexpr int deepest_mm = 300;

std::string cents(int hundredths) {
    std::string text = std::to_string(hundredths / 100) + '.';
    text += char('0' + hundredths % 100 / 10);
    text += char('0' + hundredths % 10);
    return text;
}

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

std::vector<LabBarrier> lab_stack(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const int n = uniform_whole(rng, 2, 4);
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
        b.q_cents = uniform_whole(rng, 0, 20);
        stack.push_back(b);
    }
    return stack;
}

std::string lab_answers(const std::vector<LabBarrier>& stack) {
    std::string text = "1\n" + std::to_string(stack.size()) + '\n';
    for (const LabBarrier& b : stack)
        text += std::to_string(b.mm) + '\n' + cents(b.koef_cents) + '\n' + std::to_string(b.speed) +
                '\n' + cents(b.q_cents) + '\n';
    return text + "0\n";
}

}  // namespace echolab
