"""echolab in a pseudo-terminal: without a display, the graphics error
before the first question; with one (a private Xvfb, shared by the cases)
the dialogue, the window's two charts passed from the terminal, end of
input, signals, pasted garbage, and the command line; and a display that
goes away before the window opens."""

import fcntl
import os
import random
import select
import signal
import subprocess
import termios
import time

import e2e_support as e2e
from e2e_support import CLEAR, check

GRAPHICS_ERROR = ("Graphics error: Graphics hardware not detected\n\n\n"
                  "        Press что-нибудь ... ").encode()
NOT_A_NUMBER = "Это не число. Повторите ввод.\n".encode()
INPUT_ENDED = "\nВвод закончился.\n".encode()
# What a machine without a display is told before the first question.
NO_DISPLAY = "Graphics error: Graphics hardware not detected\n".encode()
REPEAT = "Еще цикл? (1/0)".encode()
REPORT_LINE = "Время:   0.71\tИнтенс.:   50.00".encode()  # the one-barrier stack's

xvfb = None  # the display of the cases that need one


def on_display(echolab, **session):
    """echolab in a pty with the shared display; the run shows at once, so
    that the charts wait for their keys straight away."""
    return e2e.Session(echolab, display=xvfb.display, args=["--pace", "instant"], **session)


def to_report_key_wait(session, rendered, expected=None, clear=CLEAR, start=0):
    """From the window's first chart on: a key typed in the terminal for
    each chart once the window shows it (one typed before would not
    count), then the echo report up to its key wait. Returns where the
    report ends in `expected`, the renderer's text for the same answers;
    without it, the one-barrier stack's report is waited for."""
    window = xvfb.find_window()
    for name in ("01-paths.png", "01-echoes.png"):
        xvfb.wait_picture(window, rendered.image(name), what=name)
        session.wait_key_mode()
        session.send(" ")
    end = None
    if expected is None:
        session.expect(REPORT_LINE)
    else:
        end = expected.index(clear + REPEAT, start)
        session.reach(expected[:end])
    session.wait_key_mode()
    return end


def to_the_end(session, rendered, expected, clear=CLEAR, start=0):
    """The charts, the report and its key, then no more cycles: status 0,
    and the terminal showed exactly `expected`."""
    end = to_report_key_wait(session, rendered, expected, clear, start)
    session.send("k")
    session.type_along(expected, ["0\n"], start=end)
    session.check_ended(0)
    check(bytes(session.text) == expected, "the text differs from the renderer's: "
          + e2e.show(bytes(session.text)))


def _unused_display():
    """A display name no X server answers at."""
    number = 700
    while os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
        number += 1
    return ":%d" % number


def no_display_said_before_the_first_question(echolab, renderer, workdir):
    """Without a display, or with DISPLAY naming one where no X server
    answers, the program says so with the graphics error's text before it
    asks anything and ends with 1: the terminal is as it was, and the lines
    typed ahead are not read (they stay for the shell)."""
    typed = "".join(e2e.ONE_BARRIER).encode()
    for display in (None, _unused_display()):
        with e2e.Session(echolab, display=display, echo=False) as s:
            s.send(typed)
            s.check_ended(1)
            check(bytes(s.text) == NO_DISPLAY, "DISPLAY=%s: %s" % (display, e2e.show(bytes(s.text))))
            left = b""
            while len(left) < len(typed):
                ready, _, _ = select.select([s.slave], [], [], 10)
                check(ready, "DISPLAY=%s: the typed lines were read; left: %r" % (display, left))
                left += os.read(s.slave, 4096)
            check(left == typed, "DISPLAY=%s: left unread: %r" % (display, left))


