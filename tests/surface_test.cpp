// The in-memory graphics surface: lines, pixels and text clipped to the
// screen, the 8 x 8 font, and the palette PNG it is written as.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/surface.h"
#include "platform/png.h"
#include "support/temp_dir.h"

namespace echolab {
namespace {

using Pixel = std::pair<int, int>;
using Pixels = std::set<Pixel>;

// Every pixel not of colour 0.
Pixels lit(const Surface& s) {
    // Walks the whole screen through pixel_at, so a pixel drawn in colour 0 cannot be told from
    // one never touched. Callers therefore draw in a nonzero colour.
    Pixels out;
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            if (pixel_at(s, x, y) != 0) out.insert({x, y});
    return out;
}

// Draws one line on a new surface and returns the pixels it set. The coordinates are narrowed to
// 16 bits, so callers must keep them within -32768..32767, and colour 15 makes each drawn pixel
// show up in lit.
Pixels drawn_line(int x1, int y1, int x2, int y2) {
    Surface s;
    set_color(s, 15);
    line(s, static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1),
         static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2));
    return lit(s);
}

// Short lines from (100, 100) in every direction, each one pixel per step of
// its longer axis and the other coordinate rounded to the nearest: 2/5 and
// 4/5 of a pixel round to 0 and 1.
TEST(SurfaceLine, EveryDirectionHasItsExactPixels) {
    const int o = 100;
    struct Case {
        const char* what;
        int x2, y2;
        Pixels pixels;
    };
    // With 5 steps along the long axis and 2 across, the exact offsets are 0, 0.4, 0.8, 1.2, 1.6
    // and 2, which round to 0, 0, 1, 1, 2, 2. None of them is a half, so each case has only one
    // right answer.
    const std::vector<Case> cases = {
        {"right", o + 5, o, {{100, 100}, {101, 100}, {102, 100}, {103, 100}, {104, 100}, {105, 100}}},
        {"left", o - 3, o, {{97, 100}, {98, 100}, {99, 100}, {100, 100}}},
        {"down", o, o + 3, {{100, 100}, {100, 101}, {100, 102}, {100, 103}}},
        {"up", o, o - 3, {{100, 97}, {100, 98}, {100, 99}, {100, 100}}},
        {"diagonal down right", o + 3, o + 3, {{100, 100}, {101, 101}, {102, 102}, {103, 103}}},
        {"diagonal up left", o - 3, o - 3, {{100, 100}, {99, 99}, {98, 98}, {97, 97}}},
        {"diagonal up right", o + 3, o - 3, {{100, 100}, {101, 99}, {102, 98}, {103, 97}}},
        {"diagonal down left", o - 3, o + 3, {{100, 100}, {99, 101}, {98, 102}, {97, 103}}},
        {"flat, right and down", o + 5, o + 2,
         {{100, 100}, {101, 100}, {102, 101}, {103, 101}, {104, 102}, {105, 102}}},
        {"flat, right and up", o + 5, o - 2,
         {{100, 100}, {101, 100}, {102, 99}, {103, 99}, {104, 98}, {105, 98}}},
        {"flat, left and down", o - 5, o + 2,
         {{100, 100}, {99, 100}, {98, 101}, {97, 101}, {96, 102}, {95, 102}}},
        {"flat, left and up", o - 5, o - 2,
         {{100, 100}, {99, 100}, {98, 99}, {97, 99}, {96, 98}, {95, 98}}},
        {"steep, down and right", o + 2, o + 5,
         {{100, 100}, {100, 101}, {101, 102}, {101, 103}, {102, 104}, {102, 105}}},
        {"steep, down and left", o - 2, o + 5,
         {{100, 100}, {100, 101}, {99, 102}, {99, 103}, {98, 104}, {98, 105}}},
        {"steep, up and right", o + 2, o - 5,
         {{100, 100}, {100, 99}, {101, 98}, {101, 97}, {102, 96}, {102, 95}}},
        {"steep, up and left", o - 2, o - 5,
         {{100, 100}, {100, 99}, {99, 98}, {99, 97}, {98, 96}, {98, 95}}},
        {"a point", o, o, {{100, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(drawn_line(o, o, c.x2, c.y2), c.pixels);
        // Swapping the end points must give the same set. A line routine that accumulates its
        // rounding error from the starting end could pass the check above and still fail here.
        EXPECT_EQ(drawn_line(c.x2, c.y2, o, o), c.pixels) << "drawn the other way";
    }
}

// Whether (x, y) may belong to the ideal line: one pixel per step along the
// longer axis, the other coordinate at most half a pixel from the exact
// line (either one on an exact tie).
bool on_ideal_line(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2,
                   std::int64_t x, std::int64_t y) {
    // 64 bits are needed: between the 16-bit extremes dx reaches 65535, and 2 * dx * (y - y1) then
    // runs into the billions, past what 32 bits hold.
    std::int64_t dx = x2 - x1, dy = y2 - y1;
    // Swapping the roles of x and y makes x the longer axis, so the test below is written once. A
    // line at exactly 45 degrees stays as it is, since either axis serves.
    if (std::abs(dx) < std::abs(dy)) {
        std::swap(x1, y1), std::swap(x2, y2), std::swap(x, y), std::swap(dx, dy);
    }
    // After the swap |dx| is the larger difference, so zero means that both are zero and the line
    // is a single point.
    if (dx == 0) return x == x1 && y == y1;
    if (x < std::min(x1, x2) || x > std::max(x1, x2)) return false;
    // This is |y - exact y| <= 1/2 multiplied by 2 |dx|, which keeps it in whole numbers. From (0,
    // 0) to (5, 2) at x = 1, y = 0 gives 4 <= 5 and belongs, while y = 1 gives 6 > 5 and does not.
    return std::abs(2 * dx * (y - y1) - 2 * (x - x1) * dy) <= std::abs(dx);
}

// A line running off the screen sets exactly the pixels of the whole line
// that lie on the screen: one per step of its longer axis, none anywhere
// else, however far outside its end points are.
TEST(SurfaceLine, ClippedToTheScreen) {
    // The limits of the 16-bit coordinates that line takes. Differences between them need 17 bits,
    // so these cases show whether the clipping works in a wider type.
    const int lo = -32768, hi = 32767;
    const std::vector<std::array<int, 4>> lines = {
        // From the inside off every edge and corner.
        {320, 240, -100, 200}, {320, 240, 700, 260}, {320, 240, 300, -50}, {320, 240, 340, 600},
        {320, 240, -500, -300}, {320, 240, 1000, 900}, {320, 240, 1000, -900}, {320, 240, -7, 479},
        // Across the whole screen, both ends outside.
        {-50, -30, 700, 500}, {-10, 300, 650, 20}, {200, -1, 201, 480},
        // 16-bit extremes.
        {lo, lo, hi, hi}, {hi, hi, lo, lo}, {lo, hi, hi, lo}, {lo, 0, hi, 0}, {639, lo, 639, hi},
        {lo, 100, hi, 101}, {hi, 479, lo, 478}, {lo, lo, 320, 240}, {100, hi, 101, lo},
        {lo, lo, hi, lo + 1000},
        // Off the corner: passes next to the screen, or just over a corner.
        {-100, 50, 50, -100}, {630, -5, 650, 15}, {-5, 470, 15, 490},
        // The edges themselves.
        {0, 0, 639, 0}, {0, 479, 639, 479}, {0, 0, 0, 479}, {639, 479, 0, 0}, {0, 479, 639, 0},
        // Rows and columns with one end off the screen, either way round.
        {-5, 100, 5, 100}, {5, 100, -5, 100}, {100, 485, 100, 470}, {636, 3, 645, 3}, {7, -9, 7, 2},
    };
    // Two checks per line: no pixel lies off the ideal line, and no step along the longer axis is
    // missing or doubled. Either check alone would let a wrong drawing pass, the first an empty
    // one and the second a misplaced one.
    for (const auto& [x1, y1, x2, y2] : lines) {
        SCOPED_TRACE(testing::Message() << "(" << x1 << ", " << y1 << ") to (" << x2 << ", " << y2 << ")");
        const Pixels got = drawn_line(x1, y1, x2, y2);
        for (const auto& [x, y] : got) EXPECT_TRUE(on_ideal_line(x1, y1, x2, y2, x, y)) << x << ", " << y;
        // Along the longer axis: one pixel per on-screen step whose ideal
        // pixel is on the screen, at most one where it is on an edge.
        const bool x_major = std::abs(x2 - x1) >= std::abs(y2 - y1);
        // A step is a column for a mostly horizontal line and a row for a mostly vertical one. The
        // tie goes to x, as in on_ideal_line.
        const int steps = x_major ? screen_width : screen_height;
        const int across = x_major ? screen_height : screen_width;
        for (int m = 0; m < steps; ++m) {
            int count = 0, candidates = 0;
            bool all_candidates_on_screen = true;
            // The scan goes one place beyond the screen on both sides. On an exact tie two
            // neighbouring pixels are allowed, and at an edge one of them may be at -1 or at
            // `across`; without looking there, the tie would pass for a step that must show a
            // pixel.
            for (int n = -1; n <= across; ++n) {
                const int x = x_major ? m : n, y = x_major ? n : m;
                if (!on_ideal_line(x1, y1, x2, y2, x, y)) continue;
                ++candidates;
                if (n < 0 || n >= across) all_candidates_on_screen = false;
                // Off-screen candidates add nothing here, because lit collects screen pixels only.
                count += static_cast<int>(got.count({x, y}));
            }
            // With every candidate on the screen one of them must be set, and on a tie only one of
            // the two. If a candidate is off the screen, the line may have chosen that one, so
            // zero is accepted as well. A step the line does not reach has no candidates and a
            // count of 0.
            if (candidates > 0 && all_candidates_on_screen) {
                EXPECT_EQ(count, 1) << "step " << m;
            } else {
                EXPECT_LE(count, 1) << "step " << m;
            }
        }
    }
}

// Several of these lines cannot be rejected by looking at their end points alone. The one from
// (645, 470) to (635, 490) reaches x = 640.5 in row 479, the last on the screen, and both 640 and
// 641 are outside. The one from (-5, 3) to (3, -5) keeps x + y = -2, so one coordinate is always
// negative.
TEST(SurfaceLine, WhollyOffTheScreenSetsNothing) {
    const std::vector<std::array<int, 4>> lines = {
        {-10, -10, -1, 500}, {640, 0, 32767, 479}, {0, -1, 639, -1}, {0, 480, 639, 480},
        {-32768, -32768, -32768, 32767}, {-32768, 32767, 32767, 32767}, {-5, 3, 3, -5},
        {645, 470, 635, 490},  // passes below the bottom right corner
    };
    for (const auto& [x1, y1, x2, y2] : lines) {
        SCOPED_TRACE(testing::Message() << "(" << x1 << ", " << y1 << ") to (" << x2 << ", " << y2 << ")");
        EXPECT_TRUE(drawn_line(x1, y1, x2, y2).empty());
    }
}

TEST(SurfaceLine, DrawsInTheCurrentColourOverWhatIsThere) {
    Surface s;
    // A ground other than 0 shows that the line replaces what was there, and that the pixels just
    // before and after it keep their colour.
    s.pixels.fill(3);
    set_color(s, 12);
    line(s, 10, 10, 12, 10);
    EXPECT_EQ(pixel_at(s, 9, 10), 3);
    EXPECT_EQ(pixel_at(s, 10, 10), 12);
    EXPECT_EQ(pixel_at(s, 12, 10), 12);
    EXPECT_EQ(pixel_at(s, 13, 10), 3);
    // Colour 0 has to be drawn like the others, not treated as transparent. The line from a point
    // to itself sets that one pixel.
    set_color(s, 0);
    line(s, 11, 10, 11, 10);
    EXPECT_EQ(pixel_at(s, 11, 10), 0);
}

TEST(SurfacePixel, SetsOnlyPixelsOnTheScreen) {
    Surface s;
    // The current colour differs from the three colours passed below, so a put_pixel that used or
    // changed it would be noticed.
    set_color(s, 4);
    put_pixel(s, 0, 0, 10);
    put_pixel(s, 639, 479, 11);
    put_pixel(s, 320, 7, 1);
    EXPECT_EQ(s.color, 4) << "put_pixel keeps the current colour";
    EXPECT_EQ(lit(s), (Pixels{{0, 0}, {639, 479}, {320, 7}}));
    EXPECT_EQ(pixel_at(s, 0, 0), 10);
    EXPECT_EQ(pixel_at(s, 639, 479), 11);
    EXPECT_EQ(pixel_at(s, 320, 7), 1);

    // Off every edge; none may land on a neighbouring row.
    Surface off;
    // Checking only the index into the pixel array would not be enough. (640, 478) would come out
    // as 478 * 640 + 640, which is (0, 479), and (-1, 1) as 639, which is (639, 0). Both are valid
    // places on the wrong row.
    const std::vector<Pixel> outside = {{-1, 0},     {640, 0},    {0, -1},      {0, 480},
                                        {640, 478},  {-1, 1},     {32767, 0},   {-32768, 0},
                                        {0, -32768}, {0, 32767},  {-32768, -32768}, {32767, 32767}};
    for (const auto& [x, y] : outside)
        put_pixel(off, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 15);
    EXPECT_TRUE(lit(off).empty());
}

TEST(SurfaceClear, ClearsToColourZeroAndKeepsTheCurrentColour) {
    Surface s;
    // The surface starts full of a nonzero colour, since on a new one the check for an empty
    // screen would pass without any clearing.
    s.pixels.fill(9);
    set_color(s, 5);
    clear_graphics(s);
    EXPECT_TRUE(lit(s).empty());
    EXPECT_EQ(s.color, 5);
}

// Compares two surfaces and names the first pixel that differs.
testing::AssertionResult same_pixels(const Surface& got, const Surface& wanted) {
    // Counting the differences gives one message for the whole surface, where an expectation per
    // pixel could give up to 307200 of them.
    int differ = 0;
    int first = -1;
    for (int p = 0; p < screen_width * screen_height; ++p)
        if (got.pixels[static_cast<std::size_t>(p)] != wanted.pixels[static_cast<std::size_t>(p)]) {
            if (differ++ == 0) first = p;
        }
    if (differ == 0) return testing::AssertionSuccess();
    // The index runs row by row, so the remainder is x and the quotient y: 12810 is (10, 20).
    // int{} makes the colours print as numbers instead of characters.
    return testing::AssertionFailure()
           << differ << " pixels differ, the first at (" << first % screen_width << ", "
           << first / screen_width << "): " << int{got.pixels[static_cast<std::size_t>(first)]}
           << " instead of " << int{wanted.pixels[static_cast<std::size_t>(first)]};
}

// Codes with a text of their own are compared whole. Codes 1 and 255 have none and must show the
// number itself.
TEST(SurfaceOpen, ErrorTextsOfTheResultCodes) {
    EXPECT_EQ(graphics_error_text(-2), "Graphics hardware not detected");
    EXPECT_EQ(graphics_error_text(-5), "Not enough memory to load driver");
    EXPECT_EQ(graphics_error_text(-12), "Graphics I/O error");
    EXPECT_EQ(graphics_error_text(1), "Graphics error (1)");
    EXPECT_EQ(graphics_error_text(255), "Graphics error (255)");
    // For these two codes the text goes on with a file name in parentheses. Only its presence is
    // required, so the test does not depend on which name it is.
    for (const auto& [code, start] : {std::pair{-3, "Device driver file not found ("},
                                      std::pair{-4, "Invalid device driver file ("}}) {
        const std::string text = graphics_error_text(code);
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(text.rfind(start, 0), 0u) << text;
        // The prefix and a closing parenthesis alone would be exactly one character longer than
        // the prefix, so anything more means that the parentheses are not empty.
        EXPECT_GT(text.size(), std::string(start).size() + 1) << "names a file: " << text;
        EXPECT_EQ(text.back(), ')') << text;
    }
}

// --- Text -----------------------------------------------------------------

// The surface as text_at should leave it: the glyphs of `cells` from
// (x, y) on, 8 pixels apart, only their set bits, clipped to the screen.
Surface expected_text(int x, int y, const std::vector<std::uint8_t>& cells, std::uint8_t color,
                      std::uint8_t ground) {
    // The picture is built from glyph directly and never through text_at, so the drawing is
    // compared with a second, simpler way to the same result. It relies on the font table, which
    // SurfaceFont checks separately.
    Surface s;
    s.pixels.fill(ground);
    for (std::size_t k = 0; k < cells.size(); ++k)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                // Positions are computed in int, so a text at x = 32767 runs on to the right and
                // is clipped. In 16 bits it would wrap round to the left.
                const int px = x + 8 * static_cast<int>(k) + c, py = y + r;
                // Each glyph byte is one row with its leftmost pixel in the highest bit: 0x80 sets
                // column 0 and 0x01 column 7. An unset bit leaves the ground as it is.
                if ((glyph(cells[k])[static_cast<std::size_t>(r)] >> (7 - c) & 1) && px >= 0 &&
                    px < screen_width && py >= 0 && py < screen_height)
                    s.pixels[static_cast<std::size_t>(py * screen_width + px)] = color;
            }
    return s;
}

// The counterpart of expected_text, drawn through text_at. The ground is filled first so that a
// cell painted with a background would show as a difference.
Surface drawn_text(int x, int y, std::string_view text, std::uint8_t color, std::uint8_t ground) {
    Surface s;
    s.pixels.fill(ground);
    set_color(s, color);
    text_at(s, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), text);
    return s;
}

// Code page 866: А..п at 0x80..0xAF, р..я at 0xE0..0xEF, Ё 0xF0, ё 0xF1.
TEST(SurfaceFont, CoversEveryCyrillicLetterOfCodePage866) {
    std::vector<std::pair<char32_t, std::uint8_t>> letters;
    // Unicode has these letters in one stretch, but the code page breaks off after 0xAF and
    // resumes at 0xE0, hence two loops. They give 48 and 16 letters, and the two forms of Ё
    // outside both stretches make 66.
    for (char32_t c = U'А'; c <= U'п'; ++c) letters.push_back({c, static_cast<std::uint8_t>(0x80 + (c - U'А'))});
    for (char32_t c = U'р'; c <= U'я'; ++c) letters.push_back({c, static_cast<std::uint8_t>(0xE0 + (c - U'р'))});
    letters.push_back({U'Ё', 0xF0});
    letters.push_back({U'ё', 0xF1});
    ASSERT_EQ(letters.size(), 66u);
    // Equal glyphs collapse into one entry of the set, so its size at the end tells whether two
    // letters share a shape.
    std::set<std::array<std::uint8_t, 8>> shapes;
    const std::array<std::uint8_t, 8> blank{};
    for (const auto& [c, code] : letters) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_EQ(to_cp866(c), code);
        EXPECT_NE(glyph(code), blank) << "a letter must be visible";
        shapes.insert(glyph(code));
    }
    EXPECT_EQ(shapes.size(), letters.size()) << "each letter its own shape";
    // Printable ASCII has the same codes in code page 866, so it must pass through unchanged, and
    // every character but the space must be visible.
    for (char c = '!'; c <= '~'; ++c) {
        EXPECT_EQ(to_cp866(static_cast<char32_t>(c)), static_cast<std::uint8_t>(c));
        EXPECT_NE(glyph(static_cast<std::uint8_t>(c)), blank) << c;
    }
    EXPECT_EQ(glyph(' '), blank);
    EXPECT_EQ(to_cp866(U'€'), '?');
}

