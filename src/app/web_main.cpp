// echolab on a web page: the same cycles on the page's terminal and canvas.
#include <memory>

#include "cycle/cycle.h"
#include "platform/platform.h"

int main() {
    echolab::Console console = echolab::web_console();
    // The surface is some 300 KB, more than a stack should hold.
    auto graphics = std::make_unique<echolab::Graphics>();
    graphics->io = echolab::web_graphics();
    echolab::web_ended(echolab::run_cycles(console, *graphics));
}
