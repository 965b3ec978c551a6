// The progress line of echolab-render: once a run has gone on for about a
// second, one line on standard error (when that is a terminal) with the
// time step, the rays still moving and the time so far, rewritten as the
// run goes and erased when it ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace echolab {

inline constexpr int steps_per_run = 43989;  // time steps before dt reaches glass

struct Progress {
    std::function<void(std::string_view)> write;  // where the line goes; null: nowhere
    std::function<double()> seconds;              // a clock, in seconds
    double show_after = 1.0;                      // how long a run goes on unannounced
    double every = 0.1;                           // how often the line is rewritten
    // The run under way.
    int step = 0;
    double started = 0;
    double shown_at = -1;  // when the line was last written; < 0 never in this run
};

// Standard error's progress line when it is a terminal, else one that
// writes nothing.
Progress stderr_progress();

// "echolab-render: step 12000 of 43989, 850 rays moving, 3.2 s"
std::string progress_line(int step, int rays, double seconds);

// A time step of the run has ended with `rays` rays swept. The run's last
// step erases the line.
void progress_step(Progress& progress, int rays);

}  // namespace echolab
