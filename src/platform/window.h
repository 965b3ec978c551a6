// The SDL window backend of the graphics screen (echolab_window).
#pragma once

#include <string>

#include "platform/screen_hooks.h"
#include "platform/surface.h"

namespace echolab {

// The graphics screen in an SDL window titled "echolab", at the largest
// whole scale that fits the display. Opening fails with -2 when SDL cannot
// start video on a display; the check says so without opening a window,
// starting SDL's video and stopping it again. A key wait takes a key from
// the window or the terminal; the pointer, clicks and Ctrl+S go to the
// hooks, and the title is theirs; F11 and Alt+Enter toggle full screen;
// closing the window throws ProgramExit{0}. A note, if given, ends every
// title after a dash ("echolab — Правила: физические").
GraphicsIo window_graphics(ScreenHooks hooks, std::string title_note = {});

}  // namespace echolab
