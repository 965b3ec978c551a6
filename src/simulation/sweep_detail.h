// Helpers both sweeps share. Internal to the simulation folder.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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
    // The float below the normal power of two `low`, as nextafter(low, 0)
    // gives it, without the library call.
    const float below = std::bit_cast<float>(std::bit_cast<std::uint32_t>(low) - 1);
    if (from > 0) {
        f.low = outwards ? below : low;
        f.high = high;
    } else {
        f.low = -high;
        f.high = outwards ? -below : -low;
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
// first - d is exact (Sterbenz: d = 0, or d >= 1 and first >= d / 2,
// first + 0.5 rounding at most to the next integer), and a subtraction that is not exact still compares with a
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
        // The nearest integer, or a spurious one the margin test refuses.
        const double d = static_cast<double>(static_cast<std::int64_t>(first + 0.5));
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

// The amplitude a chain of factors 1 - koef leaves, one factor after the
// other, as the splits take them.
inline float chain_product(const std::vector<float>& koefs, float Av) {
    for (const float koef : koefs) Av = store_transmitted(koef, Av);
    return Av;
}

// A chain's amplitude map F over one binade [2^e, 2^(e+1)) of floats
// Av = M u (u the binade's float spacing, 2^23 <= M < 2^24), as a table
// from which each amplitude is a short search. Each factor's koef lies in
// [2^-27, 1] (the smaller ones leave a normal amplitude as it is).
//
// Where F(M u) lies in the binade, so does every amplitude along the chain
// (they only fall, from M u), and there each factor f is non-decreasing
// in M with f(M + 1) - f(M) <= 1 unit: the exact products differ by
// (1 - koef) u < u, and the two roundings, to 64 bits and then to 24, each
// move a product by at most u/2 + u 2^-41, so the results, multiples of u,
// differ by less than 2u. F, their composition, has the same two
// properties, so D(M) = M - F(M) never falls and grows by 0 or 1: it is
// its value at the lowest such M plus the number of points at or below M
// at which it grows (binade_steps finds them exactly); the M whose result
// stays in the binade form a range up to 2^24 - 1, since F is
// non-decreasing. Each factor's own steps d = M - f(M) likewise never fall
// and grow by 0 or 1.
struct BinadeSteps {
    static constexpr int shift = 12;                  // M per bucket: 2^shift
    static constexpr std::uint32_t most_points = 1u << 16;  // a larger table is not made
    std::uint32_t exponent = 0;     // the binade's float exponent field
    std::uint32_t from = 1u << 24;  // the lowest M whose result stays in it
    std::uint32_t base = 0;         // D(from)
    std::vector<std::uint32_t> points;  // the M at which D grows, ascending
    // below[b]: the points below bucket b's first M, 2^23 + b 2^shift.
    std::vector<std::uint32_t> below;

    // F(Av) for Av in the binade, or -1 where its result leaves it.
    float operator()(float Av) const {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(Av);
        const std::uint32_t M = (bits & 0x7fffffu) | (1u << 23);
        if ((bits >> 23) != exponent || M < from) return -1;
        const std::size_t bucket = (bits & 0x7fffffu) >> shift;
        const auto first = points.begin() + below[bucket];
        const auto last = points.begin() + below[bucket + 1];
        const auto grown = std::upper_bound(first, last, M) - points.begin();
        const std::uint32_t F = M - base - static_cast<std::uint32_t>(grown);
        return std::bit_cast<float>((exponent << 23) | (F - (1u << 23)));
    }
};

// The float steps d that the factor 1 - koef (2^-40 <= koef < 1) takes off
// Av = M u in a binade of spacing u where the result stays, and the lowest
// M' > M at which it may take more. The product is Av - delta u with delta =
// koef M exactly, a double; its rounding to 64 bits moves it by at most
// u 2^-41 and the one to float by at most u/2, so the whole number d lies
// within 1/2 + 2^-41 of delta: it is delta's nearest whole number unless
// delta lies within 2^-30 of a half, where the full operation decides. As
// d never falls while M grows (see BinadeSteps), it stays d for every M'
// with koef M' < d + 1/2 - 2^-30, since then d' <= koef M' + 1/2 + 2^-41
// < d + 1. That bound is computed with an error far below one unit of M,
// and one more unit is given away for it.
struct FactorStep {
    std::uint32_t d = 0;
    std::int64_t next = 0;
};
inline FactorStep factor_step(float koef, std::uint32_t M, std::uint32_t exponent) {
    FactorStep f;
    const double k = koef;
    const double delta = k * static_cast<double>(M);
    const double whole = std::floor(delta);
    const double frac = delta - whole;  // exact
    if (std::fabs(frac - 0.5) > 0x1p-30) {
        f.d = static_cast<std::uint32_t>(whole) + (frac > 0.5 ? 1u : 0u);
    } else {
        const float Av = std::bit_cast<float>((exponent << 23) | (M - (1u << 23)));
        const std::uint32_t F = (std::bit_cast<std::uint32_t>(store_transmitted(koef, Av)) & 0x7fffffu) | (1u << 23);
        f.d = M - F;
    }
    const double room = std::min(((f.d + 0.5) - delta - 0x1p-30) / k, 0x1p25);
    f.next = std::int64_t{M} + std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(room)) - 1);
    return f;
}

