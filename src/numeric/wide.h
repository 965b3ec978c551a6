// 128-bit unsigned arithmetic for the software extended format, as two
// 64-bit halves. WebAssembly has no 128-bit integers: its compiler makes
// every unsigned __int128 product, shift and division a call to a library
// routine that returns its result through memory, and the division a loop
// of up to 128 steps. In halves they stay in registers there, and compile
// to the same few instructions as unsigned __int128 elsewhere; the product
// keeps the processor's own 64 x 64 multiplication where it has one.
#pragma once

#include <bit>
#include <cstdint>

namespace echolab::wide {

struct Wide {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// a b from four 32 x 32-bit products; the middle sum takes three terms
// below 2^32 each and cannot carry out of 64 bits.
constexpr Wide product_by_halves(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t half = 0xffffffffu;
    const std::uint64_t a0 = a & half, a1 = a >> 32, b0 = b & half, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & half) + (p10 & half);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & half)};
}

constexpr Wide product(std::uint64_t a, std::uint64_t b) {
#if defined(__wasm__)
    return product_by_halves(a, b);
#else
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(m >> 64), static_cast<std::uint64_t>(m)};
#endif
}

// x 2^s for 0 <= s < 128, the bits above 128 dropped.
constexpr Wide shift_left(Wide x, int s) {
    if (s == 0) return x;
    if (s >= 64) return {x.low << (s - 64), 0};
    return {(x.high << s) | (x.low >> (64 - s)), x.low << s};
}

// sig 2^64 shifted right by d >= 0 places, any bit shifted out of the low
// end folded into the lowest bit (the sticky bit); sig is nonzero.
constexpr Wide shifted_right_sticky(std::uint64_t sig, int d) {
    if (d == 0) return {sig, 0};
    if (d < 64) return {sig >> d, sig << (64 - d)};
    if (d == 64) return {0, sig};
    if (d < 128) return {0, (sig >> (d - 64)) | ((sig << (128 - d)) != 0 ? 1u : 0u)};
    return {0, 1};
}

struct Division {
    std::uint64_t quotient = 0;
    std::uint64_t remainder = 0;
};

// (high 2^64 + low) / v for v with its top bit set and high < v, so that
// the quotient fits in 64 bits: long division in 32-bit digits, each
// estimated from the divisor's top digit and corrected (at most twice) as
// in Knuth's algorithm D. Every intermediate value fits in 64 bits: the
// estimate's checks run only while it is below 2^32.
constexpr Division divide(std::uint64_t high, std::uint64_t low, std::uint64_t v) {
    constexpr std::uint64_t base = std::uint64_t{1} << 32;
    const std::uint64_t v1 = v >> 32, v0 = v & (base - 1);
    const std::uint64_t u1 = low >> 32, u0 = low & (base - 1);
    const auto digit = [&](std::uint64_t top, std::uint64_t next) {
        std::uint64_t q = top / v1, rest = top - q * v1;
        while (q >= base || q * v0 > base * rest + next) {
            --q;
            rest += v1;
            if (rest >= base) break;
        }
        return q;
    };
    const std::uint64_t q1 = digit(high, u1);
    const std::uint64_t middle = high * base + u1 - q1 * v;  // below v: exact modulo 2^64
    const std::uint64_t q0 = digit(middle, u0);
    return {q1 * base + q0, middle * base + u0 - q0 * v};
}

}  // namespace echolab::wide
