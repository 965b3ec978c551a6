// The sweep the programs use. It gives run_reference's results bit for bit,
// but its cost follows the rays that move rather than rays x barriers x steps:
//
// - What changes only at a split or an echo is kept per ray: the move per
//   step, the attenuation factor and the reach. Rays are of few kinds (the
//   medium they are in and their direction), so these are computed once per
//   kind, with the reference's own expressions.
// - The barrier test "reach >= delta" is monotone in the stored distance
//   |RCY - xv|, so it is one comparison with the largest distance that still
//   meets, found exactly by bisection over the floats. The transducer test
//   likewise.
// - Barriers are indexed by distance. Each ray keeps the open interval of
//   positions in which it provably meets no barrier and not the transducer;
//   its edges are found exactly, over the floats, from the two barriers
//   around it. While the ray stays inside, a step tests nothing.
// - A chain of splits costs one step per split. After a split at barrier i
//   the ray stands at RCY[i], outward in medium i + 1, and tests the
//   barriers after i: the next split is a function of i alone, found once.
//   The first split of a chain is the lowest entry index among the barriers
//   met, from a table of minima over the distance order.
// - With the ray table full a split only drops its reflected ray, so the
//   rest of a chain changes the ray's amplitude by its factors and leaves it
//   where the chain's last split puts it: done in one pass over the factors
//   that can change an amplitude (a koef below 2^-27 cannot change a normal
//   one), or at once where the amplitude provably stays or falls by the
//   same float steps at every factor. An observer may take it as one call.
//   A chain of many factors that take many values has, per binade of the
//   amplitude, a table of the points where its map steps (sweep_detail.h
//   proves it), made once the binade is asked for often enough: then each
//   chain is one short search. A large factor at a chain's head, which
//   would make too many points, is applied alone before the rest's table.
// - A ray that such a run leaves standing at a barrier with nothing else
//   to do there is looped: the next step moves it to a known position and
//   meets a known first barrier, so while the chain from there brings it
//   back to the same barrier, a step is its amplitude, dwA and dot alone.
// - The move store(move + xv) rounds twice, to 64 and then to 24 bits. While
//   the position stays within one binade [2^e, 2^(e+1)) the result is the
//   position plus a fixed number of float steps there, so the ray adds that
//   float step and falls back to the extended sum only where the proof does
//   not hold: at a binade's edge, on a rounding tie, near 0.
// - A dot the observer's clip area excludes is not computed; its dwA
//   bookkeeping still is.
// - A sweep that moves no ray leaves everything as it was, so every later
//   one does the same and the rest of the run is only the observer's calls.
//   Under the classic rules that is from the step ray 0 falls below the
//   extinction threshold (it ends every sweep); under the physical ones a
//   faded ray is only passed over, and it takes every ray to have faded.
// - Under the physical rules a ray coming back takes the other shares at
//   its split; after it the ray runs outwards, so the rest of its chain is
//   the classic one, and a full table's shortcut for chains starts there.
//
// Which shortcuts are exact: a sum or difference of two floats, rounded to
// the extended format and then to float, equals the float operation (double
// rounding is harmless when the wider mantissa has at least twice the bits
// plus two: 64 >= 2 x 24 + 2), and a product of two floats is exact in
// double. A comparison of a float with an extended constant is one with the
// smallest float at or above it. The move and the attenuation are not of
// that kind and stay in the extended format, except for the proven float
// step of the move.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "numeric/numeric.h"
#include "simulation/simulation.h"
#include "simulation/sweep_detail.h"

namespace echolab {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// The run's constants by the short names the rules use.
constexpr float ted = RunConstants::ted;
constexpr float glass = RunConstants::glass;
constexpr float A = RunConstants::A;

// Keys that order floats (NaN aside) as numbers, -0 just below +0, so that
// a search over keys is a search over every float in turn.
std::uint32_t key(float f) {
    const auto b = std::bit_cast<std::uint32_t>(f);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}
float from_key(std::uint32_t k) {
    return std::bit_cast<float>((k & 0x80000000u) ? (k & 0x7fffffffu) : ~k);
}

// The last key in [lo, hi] for which pred holds, pred being true at lo,
// false at hi and monotone in between. The search gallops out from hint, a
// guess of the answer, so a good guess costs a few tests.
template <class Pred>
std::uint32_t last_true(std::int64_t lo, std::int64_t hi, std::int64_t hint, Pred pred) {
    if (hint > lo && hint < hi) {
        if (pred(static_cast<std::uint32_t>(hint))) {
            lo = hint;
            for (std::int64_t step = 1; lo + step < hi; step *= 2) {
                if (!pred(static_cast<std::uint32_t>(lo + step))) {
                    hi = lo + step;
                    break;
                }
                lo += step;
            }
        } else {
            hi = hint;
            for (std::int64_t step = 1; hi - step > lo; step *= 2) {
                if (pred(static_cast<std::uint32_t>(hi - step))) {
                    lo = hi - step;
                    break;
                }
                hi -= step;
            }
        }
    }
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (pred(static_cast<std::uint32_t>(mid))) lo = mid;
        else hi = mid;
    }
    return static_cast<std::uint32_t>(lo);
}

