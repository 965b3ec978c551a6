// The console and the graphics screen on a web page. The page (web_page.js)
// owns the terminal component, the canvas and the user's keys; this file
// hands it text and pixels, waits for it, and answers its questions about
// the chart on the screen (the values under the pointer, a clicked echo,
// the name of a saved picture) with the shared presentation code.
//
// The core reads lines and waits for keys with plain blocking calls. In a
// browser nothing may block, so the waits suspend the whole WebAssembly
// stack and give the event loop back (Asyncify), and resume when the page
// has a line or a key. One code path serves every backend that way. While
// the simulation runs, the same happens once a frame, so the page draws the
// chart as it grows and stays responsive. The page calls the exported
// functions below while the program is suspended; they never wait.
//
// Nothing here throws: the page never ends a program from outside, it makes
// a new one.
#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/surface.h"
#include "platform/web.h"
#include "presentation/presentation.h"

namespace echolab {

// What the page may ask about the graphics screen; the page holds a pointer
// to it from the opening on.
struct WebScreen {
    int cycle = 0;
    Chart chart = Chart::paths;                // the chart on the screen, or being drawn
    const ChartLayout* layout = nullptr;       // while a frame or a key wait shows it
    std::optional<std::size_t> clicked;        // the echo a click named
    int saves[2] = {0, 0};                     // pictures of this cycle saved, by chart
    // The picture as the canvas takes it, 4 bytes R, G, B, A a pixel:
    // converted here, as it is some 60 times a second during a run.
    std::vector<std::uint32_t> rgba = std::vector<std::uint32_t>(screen_width * screen_height);
};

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
EM_JS(int, page_open, (WebScreen* screen), { return Module.page.openGraphics(screen); });
// Each picture comes as its colour indices (for saving) and as the canvas's
// bytes.
EM_ASYNC_JS(void, page_present, (const std::uint8_t* pixels, const std::uint32_t* rgba), {
    await Module.page.present(HEAPU8.subarray(pixels, pixels + 640 * 480),
                              HEAPU8.subarray(rgba, rgba + 640 * 480 * 4));
});
// 1 when a key or a click asked for the rest of a played-back run at once.
EM_ASYNC_JS(int, page_frame, (const std::uint8_t* pixels, const std::uint32_t* rgba), {
    return await Module.page.frame(HEAPU8.subarray(pixels, pixels + 640 * 480),
                                   HEAPU8.subarray(rgba, rgba + 640 * 480 * 4));
});
EM_ASYNC_JS(void, page_wait_chart_key, (const std::uint8_t* pixels, const std::uint32_t* rgba), {
    await Module.page.waitChartKey(HEAPU8.subarray(pixels, pixels + 640 * 480),
                                   HEAPU8.subarray(rgba, rgba + 640 * 480 * 4));
});
EM_JS(void, page_close, (), { Module.page.closeGraphics(); });
EM_JS(void, page_ended, (int status), { Module.page.ended(status); });
// The answer to the page's question, as UTF-8.
EM_JS(void, page_reply, (const char* text, int size), {
    Module.page.reply(HEAPU8.subarray(text, text + size));
});
// clang-format on

static_assert(screen_width == 640 && screen_height == 480, "the page's canvas is 640 x 480");

void reply(const std::string& text) { page_reply(text.data(), static_cast<int>(text.size())); }

bool on_screen(int x, int y) { return x >= 0 && y >= 0 && x < screen_width && y < screen_height; }

// The surface in the canvas's bytes; the platform is little-endian.
const std::uint32_t* canvas_bytes(WebScreen& w, const Surface& s) {
    std::array<std::uint32_t, 16> colours;
    for (std::size_t c = 0; c < colours.size(); ++c) {
        const std::uint32_t rgb = palette[c];
        colours[c] = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
    }
    for (std::size_t i = 0; i < s.pixels.size(); ++i) w.rgba[i] = colours[s.pixels[i] & 15];
    return w.rgba.data();
}

void showing(WebScreen& w, const ChartLayout& layout) {
    w.layout = &layout;
    w.chart = layout.chart;
}

}  // namespace

// The title for surface pixel (x, y) under the pointer: the echo a click
// named while the pointer stays on it, else what the chart says there.
// Plain "echolab" off the picture or while no chart is shown.
extern "C" EMSCRIPTEN_KEEPALIVE void echolab_web_point(WebScreen* w, int x, int y) {
    if (!w->layout || !on_screen(x, y)) {
        reply(pointer_title(ChartLayout{}, -1, -1));
        return;
    }
    if (w->clicked && spike_near(*w->layout, x, y) != w->clicked) w->clicked.reset();
    reply(w->clicked ? spike_title(*w->layout, *w->clicked) : pointer_title(*w->layout, x, y));
}

// A click at (x, y): 1 when it named an echo of the chart on the screen.
extern "C" EMSCRIPTEN_KEEPALIVE int echolab_web_click(WebScreen* w, int x, int y) {
    w->clicked.reset();
    if (w->layout && on_screen(x, y)) w->clicked = spike_near(*w->layout, x, y);
    echolab_web_point(w, x, y);
    return w->clicked ? 1 : 0;
}

// Two replies: the name for the next picture of the chart on the screen
// (numbered from the second of the same chart on, as a browser's downloads
// folder cannot be asked what it holds), then the title that tells of it.
extern "C" EMSCRIPTEN_KEEPALIVE void echolab_web_save(WebScreen* w) {
    const int attempt = ++w->saves[w->chart == Chart::paths ? 0 : 1];
    const std::string name = picture_name(w->cycle, w->chart, attempt);
    reply(name);
    reply(saved_title(name));
}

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
    auto w = std::make_shared<WebScreen>();
    GraphicsIo io;
    io.open = [w] {
        ++w->cycle;
        w->chart = Chart::paths;
        w->layout = nullptr;
        w->clicked.reset();
        w->saves[0] = w->saves[1] = 0;
        return page_open(w.get());
    };
    // Called at the end of every time step, some 44,000 a run: the clock,
    // a call out to the page, is read at every 16th only.
    io.refresh = [w, last = emscripten_get_now(), calls = 0u](const Surface& s) mutable {
        if (++calls % 16 != 0) return;
        if (emscripten_get_now() - last < frame_ms) return;
        page_present(s.pixels.data(), canvas_bytes(*w, s));
        last = emscripten_get_now();
    };
    io.frame = [w](const Surface& s, const ChartLayout& layout) {
        showing(*w, layout);
        const bool rest = page_frame(s.pixels.data(), canvas_bytes(*w, s)) != 0;
        w->layout = nullptr;
        return !rest;
    };
    io.clock = [] { return emscripten_get_now() / 1000; };
    io.wait_key = [w](const Surface& s, const ChartLayout& layout) {
        showing(*w, layout);
        w->clicked.reset();
        page_wait_chart_key(s.pixels.data(), canvas_bytes(*w, s));
        w->layout = nullptr;
    };
    io.close = [w] {
        w->layout = nullptr;
        page_close();
    };
    return io;
}

void web_ended(int status) { page_ended(status); }

}  // namespace echolab
