// The console reader: formatted reads of 16-bit integers and floats from a
// line-buffered input, and the prompts that ask again after a non-number.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/texts.h"

namespace echolab {
namespace {

// Feeds text to a console held in strings and checks the numbers read, the status, what stays
// unread and the transcript. Reads work on a buffered line and a position in it, so several reads
// can share a line and a failed one leaves the offending text in place. The ask functions add the
// prompting: after a non-number they drop the rest of the line and prompt again until a number or
// the end of input comes. Two tables drive most of this; short tests cover when lines are taken
// and what output leaves in the transcript.
constexpr float inf = std::numeric_limits<float>::infinity();

// What the next read of the line buffer would meet.
std::string unread(const Console& c) { return c.line.substr(c.pos); }

struct Step {
    char kind;  // 'd' for an integer read, 'f' for a float read
    ReadStatus status;
    float value = 0;  // compared bit for bit (sign of zero, infinities)
};

constexpr ReadStatus number = ReadStatus::number;
// This is the status of a failed read and not a floating-point NaN, which no row expects as a
// value.
constexpr ReadStatus nan_ = ReadStatus::not_a_number;
constexpr ReadStatus end = ReadStatus::end_of_input;

struct ReaderCase {
    const char* what;
    std::string input;
    // The steps run on one console, so each starts where the last one stopped: "2.5" read as an
    // integer gives 2 and leaves ".5", which the float read takes as 0.5. For a comma the digit
    // already taken counts too: the second read of "1,5,3" meets ",3" and gives 0.3, while ",5" at
    // the start of a line is no number.
    std::vector<Step> steps;
    std::string rest;  // what stays unread after the last step
};

// A "%d" value is a 16-bit integer; it is listed here as a float, which holds
// every 16-bit value exactly.
const std::vector<ReaderCase> reader_cases = {
    // Integers and their 16-bit wrap.
    {"plain integer", "42\n", {{'d', number, 42}}, "\n"},
    {"negative", "-7\n", {{'d', number, -7}}, "\n"},
    {"explicit plus", "+5\n", {{'d', number, 5}}, "\n"},
    {"minus zero is zero", "-0\n", {{'d', number, 0}}, "\n"},
    {"largest 16-bit", "32767", {{'d', number, 32767}}, ""},
    {"32768 wraps", "32768", {{'d', number, -32768}}, ""},
    {"smallest 16-bit", "-32768", {{'d', number, -32768}}, ""},
    {"-32769 wraps", "-32769", {{'d', number, 32767}}, ""},
    {"40000 keeps its low 16 bits", "40000", {{'d', number, -25536}}, ""},
    {"-40000 keeps its low 16 bits", "-40000", {{'d', number, 25536}}, ""},
    {"65536 is 0", "65536", {{'d', number, 0}}, ""},
    {"65537 is 1", "65537", {{'d', number, 1}}, ""},
    {"very long integer keeps its low 16 bits", "123456789012345678901234567890",
     {{'d', number, 2770}}, ""},
    {"very long negative integer", "-99999999999999999999", {{'d', number, 1}}, ""},
    {"sign apart from digits", "- 5\n", {{'d', nan_}}, "- 5\n"},
    {"two signs", "+-1\n", {{'d', nan_}}, "+-1\n"},
    {"letters", "abc\n", {{'d', nan_}}, "abc\n"},
    {"hexadecimal reads its 0", "0x10\n", {{'d', number, 0}}, "x10\n"},
    {"digits then letters", "12abc\n", {{'d', number, 12}}, "abc\n"},
    {"integer read of a decimal leaves the fraction", "2.5\n",
     {{'d', number, 2}, {'f', number, 0.5f}}, "\n"},
    {"integer read of an exponent form leaves it", "3e2\n", {{'d', number, 3}}, "e2\n"},

    // Decimal numbers.
    {"exponent", "1e3", {{'f', number, 1000}}, ""},
    {"capital E and negative exponent", "1E-2", {{'f', number, 0x1.47ae14p-7f}}, ""},
    {"no integer part", ".5", {{'f', number, 0.5f}}, ""},
    {"no fraction digits", "5.\n", {{'f', number, 5}}, "\n"},
    {"signed, no integer part, exponent", "-.5e1", {{'f', number, -5}}, ""},
    {"explicit plus", "+2.5", {{'f', number, 2.5f}}, ""},
    {"minus zero keeps its sign", "-0", {{'f', number, -0.0f}}, ""},
    {"integer digits only", "1500\n", {{'f', number, 1500}}, "\n"},
    {"exponent without digits stays unread", "1e\n", {{'f', number, 1}}, "e\n"},
    {"exponent with sign only stays unread", "1e+\n", {{'f', number, 1}}, "e+\n"},
    {"exponent with minus and letter", "2E-x", {{'f', number, 2}}, "E-x"},
    // A comma between two digits is the decimal point (a Russian keyboard, a
    // phone's decimal keypad); anywhere else it ends the number.
    {"decimal comma", "0,5\n", {{'f', number, 0.5f}}, "\n"},
    {"decimal comma with exponent", "-1,5e2", {{'f', number, -150}}, ""},
    {"integer read of a decimal comma leaves the fraction", "2,5\n",
     {{'d', number, 2}, {'f', number, 0.5f}}, "\n"},
    {"comma without a digit after it ends the number", "1,\n", {{'f', number, 1}}, ",\n"},
    {"comma then a space ends the number", "1, 5\n", {{'f', number, 1}}, ", 5\n"},
    {"comma first is no number", ",5\n", {{'f', nan_}}, ",5\n"},
    {"a second comma between digits is the next read's point, as a second point is", "1,5,3",
     {{'f', number, 1.5f}, {'f', number, 0.3f}}, ""},
    {"0.1 correctly rounded", "0.1", {{'f', number, 0x1.99999ap-4f}}, ""},
    {"16777217 ties to even (down)", "16777217", {{'f', number, 16777216}}, ""},
    {"16777219 ties to even (up)", "16777219", {{'f', number, 16777220}}, ""},
    {"largest float", "3.40282346638528859811704183484516925440e+38",
     {{'f', number, std::numeric_limits<float>::max()}}, ""},
    {"just below the overflow boundary", "3.4028235677973366e38",
     {{'f', number, std::numeric_limits<float>::max()}}, ""},
    {"just above the overflow boundary", "3.40282357e38", {{'f', number, inf}}, ""},
    {"overflow gives +infinity", "1e39", {{'f', number, inf}}, ""},
    {"overflow gives -infinity", "-1e39", {{'f', number, -inf}}, ""},
    {"far beyond any format", "1e5000", {{'f', number, inf}}, ""},
    {"underflow gives zero", "1e-50", {{'f', number, 0.0f}}, ""},
    {"negative underflow gives minus zero", "-1e-50", {{'f', number, -0.0f}}, ""},
    {"far below any format", "1e-5000", {{'f', number, 0.0f}}, ""},
    {"zero with a huge exponent is zero", "0e5000", {{'f', number, 0.0f}}, ""},
    {"minus zero with a huge exponent", "-0e99999999999999999999", {{'f', number, -0.0f}}, ""},
    {"exponent with very many digits", "1e99999999999999999999", {{'f', number, inf}}, ""},
    {"negative exponent with very many digits", "1e-99999999999999999999", {{'f', number, 0.0f}}, ""},
    {"subnormal", "1e-40", {{'f', number, 0x1.16c2p-133f}}, ""},
    {"smallest subnormal", "1.4e-45", {{'f', number, 0x1p-149f}}, ""},
    {"just above half the smallest subnormal", "7.0064923216240862e-46",
     {{'f', number, 0x1p-149f}}, ""},
    {"exactly half the smallest subnormal ties to zero",
     "7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181"
     "060791015625e-46",
     {{'f', number, 0.0f}}, ""},
    {"long mantissa, large negative exponent", "1" + std::string(100, '0') + "e-100",
     {{'f', number, 1}}, ""},
    {"long fraction, large exponent", "0." + std::string(99, '0') + "1e100", {{'f', number, 1}}, ""},
    {"many digits past float precision", "0.1" + std::string(300, '0') + "1",
     {{'f', number, 0x1.99999ap-4f}}, ""},

    // Not numbers: nothing is taken.
    {"nan", "nan\n", {{'f', nan_}}, "nan\n"},
    {"inf", "inf\n", {{'f', nan_}}, "inf\n"},
    {"infinity with sign", "-infinity\n", {{'f', nan_}}, "-infinity\n"},
    {"letters", "abc\n", {{'f', nan_}}, "abc\n"},
    {"hexadecimal reads its 0", "0x10\n", {{'f', number, 0}}, "x10\n"},
    {"hexadecimal float reads its 0", "0x1p3\n", {{'f', number, 0}}, "x1p3\n"},
    {"point alone", ".\n", {{'f', nan_}}, ".\n"},
    {"sign alone", "-\n", {{'f', nan_}}, "-\n"},
    {"point and exponent without digits", ".e1\n", {{'f', nan_}}, ".e1\n"},
    {"a failed read takes nothing, the next meets the same text", "x\n",
     {{'f', nan_}, {'d', nan_}, {'f', nan_}}, "x\n"},

    // Several reads from one line, white space and blank lines.
    {"two numbers on one line", "1 2\n", {{'d', number, 1}, {'d', number, 2}}, "\n"},
    {"mixed reads on one line", "3 2.5e1 -4\n",
     {{'d', number, 3}, {'f', number, 25}, {'d', number, -4}}, "\n"},
    {"leading spaces and tabs", "  \t 7 \n", {{'d', number, 7}}, " \n"},
    {"blank lines are skipped", "\n\n   \n8\n", {{'f', number, 8}}, "\n"},
    {"one number per line", "1\n2\n", {{'d', number, 1}, {'f', number, 2}}, "\n"},
    {"carriage return is white space", "9\r\n10\r\n", {{'d', number, 9}, {'d', number, 10}}, "\r\n"},

    // A byte-order mark, as Windows editors write one, at the very start of
    // the input only.
    {"byte-order mark at the start", "\xEF\xBB\xBF" "12\n", {{'d', number, 12}}, "\n"},
    {"byte-order mark and CR LF", "\xEF\xBB\xBF" "3\r\n4.5\r\n",
     {{'d', number, 3}, {'f', number, 4.5f}}, "\r\n"},
    {"byte-order mark on a blank first line", "\xEF\xBB\xBF\n7\n", {{'d', number, 7}}, "\n"},
    {"byte-order mark on a later line is no number", "1\n\xEF\xBB\xBF" "2\n",
     {{'d', number, 1}, {'d', nan_}}, "\xEF\xBB\xBF" "2\n"},
    {"only one byte-order mark is skipped", "\xEF\xBB\xBF\xEF\xBB\xBF" "5\n", {{'f', nan_}},
     "\xEF\xBB\xBF" "5\n"},

    // End of input.
    {"empty input", "", {{'d', end}, {'f', end}}, ""},
    {"only spaces", "   ", {{'f', end}}, ""},
    {"only blank lines", "  \n \n\n", {{'d', end}}, ""},
    {"last line without line break", "5", {{'d', number, 5}, {'d', end}}, ""},
    {"last float without line break", "2.5", {{'f', number, 2.5f}, {'f', end}}, ""},
};

TEST(ConsoleReader, TableOfCases) {
    for (const ReaderCase& rc : reader_cases) {
        SCOPED_TRACE(std::string(rc.what) + ": \"" + rc.input + "\"");
        std::string transcript;
        Console c = string_console(rc.input, transcript);
        for (std::size_t k = 0; k < rc.steps.size(); ++k) {
            const Step& s = rc.steps[k];
            SCOPED_TRACE("read " + std::to_string(k + 1));
            if (s.kind == 'd') {
                // An integer may be longer than any built-in type and keeps its low 16 bits as a
                // signed value: 40000 - 65536 = -25536. The number -99999999999999999999 is 1
                // minus 10 to the 20th, a multiple of 65536, so the low bits come to 1. A reader
                // that stopped at the limits of a wider type would fail this row and the 30-digit
                // one.
                const Read<std::int16_t> r = read_int(c);
                // A wrong status ends the whole test, as the steps after it would read from the
                // wrong place; rows further down are then not run.
                ASSERT_EQ(r.status, s.status);
                if (s.status == number) {
                    EXPECT_EQ(r.value, static_cast<std::int16_t>(s.value));
                }
            } else {
                // The decimal text is rounded once, to the nearest float. 16777217 lies halfway
                // between 16777216 and 16777218 and goes down to the even one; 16777219 lies
                // halfway between 16777218 and 16777220 and goes up. Going through a double could
                // round twice and miss rows close to a tie or to the overflow boundary. Too large
                // a number is still a number, infinity, and too small a one is a signed zero.
                const Read<float> r = read_float(c);
                ASSERT_EQ(r.status, s.status);
                if (s.status == number) {
                    // With == the two zeros would be equal, and a lost sign in "-0" or "-1e-50"
                    // would go unseen; as bits they are 80000000 and 0 in hexadecimal.
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.value),
                              std::bit_cast<std::uint32_t>(s.value))
                        << "read " << r.value << ", expected " << s.value;
                }
            }
        }
        // Also checks that nothing was taken too far: after "1e+" the read gives 1 and leaves
        // "e+", because an exponent without digits is not part of the number.
        EXPECT_EQ(unread(c), rc.rest);
    }
}

