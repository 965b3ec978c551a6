"""Shared pieces of the end-to-end tests: echolab in a real pseudo-terminal,
a private Xvfb display, the window seen through screenshots and driven with
xdotool, and the headless renderer for what the screen should show.

Every wait has a deadline, and a whole script has one too (`main`), so a
test fails instead of hanging; every process started here is ended by id.
"""

import ctypes
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback

from PIL import Image, ImageChops, ImageGrab

CLEAR = b"\x1b[H\x1b[2J"  # the console's clear on a terminal


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def show(data, limit=400):
    """A short readable excerpt of program output for failure messages."""
    text = data.decode("utf-8", "replace") if isinstance(data, bytes) else data
    if len(text) > limit:
        text = "..." + text[-limit:]
    return repr(text)


# ---------------------------------------------------------------------------
# The renderer: the same answers played headless give the expected console
# text and charts.

class Rendered:
    def __init__(self, directory, status, stderr=b""):
        self.dir = directory
        self.status = status
        self.stderr = stderr
        with open(os.path.join(directory, "console.txt"), "rb") as f:
            self.console = f.read()

    def image(self, name):
        return Image.open(os.path.join(self.dir, name)).convert("RGB")

    def terminal_text(self):
        """The console text as it arrives on a terminal, line breaks aside:
        each clear is the ANSI sequence instead of a form feed."""
        return self.console.replace(b"\f", CLEAR)


def render(renderer, answers, workdir, name="render", args=()):
    out = os.path.join(workdir, name)
    proc = subprocess.run([renderer, "-o", out, *args], input=answers.encode(),
                          capture_output=True, timeout=60)
    check(proc.returncode in (0, 1), "renderer failed: " + show(proc.stderr))
    return Rendered(out, proc.returncode, proc.stderr)


# ---------------------------------------------------------------------------
# echolab in a pseudo-terminal that is its controlling terminal.

# A shell's part, for a program that is to be stopped with Ctrl+Z: it runs
# the program as a job in its own process group in the foreground of the
# terminal (a process group whose parent is outside the session is never
# stopped) and passes its exit status on.
JOB_SHELL = """
import os, signal, sys
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTTOU])
    os.tcsetpgrp(0, os.getpgrp())
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTTOU])
    os.execv(sys.argv[1], sys.argv[1:])
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        break
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
"""


