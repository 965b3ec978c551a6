// The console on the terminal: standard input and output for the dialogue,
// the controlling terminal in single-key mode for key waits, and signal
// handlers that never leave that terminal without echo.
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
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
// Between the questions while answers are edited in place: lines, no echo,
// so that a line typed ahead shows once, after the question it answers.
struct termios quiet_mode {};
volatile std::sig_atomic_t changed = 0; // the terminal is not in saved_mode
volatile std::sig_atomic_t resumed = 0; // continued after Ctrl+Z, not yet seen
bool editing = false;                   // answers are edited with libedit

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

// The mode between key waits and questions.
void between_mode() {
    if (editing) {
        changed = 1;
        tcsetattr(tty, TCSANOW, &quiet_mode);
    } else {
        if (changed) tcsetattr(tty, TCSANOW, &saved_mode);
        changed = 0;
    }
}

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
    // Whatever mode it is in (a key wait, a question being edited) comes
    // back when the program is continued.
    struct termios mode {};
    const bool had_mode = changed && tcgetattr(tty, &mode) == 0;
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
    if (had_mode) tcsetattr(tty, TCSANOW, &mode);
    resumed = 1;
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
    quiet_mode = saved_mode;
    quiet_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // A Ctrl+D typed here, before the editor takes the terminal, must reach
    // it as Ctrl+D: the line discipline would keep it as its end-of-file
    // mark, which reads as a NUL byte once the editor's mode is set.
    quiet_mode.c_cc[VEOF] = _POSIX_VDISABLE;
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

