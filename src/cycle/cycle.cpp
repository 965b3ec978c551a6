#include "cycle/cycle.h"

#include "dialogue/dialogue.h"
#include "presentation/presentation.h"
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

struct ScreenSink {
    Graphics* graphics;
    RunObserver watch;
};

// Dots go straight onto the open graphics screen, and only those that land
// on it; the end of every time step gives a window the chance to show them
// as they come. Splits and echoes go to the watcher, and only when it asked
// for them.
RunObserver screen_observer(ScreenSink& sink) {
    RunObserver observer;
    observer.context = &sink;
    observer.clip_width = screen_width;
    observer.clip_height = screen_height;
    observer.dot = [](void* context, std::int16_t x, std::int16_t y) {
        put_pixel(static_cast<ScreenSink*>(context)->graphics->surface, x, y, 10);
    };
    observer.step_done = [](void* context) {
        Graphics* g = static_cast<ScreenSink*>(context)->graphics;
        g->io.refresh(g->surface);
    };
    if (sink.watch.split)
        observer.split = [](void* context, int k, int i, int m) {
            const RunObserver& w = static_cast<ScreenSink*>(context)->watch;
            w.split(w.context, k, i, m);
        };
    if (sink.watch.echo)
        observer.echo = [](void* context, int k, int n) {
            const RunObserver& w = static_cast<ScreenSink*>(context)->watch;
            w.echo(w.context, k, n);
        };
    return observer;
}

}  // namespace

int run_cycles(Console& console, Graphics& graphics, CycleWatch watch, Sweep sweep) {
    // The tables live for the whole run; each cycle resets what it must.
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
    for (;;) {
        const std::int16_t Sizee = 5;  // rows of the echo report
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
        graphics.surface = Surface{};
        const int done = graphics.io.open();
        if (done != 0) {
            print_formatted(console, "Graphics error: %s\n\n\n", graphics_error_text(done).c_str());
            print(console, "        Press что-нибудь ... ");
            wait_key(console);
            return 1;
        }
        const Scales scales = set_scales(barriers);
        const ChartLayout paths = draw_paths_frame(graphics.surface, barriers, scales);
        ScreenSink sink{&graphics, watch.run};
        sweep(barriers, *B, scales, rays, echoes, screen_observer(sink));
        if (watch.ran) watch.ran(watch.run.context, *B, barriers, rays, echoes);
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
