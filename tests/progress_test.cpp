// The progress line of a long run, on a clock the test sets: when it
// appears, how often it is rewritten, what it says, and that it is erased.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/progress.h"

namespace echolab {
namespace {

// Plays one or more runs whose steps each take `step_seconds`, collecting
// what the line writes.
struct Played {
    std::vector<std::string> writes;
};

Played play(double step_seconds, int runs = 1, int rays = 850) {
    Played played;
    double now = 1000;  // any start
    Progress p;
    p.write = [&](std::string_view text) { played.writes.emplace_back(text); };
    p.seconds = [&] { return now; };
    for (int run = 0; run < runs; ++run) {
        for (int step = 0; step < steps_per_run; ++step) {
            progress_step(p, rays);
            now += step_seconds;
        }
        now += 60;  // the charts and the report between two runs
    }
    return played;
}

TEST(Progress, AppearsOnlyInRunsLongerThanASecondAndIsErasedAtTheEnd) {
    struct Case {
        const char* what;
        double run_seconds;
        bool shown;
    };
    const Case cases[] = {
        {"a quick run", 0.2, false},
        {"just under a second", 0.95, false},
        {"two seconds", 2.0, true},
        {"a minute", 60.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Played p = play(c.run_seconds / steps_per_run);
        if (!c.shown) {
            EXPECT_TRUE(p.writes.empty());
            continue;
        }
        ASSERT_GE(p.writes.size(), 2u);
        EXPECT_EQ(p.writes.back(), "\r\x1b[K");  // erased: back to the start, cleared
        for (std::size_t i = 0; i + 1 < p.writes.size(); ++i) {
            EXPECT_EQ(p.writes[i].rfind("\recholab-render: step ", 0), 0u) << p.writes[i];
            EXPECT_EQ(p.writes[i].substr(p.writes[i].size() - 3), "\x1b[K");
        }
        // First shown at about one second, then rewritten often enough to
        // look alive but never more than ten times a second.
        EXPECT_NE(p.writes.front().find(", 1.0 s"), std::string::npos) << p.writes.front();
        const double lines = static_cast<double>(p.writes.size() - 1);
        EXPECT_LE(lines, (c.run_seconds - 1.0) * 10 + 1);
        EXPECT_GE(lines, (c.run_seconds - 1.0) * 4);
    }
}

TEST(Progress, EachRunIsTimedFromItsOwnStart) {
    // Two runs of 1.5 s each with a minute between them: both show the
    // line from their own first second, and each ends erased.
    const Played p = play(1.5 / steps_per_run, 2);
    int erased = 0, first_seconds = 0;
    for (const std::string& w : p.writes) {
        if (w == "\r\x1b[K") ++erased;
        if (w.find(", 1.0 s") != std::string::npos) ++first_seconds;
    }
    EXPECT_EQ(erased, 2);
    EXPECT_EQ(first_seconds, 2);
}

TEST(Progress, LineNamesTheStepTheRaysAndTheTime) {
    EXPECT_EQ(progress_line(12000, 850, 3.25), "echolab-render: step 12000 of 43989, 850 rays moving, 3.2 s");
    EXPECT_EQ(progress_line(1, 1, 1.0), "echolab-render: step 1 of 43989, 1 ray moving, 1.0 s");
    EXPECT_EQ(progress_line(43988, 0, 75.0), "echolab-render: step 43988 of 43989, 0 rays moving, 75.0 s");
}

TEST(Progress, WithoutAWriterItStaysSilent) {
    Progress p;  // what stderr_progress gives when standard error is no terminal
    for (int step = 0; step < 2 * steps_per_run; ++step) progress_step(p, 850);
    EXPECT_EQ(p.step, 0);
}

}  // namespace
}  // namespace echolab
