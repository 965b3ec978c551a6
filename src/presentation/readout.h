// Reading a chart on the screen (a window's title, a browser page): what
// its axes say at a pixel, which spike a click means, and the titles that
// tell of them and of a saved picture.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "presentation/charts.h"

namespace echolab {

// What the chart's own axes say at pixel (x, y): on the path-time chart the
// distance in mm and the time in µs of its labels, on the echo chart the
// time of its labelled axis and the amplitude. Each is the decimal with the
// fewest digits that the chart maps to exactly that pixel; empty where the
// chart has no scale. nullopt outside the plot area.
struct Reading {
    std::string first;
    std::string second;
};
std::optional<Reading> read_chart(const ChartLayout& layout, int x, int y);

// The spike within 3 px of (x, y), the nearest (on a tie the later echo,
// drawn over the other): its index in layout.spikes.
std::optional<std::size_t> spike_near(const ChartLayout& layout, int x, int y);

// Window titles: the reading at (x, y), plain "echolab" off the plot area;
// a clicked echo with its number, its time as the report prints it and its
// amplitude; a saved picture; a save that failed and why.
std::string pointer_title(const ChartLayout& layout, int x, int y);
std::string spike_title(const ChartLayout& layout, std::size_t spike);
std::string saved_title(std::string_view file);
std::string save_failed_title(std::string_view reason);

}  // namespace echolab
