// Fuzzes the console's line reader: arbitrary bytes are the typed input, and
// the first bytes choose a sequence of reads. After every read the console's
// state and the value are checked against an independent reading of the
// characters the read took.
//
// Input layout: byte 0 gives the number n (0..31) of the following bytes
// that are reads, one read per byte; the rest is what the user types. After
// those reads the remaining input is drained, so that every input ends at
// end of input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/console.h"

namespace {

using echolab::Console;
using echolab::ReadStatus;

[[noreturn]] void fail(const char* what, std::string_view context = {}) {
    std::fprintf(stderr, "line_reader invariant broken: %s [%.*s]\n", what,
                 static_cast<int>(context.size() > 200 ? 200 : context.size()), context.data());
    std::abort();
}

void check(bool ok, const char* what, std::string_view context = {}) {
    if (!ok) fail(what, context);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The typed text, handed out line by line as a terminal would.
struct Typed {
    std::string text;
    std::size_t pos = 0;
    int lines_taken = 0;
};

Console make_console(Typed& typed, std::string& shown) {
    echolab::ConsoleIo io;
    io.write = [&shown](std::string_view text) { shown += text; };
    io.clear = [&shown] { shown += '\f'; };
    io.read_line = [&typed]() -> std::optional<std::string> {
        if (typed.pos >= typed.text.size()) return std::nullopt;
        const std::size_t end = typed.text.find('\n', typed.pos);
        const std::size_t stop = end == std::string::npos ? typed.text.size() : end + 1;
        std::string line = typed.text.substr(typed.pos, stop - typed.pos);
        typed.pos = stop;
        ++typed.lines_taken;
        return line;
    };
    io.wait_key = [] {};
    Console console;
    console.io = std::move(io);
    return console;
}

// Where the read's token starts: white space from where the last read
// stopped is skipped, on a fresh line from its start.
std::size_t token_start(const Console& c, std::size_t pos_before, bool new_line) {
    std::size_t s = new_line ? 0 : pos_before;
    while (s < c.line.size() && is_space(c.line[s])) ++s;
    return s;
}

char at(const std::string& s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

bool starts_int(const std::string& s, std::size_t i) {
    if (at(s, i) == '+' || at(s, i) == '-') ++i;
    return is_digit(at(s, i));
}

bool starts_float(const std::string& s, std::size_t i) {
    if (at(s, i) == '+' || at(s, i) == '-') ++i;
    if (at(s, i) == '.') ++i;
    return is_digit(at(s, i));
}

// The low 16 bits of a signed decimal token, as two's complement.
std::int16_t low16(std::string_view token) {
    std::uint32_t v = 0;
    std::size_t i = token[0] == '+' || token[0] == '-' ? 1 : 0;
    for (; i < token.size(); ++i) v = (v * 10 + static_cast<std::uint32_t>(token[i] - '0')) & 0xFFFF;
    if (token[0] == '-') v = (0x10000 - v) & 0xFFFF;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// A comma between two digits of the line is the decimal point, as a Russian
// keyboard types it; the digit before it may belong to an earlier read
// ("2,5" at a whole-number question leaves ",5", read as ".5" would be).
bool is_decimal_comma(std::string_view t, std::size_t i, char before) {
    const char previous = i > 0 ? t[i - 1] : before;
    return i + 1 < t.size() && t[i] == ',' && is_digit(previous) && is_digit(t[i + 1]);
}

// A decimal number with optional sign, fraction and exponent, nothing else;
// `before` is the line's character in front of it.
bool is_float_token(std::string_view t, char before) {
    std::size_t i = 0, digits = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && (t[i] == '.' || is_decimal_comma(t, i, before))) {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t e = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++e;
        if (e == 0) return false;
    }
    return i == t.size();
}

bool has_exponent(std::string_view t) { return t.find_first_of("eE") != std::string_view::npos; }

void check_state(const Console& c) { check(c.pos <= c.line.size(), "position past the line"); }

void check_end(const Console& c, const Typed& typed) {
    check(c.ended, "end of input reported but not remembered");
    check(typed.pos >= typed.text.size(), "end of input reported with input left");
    for (std::size_t i = c.pos; i < c.line.size(); ++i)
        check(is_space(c.line[i]), "end of input reported before a non-blank character", c.line);
}

void read_int(Console& c, Typed& typed) {
    const std::size_t before = c.pos;
    const int lines = typed.lines_taken;
    const echolab::Read<std::int16_t> r = echolab::read_int(c);
    check_state(c);
    const std::size_t s = token_start(c, before, typed.lines_taken != lines);
    switch (r.status) {
        case ReadStatus::number: {
            check(c.pos > s, "a number read took no characters");
            const std::string_view token = std::string_view(c.line).substr(s, c.pos - s);
            check(starts_int(c.line, s), "an integer read took no integer", token);
            for (std::size_t i = (token[0] == '+' || token[0] == '-') ? 1 : 0; i < token.size(); ++i)
                check(is_digit(token[i]), "an integer token holds a non-digit", token);
            check(!is_digit(at(c.line, c.pos)), "an integer read stopped before a digit", c.line);
            check(r.value == low16(token), "an integer differs from its digits", token);
            break;
        }
        case ReadStatus::not_a_number:
            check(c.pos == s, "a failed read took characters", c.line);
            check(s < c.line.size() && !starts_int(c.line, s), "an integer refused", c.line);
            break;
        case ReadStatus::end_of_input:
            check_end(c, typed);
            break;
    }
}

void read_float(Console& c, Typed& typed) {
    const std::size_t before = c.pos;
    const int lines = typed.lines_taken;
    const echolab::Read<float> r = echolab::read_float(c);
    check_state(c);
    const std::size_t s = token_start(c, before, typed.lines_taken != lines);
    switch (r.status) {
        case ReadStatus::number: {
            check(c.pos > s, "a number read took no characters");
            const std::string token = c.line.substr(s, c.pos - s);
            check(is_float_token(token, s > 0 ? c.line[s - 1] : '\0'), "a float token is not a decimal number", token);
            check(!is_digit(at(c.line, c.pos)), "a float read stopped before a digit", c.line);
            if (!has_exponent(token)) {
                const char e = at(c.line, c.pos);
                if (e == 'e' || e == 'E') {
                    std::size_t j = c.pos + 1;
                    if (at(c.line, j) == '+' || at(c.line, j) == '-') ++j;
                    check(!is_digit(at(c.line, j)), "a float read left its exponent", c.line);
                }
            }
            check(!std::isnan(r.value), "a float read gave NaN", token);
            // The C library's conversion in the "C" locale is correctly
            // rounded, overflows to an infinity and underflows to zero.
            std::string c_token = token;
            if (const std::size_t comma = c_token.find(','); comma != std::string::npos) c_token[comma] = '.';
            char* end = nullptr;
            const float expected = std::strtof(c_token.c_str(), &end);
            check(end == c_token.c_str() + c_token.size(), "strtof disagrees on the token", token);
            check(std::memcmp(&expected, &r.value, sizeof expected) == 0,
                  "a float differs from the correctly rounded value", token);
            break;
        }
        case ReadStatus::not_a_number:
            check(c.pos == s, "a failed read took characters", c.line);
            check(s < c.line.size() && !starts_float(c.line, s), "a float refused", c.line);
            break;
        case ReadStatus::end_of_input:
            check_end(c, typed);
            break;
    }
}

template <class T>
void ask(Console& c, Typed& typed, std::string& shown,
         std::optional<T> (*ask_fn)(Console&, std::string_view)) {
    const std::optional<T> r = ask_fn(c, "?");
    check_state(c);
    if (!r) check_end(c, typed);
    if constexpr (std::is_same_v<T, float>) {
        if (r) check(!std::isnan(*r), "ask_float gave NaN");
    }
    // Every refusal is followed by the prompt again.
    check(!shown.empty() && shown.back() == '?', "ask returned without its prompt shown last", shown);
    shown.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t ops = std::min<std::size_t>(data[0] % 32, size - 1);
    const std::uint8_t* op = data + 1;
    Typed typed;
    typed.text.assign(reinterpret_cast<const char*>(data + 1 + ops), size - 1 - ops);
    std::string shown;
    Console c = make_console(typed, shown);

    for (std::size_t k = 0; k < ops; ++k) {
        switch (op[k] % 5) {
            case 0: read_int(c, typed); break;
            case 1: read_float(c, typed); break;
            case 2:
                echolab::discard_line(c);
                check(c.pos == 0 && c.line.empty(), "discard_line left characters");
                break;
            case 3: ask(c, typed, shown, echolab::ask_int); break;
            case 4: ask(c, typed, shown, echolab::ask_float); break;
        }
    }

    // Drain: every read takes characters, drops a line or ends, so the
    // number of rounds is bounded by the input's length.
    std::size_t rounds = 0;
    for (;;) {
        check(++rounds <= 2 * typed.text.size() + 4, "the reader does not advance");
        const echolab::Read<float> r = echolab::read_float(c);
        check_state(c);
        if (r.status == ReadStatus::end_of_input) break;
        if (r.status == ReadStatus::not_a_number) echolab::discard_line(c);
    }
    check_end(c, typed);
    // End of input stays end of input.
    check(echolab::read_int(c).status == ReadStatus::end_of_input, "input came back after its end");
    check(!echolab::ask_float(c, "?"), "ask_float read past the end of input");
    return 0;
}
