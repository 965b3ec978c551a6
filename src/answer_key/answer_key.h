// The instructor's answer key: the path of every echo, the echo list of a
// cycle as CSV, the charts in print colours, and the printable HTML pages
// of a run and their pieces, for the class set's keys too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/surface.h"
#include "simulation/simulation.h"

namespace echolab {

// Print colours (0xRRGGBB) for the palette indices of a chart: white paper,
// light grey minor grid (4), mid grey major grid and tick labels (12), black
// for axes, barrier lines, spikes and dots. Tells the lines apart in black
// and white too.
std::uint32_t print_color(int index);

// The pixels of surface area (x, y, width, height) as a vector picture in
// print colours: one SVG rectangle per run of equal pixels, so it is the
// screen's picture exactly and prints sharp at any size. The background is
// left to the paper. `css_class` names the svg element for a page's styles.
std::string chart_svg(const Surface& surface, int x, int y, int width, int height,
                      std::string_view css_class);

// The print colour of a run drawn into a frame on paper: a dark red, apart
// from the frame's greys and blacks in colour and still dark in black and
// white.
inline constexpr std::uint32_t run_print_color = 0xC00000;

// chart_svg of the frame with the run's marks over it in run_print_color:
// the same rectangles' grid as the frame's own picture, so printed at the
// same size it lies exactly over the empty frame.
std::string filled_chart_svg(const Surface& frame, const std::vector<std::uint32_t>& marks, int x,
                             int y, int width, int height, std::string_view css_class);


// Follows a run's splits and echoes and keeps, for every ray, the barriers at
// which its pulse was split on the way. Path tokens, separated by spaces:
// "↓i" the pulse left barrier i away from the transducer (share 1 - R),
// "↑i" it left barrier i towards the transducer (share R), i counted from 1
// in entry order; "@n" it had already come back as echo n and was put
// behind the stack, "@?" the same when the echo list was full.
// A path keeps its first path_tokens_kept tokens; the rest are only
// counted and shown as one closing token "…+N" (N tokens left out), so that
// a stack whose rays split tens of millions of times keeps its key small.
inline constexpr int path_tokens_kept = 200;

// The kept tokens of all rays form one tree: a split gives both rays a new
// token after the same parent, so a split costs two nodes, not a copy of
// the path, and a path becomes text only when it arrives as an echo.
struct PathToken {
    std::int32_t before = -1;  // the node of the token before it; -1: none
    std::int32_t number = 0;   // the barrier (from 1) or echo; 0 with '@': "@?"
    char kind = 'd';           // 'd' ↓, 'u' ↑, '@'
};

struct RayPath {
    std::int32_t last = -1;      // the node of its last kept token; -1: none yet
    int tokens = 0;              // tokens kept
    std::int64_t left_out = 0;   // tokens after those, counted only
};

struct PathTracker {
    std::vector<PathToken> nodes;
    std::vector<RayPath> rays{RayPath{}};  // by ray; ray 0 starts at the transducer
    std::vector<std::string> echoes;       // by echo: the ray's path on arrival
};

// Ray k's path as the key shows it, "…+N" included ("" for a ray never met).
std::string path_text(const PathTracker& paths, int k);

void note_split(PathTracker& paths, int k, int i, int m);
// Splits of ray k at barriers[0 .. count), each of which dropped its
// reflected ray (the observer's dropped_splits).
void note_dropped_splits(PathTracker& paths, int k, const std::int16_t* barriers, int count);
void note_echo(PathTracker& paths, int k, int n);
// An observer that sends splits (runs of them too) and echoes to `paths` and
// nothing else.
RunObserver path_observer(PathTracker& paths);

// One cycle as the answer key shows it.
struct CycleKey {
    std::int16_t B = 1;
    Rules rules = Rules::classic;  // those of the run
    BarrierTable barriers;
    EchoList echoes;
    std::vector<std::string> paths;  // by echo
    std::string notices;             // the report's capacity notices
    std::string paths_png;           // the two charts, PNG bytes
    std::string echoes_png;
};

// 20 log10(a / 100) with two decimals; "-inf" for amplitude 0.
std::string decibels(float amplitude);
// The shortest decimal that the dialogue, dividing by `divisor` (10 for mm,
// 1000 for m/s, 1 for the coefficients), would store as `stored`.
std::string as_entered(float stored, int divisor);

// Header "number,dt,time_shown,amplitude,amplitude_db,path" and one row per
// recorded echo.
std::string echoes_csv(const CycleKey& cycle);
// The whole run on one self-contained page, laid out for A4.
std::string report_html(const std::vector<CycleKey>& cycles);

// The pieces of that page, for other printed keys: one cycle's part (the
// intensity option, the rules when they are the physical ones, barrier
// table, notices, both charts and the echo table), the legend of the path
// notation with the shares of the rules, and a self-contained A4 page
// around a body with the key's styles and `extra_style` after them.
std::string cycle_key_html(const CycleKey& cycle);
std::string path_legend_html(Rules rules = Rules::classic);
// The cycle's echo table alone. A `heading` (HTML) goes into the first row
// of the table's head with the count of echoes, so that a browser prints it
// again on every page the table goes on to.
std::string echo_table_html(const CycleKey& cycle, std::string_view heading);
std::string key_page_html(std::string_view title, std::string_view extra_style,
                          std::string_view body);

std::string base64(std::string_view bytes);

}  // namespace echolab
