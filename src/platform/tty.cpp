/*
 * Asks the C library whether standard error is a terminal, keeping no state.
 */
#include "platform/tty.h"

#include <unistd.h>

namespace echolab {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace echolab