// The largest float d >= 0 for which pred(d) holds, or -1 when not even 0
// does; pred is monotone, true for small distances.
template <class Pred>
float largest_distance(Pred pred) {
    if (!pred(0.0f)) return -1.0f;
    return from_key(last_true(key(0.0f), key(inf), key(0.0f),
                              [&](std::uint32_t k) { return pred(from_key(k)); }));
}

// What the crossing tests need for one reach value. A ray at position x
// meets barrier c when fabsf(c - x) <= meet and the transducer when
// fabsf(x) <= arrive; -1 means never. fabsf(c - x) is the reference's
// stored distance: the float difference, rounded once either way.
struct Reach {
    std::int16_t reach = 0;
    float meet = -1;
    float arrive = -1;
    // Per barrier in distance order, the positions x in which it is met form
    // the interval [low[j], high[j]]; found when first needed (NaN before).
    std::vector<float> low, high;
};

// Per kind of ray: outward (vv = v[j]) or inward (vv = -v[j]) in medium j.
struct Kind {
    Extended move = 0;   // the reference's vv * ted * decada / esec
    double fade = 1;     // its exp(-qv * ted)
    bool fades = false;  // fade != 1 (with fade 1 the product is Av itself)
    std::int16_t reach = 0;  // index into the Reach table
    bool made = false;
};

int outward(int medium) { return 2 * medium; }
int inward(int medium) { return 2 * medium + 1; }

// Inputs the dialogue can give: finite values, reflection 0 to 1,
// attenuation 0 to max_attenuation (the dialogue's is at most 1), usable
// scales. Amplitudes then stay finite in [0, 100]
// and positions never become NaN, which the fast tests rely on; anything
// else is left to the reference.
// Under the physical rules the speeds are not negative either, so that a ray
// runs outwards after a split and only a chain's first split is special.
constexpr float max_attenuation = 1000;  // a step's factor e^(-q ted) >= e^-5
bool fast_sweep_applies(const BarrierTable& b, const Scales& s, Rules rules) {
    if (b.Slog < 1 || b.Slog >= capacity) return false;
    if (!std::isfinite(s.decada) || !std::isfinite(s.esec) || s.decada == 0 || s.esec == 0)
        return false;
    for (std::size_t i = 0; i <= static_cast<std::size_t>(b.Slog); ++i) {
        if (!std::isfinite(b.v[i]) || !(b.q[i] >= 0 && b.q[i] <= max_attenuation)) return false;
        if (rules == Rules::physical && b.v[i] < 0) return false;
        if (i == static_cast<std::size_t>(b.Slog)) break;
        if (!std::isfinite(b.RCY[i]) || !(b.koef[i] >= 0 && b.koef[i] <= 1)) return false;
    }
    return true;
}

class FastSweep {
public:
    FastSweep(const BarrierTable& b, int B, const Scales& s, RayTable& r, EchoList& e,
              const RunObserver& o, Rules rules)
        : b_(b), B_(B), s_(s), r_(r), e_(e), o_(o), physical_(rules == Rules::physical) {
        const std::size_t n = static_cast<std::size_t>(b.Slog);
        by_distance_.resize(n);
        for (std::size_t j = 0; j < n; ++j) by_distance_[j] = static_cast<std::int16_t>(j);
        std::stable_sort(by_distance_.begin(), by_distance_.end(),
                         [&](std::int16_t p, std::int16_t q) { return b.RCY[at(p)] < b.RCY[at(q)]; });
        distance_.resize(n);
        rank_.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            distance_[j] = b.RCY[at(by_distance_[j])];
            rank_[at(by_distance_[j])] = static_cast<std::int16_t>(j);
        }

        lowest_.assign(by_distance_.begin(), by_distance_.end());
        for (std::size_t width = 1; 2 * width <= n; width *= 2) {
            const std::size_t row = lowest_.size() - n;
            for (std::size_t j = 0; j < n; ++j)
                lowest_.push_back(j + width < n ? std::min(lowest_[row + j], lowest_[row + j + width])
                                                : lowest_[row + j]);
        }
        next_.assign(n, unknown);
        chains_.resize(n);
        chain_barriers_.resize(n);
        loops_.resize(n);
        looped_.fill(-1);
        steps_.resize(n);

        // Kinds are made when first used; references to reaches stay valid.
        kinds_.resize(2 * (n + 1));
        reaches_.reserve(kinds_.size());
    }

    // The first ray, at the transducer.
    void start() {
        r_.K = 1;
        r_.xv[0] = 0;
        r_.vv[0] = b_.v[0];
        r_.Av[0] = A;
        r_.qv[0] = b_.q[0];
        set_kind(0, outward(0));
    }

    // One time step at time dt: how many rays it moved. Nothing it calls
    // waits (only step_done may, and run calls that), so in the page this
    // goes without the suspension checks that would slow every ray-step; out
    // of line, so that it stays a function of its own there.
    [[gnu::noinline]] int step(float dt) { return sweep(dt, extinct_below_, dot_from_); }

