#include "presentation/chart_screen.h"

#include <utility>

namespace echolab {

void screen_opened(ChartScreen& s) {
    const int cycle = s.cycle + 1;
    s = ChartScreen{};
    s.cycle = cycle;
}

void screen_showing(ChartScreen& s, const ChartLayout* layout) {
    s.layout = layout;
    if (layout) s.chart = layout->chart;
}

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

std::string screen_title(ChartScreen& s, double now) {
    if (!s.message.empty() && now < s.message_until) return s.message;
    s.message.clear();
    if (!s.layout || !s.pointer_x) return pointer_title(ChartLayout{}, -1, -1);
    if (s.clicked && spike_near(*s.layout, *s.pointer_x, *s.pointer_y) != s.clicked) s.clicked.reset();
    return s.clicked ? spike_title(*s.layout, *s.clicked) : pointer_title(*s.layout, *s.pointer_x, *s.pointer_y);
}

}  // namespace echolab
