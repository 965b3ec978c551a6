// The loop of cycles: whole sessions played by the headless renderer from
// answer files (console transcript, pictures, exit status), its command
// line, and the graphics failure path of the cycle itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cycle/cycle.h"
#include "presentation/charts.h"
#include "support/stacks.h"
#include "support/render.h"
#include "support/temp_dir.h"
#include "support/texts.h"

namespace echolab {
namespace {

namespace fs = std::filesystem;
namespace t = texts;
using testing_support::Outcome;
using testing_support::read_all;
using testing_support::run_renderer;
using testing_support::TempDir;
using testing_support::write_all;

// A session played from an answer file into its own output directory.
struct Played {
    TempDir tmp;
    fs::path dir;
    Outcome outcome;
    std::string console;
    explicit Played(const std::string& answers) : dir(tmp.path / "out") {
        write_all(tmp.path / "answers.txt", answers);
        outcome = run_renderer({"-o", dir.string(), (tmp.path / "answers.txt").string()}, tmp.path);
        console = read_all(dir / "console.txt");
    }
    std::vector<std::string> pictures() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The console text of the pieces of a session.
std::string typed(const std::string& line) { return line + "\n"; }
std::string intensity(const std::string& answer) { return "\f" + std::string(t::intensity_prompt) + typed(answer); }
std::string count(const std::string& answer) { return t::count_prompt + typed(answer); }
using t::attenuation;
using t::distance;
using t::koef;
using t::speed;
std::string barrier(int j, const std::string& mm, const std::string& k, const std::string& v,
                    const std::string& q) {
    return "\f" + distance(j) + typed(mm) + koef(j) + typed(k) + speed(j) + typed(v) +
           attenuation(j) + typed(q);
}
// Clearing the text screen before the graphics, then closing the graphics.
const std::string graphics = "\f\f";
std::string one_line_report(double time, double amplitude) {
    char line[128];
    std::snprintf(line, sizeof line, t::report_line, time, amplitude);
    return line;
}
std::string repeat(const std::string& answer) { return "\f" + std::string(t::repeat_prompt) + answer; }

// The one-barrier example: 100 mm, 0.5, 1500 m/s, no attenuation gives one
// echo shown as time 0.71 and amplitude 50.00.
const std::string one_barrier_answers = "1\n100\n0.5\n1500\n0\n";
const std::string one_barrier_console =
    count("1") + barrier(1, "100", "0.5", "1500", "0") + graphics + one_line_report(0.71, 50.0);

TEST(Cycle, ShortSession) {
    const Played p("1\n" + one_barrier_answers + "0\n");
    EXPECT_EQ(p.outcome.status, 0);
    EXPECT_EQ(p.console, intensity("1") + one_barrier_console + repeat("0\n"));
    EXPECT_EQ(one_line_report(0.71, 50.0), "Время:   0.71\tИнтенс.:   50.00");
    EXPECT_EQ(p.pictures(), (std::vector<std::string>{"01-echoes.png", "01-paths.png"}));
    EXPECT_EQ(p.outcome.out, "");
    EXPECT_EQ(p.outcome.err, "");
}

TEST(Cycle, LastAnswerWithoutLineBreak) {
    const Played p("1\n" + one_barrier_answers + "0");
    EXPECT_EQ(p.outcome.status, 0);
    EXPECT_EQ(p.console, intensity("1") + one_barrier_console + repeat("0"));
}

TEST(Cycle, TheSameSessionFromStandardInput) {
    TempDir tmp;
    write_all(tmp.path / "answers.txt", "0\n" + one_barrier_answers + "0\n");
    const Outcome o = run_renderer({"-o", (tmp.path / "out").string()}, tmp.path, tmp.path / "answers.txt");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read_all(tmp.path / "out" / "console.txt"), intensity("0") + one_barrier_console + repeat("0\n"));
}

TEST(Cycle, GiveUpScreenEndsWithStatusZero) {
    const Played p("0\n1\n100\n-1\n2\n-1\n2\n3\n0.5\n1500\n0\n0\n");
    EXPECT_EQ(p.outcome.status, 0);
    const std::string four = koef(1) + "-1\n" + t::koef_negative + koef(1) + "2\n" + t::koef_above_1 +
                             koef(1) + "-1\n" + t::koef_negative + koef(1) + "2\n" + t::koef_above_1;
    EXPECT_EQ(p.console, intensity("0") + count("1") + "\f" + distance(1) + "100\n" + four + koef(1) +
                             "3\n" + t::warning + t::koef_above_1 + koef(1) + "0.5\n" + "\f" +
                             t::give_up + t::give_up_key);
    EXPECT_TRUE(p.pictures().empty());
}

TEST(Cycle, EndOfInput) {
    struct Case {
        const char* what;
        std::string answers;
        std::string console;
        int status;
    };
    const std::vector<Case> cases = {
        {"empty answer file", "", "\f" + std::string(t::intensity_prompt) + t::input_ended, 1},
        {"only blank lines", "\n  \n", "\f" + std::string(t::intensity_prompt) + "\n  \n" + t::input_ended, 1},
        {"at the count", "1\n", intensity("1") + t::count_prompt + t::input_ended, 1},
        {"in the dialogue", "1\n1\n100\n", intensity("1") + count("1") + "\f" + distance(1) + "100\n" + koef(1) + t::input_ended, 1},
        {"at the repeat question", "1\n" + one_barrier_answers, intensity("1") + one_barrier_console + repeat(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Played p(c.answers);
        EXPECT_EQ(p.outcome.status, c.status);
        EXPECT_EQ(p.console, c.console);
    }
}

TEST(Cycle, NonNumbersAreAskedForAgain) {
    const Played p("x\n1\n" + one_barrier_answers + "?\n0\n");
    EXPECT_EQ(p.outcome.status, 0);
    EXPECT_EQ(p.console, "\f" + std::string(t::intensity_prompt) + "x\n" + t::not_a_number +
                             t::intensity_prompt + "1\n" + one_barrier_console + repeat("?\n") +
                             t::not_a_number + t::repeat_prompt + "0\n");
}

TEST(Cycle, AnyAnswerButOneEndsTheCycles) {
    for (const char* answer : {"0", "2", "-1", "65538"}) {
        SCOPED_TRACE(answer);
        const Played p("1\n" + one_barrier_answers + answer + "\n1\n" + one_barrier_answers + "0\n");
        EXPECT_EQ(p.outcome.status, 0);
        EXPECT_EQ(p.console, intensity("1") + one_barrier_console + repeat(typed(answer)));
    }
}

// Another cycle starts from the intensity prompt with the mistake counter
// at 0: four refusals in each cycle never add up to a give-up.
TEST(Cycle, RepeatStartsAFreshCycle) {
    const std::string four_refusals = "-1\n2\n-1\n2\n";
    const std::string answers_of_cycle = "1\n1\n100\n" + four_refusals + "0.5\n1500\n0\n";
    const Played p(answers_of_cycle + "1\n" + answers_of_cycle + "0\n");
    EXPECT_EQ(p.outcome.status, 0);
    const std::string cycle_console =
        intensity("1") + count("1") + "\f" + distance(1) + "100\n" + koef(1) + "-1\n" + t::koef_negative +
        koef(1) + "2\n" + t::koef_above_1 + koef(1) + "-1\n" + t::koef_negative + koef(1) + "2\n" +
        t::koef_above_1 + koef(1) + "0.5\n" + t::warning + speed(1) + "1500\n" + t::warning +
        attenuation(1) + "0\n" + t::warning + graphics + one_line_report(0.71, 50.0);
    EXPECT_EQ(p.console, cycle_console + repeat("1\n") + cycle_console + repeat("0\n"));
    EXPECT_EQ(p.pictures(), (std::vector<std::string>{"01-echoes.png", "01-paths.png", "02-echoes.png",
                                                       "02-paths.png"}));
    // The same answers draw the same pictures: nothing of cycle 1 stays on
    // the screen of cycle 2.
    EXPECT_EQ(read_all(p.dir / "01-paths.png"), read_all(p.dir / "02-paths.png"));
    EXPECT_EQ(read_all(p.dir / "01-echoes.png"), read_all(p.dir / "02-echoes.png"));
}

// What the student sees in a later cycle is what a fresh program shows for
// the same answers, whatever an earlier cycle drew: here three barriers with
// weighted dots, then two barriers with plain ones.
TEST(Cycle, LaterCycleShowsWhatAFreshRunShows) {
    const std::string second = examples::answers(examples::two_barriers(), 0);
    const Played both(examples::answers(examples::several(), 1) + second);
    const Played fresh(second);
    ASSERT_EQ(both.pictures(), (std::vector<std::string>{"01-echoes.png", "01-paths.png",
                                                          "02-echoes.png", "02-paths.png"}));
    EXPECT_NE(read_all(both.dir / "01-paths.png"), read_all(fresh.dir / "01-paths.png"));
    EXPECT_EQ(read_all(both.dir / "02-paths.png"), read_all(fresh.dir / "01-paths.png"));
    EXPECT_EQ(read_all(both.dir / "02-echoes.png"), read_all(fresh.dir / "01-echoes.png"));
}

TEST(Cycle, PicturesArePalettePngsOfTheScreen) {
    const Played p("1\n" + one_barrier_answers + "0\n");
    for (const char* name : {"01-paths.png", "01-echoes.png"}) {
        SCOPED_TRACE(name);
        const std::string png = read_all(p.dir / name);
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        // IHDR: width 640, height 480, bit depth 4, colour type 3 (palette).
        EXPECT_EQ(png.substr(16, 10), std::string("\0\0\x02\x80\0\0\x01\xe0\x04\x03", 10));
    }
}

// --- Command line -----------------------------------------------------------

TEST(RenderCommandLine, HelpAndVersion) {
    TempDir tmp;
    const Outcome help = run_renderer({"--help"}, tmp.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: echolab-render [-o DIR] [--rules RULES] [ANSWERS]\n", 0), 0u) << help.out;
    // Every option and every file a run writes is described.
    for (const char* text : {"-o DIR", "--task SEED", "--rules RULES", "classic", "physical",
                             "Правила: физические", "--help", "--version", "console.txt",
                             "NN-paths.png", "NN-echoes.png", "NN-echoes.csv", "report.html",
                             "task.txt", "A4"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    EXPECT_EQ(help.err, "");
    const Outcome version = run_renderer({"--version"}, tmp.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "echolab-render " ECHOLAB_VERSION "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_FALSE(fs::exists(tmp.path / "console.txt"));
}

// Every refused command line: status 2, nothing on standard output, one line
// on standard error that begins with the program's name and names what was
// wrong where there is one thing to name.
TEST(RenderCommandLine, ErrorsGiveOneLineAndStatusTwo) {
    TempDir tmp;
    write_all(tmp.path / "a.txt", examples::answers(examples::one_barrier()));
    const std::string answers = (tmp.path / "a.txt").string();
    const std::string missing = (tmp.path / "no-such-answers.txt").string();
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the message must name
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "--bogus"},
        {{"-x"}, "-x"},
        {{"-o"}, "-o"},
        {{"--task"}, "--task"},
        {{"--task", "abc"}, "abc"},
        {{"--task", "-1"}, "-1"},
        {{"--task", "+5"}, "+5"},
        {{"--task", "12x"}, "12x"},
        {{"--task", ""}, ""},
        {{"--task", "4294967296"}, "4294967296"},
        {{"--task", "99999999999999999999"}, "99999999999999999999"},
        {{"--task", "0000000000004294967296"}, ""},
        {{"--task", "٣"}, ""},
        {{"--task", "1", answers}, ""},
        {{answers, answers}, ""},
        {{answers, "-"}, ""},
        // A repeated option is refused, not silently the last one.
        {{"-o", (tmp.path / "a").string(), "-o", (tmp.path / "b").string()}, ""},
        {{"--task", "1", "--task", "2"}, ""},
        {{"--rules"}, "--rules"},
        {{"--rules", "newton", answers}, "newton"},
        {{"--rules", ""}, "--rules"},
        {{"--rules", "physical", "--rules", "physical", answers}, "--rules"},
        {{"--task=1", "--task", "1"}, "--task is given twice"},
        {{"--level=2", "--level=2", "--task", "1"}, "--level is given twice"},
        // An empty value is named as such, not taken for a folder or a seed.
        {{"-o", "", answers}, "-o needs a directory, not an empty value"},
        {{"--task="}, "--task needs a seed, not an empty value"},
        {{"--class", "", "-o", (tmp.path / "c").string()}, "not an empty value"},
        {{"--help=1"}, "--help takes no value"},
        {{"-o", (tmp.path / "out").string(), missing}, missing},
        {{missing}, missing},
        // A directory is no answer file.
        {{"-o", (tmp.path / "out").string(), tmp.path.string()}, tmp.path.string()},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        const Outcome o = run_renderer(c.args, tmp.path);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("echolab-render: ", 0), 0u) << o.err;
        ASSERT_FALSE(o.err.empty());
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    }
}

// Every file a run wrote, by name.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = read_all(e.path());
    return files;
}

// --rules classic is the default, to the byte; --rules physical plays the
// run under the physical rules, with the same screens and texts, and only
// the answer key names them. A task is the same task under either.
TEST(RenderCommandLine, RulesChooseTheRunAndOnlyTheKeyNamesThem) {
    TempDir tmp;
    write_all(tmp.path / "a.txt", examples::answers(examples::two_barriers_lossless()));
    const auto play = [&](const std::string& dir, std::vector<std::string> args) {
        args.insert(args.end(), {"-o", (tmp.path / dir).string()});
        const Outcome o = run_renderer(args, tmp.path);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        return files_in(tmp.path / dir);
    };
    const std::string answers = (tmp.path / "a.txt").string();
    const auto plain = play("plain", {answers});
    const auto classic = play("classic", {"--rules", "classic", answers});
    const auto physical = play("physical", {"--rules", "physical", answers});
    EXPECT_EQ(classic, plain);
    EXPECT_EQ(plain.at("report.html").find("Правила"), std::string::npos);
    EXPECT_NE(physical.at("report.html").find("<p class=\"rules\">Правила: физические</p>"), std::string::npos);
    // The second echo: 0.6 0.5 0.4 100 classic, 0.6 0.5 0.6 100 physical.
    EXPECT_NE(plain.at("console.txt").find("  2,       0.95      12.00.:"), std::string::npos);
    EXPECT_NE(physical.at("console.txt").find("  2,       0.95      18.00.:"), std::string::npos);
    EXPECT_EQ(physical.at("console.txt").find("Правила"), std::string::npos);

    const auto task = play("task", {"--task", "42"});
    const auto physical_task = play("physical-task", {"--task", "42", "--rules", "physical"});
    EXPECT_EQ(physical_task.at("task.txt"), task.at("task.txt"));
    EXPECT_NE(physical_task.at("report.html").find("Правила: физические"), std::string::npos);
    EXPECT_EQ(task.at("report.html").find("Правила"), std::string::npos);
}

// A value after '=' is the same as one after the option.
TEST(RenderCommandLine, ValueAfterEqualsSign) {
    TempDir tmp;
    const Outcome spaced = run_renderer({"--task", "7", "--level", "1", "-o", (tmp.path / "a").string()}, tmp.path);
    const Outcome joined = run_renderer({"--task=7", "--level=1", "-o", (tmp.path / "b").string()}, tmp.path);
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    ASSERT_EQ(joined.status, 0) << joined.err;
    for (const char* file : {"task.txt", "console.txt", "01-paths.png"})
        EXPECT_EQ(read_all(tmp.path / "a" / file), read_all(tmp.path / "b" / file)) << file;
}

TEST(RenderCommandLine, OutputDirectoryIsCreated) {
    TempDir tmp;
    write_all(tmp.path / "a.txt", "0\n" + one_barrier_answers + "0\n");
    const fs::path dir = tmp.path / "new" / "nested";
    const Outcome o = run_renderer({"-o", dir.string(), (tmp.path / "a.txt").string()}, tmp.path);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(fs::exists(dir / "console.txt"));
    EXPECT_TRUE(fs::exists(dir / "01-paths.png"));
    EXPECT_TRUE(fs::exists(dir / "01-echoes.png"));
}

TEST(RenderCommandLine, UnwritableOutputIsAnError) {
    TempDir tmp;
    write_all(tmp.path / "a.txt", "0\n");
    write_all(tmp.path / "file", "");
    const Outcome o = run_renderer({"-o", (tmp.path / "file").string(), (tmp.path / "a.txt").string()}, tmp.path);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find((tmp.path / "file").string()), std::string::npos) << o.err;
}

// --- The cycle with a screen that cannot be opened ----------------------------

TEST(Cycle, GraphicsThatCannotOpenEndWithStatusOne) {
    std::string transcript;
    Console console = string_console("1\n" + one_barrier_answers + "0\n", transcript);
    int key_waits = 0;
    console.io.wait_key = [&] { ++key_waits; };
    int closes = 0;
    Graphics g;
    g.io.open = [] { return -2; };
    g.io.refresh = [](const Surface&) {};
    g.io.wait_key = [](const Surface&, const ChartLayout&) { ADD_FAILURE() << "no chart without a screen"; };
    g.io.close = [&] { ++closes; };
    EXPECT_EQ(run_cycles(console, g), 1);
    EXPECT_EQ(transcript, intensity("1") + count("1") + barrier(1, "100", "0.5", "1500", "0") + "\f" +
                              "Graphics error: Graphics hardware not detected\n\n\n" + t::graphics_key);
    EXPECT_EQ(key_waits, 1);
    EXPECT_EQ(closes, 0) << "a screen that did not open is not closed";
}

// A screen that says beforehand it cannot open ends the program before the
// first question, with nothing read: the answers are not typed in vain.
TEST(Cycle, AScreenThatCannotOpenIsSaidBeforeTheFirstQuestion) {
    for (const int code : {-2, -3, 7}) {
        std::string transcript;
        Console console = string_console("1\n" + one_barrier_answers + "0\n", transcript);
        console.io.wait_key = [] { ADD_FAILURE() << "no key is waited for"; };
        Graphics g;
        g.io.check = [code] { return code; };
        g.io.open = [] {
            ADD_FAILURE() << "a screen that cannot open is not opened";
            return -2;
        };
        EXPECT_EQ(run_cycles(console, g), 1);
        EXPECT_EQ(transcript, "Graphics error: " + graphics_error_text(code) + "\n") << code;
        EXPECT_FALSE(console.started) << "an answer was read";
    }
}

// Each cycle opens the screen once, shows its two charts, each key wait
// told which one it shows, and closes it once.
TEST(Cycle, OpensAndClosesTheScreenOncePerCycle) {
    std::string transcript;
    Console console = string_console("1\n" + one_barrier_answers + "1\n0\n" + one_barrier_answers + "0\n",
                                     transcript);
    std::string events;
    Graphics g;
    g.io.check = [&] {
        events += 'k';
        return 0;
    };
    g.io.open = [&] {
        events += 'o';
        return 0;
    };
    g.io.refresh = [](const Surface&) {};
    g.io.wait_key = [&](const Surface&, const ChartLayout& shown) {
        events += shown.chart == Chart::paths ? 'p' : 'e';
    };
    g.io.close = [&] { events += 'c'; };
    EXPECT_EQ(run_cycles(console, g), 0);
    EXPECT_EQ(events, "kopecopec") << "checked once, before the first cycle";
}

}  // namespace
}  // namespace echolab
