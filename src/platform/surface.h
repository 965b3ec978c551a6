// The graphics surface: a 640 x 480 raster of palette indices, its drawing
// calls and 8 x 8 font, and the screen behind it as a set of callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace echolab {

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
// charts (presentation/charts.h), which fill it in.
struct ChartLayout;

// The screen behind the surface: a window, a browser page, or files for the
// renderer. Any call but close may throw ProgramExit (platform/program_exit.h)
// when the user ends the program from the screen; from refresh that ends a
// run in the middle of its sweep (simulation/simulation.h says how).
struct GraphicsIo {
    std::function<int()> open;  // result code: 0, or a negative error code
    // Whether the screen could open at all, asked once before the first
    // question, so that a machine without a display says so before the
    // stack is typed; the result code as open gives it, and nothing is
    // shown. Null for a screen that always opens (files, the page).
    std::function<int()> check;
    // Called while drawing goes on; a window presents about 60 times a second.
    // Null for a screen that shows nothing before its key waits (files).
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

}  // namespace echolab
