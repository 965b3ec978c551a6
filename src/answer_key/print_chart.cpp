#include "answer_key/answer_key.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

namespace echolab {

std::uint32_t print_color(int index) {
    switch (index) {
        case 0: return 0xFFFFFF;  // the black screen is the white paper
        case 4: return 0xCCCCCC;  // minor grid
        case 12: return 0x808080; // major grid, tick labels
        default: return 0x000000; // axes, barrier lines, spikes, dots, titles
    }
}

namespace {

// The print colour of every pixel of the area, as SVG rectangles.
template <class ColorAt>
std::string svg_of(ColorAt color_at, int x0, int y0, int width, int height, std::string_view css_class) {
    // Runs of equal pixels along each row, merged downwards while the next
    // row has the same run: a vertical line is one rectangle, a text a few
    // dozen.
    struct Rect {
        int x, y, w, h;
        std::uint32_t color;
    };
    std::vector<Rect> done;
    std::map<std::tuple<int, int, std::uint32_t>, Rect> open;  // by x, w, colour
    for (int y = y0; y <= y0 + height; ++y) {
        std::map<std::tuple<int, int, std::uint32_t>, Rect> next;
        if (y < y0 + height) {
            for (int x = x0; x < x0 + width;) {
                const std::uint32_t color = color_at(x, y);
                int end = x + 1;
                while (end < x0 + width && color_at(end, y) == color) ++end;
                if (color != print_color(0)) {
                    const auto key = std::make_tuple(x, end - x, color);
                    const auto above = open.find(key);
                    Rect r = above != open.end() ? above->second : Rect{x, y, end - x, 0, color};
                    if (above != open.end()) open.erase(above);
                    ++r.h;
                    next.emplace(key, r);
                }
                x = end;
            }
        }
        for (const auto& [key, r] : open) done.push_back(r);
        open = std::move(next);
    }
    // One group per colour, rectangles in reading order: the same surface
    // always gives the same text.
    std::map<std::uint32_t, std::vector<Rect>> by_color;
    for (const Rect& r : done) by_color[r.color].push_back(r);
    char text[160];
    std::snprintf(text, sizeof text,
                  "<svg class=\"%.*s\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"%d %d %d %d\" "
                  "shape-rendering=\"crispEdges\">\n",
                  static_cast<int>(css_class.size()), css_class.data(), x0, y0, width, height);
    std::string svg = text;
    for (auto& [color, rects] : by_color) {
        std::sort(rects.begin(), rects.end(),
                  [](const Rect& a, const Rect& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
        std::snprintf(text, sizeof text, "<g fill=\"#%06X\">", static_cast<unsigned>(color));
        svg += text;
        for (const Rect& r : rects) {
            std::snprintf(text, sizeof text, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>", r.x,
                          r.y, r.w, r.h);
            svg += text;
        }
        svg += "</g>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace

std::string chart_svg(const Surface& s, int x0, int y0, int width, int height,
                      std::string_view css_class) {
    return svg_of([&s](int x, int y) { return print_color(pixel_at(s, x, y)); }, x0, y0, width, height,
                  css_class);
}

std::string filled_chart_svg(const Surface& frame, const std::vector<std::uint32_t>& marks, int x0,
                             int y0, int width, int height, std::string_view css_class) {
    const auto color_at = [&](int x, int y) {
        const auto at = static_cast<std::uint32_t>(y * screen_width + x);
        return std::binary_search(marks.begin(), marks.end(), at) ? run_print_color
                                                                  : print_color(pixel_at(frame, x, y));
    };
    return svg_of(color_at, x0, y0, width, height, css_class);
}

}  // namespace echolab
