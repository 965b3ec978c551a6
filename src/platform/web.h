// The web page's backends (the WebAssembly build only).
#pragma once

#include "platform/console.h"
#include "platform/screen_hooks.h"
#include "platform/surface.h"

namespace echolab {

// The console on the page's terminal: lines as the page's line editing
// sends them, keys (or a tap on the screen) for key waits.
Console web_console();
// The graphics screen as the page's canvas, shown in the console's place
// while open; the pointer, clicks and saves go to the hooks, and the title
// and the frame time are theirs. Never fails and never throws.
GraphicsIo web_graphics(ScreenHooks hooks);
// Tells the page that the program has ended with this status.
void web_ended(int status);

}  // namespace echolab
