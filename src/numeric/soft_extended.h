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

    // One rounding each, to nearest with ties to even.
    explicit operator float() const;
    explicit operator double() const;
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

    friend SoftExtended operator+(SoftExtended a, SoftExtended b);
    friend SoftExtended operator-(SoftExtended a, SoftExtended b);
    friend SoftExtended operator*(SoftExtended a, SoftExtended b);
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

}  // namespace echolab