TEST(SurfaceText, DrawsOnlyGlyphPixelsInTheCurrentColour) {
    // Ж against the font table itself, on a coloured ground that must show
    // through the cell's unset pixels.
    const Surface got = drawn_text(10, 20, "Ж", 14, 3);
    EXPECT_TRUE(same_pixels(got, expected_text(10, 20, {to_cp866(U'Ж')}, 14, 3)));
}

TEST(SurfaceText, EachCharacterEightPixelsFurther) {
    // Eight characters but twelve bytes, as each Cyrillic letter takes two in UTF-8. Advancing 8
    // pixels per byte, or taking bytes for cells, would misplace everything after the first
    // letter.
    const std::string text = "Эхо: Aя1";
    const std::vector<std::uint8_t> cells = {0x9D, 0xE5, 0xAE, ':', ' ', 'A', 0xEF, '1'};
    EXPECT_TRUE(same_pixels(drawn_text(37, 300, text, 11, 0), expected_text(37, 300, cells, 11, 0)));
}

// The left edge has a rule of its own. At the other edges the text is cut pixel by pixel, but a
// text that starts at a negative x is not drawn at all, even where most of it would be on the
// screen. Those cases therefore expect no cells.
TEST(SurfaceText, ClippedAtTheEdgesAndNotDrawnLeftOfZero) {
    const std::vector<std::uint8_t> zh = {0x86, 0x86, 0x86};
    struct Case {
        const char* what;
        int x, y;
        std::vector<std::uint8_t> visible;  // cells of the text, clipped per pixel
    };
    // Cells start 8 pixels apart, so from 624 they lie at 624, 632 and 640, and the third is
    // wholly outside. From 636 only the first four columns of the first cell remain.
    const std::vector<Case> cases = {
        {"at the top left", 0, 0, zh},
        {"cut at the right edge", 620, 100, zh},  // third cell at 636: four columns show
        {"last cell starts at the right edge", 624, 100, zh},
        {"only part of the first cell", 636, 100, zh},
        {"half above the top", 50, -4, zh},
        {"half below the bottom", 50, 476, zh},
        {"far below", 50, 32767, zh},
        {"far right", 32767, 10, zh},
        {"one pixel left of zero: nothing", -1, 10, {}},
        {"far left: nothing", -32768, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Surface got = drawn_text(c.x, c.y, "ЖЖЖ", 12, 0);
        EXPECT_TRUE(same_pixels(got, expected_text(c.x, c.y, c.visible, 12, 0)));
    }
    // These two look at the drawing without expected_text, so that an error in the helper itself
    // cannot hide text that is missing or that should not be there.
    EXPECT_FALSE(lit(drawn_text(620, 100, "ЖЖЖ", 12, 0)).empty());
    EXPECT_TRUE(lit(drawn_text(-1, 10, "ЖЖЖ", 12, 0)).empty());
}

// Text that is not valid UTF-8, or has no code page 866 letter, shows '?':
// one for each maximal invalid part, as Unicode recommends.
TEST(SurfaceText, InvalidUtf8ShowsQuestionMarks) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    };
    // The number of marks depends on how far a sequence could still have been valid. E2 82 is a
    // proper beginning, so it gives one mark together. E0 cannot be followed by 80, so E0, 80 and
    // AF give one each. Literals such as "\xD0" "A" are split because the A would otherwise be
    // read as another hex digit of the escape.
    const std::vector<Case> cases = {
        {"stray byte", "\xFF", "?"},
        {"lone continuation byte", "\x80", "?"},
        {"truncated at the end", "A\xD0", "A?"},
        {"truncated before ASCII", "\xD0" "A", "?A"},
        {"truncated three-byte form", "\xE2\x82" "A", "?A"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"overlong three-byte form", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"valid but not in the code page", "€", "?"},
        {"valid four-byte form, not in the code page", "\xF0\x9F\x98\x80", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected text is plain ASCII, whose bytes are also its code page cells.
        std::vector<std::uint8_t> cells(c.shown.begin(), c.shown.end());
        EXPECT_TRUE(same_pixels(drawn_text(8, 8, c.text, 15, 0), expected_text(8, 8, cells, 15, 0)));
    }
}

