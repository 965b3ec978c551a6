// The two graphics screens of a cycle: the path-time chart, over whose
// frame the simulation draws its dots, and the echo chart; where each puts
// its values.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/surface.h"
#include "simulation/simulation.h"

namespace echolab {

// Which of the two charts of a cycle is on the screen.
enum class Chart { paths, echoes };

// One echo on the echo chart: a spike in column x from the baseline up to
// row top.
struct Spike {
    std::int16_t x = 0;
    std::int16_t top = 0;
    float dt = 0;         // the echo's TIME
    float amplitude = 0;  // its INT
};

// Where a chart puts its values: which chart it is, its plot area and the
// scales its drawing uses. A screen reads values off the chart, and names a
// saved picture, from this alone.
struct ChartLayout {
    Chart chart = Chart::paths;
    // Plot area, edges included.
    std::int16_t left = 60, right = 540, top = 32, bottom = 288;
    // Path-time chart: x = decada * cm + 60, y = esec * t + 32 with t the
    // time of the tick labels (label i marks 10 i).
    // Echo chart: x = esec * dt + 60 (esec 0 when there is no time span),
    // y = 288 - decada * amplitude.
    float decada = 0;
    float esec = 0;
    std::vector<Spike> spikes;  // echo chart: one per recorded echo, in order
};

ChartLayout paths_layout(const Scales& scales);
ChartLayout echoes_layout(const EchoList& echoes);

// The frame of the path-time chart: axes, grids, tick labels, axis titles
// and one line per barrier. The simulation then draws its dots over it.
// Returns the chart's layout.
ChartLayout draw_paths_frame(Surface& surface, const BarrierTable& barriers, const Scales& scales);

// The caption of the path-time chart, a key, and a cleared screen.
void finish_paths_chart(Graphics& graphics, const ChartLayout& layout);

// The echo chart's frame: time grid and labels from the echo list, the
// amplitude grid, baseline and axis; no spikes, no caption. Returns the
// chart's layout.
ChartLayout draw_echo_frame(Surface& surface, const EchoList& echoes);

// The echo chart: its frame, one spike per echo, the caption, a key, and a
// cleared screen.
void draw_echo_chart(Graphics& graphics, const EchoList& echoes);

// Where a run drew on a chart: the pixels (y * screen_width + x) in which
// the chart as the program shows it differs from its frame alone, the
// letters of the chart's caption left out. Ascending.
std::vector<std::uint32_t> run_marks(const Surface& chart, const Surface& frame, Chart which);

}  // namespace echolab
