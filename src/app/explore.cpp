#include "app/explore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "answer_key/answer_key.h"
#include "numeric/numeric.h"
#include "player/player.h"
#include "presentation/report.h"

namespace echolab {
namespace {

constexpr float ted = RunConstants::ted;
// A pulse split more often than this keeps no further events: a stack whose
// ray table is full splits without end, and its key shows such paths cut
// short too.
constexpr int deepest = 2 * path_tokens_kept;
constexpr std::size_t most_nodes = 2'000'000;

// Follows the run's events into the tree of an Exploration.
struct Recorder {
    Exploration* x = nullptr;
    const ExploreProgress* progress = nullptr;
    PathTracker paths;
    std::vector<std::int32_t> current = std::vector<std::int32_t>(capacity, -1);  // by ray
    std::vector<std::int16_t> depth_of;                                           // by node
    std::int32_t step = 0;
    float dt = 0;
    int cycle = 0;
    bool done = false;  // the first cycle's charts are there
};

std::int32_t add_node(Recorder& r, TrackNode node, std::int32_t parent) {
    Exploration& x = *r.x;
    const int depth = parent < 0 ? 0 : r.depth_of[static_cast<std::size_t>(parent)] + 1;
    if (depth > deepest || x.nodes.size() >= most_nodes) {
        x.followed = false;
        return -1;
    }
    node.parent = parent;
    node.step = r.step;
    node.dt = r.dt;
    x.nodes.push_back(node);
    r.depth_of.push_back(static_cast<std::int16_t>(depth));
    return static_cast<std::int32_t>(x.nodes.size() - 1);
}

void on_split(Recorder& r, int k, int i, int m) {
    if (r.cycle != 1) return;
    note_split(r.paths, k, i, m);
    const std::int32_t from = r.current[static_cast<std::size_t>(k)];
    if (from < 0) {
        if (m >= 0) r.current[static_cast<std::size_t>(m)] = -1;
        return;
    }
    if (m >= 0) {
        TrackNode up;
        up.kind = TrackNode::Kind::up;
        up.ray = static_cast<std::int16_t>(m);
        up.barrier = static_cast<std::int16_t>(i);
        r.current[static_cast<std::size_t>(m)] = add_node(r, up, from);
    }
    TrackNode down;
    down.kind = TrackNode::Kind::down;
    down.ray = static_cast<std::int16_t>(k);
    down.barrier = static_cast<std::int16_t>(i);
    r.current[static_cast<std::size_t>(k)] = add_node(r, down, from);
}

PlayWatch watch_for(Recorder& r) {
    PlayWatch w;
    w.run.context = &r;
    w.run.split = [](void* c, int k, int i, int m) {
        on_split(*static_cast<Recorder*>(c), k, i, m);
    };
    w.run.dropped_splits = [](void* c, int k, const std::int16_t* barriers, int count) {
        for (int j = 0; j < count; ++j) on_split(*static_cast<Recorder*>(c), k, barriers[j], -1);
    };
    w.run.echo = [](void* c, int k, int n) {
        Recorder& r = *static_cast<Recorder*>(c);
        if (r.cycle != 1) return;
        note_echo(r.paths, k, n);
        const std::int32_t from = r.current[static_cast<std::size_t>(k)];
        if (n < 0) {
            r.current[static_cast<std::size_t>(k)] = -1;
            return;
        }
        Exploration& x = *r.x;
        if (x.echo_node.size() <= static_cast<std::size_t>(n))
            x.echo_node.resize(static_cast<std::size_t>(n) + 1, -1);
        if (from < 0) return;
        TrackNode echo;
        echo.kind = TrackNode::Kind::echo;
        echo.ray = static_cast<std::int16_t>(k);
        echo.echo = static_cast<std::int16_t>(n);
        // Where the run stands the ray before it puts it behind the stack
        // (the arrival's step moves it less than one step from 0).
        echo.x = 0;
        const std::int32_t node = add_node(r, echo, from);
        x.echo_node[static_cast<std::size_t>(n)] = node;
        r.current[static_cast<std::size_t>(k)] = node;
    };
    w.run.dot = [](void* c, std::int16_t px, std::int16_t py) {
        Recorder& r = *static_cast<Recorder*>(c);
        std::int32_t& first = r.x->first_step[static_cast<std::size_t>(py * screen_width + px)];
        if (first < 0) first = r.step;
    };
    w.run.swept = [](void* c, int) {
        Recorder& r = *static_cast<Recorder*>(c);
        ++r.step;
        r.dt = store(ext(ted) + r.dt);
        if (r.progress && *r.progress && r.step % 2048 == 0) (*r.progress)(r.step);
    };
    w.ran = [&r](const PlayedCycle& cycle) {
        if (cycle.number != 1) return;
        const BarrierTable& barriers = cycle.barriers;
        const RayTable& rays = cycle.rays;
        const EchoList& echoes = cycle.echoes;
        Exploration& x = *r.x;
        x.B = cycle.B;
        x.barriers = barriers;
        // A split stands the ray on its barrier.
        for (TrackNode& n : x.nodes)
            if (n.barrier >= 0) n.x = barriers.RCY[static_cast<std::size_t>(n.barrier)];
        x.rays = rays;
        x.echoes = echoes;
        x.notices = capacity_notices(rays, echoes);
        x.paths = std::move(r.paths.echoes);
        x.paths.resize(static_cast<std::size_t>(echoes.N));
        x.echo_node.resize(static_cast<std::size_t>(echoes.N), -1);
        const Scales scales = set_scales(barriers);
        x.paths_layout = paths_layout(scales);
        x.echo_layout = echoes_layout(echoes);
        draw_paths_frame(x.paths_frame, barriers, scales);
    };
    return w;
}

// The leg's medium after an event: ray 0 starts in medium 0, a split's
// transmitted pulse goes on behind the barrier, its reflection in front; an
// echo changes nothing.
float medium_after(const Exploration& x, const TrackNode& n, float before) {
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    switch (n.kind) {
        case TrackNode::Kind::start:
            return x.barriers.q[0];
        case TrackNode::Kind::down:
            return x.barriers.q[at(n.barrier + 1)];
        case TrackNode::Kind::up:
            return x.barriers.q[at(n.barrier)];
        case TrackNode::Kind::echo:
            return before;
    }
    return before;
}

// Whether the pulse was coming back towards the transducer on the leg that
// ends at event n: after a split's turned share, and after an echo (the ray
// keeps its way, from behind the stack).
bool returning(const Exploration& x, const TrackNode& from) {
    if (from.kind == TrackNode::Kind::up) return true;
    if (from.kind == TrackNode::Kind::echo)
        return from.parent >= 0 && returning(x, x.nodes[static_cast<std::size_t>(from.parent)]);
    return false;
}

// Whether split n gave its pulse the reflected share R: the classic rules
// give it to the pulse that turns towards the transducer, the physical ones
// to the pulse that turns round, whichever way that is.
bool reflected_share(const Exploration& x, const TrackNode& n, const TrackNode& from) {
    const bool up = n.kind == TrackNode::Kind::up;
    if (x.rules == Rules::classic) return up;
    return up != returning(x, from);
}

// The amplitude at every event, replayed as the sweep forms it: the leg's
// steps each multiply by e^(-q ted) and round, then the split's share. A new
// reflected ray is swept in the step that made it, after the older rays; a
// ray that went on is swept again from the next step.
void replay_amplitudes(Exploration& x) {
    std::vector<float> leg_q(x.nodes.size(), 0);
    for (std::size_t c = 0; c < x.nodes.size(); ++c) {
        TrackNode& n = x.nodes[c];
        if (n.kind == TrackNode::Kind::start) {
            n.before = n.after = RunConstants::A;
            leg_q[c] = medium_after(x, n, 0);
            continue;
        }
        const TrackNode& p = x.nodes[static_cast<std::size_t>(n.parent)];
        const bool swept_at_start =
            p.kind == TrackNode::Kind::start || p.kind == TrackNode::Kind::up;
        n.sweeps = n.step - p.step + (swept_at_start ? 1 : 0);
        n.q = leg_q[static_cast<std::size_t>(n.parent)];
        float a = p.after;
        if (n.q != 0 && !std::isnan(a)) {
            const Extended fade = ext(exp_attenuation(static_cast<double>(-ext(n.q) * ted)));
            for (int s = 0; s < n.sweeps && a != 0; ++s) a = store(fade * a);
        }
        n.before = a;
        if (n.kind == TrackNode::Kind::down || n.kind == TrackNode::Kind::up) {
            const float koef = x.barriers.koef[static_cast<std::size_t>(n.barrier)];
            n.after = reflected_share(x, n, p) ? store(ext(koef) * a) : store((1 - ext(koef)) * a);
        } else {
            n.after = a;
        }
        leg_q[c] = medium_after(x, n, n.q);
    }
}

// Surface pixel of an event on the path-time chart, as the dots are put
// (not truncated); the leg after an echo starts behind the stack.
std::pair<double, double> node_point(const Exploration& x, const TrackNode& n, bool leaving) {
    const double decada = x.paths_layout.decada;
    const double cm = leaving && n.kind == TrackNode::Kind::echo ? 1000.0 : n.x;
    return {cm * decada + 60, static_cast<double>(n.dt) * decada + 32};
}

// Marks the pixels within 2 px of the segment, clipped to the screen.
void rasterize(std::vector<std::int32_t>& map, std::pair<double, double> a,
               std::pair<double, double> b, std::int32_t value) {
    // Liang-Barsky against the screen and a margin for the brush.
    double t0 = 0, t1 = 1;
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.first + 3, screen_width + 2 - a.first, a.second + 3,
                         screen_height + 2 - a.second};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1) return;
    const double x0 = a.first + t0 * dx, y0 = a.second + t0 * dy;
    const double x1 = a.first + t1 * dx, y1 = a.second + t1 * dy;
    const int steps =
        static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))) + 1;
    for (int s = 0; s <= steps; ++s) {
        const double f = static_cast<double>(s) / steps;
        const int cx = static_cast<int>(std::floor(x0 + f * (x1 - x0)));
        const int cy = static_cast<int>(std::floor(y0 + f * (y1 - y0)));
        for (int yy = cy - 2; yy <= cy + 2; ++yy)
            for (int xx = cx - 2; xx <= cx + 2; ++xx)
                if (xx >= 0 && yy >= 0 && xx < screen_width && yy < screen_height)
                    map[static_cast<std::size_t>(yy * screen_width + xx)] = value;
    }
}

