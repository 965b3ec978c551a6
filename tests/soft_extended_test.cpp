// The software extended format against the x87 unit, operation by
// operation and bit for bit: a table of crafted cases, every pair of a set
// of structured operands (significands with runs of ones and zeros at
// either end, exponents at and next to every boundary), and random pairs.
// ECHOLAB_SOFT_PAIRS sets the number of random pairs per operation (the
// default is a few seconds' worth, less on a machine of few cores:
// support/property_work.h); the first difference of each operation
// is printed in hexadecimal as sign-exponent:significand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/soft_extended.h"
#include "support/property_work.h"

#if defined(__x86_64__) || defined(__i386__)
#define ECHOLAB_TEST_X87 1
#else
#define ECHOLAB_TEST_X87 0
#endif

namespace echolab {
namespace {

using X = SoftExtended;

X bits(std::uint16_t se, std::uint64_t sig) { return X::from_bits(se, sig); }

std::string hex(X x) {
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%016llx", x.sign_exponent(),
                  static_cast<unsigned long long>(x.significand()));
    return text;
}
bool same(X a, X b) { return a.sign_exponent() == b.sign_exponent() && a.significand() == b.significand(); }

constexpr std::uint64_t top = std::uint64_t{1} << 63;

// ---------------------------------------------------------------------------
// Cases whose results are known without the hardware: they run on every
// processor.

struct KnownCase {
    const char* what;
    X result;
    X expected;
};

TEST(SoftExtended, KnownResults) {
    const X one = 1, two = 2, three = 3;
    const X ulp_below_two = bits(0x3fff, ~std::uint64_t{0});  // 2 - 2^-63
    const X smallest = bits(0x0000, 1);                         // 2^-16445
    const X largest = bits(0x7ffe, ~std::uint64_t{0});
    const X inf = bits(0x7fff, top), nan = bits(0xffff, top | (top >> 1));
    const std::vector<KnownCase> cases = {
        {"1 + 1", one + one, two},
        {"integers are exact", X{std::int64_t{-9007199254740993}}, bits(0xc034, 0x8000000000000400)},
        {"2^63 + 1 is exact", X{(std::uint64_t{1} << 63) + 1}, bits(0x403e, top | 1)},
        {"1/3 rounds up", one / three, bits(0x3ffd, 0xaaaaaaaaaaaaaaab)},
        {"2/3 rounds up", two / three, bits(0x3ffe, 0xaaaaaaaaaaaaaaab)},
        // 1 + 2^-64 is a tie between 1 and 1 + 2^-63: to the even 1.
        {"tie to even, down", one + bits(0x3fbf, top), one},
        // (1 + 2^-63) + 2^-64 is a tie: to the even 1 + 2^-62.
        {"tie to even, up", bits(0x3fff, top | 1) + bits(0x3fbf, top), bits(0x3fff, top | 2)},
        {"just above a tie rounds up", one + bits(0x3fbf, top | 1), bits(0x3fff, top | 1)},
        {"carry bumps the exponent", ulp_below_two + bits(0x3fbf, top), two},
        {"cancellation is exact", ulp_below_two - one, bits(0x3ffe, ~std::uint64_t{1})},
        {"x - x is +0", three - three, X{0}},
        {"-0 + -0 is -0", -X{0} + -X{0}, bits(0x8000, 0)},
        {"-0 + +0 is +0", -X{0} + X{0}, X{0}},
        {"half the smallest subnormal ties to 0", smallest / two, X{0}},
        {"3/2 of the smallest subnormal ties to 2", smallest * X{1.5}, bits(0x0000, 2)},
        {"overflow gives an infinity", largest * two, inf},
        {"largest + half an ulp ties up to infinity", largest + bits(0x7fbe, top), inf},
        {"inf - inf is the default NaN", inf - inf, nan},
        {"0 / 0 is the default NaN", X{0} / X{0}, nan},
        {"1 / -0 is -inf", one / -X{0}, -inf},
        {"float subnormal converts exactly", X{0x1p-149f}, bits(0x3f6a, top)},
        {"double subnormal converts exactly", X{0x1p-1074}, bits(0x3bcd, top)},
        {"floor of -0.5", X{-0.5}.floor(), X{-1}},
        {"floor of -0 keeps the sign", (-X{0}).floor(), bits(0x8000, 0)},
        {"trunc of -2.75", X{-2.75}.trunc(), X{-2}},
        {"ldexp into the subnormals", one.ldexp(-16445), smallest},
    };
    for (const KnownCase& c : cases) EXPECT_TRUE(same(c.result, c.expected)) << c.what << ": " << hex(c.result);

    struct Narrow {
        const char* what;
        X x;
        float f;
        double d;
    };
    const std::vector<Narrow> narrow = {
        // 1 + 2^-24 is a float tie: to the even 1; one unit of 64 bits
        // above it goes up.
        {"float tie", bits(0x3fff, top | (std::uint64_t{1} << 39)), 1.0f, 1 + 0x1p-24},
        {"above a float tie", bits(0x3fff, top | (std::uint64_t{1} << 39) | 1), 1 + 0x1p-23f, 1 + 0x1p-24},
        {"float subnormal tie to even", X{0x1.8p-149}, 0x1p-148f, 0x1.8p-149},
        {"below half the smallest float", X{0x1p-151}, 0.0f, 0x1p-151},
        {"float overflow", X{0x1p128}, std::numeric_limits<float>::infinity(), 0x1p128},
        {"largest float rounds to itself", X{0x1.fffffep127f}, 0x1.fffffep127f, 0x1.fffffep127},
        {"double tie", bits(0x3fff, top | (std::uint64_t{1} << 10)), 1.0f, 1.0},
        {"above a double tie", bits(0x3fff, top | (std::uint64_t{1} << 10) | 1), 1.0f, 1 + 0x1p-52},
    };
    for (const Narrow& n : narrow) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(n.x)), std::bit_cast<std::uint32_t>(n.f)) << n.what;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(n.x)), std::bit_cast<std::uint64_t>(n.d)) << n.what;
    }

    struct Low16 {
        X x;
        std::int16_t low;
    };
    const std::vector<Low16> low16 = {
        {X{65537.9}, 1},      {X{-1.5}, -1},          {X{32768.0}, -32768}, {X{-32769.0}, 32767},
        {X{0x1p70}, 0},       {X{0x1p64 + 0x1p15}, -32768}, {inf, -32768}, {nan, -32768},
        {X{-0.99}, 0},
    };
    for (const Low16& c : low16) EXPECT_EQ(c.x.trunc_low16(), c.low) << hex(c.x);
}

