#include "simulation/simulation.h"

#include <cassert>
#include <cmath>

#include "numeric/numeric.h"
#include "simulation/sweep_detail.h"

namespace echolab {
namespace {

// The run's constants by the short names the rules use.
constexpr float ted = RunConstants::ted;
// The attenuation's exp keeps its exceptions for this step.
static_assert(ted == attenuation_step);
constexpr float glass = RunConstants::glass;
constexpr float A = RunConstants::A;

}  // namespace

void reset_tables(BarrierTable& barriers, RayTable& rays, EchoList& echoes) {
    barriers.v.fill(10.0f);
    barriers.q.fill(1.0f);
    barriers.RCY.fill(0.0f);
    rays.vv.fill(10.0f);
    rays.xv.fill(0.0f);
    rays.Av.fill(1.0f);
    rays.qv.fill(1.0f);
    rays.dwA.fill(0.0f);
    rays.K = 0;
    rays.dropped_reflections = 0;
    echoes = EchoList{};
}

std::optional<Rules> parse_rules(std::string_view name) {
    if (name == "classic") return Rules::classic;
    if (name == "physical") return Rules::physical;
    return std::nullopt;
}

std::string_view rules_name(Rules rules) {
    return rules == Rules::physical ? "physical" : "classic";
}

Scales set_scales(const BarrierTable& barriers) {
    assert(barriers.Slog >= 1 && barriers.Slog < capacity &&
           "the scales follow the last barrier: the dialogue fills at least one");
    const float D = barriers.RCY[static_cast<std::size_t>(barriers.Slog - 1)];
    Scales s;
    s.decada = store(ext(480.0f) / D);
    s.time = store(ext(D) * 3);
    s.esec = store(ext(256.0f) / s.time);
    return s;
}

void run_reference(const BarrierTable& b, int B, const Scales& s, RayTable& r, EchoList& e,
                   RunObserver observer, Rules rules) {
    using detail::reach;
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    const Extended extinction = ext(A) / 1e11;  // 1e11 is a double constant
    const Extended dot_threshold = ext(A) / 1000;

    r.K = 1;
    r.xv[0] = 0;
    r.vv[0] = b.v[0];
    r.Av[0] = A;
    r.qv[0] = b.q[0];

    float dt = 0;
    while (dt < glass) {
        // K is read again at every test: rays created in this sweep are swept
        // in it too, after all older ones.
        int moved = 0;
        for (int k = 0; k < r.K; ++k) {
            float& xv = r.xv[at(k)];
            float& vv = r.vv[at(k)];
            float& Av = r.Av[at(k)];
            float& qv = r.qv[at(k)];
            float& dwA = r.dwA[at(k)];

            // Extinction: under the classic rules a faded ray ends the whole
            // sweep, not just itself; under the physical ones it alone is
            // passed over (its amplitude never grows, so for good).
            if (Av < extinction) {
                if (rules == Rules::classic) break;
                continue;
            }
            ++moved;

            // Move: ted * decada / esec converts speed to cm per step.
            xv = store(ext(vv) * ted * s.decada / s.esec + xv);

            // Attenuate: A' = A e^(-q ted); exp takes a double argument.
            Av = store(ext(exp_attenuation(static_cast<double>(-ext(qv) * ted))) * Av);

            // Accumulate, then dot: with B = 1 a ray of amplitude a puts a dot
            // about every 100 / a steps.
            dwA = store(ext(Av) + dwA);
            const std::int16_t x = add16(trunc16(ext(xv) * s.decada), 60);
            const std::int16_t y = add16(trunc16(ext(dt) * s.decada), 32);
            const bool wanted = observer.dot && detail::wanted(observer, x, y);
            if (B == 1) {
                if (dwA >= dot_threshold) {
                    if (wanted) observer.dot(observer.context, x, y);
                    dwA = store(ext(dwA) - A);
                }
            } else if (wanted) {
                observer.dot(observer.context, x, y);
            }

            // Barriers, in entry order, each with the position and speed the
            // previous one left: a ray can split at several in one sweep.
            for (int i = 0; i < b.Slog; ++i) {
                const float distance = store(ext_fabs(ext(b.RCY[at(i)]) - xv));
                const float delta = store(ext(distance) / ted);
                if (!(reach(vv, s) >= delta)) continue;  // met only when the reach covers delta
                // The new ray runs back in the medium in front of the barrier,
                // ray k goes on behind it. The classic rules give the new ray
                // the reflected share whichever way ray k came; the physical
                // ones give it the transmitted share when ray k was coming
                // back, its way on, and ray k, turned outwards, the reflected.
                const float koef = b.koef[at(i)];
                const bool returning = rules == Rules::physical && vv < 0;
                const Extended turned = returning ? 1 - ext(koef) : ext(koef);
                const Extended kept = returning ? ext(koef) : 1 - ext(koef);
                int created = -1;
                if (r.K < capacity) {
                    created = r.K;
                    const std::size_t m = at(r.K);
                    r.K = static_cast<std::int16_t>(r.K + 1);
                    r.xv[m] = b.RCY[at(i)];
                    r.vv[m] = -b.v[at(i)];
                    r.Av[m] = store(turned * Av);
                    r.qv[m] = b.q[at(i)];
                } else {
                    ++r.dropped_reflections;
                }
                xv = b.RCY[at(i)];
                vv = b.v[at(i + 1)];
                Av = store(kept * Av);
                qv = b.q[at(i + 1)];
                if (observer.split) observer.split(observer.context, k, i, created);
            }

            // Transducer: strictly greater, unlike the barrier test.
            const float delta = store(ext_fabs(ext(xv)) / ted);
            if (reach(vv, s) > delta) {
                int recorded = -1;
                if (e.N < capacity) {
                    recorded = e.N;
                    e.TIME[at(e.N)] = dt;
                    e.INT[at(e.N)] = Av;
                    e.N = static_cast<std::int16_t>(e.N + 1);
                } else {
                    ++e.dropped_echoes;
                }
                if (observer.echo) observer.echo(observer.context, k, recorded);
                xv = 1000;  // far off the chart; speed and amplitude are kept
            }
        }
        if (observer.swept) observer.swept(observer.context, moved);
        if (observer.step_done) observer.step_done(observer.context);
        dt = store(ext(ted) + dt);
    }
}

}  // namespace echolab
