// A run shown at a pace a person can follow: the visible part of it spread
// over the pace's seconds, a key showing the rest at once, and the run, its
// picture and the console the same at every pace.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cycle/cycle.h"
#include "presentation/charts.h"
#include "support/stacks.h"

namespace echolab {
namespace {

TEST(Pace, NamesOnTheCommandLine) {
    EXPECT_EQ(parse_pace("instant"), Pace::instant);
    EXPECT_EQ(parse_pace("normal"), Pace::normal);
    EXPECT_EQ(parse_pace("slow"), Pace::slow);
    for (const char* bad : {"", "fast", "Slow", "slow ", "6", "instantly"})
        EXPECT_EQ(parse_pace(bad), std::nullopt) << '"' << bad << '"';
}

TEST(Pace, StepsAreSpreadEvenlyOverThePlayback) {
    struct Case {
        double elapsed, seconds;
        std::int32_t last, due;
    };
    const std::vector<Case> cases = {
        {0, 6, 1000, 0},      {-1, 6, 1000, 0},    {0.006, 6, 1000, 1}, {3, 6, 1000, 500},
        {5.999, 6, 1000, 999}, {6, 6, 1000, 1000}, {60, 6, 1000, 1000}, {1.5, 6, 300, 75},
        {10, 20, 43988, 21994}, {1, 0, 1000, 1000}, {0, 0, 1000, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step_due(c.elapsed, c.seconds, c.last), c.due)
            << c.elapsed << " s of " << c.seconds << " s, last step " << c.last;
}

// A screen that records what it is shown, with a clock that moves a
// sixtieth of a second per frame.
struct Recorder {
    std::vector<std::unique_ptr<Surface>> frames;
    std::vector<Surface> charts;  // at the key waits
    double now = 0;
    int skip_at = -1;  // frame at which the user presses a key
};

Graphics recording_screen(Recorder& r, bool pacing) {
    Graphics g;
    g.io.open = [] { return 0; };
    g.io.refresh = [](const Surface&) {};
    if (pacing) {
        g.io.clock = [&r] { return r.now; };
        g.io.frame = [&r](const Surface& s, const ChartLayout& layout) {
            EXPECT_EQ(layout.chart, Chart::paths);
            r.frames.push_back(std::make_unique<Surface>(s));
            r.now += 1.0 / 60;
            return static_cast<int>(r.frames.size()) != r.skip_at;
        };
    }
    g.io.wait_key = [&r](const Surface& s, const ChartLayout&) { r.charts.push_back(s); };
    g.io.close = [] {};
    return g;
}

struct Shown {
    int status;
    std::string transcript;
};

Shown run_at(const examples::Stack& stack, Pace pace, Recorder& r, bool pacing = true) {
    std::string transcript;
    Console console = string_console(examples::answers(stack), transcript);
    Graphics g = recording_screen(r, pacing);
    const int status = run_cycles(console, g, {}, run, pace);
    return {status, transcript};
}

bool same(const Surface& a, const Surface& b) { return a.pixels == b.pixels; }

// Pixels set in `later` that `earlier` lacks are dots; nothing else differs.
bool only_dots_added(const Surface& earlier, const Surface& later) {
    for (std::size_t i = 0; i < earlier.pixels.size(); ++i)
        if (earlier.pixels[i] != later.pixels[i] && later.pixels[i] != 10) return false;
    return true;
}

TEST(Pace, VisiblePartOfTheRunTakesThePacesSecondsAndEndsComplete) {
    for (const examples::Stack& stack : {examples::one_barrier(), examples::several()}) {
        SCOPED_TRACE(stack.name);
        Recorder instant;
        const Shown at_once = run_at(stack, Pace::instant, instant);
        EXPECT_TRUE(instant.frames.empty()) << "an instant run is not played back";
        ASSERT_EQ(instant.charts.size(), 2u);

        for (const Pace pace : {Pace::normal, Pace::slow}) {
            Recorder r;
            const Shown paced = run_at(stack, pace, r);
            EXPECT_EQ(paced.status, at_once.status);
            EXPECT_EQ(paced.transcript, at_once.transcript);
            ASSERT_EQ(r.charts.size(), 2u);
            EXPECT_TRUE(same(r.charts[0], instant.charts[0])) << "the path-time chart changed";
            EXPECT_TRUE(same(r.charts[1], instant.charts[1])) << "the echo chart changed";

            // The thousands of steps in which nothing changes on the screen
            // any more take no time: the playback lasts the pace's seconds,
            // as the help and the manual give them, in frames of 60 a second.
            const double frames = (pace == Pace::normal ? 6 : 20) * 60;
            EXPECT_NEAR(static_cast<double>(r.frames.size()), frames, 2);
            ASSERT_FALSE(r.frames.empty());
            for (std::size_t f = 1; f < r.frames.size(); ++f)
                ASSERT_TRUE(only_dots_added(*r.frames[f - 1], *r.frames[f])) << "frame " << f;
            // It ends with every dot of the run, under the caption still to come.
            Surface uncaptioned = r.charts[0];
            for (int y = 300; y < 308; ++y)
                for (int x = 150; x < 640; ++x)
                    uncaptioned.pixels[static_cast<std::size_t>(y * screen_width + x)] =
                        r.frames.back()->pixels[static_cast<std::size_t>(y * screen_width + x)];
            EXPECT_TRUE(same(*r.frames.back(), uncaptioned));
            // The pulses travel: halfway the picture is neither bare nor complete.
            const Surface& half = *r.frames[r.frames.size() / 2];
            EXPECT_FALSE(same(half, *r.frames.front()));
            EXPECT_FALSE(same(half, *r.frames.back()));
        }
    }
}

TEST(Pace, AKeyDuringThePlaybackShowsTheRestAtOnce) {
    const examples::Stack stack = examples::one_barrier();
    Recorder instant, r;
    run_at(stack, Pace::instant, instant);
    r.skip_at = 30;
    run_at(stack, Pace::slow, r);
    EXPECT_EQ(r.frames.size(), 30u) << "frames went on after the key";
    ASSERT_EQ(r.charts.size(), 2u) << "both key waits still come";
    EXPECT_TRUE(same(r.charts[0], instant.charts[0]));
    EXPECT_TRUE(same(r.charts[1], instant.charts[1]));
}

// A screen without a clock and frames (the renderer) is never paced.
TEST(Pace, ScreenThatCannotPlayBackShowsTheRunAtOnce) {
    Recorder instant, r;
    const Shown at_once = run_at(examples::one_barrier(), Pace::instant, instant);
    const Shown slow = run_at(examples::one_barrier(), Pace::slow, r, false);
    EXPECT_EQ(slow.transcript, at_once.transcript);
    ASSERT_EQ(r.charts.size(), 2u);
    EXPECT_TRUE(same(r.charts[0], instant.charts[0]));
}

}  // namespace
}  // namespace echolab