def no_window_to_check_the_display(echolab, renderer, workdir):
    """Checking the display at the start makes no window, shown or hidden:
    nothing flashes before the first question. The window of a whole
    session is seen, so the count is not blind."""
    def to_first_question():
        with on_display(echolab) as s:
            s.expect("(O/1) :_____ ")
            s.send("\x04")
            s.check_ended(1)
    made = xvfb.windows_made_during(to_first_question)
    check(made == 0, "%d windows made before the first question" % made)

    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)

    def whole_session():
        with on_display(echolab) as s:
            pos = s.type_along(rendered.terminal_text(), e2e.ONE_BARRIER)
            to_the_end(s, rendered, rendered.terminal_text(), start=pos)
    made = xvfb.windows_made_during(whole_session)
    check(made >= 1, "the session's window was not seen")


def display_gone_before_the_window(echolab, renderer, workdir):
    """A display that was there at the start and is gone when the window is
    to open: the graphics error after the last answer, and its key."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER), workdir)
    with e2e.Xvfb("800x600x24") as own, e2e.Session(echolab, display=own.display) as s:
        s.expect("(O/1) :_____ ")
        own.stop()
        pos = s.type_along(rendered.terminal_text(), e2e.ONE_BARRIER)
        expected = rendered.terminal_text()[:pos] + CLEAR + GRAPHICS_ERROR
        s.reach(expected)
        s.wait_key_mode()
        s.send("q")  # one key, no Enter, not echoed
        s.check_ended(1)
        check(bytes(s.text) == expected, "more output after the key: " + e2e.show(bytes(s.text)))


def whole_dialogue_typed(echolab, renderer, workdir):
    """A dialogue with refused and mistyped values, and one that ends on the
    give-up screen, typed as a student types: the terminal shows exactly
    the renderer's text."""
    refusals = ["1\n", "abc\n", "0\n", "2\n",
                "301\n", "-20\n", "1.1\n", "0.5\n", "1199\n", "1500\n", "2\n", "0.5\n",
                "300\n", "x1\n", "1\n", "1900\n", "1\n"]
    give_up = ["0\n", "1\n", "100\n", "-1\n", "2\n", "3\n", "4\n", "50\n", "5\n"]
    # The refused values end in the window's charts, the report and no
    # more cycles; the give-up screen in a key.
    for name, answers, charts in (("refusals", refusals, True), ("give-up", give_up, False)):
        rendered = e2e.render(renderer, "".join(answers + ["0\n"] if charts else answers),
                              workdir, name)
        expected = rendered.terminal_text()
        with on_display(echolab) as s:
            pos = s.type_along(expected, answers)
            if charts:
                to_the_end(s, rendered, expected, start=pos)
                continue
            s.reach(expected)
            s.wait_key_mode()
            s.send("k")
            s.check_ended(0)
            check(bytes(s.text) == expected, "%s: more output after the key: %s"
                  % (name, e2e.show(bytes(s.text))))


def end_of_input_at_every_prompt(echolab, renderer, workdir):
    for typed in range(len(e2e.ONE_BARRIER)):
        answers = e2e.ONE_BARRIER[:typed]
        rendered = e2e.render(renderer, "".join(answers), workdir, "render%d" % typed)
        check(rendered.console.endswith(INPUT_ENDED), "renderer: " + e2e.show(rendered.console))
        with on_display(echolab) as s:
            pos = s.type_along(rendered.terminal_text(), answers)
            s.reach(rendered.terminal_text()[:pos] + rendered.terminal_text()[pos:-len(INPUT_ENDED)])
            s.send("\x04")  # Ctrl+D at the start of a line
            s.check_ended(1)
            check(bytes(s.text) == rendered.terminal_text(),
                  "after %d answers: %s" % (typed, e2e.show(bytes(s.text))))


def signals_at_prompts_and_key_wait(echolab, renderer, workdir):
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    expected = rendered.terminal_text()
    for how, status in (("ctrl-c", 130), ("ctrl-\\", 131), (signal.SIGTERM, 143),
                        (signal.SIGHUP, 129)):
        # At a prompt of the dialogue, with half a line typed ...
        with on_display(echolab) as s:
            s.type_along(expected, e2e.ONE_BARRIER[:3])
            s.reach(expected[:expected.index(b"0.5\n")])
            s.send("0.")
            s.expect(b"0.", timeout=5)
            _interrupt(s, how)
            s.check_ended(status)
        # ... and at the key wait after the echo report.
        with on_display(echolab) as s:
            pos = s.type_along(expected, e2e.ONE_BARRIER)
            to_report_key_wait(s, rendered, expected, start=pos)
            _interrupt(s, how)
            s.check_ended(status)