void map_tracks(Exploration& x) {
    std::vector<std::int32_t> leg_of(x.nodes.size(), -1);
    for (std::size_t n = 0; n < x.echo_node.size(); ++n) {
        for (std::int32_t c = x.echo_node[n];
             c >= 0 && x.nodes[static_cast<std::size_t>(c)].parent >= 0;
             c = x.nodes[static_cast<std::size_t>(c)].parent) {
            std::int32_t& leg = leg_of[static_cast<std::size_t>(c)];
            if (leg < 0) {
                leg = static_cast<std::int32_t>(x.legs.size());
                x.legs.push_back({c, {}});
            }
            x.legs[static_cast<std::size_t>(leg)].echoes.push_back(static_cast<std::int16_t>(n));
        }
    }
    x.track_at.assign(static_cast<std::size_t>(screen_width * screen_height), -1);
    // Older legs first, so a later pulse over the same pixels is the one named.
    std::vector<std::int32_t> order(x.legs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return x.legs[static_cast<std::size_t>(a)].node < x.legs[static_cast<std::size_t>(b)].node;
    });
    for (const std::int32_t leg : order) {
        const TrackNode& end =
            x.nodes[static_cast<std::size_t>(x.legs[static_cast<std::size_t>(leg)].node)];
        const TrackNode& from = x.nodes[static_cast<std::size_t>(end.parent)];
        rasterize(x.track_at, node_point(x, from, true), node_point(x, end, false), leg);
    }
}

