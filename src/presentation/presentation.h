// The two graphics screens of a cycle, the echo report on the console, and
// the instructor's answer key: the path of every echo, the echo list of a
// cycle as CSV, and one printable HTML page for a whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/surface.h"
#include "simulation/simulation.h"

namespace echolab {

// Which of the two charts of a cycle is on the screen.
enum class Chart { paths, echoes };

// One echo on the echo chart: a spike in column x from the baseline up to
// row top.
struct Spike {
    std::int16_t x = 0;
    std::int16_t top = 0;
    float dt = 0;         // the echo's TIME
    float amplitude = 0;  // its INT
};

// Where a chart puts its values: which chart it is, its plot area and the
// scales its drawing uses. A screen reads values off the chart, and names a
// saved picture, from this alone.
struct ChartLayout {
    Chart chart = Chart::paths;
    // Plot area, edges included.
    std::int16_t left = 60, right = 540, top = 32, bottom = 288;
    // Path-time chart: x = decada * cm + 60, y = esec * t + 32 with t the
    // time of the tick labels (label i marks 10 i).
    // Echo chart: x = esec * dt + 60 (esec 0 when there is no time span),
    // y = 288 - decada * amplitude.
    float decada = 0;
    float esec = 0;
    std::vector<Spike> spikes;  // echo chart: one per recorded echo, in order
};

ChartLayout paths_layout(const Scales& scales);
ChartLayout echoes_layout(const EchoList& echoes);

// The frame of the path-time chart: axes, grids, tick labels, axis titles
// and one line per barrier. The simulation then draws its dots over it.
// Returns the chart's layout.
ChartLayout draw_paths_frame(Surface& surface, const BarrierTable& barriers, const Scales& scales);

// The caption of the path-time chart, a key, and a cleared screen.
void finish_paths_chart(Graphics& graphics, const ChartLayout& layout);

// The echo chart's frame: time grid and labels from the echo list, the
// amplitude grid, baseline and axis; no spikes, no caption. Returns the
// chart's layout.
ChartLayout draw_echo_frame(Surface& surface, const EchoList& echoes);

// The echo chart: its frame, one spike per echo, the caption, a key, and a
// cleared screen.
void draw_echo_chart(Graphics& graphics, const EchoList& echoes);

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

// Where a run drew on a chart: the pixels (y * screen_width + x) in which
// the chart as the program shows it differs from its frame alone, the
// letters of the chart's caption left out. Ascending.
std::vector<std::uint32_t> run_marks(const Surface& chart, const Surface& frame, Chart which);

// The print colour of a run drawn into a frame on paper: a dark red, apart
// from the frame's greys and blacks in colour and still dark in black and
// white.
inline constexpr std::uint32_t run_print_color = 0xC00000;

// chart_svg of the frame with the run's marks over it in run_print_color:
// the same rectangles' grid as the frame's own picture, so printed at the
// same size it lies exactly over the empty frame.
std::string filled_chart_svg(const Surface& frame, const std::vector<std::uint32_t>& marks, int x,
                             int y, int width, int height, std::string_view css_class);

// ---------------------------------------------------------------------------
// Reading a chart on the screen (a window's title, a browser page)

// What the chart's own axes say at pixel (x, y): on the path-time chart the
// distance in mm and the time in µs of its labels, on the echo chart the
// time of its labelled axis and the amplitude. Each is the decimal with the
// fewest digits that the chart maps to exactly that pixel; empty where the
// chart has no scale. nullopt outside the plot area.
struct Reading {
    std::string first;
    std::string second;
};
std::optional<Reading> read_chart(const ChartLayout& layout, int x, int y);

// The spike within 3 px of (x, y), the nearest (on a tie the later echo,
// drawn over the other): its index in layout.spikes.
std::optional<std::size_t> spike_near(const ChartLayout& layout, int x, int y);

// Window titles: the reading at (x, y), plain "echolab" off the plot area;
// a clicked echo with its number, its time as the report prints it and its
// amplitude; a saved picture; a save that failed and why.
std::string pointer_title(const ChartLayout& layout, int x, int y);
std::string spike_title(const ChartLayout& layout, std::size_t spike);
std::string saved_title(std::string_view file);
std::string save_failed_title(std::string_view reason);

// The file a saved chart goes to: "echolab-CC-paths.png" or
// "echolab-CC-echoes.png" for cycle CC, "echolab-CC-paths-2.png" and so on
// for the second and later attempts.
std::string picture_name(int cycle, Chart chart, int attempt);

// Writes the picture's PNG bytes into `folder` under the first of those
// names that is not taken; returns the name. Nothing that exists is ever
// overwritten. A failure throws std::runtime_error naming the file and the
// cause, and leaves no file behind.
std::string save_picture(std::string_view png, const std::filesystem::path& folder, int cycle,
                         Chart chart);

// Rows of the echo report's table: the cycle's Sizee.
inline constexpr std::int16_t report_table_rows = 5;

// Rows of the echo report a student sees: one line for a single barrier,
// else the table's Sizee rows.
constexpr int report_rows(std::int16_t Slog, std::int16_t Sizee = report_table_rows) {
    return Slog == 1 ? 1 : Sizee;
}

// A value with two decimals, as the report prints it ("%.2f"); the keys,
// the class table and the window's title show the report's values so.
std::string two_decimals(double x);

// An echo's time as the report prints it: dt / 3.328, the quotient formed in
// extended precision and printed as a double ("%6.2f").
double report_time(float dt);

// The echo report: one line for a single barrier, else a table of Sizee
// rows; then the capacity notices and a key.
void print_report(Console& console, const BarrierTable& barriers, const RayTable& rays,
                  const EchoList& echoes, std::int16_t Sizee);

// The report's closing lines about a full ray table or echo list, each with
// its line break; empty when neither filled up.
std::string capacity_notices(const RayTable& rays, const EchoList& echoes);

// ---------------------------------------------------------------------------
// Answer key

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

struct RayPath {
    std::string text;
    int tokens = 0;              // tokens in text
    std::int64_t left_out = 0;   // tokens after those, counted only
};

struct PathTracker {
    std::vector<RayPath> rays{RayPath{}};  // by ray; ray 0 starts at the transducer
    std::vector<std::string> echoes;       // by echo: the ray's path on arrival
};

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

// The rules as a page or a title names them: "Правила: классические" or
// "Правила: физические". The classic screens and pages name none, so that
// they stay as they always were; the physical rules are named beside them.
std::string_view rules_label(Rules rules);
// What a screen adds to its title to name the rules: nothing for the
// classic ones, rules_label for the physical ones.
std::string_view rules_note(Rules rules);

// The time as the report shows it: report_time with two decimals.
std::string shown_time(float dt);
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

// Text with &, <, > and " escaped for HTML.
std::string html_escape(std::string_view text);

std::string base64(std::string_view bytes);

}  // namespace echolab