KEYS = {"ctrl-c": "\x03", "ctrl-\\": "\x1c"}


def _interrupt(session, how):
    if how in KEYS:
        session.send(KEYS[how])
    else:
        os.kill(session.pid, how)


def quit_key_under_dash(echolab, renderer, workdir):
    """Ctrl+\\ with dash as the parent, which, unlike an interactive bash,
    does not repair the terminal after its child: at a prompt and at a key
    wait the program restores the mode itself and ends with 131. (The trap
    keeps dash alive to tell the status; a signal it ignored would be
    ignored by the program too.)"""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    expected = rendered.terminal_text()
    script = 'trap : QUIT; "$0" --pace instant; echo "status $?"'
    for at_key_wait in (False, True):
        with e2e.Session(echolab, display=xvfb.display,
                         argv=["/usr/bin/dash", "-c", script, echolab]) as s:
            if at_key_wait:
                pos = s.type_along(expected, e2e.ONE_BARRIER)
                to_report_key_wait(s, rendered, expected, start=pos)
            else:
                s.expect("(O/1) :_____ ")
            s.send("\x1c")
            s.expect("status 131\n")
            s.check_ended(0)


def stopped_at_key_wait(echolab, renderer, workdir):
    """Ctrl+Z at a key wait gives the shell its terminal back; continued,
    the program waits for its key again."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    expected = rendered.terminal_text()
    with on_display(echolab, as_job=True) as s:
        pos = s.type_along(expected, e2e.ONE_BARRIER)
        end = to_report_key_wait(s, rendered, expected, start=pos)
        s.send("\x1a")
        e2e.wait_stopped(s.pid)
        check(s.stty() == s.mode_before, "the terminal stays in key mode while stopped")
        os.kill(s.pid, signal.SIGCONT)
        s.wait_key_mode()
        check(bytes(s.text) == expected[:end], "output after Ctrl+Z: " + e2e.show(bytes(s.text)))
        s.send("q")
        s.type_along(expected, ["0\n"], start=end)
        s.check_ended(0)


def garbage_paste(echolab, renderer, workdir):
    rng = random.Random(6)
    alphabet = "abcxyzQWERTY.,;:!?-+ eE#$%&*()[]{}<>/|~_=\tпрегадЖЁё€—" + "\u00e9"
    lines = []
    for n in range(300):
        length = rng.randrange(0, 200) if n % 50 else 10000  # some longer than a terminal line
        text = "".join(rng.choice(alphabet) for _ in range(length)).encode()
        # Bytes that are no UTF-8 at all, here and there.
        for _ in range(rng.randrange(3)):
            at = rng.randrange(len(text) + 1)
            text = text[:at] + rng.choice([b"\xff", b"\xc3", b"\x80\x80", b"\xed\xa0\x80"]) + text[at:]
        # Each line starts with something no number starts with.
        lines.append(rng.choice("xЖ?.+-e ").encode() + b"z" + text + b"\n")
    paste = b"".join(lines)
    with on_display(echolab, echo=False) as s:
        s.expect("(O/1) :_____ ")
        s.send(paste)
        s.send("1\n")
        s.expect("Введите кол-во пpегpад :\n".encode(), timeout=30)
        s.send("\x04")
        s.check_ended(1, timeout=30)
        out = bytes(s.text)
        check(out.count(NOT_A_NUMBER) == len(lines),
              "%d refusals for %d lines of garbage" % (out.count(NOT_A_NUMBER), len(lines)))
        check(out.endswith(INPUT_ENDED), "end: " + e2e.show(out))


def without_a_terminal(echolab, renderer, workdir):
    without = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY",
                                                               "SDL_VIDEODRIVER")}
    with_display = dict(without, DISPLAY=xvfb.display)
    # No controlling terminal at all: clears are form feeds, and no
    # terminal sequence is written. Without a display the graphics error
    # comes before anything is asked, and standard error, not the screen,
    # names the reason the window could not open.
    for answers, env, tail in (("", with_display, INPUT_ENDED),
                               ("".join(e2e.ONE_BARRIER[:-1]), with_display, INPUT_ENDED),
                               ("".join(e2e.ONE_BARRIER), without, None)):
        proc = subprocess.run([echolab], input=answers.encode(), capture_output=True, env=env,
                              timeout=20, start_new_session=True)
        check(proc.returncode == 1, "status %d" % proc.returncode)
        if tail is None:
            check(proc.stdout == NO_DISPLAY, e2e.show(proc.stdout))
        else:
            check(proc.stdout.startswith("\fУчет интенсивности в графиках. (O/1) :_____ ".encode()),
                  e2e.show(proc.stdout))
            check(proc.stdout.endswith(tail), e2e.show(proc.stdout))
        check(b"\x1b" not in proc.stdout, "terminal sequences in a file: " + e2e.show(proc.stdout))
        reason = proc.stderr.decode()
        if tail is not None:
            check(reason == "", "stderr with a display: " + repr(reason))
        else:
            prefix = "echolab: no graphics window: "
            check(reason.startswith(prefix) and reason.count("\n") == 1
                  and reason.endswith("\n") and len(reason) > len(prefix) + 1,
                  "one line with SDL's reason on stderr: " + repr(reason))


def _display_env():
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    env["DISPLAY"] = xvfb.display
    env["LANG"] = "C.UTF-8"
    return env


def _read_until(fd, wanted, timeout=10):
    got = b""
    deadline = time.monotonic() + timeout
    while wanted not in got:
        left = deadline - time.monotonic()
        check(left > 0, "timed out waiting for %r; got %s" % (wanted, e2e.show(got)))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            check(chunk != b"", "output ended before %r; got %s" % (wanted, e2e.show(got)))
            got += chunk
    return got


def _ended(proc, timeout=10):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)
        raise e2e.Failure("the program went on after its output was lost")


def reader_goes_away(echolab, renderer, workdir):
    """Output nobody can read ends the program with status 1: a terminal
    whose reader closed it (EIO), and a pipe whose reader ended (EPIPE)
    while the controlling terminal stays, whose mode is then as before."""
    prompt = "(O/1) :_____ ".encode()
    # The pty shows the dialogue; answers come through a pipe that stays
    # open, so the program cannot end because its input ended.
    master, slave = os.openpty()
    proc = subprocess.Popen([echolab], stdin=subprocess.PIPE, stdout=slave, stderr=slave,
                            env=_display_env(), start_new_session=True)
    os.close(slave)
    try:
        _read_until(master, prompt)
    finally:
        os.close(master)
    proc.stdin.write(b"1\n")
    proc.stdin.flush()
    status = _ended(proc)
    proc.stdin.close()
    check(status == 1, "closed terminal: status %s" % status)

    master, slave = os.openpty()
    mode_before = termios.tcgetattr(slave)
    read_end, write_end = os.pipe()
    os.close(read_end)

    def become_terminal_owner():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    proc = subprocess.Popen([echolab], stdin=slave, stdout=write_end, stderr=slave,
                            env=_display_env(), start_new_session=True,
                            preexec_fn=become_terminal_owner)
    os.close(write_end)
    try:
        said = _read_until(master, b"Broken pipe\r\n")
        status = _ended(proc)
        check(status == 1, "closed pipe: status %s (SIGPIPE is %d)" % (status, -signal.SIGPIPE))
        check(said == b"echolab: cannot write to standard output: Broken pipe\r\n",
              "closed pipe: " + e2e.show(said))
        check(termios.tcgetattr(slave) == mode_before, "terminal mode changed")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(5)
        os.close(master)
        os.close(slave)


USAGE = "Usage: echolab [--pace PACE] [--rules RULES] [--help] [--version]\n"


def command_line(echolab, renderer, workdir):
    bad = lambda message: "echolab: " + message + "\n" + USAGE
    for args, status, error in (
            (["--help"], 0, ""), (["--version"], 0, ""),
            (["--bogus"], 2, bad("unknown option '--bogus'")),
            (["x"], 2, bad("unexpected argument 'x'")),
            (["--help", "x"], 0, ""), (["x", "--help"], 2, bad("unexpected argument 'x'")),
            (["--pace", "fast"], 2, bad("--pace: unknown pace 'fast', not instant, normal or slow")),
            (["--pace=sometimes"], 2,
             bad("--pace: unknown pace 'sometimes', not instant, normal or slow")),
            (["--pace"], 2, bad("--pace needs instant, normal or slow")),
            # A repeated option is refused, even with the same value; an
            # empty value is named as such.
            (["--pace", "slow", "--pace", "6"], 2, bad("--pace is given twice")),
            (["--pace=slow", "--pace", "slow"], 2, bad("--pace is given twice")),
            (["--pace", ""], 2, bad("--pace needs instant, normal or slow, not an empty value")),
            (["--pace="], 2, bad("--pace needs instant, normal or slow, not an empty value")),
            (["--help=yes"], 2, bad("--help takes no value")),
            (["--pace=instant", "--version"], 0, ""),
            (["--pace", "fast", "x"], 2,
             bad("--pace: unknown pace 'fast', not instant, normal or slow")),
            (["--rules", "newton"], 2,
             bad("--rules: unknown rules 'newton', not classic or physical")),
            (["--rules=Physical"], 2,
             bad("--rules: unknown rules 'Physical', not classic or physical")),
            (["--rules"], 2, bad("--rules needs classic or physical")),
            (["--rules", "physical", "--rules", "physical"], 2, bad("--rules is given twice")),
            (["--rules", "physical", "--help"], 0, ""),
            (["--rules=classic", "--version"], 0, "")):
        proc = subprocess.run([echolab] + args, capture_output=True, timeout=10,
                              stdin=subprocess.DEVNULL, text=True)
        check(proc.returncode == status, "%s: status %d" % (args, proc.returncode))
        check(proc.stderr == error, "%s: %r" % (args, proc.stderr))
        if status == 0:
            check(proc.stdout.startswith(USAGE) if "--help" in args
                  else proc.stdout.startswith("echolab "), repr(proc.stdout))
        else:
            check(proc.stdout == "", repr(proc.stdout))
    usage = subprocess.run([echolab, "--help"], capture_output=True, timeout=10, text=True).stdout
    for item in ("--pace PACE", "normal", "slow", "instant", "--rules RULES", "classic",
                 "physical", "Ctrl+S", "F11", "Alt+Enter",
                 "echolab-CC-paths.png", "echolab-CC-echoes.png", "Ctrl+C", "Ctrl+\\",
                 "Ctrl+D", "pasted", "echolab-render"):
        check(item in usage, "--help does not mention %s: %r" % (item, usage))


def dumb_terminal(echolab, renderer, workdir):
    """An editor's shell buffer (TERM=dumb) or no TERM at all: each clear is
    a line break, and no escape sequence reaches the terminal."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    expected = rendered.console.replace(b"\f", b"\n")
    for term in ("dumb", None):
        with on_display(echolab, env_extra={"TERM": term}) as s:
            pos = s.type_along(expected, e2e.ONE_BARRIER)
            to_the_end(s, rendered, expected, clear=b"\n", start=pos)
            check(b"\x1b" not in bytes(s.raw), "TERM=%s: %s" % (term, e2e.show(bytes(s.raw))))