// ---------------------------------------------------------------------------
// JSON

void put_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", static_cast<unsigned>(c));
            out += e;
        } else {
            out += c;
        }
    }
    out += '"';
}

// A text that reads back as the same double; null for what JSON has no
// number for.
void put_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // 17 digits read back as the same double, so a float's value arrives
    // exactly.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    out += text;
}

// A value as a number rounded to hundredths, for the page to print.
double hundredths(double v) { return std::round(v * 100) / 100; }

struct Json {
    std::string out;
    bool first = true;
    void key(std::string_view name) {
        if (!first) out += ',';
        first = false;
        put_string(out, name);
        out += ':';
    }
    void str(std::string_view name, std::string_view v) {
        key(name);
        put_string(out, v);
    }
    void num(std::string_view name, double v) {
        key(name);
        put_number(out, v);
    }
    void boolean(std::string_view name, bool v) {
        key(name);
        out += v ? "true" : "false";
    }
    template <class F>
    void object(std::string_view name, F body) {
        key(name);
        open('{', body, '}');
    }
    template <class F>
    void array(std::string_view name, F body) {
        key(name);
        open('[', body, ']');
    }
    template <class F>
    void open(char o, F body, char c) {
        out += o;
        first = true;
        body();
        out += c;
        first = false;
    }
    // An element of an array.
    template <class F>
    void element(char o, F body, char c) {
        if (!first) out += ',';
        open(o, body, c);
    }
    void element_str(std::string_view v) {
        if (!first) out += ',';
        first = false;
        put_string(out, v);
    }
    void element_num(double v) {
        if (!first) out += ',';
        first = false;
        put_number(out, v);
    }
    // An element [a, b]: a spike's x and top.
    void element_pair(double a, double b) {
        element(
            '[',
            [&] {
                element_num(a);
                element_num(b);
            },
            ']');
    }
};

}  // namespace