// Input lines reach the transcript when the reader takes them, each once,
// as typed; a line not yet needed is not taken.
TEST(ConsoleReader, TakesLinesOnlyWhenNeeded) {
    std::string transcript;
    Console c = string_console("1\n\n2 3\n4\n", transcript);
    ASSERT_EQ(read_int(c).value, 1);
    EXPECT_EQ(transcript, "1\n");
    // The line with 1 has only its line break left, so this read takes the blank line and then "2
    // 3"; both reach the transcript.
    ASSERT_EQ(read_int(c).value, 2);
    EXPECT_EQ(transcript, "1\n\n2 3\n");
    ASSERT_EQ(read_int(c).value, 3);
    EXPECT_EQ(transcript, "1\n\n2 3\n");
    discard_line(c);
    ASSERT_EQ(read_int(c).value, 4);
    EXPECT_EQ(transcript, "1\n\n2 3\n4\n");
    EXPECT_EQ(read_int(c).status, end);
    EXPECT_EQ(read_float(c).status, end);  // end of input stays the end
}

TEST(ConsoleReader, DiscardLineDropsOnlyTheRestOfTheCurrentLine) {
    std::string transcript;
    Console c = string_console("1 x 2\n3\n", transcript);
    ASSERT_EQ(read_int(c).value, 1);
    // Without this the next read would meet the x and fail. The 2 behind it goes as well, so the
    // read has to fetch the second line.
    discard_line(c);
    const Read<std::int16_t> r = read_int(c);
    ASSERT_EQ(r.status, number);
    EXPECT_EQ(r.value, 3);
}