BOM = b"\xef\xbb\xbf"


def byte_order_mark(echolab, renderer, workdir):
    """Answers saved by a Windows editor, with a byte-order mark and CR LF
    line ends, give the same session as plain lines: from a file, and
    pasted into the terminal."""
    plain = "".join(e2e.ONE_BARRIER).encode()
    env = dict(os.environ, DISPLAY=xvfb.display)

    # From a file, the dialogue up to its last question, where the input
    # ends: with no terminal there is no key for the window's charts.
    def from_file(answers):
        return subprocess.run([echolab], input=answers, capture_output=True, env=env,
                              timeout=20, start_new_session=True)
    dialogue = "".join(e2e.ONE_BARRIER[:-1]).encode()
    reference = from_file(dialogue)
    check(reference.returncode == 1 and reference.stdout.endswith(INPUT_ENDED)
          and reference.stdout.count(b"\f") == 2, e2e.show(reference.stdout))
    for answers in (BOM + dialogue, dialogue.replace(b"\n", b"\r\n"),
                    BOM + dialogue.replace(b"\n", b"\r\n")):
        got = from_file(answers)
        check((got.returncode, got.stdout) == (1, reference.stdout),
              "%r: status %d, %s" % (answers[:8], got.returncode, e2e.show(got.stdout)))
    # Pasted into the terminal, the whole session with its charts.
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = e2e.without_answers(rendered.terminal_text(), answers)
    with on_display(echolab, echo=False) as s:
        s.expect("(O/1) :_____ ")
        s.send(BOM + plain)
        _end_unechoed(s, rendered, expected)


