// Reading a chart on the screen: the values a pixel stands for, the spike a
// click names, and the files a saved chart goes to.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "numeric/numeric.h"
#include "platform/surface.h"
#include "platform/png.h"
#include "presentation/charts.h"
#include "presentation/pictures.h"
#include "presentation/readout.h"
#include "simulation/simulation.h"
#include "support/charts.h"
#include "support/stacks.h"
#include "support/temp_dir.h"

namespace echolab {
namespace {

using testing_support::read_all;
using testing_support::TempDir;
using testing_support::two_echo_chart;
using testing_support::write_all;

ChartLayout paths_chart(float mm) {
    examples::Stack stack{"readout", {{mm, 0.5f, 1500, 0}}};
    return paths_layout(set_scales(examples::table(stack)));
}

struct Pointed {
    const char* where;
    ChartLayout layout;
    int x, y;
    const char* title;
};

// Values as the charts' own grids and labels say them: the label i of the
// path-time chart's distance axis marks 100 i mm and that of its time axis
// 10 i µs; the echo chart's label i marks 10 i µs and its amplitude runs
// from 0 at the baseline to 100 at the top.
TEST(Readout, TitleAtAPixelSaysWhatTheChartSaysThere) {
    const ChartLayout d10 = paths_chart(100), d30 = paths_chart(300), echoes = two_echo_chart();
    const std::vector<Pointed> cases = {
        {"both axes' origin", d10, 60, 32, "echolab — X = 0 мм, t = 0 мкс"},
        {"far corner of the plot area", d10, 540, 288, "echolab — X = 100 мм, t = 30 мкс"},
        {"2 cm grid line, time label 1", d10, 156, 117, "echolab — X = 20 мм, t = 10 мкс"},
        {"time label 2, 170 px below the axis", d10, 252, 202, "echolab — X = 40 мм, t = 20 мкс"},
        // One pixel in: the shortest value that lands on that very pixel.
        {"one pixel off the origin", d10, 61, 33, "echolab — X = 0.3 мм, t = 0.2 мкс"},
        {"distance label 1, time label 1", d30, 220, 60, "echolab — X = 100 мм, t = 10 мкс"},
        {"distance label 2, time label 8", d30, 380, 259, "echolab — X = 200 мм, t = 80 мкс"},
        {"2 cm grid line, time label 4", d30, 92, 145, "echolab — X = 20 мм, t = 40 мкс"},
        {"left of the plot area", d10, 59, 100, "echolab"},
        {"right of it", d10, 541, 100, "echolab"},
        {"above it, on the labels", d10, 100, 31, "echolab"},
        {"below it, on the caption", d30, 200, 300, "echolab"},
        {"echo chart's origin", echoes, 60, 288, "echolab — t = 0 мкс, A = 0"},
        {"last echo's column, top", echoes, 540, 32, "echolab — t = 25 мкс, A = 100"},
        {"time label 1, amplitude 50", echoes, 252, 160, "echolab — t = 10 мкс, A = 50"},
        // 2.56 is held as 2.5599999: amplitude 50 ends on row 160, so row
        // 159 stands for a little more.
        {"time label 2, the row above 50", echoes, 444, 159, "echolab — t = 20 мкс, A = 50.2"},
        {"echo chart, left of the axis", echoes, 59, 200, "echolab"},
        {"echo chart, below the baseline", echoes, 300, 289, "echolab"},
    };
    for (const Pointed& c : cases)
        EXPECT_EQ(pointer_title(c.layout, c.x, c.y), c.title) << c.where << " (" << c.x << ", " << c.y << ")";
}

// A reading's decimal text as the extended value nearest to it: its digits
// over a power of ten, one correctly rounded division (the powers the
// readings use are exact).
Extended parse_reading(const std::string& text) {
    const std::size_t point = text.find('.');
    const std::string digits = point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
    const std::size_t places = point == std::string::npos ? 0 : text.size() - point - 1;
    Extended scale = 1;
    for (std::size_t i = 0; i < places; ++i) scale *= 10;
    return ext(std::stoll(digits)) / scale;
}

// Every pixel of the plot area reads as a value that the chart itself puts
// on that pixel: the reading is the inverse of the drawing, never a pixel off.
TEST(Readout, EveryReadingMapsBackToItsPixel) {
    for (const float mm : {20.0f, 100.0f, 133.0f, 300.0f}) {
        const ChartLayout l = paths_chart(mm);
        for (int x = l.left; x <= l.right; ++x) {
            const std::string v = read_chart(l, x, 100)->first;
            ASSERT_EQ(trunc16(ext(l.decada) * (parse_reading(v) / 10) + 60), x) << mm << " mm, x " << x << ": " << v;
        }
        for (int y = l.top; y <= l.bottom; ++y) {
            const std::string v = read_chart(l, 100, y)->second;
            ASSERT_EQ(trunc16(ext(l.esec) * parse_reading(v) + 32), y) << mm << " mm, y " << y << ": " << v;
        }
    }
    const ChartLayout e = two_echo_chart();
    for (int y = e.top; y <= e.bottom; ++y) {
        const std::string v = read_chart(e, 100, y)->second;
        ASSERT_EQ(trunc16(288 - parse_reading(v) * e.decada), y) << "y " << y << ": " << v;
    }
}

TEST(Readout, EchoChartWithoutEchoesReadsOnlyTheAmplitude) {
    const ChartLayout empty = echoes_layout(EchoList{});
    EXPECT_EQ(pointer_title(empty, 100, 100), "echolab — A = 73.2");
}

TEST(Readout, ClickWithinThreePixelsOfASpikeNamesIt) {
    const ChartLayout l = two_echo_chart();  // spikes at x 156 (up to y 32) and 540 (up to y 160)
    struct Click {
        int x, y;
        std::optional<std::size_t> spike;
    };
    const std::vector<Click> clicks = {
        {156, 200, 0}, {159, 200, 0}, {153, 288, 0}, {156, 29, 0}, {158, 30, 0},
        {160, 200, std::nullopt}, {156, 28, std::nullopt}, {159, 29, std::nullopt},
        {540, 157, 1}, {537, 288, 1}, {543, 200, 1}, {540, 156, std::nullopt},
        {536, 200, std::nullopt}, {540, 292, std::nullopt}, {300, 200, std::nullopt},
    };
    for (const Click& c : clicks)
        EXPECT_EQ(spike_near(l, c.x, c.y), c.spike) << "(" << c.x << ", " << c.y << ")";
    // The report shows time / 3.328 with two decimals.
    EXPECT_EQ(spike_title(l, 0), "echolab — эхо 1: время 1.50, интенс. 100.00");
    EXPECT_EQ(spike_title(l, 1), "echolab — эхо 2: время 7.51, интенс. 50.00");
}

TEST(Readout, ClickBetweenTwoCloseSpikesNamesTheNearerOrTheLaterOne) {
    EchoList e;
    e.TIME = {};
    e.TIME[0] = 24.0f;  // x 520
    e.TIME[1] = 24.2f;  // x 524
    e.TIME[2] = 25.0f;  // x 540
    e.INT[0] = e.INT[1] = e.INT[2] = 10;
    e.N = 3;
    const ChartLayout l = echoes_layout(e);
    ASSERT_EQ(l.spikes[0].x, 520);
    ASSERT_EQ(l.spikes[1].x, 524);
    EXPECT_EQ(spike_near(l, 521, 280), 0u);
    EXPECT_EQ(spike_near(l, 523, 280), 1u);
    EXPECT_EQ(spike_near(l, 522, 280), 1u);  // as near to both: the one drawn over the other
}

TEST(SavedPicture, NamesCountOnAndNeverOverwrite) {
    EXPECT_EQ(picture_name(1, Chart::paths, 1), "echolab-01-paths.png");
    EXPECT_EQ(picture_name(1, Chart::echoes, 1), "echolab-01-echoes.png");
    EXPECT_EQ(picture_name(12, Chart::paths, 2), "echolab-12-paths-2.png");
    EXPECT_EQ(picture_name(123, Chart::echoes, 10), "echolab-123-echoes-10.png");

    TempDir dir;
    Surface s;
    line(s, 0, 0, 639, 479);
    write_all(dir.path / "echolab-03-paths.png", "a student's own file");
    write_all(dir.path / "echolab-03-paths-3.png", "another");
    EXPECT_EQ(save_picture(png_bytes(s), dir.path, 3, Chart::paths), "echolab-03-paths-2.png");
    EXPECT_EQ(save_picture(png_bytes(s), dir.path, 3, Chart::paths), "echolab-03-paths-4.png");
    EXPECT_EQ(save_picture(png_bytes(s), dir.path, 3, Chart::echoes), "echolab-03-echoes.png");
    EXPECT_EQ(read_all(dir.path / "echolab-03-paths.png"), "a student's own file");
    EXPECT_EQ(read_all(dir.path / "echolab-03-paths-3.png"), "another");
    EXPECT_EQ(read_all(dir.path / "echolab-03-paths-2.png"), png_bytes(s));
    EXPECT_EQ(read_all(dir.path / "echolab-03-echoes.png"), png_bytes(s));
}

TEST(SavedPicture, FailureNamesTheFileAndLeavesNothing) {
    TempDir dir;
    const std::filesystem::path gone = dir.path / "removed";
    try {
        save_picture(png_bytes(Surface{}), gone, 1, Chart::echoes);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("echolab-01-echoes.png"), std::string::npos) << what;
        EXPECT_NE(what.find(std::strerror(ENOENT)), std::string::npos) << what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// The bytes are those of the renderer's files, whichever way they are written.
TEST(SavedPicture, BytesAreThoseOfTheWrittenFile) {
    TempDir dir;
    Surface s;
    set_color(s, 12);
    text_at(s, 150, 300, "Зарисуйте график.");
    write_png(s, dir.path / "a.png");
    EXPECT_EQ(read_all(dir.path / "a.png"), png_bytes(s));
    EXPECT_EQ(png_bytes(s).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace echolab
