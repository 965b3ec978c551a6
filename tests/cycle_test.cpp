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
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cycle/cycle.h"
#include "presentation/presentation.h"
#include "support/stacks.h"
#include "support/temp_dir.h"
#include "support/texts.h"

namespace echolab {
namespace {

namespace fs = std::filesystem;
namespace t = texts;
using testing_support::read_all;
using testing_support::TempDir;
using testing_support::write_all;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the renderer with these arguments and standard input from `input`,
// killing it if it has not ended within a minute.
Outcome render(const std::vector<std::string>& args, const fs::path& dir,
               const fs::path& input = "/dev/null") {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    std::vector<std::string> argv_strings = {ECHOLAB_RENDER};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in_fd = open(input.c_str(), O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(125);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        execv(argv[0], argv.data());
        _exit(126);
    }
    Outcome o;
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "echolab-render did not end";
            return o;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.out = read_all(out);
    o.err = read_all(err);
    return o;
}

// A session played from an answer file into its own output directory.
struct Played {
    TempDir tmp;
    fs::path dir;
    Outcome outcome;
    std::string console;
    explicit Played(const std::string& answers) : dir(tmp.path / "out") {
        write_all(tmp.path / "answers.txt", answers);
        outcome = render({"-o", dir.string(), (tmp.path / "answers.txt").string()}, tmp.path);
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
std::string distance(int j) { return t::numbered(t::distance_prompt, j); }
std::string koef(int j) { return t::numbered(t::koef_prompt, j); }
std::string speed(int j) { return t::numbered(t::speed_prompt, j) + t::speed_range; }
std::string attenuation(int j) { return t::numbered(t::attenuation_prompt, j); }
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
    const Outcome o = render({"-o", (tmp.path / "out").string()}, tmp.path, tmp.path / "answers.txt");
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
        // IHDR: width 640, height 480, bit depth 8, colour type 3 (palette).
        EXPECT_EQ(png.substr(16, 10), std::string("\0\0\x02\x80\0\0\x01\xe0\x08\x03", 10));
    }
}

// --- Command line -----------------------------------------------------------

TEST(RenderCommandLine, HelpAndVersion) {
    TempDir tmp;
    const Outcome help = render({"--help"}, tmp.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: echolab-render [-o DIR] [ANSWERS]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome version = render({"--version"}, tmp.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "echolab-render " ECHOLAB_VERSION "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_FALSE(fs::exists(tmp.path / "console.txt"));
}

TEST(RenderCommandLine, ErrorsGiveOneLineAndStatusTwo) {
    TempDir tmp;
    write_all(tmp.path / "a.txt", "1\n");
    const std::string missing = (tmp.path / "no-such-answers.txt").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string named;  // what the message must name
    };
    const std::vector<Case> cases = {
        {"unknown long option", {"--bogus"}, "--bogus"},
        {"unknown short option", {"-x"}, "-x"},
        {"-o without a directory", {"-o"}, "-o"},
        {"two answer files", {(tmp.path / "a.txt").string(), (tmp.path / "a.txt").string()}, ""},
        {"unreadable answer file", {"-o", (tmp.path / "out").string(), missing}, missing},
        {"answer file that is a directory", {"-o", (tmp.path / "out").string(), tmp.path.string()},
         tmp.path.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = render(c.args, tmp.path);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        ASSERT_FALSE(o.err.empty());
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    }
}

TEST(RenderCommandLine, OutputDirectoryIsCreated) {
    TempDir tmp;
    write_all(tmp.path / "a.txt", "0\n" + one_barrier_answers + "0\n");
    const fs::path dir = tmp.path / "new" / "nested";
    const Outcome o = render({"-o", dir.string(), (tmp.path / "a.txt").string()}, tmp.path);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(fs::exists(dir / "console.txt"));
    EXPECT_TRUE(fs::exists(dir / "01-paths.png"));
    EXPECT_TRUE(fs::exists(dir / "01-echoes.png"));
}

TEST(RenderCommandLine, UnwritableOutputIsAnError) {
    TempDir tmp;
    write_all(tmp.path / "a.txt", "0\n");
    write_all(tmp.path / "file", "");
    const Outcome o = render({"-o", (tmp.path / "file").string(), (tmp.path / "a.txt").string()}, tmp.path);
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

// Each cycle opens the screen once, shows its two charts, each key wait
// told which one it shows, and closes it once.
TEST(Cycle, OpensAndClosesTheScreenOncePerCycle) {
    std::string transcript;
    Console console = string_console("1\n" + one_barrier_answers + "1\n0\n" + one_barrier_answers + "0\n",
                                     transcript);
    std::string events;
    Graphics g;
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
    EXPECT_EQ(events, "opecopec");
}

}  // namespace
}  // namespace echolab
