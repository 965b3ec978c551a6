// What a screen shows of a chart beyond its pixels, decided once for every
// screen: the title with the chart's values under the pointer, the echo a
// click named and when it is forgotten, a saved picture's message and how
// long it stays, and how often a screen presents while a run is drawn. The
// window and the page tell it what the user did through the hooks below
// and show what it says.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/screen_hooks.h"
#include "presentation/charts.h"

namespace echolab {

// Between two presents of a screen while a run is drawn or played back:
// about 60 frames a second.
inline constexpr int frame_ms = 16;
// How long a title tells of a saved picture (or a failed save) before it
// reads the chart again.
inline constexpr double message_seconds = 4.0;

struct ChartScreen {
    int cycle = 0;                          // screens opened so far: the cycle shown
    Chart chart = Chart::paths;             // the chart on the screen, or being drawn
    const ChartLayout* layout = nullptr;    // while a frame or a key wait shows a chart
    std::optional<int> pointer_x, pointer_y;  // surface pixel under the pointer
    std::optional<std::size_t> clicked;     // the echo a click named
    std::string message;                    // a saved picture, or why not
    double message_until = 0;               // on the screen's clock, in seconds
};

// The screen opened for the next cycle: nothing of the last one stays.
void screen_opened(ChartScreen& screen);
// A chart is shown from now on (a frame or a key wait), or none (nullptr).
void screen_showing(ChartScreen& screen, const ChartLayout* layout);
// The pointer is at surface pixel (x, y), or off the picture (nullopt).
void screen_pointer(ChartScreen& screen, std::optional<int> x, std::optional<int> y);
// A click at the pointer: names the echo near it, if any, in place of a
// message; true when it named one.
bool screen_click(ChartScreen& screen);
// A picture was saved (or not): `title` is the title to show for a while
// from `now`.
void screen_message(ChartScreen& screen, std::string title, double now);
// The title at `now`: a message while it lasts, else the echo a click named
// while the pointer stays on it, else what the chart says under the
// pointer, else plain "echolab". Forgets a message that ran out and a click
// the pointer left.
std::string screen_title(ChartScreen& screen, double now);

// A chart screen of its own behind the hooks a window or a page reports to:
// the window's Ctrl+S saves into the working folder (an existing file is
// never overwritten); the page's downloads are numbered from the second of
// the same chart in a cycle on, as a browser's downloads folder cannot be
// asked what it holds.
ScreenHooks chart_screen_hooks();

}  // namespace echolab
