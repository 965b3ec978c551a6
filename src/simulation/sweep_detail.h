// Helpers both sweeps share. Internal to the simulation folder.
#pragma once

#include <cstdint>

#include "numeric.h"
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

}  // namespace echolab::detail
