// Whether a standard stream goes to a terminal. Apart from the terminal
// backend, so that a program without a dialogue on a terminal (the
// renderer) asks without linking the line editor.
#pragma once

namespace echolab {

// Whether standard error goes to a terminal (where a progress line can be
// rewritten in place).
bool stderr_is_terminal();

}  // namespace echolab