// The format's 128-bit steps in 64-bit halves against the compiler's
// unsigned __int128, which they stand in for where the processor has none
// (the page's WebAssembly): products, shifts and the long division, on
// the values where carries and the division's corrections happen (digits
// of all ones or zeros, the largest remainders) and on random ones.
TEST(Wide, HalvesAgainstInt128) {
    using u128 = unsigned __int128;
    const auto to_u128 = [](wide::Wide w) { return static_cast<u128>(w.high) << 64 | w.low; };
    std::vector<std::uint64_t> values = {0, 1, 2, 3, 0xffffffffu, 0x100000000u, 0x100000001u, 0x80000000u,
                                         0xffffffff00000000u, 0xfffffffe00000001u, 0x7fffffffffffffffu};
    for (std::uint64_t x : {top, top | 1, top | 0xffffffffu, top | 0x80000000u, ~std::uint64_t{0},
                            ~std::uint64_t{0} - 1, top + (std::uint64_t{1} << 32)})
        values.push_back(x);
    std::mt19937_64 random{20270101};
    for (int i = 0; i < 40; ++i) values.push_back(random());
    for (int i = 0; i < 40; ++i) values.push_back(random() | top);
    std::uint64_t products = 0, divisions = 0, wrong = 0;
    const auto expect = [&](bool ok, const char* what, std::uint64_t a, std::uint64_t b) {
        if (!ok && wrong++ < 5) ADD_FAILURE() << what << " " << std::hex << a << " " << b;
    };
    for (std::uint64_t a : values) {
        for (std::uint64_t b : values) {
            ++products;
            expect(to_u128(wide::product_by_halves(a, b)) == static_cast<u128>(a) * b, "product", a, b);
            expect(to_u128(wide::product(a, b)) == static_cast<u128>(a) * b, "product", a, b);
            const std::uint64_t v = b | top;
            for (std::uint64_t high : {a % v, v - 1, v - 1 - (a >> 33), std::uint64_t{0}}) {
                ++divisions;
                const u128 n = static_cast<u128>(high) << 64 | a;
                const wide::Division d = wide::divide(high, a, v);
                expect(d.quotient == static_cast<std::uint64_t>(n / v) && d.remainder == static_cast<std::uint64_t>(n % v),
                       "divide", high, v);
            }
        }
        for (int s = 0; s < 128; ++s) {
            const wide::Wide x{a, values[static_cast<std::size_t>(s) % values.size()]};
            expect(to_u128(wide::shift_left(x, s)) == to_u128(x) << s, "shift_left", a, static_cast<std::uint64_t>(s));
        }
        if (a == 0) continue;
        for (int d = 0; d < 200; ++d) {
            const u128 m = static_cast<u128>(a) << 64;
            const u128 shifted = d >= 128 ? 1 : (m >> d) | ((d > 0 && (m << (128 - d)) != 0) ? 1 : 0);
            expect(to_u128(wide::shifted_right_sticky(a, d)) == shifted, "shifted_right_sticky", a,
                   static_cast<std::uint64_t>(d));
        }
    }
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t a = random(), b = random(), v = random() | top, high = random() % v;
        ++products;
        ++divisions;
        expect(to_u128(wide::product_by_halves(a, b)) == static_cast<u128>(a) * b, "product", a, b);
        const u128 n = static_cast<u128>(high) << 64 | a;
        const wide::Division d = wide::divide(high, a, v);
        expect(d.quotient == static_cast<std::uint64_t>(n / v) && d.remainder == static_cast<std::uint64_t>(n % v),
               "divide", high, v);
    }
    EXPECT_EQ(wrong, 0u) << "of " << products << " products and " << divisions << " divisions";
}

