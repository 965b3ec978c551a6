/*
 * Keeps a single terminal line up to date during a run. stderr_progress supplies the writer and
 * the clock, and progress_step counts time steps and decides when a line from progress_line is
 * due. The last step resets the count, so one Progress serves several runs in turn.
 */
#include "app/progress.h"

#include <chrono>
#include <cstdio>

#include "platform/tty.h"

namespace echolab {

Progress stderr_progress() {
    Progress p;
    if (!stderr_is_terminal()) return p;
    p.write = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    };
    p.seconds = [] {
        using clock = std::chrono::steady_clock;
        return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
    };
    return p;
}

std::string progress_line(int step, int rays, double seconds) {
    char text[128];
    std::snprintf(text, sizeof text, "echolab-render: step %d of %d, %d ray%s moving, %.1f s", step,
                  steps_per_run, rays, rays == 1 ? "" : "s", seconds);
    return text;
}

void progress_step(Progress& p, int rays) {
    if (!p.write) return;
    ++p.step;
    if (p.step == steps_per_run) {
        if (p.shown_at >= 0) p.write("\r\x1b[K");  // back to the start, cleared to the end
        p.step = 0;
        p.shown_at = -1;
        return;
    }
    // The clock is read every 64 steps: often enough, and cheap.
    if (p.step % 64 != 1) return;
    const double now = p.seconds();
    if (p.step == 1) p.started = now;
    const double elapsed = now - p.started;
    // Checks fall on steps 1, 65, 129 and so on; with the defaults the first line needs 1.0 s
    // elapsed, later ones 0.1 s since the last.
    if (elapsed < p.show_after || (p.shown_at >= 0 && now - p.shown_at < p.every)) return;
    p.write("\r" + progress_line(p.step, rays, elapsed) + "\x1b[K");
    p.shown_at = now;
}

}  // namespace echolab
