// The chart screen: what every screen's title says as the user points,
// clicks and saves, step by step.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "presentation/chart_screen.h"
#include "presentation/readout.h"
#include "support/charts.h"

namespace echolab {
namespace {

// One thing the user does, at a time on the screen's clock, and the title
// that follows.
struct Step {
    const char* what;  // "point", "off", "click", "save", "look"
    int x = -1, y = -1;
    double at = 0;
    std::string title;
};

TEST(ChartScreen, TitleFollowsThePointerClicksAndSaves) {
    const ChartLayout layout = testing_support::two_echo_chart();
    const std::string first = spike_title(layout, 0);
    const std::string saved = saved_title("echolab-01-echoes.png");
    const std::string pointing = pointer_title(layout, 156, 200);
    const std::vector<Step> steps = {
        {"look", -1, -1, 0, "echolab"},                       // nothing pointed at
        {"point", 156, 200, 0, pointing},                      // the chart's values
        {"click", 156, 200, 0, first},                         // the spike it names
        {"point", 158, 200, 0, first},                         // still on that spike
        {"point", 300, 200, 0, pointer_title(layout, 300, 200)},  // off it: forgotten
        {"point", 156, 200, 0, pointing},                      // and not back on return
        {"save", 156, 200, 10, saved},                         // a saved picture
        {"point", 300, 200, 10 + message_seconds - 0.01, saved},  // stays a while
        {"look", 300, 200, 10 + message_seconds, pointer_title(layout, 300, 200)},  // then goes
        {"save", 156, 200, 20, saved},
        {"click", 156, 200, 20.5, first},                      // a click ends the message
        {"off", -1, -1, 20.5, "echolab"},                      // off the picture
    };
    ChartScreen screen;
    screen_opened(screen);
    EXPECT_EQ(screen.cycle, 1);
    screen_showing(screen, &layout);
    EXPECT_EQ(screen.chart, Chart::echoes);
    for (const Step& s : steps) {
        const std::string what = s.what;
        SCOPED_TRACE(what + " " + std::to_string(s.x) + "," + std::to_string(s.y) + " at " + std::to_string(s.at));
        if (what == "point") screen_pointer(screen, s.x, s.y);
        if (what == "off") screen_pointer(screen, std::nullopt, std::nullopt);
        if (what == "click") {
            screen_pointer(screen, s.x, s.y);
            EXPECT_TRUE(screen_click(screen));
        }
        if (what == "save") screen_message(screen, saved, s.at);
        EXPECT_EQ(screen_title(screen, s.at), s.title);
    }
}

TEST(ChartScreen, BetweenChartsAndInANewCycleNothingStays) {
    const ChartLayout layout = testing_support::two_echo_chart();
    ChartScreen screen;
    screen_opened(screen);
    screen_showing(screen, &layout);
    screen_pointer(screen, 540, 200);
    ASSERT_TRUE(screen_click(screen));
    screen_showing(screen, nullptr);  // the chart was left: no readings, no click
    EXPECT_EQ(screen_title(screen, 0), "echolab");
    EXPECT_FALSE(screen_click(screen));
    screen_message(screen, "echolab — сохранено: x.png", 0);
    screen_opened(screen);
    EXPECT_EQ(screen.cycle, 2);
    EXPECT_EQ(screen.layout, nullptr);
    EXPECT_FALSE(screen.clicked);
    EXPECT_EQ(screen_title(screen, 0), "echolab");
}

}  // namespace
}  // namespace echolab
