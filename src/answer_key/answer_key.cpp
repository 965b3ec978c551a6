/*
 * Records, while a simulation runs, the barriers each ray split at, and renders the results as an
 * HTML answer key or a CSV table. The path_observer callbacks feed a PathTracker, where a path is
 * a chain of tokens linked backwards by index, so rays that split share their common history
 * instead of copying it. When an echo is recorded, the path of its ray is turned into text at once
 * and kept under the echo's number. The rendering half works from finished CycleKey values only
 * and touches no tracker. Nested helpers append to one string, from single tables and figures up
 * to the whole page.
 */
#include "answer_key/answer_key.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "numeric/numeric.h"
#include "presentation/report.h"

namespace echolab {
namespace {

// Resizing can move the whole rays vector, so a RayPath reference taken earlier must not be used
// after a call that may grow it.
[[gnu::noinline]] void grow(PathTracker& paths, std::size_t rays) { paths.rays.resize(rays); }

// Called for every run of splits, so the rare growth stays out of line.
inline RayPath& ray_path(PathTracker& paths, int k) {
    // The ray number must not be negative: the cast would turn -1 into the largest index. Callers
    // with an optional ray test it first.
    const auto at = static_cast<std::size_t>(k);
    if (at >= paths.rays.size()) [[unlikely]] grow(paths, at + 1);
    return paths.rays[at];
}

// Keeps the first path_tokens_kept tokens of a path and only counts the later ones, so a ray that
// splits without end costs a bounded number of nodes. The path may be a reference into paths.rays,
// because only paths.nodes grows here.
void append(PathTracker& paths, RayPath& path, char kind, int number) {
    if (path.tokens >= path_tokens_kept) {
        ++path.left_out;
        return;
    }
    // The node points back at the previous last one and is not changed afterwards; other rays may
    // reach their own history through the same nodes.
    paths.nodes.push_back(PathToken{path.last, number, kind});
    path.last = static_cast<std::int32_t>(paths.nodes.size() - 1);
    ++path.tokens;
}

// The path as the key shows it.
std::string shown(const PathTracker& paths, const RayPath& path) {
    // The chain runs from newest to oldest, so the tokens are collected first and then read in
    // reverse. A negative index ends the walk, which is also how a path without tokens must look.
    std::vector<const PathToken*> tokens;
    tokens.reserve(static_cast<std::size_t>(path.tokens));
    for (std::int32_t at = path.last; at >= 0; at = paths.nodes[static_cast<std::size_t>(at)].before)
        tokens.push_back(&paths.nodes[static_cast<std::size_t>(at)]);
    std::string text;
    for (auto t = tokens.rbegin(); t != tokens.rend(); ++t) {
        if (!text.empty()) text += ' ';
        const PathToken& token = **t;
        text += token.kind == 'd' ? "↓" : token.kind == 'u' ? "↑" : "@";
        // Echo numbers are stored from 1, so 0 is free to mark a return that got no number:
        // note_echo called with -1 stores 0, shown as "@?".
        if (token.kind == '@' && token.number == 0)
            text += '?';
        else
            text += std::to_string(token.number);
    }
    if (path.left_out != 0) text += " …+" + std::to_string(path.left_out);
    return text;
}

// Shortest text that reads back as the same float.
std::string shortest(float x) {
    // A float's shortest form needs far fewer than 32 characters, so the conversion's error code
    // is not looked at. to_chars writes no terminating zero; result.ptr marks the end.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, x);
    return std::string(text, result.ptr);
}

std::string escape(std::string_view text) {
    // Text without special characters, the usual case, is copied whole.
    if (text.find_first_of("&<>\"") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    // One pass over the input, so the ampersands of the replacements are not escaped a second
    // time.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Shared by every page that key_page_html builds. The class names must match those written below.
// In print, thead as a header group repeats the column heads on each page, and the rule for a
// section after a section starts a new page from the second cycle on, leaving no blank first page.
// The pre-line setting keeps the line breaks of the notices.
constexpr const char* style = R"(
@page { size: A4; margin: 14mm 14mm 16mm 14mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 10pt;
       color: #000; background: #fff; max-width: 182mm; margin: 8mm auto; padding: 0 4mm; }
h1 { font-size: 16pt; margin: 0 0 2mm; }
h2 { font-size: 13pt; margin: 0 0 2mm; border-bottom: 0.4mm solid #000; }
h3 { font-size: 11pt; margin: 4mm 0 1.5mm; }
p { margin: 1.5mm 0; }
.legend { font-size: 9pt; border: 0.3mm solid #888; padding: 2mm 3mm; }
.legend dt { font-weight: bold; float: left; width: 9mm; }
.legend dd { margin: 0 0 0.8mm 10mm; }
table { border-collapse: collapse; width: 100%; font-size: 9pt; }
th, td { border: 0.25mm solid #666; padding: 0.6mm 1.5mm; text-align: right; vertical-align: top; }
th { background: #eee; font-weight: bold; text-align: center; }
th.path { width: 42%; }
td.path { text-align: left; word-break: break-word; }
tr.shown td { font-weight: bold; }
figure { margin: 3mm 0; break-inside: avoid; page-break-inside: avoid; }
figure img { display: block; width: 100%; max-width: 640px; height: auto; margin: 0 auto;
             image-rendering: pixelated; border: 0.3mm solid #000; }
figcaption { text-align: center; font-size: 9pt; margin-top: 1mm; }
.notice { font-weight: bold; border-left: 1.2mm solid #b00; padding-left: 2mm; white-space: pre-line; }
section.cycle { margin-top: 8mm; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
@media print {
  body { margin: 0 auto; max-width: none; padding: 0; }
  section.cycle { margin-top: 4mm; }
  section.cycle + section.cycle { break-before: page; page-break-before: always; margin-top: 0; }
  figure img { max-width: 100%; }
  h2, h3 { break-after: avoid; page-break-after: avoid; }
}
)";

void barrier_table(std::string& html, const CycleKey& c) {
    const BarrierTable& b = c.barriers;
    html += "<table class=\"barriers\">\n<thead><tr><th>Преграда</th><th>Расстояние, мм</th>"
            "<th>Коэфф. отражения</th><th>Скорость звука перед преградой, м/с</th>"
            "<th>Коэфф. затухания перед преградой, раз/см</th></tr></thead>\n<tbody>\n";
    // The divisors 10, 1000 and 1 undo the scaling of the stored values, so the columns show the
    // units of their headings: 1.54 under a divisor of 1000 reads 1540.
    for (int i = 0; i < b.Slog; ++i) {
        const auto at = static_cast<std::size_t>(i);
        html += "<tr class=\"barrier\"><td>" + std::to_string(i + 1) + "</td><td>" +
                as_entered(b.RCY[at], 10) + "</td><td>" + as_entered(b.koef[at], 1) + "</td><td>" +
                as_entered(b.v[at], 1000) + "</td><td>" + as_entered(b.q[at], 1) + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
    // Index Slog is one past the last row, and a full table has no such entry, so the paragraph is
    // then left out instead of reading beyond the arrays.
    if (b.Slog >= 0 && b.Slog < capacity) {
        const auto behind = static_cast<std::size_t>(b.Slog);
        html += "<p>За последней преградой: скорость " + as_entered(b.v[behind], 1000) +
                " м/с, затухание " + as_entered(b.q[behind], 1) +
                " раз/см (значения программы, не вводятся).</p>\n";
    }
}

// The image is embedded as base64, so the page stays a single file. The alt text and caption go in
// unescaped and must be valid HTML already.
void figure(std::string& html, const std::string& png, const char* alt, const char* caption) {
    html += "<figure>";
    if (png.empty())
        html += "<p>(график не записан)</p>";
    else
        html += "<img alt=\"" + std::string(alt) + "\" width=\"640\" height=\"480\" src=\"data:image/png;base64," +
                base64(png) + "\">";
    html += "<figcaption>" + std::string(caption) + "</figcaption></figure>\n";
}

void echo_table(std::string& html, const CycleKey& c, std::string_view heading) {
    const EchoList& e = c.echoes;
    // With a heading, the count and the note go into the table's head with
    // it, so that the heading stands first on the page.
    std::string about = "<h3>Эхо: " + std::to_string(e.N) + "</h3>\n";
    // The heading is still written without a table, so a caller's section does not lose its title.
    if (e.N == 0) {
        html += std::string(heading) + about + "<p>Ни одно эхо не записано; в отчёте студент видит 0.00.</p>\n";
        return;
    }
    const int shown = report_rows(c.barriers.Slog);
    about += "<p>Жирным выделены строки, которые студент видит в отчёте (" +
             std::string(shown == 1 ? "при одной преграде — одна строка" : "первые пять") + ").";
    if (shown > e.N) about += " Остальные строки отчёта показывают 0.00.";
    about += "</p>\n";
    if (heading.empty()) html += about;
    html += "<table class=\"echoes\">\n<thead>";
    if (!heading.empty())
        html += "<tr><th class=\"heading\" colspan=\"6\">" + std::string(heading) + about + "</th></tr>\n";
    // Six columns, which the colspan of the heading row above has to match.
    html += "<tr><th>Эхо</th><th>dt</th>"
            "<th>Время (как в отчёте)</th><th>Интенс.</th><th>дБ к 100</th><th class=\"path\">Путь</th></tr></thead>\n"
            "<tbody>\n";
    for (int n = 0; n < e.N; ++n) {
        const auto at = static_cast<std::size_t>(n);
        const std::string db = decibels(e.INT[at]);
        // The list of paths may be shorter than the list of echoes; such rows get an empty path
        // cell.
        html += std::string("<tr class=\"echo") + (n < shown ? " shown" : "") + "\"><td>" +
                std::to_string(n + 1) + "</td><td>" + shortest(e.TIME[at]) + "</td><td>" +
                shown_time(e.TIME[at]) + "</td><td>" + two_decimals(e.INT[at]) + "</td><td>" +
                (db == "-inf" ? "−∞" : db) + "</td><td class=\"path\">" +
                escape(at < c.paths.size() ? c.paths[at] : "") + "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
}

}  // namespace

// Ray k goes on with a 'd' token; m is the new ray, or negative when the split made none. Barriers
// are numbered from 0 here and from 1 in the tokens.
void note_split(PathTracker& paths, int k, int i, int m) {
    ray_path(paths, std::max(k, m));  // grow first, so no reference moves below
    RayPath& path = paths.rays[static_cast<std::size_t>(k)];
    if (m >= 0) {
        // The new ray shares the history up to this split, then goes back.
        RayPath& reflected = paths.rays[static_cast<std::size_t>(m)];
        // Copies only the chain's end and the counters. It has to come before the 'd' is appended
        // to the old ray: with a history of "↓1" and a split at i = 1, the new ray reads "↓1 ↑2"
        // and the old one "↓1 ↓2".
        reflected = path;
        append(paths, reflected, 'u', i + 1);
    }
    append(paths, path, 'd', i + 1);
}

// Has the same effect as note_split with m = -1 for each barrier in turn, but does the length
// check once for the whole run. The count must not be negative, as std::clamp needs its bounds in
// order.
void note_dropped_splits(PathTracker& paths, int k, const std::int16_t* barriers, int count) {
    RayPath& path = ray_path(paths, k);
    // Most runs come to a path already cut: they are only counted.
    const int kept = std::clamp(path_tokens_kept - path.tokens, 0, count);
    for (int j = 0; j < kept; ++j) {
        paths.nodes.push_back(PathToken{path.last, barriers[j] + 1, 'd'});
        path.last = static_cast<std::int32_t>(paths.nodes.size() - 1);
    }
    // With room for three tokens and a count of 5, three nodes are added and left_out grows by 2,
    // so tokens never passes path_tokens_kept.
    path.tokens += kept;
    path.left_out += count - kept;
}

// Here n is the echo's index from 0, or negative when it was not recorded. The path then gets its
// '@' token all the same, since the ray travels on and may return again.
void note_echo(PathTracker& paths, int k, int n) {
    RayPath& path = ray_path(paths, k);
    if (n >= 0) {
        const auto at = static_cast<std::size_t>(n);
        if (at >= paths.echoes.size()) paths.echoes.resize(at + 1);
        // Taken before the '@' is appended, so an echo's path shows earlier returns but not its
        // own. The text is a finished copy that later splits of the ray cannot change.
        paths.echoes[at] = shown(paths, path);
    }
    append(paths, path, '@', n + 1);
}

// A ray that was never noted gives an empty string; unlike ray_path, this does not grow the
// tracker.
std::string path_text(const PathTracker& paths, int k) {
    const auto at = static_cast<std::size_t>(k);
    return at < paths.rays.size() ? shown(paths, paths.rays[at]) : std::string();
}

// The observer holds a bare pointer to the tracker, which must outlive it and stay at the same
// address. The lambdas capture nothing and reach the tracker through the context argument.
RunObserver path_observer(PathTracker& paths) {
    RunObserver observer;
    observer.context = &paths;
    observer.split = [](void* context, int k, int i, int m) {
        note_split(*static_cast<PathTracker*>(context), k, i, m);
    };
    observer.dropped_splits = [](void* context, int k, const std::int16_t* barriers, int count) {
        note_dropped_splits(*static_cast<PathTracker*>(context), k, barriers, count);
    };
    observer.echo = [](void* context, int k, int n) {
        note_echo(*static_cast<PathTracker*>(context), k, n);
    };
    return observer;
}

std::string as_entered(float stored, int divisor) {
    // The floats a student could have typed for `stored` lie around
    // stored * divisor: one or two of them, as the division loses at most
    // one bit. Each has its own shortest decimal; the shortest of those
    // wins, the one nearest stored * divisor on a tie.
    const float nearest = store(ext(stored) * divisor);
    const float up = std::nextafter(nearest, HUGE_VALF);
    const float down = std::nextafter(nearest, -HUGE_VALF);
    std::string best;
    // The order matters: nearest comes first and only a strictly shorter text replaces the best,
    // so a tie stays with the earlier candidate.
    for (const float typed : {nearest, up, down, std::nextafter(up, HUGE_VALF),
                              std::nextafter(down, -HUGE_VALF)}) {
        // Only a candidate that divides back to exactly the stored float could have been typed.
        // With a divisor of 1 that leaves just the stored value itself.
        if (store(ext(typed) / divisor) != stored) continue;
        const std::string text = shortest(typed);
        if (best.empty() || text.size() < best.size()) best = text;
    }
    // No candidate may pass, for instance for a NaN, which is unequal even to itself; the rescaled
    // value is then shown.
    return best.empty() ? shortest(nearest) : best;
}

// Times and amplitudes are written in shortest round-trip form, where the HTML table rounds the
// amplitude to two decimals. Fields are not quoted, so a path must hold no comma, quote or line
// break; the text made by shown has none.
std::string echoes_csv(const CycleKey& c) {
    std::string csv = "number,dt,time_shown,amplitude,amplitude_db,path\n";
    for (int n = 0; n < c.echoes.N; ++n) {
        const auto at = static_cast<std::size_t>(n);
        csv += std::to_string(n + 1) + ',' + shortest(c.echoes.TIME[at]) + ',' +
               shown_time(c.echoes.TIME[at]) + ',' + shortest(c.echoes.INT[at]) + ',' +
               decibels(c.echoes.INT[at]) + ',' + (at < c.paths.size() ? c.paths[at] : "") + '\n';
    }
    return csv;
}

// Only the title is escaped. The extra style and the body are inserted as they are, so callers
// must escape any free text in them.
std::string key_page_html(std::string_view title, std::string_view extra_style,
                          std::string_view body) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    html += escape(title);
    html += "</title>\n<style>";
    html += style;
    // Follows the shared style, so at equal specificity its rules win.
    html += extra_style;
    html += "</style>\n</head>\n<body>\n";
    html += body;
    html += "</body>\n</html>\n";
    return html;
}

// The two variants differ for a pulse on its way back. With a coefficient of 0.3, passing a
// barrier towards the transducer multiplies by 0.7 under the physical rules and by 0.3 under the
// classic ones. The length limit is printed from path_tokens_kept, so the legend follows the
// constant.
std::string path_legend_html(Rules rules) {
    // Under the physical rules a pulse coming back keeps the transmitted
    // share on its way to the transducer.
    const bool physical = rules == Rules::physical;
    return std::string("<div class=\"legend\"><p>Путь эха — преграды, на которых делился импульс, по порядку "
           "(преграды нумеруются в порядке ввода). Интенсивность эха — 100, умноженное на долю "
           "каждого шага пути и на затухание в средах.</p>\n<dl>") +
           (physical ? "<dt>↓i</dt><dd>импульс ушёл от преграды i вглубь, от датчика, с долей "
                       "1 − R<sub>i</sub>, если шёл от датчика, и R<sub>i</sub>, если шёл к нему;</dd>"
                       "<dt>↑i</dt><dd>импульс ушёл от преграды i к датчику, с долей R<sub>i</sub>, "
                       "если шёл от датчика, и 1 − R<sub>i</sub>, если шёл к нему "
                       "(R<sub>i</sub> — коэффициент отражения преграды i);</dd>"
                     : "<dt>↓i</dt><dd>импульс ушёл от преграды i вглубь, от датчика, с долей 1 − R<sub>i</sub>;</dd>"
                       "<dt>↑i</dt><dd>импульс ушёл от преграды i к датчику, с долей R<sub>i</sub> "
                       "(R<sub>i</sub> — коэффициент отражения преграды i);</dd>") +
           "<dt>@n</dt><dd>импульс уже вернулся к датчику эхом n и был отнесён за преграды "
           "(на 1000 см); @? — то же, когда список эхо был полон;</dd>"
            "<dt>…+N</dt><dd>путь длиннее " + std::to_string(path_tokens_kept) +
            " шагов: показаны первые, ещё N не показаны.</dd></dl></div>\n";
}

std::string cycle_key_html(const CycleKey& cycle) {
    std::string html = "<p>Учет интенсивности в графиках: " + std::to_string(cycle.B) +
                       (cycle.B == 1 ? " (точки по интенсивности)" : " (точка на каждом шаге)") +
                       ". Преград: " + std::to_string(cycle.barriers.Slog) + ".</p>\n";
    // The rules are named only when they are not the classic ones.
    if (cycle.rules == Rules::physical)
        html += "<p class=\"rules\">" + std::string(rules_label(cycle.rules)) + "</p>\n";
    barrier_table(html, cycle);
    if (!cycle.notices.empty()) html += "<p class=\"notice\">" + escape(cycle.notices) + "</p>\n";
    figure(html, cycle.paths_png, "График путь — время",
           "Путь импульсов: расстояние (вправо) и время (вниз)");
    figure(html, cycle.echoes_png, "График эхо", "Эхо: интенсивность и время прихода");
    // With the empty heading, the echo count and the note stand above the table instead of inside
    // its head.
    echo_table(html, cycle, {});
    return html;
}

std::string echo_table_html(const CycleKey& cycle, std::string_view heading) {
    std::string html;
    echo_table(html, cycle, heading);
    return html;
}

std::string report_html(const std::vector<CycleKey>& cycles) {
    // The legend follows the rules; a run has the same rules in every cycle.
    const Rules rules = cycles.empty() ? Rules::classic : cycles.front().rules;
    std::string body = "<h1>echolab: ключ ответов</h1>\n" + path_legend_html(rules);
    // With no cycles the page is still complete: the classic legend and this sentence.
    if (cycles.empty()) body += "<p>Ни один цикл не дошёл до расчёта.</p>\n";
    for (std::size_t c = 0; c < cycles.size(); ++c) {
        body += "<section class=\"cycle\" id=\"cycle-" + std::to_string(c + 1) + "\">\n<h2>Цикл " +
                std::to_string(c + 1) + "</h2>\n";
        body += cycle_key_html(cycles[c]);
        body += "</section>\n";
    }
    return key_page_html("echolab: ключ ответов", "", body);
}

std::string base64(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters for every three bytes begun, filled with '=' beforehand, so the padding is
    // already in place and the tail below overwrites only the digits it has.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    std::size_t i = 0;
    char* o = out.data();
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        // The cast to an unsigned byte comes first because char may be signed: a byte of 0xFF
        // would otherwise spread ones over the high bits and index far outside the digits.
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                                std::uint8_t(bytes[i + 2]);
        o[0] = digits[v >> 18];
        o[1] = digits[(v >> 12) & 63];
        o[2] = digits[(v >> 6) & 63];
        o[3] = digits[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left gives two digits, two bytes give three, with the missing low bits zero.
        // For the single byte 77 the digits are 19 and 16, which makes "TQ==".
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        o[0] = digits[v >> 18];
        o[1] = digits[(v >> 12) & 63];
        if (rest == 2) o[2] = digits[(v >> 6) & 63];
    }
    return out;
}

}  // namespace echolab
