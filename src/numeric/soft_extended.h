// The 80-bit extended format in software: 1 sign bit, a 15-bit exponent
// (bias 16383) and a 64-bit significand with an explicit integer bit, the
// layout and the results of the x87 unit at its 64-bit precision. Every
// operation rounds once to nearest, ties to even; subnormals are gradual,
// overflow gives an infinity, and NaNs follow the x87 rules: an invalid
// operation gives the negative quiet NaN C000000000000000, a NaN operand
// comes back quiet, and of two NaNs a quiet one wins over a signalling one,
// the larger significand over the smaller.
//
// Use it through `Extended` in numeric.h, which picks this type or the
// hardware's long double.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>

#include "numeric/wide.h"

namespace echolab {

class SoftExtended {
public:
    constexpr SoftExtended() = default;

    // Exact: float, double and every integer up to 64 bits fit.
    constexpr SoftExtended(float x) : SoftExtended(from_binary(std::bit_cast<std::uint32_t>(x), 23, 8)) {}
    constexpr SoftExtended(double x) : SoftExtended(from_binary(std::bit_cast<std::uint64_t>(x), 52, 11)) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    constexpr SoftExtended(I x)
        : SoftExtended(from_integer(x < 0, x < 0 ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x))) {}

    // One rounding each, to nearest with ties to even. A normal value in
    // the float range rounds here, inline: its top 24 significand bits,
    // rounded by the 40 below; a carry into bit 24 moves the sum into the
    // next exponent (and past the largest float to the infinity's
    // encoding), as it should. Everything else goes the long way.
    explicit operator float() const {
        const unsigned e = se_ & 0x7fffu;
        if (e >= 16383 - 126 && e <= 16383 + 127 && (sig_ >> 63) != 0) {
            constexpr std::uint64_t half = std::uint64_t{1} << 39;
            std::uint64_t q = sig_ >> 40;  // in [2^23, 2^24)
            const std::uint64_t dropped = sig_ & ((half << 1) - 1);
            if (dropped > half || (dropped == half && (q & 1) != 0)) ++q;
            const std::uint32_t magnitude =
                static_cast<std::uint32_t>(((e - 16383 + 127) << 23) + (q - (std::uint64_t{1} << 23)));
            return std::bit_cast<float>(magnitude | (static_cast<std::uint32_t>(se_ & 0x8000u) << 16));
        }
        return to_float();
    }
    explicit operator double() const {
        // As for float: a normal value in the double range rounds its top 53
        // bits by the 11 below.
        const unsigned e = se_ & 0x7fffu;
        if (e >= 16383 - 1022 && e <= 16383 + 1023 && (sig_ >> 63) != 0) {
            std::uint64_t q = sig_ >> 11;  // in [2^52, 2^53)
            const std::uint64_t dropped = sig_ & 0x7ffu;
            if (dropped > 0x400u || (dropped == 0x400u && (q & 1) != 0)) ++q;
            const std::uint64_t magnitude =
                (static_cast<std::uint64_t>(e - 16383 + 1023) << 52) + (q - (std::uint64_t{1} << 52));
            return std::bit_cast<double>(magnitude | (static_cast<std::uint64_t>(se_ & 0x8000u) << 48));
        }
        return to_double();
    }
    // Truncation toward zero; a NaN or a value out of range gives the
    // smallest value of the type, the x87 unit's "integer indefinite".
    explicit operator std::int64_t() const;
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t> && sizeof(I) <= 8)
    explicit operator I() const {
        const std::int64_t t = static_cast<std::int64_t>(*this);
        return static_cast<I>(t);
    }

    // The encoding: sign and biased exponent in 16 bits, the significand.
    static constexpr SoftExtended from_bits(std::uint16_t sign_exponent, std::uint64_t significand) {
        SoftExtended x;
        x.se_ = sign_exponent;
        x.sig_ = significand;
        return x;
    }
    constexpr std::uint16_t sign_exponent() const { return se_; }
    constexpr std::uint64_t significand() const { return sig_; }

    // Sums and products of two normal numbers with a normal result are
    // worked out here, inline, by the same steps as the full operations
    // (which settle every other case): the exact result or one with the lost
    // low bits folded into a sticky bit, rounded once.
    friend SoftExtended operator+(SoftExtended a, SoftExtended b) {
        SoftExtended r;
        if (normal(a) && normal(b) && add_normal(a, b, r)) return r;
        return add(a, b);
    }
    friend SoftExtended operator-(SoftExtended a, SoftExtended b);
    friend SoftExtended operator*(SoftExtended a, SoftExtended b) {
        if (normal(a) && normal(b)) {
            const wide::Wide m = wide::product(a.sig_, b.sig_);  // in [2^126, 2^128)
            const int shift = static_cast<int>(m.high >> 63) ^ 1;
            const int e = static_cast<int>(a.se_ & 0x7fffu) + static_cast<int>(b.se_ & 0x7fffu) - 16383 + 1 - shift;
            const wide::Wide n = wide::shift_left(m, shift);
            const std::uint16_t sign = (a.se_ ^ b.se_) & 0x8000u;
            SoftExtended r;
            if (round_normal(sign, e, n.high, n.low, r)) return r;
        }
        return multiply(a, b);
    }
    friend SoftExtended operator/(SoftExtended a, SoftExtended b);
    friend constexpr SoftExtended operator-(SoftExtended a) {
        return from_bits(static_cast<std::uint16_t>(a.se_ ^ 0x8000u), a.sig_);
    }
    SoftExtended& operator+=(SoftExtended b) { return *this = *this + b; }
    SoftExtended& operator-=(SoftExtended b) { return *this = *this - b; }
    SoftExtended& operator*=(SoftExtended b) { return *this = *this * b; }
    SoftExtended& operator/=(SoftExtended b) { return *this = *this / b; }

    // NaN compares unordered: false for all but !=. -0 equals +0.
    friend constexpr bool operator==(SoftExtended a, SoftExtended b) { return compare(a, b) == 0; }
    friend constexpr bool operator!=(SoftExtended a, SoftExtended b) { return compare(a, b) != 0; }
    friend constexpr bool operator<(SoftExtended a, SoftExtended b) { return compare(a, b) == -1; }
    friend constexpr bool operator>(SoftExtended a, SoftExtended b) { return compare(a, b) == 1; }
    friend constexpr bool operator<=(SoftExtended a, SoftExtended b) {
        const int c = compare(a, b);
        return c == -1 || c == 0;
    }
    friend constexpr bool operator>=(SoftExtended a, SoftExtended b) {
        const int c = compare(a, b);
        return c == 1 || c == 0;
    }

    constexpr bool isnan() const { return (se_ & 0x7fff) == 0x7fff && (sig_ << 1) != 0; }
    constexpr bool signbit() const { return (se_ & 0x8000) != 0; }
    constexpr SoftExtended abs() const { return from_bits(static_cast<std::uint16_t>(se_ & 0x7fffu), sig_); }
    // Rounded toward minus infinity or toward zero to an integer, exactly.
    SoftExtended floor() const;
    SoftExtended trunc() const;
    // x 2^e, rounded once.
    SoftExtended ldexp(int e) const;
    // The low 16 bits of the value truncated toward zero, two's complement;
    // NaN and the infinities give -32768.
    std::int16_t trunc_low16() const;

