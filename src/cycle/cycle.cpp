#include "cycle/cycle.h"

#include <memory>
#include <vector>

#include "dialogue/dialogue.h"
#include "presentation/charts.h"
#include "presentation/report.h"
#include "simulation/simulation.h"

namespace echolab {
namespace {

int input_ended(Console& console) {
    print(console, "\nВвод закончился.\n");
    return 1;
}

// The give-up screen for a student who keeps typing impossible reflection
// coefficients.
void Fin(Console& console) {
    clear_text(console);
    print(console, "Хватит пpикалываться. Обpатитесь за помощью к лабоpанту.");
    print(console, "Press что нибудь.");
    wait_key(console);
}

// The dots of a paced run, for playing it back: each pixel once, at the
// time step that first put a dot on it. Later dots on the same pixel change
// nothing on the screen.
struct FirstDots {
    struct Dot {
        std::int32_t step;
        std::int32_t pixel;  // y * screen_width + x
    };
    std::vector<std::uint8_t> dotted = std::vector<std::uint8_t>(screen_width * screen_height);
    std::vector<Dot> order;  // by step, as the run made them
    std::int32_t step = 0;   // the time step the run is in
};

struct ScreenSink {
    Graphics* graphics;
    RunObserver watch;
    FirstDots* paced;  // null: the window shows the run as it goes
};

void put_dot(Surface& surface, std::int16_t x, std::int16_t y) { put_pixel(surface, x, y, 10); }

// Dots go straight onto the open graphics screen, and only those that land
// on it. At the end of every time step a window shows them as they come, or
// a paced run notes the step for its playback. Splits and echoes go to the
// watcher, and only when it asked for them.
RunObserver screen_observer(ScreenSink& sink) {
    RunObserver observer = screen_dots(sink.graphics->surface);
    observer.context = &sink;
    observer.dot = [](void* context, std::int16_t x, std::int16_t y) {
        auto* sink = static_cast<ScreenSink*>(context);
        put_dot(sink->graphics->surface, x, y);
        if (sink->watch.dot) sink->watch.dot(sink->watch.context, x, y);
        if (FirstDots* p = sink->paced) {
            const std::int32_t pixel = y * screen_width + x;
            if (!p->dotted[static_cast<std::size_t>(pixel)]) {
                p->dotted[static_cast<std::size_t>(pixel)] = 1;
                p->order.push_back({p->step, pixel});
            }
        }
    };
    if (sink.paced || sink.graphics->io.refresh)
        observer.step_done = [](void* context) {
            auto* sink = static_cast<ScreenSink*>(context);
            if (sink->paced) {
                ++sink->paced->step;
            } else {
                Graphics* g = sink->graphics;
                g->io.refresh(g->surface);
            }
        };
    if (sink.watch.split)
        observer.split = [](void* context, int k, int i, int m) {
            const RunObserver& w = static_cast<ScreenSink*>(context)->watch;
            w.split(w.context, k, i, m);
        };
    if (sink.watch.dropped_splits)
        observer.dropped_splits = [](void* context, int k, const std::int16_t* barriers, int count) {
            const RunObserver& w = static_cast<ScreenSink*>(context)->watch;
            w.dropped_splits(w.context, k, barriers, count);
        };
    if (sink.watch.swept)
        observer.swept = [](void* context, int rays) {
            const RunObserver& w = static_cast<ScreenSink*>(context)->watch;
            w.swept(w.context, rays);
        };
    if (sink.watch.echo)
        observer.echo = [](void* context, int k, int n) {
            const RunObserver& w = static_cast<ScreenSink*>(context)->watch;
            w.echo(w.context, k, n);
        };
    return observer;
}

// Shows a finished run again from its bare frame, dot by dot in the order
// the run made them, spread over `seconds` of the screen's clock. The steps
// after the last change on the screen (rays beside it, or none moving any
// more) take no time at all. A frame refused by the screen ends it: the
// picture is then shown complete by the key wait that follows.
void play_back(Graphics& g, const Surface& frame, const FirstDots& dots, const ChartLayout& layout,
               double seconds) {
    if (dots.order.empty()) return;
    const auto shown = std::make_unique<Surface>(frame);
    const std::int32_t last = dots.order.back().step;
    const double start = g.io.clock();
    std::size_t next = 0;
    while (next < dots.order.size()) {
        const std::int32_t due = step_due(g.io.clock() - start, seconds, last);
        for (; next < dots.order.size() && dots.order[next].step <= due; ++next)
            shown->pixels[static_cast<std::size_t>(dots.order[next].pixel)] = 10;
        if (!g.io.frame(*shown, layout)) return;
    }
}

}  // namespace

std::optional<Pace> parse_pace(std::string_view name) {
    if (name == "instant") return Pace::instant;
    if (name == "normal") return Pace::normal;
    if (name == "slow") return Pace::slow;
    return std::nullopt;
}

double pace_seconds(Pace pace) {
    switch (pace) {
        case Pace::instant: return 0;
        case Pace::normal: return 6;
        case Pace::slow: return 20;
    }
    return 0;
}

std::int32_t step_due(double elapsed, double seconds, std::int32_t last) {
    if (!(elapsed < seconds) || seconds <= 0) return last;
    if (elapsed <= 0) return 0;
    return static_cast<std::int32_t>(elapsed / seconds * last);
}

RunObserver screen_dots(Surface& surface) {
    RunObserver observer;
    observer.context = &surface;
    observer.clip_width = screen_width;
    observer.clip_height = screen_height;
    observer.dot = [](void* context, std::int16_t x, std::int16_t y) {
        put_dot(*static_cast<Surface*>(context), x, y);
    };
    return observer;
}

int run_cycles(Console& console, Graphics& graphics, CycleWatch watch, Sweep sweep, Pace pace,
               Rules rules) {
    // The tables live for the whole run; each cycle resets what it must.
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
    // Said before anything is asked or read: the answers would be lost.
    if (graphics.io.check) {
        if (const int done = graphics.io.check(); done != 0) {
            print_formatted(console, "Graphics error: %s\n", graphics_error_text(done).c_str());
            return 1;
        }
    }
    for (;;) {
        const std::int16_t Sizee = report_table_rows;  // rows of the echo report
        std::int16_t err = 0;          // refused reflection coefficients

        clear_text(console);
        const std::optional<std::int16_t> B =
            ask_int(console, "Учет интенсивности в графиках. (O/1) :_____ ");
        if (!B) return input_ended(console);
        reset_tables(barriers, rays, echoes);

        switch (run_dialogue(console, barriers, err)) {
            case DialogueEnd::filled: break;
            case DialogueEnd::gave_up: Fin(console); return 0;
            case DialogueEnd::input_ended: return input_ended(console);
        }

        clear_text(console);
        const int done = graphics.io.open();
        if (done != 0) {
            print_formatted(console, "Graphics error: %s\n\n\n", graphics_error_text(done).c_str());
            print(console, "        Press что-нибудь ... ");
            wait_key(console);
            return 1;
        }
        const Scales scales = set_scales(barriers);
        const ChartLayout paths = draw_paths_frame(graphics.surface, barriers, scales);
        const double seconds = pace_seconds(pace);
        const bool paced = seconds > 0 && graphics.io.frame && graphics.io.clock;
        std::unique_ptr<FirstDots> dots;
        std::unique_ptr<Surface> frame;
        if (paced) {
            dots = std::make_unique<FirstDots>();
            frame = std::make_unique<Surface>(graphics.surface);
            if (graphics.io.refresh) graphics.io.refresh(graphics.surface);  // the bare frame while the run is made
        }
        ScreenSink sink{&graphics, watch.run, dots.get()};
        sweep(barriers, *B, scales, rays, echoes, screen_observer(sink), rules);
        if (paced) play_back(graphics, *frame, *dots, paths, seconds);
        if (watch.ran) watch.ran(*B, barriers, rays, echoes);
        finish_paths_chart(graphics, paths);
        draw_echo_chart(graphics, echoes);
        graphics.io.close();
        clear_text(console);  // leaving graphics leaves the text screen blank

        print_report(console, barriers, rays, echoes, Sizee);

        clear_text(console);
        const std::optional<std::int16_t> i = ask_int(console, "Еще цикл? (1/0)");
        // End of input here is a plain "no more cycles".
        if (!i || *i != 1) return 0;
    }
}

}  // namespace echolab