// The prompts that ask again: a non-number is answered, the rest of its line
// dropped, and the same prompt comes again.
struct AskCase {
    const char* what;
    std::string input;
    std::vector<char> asks;  // 'd' ask_int, 'f' ask_float, each with prompt "P: "
    // Integers are kept as floats so that one list serves both kinds; an empty entry stands for
    // the end of input.
    std::vector<std::optional<float>> results;
    // Prompts, echoed input and messages in the order they appear. Input is echoed as typed, so
    // "abc" without a line break is followed directly by the message.
    std::string transcript;
};

// Has to stand above the table: these objects at namespace scope are initialised in order within
// the file, and the rows copy this text while they are built. As a std::string it can also be
// joined to the literals around it with +.
const std::string msg = texts::not_a_number;

// An ask prints its prompt even when the line still holds text. For "5 x" the first takes 5; the
// second prompts, meets x, answers, drops the line, prompts again and takes 8 from the next one.
const std::vector<AskCase> ask_cases = {
    {"a number at once", "7\n", {'d'}, {7}, "P: 7\n"},
    {"a non-number, then a number", "abc def\n7\n", {'d'}, {7},
     "P: abc def\n" + msg + "P: 7\n"},
    {"two non-numbers", "x\ny\n3\n", {'f'}, {3}, "P: x\n" + msg + "P: y\n" + msg + "P: 3\n"},
    {"nan and inf are not numbers", "nan\ninf\n0.25\n", {'f'}, {0.25f},
     "P: nan\n" + msg + "P: inf\n" + msg + "P: 0.25\n"},
    {"the rest of a refused line is dropped, numbers on it too", "x 5\n6\n", {'d'}, {6},
     "P: x 5\n" + msg + "P: 6\n"},
    {"a number leaves the rest of its line for the next ask", "2.5\n", {'d', 'f'}, {2, 0.5f},
     "P: 2.5\nP: "},
    {"a non-number after a number on the same line", "5 x\n8\n", {'d', 'd'}, {5, 8},
     "P: 5 x\nP: " + msg + "P: 8\n"},
    {"overflow is a number", "1e39\n", {'f'}, {inf}, "P: 1e39\n"},
    {"wrapped integer is a number", "40000\n", {'d'}, {-25536}, "P: 40000\n"},
    {"end of input", "", {'d'}, {std::nullopt}, "P: "},
    {"end of input after a non-number", "abc", {'f'}, {std::nullopt}, "P: abc" + msg + "P: "},
    {"end of input after blank lines", "\n  \n", {'d'}, {std::nullopt}, "P: \n  \n"},
};

