#include "presentation/charts.h"

#include <array>
#include <cassert>
#include <cstdio>
#include <string>

#include "numeric/numeric.h"

namespace echolab {
namespace {

// Tick labels "0" to "30".
const std::array<std::string, 31> numb = [] {
    std::array<std::string, 31> labels;
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = std::to_string(i);
    return labels;
}();
const std::array<const char*, 2> rasm = {" X, x10 см.", " t ,x10 мкС"};
const std::array<const char*, 2> prood = {
    "Зарисуйте график.  Для продолжения нажмите <<ENTER>>.",
    "Зарисуйте график.  Для продолжения нажмите <<ENTER>>.",
};

// Plot area of both charts.
constexpr std::int16_t left = 60, right = 540, top = 32, bottom = 288;

// Calls draw(i) for i = 0, 1, 2, ... while i is strictly below the bound.
// The bounds of the charts stay far below the 16-bit range; the cap only
// keeps an absurd bound from running away.
template <class Draw>
void for_each_below(Extended bound, Draw draw) {
    for (int i = 0; i < 32767 && Extended(i) < bound; ++i) draw(i);
}

void label(Surface& s, int i, std::int16_t x, std::int16_t y) {
    if (i < static_cast<int>(numb.size())) text_at(s, x, y, numb[static_cast<std::size_t>(i)]);
}

void vertical(Surface& s, std::int16_t x) { line(s, x, top, x, bottom); }
void horizontal(Surface& s, std::int16_t y) { line(s, left, y, right, y); }

}  // namespace

ChartLayout paths_layout(const Scales& scales) {
    ChartLayout layout;
    layout.chart = Chart::paths;
    layout.decada = scales.decada;
    layout.esec = scales.esec;
    return layout;
}

ChartLayout echoes_layout(const EchoList& e) {
    ChartLayout layout;
    layout.chart = Chart::echoes;
    // The time scale puts the last echo at the right end. Without an echo,
    // or with every echo at time 0, there is no time span to scale: no time
    // grid, and any spike stands at x = 60 where time 0 is.
    const float last = e.N > 0 ? e.TIME[static_cast<std::size_t>(e.N - 1)] : 0.0f;
    layout.esec = last > 0 ? store(ext(480.0f) / last) : 0.0f;
    layout.decada = 2.56f;  // pixels per amplitude unit: 100 spans 256
    for (int n = 0; n < e.N; ++n) {
        const auto at = static_cast<std::size_t>(n);
        Spike spike;
        spike.dt = e.TIME[at];
        spike.amplitude = e.INT[at];
        spike.x = trunc16(ext(spike.dt) * layout.esec + 60);
        spike.top = trunc16(288 - ext(spike.amplitude) * layout.decada);
        layout.spikes.push_back(spike);
    }
    return layout;
}

ChartLayout draw_paths_frame(Surface& s, const BarrierTable& b, const Scales& scales) {
    assert(b.Slog >= 1 && b.Slog < capacity &&
           "the path-time chart's grid follows the last barrier: there must be one");
    const float D = b.RCY[static_cast<std::size_t>(b.Slog - 1)];
    const float decada = scales.decada, esec = scales.esec, time = scales.time;

    set_color(s, 4);
    line(s, left, top, right, top);  // distance axis along the top
    set_color(s, 5);
    line(s, left, top, left, bottom);  // time axis down the left

    // The i = 0 grid lines fall on the axes and are drawn after them.
    set_color(s, 4);
    for_each_below(ext(D) / 2, [&](int i) { vertical(s, trunc16(ext(decada) * 2 * i + 60)); });
    set_color(s, 12);
    for_each_below(ext(D) / 10, [&](int i) { vertical(s, trunc16(ext(decada) * 10 * i + 60)); });
    for_each_below(ext(D) / 10, [&](int i) { label(s, i, trunc16(ext(decada) * 10 * i + 60), 26); });
    text_at(s, 545, 29, rasm[0]);

    set_color(s, 4);
    for_each_below(ext(time) / 2, [&](int i) { horizontal(s, trunc16(ext(esec) * 2 * i + 32)); });
    set_color(s, 12);
    for_each_below(ext(time) / 10, [&](int i) { horizontal(s, trunc16(ext(esec) * 10 * i + 32)); });
    for_each_below(ext(time) / 10, [&](int i) { label(s, i, 40, trunc16(ext(esec) * 10 * i + 32)); });
    text_at(s, 37, 294, rasm[1]);

    // Barrier lines in entry order; the last one sets the caption's colour.
    for (int i = 0; i < b.Slog; ++i) {
        set_color(s, 11);
        vertical(s, trunc16(ext(b.RCY[static_cast<std::size_t>(i)]) * decada + 60));
    }
    return paths_layout(scales);
}

void finish_paths_chart(Graphics& g, const ChartLayout& layout) {
    text_at(g.surface, 150, 300, prood[0]);  // in the colour of the last barrier line
    g.io.wait_key(g.surface, layout);
    clear_graphics(g.surface);
}

ChartLayout draw_echo_frame(Surface& s, const EchoList& e) {
    const ChartLayout layout = echoes_layout(e);
    const float last = e.N > 0 ? e.TIME[static_cast<std::size_t>(e.N - 1)] : 0.0f;
    const float esec = layout.esec, decada = layout.decada;

    set_color(s, 4);
    for_each_below(ext(last) / 2, [&](int i) { vertical(s, trunc16(ext(esec) * 2 * i + 60)); });
    set_color(s, 12);
    for_each_below(ext(last) / 10, [&](int i) {
        const std::int16_t x = trunc16(ext(esec) * 10 * i + 60);
        vertical(s, x);
        label(s, i, x, 290);
    });
    text_at(s, 545, 261, rasm[1]);

    set_color(s, 4);
    for_each_below(50, [&](int i) { horizontal(s, trunc16(ext(decada) * 2 * i + 32)); });
    set_color(s, 12);
    for_each_below(10, [&](int i) { horizontal(s, trunc16(ext(decada) * 10 * i + 32)); });
    set_color(s, 1);
    line(s, left, bottom, right, bottom);  // baseline
    set_color(s, 10);
    line(s, left, top, left, bottom);  // amplitude axis
    return layout;
}

void draw_echo_chart(Graphics& g, const EchoList& e) {
    Surface& s = g.surface;
    const ChartLayout layout = draw_echo_frame(s, e);
    set_color(s, 10);
    for (const Spike& spike : layout.spikes) line(s, spike.x, bottom, spike.x, spike.top);
    set_color(s, 11);
    text_at(s, 150, 300, prood[1]);
    g.io.wait_key(s, layout);
    clear_graphics(s);
}

std::vector<std::uint32_t> run_marks(const Surface& chart, const Surface& frame, Chart which) {
    Surface caption;
    set_color(caption, 15);
    text_at(caption, 150, 300, prood[which == Chart::paths ? 0 : 1]);
    std::vector<std::uint32_t> marks;
    for (std::size_t at = 0; at < chart.pixels.size(); ++at)
        if (chart.pixels[at] != frame.pixels[at] && caption.pixels[at] == 0)
            marks.push_back(static_cast<std::uint32_t>(at));
    return marks;
}

}  // namespace echolab
