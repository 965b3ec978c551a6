// The graphics screen in an SDL window: the surface scaled to the window with
// sharp pixels and black bars, keys from the window or the terminal, and the
// window's close button ending the program.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace echolab {
namespace {

// At most this often while the simulation draws: about 60 frames a second.
constexpr std::uint64_t frame_ms = 16;

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::vector<std::uint32_t> rgb;  // the surface through the palette
    std::uint64_t last_present = 0;
    bool video = false;  // SDL's video is started

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();
};

void shut_down(Window& w) {
    if (w.texture) SDL_DestroyTexture(w.texture);
    if (w.renderer) SDL_DestroyRenderer(w.renderer);
    if (w.window) SDL_DestroyWindow(w.window);
    w.texture = nullptr;
    w.renderer = nullptr;
    w.window = nullptr;
    if (w.video) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
    w.video = false;
}

Window::~Window() { shut_down(*this); }

// Video libraries tried on the way (a Wayland client without a session, a GL
// loader) print their complaints to standard error, which is the student's
// terminal; the one message that counts is the program's own.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

// SDL falls back to drivers that draw into memory when there is no screen;
// for a student that is no graphics at all.
bool shows_nothing(const char* driver) {
    const std::string_view name = driver ? driver : "";
    return name.empty() || name == "offscreen" || name == "dummy" || name == "evdev";
}

// Opens the window, or says in `why` what stood in the way.
int try_open(Window& w, std::string& why) {
    // Ctrl+C and friends are ours: they restore the terminal and end the
    // program, rather than becoming a quit event that nobody reads mid-run.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        SDL_Quit();
        return -2;
    }
    w.video = true;
    if (const char* driver = SDL_GetCurrentVideoDriver(); shows_nothing(driver)) {
        why = std::string("SDL found no display, only the video driver ") +
              (driver ? driver : "(none)") + ", which shows nothing";
        shut_down(w);
        return -2;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour
    w.window = SDL_CreateWindow("echolab", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                screen_width, screen_height, SDL_WINDOW_RESIZABLE);
    // Software drawing straight into the window's own framebuffer: a
    // 640 x 480 picture needs no GPU, and a GL stack would cost some 90 MiB
    // of resident memory.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (w.window) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    if (w.renderer) {
        // The logical size scales the picture to the window and keeps its
        // aspect, with bars of the clear colour around it.
        SDL_RenderSetLogicalSize(w.renderer, screen_width, screen_height);
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
    }
    if (!w.texture) {
        why = SDL_GetError();
        shut_down(w);
        return -2;
    }
    w.rgb.assign(static_cast<std::size_t>(screen_width * screen_height), 0xFF000000u);
    return 0;
}

int open_window(Window& w) {
    shut_down(w);
    std::string why;
    int result = 0;
    {
        const QuietStderr quiet;
        result = try_open(w, why);
    }
    // The screen shows the fixed graphics error; SDL's reason goes to
    // standard error unless that is a terminal (the screen itself), so that
    // `echolab 2>why.txt` tells a user with a broken display what failed.
    if (result != 0 && !isatty(STDERR_FILENO)) {
        const std::string line =
            "echolab: no graphics window: " + (why.empty() ? "unknown reason" : why) + "\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    }
    return result;
}

void present(Window& w, const Surface& s) {
    for (std::size_t i = 0; i < s.pixels.size(); ++i) w.rgb[i] = 0xFF000000u | palette[s.pixels[i] & 15];
    SDL_UpdateTexture(w.texture, nullptr, w.rgb.data(), screen_width * 4);
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
    w.last_present = SDL_GetTicks64();
}

[[noreturn]] void window_closed(Window& w) {
    shut_down(w);
    throw ProgramExit{0};
}

[[noreturn]] void interrupted(Window& w) {
    shut_down(w);
    throw ProgramExit{130};
}

bool is_modifier(SDL_Scancode key) {
    switch (key) {
        case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT:
        case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL:
        case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT:
        case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
        case SDL_SCANCODE_MODE: case SDL_SCANCODE_CAPSLOCK:
        case SDL_SCANCODE_NUMLOCKCLEAR: case SDL_SCANCODE_SCROLLLOCK:
            return true;
        default:
            return false;
    }
}

enum class Happened { nothing, key, redraw };

Happened handle(Window& w, const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            window_closed(w);
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: window_closed(w);
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESTORED:
                    return Happened::redraw;
                default:
                    return Happened::nothing;
            }
        case SDL_KEYDOWN:
            // Ctrl+C ends the program here as in the terminal. The key
            // where C is counts, so that it works in a Cyrillic layout too.
            if ((e.key.keysym.mod & KMOD_CTRL) &&
                (e.key.keysym.scancode == SDL_SCANCODE_C || e.key.keysym.sym == SDLK_c))
                interrupted(w);
            // A held key repeating is still the one press.
            if (e.key.repeat == 0 && !is_modifier(e.key.keysym.scancode)) return Happened::key;
            return Happened::nothing;
        default:
            return Happened::nothing;
    }
}

void refresh(Window& w, const Surface& s) {
    if (!w.window || SDL_GetTicks64() - w.last_present < frame_ms) return;
    // Keys pressed while the chart is still being drawn are not meant for
    // its key wait.
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(w, e);
    present(w, s);
}

void wait_for_key(Window& w, const Surface& s) {
    if (!w.window) return;
    // Keys pressed before the chart is shown are dropped (Ctrl+C and the
    // close button still act), in the window and in the terminal, so that
    // every key pressed after the picture appears counts.
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(w, e);
    TerminalKeys keys;
    present(w, s);
    for (;;) {
        bool redraw = false;
        while (SDL_PollEvent(&e)) {
            const Happened h = handle(w, e);
            if (h == Happened::key) return;
            redraw = redraw || h == Happened::redraw;
        }
        if (redraw) present(w, s);
        if (keys.take(static_cast<int>(frame_ms))) return;  // sleeps a frame without a terminal
    }
}

}  // namespace

GraphicsIo window_graphics() {
    auto w = std::make_shared<Window>();
    GraphicsIo io;
    io.open = [w] { return open_window(*w); };
    io.refresh = [w](const Surface& s) { refresh(*w, s); };
    io.wait_key = [w](const Surface& s, const ChartLayout&) { wait_for_key(*w, s); };
    io.close = [w] { shut_down(*w); };
    return io;
}

}  // namespace echolab
