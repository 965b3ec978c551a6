// The explorer: one stack played as echolab-render plays it (its first
// cycle), with everything the browser's explorer shows beside the two
// charts: the full echo table, the track of every echo through its splits,
// the factors whose product is its amplitude, where each dot first appeared
// (to play the run back), which tracks lie under each pixel, readings in
// the charts' own and in physical units, a ruler, and the differences to a
// pinned run. A screen only shows these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/surface.h"
#include "presentation/charts.h"
#include "presentation/readout.h"
#include "simulation/simulation.h"

namespace echolab {

// Physical time of the run: one unit of the simulated time dt is the time
// sound needs for what a ray moves in 200 steps. A step moves a ray by
// vv * ted * decada / esec = vv * 0.028125 cm, which at vv km/s takes
// 0.28125 us whatever the speed: 200 steps, 56.25 us.
inline constexpr double us_per_step = 0.28125;
inline constexpr double us_per_dt = 200 * us_per_step;

// One event on an echo's way, in order from the transducer: where the pulse
// was split (or came back), and what its amplitude was multiplied by.
struct TrackNode {
    enum class Kind : std::uint8_t { start, down, up, echo } kind = Kind::start;
    std::int32_t parent = -1;   // the event before on the same pulse; -1 for the start
    std::int16_t ray = 0;       // the ray that goes on from here
    std::int16_t barrier = -1;  // split: the barrier, from 0
    std::int16_t echo = -1;     // echo: its number, from 0
    std::int32_t step = 0;      // the time step it happened in
    float dt = 0;               // the simulated time of that step
    float x = 0;                // position, cm (a split: the barrier's; an echo: on arrival)
    std::int32_t sweeps = 0;    // steps the ray moved and faded since the event before
    float q = 0;                // attenuation of the medium of the leg before
    // The program's amplitude here: before the split's share, and after it;
    // NaN when the leg could not be followed (see `followed`).
    float before = 0;
    float after = 0;
};

// The explorer's questions about one played stack.
struct Exploration {
    // What the dialogue made of the answers: "ok" (both charts), "gave_up"
    // or "input_ended" (the answers stop before the stack is complete).
    std::string outcome;
    std::string transcript;  // the console's text up to the report
    Rules rules = Rules::classic;
    std::int16_t B = 0;
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
    std::string notices;
    std::vector<std::string> paths;  // by echo, as the answer key's CSV writes it
    Surface paths_chart;             // the two charts as echolab-render writes them
    Surface echo_chart;
    Surface paths_frame;  // the path-time chart before the run
    ChartLayout paths_layout;
    ChartLayout echo_layout;
    // By pixel of the path-time chart: the step whose dot first set it, -1
    // for none.
    std::vector<std::int32_t> first_step;
    // The events of every pulse that splits make, as a tree (a split's
    // reflected pulse shares the events before it), and by echo its last
    // event.
    std::vector<TrackNode> nodes;
    std::vector<std::int32_t> echo_node;
    bool followed = true;  // false when the tree had to be cut short
    // The legs (the way between an event and the one before) that lead to
    // an echo: the event that ends each, and the echoes (from 0) it leads to.
    struct Leg {
        std::int32_t node = 0;
        std::vector<std::int16_t> echoes;
    };
    std::vector<Leg> legs;
    // By pixel of the path-time chart: the leg drawn there (within 2 px),
    // -1 for none.
    std::vector<std::int32_t> track_at;
};

// Told the step of the run every so often; the explorer's progress bar.
using ExploreProgress = std::function<void(int step)>;

// Plays `answers` (an answers file's text) as echolab-render does, up to the
// end of the first cycle's charts, under `rules`.
std::unique_ptr<Exploration> explore(std::string_view answers, Rules rules = Rules::classic,
                                     const ExploreProgress& progress = {});

// One factor of an echo's amplitude: the reference amplitude 100, a
// barrier's share (R or 1 - R), or a leg's attenuation over its steps.
struct Factor {
    enum class Kind { start, share, attenuation } kind = Kind::start;
    double value = 0;
    int barrier = -1;        // share: from 0
    bool up = false;         // share: the pulse left the barrier towards the transducer
    bool reflected = false;  // share: R rather than 1 - R
    float q = 0;             // attenuation: the medium's
    int sweeps = 0;          // attenuation: its steps
};
struct Follow {
    std::string path;             // the answer key's notation
    std::vector<Factor> factors;  // in order; attenuations of exactly 1 left out
    // The factors multiplied as the program does, rounded to single
    // precision after each step: the echo's amplitude exactly when `exact`.
    float product = 0;
    bool exact = false;
    // The track on the path-time chart, surface pixels (not truncated),
    // from the transducer through every split to the arrival.
    std::vector<std::pair<double, double>> track;
};
Follow follow_echo(const Exploration& x, int echo);

// What the axes say at a pixel, and the same in mm and us. nullopt outside
// the plot area.
struct Crosshair {
    Reading axis;          // the chart's own units, as a window's title shows them
    double mm = 0;         // path-time chart: distance
    double us = 0;         // either chart: time
    double amplitude = 0;  // echo chart
};
std::optional<Crosshair> crosshair(const ChartLayout& layout, double x, double y);

// A ruler between two points of the path-time chart, in surface pixels.
struct Ruler {
    double dx_mm = 0;
    double dt_us = 0;
    double speed = 0;  // m/s; 0 when dt_us is 0
};
Ruler ruler(const ChartLayout& paths, double x1, double y1, double x2, double y2);

// The pinned run's echoes on this run's echo chart, and the echoes of both
// side by side, paired by number.
struct Ghost {
    std::int16_t x = 0, top = 0;  // a spike as draw_echo_chart would draw it here
};
std::vector<Ghost> ghost_spikes(const ChartLayout& echoes_now, const EchoList& pinned);

// The exploration as JSON for the page: outcome, the barriers as entered,
// the echo table, notices, the scales, the follow data of every echo, and
// when `pinned` is given its ghost spikes and the table of differences.
std::string exploration_json(const Exploration& x, const EchoList* pinned = nullptr);

// What a chart's axes say in every column and every row, in its own and in
// physical units, as JSON; it depends on the layout's scales alone.
std::string readings_json(const ChartLayout& layout);

}  // namespace echolab
