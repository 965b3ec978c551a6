// Ending a run from outside: an observer that throws ends the sweep at once
// with the tables as they stand, the same in either sweep, and a window's
// refresh that throws ProgramExit ends the whole loop of cycles.
#include <gtest/gtest.h>

#include <string>

#include "cycle/cycle.h"
#include "platform/program_exit.h"
#include "support/stacks.h"

namespace echolab {
namespace {

struct Stop {};

struct Countdown {
    int left;
};

// An observer that throws at the end of step `steps`.
RunObserver stopping_after(Countdown& c) {
    RunObserver o;
    o.context = &c;
    o.step_done = [](void* context) {
        if (--static_cast<Countdown*>(context)->left == 0) throw Stop{};
    };
    return o;
}

struct Tables {
    RayTable rays;
    EchoList echoes;
};

Tables fresh() {
    Tables t;
    BarrierTable reset;
    reset_tables(reset, t.rays, t.echoes);
    return t;
}

TEST(RunEnd, ThrownAtAStepsEndTheTablesAreThoseOfBothSweeps) {
    // Steps early, while rays split, while they come back, and late.
    for (const examples::Stack& stack : {examples::two_barriers(), examples::several(), examples::table_full()}) {
        const BarrierTable barriers = examples::table(stack);
        const Scales scales = set_scales(barriers);
        for (const int steps : {1, 50, 3000, 20000, 43000}) {
            SCOPED_TRACE(stack.name + " after step " + std::to_string(steps));
            Tables reference = fresh(), fast = fresh();
            Countdown a{steps}, b{steps};
            EXPECT_THROW(run_reference(barriers, stack.B, scales, reference.rays, reference.echoes,
                                       stopping_after(a)),
                         Stop);
            EXPECT_THROW(run(barriers, stack.B, scales, fast.rays, fast.echoes, stopping_after(b)), Stop);
            EXPECT_EQ(fast.rays.K, reference.rays.K);
            EXPECT_EQ(fast.echoes.N, reference.echoes.N);
            EXPECT_TRUE(fast.rays.xv == reference.rays.xv);
            EXPECT_TRUE(fast.rays.vv == reference.rays.vv);
            EXPECT_TRUE(fast.rays.Av == reference.rays.Av);
            EXPECT_TRUE(fast.rays.dwA == reference.rays.dwA);
            EXPECT_TRUE(fast.echoes.TIME == reference.echoes.TIME);
            EXPECT_TRUE(fast.echoes.INT == reference.echoes.INT);
        }
    }
}

TEST(RunEnd, AnInterruptedRunLeavesNothingForTheNext) {
    const examples::Stack stack = examples::several();
    const BarrierTable barriers = examples::table(stack);
    const Scales scales = set_scales(barriers);
    Tables whole = fresh();
    run(barriers, stack.B, scales, whole.rays, whole.echoes, {});
    Tables cut = fresh();
    Countdown c{2000};
    EXPECT_THROW(run(barriers, stack.B, scales, cut.rays, cut.echoes, stopping_after(c)), Stop);
    Tables again = fresh();
    run(barriers, stack.B, scales, again.rays, again.echoes, {});
    EXPECT_EQ(again.echoes.N, whole.echoes.N);
    EXPECT_TRUE(again.echoes.TIME == whole.echoes.TIME);
    EXPECT_TRUE(again.rays.xv == whole.rays.xv);
}

// The window closed during a run: its refresh throws, and the loop of
// cycles ends by it, after the console's prompts and before any report.
TEST(RunEnd, ProgramExitFromARefreshEndsTheCycles) {
    std::string transcript;
    Console console = string_console(examples::answers(examples::two_barriers()), transcript);
    Graphics graphics;
    int refreshes = 0;
    graphics.io.open = [] { return 0; };
    graphics.io.refresh = [&refreshes](const Surface&) {
        if (++refreshes == 100) throw ProgramExit{0};
    };
    graphics.io.wait_key = [](const Surface&, const ChartLayout&) { ADD_FAILURE() << "a key wait"; };
    graphics.io.close = [] {};
    try {
        run_cycles(console, graphics);
        ADD_FAILURE() << "the cycles went on";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 0);
    }
    EXPECT_EQ(refreshes, 100);
    EXPECT_EQ(transcript.find("Эхо:"), std::string::npos) << transcript;
}

}  // namespace
}  // namespace echolab
