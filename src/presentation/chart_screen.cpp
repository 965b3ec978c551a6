/*
 * Keeps one ChartScreen up to date from a screen's events and turns it into the title to show. The
 * hooks share a single state: opening resets it, showing lends it a layout, pointer and click
 * events narrow it to an echo, and saves and downloads put a timed message over it.
 */
#include "presentation/chart_screen.h"

#include <exception>
#include <memory>
#include <utility>

#include "presentation/pictures.h"
#include "presentation/readout.h"

namespace echolab {

void screen_opened(ChartScreen& s) {
    const int cycle = s.cycle + 1;
    s = ChartScreen{};
    s.cycle = cycle;
}

// The layout is borrowed, so it must outlive its showing or be replaced by null first. Null leaves
// `chart` as it was, which lets a download still be named between charts.
void screen_showing(ChartScreen& s, const ChartLayout* layout) {
    s.layout = layout;
    if (layout) s.chart = layout->chart;
}

// Both coordinates are set or cleared together; the click and title code tests only pointer_x
// before reading both.
void screen_pointer(ChartScreen& s, std::optional<int> x, std::optional<int> y) {
    if (!x || !y) {
        s.pointer_x.reset();
        s.pointer_y.reset();
        return;
    }
    s.pointer_x = x;
    s.pointer_y = y;
}

bool screen_click(ChartScreen& s) {
    s.clicked.reset();
    if (s.layout && s.pointer_x) s.clicked = spike_near(*s.layout, *s.pointer_x, *s.pointer_y);
    if (s.clicked) s.message.clear();
    return s.clicked.has_value();
}

void screen_message(ChartScreen& s, std::string title, double now) {
    s.message = std::move(title);
    s.message_until = now + message_seconds;
}

// Expiry happens here, when a title is asked for: a message set at 10.0 shows while now is below
// 14.0.
std::string screen_title(ChartScreen& s, double now) {
    if (!s.message.empty() && now < s.message_until) return s.message;
    s.message.clear();
    if (!s.layout || !s.pointer_x) return pointer_title(ChartLayout{}, -1, -1);
    // A nearer spike also ends the click: with spikes in columns 100 and 104, a click at 101 is
    // forgotten at 103.
    if (s.clicked && spike_near(*s.layout, *s.pointer_x, *s.pointer_y) != s.clicked) s.clicked.reset();
    return s.clicked ? spike_title(*s.layout, *s.clicked) : pointer_title(*s.layout, *s.pointer_x, *s.pointer_y);
}

ScreenHooks chart_screen_hooks() {
    struct State {
        ChartScreen screen;
        int downloads[2] = {0, 0};  // of this cycle, by chart
        std::string downloaded;     // the name of the last one
    };
    auto st = std::make_shared<State>();
    ScreenHooks hooks;
    hooks.frame_ms = frame_ms;
    hooks.message_ms = static_cast<int>(message_seconds * 1000);
    hooks.opened = [st] {
        screen_opened(st->screen);
        st->downloads[0] = st->downloads[1] = 0;
    };
    hooks.showing = [st](const ChartLayout* layout) { screen_showing(st->screen, layout); };
    // `clicked` is an index into one layout's spikes, so it must not carry over to the next chart.
    hooks.key_wait_begins = [st] { st->screen.clicked.reset(); };
    hooks.pointer = [st](std::optional<int> x, std::optional<int> y) { screen_pointer(st->screen, x, y); };
    hooks.click = [st] { return screen_click(st->screen); };
    hooks.save = [st](std::string_view png, double now) {
        ChartScreen& s = st->screen;
        if (!s.layout) return;  // between charts there is no picture to name
        try {
            screen_message(s, saved_title(save_picture(png, "", s.cycle, s.chart)), now);
        } catch (const std::exception& e) {
            screen_message(s, save_failed_title(e.what()), now);
        }
    };
    hooks.download = [st](double now) {
        ChartScreen& s = st->screen;
        // Counting before naming gives echolab-03-paths.png first, then echolab-03-paths-2.png.
        const int attempt = ++st->downloads[s.chart == Chart::paths ? 0 : 1];
        st->downloaded = picture_name(s.cycle, s.chart, attempt);
        screen_message(s, saved_title(st->downloaded), now);
        return st->downloaded;
    };
    hooks.download_refused = [st](double now) {
        screen_message(st->screen, save_failed_title("браузер не дал записать " + st->downloaded), now);
    };
    hooks.title = [st](double now) { return screen_title(st->screen, now); };
    return hooks;
}

}  // namespace echolab