TEST(SoftExtended, Comparisons) {
    const X nan = bits(0xffff, top | (top >> 1));
    EXPECT_TRUE(X{0} == -X{0});
    EXPECT_FALSE(X{0} < -X{0});
    EXPECT_TRUE(X{-1} < X{0x1p-149f});
    EXPECT_TRUE(bits(0x0000, 5) < bits(0x0001, top));
    EXPECT_TRUE(X{-2} < X{-1});
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
    EXPECT_FALSE(nan < X{1} || nan > X{1} || nan <= X{1} || nan >= X{1});
}

// ---------------------------------------------------------------------------
// The cheap paths of the two products the simulation makes at every step,
// against the full operations (and, on x86-64, the x87 unit): random
// operands, and operands whose products land on float midpoints and a few
// double units either side of them, where the cheap path has to step aside.

float full_product(double a, float b) { return static_cast<float>(X{a} * X{b}); }
float full_transmitted(float koef, float b) { return static_cast<float>((1 - X{koef}) * X{b}); }

struct CheapTally {
    long checked = 0, differences = 0, near_midpoints = 0;
    void check(const char* what, float cheap, float full, float x87, double a, float b) {
        ++checked;
        const auto bits32 = [](float f) { return std::bit_cast<std::uint32_t>(f); };
        if (bits32(cheap) == bits32(full) && bits32(full) == bits32(x87)) return;
        if (differences++ == 0)
            ADD_FAILURE() << what << " " << std::hexfloat << a << " " << b << ": cheap " << cheap << ", full "
                          << full << ", x87 " << x87;
    }
    // Whether the double d lies within 3 units of a float midpoint.
    void note(double d) {
        const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & ((std::uint64_t{1} << 29) - 1);
        const std::int64_t off = static_cast<std::int64_t>(low) - (std::int64_t{1} << 28);
        if (off >= -3 && off <= 3) ++near_midpoints;
    }
};

float x87_product(double a, float b) {
#if ECHOLAB_TEST_X87
    return static_cast<float>(static_cast<long double>(a) * b);
#else
    return full_product(a, b);
#endif
}
float x87_transmitted(float koef, float b) {
#if ECHOLAB_TEST_X87
    return static_cast<float>((1 - static_cast<long double>(koef)) * b);
#else
    return full_transmitted(koef, b);
#endif
}

// A float at random in the binade of 2^e, or in some binade between 2^lo
// and 2^hi.
float random_float(std::mt19937_64& random, int lo, int hi) {
    const int e = lo + static_cast<int>(random() % static_cast<std::uint64_t>(hi - lo + 1));
    const std::uint32_t fraction = static_cast<std::uint32_t>(random()) & 0x7fffffu;
    return std::bit_cast<float>((static_cast<std::uint32_t>(e + 127) << 23) | fraction);
}

// The float midpoint next to x: x plus half its float spacing, in double.
double midpoint_above(float x) {
    return static_cast<double>(x) + static_cast<double>(std::nextafter(x, INFINITY) - x) / 2;
}

