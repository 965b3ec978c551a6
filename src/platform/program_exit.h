// How a backend ends the program from outside the dialogue.
#pragma once

namespace echolab {

// Thrown by a backend when the user ends the program from outside the
// dialogue (the window was closed, Ctrl+C in it, the terminal's output lost),
// from any of its calls, a run's refresh too. It passes through the sweep and
// the cycle loop, which hold nothing to let go; the entry points catch it and
// return the status, and the terminal is restored on the way out.
struct ProgramExit {
    int status;
};

}  // namespace echolab
