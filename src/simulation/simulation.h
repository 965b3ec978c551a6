// The echo simulation: the barrier, ray and echo tables, the scales, and the
// time-step loop that moves, fades and splits rays and records echoes.
//
// It is pure: tables in, ray table and echo list out, dots through a
// callback. It knows nothing of screens.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace echolab {

inline constexpr int capacity = 850;  // entries of every table

// Entry i describes barrier i and the medium in front of it; entry Slog the
// medium behind the last barrier.
struct BarrierTable {
    std::array<float, capacity> RCY{};   // distance from the transducer, cm
    std::array<float, capacity> koef{};  // reflection coefficient, 0 to 1
    std::array<float, capacity> v{};     // sound speed, m/s / 1000
    std::array<float, capacity> q{};     // attenuation coefficient
    std::int16_t Slog = 0;               // barriers in use
};

// Rays in order of creation; rays are never removed.
struct RayTable {
    std::array<float, capacity> xv{};   // position, cm
    std::array<float, capacity> vv{};   // signed speed, > 0 away from the transducer
    std::array<float, capacity> Av{};   // amplitude
    std::array<float, capacity> qv{};   // attenuation of the medium the ray is in
    std::array<float, capacity> dwA{};  // intensity accumulator for the dots
    std::int16_t K = 0;                 // rays in use
    std::int64_t dropped_reflections = 0;  // splits whose reflected ray found no room
};

struct EchoList {
    std::array<float, capacity> TIME{};  // simulated arrival time
    std::array<float, capacity> INT{};   // amplitude at arrival
    std::int16_t N = 0;                  // echoes recorded
    std::int64_t dropped_echoes = 0;     // echoes that found no room
};

// Which rules a run follows.
// classic: the program's own, from which lab manuals and instructors' keys
//   are made. Every split gives the ray that turns towards the transducer
//   the reflected share, whichever way the ray came; the first ray below the
//   extinction threshold ends the sweep, so every ray after it freezes.
// physical: a ray coming back towards the transducer keeps the transmitted
//   share on its way and the reflected share turns outwards, as a pulse
//   does; a ray below the threshold is passed over alone.
// Everything else (scales, dots, echoes) is the same under both.
enum class Rules { classic, physical };

// "classic" or "physical"; nullopt for anything else.
std::optional<Rules> parse_rules(std::string_view name);
std::string_view rules_name(Rules rules);

// Scales of the path-time chart, from the last barrier's distance.
struct Scales {
    float decada = 0;  // pixels per cm
    float esec = 0;    // pixels per time unit
    float time = 0;    // time span of the chart's grid
};

// The constants of a run, under their short names in a scope of their own
// so that a one-letter A reaches no includer.
struct RunConstants {
    static constexpr float ted = 0.005f;    // time step; the float nearest 0.005
    static constexpr float glass = 220.0f;  // the run ends when the time reaches it
    static constexpr float A = 100.0f;      // amplitude of the first ray
};

// The per-cycle reset: speeds 10.0, attenuations 1.0, distances 0, rays at
// rest with amplitude 1; reflection coefficients are kept. The echo list is
// cleared too, so a report never shows values of an earlier cycle.
void reset_tables(BarrierTable& barriers, RayTable& rays, EchoList& echoes);

// decada = 480 / D, time = 3 D, esec = 256 / time, D the last distance.
Scales set_scales(const BarrierTable& barriers);

// Receives what a run does, in order: the dots of the pulse paths, the end
// of each time step (for a live window; all 43,989 of them, also once
// nothing moves any more), every split and every echo (for an answer key).
// Any member may be left null.
//
// A callback may end the run by throwing, as a window that is closed during
// a run does (ProgramExit from its refresh at a step's end): the exception
// leaves the sweep at once, and the sweep holds nothing that must be let go.
// Thrown from step_done, it leaves the tables as they stand at the end of
// that step, the same in either sweep. A return value that asked the sweep
// to stop would not do: the user ends the program also at a key wait, a line
// read or a console write, and only an exception reaches the program's
// entry point from all of them alike.
struct RunObserver {
    void* context = nullptr;
    // With a clip area (width > 0) dot is called only for dots with
    // 0 <= x < clip_width and 0 <= y < clip_height, so a screen is spared the
    // many dots that fall beside it; otherwise for every dot. Either way the
    // run and its dot thinning are the same.
    int clip_width = 0;
    int clip_height = 0;
    void (*dot)(void* context, std::int16_t x, std::int16_t y) = nullptr;
    void (*step_done)(void* context) = nullptr;
    // At the end of each time step, before step_done: how many rays it
    // moved. Classic rules: those before the first one below the extinction
    // threshold; physical: every ray above it.
    void (*swept)(void* context, int rays) = nullptr;
    // Ray k met barrier i and went on behind it; m is the new ray, running
    // towards the transducer in front of it, or -1 when the ray table was
    // full and none was created.
    void (*split)(void* context, int k, int i, int m) = nullptr;
    // If set, a run of splits of ray k at barriers[0 .. count) in that
    // order, each of which found the ray table full (m = -1), may come here
    // as one call in place of its split calls; a stack can make billions.
    void (*dropped_splits)(void* context, int k, const std::int16_t* barriers, int count) = nullptr;
    // Ray k arrived at the transducer as echo n, or -1 when the echo list
    // was full and it was not recorded.
    void (*echo)(void* context, int k, int n) = nullptr;
};

// Traces the pulse through the barrier stack for the whole run. B = 1 thins
// the dots by intensity. The reference sweep, plain and obviously literal.
void run_reference(const BarrierTable& barriers, int B, const Scales& scales, RayTable& rays,
                   EchoList& echoes, RunObserver observer, Rules rules = Rules::classic);

// The sweep the programs use: the same tables, echoes and observer calls as
// run_reference, in the same order, at a cost that follows the moving rays.
void run(const BarrierTable& barriers, int B, const Scales& scales, RayTable& rays,
         EchoList& echoes, RunObserver observer, Rules rules = Rules::classic);

// Either of the two sweeps.
using Sweep = void (*)(const BarrierTable&, int, const Scales&, RayTable&, EchoList&,
                       RunObserver, Rules);

}  // namespace echolab