private:
    float to_float() const;
    double to_double() const;
    static SoftExtended add(SoftExtended a, SoftExtended b);
    static SoftExtended multiply(SoftExtended a, SoftExtended b);

    // Finite, nonzero and not subnormal.
    static constexpr bool normal(SoftExtended x) {
        return (x.se_ & 0x7fffu) - 1u < 0x7ffeu && (x.sig_ >> 63) != 0;
    }
    // (sig + rest 2^-64) 2^(e - 16383 - 63), sig normalized, rounded to
    // nearest, ties to even, where that stays normal: the exponent field e
    // before rounding at least 1 and, one carry included, below 0x7fff.
    static constexpr bool round_normal(std::uint16_t sign, int e, std::uint64_t sig, std::uint64_t rest,
                                       SoftExtended& out) {
        if (e < 1 || e > 0x7ffd) return false;
        constexpr std::uint64_t half = std::uint64_t{1} << 63;
        if (rest > half || (rest == half && (sig & 1) != 0)) {
            if (++sig == 0) {
                sig = half;
                ++e;
            }
        }
        out = from_bits(static_cast<std::uint16_t>(sign | e), sig);
        return true;
    }
    // big 2^64 + small 2^(64 - d), or minus, for the significands of the
    // larger and the smaller operand in magnitude: the exact result, or one
    // with the bits lost below 128 folded into a sticky bit, normalized to
    // its top bit with e moved to match; false for a difference of zero.
    // The steps of both additions.
    static constexpr bool add_significands(std::uint64_t big, std::uint64_t small, int d, bool subtract, int& e,
                                           wide::Wide& m) {
        const wide::Wide s = wide::shifted_right_sticky(small, d);
        if (subtract) {
            m.low = 0 - s.low;
            m.high = big - s.high - (s.low != 0 ? 1u : 0u);
            if (m.high == 0 && m.low == 0) return false;
            const int shift = m.high != 0 ? std::countl_zero(m.high) : 64 + std::countl_zero(m.low);
            m = wide::shift_left(m, shift);
            e -= shift;
        } else {
            m.low = s.low;
            m.high = big + s.high;
            if (m.high < big) {  // a carry out of 128 bits: one place right
                m.low = (m.low >> 1) | (m.high << 63) | (m.low & 1);
                m.high = (m.high >> 1) | (std::uint64_t{1} << 63);
                ++e;
            }
        }
        return true;
    }
    // a + b for normal a and b, where the result is normal; the steps of add.
    static bool add_normal(SoftExtended a, SoftExtended b, SoftExtended& out) {
        if (magnitude_order(a, b) < 0) {
            const SoftExtended t = a;
            a = b;
            b = t;
        }
        const int ea = a.se_ & 0x7fff, eb = b.se_ & 0x7fff;
        int e = ea;
        wide::Wide m;
        if (!add_significands(a.sig_, b.sig_, ea - eb, ((a.se_ ^ b.se_) & 0x8000u) != 0, e, m)) {
            out = SoftExtended{};  // x - x is +0
            return true;
        }
        return round_normal(a.se_ & 0x8000u, e, m.high, m.low, out);
    }

    // Exact conversions of an IEEE binary format (fraction bits, exponent
    // bits) and of an integer magnitude.
    static constexpr SoftExtended from_binary(std::uint64_t bits, int fraction_bits, int exponent_bits) {
        const std::uint64_t one = std::uint64_t{1};
        const bool negative = (bits >> (fraction_bits + exponent_bits)) & 1;
        const std::uint16_t sign = negative ? 0x8000u : 0;
        const int max_exponent = (1 << exponent_bits) - 1;
        const int bias = max_exponent >> 1;
        const int biased = static_cast<int>((bits >> fraction_bits) & static_cast<std::uint64_t>(max_exponent));
        const std::uint64_t fraction = bits & ((one << fraction_bits) - 1);
        const int align = 63 - fraction_bits;
        if (biased == max_exponent) {
            // An infinity, or a NaN that keeps its payload and comes back quiet.
            if (fraction == 0) return from_bits(sign | 0x7fff, one << 63);
            return from_bits(sign | 0x7fff, (one << 63) | (one << 62) | (fraction << align));
        }
        if (biased == 0) {
            if (fraction == 0) return from_bits(sign, 0);
            const int shift = std::countl_zero(fraction);
            const int exponent = 1 - bias - fraction_bits + (63 - shift);
            return from_bits(static_cast<std::uint16_t>(sign | (exponent + 16383)), fraction << shift);
        }
        return from_bits(static_cast<std::uint16_t>(sign | (biased - bias + 16383)),
                         (one << 63) | (fraction << align));
    }
    static constexpr SoftExtended from_integer(bool negative, std::uint64_t magnitude) {
        if (magnitude == 0) return SoftExtended{};
        const int shift = std::countl_zero(magnitude);
        return from_bits(static_cast<std::uint16_t>((negative ? 0x8000u : 0u) | (16383 + 63 - shift)),
                         magnitude << shift);
    }

    // -1, 0, 1 for less, equal, greater; 2 for unordered.
    static constexpr int compare(SoftExtended a, SoftExtended b) {
        if (a.isnan() || b.isnan()) return 2;
        const bool a_zero = (a.se_ & 0x7fff) == 0 && a.sig_ == 0;
        const bool b_zero = (b.se_ & 0x7fff) == 0 && b.sig_ == 0;
        if (a_zero && b_zero) return 0;
        if (a.signbit() != b.signbit()) return a.signbit() ? -1 : 1;
        // Same sign: the magnitudes order as (exponent, significand).
        const int m = magnitude_order(a, b);
        return a.signbit() ? -m : m;
    }
    static constexpr int magnitude_order(SoftExtended a, SoftExtended b) {
        const unsigned ea = a.se_ & 0x7fffu, eb = b.se_ & 0x7fffu;
        if (ea != eb) return ea < eb ? -1 : 1;
        if (a.sig_ != b.sig_) return a.sig_ < b.sig_ ? -1 : 1;
        return 0;
    }

    std::uint64_t sig_ = 0;
    std::uint16_t se_ = 0;
};

