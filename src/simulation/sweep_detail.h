// Helpers both sweeps share. Internal to the simulation folder.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/numeric.h"
#include "simulation/simulation.h"

namespace echolab::detail {

// One step's movement of a ray in units of ted, through the two truncations
// to whole units that both crossing tests use: |trunc(|trunc(vv*decada)| / esec)|.
inline std::int16_t reach(float vv, const Scales& s) {
    const float hlok = store(ext(abs16(trunc16(ext(vv) * s.decada))) / s.esec);
    return abs16(trunc16(hlok));
}

// Whether the observer wants a dot at (x, y): every dot without a clip area.
inline bool wanted(const RunObserver& o, std::int16_t x, std::int16_t y) {
    return o.clip_width <= 0 || (x >= 0 && x < o.clip_width && y >= 0 && y < o.clip_height);
}

// trunc16 of a product of two floats. The product is exact in double (48
// significant bits), so this is trunc16 of the extended product; the common
// case skips the extended arithmetic.
inline std::int16_t trunc16_of_product(float a, float b) {
    const double p = static_cast<double>(a) * static_cast<double>(b);
    if (p > -2147483648.0 && p < 2147483648.0) return wrap16(static_cast<std::int32_t>(p));
    return trunc16(ext(p));
}

// The move of a ray, store(move + x), as a float addition: for a position x
// of the binade of `from`, x + step is the move's result whenever it lies
// strictly between low and high. Empty (low > high) where that is not proven.
struct FloatStep {
    float step = 0;
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
};

// With x in [2^e, 2^(e+1)) (u = 2^(e-23) its float spacing, g = u 2^-40 the
// extended one) and the exact sum S = x + move in the same binade, the first
// rounding gives x + M' with M' = move rounded to a multiple of g, ties to
// even, which does not depend on x (a multiple of 2^40 g). The second gives
// x + c u with c = M' / u rounded, unless that is a tie, whose parity would
// depend on x. Conversely the result F = x + c u lies within u of S, so
// F < 2^(e+1) (outwards) or F > 2^e (inwards) puts S in the binade. Negative
// positions mirror this.
inline FloatStep float_step(float from, Extended move) {
    FloatStep f;
    if (!std::isnormal(from)) return f;
    // Powers of two, so every product and quotient below is exact.
    const float low = std::bit_cast<float>(std::bit_cast<std::uint32_t>(from) & 0x7f800000u);
    const float high = 2 * low;                   // infinite above the top binade
    const Extended size = ext_fabs(move);
    if (!(size < ext(low))) return f;
    const std::int32_t c = steps_in_binade(size, low);  // c = M' / u rounded
    if (c < 0) return f;
    const float step = static_cast<float>(c) * (low * 0x1p-23f);  // exact: c <= 2^23
    const bool outwards = (move > 0) == (from > 0);
    if (from > 0) {
        f.low = outwards ? std::nextafter(low, 0.0f) : low;
        f.high = high;
    } else {
        f.low = -high;
        f.high = outwards ? std::nextafter(-low, 0.0f) : -low;
    }
    f.step = move > 0 ? step : -step;
    return f;
}

// A chain's factors 1 - koef that can change an amplitude, when they take
// few distinct values: each value with the number of splits that apply it.
struct Factors {
    static constexpr int most = 4;
    std::array<float, most> koef{};
    std::array<int, most> count{};
    int distinct = 0;  // most + 1: more than `most` values
    void add(float k) {
        for (int f = 0; f < distinct && f < most; ++f)
            if (koef[static_cast<std::size_t>(f)] == k) {
                ++count[static_cast<std::size_t>(f)];
                return;
            }
        if (distinct < most) {
            koef[static_cast<std::size_t>(distinct)] = k;
            count[static_cast<std::size_t>(distinct)] = 1;
        }
        if (distinct <= most) ++distinct;
    }
};

// store((1 - ext(koef)) Av) for every split of `factors`, in any order,
// where that provably takes the same d float steps off Av at every split
// of one factor; -1 where it is not proven. With Av in the binade [2^e,
// 2^(e+1)) and u its float spacing, Av = M u for an integer M, and for
// koef >= 2^-40 the factor 1 - koef is exact in the extended format, so
// the product is Av - delta u with delta = koef M exactly, a double with
// at most 48 significant bits. Its rounding to 64 bits moves it by at
// most u 2^-41 while it stays in the binade, so if delta lies within
// d +- (1/2 - 2^-30) the rounding to float gives Av - d u. delta grows
// with M, and each split of a factor takes place at an M between the
// first one, M0, and the last plus that factor's own d, M_end + d, if the
// splits before it took their d (by induction, they did): checked at
// both ends, it holds at every split. In integers and doubles, all exact:
// first - d is exact (Sterbenz: d >= 1 and within 1/2 of first, or
// d = 0), and a subtraction that is not exact still compares with a
// threshold it can represent as the exact difference does.
inline float repeated_scaling(float Av, const Factors& factors) {
    if (factors.distinct > Factors::most) return -1;
    if (!(Av >= std::numeric_limits<float>::min()) || !std::isfinite(Av)) return -1;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(Av);
    constexpr std::int64_t hidden = std::int64_t{1} << 23;
    const std::int64_t M = static_cast<std::int64_t>(bits & 0x7fffffu) | hidden;
    const double margin = 0.5 - 0x1p-30;
    std::array<std::int64_t, Factors::most> steps{};
    std::int64_t result = M;
    for (std::size_t f = 0; f < static_cast<std::size_t>(factors.distinct); ++f) {
        const float koef = factors.koef[f];
        if (!(koef >= 0x1p-40f && koef <= 1)) return -1;
        const double first = static_cast<double>(koef) * static_cast<double>(M);
        if (!(first < 0x1p30)) return -1;
        const double d = std::round(first);
        if (!(std::fabs(first - d) < margin)) return -1;
        steps[f] = static_cast<std::int64_t>(d);
        result -= factors.count[f] * steps[f];
    }
    if (!(result >= hidden + 2)) return -1;  // stays well inside the binade
    for (std::size_t f = 0; f < static_cast<std::size_t>(factors.distinct); ++f) {
        const double last = static_cast<double>(factors.koef[f]) * static_cast<double>(result + steps[f]);
        if (!(std::fabs(last - static_cast<double>(steps[f])) < margin)) return -1;
    }
    return std::bit_cast<float>((bits & 0xff800000u) | static_cast<std::uint32_t>(result - hidden));
}

// The same for n splits of one factor.
inline float repeated_scaling(float Av, float koef, int n) {
    Factors one;
    one.koef[0] = koef;
    one.count[0] = n;
    one.distinct = 1;
    return repeated_scaling(Av, one);
}

}  // namespace echolab::detail