// Per factor of a chain, the lowest M at which its d may grow: each can be
// set, every one from a factor on raised, and the first lowest found, all
// in O(log n).
class Thresholds {
public:
    explicit Thresholds(std::size_t n) : size_(std::bit_ceil(std::max<std::size_t>(n, 1))) {
        low_.assign(2 * size_, std::numeric_limits<std::int64_t>::max() / 4);
        pending_.assign(2 * size_, 0);
    }
    std::int64_t lowest() const { return low_[1]; }
    std::size_t first_lowest() const {
        std::size_t v = 1;
        while (v < size_) v = low_[2 * v] <= low_[2 * v + 1] ? 2 * v : 2 * v + 1;
        return v - size_;
    }
    void set(std::size_t j, std::int64_t value) {
        std::size_t v = size_ + j;
        std::int64_t above = 0;
        for (std::size_t a = v / 2; a >= 1; a /= 2) above += pending_[a];
        low_[v] = value - above;
        refresh(v);
    }
    // Raises every factor from j on by `by`.
    void raise_from(std::size_t j, std::int64_t by) {
        std::size_t l = size_ + j, r = 2 * size_;
        const std::size_t first = l;
        while (l < r) {
            if (l & 1) apply(l++, by);
            if (r & 1) apply(--r, by);
            l /= 2;
            r /= 2;
        }
        if (first < 2 * size_) refresh(first);
    }

private:
    void apply(std::size_t v, std::int64_t by) {
        low_[v] += by;
        if (v < size_) pending_[v] += by;
    }
    void refresh(std::size_t v) {
        for (v /= 2; v >= 1; v /= 2) low_[v] = std::min(low_[2 * v], low_[2 * v + 1]) + pending_[v];
    }
    std::size_t size_;
    std::vector<std::int64_t> low_;      // the lowest value below a node, its own raises included
    std::vector<std::int64_t> pending_;  // raises of all of a node's factors
};

