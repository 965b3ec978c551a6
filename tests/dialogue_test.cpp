// The barrier dialogue, driven through the console with typed input: whole
// transcripts compared byte for byte, and the barrier table it leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "numeric/numeric.h"
#include "support/texts.h"

namespace echolab {
namespace {

namespace t = texts;

// Returns a std::string, so an expected transcript that starts with it can be joined to plain
// literals with +.
std::string count() { return t::count_prompt; }
using t::attenuation;
using t::distance;
using t::koef;
using t::speed;
// The table cases below is built during static initialization and reads this string.
// Initialization follows the order of definition within a source file, so this has to stay above
// that table.
const std::string nan_msg = t::not_a_number;
// Kept apart from warn because distance reads have their own warning text. In a transcript it
// stands between the typed line and either the refusal or the next prompt.
const std::string dist_warn = t::distance_warning;
const std::string warn = t::warning;

// What one dialogue leaves behind. end has no initial value, so it is meaningful only once run has
// assigned it.
struct Session {
    // Holds both sides of the conversation in order: the prompts and messages, and the typed lines
    // as they are read.
    std::string transcript;
    DialogueEnd end;
    BarrierTable barriers;
    // Mistake counter handed to the dialogue. Only refused reflection coefficients raise it, and
    // starting at 0 lets the tests check it as an absolute number.
    std::int16_t err = 0;
};

// One dialogue after the cycle's reset, as the cycle runs it.
Session run(const std::string& input) {
    // Declared before the console, which writes into its transcript while the dialogue runs.
    Session s;
    RayTable rays;
    EchoList echoes;
    // The reset works on all three tables, though only the barriers are kept. Its values remain in
    // slots the dialogue does not fill, which StoresTheSimulationsUnits checks.
    reset_tables(s.barriers, rays, echoes);
    Console console = string_console(input, s.transcript);
    s.end = run_dialogue(console, s.barriers, s.err);
    return s;
}

// A typed line as the transcript shows it.
std::string typed(const std::string& line) { return line + "\n"; }

// The whole dialogue of one accepted barrier j with these typed values.
std::string barrier(int j, const std::string& mm, const std::string& k, const std::string& v,
                    const std::string& q) {
    // One form feed per barrier, then the four questions in fixed order. It fits only when each
    // answer is accepted at once, stands on its own line and draws no warning; other transcripts
    // are spelled out piece by piece.
    return "\f" + distance(j) + typed(mm) + koef(j) + typed(k) + speed(j) + typed(v) +
           attenuation(j) + typed(q);
}

// One input script with everything expected of it. The table fills the fields by position, so a
// new field or a changed order affects each row.
struct Case {
    const char* what;
    std::string input;
    std::string transcript;
    DialogueEnd end;
    int err;
};

// Gives an empty string when n is 0 or less.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

// Some rows hinge on details. 65537 is taken as 1, being 65536 + 1. 849 barriers are accepted and
// 850 refused. 1e39 exceeds the largest float, yet it is refused as out of range, while a typed
// inf is not a number. The last distance may be negative but not 0 or -0, and the limit near zero
// lies between 1e-35 and 2e-35. With all answers on one line, the whole line appears at the first
// read and the later prompts follow with no typed text. A blank line is shown but does not bring
// the prompt again.
const std::vector<Case> cases = {
    // Accepted values at their boundaries.
    {"lower boundaries", "1\n300\n0\n1200\n0\n",
     count() + "1\n" + barrier(1, "300", "0", "1200", "0"), DialogueEnd::filled, 0},
    {"upper boundaries, negative and zero distance before the last", "3\n-20\n1\n1900\n1\n0\n0.5\n1500\n0.5\n150\n0.3\n1450\n0.01\n",
     count() + "3\n" + barrier(1, "-20", "1", "1900", "1") + barrier(2, "0", "0.5", "1500", "0.5") +
         barrier(3, "150", "0.3", "1450", "0.01"),
     DialogueEnd::filled, 0},
    {"a negative last distance is accepted", "1\n-20\n0.5\n1500\n0\n",
     count() + "1\n" + barrier(1, "-20", "0.5", "1500", "0"), DialogueEnd::filled, 0},
    {"all answers on one line", "1 100 0.5 1500 0\n",
     count() + "1 100 0.5 1500 0\n" + "\f" + distance(1) + koef(1) + speed(1) + attenuation(1),
     DialogueEnd::filled, 0},

    // Refused values are asked for again from their own prompt, not counted.
    {"distance above 300", "1\n300.5\n1e39\n-1e39\n100\n0.5\n1500\n0\n",
     count() + "1\n\f" + distance(1) + "300.5\n" + t::distance_refused + distance(1) + "1e39\n" +
         t::distance_refused + distance(1) + "-1e39\n" + t::distance_refused + distance(1) +
         "100\n" + koef(1) + "0.5\n" + speed(1) + "1500\n" + attenuation(1) + "0\n",
     DialogueEnd::filled, 0},
    {"last distance at the transducer", "2\n0\n0.5\n1500\n0\n0\n-0\n1e-40\n1e-35\n2e-35\n0.5\n1500\n0\n",
     count() + "2\n" + barrier(1, "0", "0.5", "1500", "0") + "\f" + distance(2) + "0\n" +
         t::last_distance_refused + distance(2) + "-0\n" + t::last_distance_refused + distance(2) +
         "1e-40\n" + t::last_distance_refused + distance(2) + "1e-35\n" + t::last_distance_refused +
         distance(2) + "2e-35\n" + koef(2) + "0.5\n" + speed(2) + "1500\n" + attenuation(2) + "0\n",
     DialogueEnd::filled, 0},
    {"reflection coefficient out of range is counted", "1\n100\n-0.1\n1.1\n1\n1500\n0\n",
     count() + "1\n\f" + distance(1) + "100\n" + koef(1) + "-0.1\n" + t::koef_negative + koef(1) +
         "1.1\n" + t::koef_above_1 + koef(1) + "1\n" + speed(1) + "1500\n" + attenuation(1) + "0\n",
     DialogueEnd::filled, 2},
    {"speed out of range prints both prompt lines again", "1\n100\n0.5\n1199\n1901\n1e39\n1900\n0\n",
     count() + "1\n\f" + distance(1) + "100\n" + koef(1) + "0.5\n" + speed(1) + "1199\n" +
         t::speed_refused + speed(1) + "1901\n" + t::speed_refused + speed(1) + "1e39\n" +
         t::speed_refused + speed(1) + "1900\n" + attenuation(1) + "0\n",
     DialogueEnd::filled, 0},
    {"attenuation out of range", "1\n100\n0.5\n1500\n1.1\n-0.1\n1\n",
     count() + "1\n\f" + distance(1) + "100\n" + koef(1) + "0.5\n" + speed(1) + "1500\n" +
         attenuation(1) + "1.1\n" + t::attenuation_refused + attenuation(1) + "-0.1\n" +
         t::attenuation_refused + attenuation(1) + "1\n",
     DialogueEnd::filled, 0},

    // The count of barriers.
    {"count out of range", "0\n-1\n850\n40000\n849\n",
     count() + "0\n" + t::count_refused + count() + "-1\n" + t::count_refused + count() + "850\n" +
         t::count_refused + count() + "40000\n" + t::count_refused + count() + "849\n\f" + distance(1),
     DialogueEnd::input_ended, 0},
    {"count that wraps to 1", "65537\n100\n0.5\n1500\n0\n",
     count() + "65537\n" + barrier(1, "100", "0.5", "1500", "0"), DialogueEnd::filled, 0},

    // Not numbers: the rest of the line dropped, the same prompt again.
    {"non-numbers at every prompt", "x\n1\nabc 5\n100\nnan\n0.5\ninf\n1500\n-\n.\n0\n",
     count() + "x\n" + nan_msg + count() + "1\n\f" + distance(1) + "abc 5\n" + nan_msg + distance(1) +
         "100\n" + koef(1) + "nan\n" + nan_msg + koef(1) + "0.5\n" + speed(1) + "inf\n" + nan_msg +
         speed(1) + "1500\n" + attenuation(1) + "-\n" + nan_msg + attenuation(1) + ".\n" + nan_msg +
         attenuation(1) + "0\n",
     DialogueEnd::filled, 0},

    // End of input at every prompt.
    {"end at the count", "", count(), DialogueEnd::input_ended, 0},
    {"end at the count after a non-number", "x", count() + "x" + nan_msg + count(),
     DialogueEnd::input_ended, 0},
    {"end at the distance", "1\n", count() + "1\n\f" + distance(1), DialogueEnd::input_ended, 0},
    {"end at the distance after a refusal", "1\n400\n",
     count() + "1\n\f" + distance(1) + "400\n" + t::distance_refused + distance(1),
     DialogueEnd::input_ended, 0},
    {"end at the reflection coefficient", "1\n100\n",
     count() + "1\n\f" + distance(1) + "100\n" + koef(1), DialogueEnd::input_ended, 0},
    {"end at the speed", "1\n100\n0.5\n",
     count() + "1\n\f" + distance(1) + "100\n" + koef(1) + "0.5\n" + speed(1),
     DialogueEnd::input_ended, 0},
    {"end at the attenuation", "1\n100\n0.5\n1500\n   \n",
     count() + "1\n\f" + distance(1) + "100\n" + koef(1) + "0.5\n" + speed(1) + "1500\n" +
         attenuation(1) + "   \n",
     DialogueEnd::input_ended, 0},
    {"end at the second barrier", "2\n100\n0.5\n1500\n0\n",
     count() + "2\n" + barrier(1, "100", "0.5", "1500", "0") + "\f" + distance(2),
     DialogueEnd::input_ended, 0},
    {"last line without a line break", "1\n100\n0.5\n1500\n0",
     count() + "1\n\f" + distance(1) + "100\n" + koef(1) + "0.5\n" + speed(1) + "1500\n" +
         attenuation(1) + "0",
     DialogueEnd::filled, 0},
};

// Each script gets a fresh Session, so neither the counter nor the table carries over from one
// case to the next. The checks do not stop the loop, and one run reports all failing cases.
TEST(Dialogue, TranscriptsOfInputScripts) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Session s = run(c.input);
        EXPECT_EQ(s.transcript, c.transcript);
        EXPECT_EQ(s.end, c.end);
        EXPECT_EQ(s.err, c.err);
    }
}