// Products on a midpoint: b a power of two or a small odd integer, a =
// m / b exact; and around midpoints, a = m / b rounded, moved by a few
// double units. b lies in 2^b_lo to 2^(b_hi + 1), m next to a float of
// 2^f_lo to 2^(f_hi + 1).
template <class Check>
void midpoint_products(std::mt19937_64& random, int b_lo, int b_hi, int f_lo, int f_hi, Check check) {
    for (int i = 0; i < 20000; ++i) {
        const float b = random_float(random, b_lo, b_hi);
        const float f = random_float(random, f_lo, f_hi);
        const double m = midpoint_above(f);
        for (const float exact : {0x1p-3f, 1.0f, 4.0f, 3.0f, 5.0f}) {
            const double a = m / exact;
            if (a * exact == m) check(a, exact);
        }
        double a = m / static_cast<double>(b);
        for (int j = 0; j < 8; ++j) a = std::nextafter(a, 0.0);
        for (int j = 0; j < 17; ++j, a = std::nextafter(a, INFINITY)) check(a, b);
    }
}

TEST(SoftExtendedCheapPaths, ProductOfDoubleAndFloat) {
    std::mt19937_64 random{26};
    CheapTally t;
    const auto check = [&](double a, float b) {
        t.note(a * static_cast<double>(b));
        t.check("product", product_to_float(a, b), full_product(a, b), x87_product(a, b), a, b);
    };
    // The attenuation's factors, e^(-q 0.005), and doubles of any size.
    for (int i = 0; i < 200000; ++i) {
        const double q = static_cast<double>(random() % 1000001) / 1e6;
        const float b = random_float(random, -40, 8);
        check(std::exp(-q * 0.005), b);
        const double fraction = 1 + static_cast<double>(random() >> 12) * 0x1p-52;
        check(std::ldexp(fraction, static_cast<int>(random() % 301) - 150), random_float(random, -126, 127));
    }
    // Products on and around float midpoints.
    midpoint_products(random, -35, 7, -30, 6, check);
    // Zeros, the ends of the ranges, non-finite values.
    const double specials[] = {0.0, -0.0, 1.0, 0x1p-1074, 0x1p-126, 0x1p127, 1e300, INFINITY, NAN, -0.5};
    const float floats[] = {0.0f, -0.0f, 1.0f, 0x1p-149f, 0x1p-126f, 0x1.fffffep127f, INFINITY, NAN, -2.0f, 100.0f};
    for (const double a : specials)
        for (const float b : floats) {
            const float cheap = product_to_float(a, b), full = full_product(a, b);
            if (!(cheap != cheap && full != full)) t.check("product", cheap, full, x87_product(a, b), a, b);
        }
    EXPECT_EQ(t.differences, 0) << "over " << t.checked;
    EXPECT_GT(t.near_midpoints, 50000);  // the neighbourhoods were reached
    std::printf("product: %ld cases, %ld within 3 double units of a float midpoint\n", t.checked, t.near_midpoints);
}

// The same product where it is known to lie in [2^-124, 2^126], as the
// attenuation of an amplitude that has not faded: factors e^(-q 0.005)
// for q up to 1000, amplitudes from the extinction threshold to 100, and
// products on and around float midpoints anywhere in that range.
TEST(SoftExtendedCheapPaths, ProductInRange) {
    std::mt19937_64 random{2026};
    CheapTally t;
    long outside = 0;
    const auto check = [&](double a, float b) {
        const double d = a * static_cast<double>(b);
        if (!(d >= 0x1p-124 && d <= 0x1p126)) return void(++outside);
        t.note(d);
        t.check("product in range", product_in_range_to_float(a, b), full_product(a, b), x87_product(a, b), a, b);
    };
    for (int i = 0; i < 200000; ++i) {
        const double q = static_cast<double>(random() % 1000000001) / 1e6;
        check(std::exp(-q * 0.005), random_float(random, -30, 6));
        const double fraction = 1 + static_cast<double>(random() >> 12) * 0x1p-52;
        check(std::ldexp(fraction, static_cast<int>(random() % 201) - 100), random_float(random, -20, 20));
    }
    midpoint_products(random, -30, 6, -123, 125, check);
    // The ends of the range.
    for (const double d : {0x1p-124, 0x1.0000000000001p-124, 0x1p126, 0x1.fffffffffffffp125})
        for (const float b : {1.0f, 0x1.fffffep-1f, 3.0f, 100.0f}) check(d / static_cast<double>(b), b);
    EXPECT_EQ(t.differences, 0) << "over " << t.checked;
    EXPECT_GT(t.near_midpoints, 50000);
    EXPECT_LT(outside, t.checked / 100);
    std::printf("product in range: %ld cases, %ld within 3 double units of a float midpoint\n", t.checked,
                t.near_midpoints);
}