def _child_of(pid, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
        if children:
            return int(children[0])
        check(time.monotonic() < deadline, "the job did not start")
        time.sleep(0.005)


def without_answers(text, answers, to_last=False):
    """The console text of `text` (the renderer's) without the typed lines:
    what a terminal that does not echo shows; with `to_last`, only up to
    the last answer. Each answer is the first match after the one before."""
    out, pos = bytearray(), 0
    for line in answers:
        line = line.encode() if isinstance(line, str) else line
        at = text.find(line, pos)
        check(at >= 0, "answer %r is not in the text after byte %d" % (line, pos))
        out += text[pos:at]
        pos = at + len(line)
    return bytes(out if to_last else out + text[pos:])


class Session:
    """echolab with a pty as stdin, stdout, stderr and controlling terminal.

    Output is collected by a thread, so the program never blocks on a full
    pty while the test writes to it. `text` is the output with the
    terminal's line breaks ("\\r\\n") turned back into "\\n".
    """

    def __init__(self, program, env_extra=None, display=None, echo=True, as_job=False,
                 args=(), cwd=None, argv=None):
        self.master, self.slave = os.openpty()
        if not echo:
            # Echo of typed input can land between the bytes of one output
            # write; without it the output is the program's alone.
            mode = termios.tcgetattr(self.slave)
            mode[3] &= ~termios.ECHO
            termios.tcsetattr(self.slave, termios.TCSANOW, mode)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XAUTHORITY")}
        env["TERM"] = "xterm"
        env["LANG"] = "C.UTF-8"
        if display is not None:
            env["DISPLAY"] = display
        # In a sanitizer build, leaks of the system's libraries are not ours.
        env.setdefault("LSAN_OPTIONS", "suppressions=%s:print_suppressions=0" % os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "lsan-suppressions.txt"))
        # A value of None takes the variable out.
        for key, value in (env_extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.mode_before = self.stty()

        def become_terminal_owner():
            # A new session (start_new_session) takes its first terminal as
            # controlling terminal only when asked.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        # `argv`, when given, starts something else (a shell) that runs
        # the program; `pid` is then that starter's.
        if argv is None:
            argv = ([sys.executable, "-c", JOB_SHELL, program] if as_job else [program]) + list(args)
        self.proc = subprocess.Popen(
            argv, stdin=self.slave, stdout=self.slave, stderr=self.slave,
            env=env, start_new_session=True, preexec_fn=become_terminal_owner,
            close_fds=True, cwd=cwd)
        self.pid = self.proc.pid  # echolab's own
        if as_job:
            self.pid = _child_of(self.proc.pid)
        self.raw = bytearray()
        self.text = bytearray()
        self._done = 0  # bytes of raw already in text
        self._checked_against, self._checked = None, 0
        self.status = None
        self.max_rss_kib = None
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    # -- output -------------------------------------------------------------

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            with self._lock:
                if not chunk:
                    self._lock.notify_all()
                    return
                self.raw += chunk
                self._normalise()
                self._lock.notify_all()

    def _normalise(self):
        # Leaves a tail that may be the start of a "\r\n" for the next chunk.
        end = len(self.raw)
        if end > self._done and self.raw[end - 1:end] == b"\r":
            end -= 1
        self.text += bytes(self.raw[self._done:end]).replace(b"\r\n", b"\n")
        self._done = end

    def wait_until(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        with self._lock:
            while not condition():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("timed out waiting for %s; output so far: %s"
                                  % (what, show(bytes(self.text))))
                self._lock.wait(min(left, 0.05))

    def expect(self, data, timeout=10):
        """Waits until the output (from the start) contains `data`."""
        if isinstance(data, str):
            data = data.encode()
        self.wait_until(lambda: data in self.text, timeout, show(data))

    def _follows(self, expected):
        """Fails when the output so far is not the start of `expected`.
        Only bytes not checked before are compared."""
        if self._checked_against is not expected:
            self._checked_against, self._checked = expected, 0
        n = len(self.text)
        if n > len(expected) or self.text[self._checked:n] != expected[self._checked:n]:
            at = self._checked
            while at < n and at < len(expected) and self.text[at] == expected[at]:
                at += 1
            raise Failure("output differs from the expected text at byte %d:\n"
                          "  expected: %s\n  got:      %s"
                          % (at, show(expected[max(0, at - 300):at + 100]),
                             show(bytes(self.text[max(0, at - 300):at + 100]))))
        self._checked = n

    def reach(self, prefix, timeout=10):
        """Waits until the whole output is exactly `prefix`; fails early
        when it goes elsewhere."""
        def there():
            self._follows(prefix)
            return len(self.text) == len(prefix)
        self.wait_until(there, timeout, "the output to reach " + show(prefix[-120:]))

    # -- input --------------------------------------------------------------

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        view = memoryview(data)
        deadline = time.monotonic() + 20
        while view:
            check(time.monotonic() < deadline, "the program stopped reading its input")
            try:
                n = os.write(self.master, view)
            except BlockingIOError:
                n = 0
            if n == 0:
                time.sleep(0.005)
            view = view[n:]

    def type_along(self, expected, answers, timeout=10, start=0):
        """Types `answers` line by line, each when the output has reached
        exactly the text before it in `expected` (the renderer's console
        text for the same answers), and fails as soon as the output goes
        elsewhere. Typing starts at `start` in `expected`; returns the
        position after the last answer."""
        pos = start
        for line in answers:
            line = line.encode() if isinstance(line, str) else line
            at = expected.find(line, pos)

            def waiting_for_it():
                nonlocal at
                self._follows(expected)
                # The same text inside output that went on is no prompt.
                while 0 <= at < len(self.text):
                    at = expected.find(line, at + 1)
                check(at >= 0, "answer %r is not in the expected text after byte %d"
                      % (line, pos))
                return len(self.text) == at

            self.wait_until(waiting_for_it, timeout, "the prompt for %r" % line)
            self.send(line)
            pos = at + len(line)
        return pos

    # -- the terminal's mode -------------------------------------------------

    def stty(self):
        return subprocess.run(["stty", "-g"], stdin=self.slave, capture_output=True,
                              text=True, timeout=10, check=True).stdout.strip()

    def in_key_mode(self):
        """True while a key wait has the terminal in single-key mode. The
        line editor's mode at a question has no ICANON either, but it turns
        IEXTEN off, which a key wait leaves as it was."""
        lflag = termios.tcgetattr(self.slave)[3]
        return not lflag & termios.ICANON and bool(lflag & termios.IEXTEN)

    def in_line_mode(self):
        """True while the line editor has the terminal at a question."""
        lflag = termios.tcgetattr(self.slave)[3]
        return not lflag & (termios.ICANON | termios.IEXTEN)

    def wait_line_mode(self, timeout=10):
        self.wait_until(self.in_line_mode, timeout, "the line editor to take the terminal")

    def wait_key_mode(self, timeout=10):
        deadline = time.monotonic() + timeout
        while not self.in_key_mode():
            check(self.proc.poll() is None,
                  "the program ended (status %s) instead of waiting for a key; output: %s"
                  % (self.proc.returncode, show(bytes(self.text))))
            check(time.monotonic() < deadline,
                  "timed out waiting for a key wait; output: " + show(bytes(self.text)))
            time.sleep(0.005)

    # -- the end ------------------------------------------------------------

    def wait(self, timeout=20):
        """The exit status; also records the peak resident memory."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                raise Failure("the program did not end; output: " + show(bytes(self.text)))
            time.sleep(0.01)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.status = self.proc.returncode
        self.max_rss_kib = usage.ru_maxrss
        return self.status

    def close(self):
        if self.proc.returncode is None and self.proc.poll() is None:
            if self.pid != self.proc.pid:
                # The job first, while its shell still holds it as a child.
                with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                    if str(self.pid) in f.read().split():
                        os.kill(self.pid, signal.SIGKILL)
            self.proc.kill()
            self.proc.wait(5)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def check_ended(self, status, timeout=20):
        got = self.wait(timeout)
        check(got == status, "exit status %s, expected %s; output: %s"
              % (got, status, show(bytes(self.text))))
        # Output still in flight is read before the terminal is checked.
        time.sleep(0.02)
        mode = self.stty()
        check(mode == self.mode_before,
              "terminal not restored:\n  before: %s\n  after:  %s" % (self.mode_before, mode))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------
# A private X display and the echolab window on it.

class Xvfb:
    def __init__(self, size="1600x1200x24"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            check(time.monotonic() < deadline and self.proc.poll() is None,
                  "Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb gave no display number")
        self.display = ":" + number.strip().decode()

    def run(self, *args, timeout=10):
        # A UTF-8 locale, so that xdotool reads the window's Cyrillic title.
        env = dict(os.environ, DISPLAY=self.display, LC_ALL="C.UTF-8")
        return subprocess.run(list(args), env=env, capture_output=True, text=True,
                              timeout=timeout)


    def find_window(self, timeout=10):
        """The id of the echolab window, once it is shown. It is found by
        its class: its title changes with what the pointer is over."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.run("xdotool", "search", "--onlyvisible", "--classname", "^echolab$")
            ids = found.stdout.split()
            if ids:
                return ids[0]
            check(time.monotonic() < deadline, "no echolab window appeared")
            time.sleep(0.02)

    def has_window(self):
        found = self.run("xdotool", "search", "--onlyvisible", "--classname", "^echolab$")
        return bool(found.stdout.split())

    def wait_no_window(self, timeout=10, what="the window closed"):
        """Waits until no echolab window is shown: a window is destroyed
        after the program has gone on, and the X server may see it later."""
        deadline = time.monotonic() + timeout
        while self.has_window():
            check(time.monotonic() < deadline, "timed out waiting for " + what)
            time.sleep(0.02)

    def wait_window_manager(self, timeout=10):
        """Waits until a window manager runs on the display: it names its
        check window on the root window once it manages windows."""
        deadline = time.monotonic() + timeout
        while "window id #" not in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout:
            check(time.monotonic() < deadline, "no window manager started on " + self.display)
            time.sleep(0.02)

    def wait_managed(self, window, timeout=10):
        """Waits until the window manager has taken the window on: it gives
        the window its WM_STATE when it has framed and mapped it."""
        deadline = time.monotonic() + timeout
        while "WM_STATE" not in self.run("xprop", "-id", window, "WM_STATE").stdout:
            check(time.monotonic() < deadline, "the window manager did not take the window on")
            time.sleep(0.02)

    def title(self, window):
        return self.run("xdotool", "getwindowname", window).stdout.rstrip("\n")

    def wait_title(self, window, expected, timeout=10, what=None):
        """Waits until the window's title is `expected` (a string, or a test
        of the title that `what` describes); returns the title."""
        deadline = time.monotonic() + timeout
        while True:
            title = self.title(window)
            if (expected(title) if callable(expected) else title == expected):
                return title
            check(time.monotonic() < deadline, "the window's title is %r, not %s"
                  % (title, what or repr(expected)))
            time.sleep(0.02)

    def view(self, window):
        """The whole factor the picture is shown at and its top left corner
        in the window."""
        _, _, w, h = self.geometry(window)
        scale = max(1, min(w // 640, h // 480))
        return scale, (w - 640 * scale) // 2, (h - 480 * scale) // 2

    def point(self, window, x, y, click=False):
        """Moves the pointer onto the middle of chart pixel (x, y); clicks
        there when asked."""
        scale, left, top = self.view(window)
        self.run("xdotool", "mousemove", "--window", window,
                 str(left + x * scale + scale // 2), str(top + y * scale + scale // 2))
        if click:
            self.run("xdotool", "click", "1")

    def geometry(self, window):
        """Where the window's own area is on the screen, and its size; under
        a window manager too, whose frame holds the window."""
        info = self.run("xwininfo", "-id", window)
        check(info.returncode == 0, "xwininfo on window %s: %s" % (window, info.stderr.strip()))
        values = dict(line.strip().split(":", 1) for line in info.stdout.splitlines() if ":" in line)
        return tuple(int(values[k].strip()) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                        "Width", "Height"))

    def screenshot(self, window):
        x, y, w, h = self.geometry(window)
        return ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=self.display).convert("RGB")

    def wait_view(self, window, matches, expected, timeout=10, what="the chart"):
        """Waits until a screenshot of the window `matches`; returns it. On
        failure the last one is saved beside `expected`."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot(window)
            if matches(shot):
                return shot
            if time.monotonic() > deadline:
                path = save_failure(shot, expected, what)
                raise Failure("the window does not show %s (size %s); see %s"
                              % (what, shot.size, path))
            time.sleep(0.03)

    def wait_picture(self, window, expected, timeout=10, what="the chart"):
        """Waits until the window shows exactly `expected`: a 640 x 480 chart
        as the window shows it at its size, scaled by the largest whole
        factor that fits and centred on black."""
        def matches(shot):
            want = fitted(expected, shot.size) if expected.size == (640, 480) else expected
            return shot.size == want.size and ImageChops.difference(shot, want).getbbox() is None
        return self.wait_view(window, matches, expected, timeout, what)

    def key(self, window, key="space"):
        self.run("xdotool", "windowfocus", "--sync", window)
        self.run("xdotool", "key", key)

    def resize(self, window, width, height, sync=True):
        """Moves the window to the top left, so that all of it stays on the
        screen, and asks for the size; with `sync`, waits until the window
        has it. A size the window refuses (below its smallest) may never be
        seen, so the caller waits for what follows instead."""
        self.run("xdotool", "windowmove", "--sync", window, "0", "0")
        self.run("xdotool", "windowsize", *(["--sync"] if sync else []), window, str(width), str(height))

    def close_window(self, window):
        """What a window manager does when the close button is clicked: a
        WM_DELETE_WINDOW message to the window."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                   ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        dpy = x11.XOpenDisplay(self.display.encode())
        check(dpy, "cannot open the display")
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
        x11.XCloseDisplay(dpy)

    def windows_made_during(self, action):
        """How many windows any client made on the display (as children of
        the root window, shown or not) while `action()` ran."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        substructure_notify, create_notify = 1 << 19, 16
        dpy = x11.XOpenDisplay(self.display.encode())
        check(dpy, "cannot open the display")
        try:
            x11.XSelectInput(dpy, x11.XDefaultRootWindow(dpy), substructure_notify)
            x11.XSync(dpy, 0)  # the server sends from here on
            action()
            x11.XSync(dpy, 0)
            event = (ctypes.c_long * 24)()
            made = 0
            while x11.XPending(dpy):
                x11.XNextEvent(dpy, event)
                made += ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == create_notify
            return made
        finally:
            x11.XCloseDisplay(dpy)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def fitted(chart, size):
    """The chart as a window of `size` shows it: scaled pixel for pixel by
    the largest whole factor that fits, centred, with black around it."""
    w, h = size
    scale = max(1, min(w // chart.size[0], h // chart.size[1]))
    picture = Image.new("RGB", size)
    picture.paste(chart.resize((chart.size[0] * scale, chart.size[1] * scale), Image.NEAREST),
                  ((w - chart.size[0] * scale) // 2, (h - chart.size[1] * scale) // 2))
    return picture


def failure_dir():
    """Where failing comparisons leave their pictures for a person to see:
    the working directory, which under CTest is in the build tree."""
    path = os.path.join(os.getcwd(), "e2e-failures")
    os.makedirs(path, exist_ok=True)
    return path


def save_failure(actual, expected, what):
    stem = os.path.join(failure_dir(), "%s-%d" % ("".join(c if c.isalnum() else "-" for c in what),
                                                  os.getpid()))
    actual.save(stem + "-actual.png")
    expected.save(stem + "-expected.png")
    if actual.size == expected.size:
        ImageChops.difference(actual, expected).point(lambda v: 255 if v else 0).save(
            stem + "-diff.png")
    return stem + "-*.png"


def wait_stopped(pid, timeout=5):
    """Waits until the process is stopped, as /proc tells."""
    deadline = time.monotonic() + timeout
    while True:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] in ("T", "t"):
                return
        check(time.monotonic() < deadline, "the program did not stop")
        time.sleep(0.0005)


# ---------------------------------------------------------------------------
# Answers and running a script's cases.

ONE_BARRIER = ["1\n", "1\n", "100\n", "0.5\n", "1500\n", "0\n"]


class Mt19937:
    """The standard Mersenne Twister, as the C++ library's std::mt19937."""

    def __init__(self, seed):
        self.mt = [0] * 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            self.mt[i] = (1812433253 * (self.mt[i - 1] ^ (self.mt[i - 1] >> 30)) + i) & 0xFFFFFFFF
        self.index = 624

    def __call__(self):
        if self.index >= 624:
            for i in range(624):
                y = (self.mt[i] & 0x80000000) | (self.mt[(i + 1) % 624] & 0x7FFFFFFF)
                self.mt[i] = self.mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y


def uniform_whole(rng, low, high):
    """echolab's own uniform_whole (src/app/lab_task.cpp): the lowest
    2^32 mod span outputs are thrown away, the rest taken modulo span."""
    span = high - low + 1
    rejected = ((1 << 32) - span) % span
    while True:
        x = rng()
        if x >= rejected:
            return low + x % span


def sanitized(program):
    """True for a build with AddressSanitizer, whose memory use is its own."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def random_stack_answers(n, koef, seed, intensity=1, repeat=0):
    """What a student types for the random stacks of tests/support/stacks.h
    (random_849 is n = 849, koef 0.3, seed 849)."""
    rng = Mt19937(seed)
    lines = ["%d\n" % intensity, "%d\n" % n]
    for _ in range(n):
        mm = uniform_whole(rng, 1, 300)
        speed = uniform_whole(rng, 1200, 1900)
        lines += ["%d\n" % mm, "%.9g\n" % float(ctypes.c_float(koef).value), "%d\n" % speed, "0\n"]
    lines.append("%d\n" % repeat)
    return lines


def caught_answers(n=99, repeat=0):
    """The slowest kind of stack the dialogue takes: n barriers at 12 mm and
    one at 240 mm, all at 1600 m/s, with n different reflection coefficients
    from 6e-8 to 1.2e-7. Every ray is caught in the cluster, so once the ray
    table is full all 850 rays split at every barrier of it in every step,
    all the splits taking different shares (caught_distinct of
    tests/support/stacks.h): a few tenths of a second of run with n = 99
    and about a second with n = 848, and seconds in a window that shows
    every step."""
    lines = ["1\n", "%d\n" % (n + 1)]
    for i in range(n):
        lines += ["12\n", "%.9g\n" % (6e-8 + 6e-8 * i / (n - 1)), "1600\n", "0\n"]
    return lines + ["240\n", "1e-7\n", "1600\n", "0\n", "%d\n" % repeat]


def main(cases, timeout=240):
    """Runs each case(echolab, renderer, workdir), reports each, and exits
    non-zero when one fails. The whole script has a hard deadline, `timeout`
    with 8 cores or more and longer in proportion on fewer: it stops a hang,
    and a small machine is no hang."""
    echolab, renderer = sys.argv[1], sys.argv[2]
    timeout = int(timeout * max(1.0, 8 / len(os.sched_getaffinity(0))))

    def out_of_time(*_):
        raise Failure("the script ran past its deadline of %d s" % timeout)
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(timeout)
    failed = 0
    for case in cases:
        workdir = tempfile.mkdtemp(prefix="echolab-e2e-")
        started = time.monotonic()
        try:
            case(echolab, renderer, workdir)
            print("PASS %s (%.1f s)" % (case.__name__, time.monotonic() - started), flush=True)
        except Exception:
            failed += 1
            print("FAIL %s" % case.__name__, flush=True)
            traceback.print_exc()
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    sys.exit(1 if failed else 0)
