// The two graphics screens of a cycle and the echo report on the console.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "simulation/simulation.h"

namespace echolab {

// The frame of the path-time chart: axes, grids, tick labels, axis titles
// and one line per barrier. The simulation then draws its dots over it.
void draw_paths_frame(Surface& surface, const BarrierTable& barriers, const Scales& scales);

// The caption of the path-time chart, a key, and a cleared screen.
void finish_paths_chart(Graphics& graphics);

// The echo chart with its caption, a key, and a cleared screen.
void draw_echo_chart(Graphics& graphics, const EchoList& echoes);

// The echo report: one line for a single barrier, else a table of Sizee
// rows; then the capacity notices and a key.
void print_report(Console& console, const BarrierTable& barriers, const RayTable& rays,
                  const EchoList& echoes, std::int16_t Sizee);

// The report's closing lines about a full ray table or echo list, each with
// its line break; empty when neither filled up.
std::string capacity_notices(const RayTable& rays, const EchoList& echoes);

}  // namespace echolab