TEST(SoftExtendedCheapPaths, TransmittedShare) {
    std::mt19937_64 random{27};
    CheapTally t;
    const auto check = [&](float koef, float b) {
        t.note(static_cast<double>(b) - static_cast<double>(koef) * b);
        t.check("transmitted", transmitted_to_float(koef, b), full_transmitted(koef, b), x87_transmitted(koef, b),
                koef, b);
    };
    for (int i = 0; i < 200000; ++i) {
        const float b = random_float(random, -40, 7);
        check(random_float(random, -45, -1), b);
        check(static_cast<float>(random() % 1001) / 1000, b);
    }
    // Around the thresholds of the cheap path, and at the binade's edges.
    for (const float edge : {0x1p-27f, 0x1p-40f, 0x1p-26f, 0x1p-24f, 1e-10f, 1e-7f, 1.0f}) {
        float k = edge;
        for (int j = 0; j < 4; ++j) k = std::nextafter(k, 0.0f);
        for (int j = 0; j < 9; ++j, k = std::nextafter(k, 2.0f))
            for (int i = 0; i < 200; ++i) {
                const float b = random_float(random, -30, 7);
                const float low = std::bit_cast<float>(std::bit_cast<std::uint32_t>(b) & 0x7f800000u);
                for (const float x : {b, low, std::nextafter(low, INFINITY), std::nextafter(2 * low, 0.0f)}) check(k, x);
            }
    }
    // Shares that land exactly on a float midpoint, and their neighbours.
    // With b's significand 2^z odd, b (1 - koef) is a midpoint of b's
    // binade for koef = c 2^-(z+1), c odd, and of the binade below for
    // koef = c 2^-(z+2); koef b lies on a grid of about 64 double units
    // there, so these ties are what the near neighbourhood holds.
    for (int i = 0; i < 4000; ++i) {
        const int z = static_cast<int>(random() % 24);
        const std::uint32_t odd = static_cast<std::uint32_t>(random() | 1) & ((std::uint32_t{1} << (23 - z)) - 1);
        const std::uint32_t B = (std::uint32_t{1} << 23) | (odd << z);
        const int e = static_cast<int>(random() % 40) - 30;
        const float b = std::ldexp(static_cast<float>(B), e - 23);
        for (const int extra : {1, 2}) {
            const float c = static_cast<float>(2 * (random() % 64) + 1);
            const float tie = std::ldexp(c, -(z + extra));
            if (!(tie <= 1)) continue;
            float koef = tie;
            for (int j = 0; j < 2; ++j) koef = std::nextafter(koef, 0.0f);
            for (int j = 0; j < 5; ++j, koef = std::nextafter(koef, 1.0f)) {
                float x = std::nextafter(std::nextafter(b, 0.0f), 0.0f);
                for (int l = 0; l < 5; ++l, x = std::nextafter(x, INFINITY)) check(koef, x);
            }
        }
    }
    const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, 0x1p-149f, 0x1p-126f, 0x1.fffffep127f, INFINITY, NAN, -0.25f};
    for (const float koef : specials)
        for (const float b : specials) {
            const float cheap = transmitted_to_float(koef, b), full = full_transmitted(koef, b);
            if (!(cheap != cheap && full != full)) t.check("transmitted", cheap, full, x87_transmitted(koef, b), koef, b);
        }
    EXPECT_EQ(t.differences, 0) << "over " << t.checked;
    EXPECT_GT(t.near_midpoints, 3000);
    std::printf("transmitted: %ld cases, %ld within 3 double units of a float midpoint\n", t.checked, t.near_midpoints);
}

// The float steps of a move within a binade, in integers, against the
// extended operations that define them (and the x87 unit): sizes at random
// and on the ties of either rounding, the first to the extended spacing g
// of the binade, the second to whole float steps u = 2^40 g, with their
// neighbours, and the sizes that round up to the binade's top.
std::int32_t full_steps(X size, float low) {
    const X binade = low, u = X{low * 0x1p-23f};
    const X steps = ((binade + size) - binade) / u;
    const X whole = steps.floor();
    if (steps - whole == X{0.5}) return -1;
    return static_cast<std::int32_t>(steps - whole < X{0.5} ? whole : whole + 1);
}
#if ECHOLAB_TEST_X87
long double hard(X x);
std::int32_t x87_steps(X size, float low) {
    const long double binade = low, u = low * 0x1p-23f;
    const long double steps = ((binade + hard(size)) - binade) / u;
    const long double whole = std::floor(steps);
    if (steps - whole == 0.5L) return -1;
    return static_cast<std::int32_t>(steps - whole < 0.5L ? whole : whole + 1);
}
#else
std::int32_t x87_steps(X size, float low) { return full_steps(size, low); }
#endif

