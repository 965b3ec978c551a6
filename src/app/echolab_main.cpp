// echolab: the interactive program on the terminal and an SDL window.
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "cycle/cycle.h"
#include "platform/program_exit.h"
#include "platform/console.h"
#include "platform/launch.h"
#include "platform/surface.h"
#include "platform/terminal.h"
#include "platform/window.h"
#include "presentation/chart_screen.h"
#include "presentation/report.h"

namespace {

const char* const usage =
    "Usage: echolab [--pace PACE] [--rules RULES] [--help] [--version]\n"
    "       echolab --explore\n"
    "Echo sounding through a stack of reflecting barriers, for the\n"
    "physics lab. Answer the questions in the terminal; the charts\n"
    "appear in a window. Without a display echolab says so before the\n"
    "first question and ends (status 1); there echolab-render plays the\n"
    "same answers into files: echolab-render -o out answers.txt writes\n"
    "the terminal's text and the charts as PNG images. Why no window can\n"
    "open goes to standard error unless that is the terminal:\n"
    "echolab 2>why.txt\n"
    "\n"
    "  --pace PACE  how the pulses are shown travelling on the path-time\n"
    "               chart: normal (about 6 s, the default), slow (about\n"
    "               20 s) or instant\n"
    "  --rules RULES  classic (the default): the program's own rules, from\n"
    "               which lab manuals and keys are made; physical: a pulse\n"
    "               coming back through a barrier keeps the transmitted\n"
    "               share, and a faded pulse no longer stops the ones after\n"
    "               it. The window's title names the physical rules\n"
    "  --explore    open the explorer (\"Исследование\": the stack editor beside\n"
    "               both charts, every echo's path, measuring, comparing) in\n"
    "               the desktop's browser, and exit\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "A value may also follow an equals sign (--pace=slow); each option may be\n"
    "given once.\n"
    "\n"
    "In the window:\n"
    "  a key or a click            during a run: show the rest of it at once\n"
    "  a key                       at a finished chart: go on (a held key once,\n"
    "                              not with its auto-repeat)\n"
    "  pointer over a chart        its values at the pointer, in the title\n"
    "  click on an echo's spike    that echo's number, time and amplitude\n"
    "  Ctrl+S                      save the chart as echolab-CC-paths.png or\n"
    "                              echolab-CC-echoes.png (CC the cycle)\n"
    "  F11, Alt+Enter              full screen and back (kept for the next\n"
    "                              cycle's window)\n"
    "  Ctrl+C                      end the program (status 130)\n"
    "  closing the window          end the program (status 0)\n"
    "\n"
    "In the terminal:\n"
    "  a key                       at a finished chart or the echo report: go on\n"
    "  Ctrl+C, Ctrl+\\              end the program (status 130, 131)\n"
    "  Ctrl+D                      at a question: end the input\n"
    "  Left, Right, Home, End,     edit the answer being typed\n"
    "  Backspace, Delete\n"
    "  Up, Down                    bring back the session's earlier answers\n"
    "  Ctrl+Z                      stop; continued (fg), the question is\n"
    "                              shown again\n"
    "\n"
    "Lines typed or pasted ahead (a whole session at the first question, one\n"
    "value per line or all on one line) answer the questions that follow; the\n"
    "charts and the echo report still wait for a key pressed once they are\n"
    "finished.\n";

// A command-line error: what was wrong, and the usage line.
int bad_option(const std::string& message) {
    const std::string_view help = usage;
    std::cerr << "echolab: " << message << '\n' << help.substr(0, help.find('\n') + 1);
    return 2;
}

// The explorer's page, where the build put it: the installed page, or in a
// source tree the browser edition of tools/web.sh, opened at #explore.
int explore() {
    const std::filesystem::path page = ECHOLAB_EXPLORER_HTML;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec)) {
        std::cerr << "echolab: the explorer's page " << page.string() << " is missing"
                  << (ECHOLAB_EXPLORER_INSTALLED ? "" : " (build it with bash tools/web.sh)") << '\n';
        return 1;
    }
    std::string error;
    const int status = echolab::open_url(echolab::file_url(page, "explore"), error);
    if (status < 0) {
        std::cerr << "echolab: " << error << '\n';
        return 1;
    }
    if (status != 0) std::cerr << "echolab: xdg-open could not open " << page.string() << '\n';
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    static constexpr echolab::OptionSpec known[] = {
        {"--pace", "instant, normal or slow", false,
         [](const std::string& name) {
             return echolab::parse_pace(name)
                        ? std::string()
                        : "--pace: unknown pace '" + name + "', not instant, normal or slow";
         }},
        {"--rules", "classic or physical", false,
         [](const std::string& name) {
             return echolab::parse_rules(name)
                        ? std::string()
                        : "--rules: unknown rules '" + name + "', not classic or physical";
         }},
        {"--explore", "", true},
        {"--help", "", true},
        {"--version", "", true},
    };
    const echolab::CommandLine line = echolab::parse_command_line(argc, argv, known, 0);
    if (!line.error.empty()) return bad_option(line.error);
    if (echolab::option_value(line, "--help")) {
        std::cout << usage;
        return 0;
    }
    if (echolab::option_value(line, "--version")) {
        std::cout << "echolab " ECHOLAB_VERSION "\n";
        return 0;
    }
    if (echolab::option_value(line, "--explore")) return explore();
    const std::string* pace_name = echolab::option_value(line, "--pace");
    const echolab::Pace pace = pace_name ? *echolab::parse_pace(*pace_name) : echolab::Pace::normal;
    const std::string* rules_given = echolab::option_value(line, "--rules");
    const echolab::Rules rules = rules_given ? *echolab::parse_rules(*rules_given) : echolab::Rules::classic;
    // Every way out passes here and puts the terminal back; signals do so in
    // their handlers, and exit() from a library through an atexit hook.
    echolab::Console console = echolab::terminal_console();
    int status = 0;
    try {
        echolab::Graphics graphics;
        graphics.io = echolab::window_graphics(echolab::chart_screen_hooks(), std::string(echolab::rules_note(rules)));
        status = echolab::run_cycles(console, graphics, {}, echolab::run, pace, rules);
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
