// Helpers both sweeps share. Internal to the simulation folder.
#pragma once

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
    const Extended binade = low;                  // 2^e
    const Extended u = ext(low * 0x1p-23f);       // the float spacing
    const Extended size = ext_fabs(move);
    if (!(size < binade)) return f;
    const Extended rounded = (binade + size) - binade;  // M', exact
    const Extended steps = rounded / u;
    const Extended whole = ext_floor(steps);
    if (steps - whole == Extended{0.5}) return f;
    const Extended c = steps - whole < Extended{0.5} ? whole : whole + 1;
    const float step = store(c * u);  // exact: c <= 2^23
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

// store(t Av) applied n times, where that provably takes the same d
// float steps off Av every time; -1 where it is not proven. With Av in
// the binade [2^e, 2^(e+1)), u its float spacing, t Av = Av - delta u
// with delta = (1 - t) Av / u, which falls with Av. The first rounding
// (to 64 bits) moves t Av by at most u 2^-41 while it stays in the
// binade, so if delta lies within d +- (1/2 - 2^-30) the second gives
// Av - d u. Checked at the first and the last of the n products, it
// holds for all between.
inline float repeated_scaling(float Av, Extended t, int n) {
    if (!(Av >= std::numeric_limits<float>::min()) || !std::isfinite(Av)) return -1;
    const float low = std::bit_cast<float>(std::bit_cast<std::uint32_t>(Av) & 0x7f800000u);
    const Extended u = ext(low * 0x1p-23f);  // exact: a power of two
    const Extended shrink = 1 - t;
    const Extended margin = ext(0.5) - ext(0x1p-30);
    const Extended first = shrink * Av / u;
    if (!(first >= 0 && first < ext(0x1p30))) return -1;
    const Extended d = static_cast<Extended>(static_cast<std::int32_t>(first + ext(0.5)));
    if (!(ext_fabs(first - d) < margin)) return -1;
    const Extended last_from = ext(Av) - (n - 1) * d * u;  // the last product's Av
    const Extended result = ext(Av) - n * d * u;
    if (!(result >= ext(low) + 2 * u)) return -1;  // stays well inside the binade
    const Extended last = shrink * last_from / u;
    if (!(ext_fabs(last - d) < margin)) return -1;
    return store(result);  // exact: a multiple of u in the binade
}

}  // namespace echolab::detail