// The table of `koefs` over the binade of float exponent field `exponent`
// (1 to 254); none (from = 2^24) where it would hold more than most_points.
//
// Between two points of D nothing changes but the inputs, which all grow
// with M: so from one point the next is where the first factor's d grows,
// its input M - S (S the steps the factors before it take) reaching the
// threshold factor_step gives. When factor i's d grows, the inputs after it
// are those one M before, so their d stay and their thresholds, counted in
// M, move up by one. The walk evaluates one factor per threshold reached,
// some two per point, where a bisection would evaluate the whole chain some
// fifteen times.
inline BinadeSteps binade_steps(const std::vector<float>& koefs, std::uint32_t exponent) {
    BinadeSteps t;
    t.exponent = exponent;
    constexpr std::uint32_t hidden = 1u << 23;
    const auto amplitude = [&](std::uint32_t M) {
        return std::bit_cast<float>((exponent << 23) | (M - hidden));
    };
    // D(M) from the chain's result, or -1 where the result leaves the binade.
    const auto D = [&](std::uint32_t M) -> std::int64_t {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(chain_product(koefs, amplitude(M)));
        if ((bits >> 23) != exponent) return -1;
        return std::int64_t{M} - static_cast<std::int64_t>((bits & 0x7fffffu) | hidden);
    };
    std::uint32_t lo = hidden;
    const std::uint32_t hi = 2 * hidden - 1;
    const std::int64_t top = D(hi);
    if (top < 0) return t;
    std::int64_t bottom = D(lo);
    if (bottom < 0) {
        std::uint32_t b = hi;
        while (b - lo > 1) {  // D(lo) < 0 <= D(b)
            const std::uint32_t mid = lo + (b - lo) / 2;
            (D(mid) < 0 ? lo : b) = mid;
        }
        lo = b;
        bottom = D(lo);
    }
    if (top - bottom > std::int64_t{BinadeSteps::most_points}) return t;

    const auto none = [&] {
        BinadeSteps empty;
        empty.exponent = exponent;
        return empty;
    };
    const std::size_t n = koefs.size();
    std::vector<std::uint32_t> d(n);
    std::vector<std::uint32_t> before(n + 1);  // before[j]: the steps of the factors before j, at lo
    Thresholds next(n);
    for (std::size_t j = 0; j < n; ++j) {
        const FactorStep f = factor_step(koefs[j], lo - before[j], exponent);
        d[j] = f.d;
        next.set(j, f.next + before[j]);
        before[j + 1] = before[j] + f.d;
    }
    if (before[n] != bottom) return none();  // cannot happen: the same d
    // S of each factor, kept as a sum over a tree (Fenwick) since the d change.
    std::vector<std::int64_t> tree(n + 1, 0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t p = j + 1; p <= n; p += p & (~p + 1)) tree[p] += d[j];
    const auto steps_before = [&](std::size_t j) {
        std::int64_t s = 0;
        for (std::size_t p = j; p > 0; p -= p & (~p + 1)) s += tree[p];
        return s;
    };
    std::int64_t now = bottom;
    while (next.lowest() <= hi) {
        const std::int64_t M = next.lowest();
        const std::size_t i = next.first_lowest();
        const std::int64_t S = steps_before(i);
        const FactorStep f = factor_step(koefs[i], static_cast<std::uint32_t>(M - S), exponent);
        next.set(i, f.next + S);
        if (f.d == d[i]) continue;
        if (f.d < d[i]) return none();  // cannot happen: d never falls
        const std::int64_t grown = f.d - d[i];
        d[i] = f.d;
        for (std::size_t p = i + 1; p <= n; p += p & (~p + 1)) tree[p] += grown;
        next.raise_from(i + 1, grown);
        for (std::int64_t g = 0; g < grown; ++g) t.points.push_back(static_cast<std::uint32_t>(M));
        now += grown;
    }
    if (now != top) return none();  // cannot happen: D(hi) is top
    t.from = lo;
    t.base = static_cast<std::uint32_t>(bottom);
    const std::size_t buckets = std::size_t{hidden} >> BinadeSteps::shift;
    t.below.resize(buckets + 1);
    for (std::size_t b = 0; b <= buckets; ++b)
        t.below[b] = static_cast<std::uint32_t>(
            std::lower_bound(t.points.begin(), t.points.end(), hidden + (b << BinadeSteps::shift)) -
            t.points.begin());
    return t;
}

}  // namespace echolab::detail