def _end_unechoed(session, rendered, expected):
    """to_the_end for a terminal that does not echo: the last answer is
    not shown."""
    to_report_key_wait(session, rendered, expected)
    session.send("k")
    session.reach(expected)
    session.send("0\n")
    session.check_ended(0)
    check(bytes(session.text) == expected, e2e.show(bytes(session.text)))


def lines_typed_ahead_wait_for_their_prompts(echolab, renderer, workdir):
    """A paste of more lines than the dialogue takes: the key waits of the
    charts and the report take none of them, only a key pressed while they
    wait; the repeat question then takes the first line left."""
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = e2e.without_answers(rendered.terminal_text(), answers)
    report_end = expected.index(CLEAR + REPEAT)
    for extra in ("0\n", "0\n2\n3\n", "q"):
        with on_display(echolab, echo=False) as s:
            s.expect("(O/1) :_____ ")
            s.send("".join(e2e.ONE_BARRIER) + extra)
            window = xvfb.find_window()
            for name in ("01-paths.png", "01-echoes.png", None):
                if name:
                    xvfb.wait_picture(window, rendered.image(name), what=name)
                else:
                    s.reach(expected[:report_end])
                s.wait_key_mode()
                time.sleep(0.3)
                check(s.proc.poll() is None and s.in_key_mode(),
                      "typed-ahead %r ended the key wait at %s" % (extra, name or "the report"))
                s.send("k")
            if extra == "q":  # a key, not a line: dropped, not kept for the question
                s.reach(expected)
                s.send("0\n")
            s.check_ended(0)
            check(bytes(s.text) == expected, e2e.show(bytes(s.text)))


