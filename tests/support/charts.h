// A small echo chart shared by the tests that read charts on a screen.
#pragma once

#include "presentation/charts.h"
#include "simulation/simulation.h"

namespace echolab::testing_support {

// The echo chart whose last echo is at time 25 (19.2 pixels per time unit)
// with a first echo at time 5 of amplitude 100 and the last of amplitude 50:
// spikes at x 156 (up to y 32) and 540 (up to y 160).
inline ChartLayout two_echo_chart() {
    EchoList e;
    e.TIME[0] = 5;
    e.INT[0] = 100;
    e.TIME[1] = 25;
    e.INT[1] = 50;
    e.N = 2;
    return echoes_layout(e);
}

}  // namespace echolab::testing_support
