// exp in 128-bit fixed point. With x = k ln2 + r, |r| <= ln2/2 + a little,
// exp(x) = 2^k exp(r); exp(r) is its Taylor series evaluated by Horner's rule
// on integers scaled by 2^124. Every truncation loses less than one unit of
// 2^-124, so the sum is within a few units of the true value, some 70 bits
// finer than a double's last place: it rounds to the nearest double unless
// the true value lies within that margin of a midpoint between two doubles,
// which the caller is told.
#include <algorithm>
#include <bit>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/numeric.h"

namespace echolab {
namespace {

using u128 = unsigned __int128;

constexpr int scale = 124;  // fixed-point numbers are value x 2^124
constexpr u128 one = u128{1} << scale;

// ln 2 x 2^188, as its high 124 bits and the next 64.
constexpr u128 ln2_high = ((u128{0xb17217f7d1cf79ab} << 64) | 0xc9e3b39803f2f6af) >> 4;
constexpr std::uint64_t ln2_low = (0xc9e3b39803f2f6afull << 60) | (0x40f343267298b62dull >> 4);

// 1/n! in fixed point, n = 0 .. terms - 1; 27 terms leave (ln2/2)^27/27!
// < 2^-130 out.
constexpr int terms = 27;
struct Coefficients {
    u128 c[terms]{};
    constexpr Coefficients() {
        u128 factorial = 1;
        for (int n = 0; n < terms; ++n) {
            if (n > 0) factorial *= static_cast<unsigned>(n);
            c[n] = one / factorial;
        }
    }
};
constexpr Coefficients coefficients;

// 1/n! rounded to double, n <= 18 (n! itself is exact there).
struct Reciprocals {
    double r[19]{};
    constexpr Reciprocals() {
        double factorial = 1;
        for (int n = 0; n < 19; ++n) {
            if (n > 0) factorial *= n;
            r[n] = 1 / factorial;
        }
    }
};
constexpr Reciprocals reciprocals;

// (a b) / 2^124, truncated: the product of two fixed-point numbers.
u128 multiply(u128 a, u128 b) {
    const std::uint64_t a1 = static_cast<std::uint64_t>(a >> 64), a0 = static_cast<std::uint64_t>(a);
    const std::uint64_t b1 = static_cast<std::uint64_t>(b >> 64), b0 = static_cast<std::uint64_t>(b);
    const u128 low = static_cast<u128>(a0) * b0;
    const u128 mid1 = static_cast<u128>(a1) * b0, mid2 = static_cast<u128>(a0) * b1;
    const u128 high = static_cast<u128>(a1) * b1;
    // The 256-bit product is high 2^128 + (mid1 + mid2) 2^64 + low.
    const u128 mid = mid1 + mid2;
    const u128 mid_carry = mid < mid1 ? u128{1} << 64 : 0;
    const u128 lower = low + (mid << 64);
    const u128 lower_carry = lower < low ? 1 : 0;
    const u128 upper = high + (mid >> 64) + mid_carry + lower_carry;
    return (upper << (128 - scale)) | (lower >> scale);
}

// e^x rounded to the nearest double, whether that was up or down, and
// whether e^x lay within the error margin of the midpoint.
struct Rounded {
    double value = 0;
    bool up = false;
    bool uncertain = false;
};

Rounded exp_fixed(double x) {
    if (std::isnan(x)) return {x + x};
    // Beyond these the result overflows or is below half the smallest
    // subnormal; e^710 > 2^1024 and e^-746 < 2^-1076.
    if (x > 710) return {std::numeric_limits<double>::infinity()};
    if (x < -746) return {0};
    // 1 + x lies within a quarter of a unit of 1: 1 is the nearest double.
    if (std::fabs(x) < 0x1p-54) return {1};
    // x exactly in fixed point: its last bit is at least 2^(-54-52). Its
    // integer part may run past 128 bits; r = x - k ln2 is small, so
    // arithmetic modulo 2^128 still gives it exactly.
    int e = 0;
    const double m = std::frexp(x, &e);  // x = m 2^e, 0.5 <= |m| < 1
    const bool negative = x < 0;
    const std::uint64_t M = static_cast<std::uint64_t>(std::ldexp(std::fabs(m), 53));  // x = M 2^(e-53)
    const int shift = e - 53 + scale;                                                   // >= 124 - 54 - 53 > 0
    const u128 X = shift < 128 ? static_cast<u128>(M) << shift : 0;

    // Small arguments, all the attenuation has: k = 0, r = x, and the
    // series' terms from r^8/8! on, below 2^-70, are summed in double, whose
    // rounding errors are then below 2^-120.
    const bool small = std::fabs(x) < 0x1p-7;
    const int k = small ? 0 : static_cast<int>(std::nearbyint(x * 1.4426950408889634));  // x / ln2, near enough
    const std::uint64_t K = static_cast<std::uint64_t>(k < 0 ? -k : k);
    const u128 k_ln2 = K * ln2_high + ((static_cast<u128>(K) * ln2_low) >> 64);
    const u128 signed_x = negative ? 0 - X : X;
    const u128 signed_k_ln2 = k < 0 ? 0 - k_ln2 : k_ln2;
    u128 r = signed_x - signed_k_ln2;  // two's complement
    const bool r_negative = (r >> 127) != 0;
    if (r_negative) r = 0 - r;

    // Horner's rule; every partial sum stays positive because |r| < 1/2.
    int n = terms - 1;
    u128 p = coefficients.c[n];
    if (small) {
        // sum of x^(j-8)/j!, j = 8 .. 15; x^16/16! < 2^-156.
        double tail = 0;
        for (int j = 15; j >= 8; --j) tail = tail * x + reciprocals.r[j];
        n = 8;
        p = static_cast<u128>(std::ldexp(tail, scale));
    }
    while (n-- > 0) {
        const u128 t = multiply(r, p);
        p = r_negative ? coefficients.c[n] - t : coefficients.c[n] + t;
    }

    // exp(x) = p 2^(k - 124), p in [2^123, 2^125). Round p to the bits a
    // double keeps at that magnitude, subnormals included.
    const int top = 127 - std::countl_zero(static_cast<std::uint64_t>(p >> 64));  // p >= 2^123
    const int exponent = k + top - scale;                                            // 2^exponent <= result
    const int kept_from = (exponent < -1022 ? -1022 : exponent) - 52;                // unit of the last place
    const int drop = kept_from - (k - scale);                                        // bits of p below it
    const u128 q = p >> drop;
    const u128 rest = p & ((u128{1} << drop) - 1);
    const u128 half = u128{1} << (drop - 1);
    // A few units of 2^-124 of error, in p's units; 16 is generous.
    constexpr u128 margin = 16;
    Rounded result;
    result.uncertain = (rest > half ? rest - half : half - rest) <= margin;
    result.up = rest > half || (rest == half && (q & 1) != 0);
    result.value = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(q + (result.up ? 1 : 0))), kept_from);
    return result;
}

