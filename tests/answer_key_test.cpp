// The answer key of echolab-render: the echo CSV against the simulation's
// echo list and the console report, the paths of known echoes, the HTML
// page's contents, lab tasks from seeds, and the renderer's option errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "answer_key/answer_key.h"
#include "app/lab_task.h"
#include "numeric/numeric.h"
#include "presentation/charts.h"
#include "presentation/report.h"
#include "simulation/simulation.h"
#include "support/property_work.h"
#include "support/render.h"
#include "support/stacks.h"
#include "support/temp_dir.h"

namespace echolab {
namespace {

namespace fs = std::filesystem;

using testing_support::Outcome;
using testing_support::run_renderer;
using testing_support::TempDir;
using testing_support::read_all;
using testing_support::write_all;

// Plays the answers through the renderer into `out`; returns its status.
int render_answers(const std::string& answers, const fs::path& out, const fs::path& work) {
    write_all(work / "answers.txt", answers);
    return run_renderer({"-o", out.string(), (work / "answers.txt").string()}, work).status;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

struct Row {
    std::string number, dt, time_shown, amplitude, db, path;
};

// The rows of an echo CSV, after checking its header.
std::vector<Row> csv_rows(const fs::path& file) {
    const std::vector<std::string> lines = split(read_all(file), '\n');
    EXPECT_FALSE(lines.empty()) << file;
    if (lines.empty()) return {};
    EXPECT_EQ(lines[0], "number,dt,time_shown,amplitude,amplitude_db,path");
    std::vector<Row> rows;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        std::vector<std::string> f = split(lines[l], ',');
        if (f.size() == 5) f.emplace_back();  // an empty path
        EXPECT_EQ(f.size(), 6u) << lines[l];
        if (f.size() != 6) continue;
        rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return rows;
}

struct Simulated {
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
    PathTracker paths;
};

// The reference sweep on the stack, with its splits and echoes followed.
Simulated simulate(const examples::Stack& stack, Rules rules = Rules::classic) {
    Simulated s;
    BarrierTable scratch;
    reset_tables(scratch, s.rays, s.echoes);
    s.barriers = examples::table(stack);
    run_reference(s.barriers, stack.B, set_scales(s.barriers), s.rays, s.echoes,
                  path_observer(s.paths), rules);
    return s;
}

// The times the console report printed, in its order: one for a single
// barrier, else the five rows of the table.
std::vector<std::string> report_times(const std::string& console, int barriers) {
    std::vector<std::string> times;
    if (barriers == 1) {
        const std::size_t at = console.rfind("Время: ");
        if (at == std::string::npos) return times;
        std::istringstream in(console.substr(at + std::string("Время: ").size()));
        std::string time;
        in >> time;
        times.push_back(time);
        return times;
    }
    const std::string header = "Эхо:   Время:  Интенс.:\n";
    const std::size_t at = console.rfind(header);
    if (at == std::string::npos) return times;
    std::istringstream in(console.substr(at + header.size()));
    for (int row = 0; row < 5; ++row) {
        std::string number, time, amplitude;
        in >> number >> time >> amplitude;
        times.push_back(time);
    }
    return times;
}

TEST(AnswerKeyCsv, RowsMatchTheEchoListAndTheReport) {
    const std::vector<examples::Stack> stacks = {
        examples::one_barrier(),   examples::two_lossless(),        examples::behind_transducer(),
        examples::lossless_three(), examples::zero_amplitude_echo(), examples::table_full(),
        examples::echo_240mm(),    examples::chain_20mm(),
    };
    for (const examples::Stack& stack : stacks) {
        SCOPED_TRACE(stack.name);
        TempDir work;
        ASSERT_EQ(render_answers(examples::answers(stack), work.path / "out", work.path), 0);
        const Simulated sim = simulate(stack);
        const std::vector<Row> rows = csv_rows(work.path / "out" / "01-echoes.csv");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(sim.echoes.N));
        const std::vector<std::string> shown =
            report_times(read_all(work.path / "out" / "console.txt"), sim.barriers.Slog);
        for (std::size_t n = 0; n < rows.size(); ++n) {
            SCOPED_TRACE("echo " + std::to_string(n + 1));
            const Row& row = rows[n];
            EXPECT_EQ(row.number, std::to_string(n + 1));
            // Written so that they read back as the very floats of the list.
            EXPECT_EQ(std::strtof(row.dt.c_str(), nullptr), sim.echoes.TIME[n]);
            EXPECT_EQ(std::strtof(row.amplitude.c_str(), nullptr), sim.echoes.INT[n]);
            if (n < shown.size()) {
                EXPECT_EQ(row.time_shown, shown[n]);
            }
        }
    }
}

// Paths, amplitudes and decibels worked out by hand from the split rule: at
// a barrier the ray itself runs on away from the transducer with 1 - R of its
// amplitude ("↓"), and a new ray runs back towards it with R ("↑"), whichever
// way the ray came.
TEST(AnswerKeyCsv, PathsOfKnownEchoes) {
    struct Echo {
        const char* path;
        double amplitude;
        const char* db;  // 20 log10(amplitude / 100), two decimals
    };
    struct Case {
        examples::Stack stack;
        std::vector<Echo> first;  // the first echoes, in order
    };
    const std::vector<Case> cases = {
        // The pulse goes down to the barrier and half of it comes back.
        {examples::one_barrier(), {{"↑1", 50, "-6.02"}}},
        // The echo of the second barrier passes the first twice; the
        // multiple bounces once more between the two.
        {examples::two_lossless(),
         {{"↑1", 50, "-6.02"}, {"↓1 ↑2 ↑1", 12.5, "-18.06"}, {"↓1 ↑2 ↓1 ↑2 ↑1", 3.125, "-30.10"}}},
        // Coefficients 0.3, 0.6, 0.45; layers 4, 7 and 8 cm deep at 1.5,
        // 1.3 and 1.8 (m/s / 1000). The echo of the third barrier, shares
        // 0.7 0.4 0.45 0.6 0.3 = 0.02268 after 2 (4/1.5 + 7/1.3 + 8/1.8) =
        // 25.0, comes before the middle layer's multiple, 0.7 0.6 0.7 0.6 0.3
        // = 0.05292 after 2 (4/1.5) + 4 (7/1.3) = 26.9.
        {examples::lossless_three(),
         {{"↑1", 30, "-10.46"},
          {"↓1 ↑2 ↑1", 12.6, "-17.99"},
          {"↓1 ↓2 ↑3 ↑2 ↑1", 2.268, "-32.89"},
          {"↓1 ↑2 ↓1 ↑2 ↑1", 5.292, "-25.53"},
          {"↓1 ↓2 ↑3 ↓2 ↑3 ↑2 ↑1", 0.40824, "-47.78"}}},
        // The first echo's ray, put far behind the stack, comes back through
        // the first barrier.
        {examples::behind_transducer(), {{"↑1", 50, "-6.02"}, {"↑1 @1 ↑1", 25, "-12.04"}}},
        // Through a fully reflecting barrier right at the transducer: nothing
        // goes through, everything comes back at once.
        {examples::zero_amplitude_echo(), {{"↓1", 0, "-inf"}, {"↑1", 100, "0.00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stack.name);
        TempDir work;
        ASSERT_EQ(render_answers(examples::answers(c.stack), work.path / "out", work.path), 0);
        const std::vector<Row> rows = csv_rows(work.path / "out" / "01-echoes.csv");
        ASSERT_GE(rows.size(), c.first.size());
        for (std::size_t n = 0; n < c.first.size(); ++n) {
            SCOPED_TRACE("echo " + std::to_string(n + 1));
            EXPECT_EQ(rows[n].path, c.first[n].path);
            // Single-precision shares: 0.3 * 100 is stored as 30.000002.
            EXPECT_NEAR(std::strtod(rows[n].amplitude.c_str(), nullptr), c.first[n].amplitude, 1e-5);
            EXPECT_EQ(rows[n].db, c.first[n].db);
        }
    }
}

// Without attenuation an echo's amplitude is 100 times the shares of its
// path, taken in order and rounded as the simulation rounds them: a path
// that names a wrong barrier or a wrong direction gives another amplitude.
// Under the physical rules a token after one towards the transducer (the
// pulse coming back) takes the other share, as the key's legend says.
TEST(AnswerKeyCsv, LosslessAmplitudeIsTheProductOfThePathShares) {
    const std::vector<examples::Stack> stacks = {examples::two_lossless(), examples::lossless_three(),
                                                 examples::table_full(), examples::two_barriers_lossless()};
    for (const Rules rules : {Rules::classic, Rules::physical}) {
        for (const examples::Stack& stack : stacks) {
            SCOPED_TRACE(stack.name + " " + std::string(rules_name(rules)));
            const Simulated sim = simulate(stack, rules);
            ASSERT_GT(sim.echoes.N, 3);
            for (int n = 0; n < sim.echoes.N; ++n) {
                const auto at = static_cast<std::size_t>(n);
                float a = RunConstants::A;
                bool back = false;  // the pulse runs towards the transducer
                std::istringstream tokens(sim.paths.echoes[at]);
                std::string token;
                while (tokens >> token) {
                    if (token[0] == '@') continue;  // it keeps running towards the transducer
                    const bool up = token.rfind("↑", 0) == 0;
                    ASSERT_TRUE(up || token.rfind("↓", 0) == 0) << token;
                    const int barrier = std::stoi(token.substr(std::string("↑").size()));
                    const float koef = sim.barriers.koef[static_cast<std::size_t>(barrier - 1)];
                    const bool reflected_share = up != (back && rules == Rules::physical);
                    a = reflected_share ? store(ext(koef) * a) : store((1 - ext(koef)) * a);
                    back = up;
                }
                EXPECT_EQ(a, sim.echoes.INT[at]) << "echo " << n + 1 << ": " << sim.paths.echoes[at];
            }
        }
    }
}

// A path keeps its first tokens and counts the rest, whichever way its
// splits come; an echo shows the count as one closing token.
TEST(AnswerKeyPaths, AreCutAfterTheirFirstTokensWithTheCountOfTheRest) {
    const auto downs = [](int from, int to) {  // "↓from ... ↓to"
        std::string text;
        for (int i = from; i <= to; ++i) text += (text.empty() ? "↓" : " ↓") + std::to_string(i);
        return text;
    };
    std::vector<std::int16_t> barriers(300);
    for (std::size_t j = 0; j < barriers.size(); ++j) barriers[j] = static_cast<std::int16_t>(j);
    struct Case {
        const char* what;
        int singles;  // splits of ray 0 at barriers 0, 1, ..., one call each
        int run;      // then a run of dropped splits at barriers 0, 1, ...
        std::string echo;
    };
    const std::vector<Case> cases = {
        {"short", 3, 0, downs(1, 3)},
        {"just at the cut", path_tokens_kept, 0, downs(1, path_tokens_kept)},
        {"one over", path_tokens_kept + 1, 0, downs(1, path_tokens_kept) + " …+1"},
        {"a run across the cut", 150, 300, downs(1, 150) + " " + downs(1, 50) + " …+250"},
        {"a run after the cut", 250, 300, downs(1, path_tokens_kept) + " …+350"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathTracker paths;
        for (int i = 0; i < c.singles; ++i) note_split(paths, 0, i % 300, -1);
        if (c.run > 0) note_dropped_splits(paths, 0, barriers.data(), c.run);
        note_echo(paths, 0, 0);
        ASSERT_EQ(paths.echoes.size(), 1u);
        EXPECT_EQ(paths.echoes[0], c.echo);
    }
    // A reflected ray starts from its parent's cut path and count.
    PathTracker paths;
    for (int i = 0; i < path_tokens_kept + 5; ++i) note_split(paths, 0, i % 300, -1);
    note_split(paths, 0, 7, 1);
    note_echo(paths, 1, 0);
    EXPECT_EQ(paths.echoes[0], downs(1, path_tokens_kept) + " …+6");
}

// The fast sweep hands the chains of a full table over as runs; the paths
// they make are those of one split call each, as the reference makes them.
TEST(AnswerKeyPaths, RunsOfSplitsGiveThePathsOfSingleSplits) {
    for (const examples::Stack& stack :
         {examples::cluster_99(), examples::shuffled_40(), examples::table_full()}) {
        SCOPED_TRACE(stack.name);
        const BarrierTable b = examples::table(stack);
        const auto paths_of = [&](Sweep sweep) {
            PathTracker paths;
            RayTable rays;
            EchoList echoes;
            BarrierTable scratch;
            reset_tables(scratch, rays, echoes);
            sweep(b, stack.B, set_scales(b), rays, echoes, path_observer(paths), Rules::classic);
            return paths;
        };
        const PathTracker fast = paths_of(run), plain = paths_of(run_reference);
        EXPECT_EQ(fast.echoes, plain.echoes);
        ASSERT_EQ(fast.rays.size(), plain.rays.size());
        for (std::size_t k = 0; k < fast.rays.size(); ++k) {
            EXPECT_EQ(path_text(fast, static_cast<int>(k)), path_text(plain, static_cast<int>(k))) << "ray " << k;
            EXPECT_EQ(fast.rays[k].left_out, plain.rays[k].left_out) << "ray " << k;
        }
    }
}

TEST(AnswerKeyCsv, EveryCycleHasItsOwnFile) {
    TempDir work;
    std::string answers = examples::answers(examples::two_lossless(), 1);
    answers += examples::answers(examples::one_barrier(), 0);
    ASSERT_EQ(render_answers(answers, work.path / "out", work.path), 0);
    const std::vector<Row> first = csv_rows(work.path / "out" / "01-echoes.csv");
    const std::vector<Row> second = csv_rows(work.path / "out" / "02-echoes.csv");
    EXPECT_EQ(first.size(), static_cast<std::size_t>(simulate(examples::two_lossless()).echoes.N));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].path, "↑1");  // the paths start afresh with the cycle
    EXPECT_EQ(second[0].time_shown, "0.71");
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(AnswerKeyHtml, HoldsBarriersChartsEchoesAndNotices) {
    TempDir work;
    std::string answers = examples::answers(examples::table_full(), 1);
    answers += examples::answers(examples::one_barrier(), 0);
    ASSERT_EQ(render_answers(answers, work.path / "out", work.path), 0);
    const std::string html = read_all(work.path / "out" / "report.html");
    const Simulated full = simulate(examples::table_full());

    EXPECT_EQ(count(html, "<section class=\"cycle\""), 2u);
    EXPECT_EQ(count(html, "src=\"data:image/png;base64,"), 4u);
    EXPECT_NE(html.find(base64(read_all(work.path / "out" / "01-paths.png"))), std::string::npos);
    EXPECT_NE(html.find(base64(read_all(work.path / "out" / "02-echoes.png"))), std::string::npos);
    EXPECT_EQ(count(html, "<tr class=\"echo"), static_cast<std::size_t>(full.echoes.N + 1));
    EXPECT_EQ(count(html, "<tr class=\"barrier\""), 4u);
    EXPECT_NE(html.find("<td>90</td><td>0.5</td><td>1500</td><td>0</td>"), std::string::npos);
    // The notice of the cycle that filled the ray table, as its report has it.
    const std::string notice = capacity_notices(full.rays, full.echoes);
    ASSERT_FALSE(notice.empty());
    EXPECT_NE(read_all(work.path / "out" / "console.txt").find(notice), std::string::npos);
    EXPECT_NE(html.find(notice.substr(0, notice.size() - 1)), std::string::npos);
    EXPECT_NE(html.find("@page { size: A4;"), std::string::npos);
    EXPECT_EQ(html.find("http"), std::string::npos);  // nothing comes from elsewhere
}

// The key names the physical rules and gives their shares in its legend;
// a classic key is as it always was.
TEST(AnswerKeyHtml, NamesThePhysicalRulesOnly) {
    const Simulated sim = simulate(examples::two_barriers_lossless(), Rules::physical);
    CycleKey key;
    key.barriers = sim.barriers;
    key.echoes = sim.echoes;
    key.paths = sim.paths.echoes;
    const std::string classic = report_html({key});
    key.rules = Rules::physical;
    const std::string physical = report_html({key});
    EXPECT_EQ(classic.find("Правила"), std::string::npos);
    EXPECT_EQ(classic.find("если шёл к нему"), std::string::npos);
    EXPECT_NE(physical.find("<p class=\"rules\">Правила: физические</p>"), std::string::npos);
    EXPECT_NE(physical.find("1 − R<sub>i</sub>, если шёл от датчика, и R<sub>i</sub>, если шёл к нему"),
              std::string::npos);
    EXPECT_EQ(path_legend_html(), path_legend_html(Rules::classic));
    EXPECT_EQ(rules_label(Rules::physical), "Правила: физические");
    EXPECT_EQ(rules_label(Rules::classic), "Правила: классические");
    EXPECT_EQ(rules_note(Rules::classic), "");
    EXPECT_EQ(rules_note(Rules::physical), "Правила: физические");
}

TEST(AnswerKeyHtml, Base64) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << text;
}

TEST(AnswerKeyHtml, BarrierValuesAsEntered) {
    struct Case {
        const char* typed;
        int divisor;
    };
    for (const Case c : {Case{"100", 10}, Case{"123.4", 10}, Case{"0.3", 10}, Case{"-20", 10},
                         Case{"300", 10}, Case{"1500", 1000}, Case{"1234.5", 1000},
                         Case{"0.45", 1}, Case{"0.05", 1}, Case{"0", 1}, Case{"1", 1},
                         // Far out, the exponent form is the shorter one;
                         // the subnormal 1e-45 is stored as 1.40129846e-45.
                         Case{"-3e+37", 10}, Case{"1e-38", 1}, Case{"1e-45", 1},
                         Case{"1e-38", 10}, Case{"3e+38", 1000}, Case{"0.001", 1},
                         Case{"1e-05", 10}, Case{"-inf", 10}}) {
        const float stored = store(ext(std::strtof(c.typed, nullptr)) / c.divisor);
        EXPECT_EQ(as_entered(stored, c.divisor), c.typed);
    }
}

TEST(LabTask, StacksArePlausible) {
    std::set<std::size_t> sizes;
    const long seeds = testing_support::property_work(2000, 100);
    for (std::uint32_t seed = 0; seed < seeds; ++seed) {
        const std::vector<LabBarrier> stack = lab_stack(seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_GE(stack.size(), 2u);
        ASSERT_LE(stack.size(), 4u);
        sizes.insert(stack.size());
        EXPECT_GE(stack.front().mm, 20);
        EXPECT_LE(stack.back().mm, 300);
        for (std::size_t j = 0; j < stack.size(); ++j) {
            if (j > 0) {
                EXPECT_GE(stack[j].mm - stack[j - 1].mm, 20);
            }
            EXPECT_GE(stack[j].koef_cents, 10);
            EXPECT_LE(stack[j].koef_cents, 90);
            EXPECT_GE(stack[j].speed, 1200);
            EXPECT_LE(stack[j].speed, 1900);
            EXPECT_EQ(stack[j].speed % 10, 0);
            EXPECT_GE(stack[j].q_cents, 0);
            EXPECT_LE(stack[j].q_cents, 20);
        }
    }
    EXPECT_EQ(sizes.size(), 3u);
}

// The mapping from the engine's output to the ranges is the program's own,
// so a seed means the same task on every machine; this pins it. The first
// draw of seed 1 fills the ray table, so its task is the generator's next
// draw of the same number of barriers.
TEST(LabTask, SeedGivesAFixedTask) {
    EXPECT_EQ(lab_barrier_count(1), 3);
    EXPECT_EQ(lab_answers(lab_stack(1)),
              "1\n3\n57\n0.76\n1410\n0.03\n112\n0.36\n1220\n0.03\n253\n0.86\n1770\n0.04\n0\n");
    const std::vector<LabBarrier> first_draw = {{32, 89, 1760, 14}, {109, 60, 1490, 3}, {164, 30, 1510, 19}};
    const LabPlay played = play_stack(first_draw);
    EXPECT_GT(played.rays.dropped_reflections, 0);
    EXPECT_EQ(lab_task_fault(played), "the ray table fills");
}

// Each count of barriers is as likely as the others: it is drawn once per
// seed, and clean stacks are then drawn with that count. Before, a count
// drawn anew with every stack favoured the counts whose stacks fail less.
TEST(LabTask, BarrierCountsAreEquallyLikely) {
    for (int level = 0; level <= 3; ++level) {
        const LabRanges ranges = level == 0 ? task_ranges : *level_ranges(level);
        SCOPED_TRACE("level " + std::to_string(level));
        std::map<std::size_t, int> counts;
        // Enough seeds for a 5-sigma band; an emulated processor does a share.
        const int seeds = static_cast<int>(testing_support::property_work(600, 120));
        for (std::uint32_t seed = 0; seed < static_cast<std::uint32_t>(seeds); ++seed) {
            const std::size_t n = lab_stack(seed, ranges).size();
            EXPECT_EQ(static_cast<int>(n), lab_barrier_count(seed, ranges)) << "seed " << seed;
            ++counts[n];
        }
        const int span = ranges.most - ranges.fewest + 1;
        ASSERT_EQ(counts.size(), static_cast<std::size_t>(span));
        for (const auto& [n, times] : counts)  // within 5 standard deviations at most
            EXPECT_NEAR(times, seeds / span, 5 * std::sqrt(seeds / span)) << n << " barriers";
    }
}

// The rules of a clean task at their edges, on hand-made echo lists. The
// last echo stands at time 30, so the echo chart's scale is 16 px per time
// unit and an echo at (x - 60) / 16 lands in column x exactly.
TEST(LabTask, CleanTaskRulesAtTheirEdges) {
    struct Case {
        const char* what;
        int barriers;
        std::vector<int> columns;  // the spikes' x, the last at 540
        std::optional<std::string> fault;
        int most_echoes = capacity;
        std::int16_t rays = 40;
        std::int64_t dropped_reflections = 0;
        std::int64_t dropped_echoes = 0;
    };
    const std::vector<int> five_apart4 = {100, 104, 108, 112, 540};
    std::vector<int> thirty, thirty_one;  // 4 px apart, ending at 540
    for (int x = 540 - 29 * 4; x <= 540; x += 4) thirty.push_back(x);
    thirty_one = thirty;
    thirty_one.insert(thirty_one.begin(), thirty.front() - 4);
    const std::string gap = " stand less than " + std::to_string(spike_gap_px) + " px apart on the echo chart";
    const std::vector<Case> cases = {
        {"report spikes 4 px apart", 2, {100, 104, 108, 112, 116, 540}, std::nullopt},
        {"spikes 1 and 2 3 px apart", 2, {100, 103, 108, 112, 116, 540}, "echoes 1 and 2" + gap},
        {"spikes 1 and 2 in one column", 2, {100, 100, 108, 112, 116, 540}, "echoes 1 and 2" + gap},
        {"spikes 4 and 5 3 px apart", 2, {100, 104, 108, 112, 115, 540}, "echoes 4 and 5" + gap},
        {"the last row and the next echo 3 px apart", 2, {100, 104, 108, 112, 116, 119, 540},
         "echoes 5 and 6" + gap},
        {"the last row and the next echo 4 px apart", 2, {100, 104, 108, 112, 116, 120, 540}, std::nullopt},
        {"echoes after the report 3 px apart", 2, {100, 104, 108, 112, 116, 120, 123, 540}, std::nullopt},
        {"exactly the report's five echoes", 2, five_apart4, std::nullopt},
        {"four echoes for five rows", 2, {100, 104, 108, 540}, "the report shows rows without an echo"},
        {"three barriers, five rows too", 3, {100, 104, 108, 540}, "the report shows rows without an echo"},
        {"one barrier: one row", 1, {540}, std::nullopt},
        {"one barrier, no echo", 1, {}, "the report shows rows without an echo"},
        {"one barrier: its echo and the next 3 px apart", 1, {537, 540}, "echoes 1 and 2" + gap},
        {"one barrier: its echo and the next 4 px apart", 1, {536, 540}, std::nullopt},
        {"one barrier: later echoes 3 px apart", 1, {100, 104, 107, 540}, std::nullopt},
        {"as many echoes as allowed", 2, thirty, std::nullopt, 30},
        {"one echo too many", 2, thirty_one, "more than 30 echoes", 30},
        {"the ray table one short of full", 2, five_apart4, std::nullopt, capacity, capacity - 1},
        {"the ray table full", 2, five_apart4, "the ray table fills", capacity, capacity},
        {"one reflection without room", 2, five_apart4, "the ray table fills", capacity, 40, 1},
        {"one echo without room", 2, five_apart4, "the echo list fills", capacity, 40, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LabPlay p;
        p.barriers.Slog = static_cast<std::int16_t>(c.barriers);
        p.rays.K = c.rays;
        p.rays.dropped_reflections = c.dropped_reflections;
        p.echoes.dropped_echoes = c.dropped_echoes;
        for (const int x : c.columns) {
            const auto n = static_cast<std::size_t>(p.echoes.N++);
            p.echoes.TIME[n] = static_cast<float>(x - 60) / 16;
            p.echoes.INT[n] = 10;
        }
        if (!c.columns.empty()) {  // the columns are where the chart puts them
            const std::vector<Spike> spikes = echoes_layout(p.echoes).spikes;
            for (std::size_t n = 0; n < spikes.size(); ++n) ASSERT_EQ(spikes[n].x, c.columns[n]);
        }
        EXPECT_EQ(lab_task_fault(p, c.most_echoes), c.fault);
    }
    // A full echo list, whatever its spikes.
    LabPlay full;
    full.barriers.Slog = 2;
    full.echoes.N = capacity;
    for (std::size_t n = 0; n < capacity; ++n) full.echoes.TIME[n] = static_cast<float>(n + 1);
    EXPECT_EQ(lab_task_fault(full), "the echo list fills");
}

// The tests' random stacks come from the same mapping: the first barriers
// of random-849, which tests/e2e/e2e_support.py draws in Python as well.
TEST(LabTask, RandomStacksAreFixedToo) {
    const examples::Stack s = examples::random_849();
    ASSERT_EQ(s.barriers.size(), 849u);
    const float expected[][2] = {{102, 1543}, {162, 1820}, {262, 1832}};
    for (std::size_t j = 0; j < std::size(expected); ++j) {
        EXPECT_EQ(s.barriers[j].mm, expected[j][0]) << "barrier " << j + 1;
        EXPECT_EQ(s.barriers[j].speed, expected[j][1]) << "barrier " << j + 1;
    }
}

TEST(LabTask, SameSeedSameKeyOtherSeedOtherTask) {
    TempDir work;
    const fs::path a = work.path / "a", b = work.path / "b", c = work.path / "c";
    ASSERT_EQ(run_renderer({"--task", "7", "-o", a.string()}, work.path).status, 0);
    ASSERT_EQ(run_renderer({"--task", "7", "-o", b.string()}, work.path).status, 0);
    ASSERT_EQ(run_renderer({"--task", "8", "-o", c.string()}, work.path).status, 0);
    const std::string task = read_all(a / "task.txt");
    EXPECT_EQ(task, lab_answers(lab_stack(7)));
    for (const char* file : {"task.txt", "01-echoes.csv", "report.html", "01-paths.png"})
        EXPECT_EQ(read_all(a / file), read_all(b / file)) << file;
    EXPECT_NE(read_all(c / "task.txt"), task);
    EXPECT_NE(read_all(c / "01-echoes.csv"), read_all(a / "01-echoes.csv"));
    // The key is the key of those very answers.
    const fs::path replay = work.path / "replay";
    ASSERT_EQ(run_renderer({"-o", replay.string(), (a / "task.txt").string()}, work.path).status, 0);
    for (const char* file : {"console.txt", "01-echoes.csv", "01-echoes.png", "report.html"})
        EXPECT_EQ(read_all(replay / file), read_all(a / file)) << file;
    EXPECT_FALSE(fs::exists(replay / "02-echoes.csv"));  // the task ends after one cycle
}

TEST(RenderOptions, SeedTakesAnyRunOfDigitsThatFits) {
    TempDir work;
    for (const char* seed : {"42", "042", "0000000000000000000000042"}) {
        const fs::path out = work.path / seed;
        ASSERT_EQ(run_renderer({"--task", seed, "-o", out.string()}, work.path).status, 0) << seed;
        EXPECT_EQ(read_all(out / "task.txt"), lab_answers(lab_stack(42))) << seed;
    }
    ASSERT_EQ(run_renderer({"--task", "00000000000000004294967295", "-o", (work.path / "max").string()},
                     work.path).status, 0);
    EXPECT_EQ(read_all(work.path / "max" / "task.txt"), lab_answers(lab_stack(4294967295u)));
}

// "-" and no answer file both mean standard input.
TEST(RenderOptions, DashReadsStandardInput) {
    TempDir work;
    const std::string answers = examples::answers(examples::two_lossless(), 0);
    ASSERT_EQ(render_answers(answers, work.path / "file", work.path), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", (work.path / "dash").string(), "-"},
          std::vector<std::string>{"-", "-o", (work.path / "dash2").string()},
          std::vector<std::string>{"-o", (work.path / "none").string()}}) {
        const Outcome run = run_renderer(args, work.path, (work.path / "answers.txt").string());
        EXPECT_EQ(run.status, 0) << run.err;
        const fs::path out = args[0] == "-" ? fs::path(args[2]) : fs::path(args[1]);
        for (const char* file : {"console.txt", "01-paths.png", "01-echoes.png", "report.html"})
            EXPECT_EQ(read_all(out / file), read_all(work.path / "file" / file)) << out << file;
    }
}

// Answers saved by a Windows editor: a byte-order mark and CR LF line ends
// play as plain lines, and the transcript shows no mark.
TEST(RenderInput, ByteOrderMarkAndCrLf) {
    TempDir work;
    const std::string plain = examples::answers(examples::two_lossless(), 0);
    std::string crlf;
    for (const char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string bom = "\xEF\xBB\xBF";
    ASSERT_EQ(render_answers(plain, work.path / "plain", work.path), 0);
    ASSERT_EQ(render_answers(crlf, work.path / "crlf", work.path), 0);
    struct Case {
        const char* name;
        std::string answers;
        const char* same_text_as;
    };
    for (const Case& c : {Case{"bom", bom + plain, "plain"}, Case{"bom-crlf", bom + crlf, "crlf"}}) {
        const fs::path out = work.path / c.name;
        ASSERT_EQ(render_answers(c.answers, out, work.path), 0) << c.name;
        EXPECT_EQ(read_all(out / "console.txt"), read_all(work.path / c.same_text_as / "console.txt"))
            << c.name;
        for (const char* file : {"01-paths.png", "01-echoes.png", "01-echoes.csv", "report.html"})
            EXPECT_EQ(read_all(out / file), read_all(work.path / "plain" / file)) << c.name << file;
    }
    for (const char* file : {"01-paths.png", "01-echoes.png", "01-echoes.csv", "report.html"})
        EXPECT_EQ(read_all(work.path / "crlf" / file), read_all(work.path / "plain" / file)) << file;
}

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

// A run leaves in its folder only its own files and what others put there.
TEST(RenderFiles, FilesOfAnEarlierRunAreRemoved) {
    TempDir work;
    const fs::path out = work.path / "out";
    ASSERT_EQ(run_renderer({"--task", "3", "-o", out.string()}, work.path).status, 0);
    ASSERT_EQ(render_answers(examples::answers(examples::two_lossless(), 1) +
                                 examples::answers(examples::one_barrier(), 1) +
                                 examples::answers(examples::one_barrier(), 0),
                             out, work.path), 0);
    ASSERT_TRUE(fs::exists(out / "03-echoes.csv"));
    // Not of the renderer's kinds: a one-digit cycle, other suffixes, a
    // folder of an own name, a hidden file.
    for (const char* other : {"notes.txt", "1-paths.png", "02-paths.png.bak", "x02-echoes.csv",
                              "02-paths.PNG", ".console.txt", "report.htm"})
        write_all(out / other, "kept");
    fs::create_directory(out / "04-paths.png");
    ASSERT_EQ(render_answers(examples::answers(examples::one_barrier(), 0), out, work.path), 0);
    EXPECT_EQ(listing(out),
              (std::set<std::string>{"01-echoes.csv", "01-echoes.png", "01-paths.png", "console.txt",
                                     "report.html", "notes.txt", "1-paths.png", "02-paths.png.bak",
                                     "x02-echoes.csv", "02-paths.PNG", ".console.txt", "report.htm",
                                     "04-paths.png"}));
    for (const char* other : {"notes.txt", "1-paths.png", ".console.txt"})
        EXPECT_EQ(read_all(out / other), "kept") << other;
    // The kept files are this run's.
    const fs::path fresh = work.path / "fresh";
    ASSERT_EQ(render_answers(examples::answers(examples::one_barrier(), 0), fresh, work.path), 0);
    for (const char* file : {"01-echoes.csv", "01-paths.png", "console.txt", "report.html"})
        EXPECT_EQ(read_all(out / file), read_all(fresh / file)) << file;
}

// A run that cannot write its files (here a file-size limit, as on a full
// disk) leaves the folder as it was: an earlier run's good result stays
// whole, and nothing of the failed run is left behind under another name.
TEST(RenderFiles, AFailedRunLeavesTheFolderAsItWas) {
    TempDir work;
    const std::string answers = examples::answers(examples::two_lossless(), 0);
    const fs::path whole = work.path / "whole";
    ASSERT_EQ(render_answers(answers, whole, work.path), 0);
    ASSERT_GT(fs::file_size(whole / "report.html"), 10240u);
    ASSERT_LT(fs::file_size(whole / "01-paths.png"), 10240u);
    // The folder holds a good result of another session, and a file of the
    // user's.
    const fs::path out = work.path / "limited";
    ASSERT_EQ(render_answers(examples::answers(examples::one_barrier(), 1) +
                                 examples::answers(examples::one_barrier(), 0),
                             out, work.path), 0);
    write_all(out / "notes.txt", "kept");
    std::map<std::string, std::string> before;
    for (const std::string& name : listing(out)) before[name] = read_all(out / name);
    ASSERT_TRUE(before.contains("02-paths.png"));
    // Blocks of 512 bytes; the signal ignored, a write beyond the limit fails.
    write_all(work.path / "answers.txt", answers);
    const Outcome run = run_renderer({"-o", out.string(), (work.path / "answers.txt").string()}, work.path,
                               "/dev/null", "trap '' XFSZ; ulimit -f 20; ");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find((out / "report.html").string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::strerror(EFBIG)), std::string::npos) << run.err;
    EXPECT_EQ(count(run.err, "\n"), 1u) << run.err;
    std::map<std::string, std::string> after;
    for (const std::string& name : listing(out)) after[name] = read_all(out / name);
    EXPECT_TRUE(after == before) << "the folder changed";
    for (const auto& [name, bytes] : after) EXPECT_NE(name.front(), '.') << "left behind: " << name;
}

}  // namespace
}  // namespace echolab