// Operations the simulation makes at every step, each rounded to the
// extended format and then to float, on cheap exact paths where they are
// proven and through the operations above elsewhere.
//
// Both rest on one fact. Let P be an exact positive result and d a
// double with |d - P| <= 2u, u the double spacing at d, d in [2^-125,
// 2^127). In d's binade [2^e, 2^(e+1)) the float midpoints are the
// doubles whose 29 fraction bits below the float's 23 read 1000...0; if
// those bits of d are more than 2 away from that, no midpoint lies within
// 3u of d (the midpoints of the neighbouring binades lie 2^27 u away or
// more). The extended result P64 lies within 2^-64 P < u/1000 of P, so d,
// P and P64 lie between the same two midpoints and round to the same
// float; P64 is no tie. That float is d rounded to float, one hardware
// conversion.
namespace soft_detail {
// float(P64) from d where d is known to lie in [2^-125, 2^127), or false
// where the fact above does not apply.
inline bool float_of_nearby_in_range(double d, float& out) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    constexpr std::uint64_t midpoint = std::uint64_t{1} << 28;
    const std::uint64_t low = bits & ((midpoint << 1) - 1);
    if (low - (midpoint - 2) <= 4) return false;  // within 2 units of a midpoint
    out = static_cast<float>(d);
    return true;
}
// The same for d = P rounded once to double, as a product of a double and
// a float, or a difference of two exact doubles, is: then only d on a
// float midpoint m needs the full operation. For P < m (P > m mirrors it)
// rounding is monotone and m a double, so d <= m and P64 <= m; P64 = m
// would put P within half a 64-bit unit of m, nearer m than any other
// double, and so make d = m. With d != m, d, P
// and P64 all lie below m, and likewise above the midpoint below: they
// round to the same float, and P64 is no tie.
inline bool float_of_rounded(double d, float& out) {
    const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & ((std::uint64_t{1} << 29) - 1);
    if (low == std::uint64_t{1} << 28) return false;  // on a midpoint
    out = static_cast<float>(d);
    return true;
}
// The same for any d.
inline bool float_of_nearby(double d, float& out) {
    // d in [2^-125, 2^127) is one unsigned comparison of its bits: those of
    // negative values and NaNs lie above the range.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    constexpr std::uint64_t from = std::uint64_t{1023 - 125} << 52, to = std::uint64_t{1023 + 127} << 52;
    if (bits - from >= to - from) return false;
    return float_of_nearby_in_range(d, out);
}
// The full operations, out of line so that the cheap paths stay small
// where they are inlined.
float full_product_to_float(double a, float b);
float full_sum_to_float(SoftExtended a, float b);
float full_transmitted_to_float(float koef, float b);
}  // namespace soft_detail

