// The command line of both programs, read by the same rules: an option's
// value after it (`--pace slow`, `-o out`) or, for a long option, after an
// equals sign (`--pace=slow`); an option given twice, a value that is
// missing or empty, and an option the program does not know are refused
// with a message that names them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace echolab {

struct OptionSpec {
    std::string_view name;   // as typed: "-o", "--pace"
    std::string_view value;  // what its value is, for messages ("a directory"); empty: none
    bool stops = false;      // --help, --version: the rest of the line is not read
    // For an option with a value: what is wrong with it, or "" when it is good.
    std::string (*check)(const std::string& value) = nullptr;
};

struct GivenOption {
    std::string name;
    std::string value;
};

struct CommandLine {
    std::vector<GivenOption> options;    // in the order given
    std::vector<std::string> arguments;  // the words that are no option, in order
    std::string error;                   // empty, or one line saying what is wrong
};

// Reads argv[1..argc-1] against the options a program knows and takes at
// most `most_arguments` words that are no option. Reading stops at the first
// error, in the order given, and after an option that stops it. The word
// after an option that takes a value is that value, even when it begins
// with '-'.
CommandLine parse_command_line(int argc, const char* const* argv, std::span<const OptionSpec> known,
                               std::size_t most_arguments);

// The value given for `name`, or nullptr when it was not given.
const std::string* option_value(const CommandLine& line, std::string_view name);

}  // namespace echolab