// Four refused reflection coefficients: from then on every read of every
// kind is warned, the distance without a line break; exactly four never
// give up.
TEST(Dialogue, WarnsOnEveryReadWhileTheCounterStandsAtFour) {
    // The counter reaches 4 with the second 2, which is itself unwarned because the counter was
    // still 3 when it was read. The first warning therefore follows 0.5. A warning comes before
    // the refusal of the same value, and the non-number x gets its own message with no warning. In
    // barrier 2, 0 is refused because that barrier is the last.
    const Session s = run("2\n100\n-1\n2\n-1\n2\n0.5\n1100\n1500\n2\n0\n400\n0\nx\n200\n1\n1500\n0\n");
    const std::string expected =
        count() + "2\n\f" + distance(1) + "100\n" + koef(1) + "-1\n" + t::koef_negative + koef(1) +
        "2\n" + t::koef_above_1 + koef(1) + "-1\n" + t::koef_negative + koef(1) + "2\n" +
        t::koef_above_1 +
        // The counter stands at 4.
        koef(1) + "0.5\n" + warn + speed(1) + "1100\n" + warn + t::speed_refused + speed(1) +
        "1500\n" + warn + attenuation(1) + "2\n" + warn + t::attenuation_refused + attenuation(1) +
        "0\n" + warn + "\f" + distance(2) + "400\n" + dist_warn + t::distance_refused + distance(2) +
        "0\n" + dist_warn + t::last_distance_refused + distance(2) + "x\n" + nan_msg + distance(2) +
        "200\n" + dist_warn + koef(2) + "1\n" + warn + speed(2) + "1500\n" + warn + attenuation(2) +
        "0\n" + warn;
    EXPECT_EQ(s.transcript, expected);
    EXPECT_EQ(s.end, DialogueEnd::filled);
    // The refused 1100, 2, 400 and 0 came after the fourth mistake and left the counter alone,
    // since none was a reflection coefficient.
    EXPECT_EQ(s.err, 4);
}

