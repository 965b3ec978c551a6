// Each operation unpacks its operands into sign, exponent and a normalized
// 64-bit significand, settles the special values first, computes the exact
// result or one that rounds the same way (the lost low bits folded into a
// sticky bit), and leaves the one rounding to round_pack.
#include "numeric/soft_extended.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <utility>

namespace echolab {
namespace {

using u128 = unsigned __int128;

constexpr int bias = 16383;
constexpr int max_biased = 0x7fff;
constexpr std::uint64_t top = std::uint64_t{1} << 63;
constexpr std::uint64_t quiet = std::uint64_t{1} << 62;

// The x87 unit's answer to an invalid operation.
constexpr SoftExtended default_nan = SoftExtended::from_bits(0xffff, top | quiet);

struct Parts {
    bool sign = false;
    int biased = 0;          // the encoded exponent field
    std::uint64_t sig = 0;   // the encoded significand
    int exp = 0;             // finite nonzero: value = sig 2^(exp - 63), sig normalized
};

Parts parts(SoftExtended x) {
    Parts p;
    p.sign = x.signbit();
    p.biased = x.sign_exponent() & 0x7fff;
    p.sig = x.significand();
    if (p.biased == max_biased || p.sig == 0) return p;
    if (p.biased == 0) {
        // A subnormal: value = sig 2^(1 - bias - 63).
        const int shift = std::countl_zero(p.sig);
        p.sig <<= shift;
        p.exp = 1 - bias - shift;
    } else {
        p.exp = p.biased - bias;
    }
    return p;
}

bool is_zero(const Parts& p) { return p.biased != max_biased && p.sig == 0; }
bool is_inf(const Parts& p) { return p.biased == max_biased && (p.sig << 1) == 0; }
bool is_nan(const Parts& p) { return p.biased == max_biased && (p.sig << 1) != 0; }

std::uint16_t sign_bit(bool sign) { return sign ? 0x8000u : 0u; }
SoftExtended zero(bool sign) { return SoftExtended::from_bits(sign_bit(sign), 0); }
SoftExtended infinity(bool sign) { return SoftExtended::from_bits(sign_bit(sign) | max_biased, top); }

// The NaN an operation with a NaN operand gives.
SoftExtended propagate(SoftExtended a, SoftExtended b) {
    const Parts pa = parts(a), pb = parts(b);
    const auto quieted = [](SoftExtended x) {
        return SoftExtended::from_bits(x.sign_exponent(), x.significand() | quiet);
    };
    if (!is_nan(pb)) return quieted(a);
    if (!is_nan(pa)) return quieted(b);
    const bool qa = (pa.sig & quiet) != 0, qb = (pb.sig & quiet) != 0;
    if (qa != qb) return qa ? a : b;
    const std::uint64_t ma = pa.sig | quiet, mb = pb.sig | quiet;
    if (ma != mb) return quieted(ma > mb ? a : b);
    // Equal significands: the positive one.
    return quieted(pa.sign ? b : a);
}

// Rounds (sig + rest 2^-64) 2^(exp - 63) to the format, sig normalized;
// rest holds the next 64 bits, any lower nonzero bit folded into its last.
SoftExtended round_pack(bool sign, int exp, std::uint64_t sig, std::uint64_t rest) {
    int biased = exp + bias;
    if (biased <= 0) {
        // Gradual underflow: the significand moves right to the exponent of
        // the subnormals, 1 - bias, and rounds there.
        const int shift = 1 - biased;
        if (shift >= 128) {
            rest = 1;  // far below half the smallest subnormal
            sig = 0;
        } else {
            u128 m = (static_cast<u128>(sig) << 64) | rest;
            const bool lost = shift > 0 && (m << (128 - shift)) != 0;
            m >>= shift;
            sig = static_cast<std::uint64_t>(m >> 64);
            rest = static_cast<std::uint64_t>(m) | (lost ? 1u : 0u);
        }
        biased = 0;
    }
    const bool up = rest > top || (rest == top && (sig & 1) != 0);
    if (up) {
        ++sig;
        if (sig == 0) {  // carried out of 64 bits
            sig = top;
            ++biased;
        } else if (biased == 0 && sig == top) {
            biased = 1;  // rounded up to the smallest normal
        }
    }
    if (biased >= max_biased) return infinity(sign);
    return SoftExtended::from_bits(static_cast<std::uint16_t>(sign_bit(sign) | biased), sig);
}

// Finite nonzero x rounded to an IEEE binary format with p significant
// bits (the hidden one included) and exponent bias emax, as its encoding
// without the sign.
std::uint64_t round_binary(const Parts& x, int p, int emax) {
    const int emin = 1 - emax;
    // The unit in the last place at x's exponent, or that of the subnormals.
    int unit = (x.exp < emin ? emin : x.exp) - (p - 1);
    const int shift = unit - (x.exp - 63);  // at least 64 - p
    std::uint64_t q;
    if (shift > 64) {
        q = 0;
    } else if (shift == 64) {
        q = x.sig > top ? 1 : 0;  // a tie goes to the even 0
    } else {
        q = x.sig >> shift;
        const std::uint64_t dropped = x.sig & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (dropped > half || (dropped == half && (q & 1) != 0)) ++q;
    }
    if (q == (std::uint64_t{1} << p)) {  // rounded up to the next binade
        q >>= 1;
        ++unit;
    }
    // q 2^unit: a normal number has the field E = unit + p - 1 + emax and
    // the encoding (E << (p-1)) + q - 2^(p-1); a subnormal (q < 2^(p-1),
    // E = 1 at the subnormals' unit) encodes as q, which the same sum gives.
    const int field = unit + (p - 1) + emax;
    if (field > 2 * emax) return static_cast<std::uint64_t>(2 * emax + 1) << (p - 1);
    if (q < (std::uint64_t{1} << (p - 1))) return q;
    return (static_cast<std::uint64_t>(field - 1) << (p - 1)) + q;
}

// Conversion of x to an IEEE binary format of the given total width,
// NaN and infinities included.
std::uint64_t to_binary(SoftExtended x, int width, int p, int emax) {
    const Parts px = parts(x);
    const std::uint64_t sign = px.sign ? std::uint64_t{1} << (width - 1) : 0;
    const std::uint64_t exponent_ones = static_cast<std::uint64_t>(2 * emax + 1) << (p - 1);
    if (is_nan(px)) {
        // The payload's high bits, quiet.
        const std::uint64_t payload = (px.sig << 1) >> (64 - (p - 1));
        return sign | exponent_ones | payload | (std::uint64_t{1} << (p - 2));
    }
    if (is_inf(px)) return sign | exponent_ones;
    if (is_zero(px)) return sign;
    return sign | round_binary(px, p, emax);
}

}  // namespace

SoftExtended SoftExtended::add(SoftExtended a, SoftExtended b) {
    Parts pa = parts(a), pb = parts(b);
    if (is_nan(pa) || is_nan(pb)) return propagate(a, b);
    if (is_inf(pa) || is_inf(pb)) {
        if (is_inf(pa) && is_inf(pb) && pa.sign != pb.sign) return default_nan;
        return is_inf(pa) ? a : b;
    }
    if (is_zero(pa) && is_zero(pb)) return zero(pa.sign && pb.sign);
    if (is_zero(pb)) return a;
    if (is_zero(pa)) return b;

    // a is the larger in magnitude.
    if (pa.exp < pb.exp || (pa.exp == pb.exp && pa.sig < pb.sig)) std::swap(pa, pb);
    int exp = pa.exp;
    wide::Wide m;
    // x - x is +0 when rounding to nearest.
    if (!add_significands(pa.sig, pb.sig, pa.exp - pb.exp, pa.sign != pb.sign, exp, m)) return zero(false);
    return round_pack(pa.sign, exp, m.high, m.low);
}

SoftExtended operator-(SoftExtended a, SoftExtended b) {
    // Subtraction is addition of the negated operand, NaNs included: the
    // x87 unit keeps a NaN operand's sign in both.
    if (b.isnan()) return a + b;
    return a + (-b);
}

SoftExtended SoftExtended::multiply(SoftExtended a, SoftExtended b) {
    const Parts pa = parts(a), pb = parts(b);
    if (is_nan(pa) || is_nan(pb)) return propagate(a, b);
    const bool sign = pa.sign != pb.sign;
    if (is_inf(pa) || is_inf(pb)) {
        if (is_zero(pa) || is_zero(pb)) return default_nan;
        return infinity(sign);
    }
    if (is_zero(pa) || is_zero(pb)) return zero(sign);
    wide::Wide m = wide::product(pa.sig, pb.sig);  // in [2^126, 2^128)
    int exp = pa.exp + pb.exp + 1;
    if ((m.high >> 63) == 0) {
        m = wide::shift_left(m, 1);
        --exp;
    }
    return round_pack(sign, exp, m.high, m.low);
}

SoftExtended operator/(SoftExtended a, SoftExtended b) {
    const Parts pa = parts(a), pb = parts(b);
    if (is_nan(pa) || is_nan(pb)) return propagate(a, b);
    const bool sign = pa.sign != pb.sign;
    if (is_inf(pa)) return is_inf(pb) ? default_nan : infinity(sign);
    if (is_inf(pb)) return zero(sign);
    if (is_zero(pb)) return is_zero(pa) ? default_nan : infinity(sign);
    if (is_zero(pa)) return zero(sign);
    // sa 2^64 / sb for significands sa, sb in [2^63, 2^64).
    if (pa.sig >= pb.sig) {
        // 65 quotient bits, the leading 1 from sa >= sb; the last one is the
        // rounding bit.
        const wide::Division d = wide::divide(pa.sig - pb.sig, 0, pb.sig);
        const std::uint64_t rest = ((d.quotient & 1) << 63) | (d.remainder != 0 ? 1u : 0u);
        return round_pack(sign, pa.exp - pb.exp, top | (d.quotient >> 1), rest);
    }
    // 64 quotient bits; the remainder against half the divisor tells the
    // rest (r < sb, so 2r > sb is r > sb - r).
    const wide::Division d = wide::divide(pa.sig, 0, pb.sig);
    const std::uint64_t r = d.remainder, q = d.quotient;
    std::uint64_t rest = 0;
    if (r > pb.sig - r) rest = top | quiet;
    else if (r == pb.sig - r) rest = top;
    else if (r != 0) rest = quiet;
    return round_pack(sign, pa.exp - pb.exp - 1, q, rest);
}

float SoftExtended::to_float() const {
    return std::bit_cast<float>(static_cast<std::uint32_t>(to_binary(*this, 32, 24, 127)));
}

double SoftExtended::to_double() const { return std::bit_cast<double>(to_binary(*this, 64, 53, 1023)); }

SoftExtended::operator std::int64_t() const {
    const Parts p = parts(*this);
    constexpr std::int64_t indefinite = std::numeric_limits<std::int64_t>::min();
    if (p.biased == max_biased) return indefinite;
    if (p.sig == 0 || p.exp < 0) return 0;
    if (p.exp > 63) return indefinite;
    const std::uint64_t magnitude = p.sig >> (63 - p.exp);
    if (p.sign) return magnitude <= top ? static_cast<std::int64_t>(0 - magnitude) : indefinite;
    return magnitude < top ? static_cast<std::int64_t>(magnitude) : indefinite;
}

SoftExtended SoftExtended::trunc() const {
    const Parts p = parts(*this);
    if (isnan()) return from_bits(se_, sig_ | quiet);
    if (p.biased == max_biased || p.sig == 0 || p.exp >= 63) return *this;
    if (p.exp < 0) return zero(p.sign);
    const std::uint64_t keep = ~((top >> p.exp) - 1);  // the integer bits
    return round_pack(p.sign, p.exp, p.sig & keep, 0);
}

SoftExtended SoftExtended::floor() const {
    const SoftExtended t = trunc();
    if (signbit() && t != *this) return t - 1;
    return t;
}

SoftExtended SoftExtended::ldexp(int e) const {
    const Parts p = parts(*this);
    if (p.biased == max_biased) return isnan() ? from_bits(se_, sig_ | quiet) : *this;
    if (p.sig == 0) return *this;
    // Clamped far beyond the range either way, where the result no longer
    // changes.
    const int limit = 2 * (bias + 64);
    const int shifted = p.exp + (e > limit ? limit : e < -limit ? -limit : e);
    return round_pack(p.sign, shifted, p.sig, 0);
}

std::int16_t SoftExtended::trunc_low16() const {
    const Parts p = parts(*this);
    if (p.biased == max_biased) return std::numeric_limits<std::int16_t>::min();
    if (p.sig == 0 || p.exp < 0) return 0;
    // The integer part is sig 2^(exp - 63); its low 16 bits.
    std::uint64_t low;
    if (p.exp >= 63 + 16) low = 0;
    else if (p.exp >= 63) low = p.sig << (p.exp - 63);
    else low = p.sig >> (63 - p.exp);
    if (p.sign) low = 0 - low;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low));
}

float soft_detail::full_product_to_float(double a, float b) {
    return static_cast<float>(SoftExtended(a) * SoftExtended(b));
}
float soft_detail::full_sum_to_float(SoftExtended a, float b) { return static_cast<float>(a + SoftExtended(b)); }
float soft_detail::full_transmitted_to_float(float koef, float b) {
    return static_cast<float>((1 - SoftExtended(koef)) * SoftExtended(b));
}

}  // namespace echolab