private:
    const float extinct_below_ = float_at_or_above(ext(A) / 1e11);
    const float dot_from_ = float_at_or_above(ext(A) / 1000);

    static std::size_t at(int i) { return static_cast<std::size_t>(i); }

    // The reach of a kind of ray, and that of ray k's kind: where it meets
    // barriers and arrives at the transducer.
    Reach& reach_of_kind(int kind) { return reaches_[at(kinds_[at(kind)].reach)]; }
    Reach& reach_of(int k) { return reach_of_kind(kind_[at(k)]); }

    // The smallest float f with f >= t: comparing a float with t and with f
    // is the same.
    static float float_at_or_above(Extended t) {
        const float f = store(t);
        return ext(f) >= t ? f : std::nextafter(f, inf);
    }

    Kind make_kind(int kind) {
        const std::size_t medium = at(kind / 2);
        const float vv = kind == inward(kind / 2) ? -b_.v[medium] : b_.v[medium];
        const float qv = b_.q[medium];
        Kind k;
        k.made = true;
        k.move = ext(vv) * ted * s_.decada / s_.esec;
        k.fade = exp_attenuation(static_cast<double>(-ext(qv) * ted));
        k.fades = k.fade != 1.0;
        const std::int16_t reach = detail::reach(vv, s_);
        std::size_t index = 0;
        while (index < reaches_.size() && reaches_[index].reach != reach) ++index;
        if (index == reaches_.size()) reaches_.push_back(make_reach(reach));
        k.reach = static_cast<std::int16_t>(index);
        return k;
    }

    Reach make_reach(std::int16_t reach) const {
        Reach r;
        r.reach = reach;
        // The reference's tests: a barrier is met unless reach < delta, the
        // transducer when reach > delta, delta = stored distance / ted.
        r.meet = largest_distance([&](float d) { return !(reach < store(ext(d) / ted)); });
        r.arrive = largest_distance([&](float d) { return reach > store(ext(d) / ted); });
        r.low.assign(distance_.size(), std::numeric_limits<float>::quiet_NaN());
        r.high = r.low;
        return r;
    }

    // The positions in which barrier j (distance order) is met form an
    // interval of floats around its distance c, since fabsf(c - x) grows
    // with x on either side; its edges, exactly.
    float low_edge(Reach& r, std::size_t j) {
        if (std::isnan(r.low[j])) {
            const float c = distance_[j];
            const auto missed = [&](std::uint32_t k) { return !(std::fabs(c - from_key(k)) <= r.meet); };
            // The last position below c that misses, then one float up.
            const std::uint32_t k = last_true(key(-inf), key(c), key(c - r.meet), missed);
            r.low[j] = from_key(k + 1);
        }
        return r.low[j];
    }
    float high_edge(Reach& r, std::size_t j) {
        if (std::isnan(r.high[j])) {
            const float c = distance_[j];
            const auto met = [&](std::uint32_t k) { return std::fabs(c - from_key(k)) <= r.meet; };
            r.high[j] = from_key(last_true(key(c), key(inf), key(c + r.meet), met));
        }
        return r.high[j];
    }

    void set_kind(int k, int kind) {
        if (!kinds_[at(kind)].made) kinds_[at(kind)] = make_kind(kind);
        kind_[at(k)] = static_cast<std::int16_t>(kind);
        fades_[at(k)] = kinds_[at(kind)].fades;
        // Empty intervals: the ray is tested on its next step.
        free_low_[at(k)] = inf;
        free_high_[at(k)] = -inf;
        zone_low_[at(k)] = inf;
        zone_high_[at(k)] = -inf;
    }

    // Ray k's float step in the binade of its position, within its free
    // interval.
    void find_zone(int k) {
        const std::size_t ik = at(k);
        zone_low_[ik] = inf;
        zone_high_[ik] = -inf;
        if (!(free_low_[ik] < free_high_[ik])) return;
        const detail::FloatStep f = detail::float_step(r_.xv[ik], kinds_[at(kind_[ik])].move);
        step_[ik] = f.step;
        zone_low_[ik] = std::max(f.low, free_low_[ik]);
        zone_high_[ik] = std::min(f.high, free_high_[ik]);
    }

    // One sweep over the rays; the number of rays it moved. 0 when none did
    // (ray 0 has faded, or under the physical rules every ray), so that this
    // and every later sweep does nothing.
    int sweep(float dt, float extinct_below, float dot_from) {
        const std::int16_t y = add16(detail::trunc16_of_product(dt, s_.decada), 32);
        // With a clip area, the whole row of dots of this step may lie off it.
        const bool dots = o_.dot && (o_.clip_width <= 0 || (y >= 0 && y < o_.clip_height));
        if (B_ == 1) {
            return dots ? sweep<true, true>(dt, y, extinct_below, dot_from)
                        : sweep<true, false>(dt, y, extinct_below, dot_from);
        }
        return dots ? sweep<false, true>(dt, y, extinct_below, dot_from)
                    : sweep<false, false>(dt, y, extinct_below, dot_from);
    }

    // The hot loop, one copy per dot rule and per visibility of the row, with
    // everything rare out of line.
    template <bool thin, bool dots>
    int sweep(float dt, std::int16_t y, float extinct_below, float dot_from) {
        float* const xv = r_.xv.data();
        float* const Av = r_.Av.data();
        float* const dwA = r_.dwA.data();
        int faded = 0;
        for (int k = 0; k < r_.K; ++k) {
            const std::size_t ik = at(k);
            if (Av[ik] < extinct_below) {
                if (!physical_) return k;
                ++faded;
                continue;
            }
            float x = xv[ik] + step_[ik];
            bool test = false;
            if (zone_low_[ik] < x && x < zone_high_[ik]) [[likely]] {
                xv[ik] = x;
            } else {
                test = move_exactly(k);
                x = xv[ik];
            }
            if (fades_[ik]) [[unlikely]] fade(k);
            float w = Av[ik] + dwA[ik];
            if constexpr (thin) {
                if (w >= dot_from) {
                    if constexpr (dots) dot(x, y);
                    w = w - A;
                }
            } else if constexpr (dots) {
                dot(x, y);
            }
            dwA[ik] = w;
            if (test) [[unlikely]] cross(k, dt);
        }
        return r_.K - faded;
    }

    // The reference's move, where the float step is not proven; true when
    // the ray then has barrier and transducer tests to make.
    [[gnu::noinline]] bool move_exactly(int k) {
        const std::size_t ik = at(k);
        if (const int from = looped_[ik]; from >= 0) {
            r_.xv[ik] = loops_[at(from)].x;
            return true;  // its free interval is empty
        }
        const float x = store_sum(kinds_[at(kind_[ik])].move, r_.xv[ik]);
        r_.xv[ik] = x;
        if (!(free_low_[ik] < x && x < free_high_[ik])) return true;
        find_zone(k);
        return false;
    }

    // The ray has not faded, so Av >= extinct_below > 2^-30, and Av <= A;
    // fast_sweep_applies keeps the factor above e^-5: the product lies far
    // inside float's range.
    void fade(int k) {
        const std::size_t ik = at(k);
        r_.Av[ik] = store_product_in_range(kinds_[at(kind_[ik])].fade, r_.Av[ik]);
    }

    [[gnu::noinline]] void dot(float xv, std::int16_t y) const {
        const std::int16_t x = add16(detail::trunc16_of_product(xv, s_.decada), 60);
        if (detail::wanted(o_, x, y)) o_.dot(o_.context, x, y);
    }

    // Ray k left its free interval: the reference's barrier and transducer
    // tests, then a new free interval.
    [[gnu::noinline]] void cross(int k, float dt) {
        const std::size_t ik = at(k);
        const int from = looped_[ik];
        looped_[ik] = -1;
        int run_from = -1;  // the barrier of a run of dropped splits, if one ended the chain
        if (from >= 0 && loops_[at(from)].first >= 0 && runs_whole_chains()) {
            Loop& loop = loops_[at(from)];
            const int first = loop.first;
            if (!loop.chain) {
                loop.chain = &chain_from(first);
                if (o_.dropped_splits) loop.barriers = chain_barriers(first).data();
            }
            const Chain& c = *loop.chain;
            if (c.last == from) {
                // Back where it stood: its medium, kind and empty intervals
                // stay; only the amplitude and the counts change.
                r_.Av[ik] = chain_amplitude(c, first, r_.Av[ik]);
                r_.dropped_reflections += c.count;
                if (o_.dropped_splits) o_.dropped_splits(o_.context, k, loop.barriers, c.count);
                r_.xv[ik] = b_.RCY[at(from)];
                looped_[ik] = static_cast<std::int16_t>(from);
                return;
            }
        }
        // Barriers in entry order, each tested with the position and reach
        // the split before left: the first met at the ray's position, then
        // after each split the one that split's barrier leads to.
        const Reach& r = reach_of(k);
        if (r.meet >= 0) {
            const float x = r_.xv[ik];
            int i = first_met(x, r.meet, -1, at(slot_[ik]));
            if (from >= 0) loops_[at(from)].first = i;
            for (; i >= 0; i = next_split(i)) {
                if (!returning(k) && dropped_run(k, i)) {
                    run_from = i;
                    break;
                }
                split(k, i);
            }
        }

        const Reach& now = reach_of(k);
        bool echoed = false;
        if (std::fabs(r_.xv[at(k)]) <= now.arrive) {
            echoed = true;
            int recorded = -1;
            if (e_.N < capacity) {
                recorded = e_.N;
                e_.TIME[at(e_.N)] = dt;
                e_.INT[at(e_.N)] = r_.Av[at(k)];
                e_.N = static_cast<std::int16_t>(e_.N + 1);
            } else {
                ++e_.dropped_echoes;
            }
            if (o_.echo) o_.echo(o_.context, k, recorded);
            r_.xv[at(k)] = 1000;
        }
        find_free_interval(k);
        if (run_from >= 0 && !echoed && !(free_low_[ik] < free_high_[ik])) settle(k, chains_[at(run_from)].last);
    }

    // Ray k stands at RCY[end] after a run of dropped splits, outward in
    // medium end + 1, with no echo and its free interval empty: each of
    // which follows from end alone, as does everything its next step does
    // up to its next split. Until then it is looped there: the move is
    // known, and so is the first barrier it meets (found on its first use).
    // Only a full table makes such runs, and it stays full.
    void settle(int k, int end) {
        Loop& loop = loops_[at(end)];
        if (!loop.moved) {
            loop.moved = true;
            loop.x = store_sum(kinds_[at(kind_[at(k)])].move, b_.RCY[at(end)]);
        }
        looped_[at(k)] = static_cast<std::int16_t>(end);
    }

    // The positions, in distance order, of the barriers met at x: those with
    // fabsf(c - x) <= meet, which are contiguous since fabsf(c - x) falls
    // and then grows with c. Searched outwards from the first barrier beyond
    // x (found from `guess`), so a small window costs a few tests.
    // The few nearest are tested one by one first: most windows hold none
    // or one, and a gallop costs more than that.
    std::pair<std::size_t, std::size_t> window(float x, float meet, std::size_t guess) const {
        const std::size_t n = distance_.size();
        const std::size_t p = first_beyond(x, guess);
        const auto met = [&](std::size_t j) { return std::fabs(distance_[j] - x) <= meet; };
        constexpr std::size_t near = 4;
        std::size_t hi = p;
        while (hi < n && hi - p < near && met(hi)) ++hi;
        if (hi - p == near) hi = gallop(hi, n, met);
        std::size_t lo = p;
        while (lo > 0 && p - lo < near && met(lo - 1)) --lo;
        if (p - lo == near) lo = p - gallop(near, p, [&](std::size_t t) { return met(p - 1 - t); });
        return {lo, hi};
    }

    // The end of the run of positions from `first` (up to `last`) at which
    // pred holds, pred holding for a prefix: steps doubling, then bisection.
    template <class Pred>
    static std::size_t gallop(std::size_t first, std::size_t last, Pred pred) {
        std::size_t lo = first;  // pred holds on [first, lo)
        std::size_t hi = first;
        for (std::size_t step = 1;; step *= 2) {
            hi = std::min(last, lo + step);
            if (hi == lo || !pred(hi - 1)) break;
            lo = hi;
        }
        while (hi - lo > 1) {  // pred fails at hi - 1; the end lies in [lo, hi - 1]
            const std::size_t mid = lo + (hi - 1 - lo) / 2;
            if (pred(mid)) lo = mid + 1;
            else hi = mid + 1;
        }
        return lo;
    }

    // The lowest entry index above `after` among the barriers met at x, or -1.
    int first_met(float x, float meet, int after, std::size_t guess) const {
        const auto [lo, hi] = window(x, meet, guess);
        if (lo == hi) return -1;
        const int lowest = lowest_entry(lo, hi);
        if (lowest > after) return lowest;
        int first = -1;
        for (std::size_t j = lo; j < hi; ++j)
            if (by_distance_[j] > after && (first < 0 || by_distance_[j] < first)) first = by_distance_[j];
        return first;
    }

    // The lowest entry index among distance positions [lo, hi), from a
    // sparse table of minima over runs of 2^level positions.
    int lowest_entry(std::size_t lo, std::size_t hi) const {
        const std::size_t n = distance_.size();
        const int level = std::bit_width(hi - lo) - 1;
        const std::size_t row = static_cast<std::size_t>(level) * n;
        return std::min(lowest_[row + lo], lowest_[row + hi - (std::size_t{1} << level)]);
    }

    // After a split at barrier i the ray stands at RCY[i], outward in medium
    // i + 1, and goes on to test the barriers after i: so the next split is
    // a function of i alone, found once.
    int next_split(int i) {
        std::int16_t& next = next_[at(i)];
        if (next == unknown) {
            const int kind = outward(i + 1);
            if (!kinds_[at(kind)].made) kinds_[at(kind)] = make_kind(kind);
            const Reach& r = reach_of_kind(kind);
            next = static_cast<std::int16_t>(
                r.meet < 0 ? -1 : first_met(b_.RCY[at(i)], r.meet, i, at(rank_[at(i)])));
        }
        return next;
    }

    // The splits from barrier i to the end of the ray's chain: how many,
    // the last barrier, the barrier of the largest reflection coefficient.
    struct Chain {
        int count = 0;
        int last = -1;
        int koef_at = -1;
        // The first split from here whose factor 1 - koef can change an
        // amplitude (koef >= keeps_normals_below), -1 none; the factors of
        // all such splits, where they take few values.
        int changing = -1;
        int changes = 0;  // how many such splits
        detail::Factors factors;
    };
    // Asked for at every run of dropped splits: the lookup stays inline,
    // finding the chain once does not.
    const Chain& chain_from(int i) {
        if (chains_[at(i)].count == 0) [[unlikely]] find_chain(i);
        return chains_[at(i)];
    }
    [[gnu::noinline]] void find_chain(int i) {
        std::vector<int> path;
        for (int j = i; j >= 0 && chains_[at(j)].count == 0; j = next_split(j)) path.push_back(j);
        for (auto j = path.rbegin(); j != path.rend(); ++j) {
            Chain& c = chains_[at(*j)];
            const int next = next_split(*j);
            Chain tail;
            if (next >= 0) tail = chains_[at(next)];
            else tail.last = tail.koef_at = *j;
            const float koef = b_.koef[at(*j)];
            const bool larger = koef > b_.koef[at(tail.koef_at)];
            c = tail;
            c.count = tail.count + 1;
            c.koef_at = larger ? *j : tail.koef_at;
            if (!(koef < keeps_normals_below)) {
                c.changing = *j;
                ++c.changes;
                c.factors.add(koef);
            }
        }
    }

    // The amplitude after the splits of the chain from i, found in
    // chain_from: only its factors that can change an amplitude are
    // applied, the others leave a normal one as it is. The amplitude only
    // falls along a chain, so where it ends normal it was normal at each of
    // them; elsewhere every factor is applied.
    float chain_amplitude(const Chain& c, int i, float Av) {
        const float scaled = detail::repeated_scaling(Av, c.factors);
        if (scaled >= 0) return scaled;
        if (c.changes >= table_from && std::isnormal(Av)) {
            // Where one large factor at the head makes too many points for
            // a table, it is applied alone and the rest of the chain, which
            // has its own tables, does the others.
            float a = Av;
            for (int j = c.changing;;) {
                ChainSteps& steps = chain_steps(chains_[at(j)], j);
                const float mapped = table_amplitude(steps, a);
                if (mapped >= 0) return mapped;
                if (!steps.rest_has_tables || !refused(steps, a)) {
                    const float product = detail::chain_product(steps.koefs, a);
                    if (product >= std::numeric_limits<float>::min()) return product;
                    break;
                }
                a = store_transmitted(b_.koef[at(j)], a);
                if (!(a >= std::numeric_limits<float>::min())) break;
                j = chains_[at(next_[at(j)])].changing;
            }
        }
        float a = Av;
        for (int j = c.changing; j >= 0;) {
            a = store_transmitted(b_.koef[at(j)], a);
            const int next = next_[at(j)];
            j = next >= 0 ? chains_[at(next)].changing : -1;
        }
        if (a >= std::numeric_limits<float>::min()) return a;
        for (int j = i; j >= 0; j = next_[at(j)]) Av = store_transmitted(b_.koef[at(j)], Av);
        return Av;
    }

    // A chain's factors that can change an amplitude, in order, and its
    // tables by binade (with how often each binade was asked for before).
    struct ChainSteps {
        std::vector<float> koefs;
        std::array<std::unique_ptr<detail::BinadeSteps>, 256> binades;
        std::array<int, 256> asked{};
        double ask_before_table = 0;
        bool rest_has_tables = false;  // the chain after the first factor is long and takes few points
    };

    // The factors that can change an amplitude of the chain from j, a
    // barrier whose factor can, and its tables.
    ChainSteps& chain_steps(const Chain& c, int j) {
        std::unique_ptr<ChainSteps>& steps = steps_[at(j)];
        if (!steps) {
            steps = std::make_unique<ChainSteps>();
            double koefs = 0;
            for (int f = c.changing; f >= 0;) {
                steps->koefs.push_back(b_.koef[at(f)]);
                koefs += b_.koef[at(f)];
                const int next = next_[at(f)];
                f = next >= 0 ? chains_[at(next)].changing : -1;
            }
            // D grows by about the sum of the koefs per unit of M. A table
            // costs some 25 chains to find where it starts and, per point,
            // two factors with a few steps up and down a tree each: it is
            // made once a binade has been asked for about as often, so that
            // it costs at most as much again as going without would have.
            // One that would hold too many points is refused at once.
            const double n = static_cast<double>(steps->koefs.size());
            const double points = koefs * 0x1p23;
            steps->ask_before_table = points > detail::BinadeSteps::most_points
                                          ? 1
                                          : 28 + 2 * points * (1 + std::log2(n)) / n;
            const double rest = (koefs - steps->koefs.front()) * 0x1p23;
            steps->rest_has_tables = c.changes > table_from && rest < detail::BinadeSteps::most_points / 2;
        }
        return *steps;
    }

    // Whether the chain has no table over Av's binade, since it would hold
    // too many points.
    static bool refused(const ChainSteps& steps, float Av) {
        const auto& table = steps.binades[std::bit_cast<std::uint32_t>(Av) >> 23];
        return table && table->from == (1u << 24);
    }

    // The chain's amplitude from its table over Av's binade, -1 where that
    // does not give it.
    static float table_amplitude(ChainSteps& steps, float Av) {
        const std::size_t exponent = std::bit_cast<std::uint32_t>(Av) >> 23;
        std::unique_ptr<detail::BinadeSteps>& table = steps.binades[exponent];
        if (!table) {
            if (++steps.asked[exponent] < steps.ask_before_table) return -1;
            table = std::make_unique<detail::BinadeSteps>(
                detail::binade_steps(steps.koefs, static_cast<std::uint32_t>(exponent)));
        }
        return (*table)(Av);
    }

    // A split that finds the ray table full drops its reflected ray and
    // changes only the ray: its place and medium, which the chain's last
    // split decides, and its amplitude, (1 - koef) Av. With the table full
    // the rest of the chain from barrier i is done here at once, the
    // amplitude through its factors alone, unless the observer wants each
    // split; true then. Where (1 - koef) Av rounds back to Av for the
    // largest koef of the chain it does so for all (the product falls as
    // koef grows), and the amplitude stays as it is.
    bool runs_whole_chains() const { return r_.K == capacity && (!o_.split || o_.dropped_splits); }
    bool dropped_run(int k, int i) {
        if (!runs_whole_chains()) return false;
        const Chain& c = chain_from(i);
        const std::size_t ik = at(k);
        float Av = r_.Av[ik];
        if (store_transmitted(b_.koef[at(c.koef_at)], Av) != Av) Av = chain_amplitude(c, i, Av);
        r_.Av[ik] = Av;
        r_.dropped_reflections += c.count;
        if (o_.dropped_splits) {
            const std::vector<std::int16_t>& barriers = chain_barriers(i);
            o_.dropped_splits(o_.context, k, barriers.data(), c.count);
        }
        const std::size_t last = at(c.last);
        r_.xv[ik] = b_.RCY[last];
        r_.vv[ik] = b_.v[last + 1];
        r_.qv[ik] = b_.q[last + 1];
        set_kind(k, outward(c.last + 1));
        slot_[ik] = rank_[last];
        return true;
    }

    // The barriers of the chain from i in order, for an observer of runs.
    const std::vector<std::int16_t>& chain_barriers(int i) {
        std::vector<std::int16_t>& barriers = chain_barriers_[at(i)];
        if (barriers.empty()) [[unlikely]] find_chain_barriers(i);
        return barriers;
    }
    [[gnu::noinline]] void find_chain_barriers(int i) {
        std::vector<std::int16_t>& barriers = chain_barriers_[at(i)];
        for (int j = i; j >= 0; j = next_split(j)) barriers.push_back(static_cast<std::int16_t>(j));
    }

    // Whether ray k's next split takes the physical rules' shares for a ray
    // coming back.
    bool returning(int k) const { return physical_ && r_.vv[at(k)] < 0; }

    void split(int k, int i) {
        const std::size_t ik = at(k), ii = at(i);
        const float koef = b_.koef[ii];
        // Coming back under the physical rules, the ray keeps koef Av and
        // turns (1 - koef) Av.
        const bool back = returning(k);
        int created = -1;
        if (r_.K < capacity) {
            created = r_.K;
            const std::size_t m = at(r_.K);
            r_.K = static_cast<std::int16_t>(r_.K + 1);
            r_.xv[m] = b_.RCY[ii];
            r_.vv[m] = -b_.v[ii];
            r_.Av[m] = back ? store_transmitted(koef, r_.Av[ik]) : store_float_product(koef, r_.Av[ik]);
            r_.qv[m] = b_.q[ii];
            set_kind(created, inward(i));
            slot_[m] = rank_[ii];
        } else {
            ++r_.dropped_reflections;
        }
        r_.xv[ik] = b_.RCY[ii];
        r_.vv[ik] = b_.v[ii + 1];
        r_.Av[ik] = back ? store_float_product(koef, r_.Av[ik]) : store_transmitted(koef, r_.Av[ik]);
        r_.qv[ik] = b_.q[ii + 1];
        set_kind(k, outward(i + 1));
        slot_[ik] = rank_[ii];
        if (o_.split) o_.split(o_.context, k, i, created);
    }

    // The index in distance order of the first barrier beyond x, searched
    // from a guess: the one a ray last stood by.
    std::size_t first_beyond(float x, std::size_t guess) const {
        const std::size_t n = distance_.size();
        std::size_t p = std::min(guess, n);
        for (int walk = 0; walk < 8; ++walk) {
            if (p < n && !(x < distance_[p])) ++p;
            else if (p > 0 && x < distance_[p - 1]) --p;
            else return p;
        }
        return static_cast<std::size_t>(std::upper_bound(distance_.begin(), distance_.end(), x) -
                                        distance_.begin());
    }

    // The open interval around ray k's position in which it meets nothing:
    // bounded by the edges of the nearest barrier on either side and by the
    // transducer's interval. Empty when the ray stands where it meets
    // something (as it does right after a split).
    void find_free_interval(int k) {
        const std::size_t ik = at(k);
        const float x = r_.xv[ik];
        Reach& r = reach_of(k);
        float low = -inf, high = inf;
        free_low_[ik] = inf;
        free_high_[ik] = -inf;
        zone_low_[ik] = inf;
        zone_high_[ik] = -inf;
        if (r.arrive >= 0) {
            if (std::fabs(x) <= r.arrive) return;
            if (x > 0) low = r.arrive;
            else high = -r.arrive;
        }
        if (r.meet >= 0) {
            const std::size_t p = first_beyond(x, slot_[ik]);
            slot_[ik] = static_cast<std::int16_t>(p);
            if (p < distance_.size()) {
                const float edge = low_edge(r, p);
                if (x >= edge) return;
                high = std::min(high, edge);
            }
            if (p > 0) {
                const float edge = high_edge(r, p - 1);
                if (x <= edge) return;
                low = std::max(low, edge);
            }
        }
        free_low_[ik] = low;
        free_high_[ik] = high;
        find_zone(k);
    }

    const BarrierTable& b_;
    const int B_;
    const Scales& s_;
    RayTable& r_;
    EchoList& e_;
    const RunObserver& o_;
    const bool physical_;

    std::vector<std::int16_t> by_distance_;  // barrier indices by distance
    std::vector<float> distance_;            // their distances, ascending
    std::vector<std::int16_t> rank_;         // by barrier index, its place there
    // lowest_[level * n + j]: the lowest entry index among distance
    // positions j .. j + 2^level - 1.
    std::vector<std::int16_t> lowest_;
    static constexpr std::int16_t unknown = -2;
    std::vector<std::int16_t> next_;  // by barrier: the next split, -1 none
    std::vector<Chain> chains_;       // by barrier, count 0 until found
    std::vector<std::vector<std::int16_t>> chain_barriers_;
    // By barrier: a ray standing there after a run of dropped splits.
    struct Loop {
        bool moved = false;    // x is known
        float x = 0;           // its next position
        int first = unknown;   // the first barrier it meets there, -1 none
        const Chain* chain = nullptr;  // the chain from first, once used
        const std::int16_t* barriers = nullptr;  // its barriers, for an observer of runs
    };
    std::vector<Loop> loops_;
    // By ray: the barrier it is looped at, -1 none.
    std::array<std::int16_t, capacity> looped_{};
    static constexpr int table_from = 8;  // changing factors a chain needs for tables
    std::vector<std::unique_ptr<ChainSteps>> steps_;  // by chain start, for chains of many factors
    std::vector<Reach> reaches_;
    std::vector<Kind> kinds_;
    std::array<std::int16_t, capacity> kind_{};
    // Ray k meets nothing while free_low_[k] < xv[k] < free_high_[k].
    std::array<float, capacity> free_low_{};
    std::array<float, capacity> free_high_{};
    // Ray k moves by the float step_[k] while the result lies strictly
    // between zone_low_[k] and zone_high_[k] (within its free interval).
    std::array<float, capacity> step_{};
    std::array<float, capacity> zone_low_{};
    std::array<float, capacity> zone_high_{};
    std::array<bool, capacity> fades_{};
    // Near ray k's place in distance order, where searches for it start.
    std::array<std::int16_t, capacity> slot_{};
};

}  // namespace

void run(const BarrierTable& barriers, int B, const Scales& scales, RayTable& rays,
         EchoList& echoes, RunObserver observer, Rules rules) {
    if (!fast_sweep_applies(barriers, scales, rules)) {
        run_reference(barriers, B, scales, rays, echoes, observer, rules);
        return;
    }
    FastSweep sweep(barriers, B, scales, rays, echoes, observer, rules);
    sweep.start();
    // The first step is taken before the loop. Then step has two callers,
    // and the page's optimizer, which merges a function with one caller into
    // it before Asyncify sees either, leaves it a function of its own.
    int swept = sweep.step(0);
    float dt = 0;
    for (;;) {
        if (observer.swept) observer.swept(observer.context, swept);
        if (observer.step_done) observer.step_done(observer.context);
        dt = ted + dt;  // the float sum: rounded once either way
        if (!(dt < glass)) break;
        // No ray moved, so none ever will.
        swept = swept == 0 ? 0 : sweep.step(dt);
    }
}

}  // namespace echolab
