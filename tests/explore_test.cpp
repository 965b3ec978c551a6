// The explorer's model: the same charts as a played cycle, and for every
// echo a track and factors that agree with the answer key and the amplitude.
#include "app/explore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/lab_task.h"
#include "platform/launch.h"
#include "support/render.h"
#include "support/stacks.h"
#include "support/temp_dir.h"

namespace echolab {
namespace {

using examples::Stack;

// The path the share factors spell, in the answer key's notation; an
// earlier echo (@n) is not a factor and is left out of both sides.
std::string spelled(const Follow& f) {
    std::string out;
    for (const Factor& a : f.factors) {
        if (a.kind != Factor::Kind::share) continue;
        if (!out.empty()) out += ' ';
        out += (a.up ? "↑" : "↓") + std::to_string(a.barrier + 1);
    }
    return out;
}
std::string without_echo_marks(const std::string& path) {
    std::string out;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find(' ', at);
        if (end == std::string::npos) end = path.size();
        const std::string token = path.substr(at, end - at);
        if (token[0] != '@') out += (out.empty() ? "" : " ") + token;
        at = end + 1;
    }
    return out;
}

struct Case {
    Stack stack;
    const char* why;
};

class ExploreFollows : public ::testing::TestWithParam<Case> {};

TEST_P(ExploreFollows, EveryEchoSpellsItsPathAndItsFactorsGiveItsAmplitude) {
    const Stack& s = GetParam().stack;
    for (const Rules rules : {Rules::classic, Rules::physical}) {
        SCOPED_TRACE(std::string(rules_name(rules)) + " rules");
        const auto x = explore(examples::answers(s), rules);
        ASSERT_EQ(x->outcome, "ok");
        ASSERT_TRUE(x->followed);
        ASSERT_GT(x->echoes.N, 0) << GetParam().why;
        for (int n = 0; n < x->echoes.N; ++n) {
            const Follow f = follow_echo(*x, n);
            SCOPED_TRACE("echo " + std::to_string(n + 1) + ", path " + f.path);
            EXPECT_EQ(spelled(f), without_echo_marks(f.path));
            EXPECT_TRUE(f.exact);
            EXPECT_EQ(f.product, x->echoes.INT[static_cast<std::size_t>(n)]);
            // The factors as shown, multiplied plainly, are the same to a few
            // float roundings per step.
            double plain = 1;
            for (const Factor& a : f.factors) plain *= a.value;
            EXPECT_NEAR(plain, f.product, 1e-5 * f.product + 1e-30);
            // The track starts at the transducer and ends there.
            ASSERT_GE(f.track.size(), 3u);
            EXPECT_DOUBLE_EQ(f.track.front().first, 60);
            EXPECT_DOUBLE_EQ(f.track.front().second, 32);
            EXPECT_DOUBLE_EQ(f.track.back().first, 60);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, ExploreFollows,
    ::testing::Values(Case{examples::one_barrier(), "one echo, no attenuation"},
                      Case{examples::two_barriers(),
                           "the README's two barriers, attenuation 0.2 behind the first"},
                      Case{examples::lossless_three(), "three barriers, many echoes"},
                      Case{examples::echo_240mm(), "the rounding that lets the echo through"},
                      Case{examples::five_alive(), "attenuation in every medium, long-lived rays"},
                      Case{examples::table_full(), "the ray table fills: dropped reflections"},
                      Case{examples::random_40(), "forty barriers, attenuation everywhere"}),
    [](const auto& info) {
        std::string name = info.param.stack.name;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

TEST(Explore, ChartsAreThoseOfAPlayedCycleAndOnlyTheFirstCycleCounts) {
    // Two cycles typed: the explorer shows the first, as echolab-render's
    // 01 pictures.
    const Stack s = examples::two_barriers();
    const auto one = explore(examples::answers(s, 1) + examples::answers(examples::one_barrier()));
    const auto alone = explore(examples::answers(s));
    ASSERT_EQ(one->outcome, "ok");
    EXPECT_EQ(one->paths_chart.pixels, alone->paths_chart.pixels);
    EXPECT_EQ(one->echo_chart.pixels, alone->echo_chart.pixels);
    EXPECT_EQ(one->echoes.N, alone->echoes.N);
    // Every dot's first step lies within the run, and the frame has no dots.
    int dotted = 0;
    for (std::size_t i = 0; i < one->first_step.size(); ++i) {
        if (one->first_step[i] < 0) continue;
        ++dotted;
        EXPECT_EQ(one->paths_chart.pixels[i] == 10 || one->paths_chart.pixels[i] == 11, true);
        EXPECT_NE(one->paths_frame.pixels[i], 10);
    }
    EXPECT_GT(dotted, 100);
}

TEST(Explore, AnswersThatStopEarlyOrGiveUpHaveNoCharts) {
    EXPECT_EQ(explore("1\n2\n60\n0.4\n")->outcome, "input_ended");
    EXPECT_EQ(explore("1\n1\n100\n7\n7\n7\n7\n7\n7\n")->outcome, "gave_up");
    // A refused value is asked again: the next one takes its place.
    const auto x = explore("1\n1\n400\n100\n0.5\n1500\n0\n0\n");
    ASSERT_EQ(x->outcome, "ok");
    EXPECT_FLOAT_EQ(x->barriers.RCY[0], 10);
}

TEST(Explore, TracksUnderThePointerLeadToTheirEchoes) {
    const auto x = explore(examples::answers(examples::one_barrier()));
    ASSERT_EQ(x->echoes.N, 1);
    // Halfway down the first leg (x 300, about y 60) the pulse leads to the
    // one echo; far from every track, nothing.
    const Follow f = follow_echo(*x, 0);
    const double mx = (f.track[0].first + f.track[1].first) / 2;
    const double my = (f.track[0].second + f.track[1].second) / 2;
    const std::int32_t leg = x->track_at[static_cast<std::size_t>(std::floor(my)) * screen_width +
                                         static_cast<std::size_t>(std::floor(mx))];
    ASSERT_GE(leg, 0);
    ASSERT_EQ(x->legs[static_cast<std::size_t>(leg)].echoes.size(), 1u);
    EXPECT_EQ(x->legs[static_cast<std::size_t>(leg)].echoes[0], 0);
    EXPECT_EQ(x->track_at[400 * screen_width + 300], -1);
}

TEST(Explore, RulerAndCrosshairInPhysicalUnits) {
    const auto x = explore(examples::answers(examples::one_barrier()));
    const Follow f = follow_echo(*x, 0);
    // The first leg, transducer to barrier, in the medium of 1500 m/s.
    const Ruler r = ruler(x->paths_layout, f.track[0].first, f.track[0].second, f.track[1].first,
                          f.track[1].second);
    EXPECT_NEAR(r.dx_mm, 100, 1e-9);
    EXPECT_NEAR(r.speed, 1500, 15);
    // The echo's time: the path-time chart's axis says a tenth of the us.
    const auto c = crosshair(x->paths_layout, 100.5, f.track.back().second);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->us, x->echoes.TIME[0] * us_per_dt, 1.5);
    EXPECT_NEAR(std::stod(c->axis.second) * 10, c->us, 12);
    // The time is the sound's: there and back, 200 mm at 1.5 mm/us, give or
    // take the few steps of 0.28 us within which a ray meets the barrier and
    // arrives at the transducer.
    EXPECT_NEAR(x->echoes.TIME[0] * us_per_dt, 200 / 1.5, 4 * us_per_step);
    EXPECT_NEAR(c->us, 200 / 1.5, 1.5 + 4 * us_per_step);
}

TEST(ExploreLaunch, FileUrlsEscapeWhatAPathMayHold) {
    EXPECT_EQ(file_url("/usr/share/echolab/echolab-explorer.html", "explore"),
              "file:///usr/share/echolab/echolab-explorer.html#explore");
    EXPECT_EQ(file_url("/tmp/a b'c\"$(x);#?%.html"), "file:///tmp/a%20b%27c%22%24%28x%29%3B%23%3F%25.html");
    EXPECT_EQ(file_url("/home/ученик/e.html"), "file:///home/%D1%83%D1%87%D0%B5%D0%BD%D0%B8%D0%BA/e.html");
}

#ifdef ECHOLAB_PROGRAM
// echolab --explore hands the page's address to xdg-open as one argument,
// with no shell between: here a stand-in on PATH that writes it down.
TEST(ExploreLaunch, ExploreOpensThePageWithXdgOpen) {
    testing_support::TempDir dir;
    const std::filesystem::path opener = dir.path / "xdg-open";
    testing_support::write_all(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const auto o = testing_support::run_renderer(
        {}, dir.path, "/dev/null",
        "PATH='" + dir.path.string() + "':\"$PATH\" exec '" ECHOLAB_PROGRAM "' --explore; ");
    const std::filesystem::path page = ECHOLAB_SOURCE_DIR "/build-web/echolab.html";
    if (!std::filesystem::exists(page)) {
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("is missing"), std::string::npos) << o.err;
        return;
    }
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(testing_support::read_all(dir.path / "opened"), "1\n" + file_url(page, "explore") + "\n");
    // Without xdg-open: a message and status 1.
    const auto none = testing_support::run_renderer(
        {}, dir.path, "/dev/null", "PATH=/nonexistent exec '" ECHOLAB_PROGRAM "' --explore; ");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("cannot start xdg-open"), std::string::npos) << none.err;
}
#endif

}  // namespace
}  // namespace echolab
