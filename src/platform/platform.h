// The platform layer: the text console and the graphics surface, and the
// backends that put them on a terminal, an SDL window, files or a web page.
//
// The core sees only the plain types of this header. SDL, termios and libpng
// stay inside the .cpp files of this folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace echolab {

// Thrown by a backend when the user ends the program from outside the
// dialogue (the window was closed). The entry points catch it and return the
// status; the terminal is restored on the way out.
struct ProgramExit {
    int status;
};

// ---------------------------------------------------------------------------
// Text console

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

// ---------------------------------------------------------------------------
// Graphics surface

inline constexpr int screen_width = 640;
inline constexpr int screen_height = 480;

// The 16-colour palette as 0xRRGGBB.
inline constexpr std::array<std::uint32_t, 16> palette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// A 640 x 480 raster of colour indices, origin at the top left, y downwards.
struct Surface {
    std::array<std::uint8_t, screen_width * screen_height> pixels{};
    std::uint8_t color = 15;  // current drawing colour
};

void set_color(Surface& surface, int index);
// A solid line one pixel wide, clipped to the screen.
void line(Surface& surface, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
// Sets one pixel; a pixel off the screen is not set.
void put_pixel(Surface& surface, std::int16_t x, std::int16_t y, int color);
// Draws UTF-8 text with the 8 x 8 font, (x, y) the top left of the first
// cell, each character 8 pixels further right; only glyph pixels are set.
// A text that would start left of x = 0 is not drawn.
void text_at(Surface& surface, std::int16_t x, std::int16_t y, std::string_view utf8);
void clear_graphics(Surface& surface);
inline std::uint8_t pixel_at(const Surface& s, int x, int y) {
    return s.pixels[static_cast<std::size_t>(y * screen_width + x)];
}

// The 8 x 8 glyph of a code page 866 character: row r, bit 7 the leftmost.
const std::array<std::uint8_t, 8>& glyph(std::uint8_t cp866);
// Code page 866 for a Unicode character; '?' where it has none.
std::uint8_t to_cp866(char32_t c);

// The message for a result code of opening the graphics screen.
std::string graphics_error_text(int code);

// Which chart a screen shows and where its values lie; defined with the
// charts (presentation/presentation.h), which fill it in.
struct ChartLayout;

// The screen behind the surface: a window, a browser page, or files for the
// renderer.
struct GraphicsIo {
    std::function<int()> open;  // result code: 0, or a negative error code
    // Called while drawing goes on; a window presents about 60 times a second.
    std::function<void(const Surface&)> refresh;
    // One frame of a run played back at a pace: shows the surface and waits
    // about a sixtieth of a second. False once the user asked to see the rest
    // at once (a key or a click); that key is not one for the next key wait.
    // Left null by a screen that never paces (the renderer).
    std::function<bool(const Surface&, const ChartLayout&)> frame;
    // Seconds on a steady clock, for the pace of a played-back run.
    std::function<double()> clock;
    // Shows the surface with the chart it holds and waits for a key.
    std::function<void(const Surface&, const ChartLayout&)> wait_key;
    std::function<void()> close;
};

struct Graphics {
    GraphicsIo io;
    Surface surface;
};

// The surface as the bytes of an 8-bit palette PNG with the palette above.
std::string png_bytes(const Surface& surface);
// Writes the surface as an 8-bit palette PNG with the palette above. Throws
// std::runtime_error naming the file and the cause when it cannot.
void write_png(const Surface& surface, const std::filesystem::path& file);
// The same into a file that does not exist yet: false, with nothing written,
// when it exists; a failure throws as above and leaves no file behind.
bool write_new_png(const Surface& surface, const std::filesystem::path& file);

// ---------------------------------------------------------------------------
// Backends of the interactive program

// The console on standard input and output. Key waits read the controlling
// terminal in raw mode and return at once when there is none. Installs
// handlers that restore the terminal on SIGINT, SIGQUIT, SIGTERM and SIGHUP
// and end the program with 128 + the signal, and that give the shell its
// terminal mode back while the program is stopped with Ctrl+Z. A clear is
// the terminal's escape sequence, a line break where TERM is unset or
// "dumb", and a form feed when the output is no terminal.
Console terminal_console();

// Whether standard error goes to a terminal (where a progress line can be
// rewritten in place).
bool stderr_is_terminal();

// Restores the terminal's mode if a key wait left it changed.
void restore_terminal();

// Single-key mode on the controlling terminal for as long as it lives: no
// echo, no Enter, Ctrl+C still interrupts. Without a controlling terminal it
// is not active and no key comes. Only a key pressed while it lives counts:
// whole lines typed or pasted before it, or arriving with the key, go to
// the console's line input when that is the same terminal; other keys
// pressed before it are dropped.
class TerminalKeys {
public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool active() const { return active_; }
    // Waits up to timeout_ms (-1: without limit) for one keystroke and takes
    // it. True when one was taken, or when the terminal hung up.
    bool take(int timeout_ms);

private:
    bool active_ = false;
};

// The graphics screen in an SDL window titled "echolab", at the largest
// whole scale that fits the display. Opening fails with -2 when SDL cannot
// start video. A key wait takes a key from the window or the terminal; the
// title shows the chart's values under the pointer; Ctrl+S saves the screen
// into the working folder; F11 and Alt+Enter toggle full screen; closing the
// window throws ProgramExit{0}. A note, if given, ends every title after a
// dash ("echolab — Правила: физические").
GraphicsIo window_graphics(std::string title_note = {});

// ---------------------------------------------------------------------------
// Backends of the web page (the WebAssembly build only)

// The console on the page's terminal: lines as the page's line editing
// sends them, keys (or a tap on the screen) for key waits.
Console web_console();
// The graphics screen as the page's canvas, shown in the console's place
// while open. Never fails and never throws.
GraphicsIo web_graphics();
// Tells the page that the program has ended with this status.
void web_ended(int status);

}  // namespace echolab
