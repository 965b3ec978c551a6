// echolab on a web page: the same cycles on the page's terminal and canvas.
// The page passes "--pace PACE" (instant, normal or slow) and "--rules
// RULES" (classic or physical), as echolab takes them; otherwise a run is
// played back at the normal pace under the classic rules.
#include <cstring>
#include <memory>

#include "cycle/cycle.h"
#include "platform/console.h"
#include "platform/surface.h"
#include "platform/web.h"
#include "presentation/chart_screen.h"

int main(int argc, char** argv) {
    echolab::Pace pace = echolab::Pace::normal;
    echolab::Rules rules = echolab::Rules::classic;
    for (int a = 1; a + 1 < argc; ++a) {
        if (std::strcmp(argv[a], "--pace") == 0)
            if (const auto chosen = echolab::parse_pace(argv[a + 1])) pace = *chosen;
        if (std::strcmp(argv[a], "--rules") == 0)
            if (const auto chosen = echolab::parse_rules(argv[a + 1])) rules = *chosen;
    }
    echolab::Console console = echolab::web_console();
    // The surface is some 300 KB, more than a stack should hold.
    auto graphics = std::make_unique<echolab::Graphics>();
    graphics->io = echolab::web_graphics(echolab::chart_screen_hooks());
    echolab::web_ended(echolab::run_cycles(console, *graphics, {}, echolab::run, pace, rules));
}
