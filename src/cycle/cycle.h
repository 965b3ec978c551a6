// The loop of cycles that is the program's whole life, and its exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/console.h"
#include "platform/surface.h"
#include "simulation/simulation.h"

namespace echolab {

// What a tool may watch of each cycle beyond the screen and the console (the
// answer key). run.split, run.dropped_splits and run.echo receive the run's
// splits and echoes, run.swept the rays swept in each step (a progress
// line), run.dot the dots that land on the screen, after the screen has
// them (the explorer's playback); step ends stay with the screen. ran, if
// set, is called after every run, before the charts, with the cycle's
// tables.
struct CycleWatch {
    RunObserver run;
    std::function<void(std::int16_t B, const BarrierTable& barriers, const RayTable& rays,
                       const EchoList& echoes)>
        ran;
};

// How a run is shown while it goes: at once, or played back so that the
// part of it that lands on the screen takes about 6 s (normal) or 20 s
// (slow) and a student can watch the pulses travel. Only the showing waits:
// the run, its picture and the console are the same at every pace.
enum class Pace { instant, normal, slow };

// "instant", "normal" or "slow"; nullopt for anything else.
std::optional<Pace> parse_pace(std::string_view name);
// The seconds the visible part of a run takes at this pace; 0 for instant.
double pace_seconds(Pace pace);
// The last time step to show `elapsed` seconds into a playback of `seconds`
// whose last change on the screen is at step `last`: steps are spread
// evenly, step 0 at once and `last` when the time is up.
std::int32_t step_due(double elapsed, double seconds, std::int32_t last);

// The dots of a run on a screen surface, as a cycle draws them: colour 10,
// only those that land on the screen. A cycle adds its window's refresh and
// its watcher to this; the benchmark times the sweep with it alone.
RunObserver screen_dots(Surface& surface);

// Runs cycles until the student declines another one; returns the exit
// status (0 normally, 1 when graphics cannot be opened or input ended). A
// screen that has a check is checked first, and one that cannot open ends
// the program with the graphics error before the first question. The
// sweep is run, or run_reference to measure the two against each other. A
// paced run is played back through graphics.io.frame, when the screen has
// one and a clock. Every run follows `rules`; the screens and the console
// are the same under either.
int run_cycles(Console& console, Graphics& graphics, CycleWatch watch = {}, Sweep sweep = run,
               Pace pace = Pace::instant, Rules rules = Rules::classic);

}  // namespace echolab