TEST(SoftExtendedCheapPaths, StepsInBinade) {
    std::mt19937_64 random{28};
    long checked = 0, differences = 0, ties = 0, tops = 0;
    const auto check = [&](X size, float low) {
        if (!(size >= X{0} && size < X{low})) return;
        ++checked;
        const std::int32_t cheap = soft_steps_in_binade(size, low), full = full_steps(size, low);
        const std::int32_t x87 = x87_steps(size, low);
        ties += full < 0;
        tops += full == (1 << 23);
        if (cheap == full && full == x87) return;
        if (differences++ == 0)
            ADD_FAILURE() << "size " << hex(size) << " low " << std::hexfloat << low << ": cheap " << cheap
                          << ", full " << full << ", x87 " << x87;
    };
    for (int i = 0; i < 20000; ++i) {
        const int e = static_cast<int>(random() % 254) - 126;
        const float low = std::ldexp(1.0f, e);
        const X u = X{low}.ldexp(-23), g = X{low}.ldexp(-63);
        // Any size below 2^e, down to far below g.
        const int below = 1 + static_cast<int>(random() % 70);
        check(bits(static_cast<std::uint16_t>(16383 + e - below), random() | top), low);
        // (c + 1/2) u and c u, moved by fractions and multiples of g.
        const X c = X{static_cast<std::int64_t>(random() % (std::uint64_t{1} << 23))};
        for (const X base : {(c + X{0.5}) * u, c * u, (c + X{0.25}) * u})
            for (int k = -4; k <= 4; ++k) {
                check(base + X{k} * g.ldexp(-1), low);
                check(base + X{k} * g.ldexp(-2), low);
            }
        // The binade's top: sizes just below 2^e round the sum up to 2^(e+1).
        for (int k = 1; k <= 4; ++k) check(X{low} - X{k} * g.ldexp(-2), low);
        // Around g / 2, where the first rounding has one bit to go by.
        for (int k = -2; k <= 2; ++k) check(g.ldexp(-1) + X{k} * g.ldexp(-66), low);
    }
    for (const float low : {0x1p-126f, 1.0f, 0x1p127f}) {
        check(X{0}, low);
        check(bits(0x0000, 1), low);  // the smallest subnormal
        check(bits(0x0000, top - 1), low);
    }
    EXPECT_EQ(differences, 0) << "over " << checked;
    EXPECT_GT(ties, 10000);  // the tie neighbourhoods were reached
    EXPECT_GT(tops, 10000);
    std::printf("steps in binade: %ld cases, %ld ties, %ld at the top\n", checked, ties, tops);
}

#if ECHOLAB_TEST_X87

// ---------------------------------------------------------------------------
// Against the hardware.

static_assert(std::numeric_limits<long double>::digits == 64);

long double hard(X x) {
    unsigned char raw[sizeof(long double)] = {};
    const std::uint64_t sig = x.significand();
    const std::uint16_t se = x.sign_exponent();
    std::memcpy(raw, &sig, 8);
    std::memcpy(raw + 8, &se, 2);
    long double h;
    std::memcpy(&h, raw, sizeof h);
    return h;
}
X soft(long double h) {
    unsigned char raw[sizeof(long double)];
    std::memcpy(raw, &h, sizeof h);
    std::uint64_t sig;
    std::uint16_t se;
    std::memcpy(&sig, raw, 8);
    std::memcpy(&se, raw + 8, 2);
    return bits(se, sig);
}

// Canonical encodings only: the x87 unit refuses the pseudo-denormals,
// unnormals and pseudo-NaNs that the software format never makes.
X canonical(std::uint16_t se, std::uint64_t sig) {
    const unsigned e = se & 0x7fffu;
    if (e == 0) sig &= ~top;
    else sig |= top;
    if (e == 0x7fff && (sig << 1) == 0 && (se & 1)) sig |= 1;  // some NaNs too
    return bits(se, sig);
}

