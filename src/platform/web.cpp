// The console and the graphics screen on a web page. The page (web_page.js)
// owns the terminal component, the canvas and the user's keys; this file
// only hands it text and pixels and waits for it.
//
// The core reads lines and waits for keys with plain blocking calls. In a
// browser nothing may block, so the waits suspend the whole WebAssembly
// stack and give the event loop back (Asyncify), and resume when the page
// has a line or a key. One code path serves every backend that way. While
// the simulation runs, the same happens once a frame, so the page draws the
// chart as it grows and stays responsive.
//
// Nothing here throws: the page never ends a program from outside, it makes
// a new one.
#include <emscripten.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "presentation/presentation.h"

namespace echolab {
namespace {

// At most this long between two presents (and chances for the page to
// handle events) while the simulation draws: about 60 frames a second.
constexpr double frame_ms = 16;

// clang-format off
EM_JS(void, page_write, (const char* text, int size), {
    Module.page.write(HEAPU8.subarray(text, text + size));
});
EM_JS(void, page_clear, (), { Module.page.clear(); });
// The byte length of the next input line, once there is one; -1 at the end
// of input. The line stays with the page until page_take_line copies it.
EM_ASYNC_JS(int, page_wait_line, (), { return await Module.page.waitLine(); });
EM_JS(void, page_take_line, (char* into, int size), {
    Module.page.takeLine(HEAPU8.subarray(into, into + size));
});
EM_ASYNC_JS(void, page_wait_key, (), { await Module.page.waitKey(); });
EM_JS(int, page_open, (), { return Module.page.openGraphics(); });
EM_ASYNC_JS(void, page_present, (const std::uint8_t* pixels), {
    await Module.page.present(HEAPU8.subarray(pixels, pixels + 640 * 480));
});
// `echoes` is 0 for the path-time chart, 1 for the echo chart.
EM_ASYNC_JS(void, page_wait_chart_key, (const std::uint8_t* pixels, int echoes), {
    await Module.page.waitChartKey(HEAPU8.subarray(pixels, pixels + 640 * 480), echoes ? 'echoes' : 'paths');
});
EM_JS(void, page_close, (), { Module.page.closeGraphics(); });
EM_JS(void, page_ended, (int status), { Module.page.ended(status); });
// clang-format on

static_assert(screen_width == 640 && screen_height == 480, "the page's canvas is 640 x 480");

}  // namespace

Console web_console() {
    ConsoleIo io;
    io.write = [](std::string_view text) { page_write(text.data(), static_cast<int>(text.size())); };
    io.clear = [] { page_clear(); };
    io.read_line = []() -> std::optional<std::string> {
        const int size = page_wait_line();
        if (size < 0) return std::nullopt;
        std::string line(static_cast<std::size_t>(size), '\0');
        page_take_line(line.data(), size);
        return line;
    };
    io.wait_key = [] { page_wait_key(); };
    Console console;
    console.io = std::move(io);
    return console;
}

GraphicsIo web_graphics() {
    GraphicsIo io;
    io.open = [] { return page_open(); };
    io.refresh = [last = emscripten_get_now()](const Surface& s) mutable {
        const double now = emscripten_get_now();
        if (now - last < frame_ms) return;
        page_present(s.pixels.data());
        last = emscripten_get_now();
    };
    io.wait_key = [](const Surface& s, const ChartLayout& shown) {
        page_wait_chart_key(s.pixels.data(), shown.chart == Chart::echoes ? 1 : 0);
    };
    io.close = [] { page_close(); };
    return io;
}

void web_ended(int status) { page_ended(status); }

}  // namespace echolab
