// The command line both programs read: values after the option or after
// '=', options given twice, missing and empty values, unknown options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace echolab {
namespace {

// Runs the command-line parser over a table of word lists and compares what it makes of them with
// the expected options, arguments or error. The specs here cover four kinds of option: one with a
// value, one whose value goes through a check, one that stops the reading and a plain flag. The
// second field doubles as the wording of the error, as in "-o needs a directory", and is empty for
// options without a value; a check returns the empty text when it accepts.
constexpr OptionSpec known[] = {
    {"-o", "a directory"},
    {"--pace", "instant, normal or slow", false,
     [](const std::string& v) { return v == "slow" || v == "normal" ? std::string() : "bad pace '" + v + "'"; }},
    {"--help", "", true},
    {"--flag", ""},
};

struct Case {
    const char* what;
    std::vector<const char*> words;  // after the program's name
    std::string options;             // name=value, space-separated, as read
    std::string arguments;           // space-separated
    std::string error;
};

// Where an error is expected, the options and arguments in the row are not compared. With a
// stopping option what comes before it still counts: --bogus then --help is an error, --help then
// --bogus is not.
const std::vector<Case> cases = {
    {"nothing", {}, "", "", ""},
    {"value after the option", {"--pace", "slow"}, "--pace=slow", "", ""},
    {"value after an equals sign", {"--pace=slow"}, "--pace=slow", "", ""},
    {"short option's value after it", {"-o", "out"}, "-o=out", "", ""},
    {"a value may begin with '-'", {"-o", "-x"}, "-o=-x", "", ""},
    {"a value may hold '='", {"-o", "a=b"}, "-o=a=b", "", ""},
    {"a short option has no '=' form", {"-o=out"}, "", "", "unknown option '-o=out'"},
    {"arguments among options", {"a", "--flag", "-"}, "--flag=", "a -", ""},
    {"too many arguments", {"a", "b", "c"}, "", "a b", "unexpected argument 'c'"},
    {"repeated, both forms", {"--pace", "slow", "--pace=normal"}, "--pace=slow", "",
     "--pace is given twice"},
    {"repeated, same value", {"-o", "x", "-o", "x"}, "-o=x", "", "-o is given twice"},
    {"repeated flag", {"--flag", "--flag"}, "--flag=", "", "--flag is given twice"},
    {"missing value", {"-o"}, "", "", "-o needs a directory"},
    {"empty value", {"-o", ""}, "", "", "-o needs a directory, not an empty value"},
    {"empty value after '='", {"--pace="}, "", "", "--pace needs instant, normal or slow, not an empty value"},
    {"value the program refuses", {"--pace", "fast"}, "", "", "bad pace 'fast'"},
    {"a flag takes no value", {"--flag=1"}, "", "", "--flag takes no value"},
    {"unknown long option", {"--bogus"}, "", "", "unknown option '--bogus'"},
    {"unknown long option with a value", {"--bogus=1"}, "", "", "unknown option '--bogus'"},
    {"unknown short option", {"-x"}, "", "", "unknown option '-x'"},
    {"the first error in order counts", {"--pace", "fast", "--bogus"}, "", "", "bad pace 'fast'"},
    {"an option that stops: the rest is not read", {"--help", "--bogus", "x", "y", "z"}, "--help=", "", ""},
    {"an error before the stop counts", {"--bogus", "--help"}, "", "", "unknown option '--bogus'"},
};

TEST(CommandLine, TableOfCases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> argv = {"program"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        // The last argument allows two plain arguments, so the third of "a b c" is the unexpected
        // one. The word count includes the program's name, which is skipped.
        const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data(), known, 2);
        std::string options, arguments;
        // Joined as name=value to compare in one string; a flag, which has an empty value, comes
        // out as "--flag=".
        for (const GivenOption& o : line.options) options += (options.empty() ? "" : " ") + o.name + "=" + o.value;
        for (const std::string& a : line.arguments) arguments += (arguments.empty() ? "" : " ") + a;
        EXPECT_EQ(line.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(options, c.options);
            EXPECT_EQ(arguments, c.arguments);
        }
    }
}

TEST(CommandLine, OptionValue) {
    const char* argv[] = {"program", "-o", "", "--flag"};
    const char* good[] = {"program", "--flag", "-o", "out"};
    EXPECT_NE(parse_command_line(4, argv, known, 0).error, "");
    const CommandLine line = parse_command_line(4, good, known, 0);
    ASSERT_NE(option_value(line, "-o"), nullptr);
    EXPECT_EQ(*option_value(line, "-o"), "out");
    // A given flag yields a pointer to an empty value and an absent option a null pointer, so the
    // pointer alone tells whether the option was there.
    ASSERT_NE(option_value(line, "--flag"), nullptr);
    EXPECT_EQ(*option_value(line, "--flag"), "");
    EXPECT_EQ(option_value(line, "--pace"), nullptr);
}

}  // namespace
}  // namespace echolab