// 0 when all of it was written, else the cause.
int write_or_error(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void write_all(int fd, std::string_view text) {
    if (const int error = write_or_error(fd, text)) output_lost(error);
}

// What was written since the last answer was taken: the question on the
// screen, shown again when the program is continued after Ctrl+Z (the
// shell has written its own lines over it by then).
std::string question;
constexpr std::size_t longest_question = 16 * 1024;

void note_output(std::string_view text) {
    question.append(text);
    if (question.size() > longest_question) question.erase(0, question.size() - longest_question);
}

// The question's last line, which an edited answer follows on the screen.
std::string_view question_end() {
    const std::size_t end = question.rfind('\n');
    return std::string_view(question).substr(end == std::string::npos ? 0 : end + 1);
}

// Line editing (libedit) where a person types the answers: arrows, Home,
// End, Backspace and Delete edit the answer, Up and Down bring back the
// session's earlier ones. Its prompt is the question's last line, which is
// on the screen already: its output passes over those bytes once.
struct Editor {
    EditLine* line = nullptr;
    History* history = nullptr;
    std::string prompt;          // the question's last line
    std::string_view on_screen;  // what of the editor's output the screen shows already
    int error = 0;               // why its output could not be written
};
Editor editor;

// Called inside libedit, which is C: it reports a failure, never throws.
void show_question_again() {
    resumed = 0;
    std::string_view whole = question;
    if (!editor.line) {
        if (const int error = write_or_error(STDOUT_FILENO, whole)) editor.error = error;
        return;
    }
    // The editor shows its own line, the question's last one, itself.
    whole.remove_suffix(question_end().size());
    if (const int error = write_or_error(STDOUT_FILENO, whole)) editor.error = error;
    el_set(editor.line, EL_REFRESH);
}

ssize_t editor_write(void*, const char* data, std::size_t size) {
    std::string_view text(data, size);
    while (!editor.on_screen.empty() && !text.empty()) {
        if (text.front() != editor.on_screen.front()) {
            editor.on_screen = {};
            break;
        }
        text.remove_prefix(1);
        editor.on_screen.remove_prefix(1);
    }
    if (const int error = write_or_error(STDOUT_FILENO, text)) {
        editor.error = error;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

const char* editor_prompt(EditLine*) { return editor.prompt.c_str(); }

// One byte from the terminal; false at its end. Continued after Ctrl+Z,
// the question is shown again.
bool read_byte(unsigned char& byte) {
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) {
            if (resumed) show_question_again();
            continue;
        }
        return false;
    }
}

// One character for libedit, decoded from UTF-8 whatever the locale.
int editor_read(EditLine*, wchar_t* out) {
    unsigned char lead = 0;
    if (!read_byte(lead)) return 0;
    const int more = lead < 0x80 ? 0 : lead >= 0xf0 && lead < 0xf8 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
    if (more < 0) {
        *out = 0xfffd;
        return 1;
    }
    char32_t c = more == 0 ? lead : lead & (0x3f >> more);
    for (int k = 0; k < more; ++k) {
        unsigned char next = 0;
        if (!read_byte(next)) return 0;
        c = (c << 6) | (next & 0x3f);
    }
    *out = static_cast<wchar_t>(c);
    return 1;
}

// Ctrl+D: on an empty answer the end of input, as without the editor (and
// without writing "^D"); elsewhere it deletes the character under the
// cursor.
unsigned char editor_end_of_input(EditLine* line, int) {
    const LineInfo* info = el_line(line);
    if (info->buffer == info->lastchar) return CC_EOF;
    if (info->cursor == info->lastchar) return CC_NORM;
    el_cursor(line, 1);
    el_deletestr(line, 1);
    return CC_REFRESH;
}

void start_editor() {
    static const cookie_io_functions_t functions{nullptr, editor_write, nullptr, nullptr};
    std::FILE* out = fopencookie(nullptr, "w", functions);
    if (!out) return;
    editor.line = el_init_fd("echolab", stdin, out, stderr, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
    if (!editor.line) return;
    editor.history = history_init();
    HistEvent event;
    history(editor.history, &event, H_SETSIZE, 100);
    el_set(editor.line, EL_EDITOR, "emacs");
    // Its mode would turn a line feed that arrives while an answer is edited
    // into a carriage return; lines pasted ahead must stay lines.
    el_set(editor.line, EL_SETTY, "-d", "-inlcr", nullptr);
    el_set(editor.line, EL_PROMPT, editor_prompt);
    el_set(editor.line, EL_GETCFN, editor_read);
    el_set(editor.line, EL_HIST, history, editor.history);
    el_set(editor.line, EL_ADDFN, "echolab-end-of-input", "End of input, or delete a character",
           editor_end_of_input);
    el_set(editor.line, EL_BIND, "^D", "echolab-end-of-input", nullptr);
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
        if (n < 0 && errno == EINTR) {
            if (resumed) show_question_again();
            continue;
        }
        if (n <= 0) {
            in.ended = true;  // end of input, or a terminal that went away
            continue;
        }
        in.pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// A whole line of what is pending, if there is one.
std::optional<std::string> pending_line(Input& in) {
    const std::size_t end = in.pending.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = in.pending.substr(0, end + 1);
    in.pending.erase(0, end + 1);
    return line;
}

// An answer edited on the terminal. Lines kept from a key wait come first,
// shown after the question as if typed there.
std::optional<std::string> edited_line(Input& in) {
    if (std::optional<std::string> line = pending_line(in)) {
        write_all(STDOUT_FILENO, *line);
        return line;
    }
    editor.prompt = question_end();
    editor.on_screen = editor.prompt;
    editor.error = 0;
    // Its output is converted in the C library's character type.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    int count = 0;
    const char* got = el_gets(editor.line, &count);
    std::string line = got && count > 0 ? std::string(got, static_cast<std::size_t>(count)) : "";
    if (utf8) std::setlocale(LC_CTYPE, before.c_str());
    between_mode();  // libedit leaves the mode it found; typed-ahead lines stay unechoed
    if (editor.error) output_lost(editor.error);
    if (line.empty()) {
        in.ended = true;  // Ctrl+D, or a terminal that hung up
        return std::nullopt;
    }
    const std::string_view answer = std::string_view(line).substr(0, line.find_last_not_of("\r\n") + 1);
    if (!answer.empty() && answer.find_first_not_of(" \t") != std::string_view::npos) {
        HistEvent event;
        history(editor.history, &event, H_ENTER, std::string(answer).c_str());
    }
    return line;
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

// A held key repeats: the terminal sends its keystroke again and again, the
// first time a quarter to two thirds of a second after the press, then some
// 10 to 40 times a second. A terminal does not tell a repeat from a press,
// so the timing does. The same keystroke sooner than any first repeat is a
// press (a quick double press); within the usual first delay it may be
// either, and is a press only if no more of it follows within the gap
// between two repeats; once repeating, each one within the first delay is a
// repeat (the same key pressed again that soon after letting it go waits
// for another press). Only a press ends a key wait.
using Clock = std::chrono::steady_clock;
constexpr auto soonest_first_repeat = std::chrono::milliseconds(200);
constexpr auto first_repeat = std::chrono::milliseconds(700);
constexpr auto next_repeat = std::chrono::milliseconds(150);

struct HeldKey {
    std::string keystroke;                       // the last one that came
    Clock::time_point at{};                      // when
    bool repeating = false;                      // it was a repeat
    std::optional<Clock::time_point> undecided;  // it came again: a press, unless more follows
};
HeldKey held;

// The last keystroke of what was typed without Enter at the end of `bytes`.
std::string_view last_keystroke(std::string_view bytes) {
    const std::size_t line_end = bytes.rfind('\n');
    if (line_end != std::string_view::npos) bytes.remove_prefix(line_end + 1);
    std::string_view last;
    while (!bytes.empty()) {
        const std::size_t n = keystroke_size(bytes);
        last = bytes.substr(0, n);
        bytes.remove_prefix(n);
    }
    return last;
}

int milliseconds_until(Clock::time_point then) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(then - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

TerminalKeys::TerminalKeys() {
    open_terminal();
    if (tty < 0) return;
    changed = 1;  // set first: a signal in between restores, harmlessly
    if (tcsetattr(tty, TCSANOW, &key_mode) != 0) {
        between_mode();
        return;
    }
    active_ = true;
    // Only a key pressed from now on, with the chart on the screen, counts;
    // a key held from before goes on repeating and is no press.
    const std::string before = queued();
    keep_lines(before);
    if (const std::string_view key = last_keystroke(before); !key.empty())
        held = HeldKey{std::string(key), Clock::now(), true, std::nullopt};
}

TerminalKeys::~TerminalKeys() {
    if (active_) between_mode();
}

bool TerminalKeys::take(int timeout_ms) {
    if (!active_) {
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
        return false;
    }
    const std::optional<Clock::time_point> deadline =
        timeout_ms < 0 ? std::nullopt : std::optional(Clock::now() + std::chrono::milliseconds(timeout_ms));
    for (;;) {
        int wait_ms = deadline ? milliseconds_until(*deadline) : -1;
        if (held.undecided) {
            const int decided_in = milliseconds_until(*held.undecided + next_repeat);
            wait_ms = wait_ms < 0 ? decided_in : std::min(wait_ms, decided_in);
        }
        struct pollfd p {tty, POLLIN, 0};
        const int ready = poll(&p, 1, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        const Clock::time_point now = Clock::now();
        if (ready <= 0) {
            if (held.undecided && now >= *held.undecided + next_repeat) {
                held.undecided.reset();  // nothing followed it: a press
                return true;
            }
            if (ready < 0 || (deadline && now >= *deadline)) return false;
            continue;
        }
        // One keystroke may be several bytes (a Cyrillic letter, an arrow
        // key's escape sequence); they arrive together and are taken
        // together. What came with them is no key for this wait.
        char buffer[4096];
        ssize_t n = read(tty, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR) n = read(tty, buffer, sizeof buffer);
        // A terminal that hung up gives no key ever; waiting on would hang.
        if (n <= 0) return true;
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        const std::string_view key = bytes.substr(0, keystroke_size(bytes));
        const std::string_view rest = bytes.substr(key.size());
        keep_lines(rest);
        const bool same = key == held.keystroke;
        const auto since = now - held.at;
        // Several of it at once, one more soon after an undecided one, or
        // one more after a repeat (a busy machine may space those out
        // beyond the gap between two): the key is held.
        const bool repeat = same && (rest.starts_with(key) || (held.undecided && since < next_repeat) ||
                                     (held.repeating && since < first_repeat));
        const bool maybe = same && !repeat && since >= soonest_first_repeat && since < first_repeat;
        if (repeat || maybe) {
            held.at = now;
            held.repeating = repeat;
            held.undecided = maybe ? std::optional(now) : std::nullopt;
            if (const std::string_view last = last_keystroke(rest); !last.empty() && last != key)
                held = HeldKey{std::string(last), now, true, std::nullopt};
            continue;
        }
        held = HeldKey{std::string(last_keystroke(bytes)), now, false, std::nullopt};
        return true;
    }
}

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
    // Answers are edited in place where a person types them: input and
    // output on this terminal, which can move its cursor and echoes what is
    // typed (a test or a script that turned echo off gets plain lines).
    editing = tty >= 0 && input_is_terminal && isatty(STDOUT_FILENO) == 1 && can_clear &&
              (saved_mode.c_lflag & ECHO) && (saved_mode.c_lflag & ICANON);
    if (editing) {
        start_editor();
        editing = editor.line != nullptr;
        between_mode();
    }
    ConsoleIo io;
    io.write = [](std::string_view text) {
        write_all(STDOUT_FILENO, text);
        note_output(text);
    };
    io.clear = [clear] {
        write_all(STDOUT_FILENO, clear);
        question.clear();
    };
    io.read_line = [] {
        std::optional<std::string> line =
            editing ? edited_line(standard_input) : next_line(standard_input);
        question.clear();
        return line;
    };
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
