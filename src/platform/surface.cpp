// Drawing on the in-memory surface. Everything is clipped to the whole
// screen; coordinates arrive as 16-bit values and are widened before any
// arithmetic so that nothing wraps here.
#include <algorithm>
#include <cstdlib>

#include "platform/surface.h"

namespace echolab {
namespace {

bool on_screen(int x, int y) { return x >= 0 && x < screen_width && y >= 0 && y < screen_height; }

void plot(Surface& s, int x, int y, std::uint8_t color) {
    if (on_screen(x, y)) s.pixels[static_cast<std::size_t>(y * screen_width + x)] = color;
}

// Decodes one UTF-8 character at text[i], advancing i. An invalid sequence
// (stray, truncated or overlong, a surrogate, beyond U+10FFFF) gives U+FFFD,
// which the font shows as '?', once for its longest valid-looking start, so a
// bad byte never swallows the character after it.
char32_t next_char(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i++);
    if (lead < 0x80) return lead;
    // Length of the sequence and the range of its second byte, which rules
    // out overlong forms, surrogates and values beyond U+10FFFF.
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0xFFFD;
    }
    char32_t c = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if (i >= text.size()) return 0xFFFD;
        const unsigned char cont = byte(i);
        if (cont < low || cont > high) return 0xFFFD;
        c = (c << 6) | (cont & 0x3F);
        ++i;
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

}  // namespace

void set_color(Surface& s, int index) { s.color = static_cast<std::uint8_t>(index & 15); }

void put_pixel(Surface& s, std::int16_t x, std::int16_t y, int color) {
    plot(s, x, y, static_cast<std::uint8_t>(color & 15));
}

// Bresenham's line from the first point to the second; every point on it is
// plotted through the clip test, which is cheap for lines of 16-bit length.
void line(Surface& s, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    int x = x1, y = y1;
    const int dx = std::abs(x2 - x), dy = -std::abs(y2 - y);
    const int sx = x < x2 ? 1 : -1, sy = y < y2 ? 1 : -1;
    // A line that lies wholly off one side of the screen sets nothing.
    if ((x < 0 && x2 < 0) || (y < 0 && y2 < 0) || (x >= screen_width && x2 >= screen_width) ||
        (y >= screen_height && y2 >= screen_height))
        return;
    // The charts' axes and grids: a row or a column, every point of which
    // Bresenham's walk plots, clipped to the screen at once.
    if (dy == 0 || dx == 0) {
        const int from_x = std::max(std::min(x, int{x2}), 0), to_x = std::min(std::max(x, int{x2}), screen_width - 1);
        const int from_y = std::max(std::min(y, int{y2}), 0), to_y = std::min(std::max(y, int{y2}), screen_height - 1);
        for (int row = from_y; row <= to_y; ++row)
            for (int column = from_x; column <= to_x; ++column)
                s.pixels[static_cast<std::size_t>(row * screen_width + column)] = s.color;
        return;
    }
    int error = dx + dy;
    for (;;) {
        plot(s, x, y, s.color);
        if (x == x2 && y == y2) break;
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += sx;
        }
        if (twice <= dx) {
            error += dx;
            y += sy;
        }
    }
}

void text_at(Surface& s, std::int16_t x, std::int16_t y, std::string_view utf8) {
    if (x < 0) return;
    int left = x;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::array<std::uint8_t, 8>& rows = glyph(to_cp866(next_char(utf8, i)));
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                if (rows[static_cast<std::size_t>(r)] & (0x80 >> c)) plot(s, left + c, y + r, s.color);
        left += 8;
        if (left >= screen_width) break;
    }
}

void clear_graphics(Surface& s) { s.pixels.fill(0); }

std::string graphics_error_text(int code) {
    switch (code) {
        case 0: return "No error";
        case -2: return "Graphics hardware not detected";
        case -3: return "Device driver file not found (echolab)";
        case -4: return "Invalid device driver file (echolab)";
        case -5: return "Not enough memory to load driver";
        case -12: return "Graphics I/O error";
        default:
            if (code >= 1 && code <= 255) return "Graphics error (" + std::to_string(code) + ")";
            return "Graphics error";
    }
}

}  // namespace echolab
