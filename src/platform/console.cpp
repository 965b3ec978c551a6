// The console's formatted input and output, independent of where the text
// comes from. The reader has its own number parser: it must not depend on the
// locale, and it must leave unread exactly what a formatted read leaves.
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "platform/console.h"

namespace echolab {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips white space, taking new lines as needed. False at end of input.
bool skip_space(Console& c) {
    for (;;) {
        while (c.pos < c.line.size() && is_space(c.line[c.pos])) ++c.pos;
        if (c.pos < c.line.size()) return true;
        if (c.ended) return false;
        std::optional<std::string> next = c.io.read_line();
        if (!next) {
            c.ended = true;
            return false;
        }
        c.line = std::move(*next);
        c.pos = 0;
        if (!c.started) drop_byte_order_mark(c.line);
        c.started = true;
    }
}

char at(const Console& c, std::size_t i) { return i < c.line.size() ? c.line[i] : '\0'; }

std::size_t digits_at(const Console& c, std::size_t i) {
    std::size_t n = 0;
    while (is_digit(at(c, i + n))) ++n;
    return n;
}

// Converts a validated decimal token to float, correctly rounded; beyond the
// float range it gives an infinity, below it a zero, both with the sign.
float to_float(std::string_view token) {
    float value = 0;
    if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{})
        return value;
    // Out of range for float (the subnormals are in range): the nearest float
    // is a zero or an infinity, and double tells which. Rounding to double
    // first cannot cross either threshold, both being doubles.
    double wide = 0;
    if (std::from_chars(token.data(), token.data() + token.size(), wide).ec == std::errc{})
        return static_cast<float>(wide);
    // Beyond even that range: the decimal order of the first significant
    // digit tells which end. The exponent's sign alone does not: a long run
    // of digits before or after the point outweighs it.
    const bool negative = token.front() == '-';
    const std::size_t e = std::min(token.find_first_of("eE"), token.size());
    const std::string_view mantissa = token.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    long long order = 0;  // the value is about 10^order
    if (first != std::string_view::npos)
        order = first < point ? static_cast<long long>(point - first)
                              : -static_cast<long long>(first - point - 1);
    long long exponent = 0;  // saturates: only its sign matters this far out
    for (std::size_t i = e + 1; i < token.size(); ++i)
        if (is_digit(token[i])) exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);
    if (e + 1 < token.size() && token[e + 1] == '-') exponent = -exponent;
    const bool tiny = first == std::string_view::npos || order + exponent <= 0;
    const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    return negative ? -magnitude : magnitude;
}

// A Russian keyboard and many phones' decimal keypads give "0,5": a comma
// between two digits is the decimal point. Anywhere else ("5, 6", ",5" typed
// alone) it is no part of a number, as before.
bool is_decimal_point(const Console& c, std::size_t i) {
    if (at(c, i) == '.') return true;
    return at(c, i) == ',' && i > 0 && is_digit(c.line[i - 1]) && is_digit(at(c, i + 1));
}

}  // namespace

Read<std::int16_t> read_int(Console& c) {
    if (!skip_space(c)) return {ReadStatus::end_of_input, 0};
    std::size_t i = c.pos;
    const bool negative = at(c, i) == '-';
    if (at(c, i) == '+' || at(c, i) == '-') ++i;
    const std::size_t n = digits_at(c, i);
    if (n == 0) return {ReadStatus::not_a_number, 0};
    // Modular accumulation keeps the low 16 bits however long the number is.
    std::uint16_t value = 0;
    for (std::size_t k = 0; k < n; ++k)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(c.line[i + k] - '0'));
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    c.pos = i + n;
    return {ReadStatus::number, static_cast<std::int16_t>(value)};
}

Read<float> read_float(Console& c) {
    if (!skip_space(c)) return {ReadStatus::end_of_input, 0};
    std::size_t i = c.pos;
    if (at(c, i) == '+' || at(c, i) == '-') ++i;
    const std::size_t whole = digits_at(c, i);
    i += whole;
    std::size_t fraction = 0;
    const std::size_t point = i;
    if (is_decimal_point(c, i)) {
        fraction = digits_at(c, i + 1);
        if (whole + fraction > 0) i += 1 + fraction;
    }
    if (whole + fraction == 0) return {ReadStatus::not_a_number, 0};
    // An exponent counts only with at least one digit; otherwise the 'e'
    // stays unread for the next read.
    if (at(c, i) == 'e' || at(c, i) == 'E') {
        std::size_t j = i + 1;
        if (at(c, j) == '+' || at(c, j) == '-') ++j;
        const std::size_t exponent = digits_at(c, j);
        if (exponent > 0) i = j + exponent;
    }
    std::string token = c.line.substr(c.pos, i - c.pos);
    if (point < i && c.line[point] == ',') token[point - c.pos] = '.';
    c.pos = i;
    // from_chars takes no leading '+'.
    if (token.front() == '+') token.erase(0, 1);
    return {ReadStatus::number, to_float(token)};
}

void drop_byte_order_mark(std::string& first_line) {
    if (first_line.starts_with("\xEF\xBB\xBF")) first_line.erase(0, 3);
}

void discard_line(Console& c) {
    c.line.clear();
    c.pos = 0;
}

namespace {

template <class T>
std::optional<T> ask(Console& c, std::string_view prompt, Read<T> (*read)(Console&)) {
    for (;;) {
        c.io.write(prompt);
        const Read<T> r = read(c);
        if (r.status == ReadStatus::number) return r.value;
        if (r.status == ReadStatus::end_of_input) return std::nullopt;
        discard_line(c);
        c.io.write("Это не число. Повторите ввод.\n");
    }
}

}  // namespace

std::optional<std::int16_t> ask_int(Console& c, std::string_view prompt) {
    return ask(c, prompt, read_int);
}

std::optional<float> ask_float(Console& c, std::string_view prompt) {
    return ask(c, prompt, read_float);
}

void print(Console& c, std::string_view text) { c.io.write(text); }

void print_formatted(Console& c, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 0) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    c.io.write(std::string_view(buffer.data(), buffer.size() - 1));
}

void clear_text(Console& c) { c.io.clear(); }

void wait_key(Console& c) { c.io.wait_key(); }

Console string_console(std::string input, std::string& transcript) {
    struct Typed {
        std::string text;
        std::size_t pos = 0;
    };
    auto typed = std::make_shared<Typed>(Typed{std::move(input)});
    ConsoleIo io;
    io.write = [&transcript](std::string_view text) { transcript += text; };
    io.clear = [&transcript] { transcript += '\f'; };
    io.read_line = [typed, &transcript]() -> std::optional<std::string> {
        if (typed->pos >= typed->text.size()) return std::nullopt;
        const std::size_t end = typed->text.find('\n', typed->pos);
        const std::size_t stop = end == std::string::npos ? typed->text.size() : end + 1;
        std::string line = typed->text.substr(typed->pos, stop - typed->pos);
        typed->pos = stop;
        transcript += line;
        return line;
    };
    io.wait_key = [] {};
    Console console;
    console.io = std::move(io);
    return console;
}

}  // namespace echolab