LEFT, HOME, END, UP, DELETE, BACKSPACE = "\x1b[D", "\x1b[H", "\x1b[F", "\x1b[A", "\x1b[3~", "\x7f"
DISTANCE = "Введите pасстояние до 1-й пpегpады ( мм, не более 300 ):\n".encode()
KOEF = "Введите коэффициент отpажения от 1-й пpегpады ( не более 1 ):\n".encode()
SPEED = "Не более 1 900 м/с, и не менее  1 200 м/с !\n".encode()
ATTENUATION = "(раз / см)  :\n".encode()
TOO_FAR = "Я пpосил не более 300!".encode()
TOO_MUCH = "Я пpосил не более 1!".encode()


def _answer(session, prompt, times, keys):
    """Types `keys` once the output shows `prompt` for the `times`-th time."""
    session.wait_until(lambda: session.text.count(prompt) >= times, 10,
                       "%r shown %d times" % (prompt, times))
    session.send(keys)


def line_editing(echolab, renderer, workdir):
    """In a terminal the answer being typed is edited as in a shell: the
    arrows, Home, End, Backspace and Delete move in it and change it, Up
    brings back an earlier answer. Each edited answer is read whole."""
    with on_display(echolab) as s:
        _answer(s, b"(O/1) :_____ ", 1, "1\r")
        _answer(s, "Введите кол-во пpегpад :\n".encode(), 1, "1\r")
        # 30, then a 1 put before the 0: 310, refused.
        _answer(s, DISTANCE, 1, "30" + LEFT + "1\r")
        # Up gives 310 again; its 3 deleted and a 0 added at the end: 100.
        _answer(s, DISTANCE, 2, UP + HOME + DELETE + END + "0\r")
        # Up gives 100 (refused), then a typo taken back and a decimal comma.
        _answer(s, KOEF, 1, UP + "\r")
        _answer(s, KOEF, 2, "x" + BACKSPACE + "5" + HOME + "0,\r")
        _answer(s, SPEED, 1, "1500\r")
        _answer(s, ATTENUATION, 1, "0\r")
        # The stack is the one-barrier stack: its charts and report.
        rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER), workdir)
        to_report_key_wait(s, rendered)
        s.send(" ")
        s.expect(REPEAT)
        s.send("0\r")
        s.check_ended(0)
        out = bytes(s.text)
        check(out.count(TOO_FAR) == 1 and out.count(TOO_MUCH) == 1 and NOT_A_NUMBER not in out,
              "edited answers read wrongly: " + e2e.show(out, 4000))
        check(s.stty() == s.mode_before, "the terminal's mode changed")


