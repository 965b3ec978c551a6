// How a backend ends the program from outside the dialogue.
#pragma once

namespace echolab {

// Thrown by a backend when the user ends the program from outside the
// dialogue (the window was closed). The entry points catch it and return the
// status; the terminal is restored on the way out.
struct ProgramExit {
    int status;
};

}  // namespace echolab