std::unique_ptr<Exploration> explore(std::string_view answers, Rules rules,
                                     const ExploreProgress& progress) {
    auto x = std::make_unique<Exploration>();
    x->rules = rules;
    x->first_step.assign(static_cast<std::size_t>(screen_width * screen_height), -1);
    Recorder r;
    r.x = x.get();
    r.progress = &progress;

    PlayWatch watch = watch_for(r);
    // The first cycle only: once its charts are there the answers end.
    watch.console = [&r](ConsoleIo& io, const std::string&) {
        io.read_line = [read = io.read_line, &r]() -> std::optional<std::string> {
            if (r.done) return std::nullopt;
            return read();
        };
    };
    watch.opened = [&r](int n) {
        r.cycle = n;
        // The run follows at once: its tree starts with ray 0.
        if (n == 1) r.current[0] = add_node(r, TrackNode{}, -1);
    };
    watch.chart = [&x](const PlayedCycle& cycle, const ChartLayout& shown, const Surface& surface) {
        if (cycle.number == 1) (shown.chart == Chart::paths ? x->paths_chart : x->echo_chart) = surface;
    };
    watch.closed = [&r](int n) {
        if (n == 1) r.done = true;
    };

    Played played = play(std::string(answers), watch, rules);
    x->transcript = std::move(played.transcript);
    const int status = played.status;
    if (r.cycle == 0) {
        x->outcome = status == 0 ? "gave_up" : "input_ended";
        return x;
    }
    x->outcome = "ok";
    replay_amplitudes(*x);
    map_tracks(*x);
    return x;
}

Follow follow_echo(const Exploration& x, int echo) {
    Follow f;
    const auto n = static_cast<std::size_t>(echo);
    if (echo < 0 || n >= x.paths.size()) return f;
    f.path = x.paths[n];
    std::vector<const TrackNode*> way;
    for (std::int32_t c = n < x.echo_node.size() ? x.echo_node[n] : -1; c >= 0;
         c = x.nodes[static_cast<std::size_t>(c)].parent)
        way.push_back(&x.nodes[static_cast<std::size_t>(c)]);
    std::reverse(way.begin(), way.end());
    if (way.empty()) return f;
    f.factors.push_back({Factor::Kind::start, RunConstants::A});
    f.track.push_back(node_point(x, *way.front(), true));
    for (std::size_t i = 1; i < way.size(); ++i) {
        const TrackNode& p = *way[i - 1];
        const TrackNode& c = *way[i];
        if (c.before != p.after) {
            Factor a{Factor::Kind::attenuation, static_cast<double>(c.before) / p.after};
            a.q = c.q;
            a.sweeps = c.sweeps;
            f.factors.push_back(a);
        }
        if (c.kind == TrackNode::Kind::down || c.kind == TrackNode::Kind::up) {
            const double koef = x.barriers.koef[static_cast<std::size_t>(c.barrier)];
            const bool reflected = reflected_share(x, c, p);
            Factor s{Factor::Kind::share, reflected ? koef : 1 - koef};
            s.barrier = c.barrier;
            s.up = c.kind == TrackNode::Kind::up;
            s.reflected = reflected;
            f.factors.push_back(s);
        }
        if (p.kind == TrackNode::Kind::echo) f.track.push_back(node_point(x, p, true));
        f.track.push_back(node_point(x, c, false));
    }
    f.product = way.back()->after;
    f.exact = n < static_cast<std::size_t>(x.echoes.N) && f.product == x.echoes.INT[n];
    return f;
}