def pasted_session_with_echo(echolab, renderer, workdir):
    """A whole session pasted at the first question into a terminal that
    echoes: every answer is shown once, after the question it answers,
    exactly as the renderer writes the session."""
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = rendered.terminal_text()
    with on_display(echolab) as s:
        s.expect("(O/1) :_____ ")
        s.send("".join(e2e.ONE_BARRIER))
        to_the_end(s, rendered, expected)


def stopped_at_question(echolab, renderer, workdir):
    """Ctrl+Z while an answer is half typed gives the shell its terminal
    back; continued, the program shows the question again with what was
    typed of the answer, and the answer goes on from there."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    expected = rendered.terminal_text()
    with on_display(echolab, as_job=True) as s:
        s.type_along(expected, e2e.ONE_BARRIER[:2])
        s.expect(DISTANCE)
        s.send("10")
        s.expect(DISTANCE + b"10")
        s.send("\x1a")
        e2e.wait_stopped(s.pid)
        check(s.stty() == s.mode_before, "the terminal stays in the editor's mode while stopped")
        shown = len(s.text)
        os.kill(s.pid, signal.SIGCONT)
        s.wait_until(lambda: DISTANCE in s.text[shown:] and s.text.endswith(b"10"), 10,
                     "the question shown again with the answer begun")
        s.send("0\r")
        s.expect(KOEF)
        for line in e2e.ONE_BARRIER[3:]:
            s.send(line)
        # The question shown again: from here the text is not the renderer's.
        to_report_key_wait(s, rendered)
        s.send("q")
        s.expect(REPEAT)
        s.send("0\n")
        s.check_ended(0)
        out = bytes(s.text)
        check(TOO_FAR not in out and NOT_A_NUMBER not in out, e2e.show(out, 4000))


if __name__ == "__main__":
    # One display for the module; a small screen, so that the window opens
    # at scale 1 and its pictures are quickly compared.
    with e2e.Xvfb("1024x768x24") as xvfb:
        e2e.main([no_display_said_before_the_first_question, no_window_to_check_the_display,
                  display_gone_before_the_window,
                  whole_dialogue_typed, end_of_input_at_every_prompt,
                  signals_at_prompts_and_key_wait, stopped_at_key_wait, garbage_paste,
                  without_a_terminal, reader_goes_away, command_line, quit_key_under_dash,
                  dumb_terminal, byte_order_mark, lines_typed_ahead_wait_for_their_prompts,
                  line_editing, pasted_session_with_echo, stopped_at_question])
