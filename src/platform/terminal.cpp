// The console on the terminal: standard input and output for the dialogue,
// the controlling terminal in single-key mode for key waits, and signal
// handlers that never leave that terminal without echo.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/program_exit.h"
#include "platform/console.h"
#include "platform/terminal.h"

namespace echolab {
namespace {

// A signal handler can reach only what is static, and it must put the
// terminal back as it found it: so the terminal, its mode at start and
// whether a key wait has changed that mode live here, file-wide.
int tty = -1;                           // the controlling terminal, -1 without one
struct termios saved_mode {};           // its mode when the program started
struct termios key_mode {};             // single keys: no echo, no Enter
volatile std::sig_atomic_t changed = 0; // a key wait has it in key_mode

// Standard input, read a line at a time, with what was read but not yet
// handed over. It lives here beside the terminal because a key wait finds
// the lines typed ahead on that terminal and must hand them to the line
// reader, after what the reader holds already.
struct Input {
    std::string pending;  // read from standard input, not yet handed over
    bool ended = false;
};
Input standard_input;
bool input_is_terminal = false;  // standard input is the controlling terminal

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
    // A closed pipe is reported as EPIPE by the write, which ends the
    // program cleanly, instead of killing it with SIGPIPE mid-dialogue.
    signal(SIGPIPE, SIG_IGN);
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) {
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
    // /dev/tty is a device of its own, so it is told apart by the session:
    // only the controlling terminal knows ours.
    input_is_terminal = isatty(STDIN_FILENO) == 1 && tcgetsid(STDIN_FILENO) == getsid(0);
    key_mode = saved_mode;
    key_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    tty = fd;
}

// Output that can no longer be written (a terminal that hung up gives EIO,
// a pipe whose reader ended EPIPE, a full disk ENOSPC) ends the program with
// status 1: a dialogue nobody can see must not go on waiting for answers.
// The cause goes to standard error, if that still leads anywhere; the way
// out through main puts the terminal's mode back.
[[noreturn]] void output_lost(int error) {
    const std::string line =
        std::string("echolab: cannot write to standard output: ") + std::strerror(error) + "\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    throw ProgramExit{1};
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) output_lost(n < 0 ? errno : EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A line longer than this is handed over in pieces, so that input without
// line breaks (a binary file) cannot grow the buffer without end.
constexpr std::size_t longest_line = 64 * 1024;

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

// What reaches the terminal during a key wait besides its key. Whole lines
// were typed or pasted for the prompts that follow: when standard input is
// this terminal, they go to the line reader. Keys pressed without Enter
// before a chart was on the screen were meant for no prompt and are
// dropped, as is everything when the answers come from elsewhere.
void keep_lines(std::string_view typed) {
    const std::size_t end = typed.rfind('\n');
    if (!input_is_terminal || end == std::string_view::npos) return;
    standard_input.pending.append(typed.substr(0, end + 1));
}

// Takes everything in the terminal's input queue, without waiting.
std::string queued() {
    std::string bytes;
    for (;;) {
        struct pollfd p {tty, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return bytes;
        char buffer[4096];
        const ssize_t n = read(tty, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// The bytes of the one keystroke at the start of `bytes`: a character with
// all its UTF-8 bytes, Alt with a character (escape first), or the escape
// sequence of an arrow or function key.
std::size_t keystroke_size(std::string_view bytes) {
    const auto at = [bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.empty()) return 0;
    if (at(0) == 0x1b && bytes.size() > 1 && (bytes[1] == '[' || bytes[1] == 'O')) {
        std::size_t n = 2;
        // Parameters and intermediates, then the final byte.
        if (bytes[1] == '[')
            while (n < bytes.size() && at(n) >= 0x20 && at(n) <= 0x3f) ++n;
        return std::min(n + 1, bytes.size());
    }
    std::size_t n = at(0) == 0x1b && bytes.size() > 1 ? 2 : 1;
    while (n < bytes.size() && (at(n) & 0xc0) == 0x80) ++n;
    return n;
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
    // Only a key pressed from now on, with the chart on the screen, counts.
    keep_lines(queued());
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
    // escape sequence); they arrive together and are taken together. What
    // came with them is no key for this wait.
    char buffer[4096];
    ssize_t n = read(tty, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR) n = read(tty, buffer, sizeof buffer);
    if (n > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        keep_lines(bytes.substr(keystroke_size(bytes)));
    }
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

    // A file gets a form feed; a terminal that cannot clear (an editor's
    // shell buffer says TERM=dumb) a line break, so that the next screen
    // still starts on a line of its own.
    const char* term = std::getenv("TERM");
    const bool can_clear = term && *term && std::strcmp(term, "dumb") != 0;
    const std::string_view clear =
        isatty(STDOUT_FILENO) != 1 ? "\f" : can_clear ? "\x1b[H\x1b[2J" : "\n";
    ConsoleIo io;
    io.write = [](std::string_view text) { write_all(STDOUT_FILENO, text); };
    io.clear = [clear] { write_all(STDOUT_FILENO, clear); };
    io.read_line = [] { return next_line(standard_input); };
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
