// The text console: its streams, its line-buffered number reader and its
// output, and a console on strings for tests and tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace echolab {

// The streams behind the console: a terminal, an answer file with a
// transcript, or strings in a test.
struct ConsoleIo {
    std::function<void(std::string_view)> write;  // shown at once, UTF-8
    std::function<void()> clear;                  // clear screen, cursor top left
    // One input line including its '\n' (the last line may lack it);
    // nullopt at end of input.
    std::function<std::optional<std::string>()> read_line;
    std::function<void()> wait_key;  // one keystroke, no echo, no Enter
};

// The console with its input buffer: what one read does not take stays for
// the next read, as with a line-buffered standard input.
struct Console {
    ConsoleIo io;
    std::string line;    // the current input line
    std::size_t pos = 0; // first character of it not yet read
    bool ended = false;  // end of input has been seen
    bool started = false;  // a line has been taken
};

enum class ReadStatus {
    number,        // a number was read; the value is set
    not_a_number,  // the next characters form no number; they stay unread
    end_of_input,  // nothing but white space up to the end of input
};

template <class T>
struct Read {
    ReadStatus status;
    T value;
};

// "%d": skips white space (line breaks included), reads an optionally signed
// decimal integer and keeps its low 16 bits (40000 gives -25536).
Read<std::int16_t> read_int(Console& console);
// "%f": skips white space, reads a decimal number with optional fraction and
// exponent into a float; beyond the float range it gives an infinity. "nan",
// "inf" and hexadecimal forms are not numbers.
Read<float> read_float(Console& console);
// Drops what is left of the current input line.
void discard_line(Console& console);
// Drops a UTF-8 byte-order mark (as Windows editors write one) from the
// start of `first_line`, the first line of an input. The console does so
// itself; a backend that echoes what is typed calls it first.
void drop_byte_order_mark(std::string& first_line);

// Prints the prompt and reads a number. Input that is not a number is
// answered with "Это не число. Повторите ввод.\n", the rest of its line is
// dropped and the prompt comes again. nullopt at end of input.
std::optional<std::int16_t> ask_int(Console& console, std::string_view prompt);
std::optional<float> ask_float(Console& console, std::string_view prompt);

void print(Console& console, std::string_view text);
// printf-style output; the conversions used are %d, %s and %6.2f.
[[gnu::format(printf, 2, 3)]] void print_formatted(Console& console, const char* format, ...);
void clear_text(Console& console);
void wait_key(Console& console);

// A console on strings, for tests and tools: `input` is what the user types;
// the output, clears as '\f', goes to `transcript`, and every line taken is
// echoed there as typed.
Console string_console(std::string input, std::string& transcript);

}  // namespace echolab