// --- PNG ------------------------------------------------------------------

using testing_support::TempDir;

// What read_png takes from a file. The header fields and the palette are as stored, while pixels
// holds one palette index per byte, row after row without gaps.
struct PngImage {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    std::vector<png_color> palette;
    bool has_transparency = false;
    std::vector<std::uint8_t> pixels;
};

PngImage read_png(const std::filesystem::path& file) {
    PngImage image;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + file.string());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, from any of the calls below. The
    // reader and the file are released here before the failure goes on as an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(in);
        throw std::runtime_error("libpng could not read " + file.string());
    }
    png_init_io(png, in);
    png_read_info(png, info);
    // The header is read before unpacking is requested, so bit_depth is that of the file and not
    // of the unpacked rows.
    png_get_IHDR(png, info, &image.width, &image.height, &image.bit_depth, &image.color_type,
                 &image.interlace, nullptr, nullptr);
    png_colorp colors = nullptr;
    int count = 0;
    // The palette returned belongs to libpng's structures and goes away with them, so its entries
    // are copied out. An image without one leaves the vector empty.
    if (png_get_PLTE(png, info, &colors, &count) & PNG_INFO_PLTE) image.palette.assign(colors, colors + count);
    image.has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Pixels of fewer bits come one to a byte, as the surface holds them.
    png_set_packing(png);
    // This has to come after png_set_packing and before the row size is asked for. For 640 pixels
    // of 4 bits the row grows from 320 to 640 bytes, and buffers of the old size would be too
    // small.
    png_read_update_info(png, info);
    const png_size_t row_bytes = png_get_rowbytes(png, info);
    image.pixels.resize(row_bytes * image.height);
    // One pass over the rows reads a complete picture only if it is not interlaced, which the
    // palette test checks as well.
    for (png_uint_32 y = 0; y < image.height; ++y) png_read_row(png, image.pixels.data() + y * row_bytes, nullptr);
    // Reads on to the end of the file, so damage after the last row is reported too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return image;
}