// The fifth refusal still gets its message; the re-read that follows is not
// tested and not warned, whatever it is, and ends the dialogue.
TEST(Dialogue, GivesUpOnTheReadAfterTheFifthRefusal) {
    // Carries no expected end or counter, because these are the same for all rows and are checked
    // in the loop.
    struct GiveUp {
        const char* what;
        std::string input;
        std::string transcript;
    };
    // Four refusals without a warning: each value was read while the counter was still below 4.
    const std::string four = koef(1) + "-1\n" + t::koef_negative + koef(1) + "2\n" + t::koef_above_1 +
                             koef(1) + "-1\n" + t::koef_negative + koef(1) + "2\n" + t::koef_above_1;
    const std::string start = count() + "1\n\f" + distance(1) + "100\n";
    // Hides the file-level table of the same name inside this test. In the first row, 3 is read at
    // counter 4, so it is warned and refused, and the counter becomes 5. The next number, 0.5,
    // ends the dialogue, and no speed prompt follows.
    const std::vector<GiveUp> cases = {
        {"fifth refusal above 1, accepted-looking re-read", "1\n100\n-1\n2\n-1\n2\n3\n0.5\n",
         start + four + koef(1) + "3\n" + warn + t::koef_above_1 + koef(1) + "0.5\n"},
        {"fifth refusal below 0, out-of-range re-read", "1\n100\n-1\n2\n-1\n2\n-5\n7\n",
         start + four + koef(1) + "-5\n" + warn + t::koef_negative + koef(1) + "7\n"},
        {"a non-number on the re-read is asked for again first", "1\n100\n-1\n2\n-1\n2\n3\nabc\n0.5\n",
         start + four + koef(1) + "3\n" + warn + t::koef_above_1 + koef(1) + "abc\n" + nan_msg + koef(1) +
             "0.5\n"},
    };
    for (const GiveUp& c : cases) {
        SCOPED_TRACE(c.what);
        const Session s = run(c.input);
        EXPECT_EQ(s.transcript, c.transcript);
        EXPECT_EQ(s.end, DialogueEnd::gave_up);
        // Stays 5 even where the re-read is 7; testing that value as a coefficient would have made
        // it 6.
        EXPECT_EQ(s.err, 5);
    }
}

