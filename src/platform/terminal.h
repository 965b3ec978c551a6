// The terminal backend: the console on standard input and output, and
// single keys from the controlling terminal (termios; echolab_terminal).
#pragma once

#include "platform/console.h"

namespace echolab {

// The console on standard input and output. Key waits read the controlling
// terminal in raw mode and return at once when there is none. Installs
// handlers that restore the terminal on SIGINT, SIGQUIT, SIGTERM and SIGHUP
// and end the program with 128 + the signal, and that give the shell its
// terminal mode back while the program is stopped with Ctrl+Z. A clear is
// the terminal's escape sequence, a line break where TERM is unset or
// "dumb", and a form feed when the output is no terminal.
Console terminal_console();

// Restores the terminal's mode if a key wait left it changed.
void restore_terminal();

// Single-key mode on the controlling terminal for as long as it lives: no
// echo, no Enter, Ctrl+C still interrupts. Without a controlling terminal it
// is not active and no key comes. Only a key pressed while it lives counts:
// whole lines typed or pasted before it, or arriving with the key, go to
// the console's line input when that is the same terminal; other keys
// pressed before it are dropped.
class TerminalKeys {
public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool active() const { return active_; }
    // Waits up to timeout_ms (-1: without limit) for one keystroke and takes
    // it. True when one was taken, or when the terminal hung up.
    bool take(int timeout_ms);

private:
    bool active_ = false;
};

}  // namespace echolab