// float(SoftExtended(a) * b). a b rounded once to double, the hardware's
// multiplication, is the d of the fact above where it lies in [2^-125,
// 2^127): there the exact product is positive (a and b of one sign, and
// negating both changes neither product) and did not underflow. A NaN or
// an infinity gives a d outside.
inline float product_to_float(double a, float b) {
    float out;
    if (soft_detail::float_of_nearby(a * static_cast<double>(b), out)) return out;
    return soft_detail::full_product_to_float(a, b);
}

// The same where the caller knows that a b lies in [2^-124, 2^126]: its
// double d = a b rounded lies there too, so the range need not be looked
// at, and d is a b rounded once.
inline float product_in_range_to_float(double a, float b) {
    float out;
    if (soft_detail::float_of_rounded(a * static_cast<double>(b), out)) return out;
    return soft_detail::full_product_to_float(a, b);
}

// float(a + SoftExtended(b)). With a rounded to the double ad and the
// double sum d = ad + b, ad lies within half ad's spacing of a, which is at
// most u where |ad| <= d, and d within u/2 of ad + b: |d - (a + b)| <= u.
inline float sum_to_float(SoftExtended a, float b) {
    const double ad = static_cast<double>(a);
    const double d = ad + static_cast<double>(b);
    float out;
    if ((ad < 0 ? -ad : ad) <= d && soft_detail::float_of_nearby(d, out)) return out;
    return soft_detail::full_sum_to_float(a, b);
}