// Structured operands: significands with runs of ones and zeros at either
// end and single bits, at exponents next to every boundary.
std::vector<X> structured() {
    std::vector<std::uint64_t> sigs;
    for (int k = 0; k < 64; k += 3) {
        const std::uint64_t low = (std::uint64_t{1} << k) - 1;  // k low ones
        sigs.push_back(top | low);
        sigs.push_back(top | (~low & ~top));        // ones down to bit k
        sigs.push_back(~std::uint64_t{0} ^ low);    // all ones, then k zeros
        sigs.push_back(top | (std::uint64_t{1} << k));
    }
    sigs.push_back(top);
    sigs.push_back(~std::uint64_t{0});
    std::vector<unsigned> exps = {0, 1, 2, 3, 0x7ffc, 0x7ffd, 0x7ffe, 0x7fff};
    for (int d : {-130, -129, -127, -126, -125, -64, -63, -62, -1, 0, 1, 62, 63, 64, 127, 128})
        exps.push_back(static_cast<unsigned>(16383 + d));
    for (int d : {-1075, -1074, -1073, -1023, -1022, -1021, -150, -149, -148, 1023, 1024, 1025})
        exps.push_back(static_cast<unsigned>(16383 + d));
    std::vector<X> out;
    for (unsigned e : exps)
        for (std::uint64_t s : sigs)
            for (unsigned sign : {0u, 0x8000u}) out.push_back(canonical(static_cast<std::uint16_t>(sign | e), s));
    out.push_back(bits(0, 0));
    out.push_back(bits(0x8000, 0));
    return out;
}

std::uint64_t random_pairs() {
    const char* text = std::getenv("ECHOLAB_SOFT_PAIRS");
    return text ? std::strtoull(text, nullptr, 10)
                : static_cast<std::uint64_t>(testing_support::property_work(300'000, 20'000));
}

// A random operand: mostly near b's exponent (so sums cancel and carry),
// sometimes anywhere, with significands often of the structured kinds.
struct Operands {
    std::mt19937_64 random{20261231};
    X any() {
        const std::uint64_t r = random();
        const std::uint16_t se = static_cast<std::uint16_t>(r >> 48);
        return canonical(se, pattern(random()));
    }
    X near(X b, int spread) {
        const int e = static_cast<int>(b.sign_exponent() & 0x7fffu) +
                      static_cast<int>(random() % static_cast<std::uint64_t>(2 * spread + 1)) - spread;
        const unsigned clamped = static_cast<unsigned>(e < 0 ? 0 : e > 0x7fff ? 0x7fff : e);
        const std::uint16_t sign = (random() & 1) ? 0x8000 : 0;
        return canonical(static_cast<std::uint16_t>(sign | clamped), pattern(random()));
    }
    std::uint64_t pattern(std::uint64_t r) {
        switch (r & 7) {
            case 0: return (~std::uint64_t{0}) << (r >> 58);  // ones then zeros
            case 1: return top | ((std::uint64_t{1} << (r >> 58)) - 1);
            default: return random();
        }
    }
};

struct BinaryOp {
    const char* name;
    std::function<long double(long double, long double)> hard;
    std::function<X(X, X)> soft;
};

const std::vector<BinaryOp>& binary_ops() {
    static const std::vector<BinaryOp> ops = {
        {"+", [](long double a, long double b) { return a + b; }, [](X a, X b) { return a + b; }},
        {"-", [](long double a, long double b) { return a - b; }, [](X a, X b) { return a - b; }},
        {"*", [](long double a, long double b) { return a * b; }, [](X a, X b) { return a * b; }},
        {"/", [](long double a, long double b) { return a / b; }, [](X a, X b) { return a / b; }},
    };
    return ops;
}

// Counts differences of op over the pairs given, printing the first.
struct Tally {
    std::uint64_t pairs = 0, differences = 0;
    void check(const BinaryOp& op, X a, X b) {
        ++pairs;
        const X want = soft(op.hard(hard(a), hard(b)));
        const X got = op.soft(a, b);
        if (same(want, got)) return;
        if (differences++ == 0)
            ADD_FAILURE() << hex(a) << " " << op.name << " " << hex(b) << ": x87 " << hex(want) << ", software "
                          << hex(got);
    }
};

TEST(SoftExtendedAgainstX87, Arithmetic) {
    const std::vector<X> s = structured();
    const std::uint64_t n = random_pairs();
    for (const BinaryOp& op : binary_ops()) {
        Tally t;
        for (X a : s)
            for (X b : s) t.check(op, a, b);
        Operands gen;
        for (std::uint64_t i = 0; i < n; ++i) {
            const X b = gen.any();
            const X a = (i % 4 == 0) ? gen.any() : gen.near(b, i % 4 == 1 ? 2 : 70);
            t.check(op, a, b);
        }
        EXPECT_EQ(t.differences, 0u) << op.name << " over " << t.pairs << " pairs";
        std::printf("%s: %llu pairs, %llu differences\n", op.name, static_cast<unsigned long long>(t.pairs),
                    static_cast<unsigned long long>(t.differences));
    }
}

