// The numeric rules: truncation to 16 bits, 16-bit absolute value and sum,
// rounding on store. Values are written as hexadecimal floats so that each
// row names the exact number it tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "numeric.h"

namespace echolab {
namespace {

constexpr long double inf = std::numeric_limits<long double>::infinity();
constexpr long double nan = std::numeric_limits<long double>::quiet_NaN();

struct TruncCase {
    const char* what;
    long double x;
    std::int16_t expected;
};

const TruncCase trunc_cases[] = {
    // No integer part to speak of: the invalid-conversion pattern, off every screen.
    {"NaN", nan, -32768},
    {"negative NaN", -nan, -32768},
    {"+infinity", inf, -32768},
    {"-infinity", -inf, -32768},
    // Toward zero, not down.
    {"zero", 0.0L, 0},
    {"negative zero", -0.0L, 0},
    {"just below 1", 0x1.fffffffffffffffep-1L, 0},
    {"just above -1", -0x1.fffffffffffffffep-1L, 0},
    {"positive fraction", 2.75L, 2},
    {"negative fraction", -2.75L, -2},
    {"smallest subnormal", 0x1p-16445L, 0},
    // The 16-bit wrap.
    {"largest kept", 32767.999L, 32767},
    {"first wrapped", 32768.0L, -32768},
    {"beyond by a fraction", 32768.5L, -32768},
    {"a distance in pixels past the range", 40000.0L, -25536},
    {"all ones", 65535.0L, -1},
    {"one full turn", 65536.0L, 0},
    {"smallest kept", -32768.999L, -32768},
    {"first wrapped below", -32769.0L, 32767},
    // Around 2^62, where the conversion changes its way.
    {"2^62 - 1", 0x1p62L - 1, -1},
    {"2^62", 0x1p62L, 0},
    {"2^62 + 1", 0x1p62L + 1, 1},
    {"2^62 + 32768", 0x1p62L + 32768, -32768},
    {"-(2^62 - 1)", -(0x1p62L - 1), 1},
    {"-2^62", -0x1p62L, 0},
    {"-(2^62 + 1)", -(0x1p62L + 1), -1},
    // Beyond the 64-bit integers: the low 16 bits all the same.
    {"2^63 - 1", 0x1p63L - 1, -1},
    {"2^63", 0x1p63L, 0},
    {"-2^63", -0x1p63L, 0},
    {"-(2^63 + 2)", -(0x1p63L + 2), -2},
    {"2^64 + 6", 0x1p64L + 6, 6},
    {"2^70 + 384", 0x1p70L + 384, 384},
    {"-(2^70 + 384)", -(0x1p70L + 384), -384},
    {"2^79 + 2^16, where the spacing is 2^16", 0x1p79L + 0x1p16L, 0},
    {"largest finite", std::numeric_limits<long double>::max(), 0},
    {"lowest finite", std::numeric_limits<long double>::lowest(), 0},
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
        long double x;
        float expected;
    } cases[] = {
        {"exact", 0x1.8p0L, 0x1.8p0f},
        {"tie to even, down", 0x1p0L + 0x1p-24L, 0x1p0f},
        {"tie to even, up", 0x1.000002p0L + 0x1p-24L, 0x1.000004p0f},
        {"just above a tie", 0x1p0L + 0x1p-24L + 0x1p-63L, 0x1.000002p0f},
        {"beyond the float range", 0x1p128L, std::numeric_limits<float>::infinity()},
        {"below the smallest subnormal's half", 0x1p-151L, 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(store(c.x), c.expected) << c.what;
}

}  // namespace
}  // namespace echolab
