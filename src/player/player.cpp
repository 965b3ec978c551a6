#include "player/player.h"

#include <cassert>
#include <utility>

#include "cycle/cycle.h"
#include "platform/console.h"
#include "presentation/report.h"

namespace echolab {
namespace {

// Valid only for a context set by both(), which stores the pair's address there.
const ObserverPair& pair_of(void* context) { return *static_cast<const ObserverPair*>(context); }

// A run of dropped splits for one side of a pair: as one call where it
// takes them so, else split by split.
void send_dropped(const RunObserver& o, int k, const std::int16_t* barriers, int count) {
    // With k = 3 and barriers {2, 5}, a side that has only split gets (3, 2, -1) and then (3, 5,
    // -1); a side with neither callback gets nothing.
    if (o.dropped_splits) {
        o.dropped_splits(o.context, k, barriers, count);
    } else if (o.split) {
        for (int j = 0; j < count; ++j) o.split(o.context, k, barriers[j], -1);
    }
}

// The state of one play: the cycle being played and its paths.
struct Player {
    const PlayWatch* watch;
    PathTracker paths;
    PlayedCycle cycle;
    ObserverPair observers;
};

// A callback missing from this test would be lost when it is the only one set, since both() would
// then return the other side alone. The clip size does not count.
bool watches_nothing(const RunObserver& o) {
    return !o.dot && !o.step_done && !o.swept && !o.split && !o.dropped_splits && !o.echo;
}

}  // namespace

// The result may point at the pair itself, so the pair must outlive it and stay where it is. Which
// callbacks get forwarded is settled here, so both sides must be filled in first.
RunObserver both(const ObserverPair& pair) {
    const RunObserver& a = pair.first;
    const RunObserver& b = pair.second;
    if (watches_nothing(b)) return a;
    if (watches_nothing(a)) return b;
    RunObserver o;
    // The cast only fits the untyped context; pair_of makes it const again.
    o.context = const_cast<ObserverPair*>(&pair);
    if (a.dot || b.dot) {
        assert((!a.dot || !b.dot || (a.clip_width == b.clip_width && a.clip_height == b.clip_height)) &&
               "both observers draw dots, with different clip areas");
        // The clip area comes from a side that draws, as the other's size may be unset.
        const RunObserver& drawing = a.dot ? a : b;
        o.clip_width = drawing.clip_width;
        o.clip_height = drawing.clip_height;
        o.dot = [](void* c, std::int16_t x, std::int16_t y) {
            const ObserverPair& p = pair_of(c);
            if (p.first.dot) p.first.dot(p.first.context, x, y);
            if (p.second.dot) p.second.dot(p.second.context, x, y);
        };
    }
    if (a.step_done || b.step_done)
        o.step_done = [](void* c) {
            const ObserverPair& p = pair_of(c);
            if (p.first.step_done) p.first.step_done(p.first.context);
            if (p.second.step_done) p.second.step_done(p.second.context);
        };
    if (a.swept || b.swept)
        o.swept = [](void* c, int rays) {
            const ObserverPair& p = pair_of(c);
            if (p.first.swept) p.first.swept(p.first.context, rays);
            if (p.second.swept) p.second.swept(p.second.context, rays);
        };
    if (a.split || b.split)
        o.split = [](void* c, int k, int i, int m) {
            const ObserverPair& p = pair_of(c);
            if (p.first.split) p.first.split(p.first.context, k, i, m);
            if (p.second.split) p.second.split(p.second.context, k, i, m);
        };
    // Taken as runs only when one side asks for them; the other then gets
    // them split by split.
    if (a.dropped_splits || b.dropped_splits)
        o.dropped_splits = [](void* c, int k, const std::int16_t* barriers, int count) {
            const ObserverPair& p = pair_of(c);
            send_dropped(p.first, k, barriers, count);
            send_dropped(p.second, k, barriers, count);
        };
    if (a.echo || b.echo)
        o.echo = [](void* c, int k, int n) {
            const ObserverPair& p = pair_of(c);
            if (p.first.echo) p.first.echo(p.first.context, k, n);
            if (p.second.echo) p.second.echo(p.second.context, k, n);
        };
    return o;
}

Played play(std::string answers, const PlayWatch& watch, Rules rules) {
    drop_byte_order_mark(answers);
    Played played;
    Console console = string_console(std::move(answers), played.transcript);
    if (watch.console) watch.console(console.io, played.transcript);

    // The callbacks below hold references to this object, so it must stay in place until
    // run_cycles returns.
    Player player{&watch, {}, {}, {}};
    player.cycle.number = 0;
    player.observers.first = watch.paths ? path_observer(player.paths) : RunObserver{};
    player.observers.second = watch.run;

    CycleWatch cycle_watch;
    cycle_watch.run = both(player.observers);
    cycle_watch.ran = [&p = player](std::int16_t B, const BarrierTable& barriers, const RayTable& rays,
                                    const EchoList& echoes) {
        p.cycle.B = B;
        p.cycle.barriers = barriers;
        p.cycle.rays = rays;
        p.cycle.echoes = echoes;
        // Stays empty when watch.paths is off, since nothing feeds the tracker then.
        p.cycle.paths = std::move(p.paths.echoes);
        p.paths = PathTracker{};  // the next run starts afresh
        if (p.watch->ran) p.watch->ran(p.cycle);
    };

    Graphics graphics;
    graphics.io.open = [&player] {
        // Counted before the callback, so the first cycle is 1 and closing reports the same
        // number.
        ++player.cycle.number;
        if (player.watch->opened) player.watch->opened(player.cycle.number);
        return 0;
    };
    graphics.io.wait_key = [&player](const Surface& surface, const ChartLayout& shown) {
        if (player.watch->chart) player.watch->chart(player.cycle, shown, surface);
    };
    graphics.io.close = [&player] {
        if (player.watch->closed) player.watch->closed(player.cycle.number);
    };
    played.status = run_cycles(console, graphics, cycle_watch, run, Pace::instant, rules);
    return played;
}

CycleKey cycle_key(const PlayedCycle& cycle, Rules rules) {
    CycleKey key;
    key.B = cycle.B;
    key.rules = rules;
    key.barriers = cycle.barriers;
    key.echoes = cycle.echoes;
    key.paths = cycle.paths;
    // The rays enter the key only through these notices; the cycle's number is left out, so equal
    // results under equal rules give equal keys wherever they occur.
    key.notices = capacity_notices(cycle.rays, cycle.echoes);
    return key;
}

}  // namespace echolab
