// What a graphics screen reports of the user's doing on the chart it shows,
// and what it asks back: the title to show, the frame time. The window and
// the page only report and show; what a pointer, a click or a save means is
// decided above the platform, once for every screen (the program fills these
// in with presentation/chart_screen.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/surface.h"

namespace echolab {

struct ScreenHooks {
    // Between two presents while a run is drawn or played back.
    int frame_ms = 0;
    // How long a title tells of a saved picture (the page keeps its own timer).
    int message_ms = 0;
    // The screen opened for the next cycle.
    std::function<void()> opened;
    // A chart is shown from now on (a frame or a key wait), or none (nullptr).
    std::function<void(const ChartLayout*)> showing;
    // A key wait begins, after the events from before it are taken: a click
    // from then names nothing.
    std::function<void()> key_wait_begins;
    // The pointer is at surface pixel (x, y), or off the picture (nullopt).
    std::function<void(std::optional<int> x, std::optional<int> y)> pointer;
    // A click at the pointer; true when it named something on the chart.
    std::function<bool()> click;
    // Ctrl+S in the window: the screen's picture as PNG bytes, to be saved
    // into the working folder, at `now` on the screen's clock.
    std::function<void(std::string_view png, double now)> save;
    // The page's save: the name of the next download of the chart shown.
    std::function<std::string(double now)> download;
    // The browser refused the last download.
    std::function<void(double now)> download_refused;
    // The title at `now` on the screen's clock, in seconds.
    std::function<std::string(double now)> title;
};

}  // namespace echolab