std::optional<Crosshair> crosshair(const ChartLayout& l, double x, double y) {
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    const std::optional<Reading> axis = read_chart(l, px, py);
    if (!axis) return std::nullopt;
    Crosshair c;
    c.axis = *axis;
    if (l.chart == Chart::paths) {
        if (l.decada != 0) {
            c.mm = (x - 60) / l.decada * 10;
            c.us = (y - 32) / l.decada * us_per_dt;
        }
    } else {
        if (l.esec != 0) c.us = (x - 60) / l.esec * us_per_dt;
        if (l.decada != 0) c.amplitude = (288 - y) / l.decada;
    }
    return c;
}

Ruler ruler(const ChartLayout& l, double x1, double y1, double x2, double y2) {
    Ruler r;
    if (l.decada == 0) return r;
    r.dx_mm = (x2 - x1) / l.decada * 10;
    r.dt_us = (y2 - y1) / l.decada * us_per_dt;
    // mm per us are km/s.
    if (r.dt_us != 0) r.speed = std::fabs(r.dx_mm / r.dt_us) * 1000;
    return r;
}

std::vector<Ghost> ghost_spikes(const ChartLayout& now, const EchoList& pinned) {
    std::vector<Ghost> ghosts;
    for (int n = 0; n < pinned.N; ++n) {
        const auto at = static_cast<std::size_t>(n);
        ghosts.push_back({trunc16(ext(pinned.TIME[at]) * now.esec + 60),
                          trunc16(288 - ext(pinned.INT[at]) * now.decada)});
    }
    return ghosts;
}

