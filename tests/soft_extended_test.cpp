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
