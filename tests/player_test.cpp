// The headless player and the observer pair: what a play hands out, in which
// order, and that a pair of observers sees what each would see alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/class_set.h"
#include "app/lab_task.h"
#include "cycle/cycle.h"
#include "player/player.h"
#include "support/stacks.h"

namespace echolab {
namespace {

// Every call an observer gets, as text, in order.
struct Log {
    std::vector<std::string> calls;
};

RunObserver logging(Log& log, bool takes_runs) {
    RunObserver o;
    o.context = &log;
    o.step_done = [](void* c) { static_cast<Log*>(c)->calls.push_back("step"); };
    o.split = [](void* c, int k, int i, int m) {
        static_cast<Log*>(c)->calls.push_back("split " + std::to_string(k) + " " + std::to_string(i) +
                                              " " + std::to_string(m));
    };
    if (takes_runs)
        o.dropped_splits = [](void* c, int k, const std::int16_t*, int count) {
            static_cast<Log*>(c)->calls.push_back("run " + std::to_string(k) + " x" + std::to_string(count));
        };
    o.echo = [](void* c, int k, int n) {
        static_cast<Log*>(c)->calls.push_back("echo " + std::to_string(k) + " " + std::to_string(n));
    };
    return o;
}

TEST(ObserverPair, EachSideGetsWhatItWouldGetAlone) {
    Log first, second;
    const ObserverPair pair{logging(first, true), logging(second, false)};
    const RunObserver o = both(pair);
    ASSERT_TRUE(o.dropped_splits);  // one side takes runs of dropped splits
    EXPECT_FALSE(o.dot);            // neither draws
    EXPECT_FALSE(o.swept);
    const std::int16_t barriers[] = {2, 0, 1};
    o.split(o.context, 0, 1, 5);
    o.dropped_splits(o.context, 4, barriers, 3);
    o.echo(o.context, 7, 0);
    o.step_done(o.context);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"split 0 1 5", "run 4 x3", "echo 7 0", "step"}));
    // The side without runs has them split by split, as the sweep would.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"split 0 1 5", "split 4 2 -1", "split 4 0 -1",
                                                      "split 4 1 -1", "echo 7 0", "step"}));
}

// A side that watches nothing costs the run no call: the pair is the other.
TEST(ObserverPair, ASideThatWatchesNothingLeavesTheOtherAsItIs) {
    Log log;
    const RunObserver alone = logging(log, true);
    for (const ObserverPair& pair : {ObserverPair{alone, {}}, ObserverPair{{}, alone}}) {
        const RunObserver o = both(pair);
        EXPECT_EQ(o.context, &log);
        EXPECT_EQ(o.split, alone.split);
        EXPECT_EQ(o.dropped_splits, alone.dropped_splits);
        EXPECT_EQ(o.echo, alone.echo);
        EXPECT_EQ(o.step_done, alone.step_done);
    }
    // A side with only a clip area and no calls watches nothing either.
    RunObserver clipped;
    clipped.clip_width = 640;
    clipped.clip_height = 480;
    const ObserverPair pair{alone, clipped};
    EXPECT_EQ(both(pair).context, &log);
    EXPECT_EQ(both(ObserverPair{}).split, nullptr);
}

TEST(ObserverPair, RunWithAPairIsTheRunWithEach) {
    const examples::Stack stack = examples::table_full();
    const BarrierTable barriers = examples::table(stack);
    const Scales scales = set_scales(barriers);
    const auto run_with = [&](RunObserver o) {
        // The rays and echoes as a cycle's reset leaves them.
        BarrierTable reset;
        RayTable rays;
        EchoList echoes;
        reset_tables(reset, rays, echoes);
        run(barriers, stack.B, scales, rays, echoes, o);
    };
    Log alone_first, alone_second, paired_first, paired_second;
    run_with(logging(alone_first, true));
    run_with(logging(alone_second, false));
    const ObserverPair pair{logging(paired_first, true), logging(paired_second, false)};
    run_with(both(pair));
    EXPECT_EQ(paired_first.calls, alone_first.calls);
    // The sweep itself gives runs to the pair, which splits them for the
    // second side: the same calls as the sweep makes for it alone.
    EXPECT_EQ(paired_second.calls, alone_second.calls);
}

