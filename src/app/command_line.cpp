#include "app/command_line.h"

#include <algorithm>

namespace echolab {
namespace {

const OptionSpec* find(std::span<const OptionSpec> known, std::string_view name) {
    const auto it = std::find_if(known.begin(), known.end(),
                                 [name](const OptionSpec& o) { return o.name == name; });
    return it == known.end() ? nullptr : &*it;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::span<const OptionSpec> known,
                               std::size_t most_arguments) {
    CommandLine line;
    for (int a = 1; a < argc; ++a) {
        const std::string_view word = argv[a];
        if (word.size() < 2 || word[0] != '-') {
            // "-" alone is an argument: standard input.
            if (line.arguments.size() == most_arguments) {
                line.error = "unexpected argument '" + std::string(word) + "'";
                return line;
            }
            line.arguments.emplace_back(word);
            continue;
        }
        // `--name=value` for a long option; a short one has no such form.
        const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string_view::npos;
        const std::string_view name = word.substr(0, equals);
        const OptionSpec* option = find(known, name);
        if (!option) {
            line.error = "unknown option '" + std::string(name) + "'";
            return line;
        }
        if (option_value(line, name)) {
            line.error = std::string(name) + " is given twice";
            return line;
        }
        GivenOption given{std::string(name), {}};
        if (option->value.empty()) {
            if (equals != std::string_view::npos) {
                line.error = std::string(name) + " takes no value";
                return line;
            }
        } else if (equals != std::string_view::npos) {
            given.value = word.substr(equals + 1);
        } else if (a + 1 < argc) {
            given.value = argv[++a];
        } else {
            line.error = std::string(name) + " needs " + std::string(option->value);
            return line;
        }
        if (!option->value.empty() && given.value.empty()) {
            line.error = std::string(name) + " needs " + std::string(option->value) + ", not an empty value";
            return line;
        }
        if (option->check) {
            line.error = option->check(given.value);
            if (!line.error.empty()) return line;
        }
        line.options.push_back(std::move(given));
        if (option->stops) return line;
    }
    return line;
}

const std::string* option_value(const CommandLine& line, std::string_view name) {
    for (const GivenOption& o : line.options)
        if (o.name == name) return &o.value;
    return nullptr;
}

}  // namespace echolab