// float((1 - SoftExtended(koef)) * b).
// - koef = 0: the factor is 1, the product b (a NaN aside).
// - koef < 2^-27 and b a normal float, in [2^e, 2^(e+1)): the factor
//   t = 1 - koef rounded to 64 bits has 1 - t < 2^-27 + 2^-65, so t b lies
//   within 2^(e-26) + 2^(e-64) below b and its rounding to 64 bits within
//   2^(e-64) more, above the float midpoint below b (2^(e-25) below it or
//   more): the product rounds back to b.
// - koef >= 2^-40: 1 - koef is a multiple of 2^-63 below 1, exact in 64
//   bits, so the extended product is P = b - koef b rounded once; koef b
//   is exact in double (48 bits, far from the double's underflow) and the
//   double subtraction rounds P once: the d of the fact above.
// The most common case first; where two apply, both give the product.
inline float transmitted_to_float(float koef, float b) {
    float out;
    if (koef >= 0x1p-40f && koef <= 1 && b > 0) {
        const double db = b;
        if (soft_detail::float_of_nearby(db - static_cast<double>(koef) * db, out)) return out;
    }
    if (koef == 0 && !(b != b)) return b;
    if (koef > 0 && koef < 0x1p-27f && b >= 0x1p-126f && b <= 0x1.fffffep127f) return b;
    return soft_detail::full_transmitted_to_float(koef, b);
}

// steps_in_binade (numeric.h) in integers, for low = 2^e a normal float
// and 0 <= size < 2^e. size = s 2^(E-63), s its significand and E its
// exponent (a subnormal's E is that of the smallest normals and its s not
// normalized), E < e. The extended numbers of [2^e, 2^(e+1)] are spaced
// g = 2^(e-63), so 2^e + size rounds to 2^e + n g, n = s 2^(E-e) rounded
// to a whole number, ties to even (2^e + n g has the significand 2^63 + n,
// of n's parity), and n <= 2^63; less 2^e that is n g exactly. Counted in
// float steps u = 2^40 g it is n 2^-40: n >> 40 whole steps and the low 40
// bits of n as the fraction, a tie where they are 2^39. -1 for a tie or a
// size outside that range.
inline std::int32_t soft_steps_in_binade(SoftExtended size, float low) {
    const int e = static_cast<int>((std::bit_cast<std::uint32_t>(low) >> 23) & 0xffu) - 127;
    const unsigned field = size.sign_exponent();  // the sign bit set: negative
    const std::uint64_t s = size.significand();
    if (field >= 0x7fffu) return -1;
    const int E = static_cast<int>(field == 0 ? 1 : field) - 16383;
    const int shift = e - E;
    if (shift < 1) return s == 0 ? 0 : -1;
    std::uint64_t n = 0;
    if (shift == 64) {
        n = s > (std::uint64_t{1} << 63) ? 1 : 0;  // s 2^-64 in [0, 1): 1/2 is a tie, to 0
    } else if (shift < 64) {
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        const std::uint64_t rest = s & ((half << 1) - 1);
        n = s >> shift;
        if (rest > half || (rest == half && (n & 1) != 0)) ++n;
    }
    constexpr std::uint64_t half_step = std::uint64_t{1} << 39;
    const std::uint64_t fraction = n & ((half_step << 1) - 1);
    if (fraction == half_step) return -1;
    return static_cast<std::int32_t>((n >> 40) + (fraction > half_step ? 1 : 0));
}

}  // namespace echolab
