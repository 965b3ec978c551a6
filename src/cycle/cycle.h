// The loop of cycles that is the program's whole life, and its exit status.
#pragma once

#include "platform/platform.h"
#include "simulation/simulation.h"

namespace echolab {

// Runs cycles until the student declines another one; returns the exit
// status (0 normally, 1 when graphics cannot be opened or input ended). The
// sweep is run, or run_reference to measure the two against each other.
int run_cycles(Console& console, Graphics& graphics, Sweep sweep = run);

}  // namespace echolab
