// echolab: the interactive program on the terminal and an SDL window.
#include <cstring>
#include <exception>
#include <iostream>

#include "cycle/cycle.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--help") == 0) {
            std::cout << "Usage: echolab\n"
                         "Echo sounding through a stack of reflecting barriers, for the\n"
                         "physics lab. Answer the questions in the terminal; the charts\n"
                         "appear in a window. If no window can open, the reason goes to\n"
                         "standard error unless that is the terminal: echolab 2>why.txt\n"
                         "\n"
                         "  --help     show this help and exit\n"
                         "  --version  show the version and exit\n";
            return 0;
        }
        if (std::strcmp(argv[a], "--version") == 0) {
            std::cout << "echolab " ECHOLAB_VERSION "\n";
            return 0;
        }
        std::cerr << "echolab: unknown option '" << argv[a] << "' (try --help)\n";
        return 2;
    }
    // Every way out passes here and puts the terminal back; signals do so in
    // their handlers, and exit() from a library through an atexit hook.
    echolab::Console console = echolab::terminal_console();
    int status = 0;
    try {
        echolab::Graphics graphics;
        graphics.io = echolab::window_graphics();
        status = echolab::run_cycles(console, graphics);
    } catch (const echolab::ProgramExit& exit) {
        status = exit.status;
    } catch (const std::exception& error) {
        echolab::restore_terminal();
        std::cerr << "\necholab: " << error.what() << '\n';
        status = 1;
    }
    echolab::restore_terminal();
    return status;
}