std::string exploration_json(const Exploration& x, const EchoList* pinned) {
    Json j;
    j.open(
        '{',
        [&] {
            j.str("outcome", x.outcome);
            j.str("rules", std::string(rules_name(x.rules)));
            j.str("transcript", x.transcript);
            if (x.outcome != "ok") return;
            j.num("B", x.B);
            j.num("usPerDt", us_per_dt);
            j.num("usPerStep", us_per_step);
            j.array("barriers", [&] {
                for (int i = 0; i < x.barriers.Slog; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    j.element(
                        '{',
                        [&] {
                            j.str("mm", as_entered(x.barriers.RCY[at], 10));
                            j.str("koef", as_entered(x.barriers.koef[at], 1));
                            j.str("speed", as_entered(x.barriers.v[at], 1000));
                            j.str("q", as_entered(x.barriers.q[at], 1));
                        },
                        '}');
                }
            });
            j.str("notices", x.notices);
            j.num("rays", x.rays.K);
            j.boolean("followed", x.followed);
            j.array("echoes", [&] {
                for (int n = 0; n < x.echoes.N; ++n) {
                    const auto at = static_cast<std::size_t>(n);
                    const Follow f = follow_echo(x, n);
                    j.element(
                        '{',
                        [&] {
                            j.num("number", n + 1);
                            j.num("dt", x.echoes.TIME[at]);
                            j.str("time", shown_time(x.echoes.TIME[at]));
                            j.num("us", hundredths(x.echoes.TIME[at] * us_per_dt));
                            j.num("amplitude", x.echoes.INT[at]);
                            j.str("amplitudeText", two_decimals(x.echoes.INT[at]));
                            j.str("db", decibels(x.echoes.INT[at]));
                            j.str("path", x.paths[at]);
                            j.num("product", f.product);
                            j.boolean("exact", f.exact);
                            j.array("factors", [&] {
                                for (const Factor& a : f.factors)
                                    j.element(
                                        '{',
                                        [&] {
                                            j.str("kind", a.kind == Factor::Kind::start ? "start"
                                                          : a.kind == Factor::Kind::share
                                                              ? "share"
                                                              : "attenuation");
                                            j.num("value", a.value);
                                            if (a.kind == Factor::Kind::share) {
                                                j.num("barrier", a.barrier + 1);
                                                j.boolean("up", a.up);
                                                j.boolean("reflected", a.reflected);
                                            }
                                            if (a.kind == Factor::Kind::attenuation) {
                                                j.num("q", a.q);
                                                j.num("steps", a.sweeps);
                                                j.num("us", a.sweeps * us_per_step);
                                            }
                                        },
                                        '}');
                            });
                            j.array("track", [&] {
                                for (const auto& p : f.track) {
                                    j.element_num(hundredths(p.first));
                                    j.element_num(hundredths(p.second));
                                }
                            });
                        },
                        '}');
                }
            });
            j.array("legs", [&] {
                for (const Exploration::Leg& leg : x.legs)
                    j.element(
                        '[',
                        [&] {
                            for (const std::int16_t e : leg.echoes) j.element_num(e + 1);
                        },
                        ']');
            });
            j.object("paths", [&] {
                j.num("decada", x.paths_layout.decada);
                j.num("esec", x.paths_layout.esec);
            });
            j.object("echoChart", [&] {
                j.num("decada", x.echo_layout.decada);
                j.num("esec", x.echo_layout.esec);
                j.array("spikes", [&] {
                    for (const Spike& s : x.echo_layout.spikes)
                        j.element_pair(s.x, s.top);
                });
            });
            int last_step = 0;
            for (const std::int32_t s : x.first_step) last_step = std::max(last_step, s);
            j.num("lastStep", last_step);
            if (pinned) {
                j.array("ghosts", [&] {
                    for (const Ghost& g : ghost_spikes(x.echo_layout, *pinned))
                        j.element_pair(g.x, g.top);
                });
                j.array("differences", [&] {
                    const int rows = std::max<int>(x.echoes.N, pinned->N);
                    for (int n = 0; n < rows; ++n) {
                        const auto at = static_cast<std::size_t>(n);
                        const bool here = n < x.echoes.N, there = n < pinned->N;
                        j.element(
                            '{',
                            [&] {
                                j.num("number", n + 1);
                                if (there) {
                                    j.str("pinnedTime", shown_time(pinned->TIME[at]));
                                    j.num("pinnedUs",
                                          hundredths(pinned->TIME[at] * us_per_dt));
                                    j.str("pinnedAmplitude", two_decimals(pinned->INT[at]));
                                }
                                if (here) {
                                    j.str("time", shown_time(x.echoes.TIME[at]));
                                    j.num("us",
                                          hundredths(x.echoes.TIME[at] * us_per_dt));
                                    j.str("amplitude", two_decimals(x.echoes.INT[at]));
                                }
                                if (here && there) {
                                    j.num("deltaUs", hundredths((x.echoes.TIME[at] -
                                                                 static_cast<double>(pinned->TIME[at])) *
                                                                us_per_dt));
                                    j.str("deltaAmplitude",
                                          two_decimals(x.echoes.INT[at] -
                                                       static_cast<double>(pinned->INT[at])));
                                }
                            },
                            '}');
                    }
                });
            }
        },
        '}');
    return std::move(j.out);
}

}  // namespace echolab

namespace echolab {

std::string readings_json(const ChartLayout& l) {
    // What the axes say depends on the column alone for the first value and
    // on the row alone for the second: one reading per column and per row.
    const int mid_x = (l.left + l.right) / 2, mid_y = (l.top + l.bottom) / 2;
    std::vector<std::optional<Crosshair>> columns, rows;
    for (int x = 0; x < screen_width; ++x) columns.push_back(crosshair(l, x + 0.5, mid_y + 0.5));
    for (int y = 0; y < screen_height; ++y) rows.push_back(crosshair(l, mid_x + 0.5, y + 0.5));
    const bool paths = l.chart == Chart::paths;
    Json j;
    j.open('{', [&] {
        j.array("columns", [&] {
            for (const auto& c : columns) j.element_str(c ? c->axis.first : "");
        });
        j.array("rows", [&] {
            for (const auto& c : rows) j.element_str(c ? c->axis.second : "");
        });
        // The same in mm (path-time chart) or us (echo chart) by column, and
        // in us or amplitude by row, at each pixel's middle, to two decimals.
        j.array("columnValues", [&] {
            for (const auto& c : columns) j.element_num(!c ? NAN : hundredths(paths ? c->mm : c->us));
        });
        j.array("rowValues", [&] {
            for (const auto& c : rows) j.element_num(!c ? NAN : hundredths(paths ? c->us : c->amplitude));
        });
    }, '}');
    return std::move(j.out);
}

}  // namespace echolab
