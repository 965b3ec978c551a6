// The graphics screen in an SDL window (placeholder).
#include "platform/platform.h"

namespace echolab {

GraphicsIo window_graphics() {
    GraphicsIo io;
    io.open = [] { return -2; };
    io.refresh = [](const Surface&) {};
    io.wait_key = [](const Surface&) {};
    io.close = [] {};
    return io;
}

}  // namespace echolab