TEST(ConsoleAsk, TableOfCases) {
    for (const AskCase& ac : ask_cases) {
        SCOPED_TRACE(std::string(ac.what) + ": \"" + ac.input + "\"");
        std::string transcript;
        Console c = string_console(ac.input, transcript);
        ASSERT_EQ(ac.asks.size(), ac.results.size());
        for (std::size_t k = 0; k < ac.asks.size(); ++k) {
            std::optional<float> got;
            if (ac.asks[k] == 'd') {
                // The 16-bit result is widened to a float for the comparison; without a result got
                // stays empty, which is what the rows for the end of input expect.
                if (const std::optional<std::int16_t> r = ask_int(c, "P: ")) got = *r;
            } else {
                got = ask_float(c, "P: ");
            }
            EXPECT_EQ(got, ac.results[k]) << "ask " << k + 1;
        }
        EXPECT_EQ(transcript, ac.transcript);
    }
}

TEST(ConsoleOutput, PrintFormattedAndClear) {
    std::string transcript;
    Console c = string_console("", transcript);
    print(c, "Эхо:");
    // The width of 6 is a minimum: 3.14 is padded with two spaces, while 1234.50 needs seven
    // characters and is written in full.
    print_formatted(c, " %d|%s|%6.2f|%6.2f\t", 5, "ж", 3.14159, 1234.5);
    // Leaves a form feed in the transcript and keeps the text before it.
    clear_text(c);
    print(c, "x");
    EXPECT_EQ(transcript, "Эхо: 5|ж|  3.14|1234.50\t\fx");
}

}  // namespace
}  // namespace echolab