// The counter belongs to the dialogue, not to a barrier, and an accepted coefficient does not
// clear it. Barrier 1 adds one mistake with -1; in barrier 2, the values 2, -1 and 2 bring it to
// 4, and 3 makes it 5. Only 3 is warned, being the only value tested at 4.
TEST(Dialogue, GivesUpAcrossBarriers) {
    const Session s = run("2\n100\n-1\n0.5\n1500\n0\n200\n2\n-1\n2\n3\n0.5\n");
    const std::string expected =
        count() + "2\n\f" + distance(1) + "100\n" + koef(1) + "-1\n" + t::koef_negative + koef(1) +
        "0.5\n" + speed(1) + "1500\n" + attenuation(1) + "0\n\f" + distance(2) + "200\n" + koef(2) +
        "2\n" + t::koef_above_1 + koef(2) + "-1\n" + t::koef_negative + koef(2) + "2\n" +
        t::koef_above_1 + koef(2) + "3\n" + warn + t::koef_above_1 + koef(2) + "0.5\n";
    EXPECT_EQ(s.transcript, expected);
    EXPECT_EQ(s.end, DialogueEnd::gave_up);
}

// Refused distances, speeds and attenuations are not mistakes, however many.
TEST(Dialogue, OtherRefusalsNeverGiveUp) {
    // Forty refusals of each of three kinds, 120 in all, far beyond the five that would end the
    // dialogue if they counted.
    const int n = 40;
    std::string input = "1\n" + repeat("301\n", n) + "100\n0.5\n" + repeat("1000\n", n) + "1500\n" +
                        repeat("5\n", n) + "0\n";
    const Session s = run(input);
    EXPECT_EQ(s.end, DialogueEnd::filled);
    EXPECT_EQ(s.err, 0);
    const std::string expected =
        count() + "1\n\f" + repeat(distance(1) + "301\n" + t::distance_refused, n) + distance(1) +
        "100\n" + koef(1) + "0.5\n" + repeat(speed(1) + "1000\n" + t::speed_refused, n) + speed(1) +
        "1500\n" + repeat(attenuation(1) + "5\n" + t::attenuation_refused, n) + attenuation(1) + "0\n";
    EXPECT_EQ(s.transcript, expected);
    EXPECT_EQ(s.transcript.find(t::warning), std::string::npos);
}

