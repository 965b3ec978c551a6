// The loop of cycles that is the program's whole life, and its exit status.
#pragma once

#include "platform/platform.h"

namespace echolab {

// Runs cycles until the student declines another one; returns the exit
// status (0 normally, 1 when graphics cannot be opened or input ended).
int run_cycles(Console& console, Graphics& graphics);

}  // namespace echolab
