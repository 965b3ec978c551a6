// The two charts, pixel by pixel: grids, labels, axes, barrier lines,
// spikes and captions, drawn on the surface the screen and the PNGs show.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/surface.h"
#include "presentation/charts.h"
#include "simulation/simulation.h"
#include "support/stacks.h"

namespace echolab {
namespace {

using examples::Stack;

const char* const distance_title = " X, x10 см.";
const char* const time_title = " t ,x10 мкС";
const char* const caption = "Зарисуйте график.  Для продолжения нажмите <<ENTER>>.";

// Where two surfaces differ, as "(x, y) actual/expected" for the first few.
std::string differences(const Surface& actual, const Surface& expected) {
    std::ostringstream out;
    int count = 0;
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            if (pixel_at(actual, x, y) != pixel_at(expected, x, y)) {
                if (++count <= 12)
                    out << " (" << x << ", " << y << ") " << int(pixel_at(actual, x, y)) << "/"
                        << int(pixel_at(expected, x, y));
            }
    if (count == 0) return "";
    return std::to_string(count) + " pixels differ (actual/expected):" + out.str();
}

using Labels = std::vector<std::pair<int, std::string>>;  // position, text

void vertical(Surface& s, int x) { line(s, x, 32, x, 288); }
void horizontal(Surface& s, int y) { line(s, 60, y, 540, y); }

// The path-time frame from lists of grid positions, in the drawing order of
// the chart: axes, distance grid and labels, time grid and labels, barriers.
struct FrameLists {
    std::vector<int> v4, v12;  // x of the vertical lines in colours 4 and 12
    Labels top;                // labels at y = 26
    std::vector<int> h4, h12;  // y of the horizontal lines
    Labels left;               // labels at x = 40
    std::vector<int> barriers; // x of the barrier lines
};

Surface paths_frame(const FrameLists& f) {
    Surface s;
    set_color(s, 4);
    line(s, 60, 32, 540, 32);
    set_color(s, 5);
    line(s, 60, 32, 60, 288);
    set_color(s, 4);
    for (int x : f.v4) vertical(s, x);
    set_color(s, 12);
    for (int x : f.v12) vertical(s, x);
    for (const auto& [x, text] : f.top) text_at(s, x, 26, text);
    text_at(s, 545, 29, distance_title);
    set_color(s, 4);
    for (int y : f.h4) horizontal(s, y);
    set_color(s, 12);
    for (int y : f.h12) horizontal(s, y);
    for (const auto& [y, text] : f.left) text_at(s, 40, y, text);
    text_at(s, 37, 294, time_title);
    set_color(s, 11);
    for (int x : f.barriers) vertical(s, x);
    return s;
}

Labels numbered(const std::vector<int>& positions) {
    Labels labels;
    for (std::size_t i = 0; i < positions.size(); ++i)
        labels.push_back({positions[i], std::to_string(i)});
    return labels;
}

const std::vector<int> d10_h4 = {32, 49, 66, 83, 100, 117, 134, 151, 168, 185, 202, 219, 236, 253, 270};
const std::vector<int> d30_v4 = {60, 92, 124, 156, 188, 220, 252, 284, 316, 348, 380, 412, 444, 476, 508};
const std::vector<int> d30_h4 = {32,  37,  43,  49,  54,  60,  66,  71,  77,  83,  88,  94,
                                 100, 105, 111, 117, 123, 128, 134, 140, 145, 151, 157, 162,
                                 168, 174, 179, 185, 191, 196, 202, 208, 214, 219, 225, 231,
                                 236, 242, 248, 253, 259, 265, 270, 276, 282};
const std::vector<int> d30_h12 = {32, 60, 88, 117, 145, 174, 202, 231, 259};

struct FrameCase {
    Stack stack;
    FrameLists lists;
};

std::vector<FrameCase> frame_cases() {
    const FrameLists d10 = {{60, 156, 252, 348, 444}, {60}, {{60, "0"}},
                            d10_h4, {32, 117, 202}, numbered({32, 117, 202}), {540}};
    FrameLists d10_three = d10;
    d10_three.barriers = {300, 540};  // the one at 150 mm lies off the screen
    return {
        {examples::one_barrier(), d10},
        {{"300mm", {{300, 0.5f, 1500, 0}}},
         {d30_v4, {60, 220, 380}, numbered({60, 220, 380}), d30_h4, d30_h12, numbered(d30_h12), {540}}},
        {{"three, last at 100 mm", {{50, 0.5f, 1500, 0}, {150, 0.5f, 1500, 0}, {100, 0.5f, 1500, 0}}},
         d10_three},
        // Negative scales: no grid and no labels; the axes keep 4 and 5.
        {examples::negative_last(), {{}, {}, {}, {}, {}, {}, {540}}},
    };
}

TEST(PathsChart, FrameMatchesTheGridLists) {
    for (const FrameCase& c : frame_cases()) {
        SCOPED_TRACE(c.stack.name);
        const BarrierTable b = examples::table(c.stack);
        Surface s;
        draw_paths_frame(s, b, set_scales(b));
        EXPECT_EQ(differences(s, paths_frame(c.lists)), "");
    }
}

TEST(PathsChart, AxesTakeTheColourOfTheFirstGridLines) {
    struct Case {
        Stack stack;
        int top, left;
    };
    for (const Case& c : {Case{examples::one_barrier(), 12, 12}, Case{examples::negative_last(), 4, 5}}) {
        SCOPED_TRACE(c.stack.name);
        const BarrierTable b = examples::table(c.stack);
        Surface s;
        draw_paths_frame(s, b, set_scales(b));
        EXPECT_EQ(pixel_at(s, 300, 32), c.top);
        EXPECT_EQ(pixel_at(s, 60, 110), c.left);
        // The grids stop short of the right and bottom edges.
        EXPECT_EQ(pixel_at(s, 300, 288), 0);
    }
}

TEST(PathsChart, LastBarrierLineLandsAt540Or539) {
    // decada is a float: for some whole-millimetre distances D * decada
    // falls just short of 480 before truncation.
    const std::vector<std::pair<float, int>> cases = {{100, 540}, {300, 540}, {240, 540},
                                                      {101, 539}, {3, 539},   {297, 539}};
    for (const auto& [mm, x] : cases) {
        SCOPED_TRACE(std::to_string(mm) + " mm");
        const BarrierTable b = examples::table({"one", {{mm, 0.5f, 1500, 0}}});
        Surface s;
        draw_paths_frame(s, b, set_scales(b));
        EXPECT_EQ(pixel_at(s, x, 200), 11);
        EXPECT_NE(pixel_at(s, x == 540 ? 539 : 540, 200), 11);
    }
}

// The grid follows the last barrier; without one there is nothing to follow.
TEST(PathsChartDeathTest, NeedsABarrier) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build type";
#else
    BarrierTable b;
    b.Slog = 0;
    Surface s;
    EXPECT_DEATH(draw_paths_frame(s, b, Scales{48, 0x1.111112p+3f, 30}), "there must be one");
#endif
}

// A graphics screen that keeps what it shows at every key wait.
struct Recorder {
    Graphics graphics;
    std::vector<Surface> shown;
    Recorder() {
        graphics.io.wait_key = [this](const Surface& s, const ChartLayout&) { shown.push_back(s); };
    }
};

bool blank(const Surface& s) {
    for (std::uint8_t p : s.pixels)
        if (p != 0) return false;
    return true;
}

TEST(PathsChart, CaptionInTheColourOfTheLastBarrierLineThenCleared) {
    for (const Stack& stack : {examples::one_barrier(), examples::negative_last()}) {
        SCOPED_TRACE(stack.name);
        const BarrierTable b = examples::table(stack);
        Recorder r;
        const ChartLayout layout = draw_paths_frame(r.graphics.surface, b, set_scales(b));
        Surface expected = r.graphics.surface;
        set_color(expected, 11);
        text_at(expected, 150, 300, caption);

        finish_paths_chart(r.graphics, layout);
        ASSERT_EQ(r.shown.size(), 1u);
        EXPECT_EQ(differences(r.shown[0], expected), "");
        EXPECT_TRUE(blank(r.graphics.surface));
    }
}

// ---------------------------------------------------------------------------
// Echo chart

const std::vector<int> echo_h4 = {32,  37,  42,  47,  52,  57,  62,  67,  72,  78,  83,  88,  93,
                                  98,  103, 108, 113, 119, 124, 129, 134, 139, 144, 149, 154, 159,
                                  165, 170, 175, 180, 185, 190, 195, 200, 206, 211, 216, 221, 226,
                                  231, 236, 241, 247, 252, 257, 262, 267, 272, 277, 282};
// 159, not 160: 2.56 as a float is 2.5599999...
const std::vector<int> echo_h12 = {32, 57, 83, 108, 134, 159, 185, 211, 236, 262};

struct Spike {
    int x, top;
};

Surface echo_chart(const std::vector<int>& v4, const std::vector<int>& v12,
                   const std::vector<Spike>& spikes) {
    Surface s;
    set_color(s, 4);
    for (int x : v4) vertical(s, x);
    set_color(s, 12);
    for (std::size_t i = 0; i < v12.size(); ++i) {
        vertical(s, v12[i]);
        text_at(s, v12[i], 290, std::to_string(i));
    }
    text_at(s, 545, 261, time_title);
    set_color(s, 4);
    for (int y : echo_h4) horizontal(s, y);
    set_color(s, 12);
    for (int y : echo_h12) horizontal(s, y);
    set_color(s, 1);
    line(s, 60, 288, 540, 288);
    set_color(s, 10);
    line(s, 60, 32, 60, 288);
    for (const Spike& k : spikes) line(s, k.x, 288, k.x, k.top);
    set_color(s, 11);
    text_at(s, 150, 300, caption);
    return s;
}

EchoList echoes(const std::vector<std::pair<float, float>>& time_amplitude) {
    EchoList e;
    for (const auto& [t, a] : time_amplitude) {
        e.TIME[static_cast<std::size_t>(e.N)] = t;
        e.INT[static_cast<std::size_t>(e.N)] = a;
        ++e.N;
    }
    return e;
}

struct EchoCase {
    const char* name;
    EchoList echoes;
    Surface expected;
};

std::vector<EchoCase> echo_cases() {
    const Surface no_time_scale = echo_chart({}, {}, {});
    return {
        // The last echo at 25 sets esec = 19.2; 100 reaches y = 32, 50 y = 160.
        {"last echo at 25", echoes({{5, 100}, {12.5f, 50}, {25, 25}}),
         echo_chart({60, 98, 136, 175, 213, 252, 290, 328, 367, 405, 444, 482, 520},
                    {60, 252, 444}, {{156, 32}, {300, 160}, {540, 224}})},
        // No echo: everything that does not depend on the echoes.
        {"no echo", echoes({}), no_time_scale},
        // Every echo at time 0: no time span, every spike at x = 60, where
        // it coincides with the amplitude axis.
        {"all echoes at time 0", echoes({{0, 50}, {0, 25}}), no_time_scale},
        // The 240 mm run's echo time puts the last spike at 539.
        {"last echo at 539", echoes({{5.32007408f, 50}}),
         echo_chart({60, 240, 420}, {60}, {{539, 160}})},
    };
}

TEST(EchoChart, MatchesTheGridListsAndSpikes) {
    for (const EchoCase& c : echo_cases()) {
        SCOPED_TRACE(c.name);
        Recorder r;
        draw_echo_chart(r.graphics, c.echoes);
        ASSERT_EQ(r.shown.size(), 1u);
        EXPECT_EQ(differences(r.shown[0], c.expected), "");
        EXPECT_TRUE(blank(r.graphics.surface)) << "cleared after the key";
    }
}

TEST(EchoChart, AxesAndSpikesOverTheGrid) {
    Recorder r;
    draw_echo_chart(r.graphics, echoes({{5, 100}, {12.5f, 50}, {25, 25}}));
    ASSERT_EQ(r.shown.size(), 1u);
    const Surface& s = r.shown[0];
    EXPECT_EQ(pixel_at(s, 60, 100), 10) << "amplitude axis over the grid";
    EXPECT_EQ(pixel_at(s, 300, 288), 10) << "spike over the baseline";
    EXPECT_EQ(pixel_at(s, 310, 288), 1) << "blue baseline";
    EXPECT_EQ(pixel_at(s, 310, 287), 0) << "no grid line just above it";
    EXPECT_EQ(pixel_at(s, 156, 32), 10);
    EXPECT_EQ(pixel_at(s, 156, 31), 0);
    EXPECT_EQ(pixel_at(s, 300, 160), 10);
    EXPECT_EQ(pixel_at(s, 300, 159), 12) << "the grid line above the spike";
    EXPECT_EQ(pixel_at(s, 150 + 2, 300 + 3), 11) << "caption in light cyan";
}

}  // namespace
}  // namespace echolab
