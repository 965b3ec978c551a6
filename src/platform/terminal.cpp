// The console on the terminal: standard input and output for the dialogue,
// the controlling terminal in single-key mode for key waits, and signal
// handlers that never leave that terminal without echo.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace echolab {
namespace {

// A signal handler can reach only what is static, and it must put the
// terminal back as it found it: so the terminal, its mode at start and
// whether a key wait has changed that mode live here, file-wide.
int tty = -1;                           // the controlling terminal, -1 without one
struct termios saved_mode {};           // its mode when the program started
struct termios key_mode {};             // single keys: no echo, no Enter
volatile std::sig_atomic_t changed = 0; // a key wait has it in key_mode

void put_back() {
    if (changed) tcsetattr(tty, TCSANOW, &saved_mode);
    changed = 0;
}

extern "C" void on_signal(int sig) {
    // tcsetattr and _exit are async-signal-safe; nothing else is done here.
    if (changed) tcsetattr(tty, TCSANOW, &saved_mode);
    _exit(128 + sig);
}

void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Ctrl+Z during a key wait: the shell gets its terminal back as it was, and
// the key wait gets its mode again when the program is continued.
extern "C" void on_stop(int sig) {
    const int saved_errno = errno;
    if (changed) tcsetattr(tty, TCSANOW, &saved_mode);
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigaction(sig, &stop, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(sig);  // stopped here until continued
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    catch_signal(sig, on_stop);
    if (changed) tcsetattr(tty, TCSANOW, &key_mode);
    errno = saved_errno;
}

void install_handlers() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        catch_signal(sig, sig == SIGTSTP ? on_stop : on_signal);
    }
}

// Opens the controlling terminal once and remembers its mode.
void open_terminal() {
    if (tty >= 0) return;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (tcgetattr(fd, &saved_mode) != 0) {
        close(fd);
        return;
    }
    key_mode = saved_mode;
    key_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    tty = fd;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody reads our output any more
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A line longer than this is handed over in pieces, so that input without
// line breaks (a binary file) cannot grow the buffer without end.
constexpr std::size_t longest_line = 64 * 1024;

struct Input {
    std::string pending;  // read from standard input, not yet handed over
    bool ended = false;
};

std::optional<std::string> next_line(Input& in) {
    for (;;) {
        const std::size_t end = in.pending.find('\n');
        if (end != std::string::npos || in.pending.size() >= longest_line) {
            const std::size_t take =
                end != std::string::npos ? end + 1 : longest_line;
            std::string line = in.pending.substr(0, take);
            in.pending.erase(0, take);
            return line;
        }
        if (in.ended) {
            if (in.pending.empty()) return std::nullopt;
            return std::exchange(in.pending, std::string());
        }
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            in.ended = true;  // end of input, or a terminal that went away
            continue;
        }
        in.pending.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

TerminalKeys::TerminalKeys() {
    open_terminal();
    if (tty < 0) return;
    changed = 1;  // set first: a signal in between restores, harmlessly
    if (tcsetattr(tty, TCSANOW, &key_mode) != 0) {
        put_back();
        return;
    }
    active_ = true;
}

TerminalKeys::~TerminalKeys() {
    if (active_) put_back();
}

bool TerminalKeys::take(int timeout_ms) {
    if (!active_) {
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
        return false;
    }
    struct pollfd p {tty, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    while (ready < 0 && errno == EINTR && timeout_ms < 0) ready = poll(&p, 1, timeout_ms);
    if (ready <= 0) return false;
    // One keystroke may be several bytes (a Cyrillic letter, an arrow key's
    // escape sequence); they arrive together and are taken together.
    char buffer[64];
    ssize_t n = read(tty, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR) n = read(tty, buffer, sizeof buffer);
    // A terminal that hung up gives no key ever; waiting on would hang.
    return true;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

Console terminal_console() {
    open_terminal();
    install_handlers();
    // Xlib ends the program through exit() when the display goes away.
    static const bool hooked = std::atexit(restore_terminal) == 0;
    (void)hooked;

    const bool on_terminal = isatty(STDOUT_FILENO) == 1;
    auto input = std::make_shared<Input>();
    ConsoleIo io;
    io.write = [](std::string_view text) { write_all(STDOUT_FILENO, text); };
    io.clear = [on_terminal] { write_all(STDOUT_FILENO, on_terminal ? "\x1b[H\x1b[2J" : "\f"); };
    io.read_line = [input] { return next_line(*input); };
    io.wait_key = [] {
        TerminalKeys keys;
        if (keys.active()) keys.take(-1);
    };
    Console console;
    console.io = std::move(io);
    return console;
}

void restore_terminal() { put_back(); }

}  // namespace echolab