// The floats q in [0, 1] for whose attenuation argument -q ted x86-64
// Debian's libm (its FMA variant, what processors since about 2013 run)
// gives the other neighbour of the midpoint e^x lies next to: its error
// there is just over half a unit. Sorted; written by
// `tools/exp-check.sh table`.
constexpr std::uint32_t libm_other_side[] = {
#include "numeric/exp_table.inc"
};

}  // namespace

namespace detail {

double exp_rounded(double x, bool& uncertain) {
    const Rounded r = exp_fixed(x);
    uncertain = r.uncertain;
    return r.value;
}

}  // namespace detail

double exp_rounded(double x) { return exp_fixed(x).value; }

double exp_attenuation(double x) {
    const Rounded r = exp_fixed(x);
    // x is -q ted for a float q exactly when the q recovered from it gives
    // x back.
    const double step = static_cast<double>(attenuation_step);
    const float q = static_cast<float>(-x / step);
    if (!(q >= 0 && q <= 1) || -(static_cast<double>(q) * step) != x) return r.value;
    if (!std::binary_search(std::begin(libm_other_side), std::end(libm_other_side), std::bit_cast<std::uint32_t>(q)))
        return r.value;
    return std::nextafter(r.value, r.up ? 0.0 : std::numeric_limits<double>::infinity());
}

}  // namespace echolab