TEST(SoftExtendedAgainstX87, ComparisonsAndLibraryFunctions) {
    std::vector<X> s = structured();
    Operands gen;
    const std::uint64_t n = random_pairs() / 4;
    std::uint64_t differences = 0;
    const auto report = [&](const char* what, X a, X b, long double want, X got) {
        if (same(soft(want), got)) return;
        if (differences++ == 0)
            ADD_FAILURE() << what << "(" << hex(a) << ", " << hex(b) << "): x87 " << hex(soft(want)) << ", software "
                          << hex(got);
    };
    const auto compare = [&](X a, X b) {
        const long double ha = hard(a), hb = hard(b);
        const int want = (ha < hb) | (ha <= hb) << 1 | (ha == hb) << 2 | (ha != hb) << 3 | (ha > hb) << 4 |
                         (ha >= hb) << 5;
        const int got = (a < b) | (a <= b) << 1 | (a == b) << 2 | (a != b) << 3 | (a > b) << 4 | (a >= b) << 5;
        if (want != got && differences++ == 0)
            ADD_FAILURE() << "compare " << hex(a) << " with " << hex(b) << ": x87 " << want << ", software " << got;
    };
    const auto unary = [&](X a) {
        const long double h = hard(a);
        report("floor", a, a, std::floor(h), a.floor());
        report("trunc", a, a, std::trunc(h), a.trunc());
        report("fabs", a, a, std::fabs(h), a.abs());
        report("-", a, a, -h, -a);
        const int e = static_cast<int>(gen.random() % 200) - 100;
        report("ldexp", a, X{e}, std::ldexp(h, e), a.ldexp(e));
        // The low 16 bits of the truncation, computed as numeric.h does it
        // with the hardware.
        std::int16_t want = std::numeric_limits<std::int16_t>::min();
        if (std::isfinite(h)) {
            const long double low = std::fmod(std::trunc(h), 65536.0L);
            want = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int64_t>(low)));
        }
        if (a.trunc_low16() != want && differences++ == 0)
            ADD_FAILURE() << "trunc_low16(" << hex(a) << "): x87 " << want << ", software " << a.trunc_low16();
        if (std::isfinite(h) && std::fabs(h) < 0x1p63L && static_cast<std::int64_t>(a) != static_cast<std::int64_t>(h) &&
            differences++ == 0)
            ADD_FAILURE() << "int64(" << hex(a) << ")";
    };
    for (X a : s) {
        unary(a);
        for (X b : s) compare(a, b);
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const X b = gen.any();
        const X a = (i % 2) ? gen.any() : gen.near(b, 1);
        compare(a, b);
        compare(a, a);
        unary(a);
        const std::int64_t k = static_cast<std::int64_t>(gen.random()) >> (gen.random() % 64);
        report("from int64", a, a, static_cast<long double>(k), X{k});
    }
    EXPECT_EQ(differences, 0u);
}

TEST(SoftExtendedAgainstX87, Conversions) {
    Operands gen;
    const std::uint64_t n = random_pairs();
    std::uint64_t differences = 0;
    const auto note = [&](bool ok, const std::string& what) {
        if (!ok && differences++ == 0) ADD_FAILURE() << what;
    };
    const auto narrow = [&](X a) {
        const long double h = hard(a);
        const float hf = static_cast<float>(h), sf = static_cast<float>(a);
        const double hd = static_cast<double>(h), sd = static_cast<double>(a);
        note(std::bit_cast<std::uint32_t>(hf) == std::bit_cast<std::uint32_t>(sf), "to float " + hex(a));
        note(std::bit_cast<std::uint64_t>(hd) == std::bit_cast<std::uint64_t>(sd), "to double " + hex(a));
    };
    const auto widen = [&](std::uint64_t r) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(r));
        const double d = std::bit_cast<double>(r);
        note(same(soft(static_cast<long double>(f)), X{f}), "from float " + std::to_string(r & 0xffffffffu));
        note(same(soft(static_cast<long double>(d)), X{d}), "from double " + std::to_string(r));
    };
    for (X a : structured()) narrow(a);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Around the float and double ranges, where rounding and the
        // subnormals happen, and anywhere.
        const int centre = (i % 3 == 0) ? 16383 - 130 : (i % 3 == 1) ? 16383 - 1030 : 16383;
        const int spread = (i % 3 == 2) ? 1100 : 30;
        const X base = bits(static_cast<std::uint16_t>(centre), top);
        narrow(gen.near(base, spread));
        widen(gen.random());
        widen(gen.pattern(gen.random()));
    }
    EXPECT_EQ(differences, 0u);
}

#endif  // ECHOLAB_TEST_X87

}  // namespace
}  // namespace echolab
