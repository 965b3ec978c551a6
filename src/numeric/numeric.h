// The numeric rules every chart and the simulation depend on.
//
// Stored quantities are float. Every right-hand side is evaluated in the
// 64-bit-mantissa extended format and rounded once when it is stored.
// Counters, indices and pixel coordinates are 16-bit signed integers; a value
// truncated toward zero and used as an integer keeps only its low 16 bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#if ECHOLAB_SOFT_EXTENDED
#include "numeric/soft_extended.h"
#endif

namespace echolab {

// The extended format: the x87 unit's long double where the build has it
// (x86-64 by default), the same format in software everywhere else and with
// ECHOLAB_SOFT_EXTENDED. Both give the same bits for every operation.
#if ECHOLAB_SOFT_EXTENDED
using Extended = SoftExtended;
#else
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "the hardware extended format needs a long double with a 64-bit mantissa; "
              "build with ECHOLAB_SOFT_EXTENDED=ON");
#endif

// The library functions the code applies to extended values, for either
// type: exact, like their long double versions.
#if ECHOLAB_SOFT_EXTENDED
inline Extended ext_fabs(Extended x) { return x.abs(); }
inline Extended ext_floor(Extended x) { return x.floor(); }
inline Extended ext_ceil(Extended x) { return -(-x).floor(); }
inline Extended ext_ldexp(Extended x, int e) { return x.ldexp(e); }
#else
inline Extended ext_fabs(Extended x) { return std::fabs(x); }
inline Extended ext_floor(Extended x) { return std::floor(x); }
inline Extended ext_ceil(Extended x) { return std::ceil(x); }
inline Extended ext_ldexp(Extended x, int e) { return std::ldexp(x, e); }
#endif

// Promotes a stored value so that the expression around it is evaluated in
// extended precision: `ext(a) * b + c` is one extended evaluation.
constexpr Extended ext(float x) { return x; }
constexpr Extended ext(double x) { return x; }
constexpr Extended ext(Extended x) { return x; }
constexpr Extended ext(std::int16_t x) { return x; }
constexpr Extended ext(int x) { return x; }
constexpr Extended ext(long long x) { return x; }

// Rounds an extended result to single precision, as an assignment does.
inline float store(Extended x) { return static_cast<float>(x); }

// The products of the simulation's hot loop, on the cheap exact paths of
// the software format where it is in use (soft_extended.h proves them).
// store(ext(a) * b): a double factor, the attenuation's, times a float.
inline float store_product(double a, float b) {
#if ECHOLAB_SOFT_EXTENDED
    return product_to_float(a, b);
#else
    return store(ext(a) * b);
#endif
}
// The same where the caller knows that the product lies in [2^-124,
// 2^126], as the attenuation of an amplitude that has not faded does: the
// software format then need not check its range.
inline float store_product_in_range(double a, float b) {
#if ECHOLAB_SOFT_EXTENDED
    return product_in_range_to_float(a, b);
#else
    return store(ext(a) * b);
#endif
}
// store((1 - ext(koef)) * b): the share a barrier lets through.
inline float store_transmitted(float koef, float b) {
#if ECHOLAB_SOFT_EXTENDED
    return transmitted_to_float(koef, b);
#else
    return store((1 - ext(koef)) * b);
#endif
}
// A factor 1 - koef with 0 <= koef below this leaves every normal float
// as it is: store_transmitted(koef, b) is b (soft_extended.h proves it,
// for results that are the x87 unit's).
inline constexpr float keeps_normals_below = 0x1p-27f;

// store(a + b): an extended value plus a float, the move of a ray.
inline float store_sum(Extended a, float b) {
#if ECHOLAB_SOFT_EXTENDED
    return sum_to_float(a, b);
#else
    return store(a + b);
#endif
}
// For a float x in the binade [2^e, 2^(e+1)), low = 2^e a normal float,
// and 0 <= size < 2^e: the extended sum low + size less low (size rounded
// to the extended spacing of x's binade, exactly), counted in float steps
// 2^(e-23) and rounded to the nearest whole count; -1 where that count is
// a tie.
inline std::int32_t steps_in_binade(Extended size, float low) {
#if ECHOLAB_SOFT_EXTENDED
    return soft_steps_in_binade(size, low);
#else
    const Extended binade = low;
    const Extended u = ext(low * 0x1p-23f);
    const Extended rounded = (binade + size) - binade;  // exact
    const Extended steps = rounded / u;                 // exact: a power of two
    const Extended whole = ext_floor(steps);
    if (steps - whole == Extended{0.5}) return -1;
    return static_cast<std::int32_t>(steps - whole < Extended{0.5} ? whole : whole + 1);
#endif
}

// store(ext(a) * b) for finite floats: the product is exact in double (48
// significant bits, far inside its range) and so in the extended format,
// and this is its one rounding to float, in either format.
inline float store_float_product(float a, float b) {
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b));
}

// e^x rounded once to the nearest double, the same bits on every processor;
// correctly rounded save where e^x lies within about 2^-120 of a midpoint
// between two doubles.
double exp_rounded(double x);
namespace detail {
// The same, and whether e^x lay within the error margin of a midpoint.
double exp_rounded(double x, bool& uncertain);
}  // namespace detail

// The attenuation factor e^x: for every argument the attenuation can have,
// x = -q ted with ted = attenuation_step and a float q in [0, 1], the bits
// of x86-64 Debian's std::exp, which misses the nearest double for about 3
// arguments in 10^5 (tools/exp-check.sh compares them all); elsewhere
// exp_rounded. The same bits on every processor.
constexpr float attenuation_step = 0.005f;
double exp_attenuation(double x);

// Wraps an integer to 16 bits as 16-bit arithmetic does (two's complement).
constexpr std::int16_t wrap16(std::int64_t x) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(x)));
}

// Truncates toward zero and keeps the low 16 bits of the result. A value with
// no integer part to speak of (NaN, an infinity) gives -32768, the pattern the
// processor stores for an invalid conversion; it lies off every screen.
inline std::int16_t trunc16(Extended x) {
#if ECHOLAB_SOFT_EXTENDED
    return x.trunc_low16();
#else
    // Within the int64 range the conversion itself truncates toward zero.
    if (x > -Extended(0x1p62) && x < Extended(0x1p62)) return wrap16(static_cast<std::int64_t>(x));
    if (!std::isfinite(x)) return std::numeric_limits<std::int16_t>::min();
    const Extended t = std::trunc(x);
    // fmod is exact, so this keeps the low 16 bits even beyond 2^63.
    const Extended low = std::fmod(t, Extended{65536});
    return wrap16(static_cast<std::int64_t>(low));
#endif
}

// The absolute value of a 16-bit integer in 16-bit arithmetic: -32768 stays
// -32768, as it does on a 16-bit machine.
constexpr std::int16_t abs16(std::int16_t x) { return wrap16(x < 0 ? -std::int32_t{x} : x); }

// Adds two 16-bit integers with 16-bit wrap-around (a pixel coordinate plus
// its origin offset).
constexpr std::int16_t add16(std::int16_t a, std::int16_t b) {
    return wrap16(std::int32_t{a} + std::int32_t{b});
}

}  // namespace echolab