// The table is filled in the simulation's units: cm, and m/s / 1000.
TEST(Dialogue, StoresTheSimulationsUnits) {
    const Session s = run("3\n300\n0\n1200\n0\n-20\n1\n1900\n1\n155.5\n0.3\n1234\n0.25\n");
    // Stops here on failure, since the values below mean something only for a completely filled
    // table.
    ASSERT_EQ(s.end, DialogueEnd::filled);
    const BarrierTable& b = s.barriers;
    EXPECT_EQ(b.Slog, 3);
    // Typed millimetres are divided by 10: 300 becomes 30 and -20 becomes -2. Prompts number
    // barriers from 1 while the arrays start at 0, so barrier 1 is in slot 0.
    EXPECT_EQ(b.RCY[0], 30.0f);
    EXPECT_EQ(b.RCY[1], -2.0f);
    EXPECT_EQ(b.RCY[2], 0x1.f1999ap+3f);  // 15.55 to the nearest float
    EXPECT_EQ(b.koef[0], 0.0f);
    EXPECT_EQ(b.koef[1], 1.0f);
    EXPECT_EQ(b.koef[2], 0.3f);
    // The comparison has no tolerance, and the hexadecimal literals fix the exact float expected.
    // For 1200 m/s that is the float just above 1.2; for 1900 it is the one just below 1.9.
    EXPECT_EQ(b.v[0], 0x1.333334p+0f);  // 1.2
    EXPECT_EQ(b.v[1], 0x1.e66666p+0f);  // 1.9
    EXPECT_EQ(b.v[2], 0x1.3be76cp+0f);  // 1.234
    EXPECT_EQ(b.q[0], 0.0f);
    EXPECT_EQ(b.q[1], 1.0f);
    EXPECT_EQ(b.q[2], 0.25f);
    // The medium behind the last barrier keeps the reset values.
    EXPECT_EQ(b.v[3], 10.0f);
    // With three barriers, slot 3 is the first one past the filled part.
    EXPECT_EQ(b.q[3], 1.0f);
    EXPECT_EQ(b.RCY[3], 0.0f);
}

// Each question is refused at least once before its accepted answer: 400 and 0 before 150, -1
// before 0.75, 1100 before 1300, and 2 before 0.5. Only the accepted values may reach the table.
TEST(Dialogue, StoresTheAcceptedValueAfterRefusals) {
    const Session s = run("1\n400\n0\n150\n-1\n0.75\n1100\n1300\n2\n0.5\n");
    ASSERT_EQ(s.end, DialogueEnd::filled);
    EXPECT_EQ(s.barriers.RCY[0], 15.0f);
    EXPECT_EQ(s.barriers.koef[0], 0.75f);
    EXPECT_EQ(s.barriers.v[0], 0x1.4cccccp+0f);  // 1.3
    EXPECT_EQ(s.barriers.q[0], 0.5f);
    // Of the five refusals, only the coefficient -1 counts.
    EXPECT_EQ(s.err, 1);
}

}  // namespace
}  // namespace echolab
