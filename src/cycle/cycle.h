// The loop of cycles that is the program's whole life, and its exit status.
#pragma once

#include "platform/platform.h"
#include "simulation/simulation.h"

namespace echolab {

// What a tool may watch of each cycle beyond the screen and the console (the
// answer key). run.split and run.echo receive the run's splits and echoes;
// dots and step ends stay with the screen. ran, if set, is called with
// run.context after every run, before the charts, with the cycle's tables.
struct CycleWatch {
    RunObserver run;
    void (*ran)(void* context, std::int16_t B, const BarrierTable& barriers, const RayTable& rays,
                const EchoList& echoes) = nullptr;
};

// Runs cycles until the student declines another one; returns the exit
// status (0 normally, 1 when graphics cannot be opened or input ended). The
// sweep is run, or run_reference to measure the two against each other.
int run_cycles(Console& console, Graphics& graphics, CycleWatch watch = {}, Sweep sweep = run);

}  // namespace echolab
