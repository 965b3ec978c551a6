// The numeric rules: truncation to 16 bits, 16-bit absolute value and sum,
// rounding on store. Values are written as hexadecimal floats so that each
// row names the exact number it tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "numeric/numeric.h"

namespace echolab {
namespace {

// Written from doubles and exact operations so that the same rows hold for
// the hardware and the software extended format.
const Extended inf = std::numeric_limits<double>::infinity();
const Extended nan = std::numeric_limits<double>::quiet_NaN();
const Extended largest = ext_ldexp(Extended{2} - Extended{0x1p-63}, 16383);

struct TruncCase {
    const char* what;
    Extended x;
    std::int16_t expected;
};

const TruncCase trunc_cases[] = {
    // No integer part to speak of: the invalid-conversion pattern, off every screen.
    {"NaN", nan, -32768},
    {"negative NaN", -nan, -32768},
    {"+infinity", inf, -32768},
    {"-infinity", -inf, -32768},
    // Toward zero, not down.
    {"zero", Extended{0.0}, 0},
    {"negative zero", -Extended{0.0}, 0},
    {"just below 1", (Extended{1} - Extended{0x1p-64}), 0},
    {"just above -1", -(Extended{1} - Extended{0x1p-64}), 0},
    {"positive fraction", Extended{2.75}, 2},
    {"negative fraction", -Extended{2.75}, -2},
    {"smallest subnormal", ext_ldexp(Extended{1}, -16445), 0},
    // The 16-bit wrap.
    {"largest kept", Extended{32767.999}, 32767},
    {"first wrapped", Extended{32768.0}, -32768},
    {"beyond by a fraction", Extended{32768.5}, -32768},
    {"a distance in pixels past the range", Extended{40000.0}, -25536},
    {"all ones", Extended{65535.0}, -1},
    {"one full turn", Extended{65536.0}, 0},
    {"smallest kept", -Extended{32768.999}, -32768},
    {"first wrapped below", -Extended{32769.0}, 32767},
    // Around 2^62, where the conversion changes its way.
    {"2^62 - 1", Extended{0x1p62} - 1, -1},
    {"2^62", Extended{0x1p62}, 0},
    {"2^62 + 1", Extended{0x1p62} + 1, 1},
    {"2^62 + 32768", Extended{0x1p62} + 32768, -32768},
    {"-(2^62 - 1)", -(Extended{0x1p62} - 1), 1},
    {"-2^62", -Extended{0x1p62}, 0},
    {"-(2^62 + 1)", -(Extended{0x1p62} + 1), -1},
    // Beyond the 64-bit integers: the low 16 bits all the same.
    {"2^63 - 1", Extended{0x1p63} - 1, -1},
    {"2^63", Extended{0x1p63}, 0},
    {"-2^63", -Extended{0x1p63}, 0},
    {"-(2^63 + 2)", -(Extended{0x1p63} + 2), -2},
    {"2^64 + 6", Extended{0x1p64} + 6, 6},
    {"2^70 + 384", Extended{0x1p70} + 384, 384},
    {"-(2^70 + 384)", -(Extended{0x1p70} + 384), -384},
    {"2^79 + 2^16, where the spacing is 2^16", Extended{0x1p79} + Extended{0x1p16}, 0},
    {"largest finite", largest, 0},
    {"lowest finite", -largest, 0},
};

TEST(Numeric, Trunc16) {
    for (const TruncCase& c : trunc_cases) {
        EXPECT_EQ(trunc16(c.x), c.expected) << c.what;
    }
}

TEST(Numeric, Abs16) {
    const struct {
        std::int16_t x, expected;
    } cases[] = {
        {0, 0},
        {1, 1},
        {-1, 1},
        {32767, 32767},
        {-32767, 32767},
        {-32768, -32768},  // no 16-bit positive counterpart: it stays negative
    };
    for (const auto& c : cases) EXPECT_EQ(abs16(c.x), c.expected) << c.x;
}

TEST(Numeric, Add16) {
    const struct {
        std::int16_t a, b, expected;
    } cases[] = {
        {100, -200, -100},
        {32767, 0, 32767},
        {32767, 1, -32768},
        {-32768, -1, 32767},
        {32767, 32767, -2},
        {-32768, -32768, 0},
        {-32768, 32767, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(add16(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

TEST(Numeric, Wrap16) {
    const struct {
        std::int64_t x;
        std::int16_t expected;
    } cases[] = {
        {65536, 0},
        {-1, -1},
        {-65537, -1},
        {(std::int64_t{1} << 40) + 7, 7},
        {std::numeric_limits<std::int64_t>::min(), 0},
        {std::numeric_limits<std::int64_t>::max(), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap16(c.x), c.expected) << c.x;
}

// Rounding once, to nearest with ties to even, from the extended value.
TEST(Numeric, StoreRoundsOnce) {
    const struct {
        const char* what;
        Extended x;
        float expected;
    } cases[] = {
        {"exact", Extended{0x1.8p0}, 0x1.8p0f},
        {"tie to even, down", Extended{0x1p0} + Extended{0x1p-24}, 0x1p0f},
        {"tie to even, up", Extended{0x1.000002p0} + Extended{0x1p-24}, 0x1.000004p0f},
        {"just above a tie", Extended{0x1p0} + Extended{0x1p-24} + Extended{0x1p-63}, 0x1.000002p0f},
        {"beyond the float range", Extended{0x1p128}, std::numeric_limits<float>::infinity()},
        {"below the smallest subnormal's half", Extended{0x1p-151}, 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(store(c.x), c.expected) << c.what;
}

}  // namespace
}  // namespace echolab
