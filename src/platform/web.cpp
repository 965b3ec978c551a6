// The console and the graphics screen on a web page. The page (web_page.js)
// owns the terminal component, the canvas and the user's keys; this file
// hands it text and pixels, waits for it, and answers its questions about
// the chart on the screen (the values under the pointer, a clicked echo,
// the name of a saved picture) with what the screen's hooks say.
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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/screen_hooks.h"
#include "platform/surface.h"
#include "platform/web.h"

namespace echolab {

// What the page may ask about the graphics screen; the page holds a pointer
// to it from the opening on.
struct WebScreen {
    ScreenHooks hooks;  // told what the user does on the chart; give the title
    // The picture as the canvas takes it, 4 bytes R, G, B, A a pixel:
    // converted here, as it is some 60 times a second during a run.
    std::vector<std::uint32_t> rgba = std::vector<std::uint32_t>(screen_width * screen_height);
    // The colour indices on the canvas: the page clears it at each opening.
    std::vector<std::uint8_t> shown = std::vector<std::uint8_t>(screen_width * screen_height);
};

namespace {

// The picture handed to the page: its colour indices (for saving), its
// canvas bytes, and the rows [top, bottom) outside which the canvas has it
// already. A run draws a band of rows a frame; only those are converted,
// and the browser copies only those.
struct CanvasPicture {
    const std::uint8_t* pixels;
    const std::uint32_t* rgba;
    int top;
    int bottom;
};

// clang-format off
EM_JS(void, page_write, (const char* text, int size), {
    Module.page.write(HEAPU8.subarray(text, text + size));
});
EM_JS(void, page_clear, (), { Module.page.clear(); });
// The time between two frames, for the page's own waits.
EM_JS(void, page_frame_time, (int ms), { Module.page.frameTime(ms); });
// The byte length of the next input line, once there is one; -1 at the end
// of input. The line stays with the page until page_take_line copies it.
EM_ASYNC_JS(int, page_wait_line, (), { return await Module.page.waitLine(); });
// The same where a line typed ahead can be taken without suspending the
// program (no turn of the page is due); -2 where page_wait_line must be
// asked. A long paste is thousands of lines.
EM_JS(int, page_line_ready, (), { return Module.page.lineReady(); });
EM_JS(void, page_take_line, (char* into, int size), {
    Module.page.takeLine(HEAPU8.subarray(into, into + size));
});
EM_ASYNC_JS(void, page_wait_key, (), { await Module.page.waitKey(); });
EM_JS(int, page_open, (WebScreen* screen), { return Module.page.openGraphics(screen); });
// Each picture comes as its colour indices (for saving) and as the canvas's
// bytes.
EM_ASYNC_JS(void, page_present, (const std::uint8_t* pixels, const std::uint32_t* rgba, int top, int bottom), {
    await Module.page.present(HEAPU8.subarray(pixels, pixels + 640 * 480),
                              HEAPU8.subarray(rgba, rgba + 640 * 480 * 4), top, bottom);
});
// 1 when a key or a click asked for the rest of a played-back run at once.
EM_ASYNC_JS(int, page_frame, (const std::uint8_t* pixels, const std::uint32_t* rgba, int top, int bottom), {
    return await Module.page.frame(HEAPU8.subarray(pixels, pixels + 640 * 480),
                                   HEAPU8.subarray(rgba, rgba + 640 * 480 * 4), top, bottom);
});
EM_ASYNC_JS(void, page_wait_chart_key, (const std::uint8_t* pixels, const std::uint32_t* rgba, int top, int bottom), {
    await Module.page.waitChartKey(HEAPU8.subarray(pixels, pixels + 640 * 480),
                                   HEAPU8.subarray(rgba, rgba + 640 * 480 * 4), top, bottom);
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

// The surface for the canvas; the platform is little-endian.
CanvasPicture canvas_picture(WebScreen& w, const Surface& s) {
    constexpr std::size_t row = screen_width;
    const auto same_row = [&](int y) {
        const std::size_t at = static_cast<std::size_t>(y) * row;
        return std::memcmp(s.pixels.data() + at, w.shown.data() + at, row) == 0;
    };
    int top = 0;
    int bottom = screen_height;
    while (top < bottom && same_row(top)) ++top;
    while (bottom > top && same_row(bottom - 1)) --bottom;
    std::array<std::uint32_t, 16> colours;
    for (std::size_t c = 0; c < colours.size(); ++c) {
        const std::uint32_t rgb = palette[c];
        colours[c] = 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
    }
    const std::size_t from = static_cast<std::size_t>(top) * row;
    const std::size_t to = static_cast<std::size_t>(bottom) * row;
    for (std::size_t i = from; i < to; ++i) w.rgba[i] = colours[s.pixels[i] & 15];
    std::memcpy(w.shown.data() + from, s.pixels.data() + from, to - from);
    return {s.pixels.data(), w.rgba.data(), top, bottom};
}

// Seconds on the page's clock, the clock of the title's messages.
double now() { return emscripten_get_now() / 1000; }

}  // namespace

// The title for surface pixel (x, y) under the pointer, or off the picture.
extern "C" EMSCRIPTEN_KEEPALIVE void echolab_web_point(WebScreen* w, int x, int y) {
    if (on_screen(x, y))
        w->hooks.pointer(x, y);
    else
        w->hooks.pointer(std::nullopt, std::nullopt);
    reply(w->hooks.title(now()));
}

// A click at (x, y): 1 when it named an echo of the chart on the screen;
// then the title.
extern "C" EMSCRIPTEN_KEEPALIVE int echolab_web_click(WebScreen* w, int x, int y) {
    if (on_screen(x, y))
        w->hooks.pointer(x, y);
    else
        w->hooks.pointer(std::nullopt, std::nullopt);
    const bool named = w->hooks.click();
    reply(w->hooks.title(now()));
    return named ? 1 : 0;
}

// Three replies: the name for the next picture of the chart on the screen,
// the title that tells of it, and the milliseconds until the title should
// be asked again.
extern "C" EMSCRIPTEN_KEEPALIVE void echolab_web_save(WebScreen* w) {
    reply(w->hooks.download(now()));
    reply(w->hooks.title(now()));
    reply(std::to_string(w->hooks.message_ms));
}

// The browser refused the download of the last picture: the title that
// says so.
extern "C" EMSCRIPTEN_KEEPALIVE void echolab_web_save_failed(WebScreen* w) {
    w->hooks.download_refused(now());
    reply(w->hooks.title(now()));
}

Console web_console() {
    ConsoleIo io;
    io.write = [](std::string_view text) { page_write(text.data(), static_cast<int>(text.size())); };
    io.clear = [] { page_clear(); };
    io.read_line = []() -> std::optional<std::string> {
        int size = page_line_ready();
        if (size == -2) size = page_wait_line();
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

GraphicsIo web_graphics(ScreenHooks hooks) {
    auto w = std::make_shared<WebScreen>();
    w->hooks = std::move(hooks);
    page_frame_time(w->hooks.frame_ms);
    GraphicsIo io;
    io.open = [w] {
        w->hooks.opened();
        std::fill(w->shown.begin(), w->shown.end(), std::uint8_t{0});
        return page_open(w.get());
    };
    // Called at the end of every time step, some 44,000 a run: the clock,
    // a call out to the page, is read at every 16th only.
    io.refresh = [w, last = emscripten_get_now(), calls = 0u](const Surface& s) mutable {
        if (++calls % 16 != 0) return;
        if (emscripten_get_now() - last < w->hooks.frame_ms) return;
        const CanvasPicture p = canvas_picture(*w, s);
        page_present(p.pixels, p.rgba, p.top, p.bottom);
        last = emscripten_get_now();
    };
    io.frame = [w](const Surface& s, const ChartLayout& layout) {
        w->hooks.showing(&layout);
        const CanvasPicture p = canvas_picture(*w, s);
        const bool rest = page_frame(p.pixels, p.rgba, p.top, p.bottom) != 0;
        w->hooks.showing(nullptr);
        return !rest;
    };
    io.clock = [] { return emscripten_get_now() / 1000; };
    io.wait_key = [w](const Surface& s, const ChartLayout& layout) {
        w->hooks.showing(&layout);
        w->hooks.key_wait_begins();
        const CanvasPicture p = canvas_picture(*w, s);
        page_wait_chart_key(p.pixels, p.rgba, p.top, p.bottom);
        w->hooks.showing(nullptr);
    };
    io.close = [w] {
        w->hooks.showing(nullptr);
        page_close();
    };
    return io;
}

void web_ended(int status) { page_ended(status); }

}  // namespace echolab
