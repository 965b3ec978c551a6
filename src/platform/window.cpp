// The graphics screen in an SDL window: the surface scaled by a whole factor
// with black bars around it, keys from the window or the terminal, the
// chart's values under the pointer in the title, Ctrl+S saving the picture,
// full screen on F11 or Alt+Enter, and the window's close button ending the
// program.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/png.h"
#include "platform/program_exit.h"
#include "platform/screen_hooks.h"
#include "platform/surface.h"
#include "platform/terminal.h"
#include "platform/window.h"

namespace echolab {
namespace {

// Room left for the window manager's title bar when the window's first size
// is chosen.
constexpr int decoration_allowance = 48;

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::vector<std::uint32_t> rgb;  // the surface through the palette
    std::uint64_t last_present = 0;
    bool video = false;  // SDL's video is started
    // Told what the user does on the chart; gives the title.
    ScreenHooks hooks;
    std::uint64_t frame_ticks = 0;  // the hooks' frame time in SDL's ticks
    bool showing = false;           // a chart is on the screen (a frame or a key wait)
    std::string title = "echolab";
    std::string note;  // ends every title
    // The window was full screen when it last closed: the next cycle's
    // opens so too.
    bool full_screen = false;
    // Single keys from the terminal while a run is played back.
    std::optional<TerminalKeys> run_keys;

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();
};

// A title with the window's note after it.
std::string noted(const Window& w, std::string title) {
    return w.note.empty() ? title : title + " — " + w.note;
}

void shut_down(Window& w) {
    w.run_keys.reset();
    if (w.showing) w.hooks.showing(nullptr);
    w.showing = false;
    if (w.window) w.full_screen = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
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

// The largest whole scale at which the window fits the usable area of its
// display (2 on a 1920 x 1080 screen), at least 1.
int first_scale(SDL_Window* window) {
    SDL_Rect usable;
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return 1;
    return std::max(1, std::min(usable.w / screen_width,
                                (usable.h - decoration_allowance) / screen_height));
}

// Where the picture stands in the window's drawing area: a whole factor
// that fits, centred, the rest black. A window held below 640 x 480 by
// its window manager shows the middle of the picture at scale 1.
struct View {
    int scale = 1;
    int x = 0, y = 0;
};

View view_of(const Window& w) {
    int width = screen_width, height = screen_height;
    SDL_GetRendererOutputSize(w.renderer, &width, &height);
    View v;
    v.scale = std::max(1, std::min(width / screen_width, height / screen_height));
    v.x = (width - screen_width * v.scale) / 2;
    v.y = (height - screen_height * v.scale) / 2;
    return v;
}

// Starts SDL's video on a display that shows something, or says in `why`
// what stood in the way.
int start_video(Window& w, std::string& why) {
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
    if (SDL_GetNumVideoDisplays() < 1) {
        why = "SDL's video driver " + std::string(SDL_GetCurrentVideoDriver()) + " has no display";
        shut_down(w);
        return -2;
    }
    return 0;
}

// Opens the window, or says in `why` what stood in the way.
int try_open(Window& w, std::string& why) {
    if (const int started = start_video(w, why); started != 0) return started;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour
    w.window = SDL_CreateWindow(noted(w, "echolab").c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                screen_width, screen_height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (w.window) {
        // Smaller, a line of the chart would fall between two screen pixels.
        SDL_SetWindowMinimumSize(w.window, screen_width, screen_height);
        const int scale = first_scale(w.window);
        const int display = std::max(0, SDL_GetWindowDisplayIndex(w.window));
        SDL_SetWindowSize(w.window, screen_width * scale, screen_height * scale);
        SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                              SDL_WINDOWPOS_CENTERED_DISPLAY(display));
        SDL_ShowWindow(w.window);
        if (w.full_screen) SDL_SetWindowFullscreen(w.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    // Software drawing straight into the window's own framebuffer: a
    // 640 x 480 picture needs no GPU, and a GL stack would cost some 90 MiB
    // of resident memory.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (w.window) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    if (w.renderer) {
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
    }
    if (!w.texture) {
        why = SDL_GetError();
        shut_down(w);
        return -2;
    }
    w.rgb.assign(static_cast<std::size_t>(screen_width * screen_height), 0xFF000000u);
    w.title = noted(w, "echolab");
    return 0;
}

// Opens the window with `attempt` (try_open, or start_video alone to see
// whether a window could open).
int open_window(Window& w, int (*attempt)(Window&, std::string&)) {
    shut_down(w);
    std::string why;
    int result = 0;
    {
        const QuietStderr quiet;
        result = attempt(w, why);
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
    const View v = view_of(w);
    const SDL_Rect picture{v.x, v.y, screen_width * v.scale, screen_height * v.scale};
    SDL_RenderCopy(w.renderer, w.texture, nullptr, &picture);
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

// Seconds on SDL's clock, the clock of the title's messages.
double now(const Window&) { return static_cast<double>(SDL_GetTicks64()) / 1000; }

// A chart is on the screen from now on, or none.
void show(Window& w, const ChartLayout* layout) {
    w.hooks.showing(layout);
    w.showing = layout != nullptr;
}

// The title as the hooks have it now.
void update_title(Window& w) {
    const std::string title = noted(w, w.hooks.title(now(w)));
    if (title == w.title) return;
    w.title = title;
    // The X11 backend converts the title with the C library's character
    // type; in the plain "C" locale a Cyrillic title reaches only the old
    // Latin-1 property and window managers show no change.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    SDL_SetWindowTitle(w.window, w.title.c_str());
    if (utf8) std::setlocale(LC_CTYPE, before.c_str());
}

// The surface pixel under a point of the window, if the picture is there.
void point_at(Window& w, int window_x, int window_y) {
    int window_w = 1, window_h = 1, out_w = 1, out_h = 1;
    SDL_GetWindowSize(w.window, &window_w, &window_h);
    SDL_GetRendererOutputSize(w.renderer, &out_w, &out_h);
    const View v = view_of(w);
    // A high-density display has more drawing pixels than window points.
    const long px = static_cast<long>(window_x) * out_w / std::max(1, window_w) - v.x;
    const long py = static_cast<long>(window_y) * out_h / std::max(1, window_h) - v.y;
    if (px < 0 || py < 0 || px >= long{screen_width} * v.scale || py >= long{screen_height} * v.scale) {
        w.hooks.pointer(std::nullopt, std::nullopt);
        return;
    }
    w.hooks.pointer(static_cast<int>(px / v.scale), static_cast<int>(py / v.scale));
}

void toggle_full_screen(Window& w) {
    const bool full = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Ctrl+S: the screen as it is now, into the working folder.
void save(Window& w, const Surface& s) {
    if (!w.showing) return;  // between charts there is no picture to name
    w.hooks.save(png_bytes(s), now(w));
}

// What the user did, as far as the key waits and the playback care.
enum class Happened { nothing, key, click, redraw };

Happened handle(Window& w, const SDL_Event& e, const Surface& s) {
    switch (e.type) {
        case SDL_QUIT:
            window_closed(w);
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: window_closed(w);
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    // A window manager that ignores the minimum size is told
                    // once more; full screen is whatever the screen is.
                    const bool full = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
                    if (!full && (e.window.data1 < screen_width || e.window.data2 < screen_height))
                        SDL_SetWindowSize(w.window, std::max(e.window.data1, screen_width),
                                          std::max(e.window.data2, screen_height));
                    return Happened::redraw;
                }
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESTORED:
                    return Happened::redraw;
                case SDL_WINDOWEVENT_LEAVE:
                    w.hooks.pointer(std::nullopt, std::nullopt);
                    return Happened::nothing;
                default:
                    return Happened::nothing;
            }
        case SDL_MOUSEMOTION:
            point_at(w, e.motion.x, e.motion.y);
            return Happened::nothing;
        case SDL_MOUSEBUTTONDOWN:
            point_at(w, e.button.x, e.button.y);
            if (e.button.button == SDL_BUTTON_LEFT) w.hooks.click();
            return Happened::click;
        case SDL_KEYDOWN: {
            // A held key repeating is still the one press.
            const SDL_Keysym key = e.key.keysym;
            if (e.key.repeat != 0 || is_modifier(key.scancode)) return Happened::nothing;
            const bool alt = (key.mod & KMOD_ALT) != 0, ctrl = (key.mod & KMOD_CTRL) != 0;
            // Ctrl+C ends the program here as in the terminal. The key
            // where C is counts, so that it works in a Cyrillic layout too.
            if (ctrl && (key.scancode == SDL_SCANCODE_C || key.sym == SDLK_c)) interrupted(w);
            if (key.scancode == SDL_SCANCODE_F11 ||
                (alt && (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER))) {
                toggle_full_screen(w);
                return Happened::nothing;
            }
            if (ctrl && key.scancode == SDL_SCANCODE_S) {
                save(w, s);
                return Happened::nothing;
            }
            return Happened::key;
        }
        default:
            return Happened::nothing;
    }
}

void refresh(Window& w, const Surface& s) {
    if (!w.window || SDL_GetTicks64() - w.last_present < w.frame_ticks) return;
    // Keys pressed while the chart is still being drawn are not meant for
    // its key wait.
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(w, e, s);
    update_title(w);
    present(w, s);
}

// One frame of a played-back run; false once a key or a click asked for the
// rest at once. That key is taken here, so the key wait after it still waits.
bool frame(Window& w, const Surface& s, const ChartLayout& layout) {
    if (!w.window) return false;
    const std::uint64_t start = SDL_GetTicks64();
    show(w, &layout);
    if (!w.run_keys) w.run_keys.emplace();
    bool rest = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        const Happened h = handle(w, e, s);
        rest = rest || h == Happened::key || h == Happened::click;
    }
    update_title(w);
    present(w, s);
    // The rest of the frame's time is spent waiting for a key in the terminal.
    const std::uint64_t spent = SDL_GetTicks64() - start;
    if (w.run_keys->take(spent < w.frame_ticks ? static_cast<int>(w.frame_ticks - spent) : 0)) rest = true;
    show(w, nullptr);
    return !rest;
}

void wait_for_key(Window& w, const Surface& s, const ChartLayout& layout) {
    if (!w.window) return;
    w.run_keys.reset();
    show(w, &layout);
    // Keys and clicks from before the chart is shown are dropped, in the
    // window and in the terminal, so that every key pressed after the
    // picture appears counts; Ctrl+C and the close button still act.
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(w, e, s);
    w.hooks.key_wait_begins();
    update_title(w);
    TerminalKeys keys;
    present(w, s);
    for (;;) {
        bool redraw = false;
        while (SDL_PollEvent(&e)) {
            const Happened h = handle(w, e, s);
            if (h == Happened::key) {
                show(w, nullptr);
                return;
            }
            redraw = redraw || h == Happened::redraw;
        }
        update_title(w);
        if (redraw) present(w, s);
        if (keys.take(static_cast<int>(w.frame_ticks))) {  // sleeps a frame without a terminal
            show(w, nullptr);
            return;
        }
    }
}

}  // namespace

GraphicsIo window_graphics(ScreenHooks hooks, std::string title_note) {
    auto w = std::make_shared<Window>();
    w->hooks = std::move(hooks);
    w->frame_ticks = static_cast<std::uint64_t>(w->hooks.frame_ms);
    w->note = std::move(title_note);
    GraphicsIo io;
    io.open = [w] {
        w->hooks.opened();
        return open_window(*w, try_open);
    };
    // SDL's video started and stopped again, without a window: nothing
    // flashes on the screen.
    io.check = [w] {
        const int result = open_window(*w, start_video);
        shut_down(*w);
        return result;
    };
    io.refresh = [w](const Surface& s) { refresh(*w, s); };
    io.frame = [w](const Surface& s, const ChartLayout& layout) { return frame(*w, s, layout); };
    io.clock = [] {
        using seconds = std::chrono::duration<double>;
        return std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    io.wait_key = [w](const Surface& s, const ChartLayout& layout) { wait_for_key(*w, s, layout); };
    io.close = [w] { shut_down(*w); };
    return io;
}

}  // namespace echolab