TEST(Player, HandsOutEachCycleThenItsTwoCharts) {
    const examples::Stack stack = examples::two_barriers();
    std::vector<std::string> events;
    PlayWatch watch;
    watch.paths = true;
    watch.ran = [&](const PlayedCycle& c) {
        events.push_back("ran " + std::to_string(c.number) + " echoes " + std::to_string(c.echoes.N) +
                         " paths " + std::to_string(c.paths.size()));
    };
    watch.chart = [&](const PlayedCycle& c, const ChartLayout& shown, const Surface&) {
        events.push_back("chart " + std::to_string(c.number) +
                         (shown.chart == Chart::paths ? " paths" : " echoes"));
    };
    watch.opened = [&](int n) { events.push_back("opened " + std::to_string(n)); };
    watch.closed = [&](int n) { events.push_back("closed " + std::to_string(n)); };
    const Played played = play(examples::answers(stack, 1) + examples::answers(stack, 0), watch);
    EXPECT_EQ(played.status, 0);
    ASSERT_EQ(events.size(), 10u);
    const std::string echoes = events[1].substr(std::string("ran 1 ").size());
    EXPECT_EQ(events, (std::vector<std::string>{"opened 1", "ran 1 " + echoes, "chart 1 paths", "chart 1 echoes",
                                                "closed 1", "opened 2", "ran 2 " + echoes, "chart 2 paths",
                                                "chart 2 echoes", "closed 2"}));

    // The console is that of the program on the same answers.
    std::string transcript;
    Console console = string_console(examples::answers(stack, 1) + examples::answers(stack, 0), transcript);
    Graphics graphics;
    graphics.io.open = [] { return 0; };
    graphics.io.refresh = [](const Surface&) {};
    graphics.io.wait_key = [](const Surface&, const ChartLayout&) {};
    graphics.io.close = [] {};
    EXPECT_EQ(run_cycles(console, graphics), 0);
    EXPECT_EQ(played.transcript, transcript);
}

// A caller may wrap the console's calls: here, as the explorer does, the
// answers end once the first cycle's screen has closed, and the reader sees
// the text written so far.
TEST(Player, ConsoleCallsCanBeWrapped) {
    const examples::Stack stack = examples::two_barriers();
    const std::string answers = examples::answers(stack, 1) + examples::answers(stack, 0);
    bool closed = false;
    int reads = 0;
    std::size_t seen = 0;
    PlayWatch watch;
    watch.closed = [&](int) { closed = true; };
    watch.console = [&](ConsoleIo& io, const std::string& transcript) {
        io.read_line = [&, read = io.read_line]() -> std::optional<std::string> {
            EXPECT_GE(transcript.size(), seen);
            seen = transcript.size();
            if (closed) return std::nullopt;
            ++reads;
            return read();
        };
    };
    int cycles = 0;
    watch.ran = [&](const PlayedCycle&) { ++cycles; };
    const Played played = play(answers, watch);
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(played.status, 0) << "an input that ends at the repeat question is a plain no";
    // The intensity option, the count and four values a barrier; the
    // repeat question found the answers ended.
    EXPECT_EQ(reads, 2 + 4 * static_cast<int>(stack.barriers.size()));
    EXPECT_GT(seen, 0u);
    EXPECT_TRUE(played.transcript.ends_with("Еще цикл? (1/0)")) << played.transcript;
}

TEST(Player, EndOfInputIsTheProgramsStatus) {
    const Played played = play("1\n", {});
    EXPECT_EQ(played.status, 1);
    EXPECT_NE(played.transcript.find("Ввод закончился."), std::string::npos) << played.transcript;
}

// A class set plays each task once, in the play that found it clean; its
// key and the run's marks on its charts are the ones a play of its own
// gives.
TEST(Player, ClassSetKeyIsThatOfAPlayOfItsOwn) {
    const ClassSet set = make_class_set(3, 5, 3);
    for (const Student& s : set.students) {
        SCOPED_TRACE(s.number);
        const Student own = play_student(s.stack);
        EXPECT_EQ(s.key.B, own.key.B);
        EXPECT_EQ(s.key.echoes.N, own.key.echoes.N);
        EXPECT_EQ(s.key.paths, own.key.paths);
        EXPECT_EQ(s.key.notices, own.key.notices);
        EXPECT_EQ(s.paths_marks, own.paths_marks);
        EXPECT_EQ(s.echo_marks, own.echo_marks);
        EXPECT_FALSE(s.paths_marks.empty());
        EXPECT_FALSE(s.echo_marks.empty());
        EXPECT_EQ(report_html({s.key}), report_html({own.key}));
    }
}

}  // namespace
}  // namespace echolab