TEST(SurfacePng, PaletteImageWithTheSixteenColours) {
    Surface s;
    // Sixteen bands of 40 pixels fill a row, so every row has all sixteen colours, and each row is
    // shifted by one: x = 0 has colour 0 in row 0 and colour 1 in row 1. Rows out of place or
    // swapped colours then show in the comparison.
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            s.pixels[static_cast<std::size_t>(y * screen_width + x)] = static_cast<std::uint8_t>((x / 40 + y) % 16);
    TempDir dir;
    const auto file = dir.path / "all.png";
    write_png(s, file);
    const PngImage image = read_png(file);
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    EXPECT_EQ(image.bit_depth, 4);
    EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(image.interlace, PNG_INTERLACE_NONE);
    EXPECT_FALSE(image.has_transparency);
    // Bits 1, 2 and 4 of the index add 0xAA of blue, green and red, and bit 8 adds 0x55 to all
    // three. Entry 6 is the exception, with its green at 0x55 instead of 0xAA.
    const std::uint32_t wanted[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    // Fatal, because the loop below reads sixteen entries whatever the size.
    ASSERT_EQ(image.palette.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint32_t rgb = std::uint32_t{image.palette[i].red} << 16 |
                                  std::uint32_t{image.palette[i].green} << 8 | image.palette[i].blue;
        EXPECT_EQ(rgb, wanted[i]) << "palette entry " << i;
    }
    // Fatal as well: std::equal takes its length from the image alone and would read past the
    // surface if the image were larger.
    ASSERT_EQ(image.pixels.size(), s.pixels.size());
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), s.pixels.begin()));
}

TEST(SurfacePng, FailureNamesTheFile) {
    TempDir dir;
    const Surface s;
    // Three different stages fail: creating the file in a directory that does not exist, opening a
    // directory for writing, and storing the data once the file is open.
    const std::vector<std::filesystem::path> bad = {
        dir.path / "missing" / "x.png",  // no such directory
        dir.path,                         // a directory
        "/dev/full",                      // opens, but no space to write
    };
    for (const auto& file : bad) {
        SCOPED_TRACE(file.string());
        // Not every system has this device, so the case is passed over where it is absent.
        if (file == "/dev/full" && !std::filesystem::exists(file)) continue;
        errno = ENOENT;  // a cause left over from earlier must not be reported
        try {
            write_png(s, file);
            // Reached only when write_png returns normally. An exception of a type not caught
            // below also fails the test, through the test framework.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            // Here the cause is known, so the message must give it too. With ENOENT planted above,
            // a message made from the old errno would name the wrong cause and fail.
            if (file == "/dev/full") {
                EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace echolab
