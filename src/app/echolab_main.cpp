// echolab: the interactive program on the terminal and an SDL window.
#include <cstring>
#include <exception>
#include <iostream>

#include "cycle/cycle.h"
#include "platform/platform.h"

constexpr const char* usage = "Usage: echolab [--help | --version]\n";

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--help") == 0) {
            std::cout << usage
                      << "Echo sounding through a stack of reflecting barriers, for the\n"
                         "physics lab. Answer the questions in the terminal; the charts\n"
                         "appear in a window.\n"
                         "\n"
                         "Keys: at a chart or the echo report, any key (in the window or\n"
                         "the terminal) goes on. Lines typed or pasted ahead are kept for the\n"
                         "questions that follow. Ctrl+C (in the window or the terminal),\n"
                         "Ctrl+\\ (in the terminal) and closing the window end the program at\n"
                         "once; Ctrl+D at a question ends the input.\n"
                         "\n"
                         "  --help     show this help and exit\n"
                         "  --version  show the version and exit\n";
            return 0;
        }
        if (std::strcmp(argv[a], "--version") == 0) {
            std::cout << "echolab " ECHOLAB_VERSION "\n";
            return 0;
        }
        // The program takes no arguments besides the two options.
        const bool option = argv[a][0] == '-' && argv[a][1] != '\0';
        std::cerr << "echolab: " << (option ? "unknown option '" : "unexpected argument '")
                  << argv[a] << "'\n"
                  << usage;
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
