"""echolab in a pseudo-terminal with its window on a private Xvfb display:
a whole session, the window's picture at a whole scale, resizing and full
screen, the run played at a pace, values read off the charts in the title,
saved pictures, closing the window, and signals while the window is open."""

import contextlib
import csv
import os
import shutil
import signal
import subprocess
import time

from PIL import Image, ImageChops

import e2e_support as e2e
from e2e_support import check

xvfb = None
REPORT_LINE = "Время:   0.71\tИнтенс.:   50.00".encode()


def start(echolab, pace="instant", cwd=None, display=None, more=()):
    """echolab at the given pace; at "instant" the run shows at once, as the
    tests of everything but the pace want it."""
    args = ([] if pace is None else ["--pace", pace]) + list(more)
    return e2e.Session(os.path.abspath(echolab), display=display or xvfb.display, args=args, cwd=cwd)


def to_first_chart(session, rendered, dialogue=e2e.ONE_BARRIER):
    """Types the dialogue (one barrier unless told); returns the window at
    the first key wait with the path-time chart shown."""
    pos = session.type_along(rendered.terminal_text(), dialogue)
    window = xvfb.find_window()
    session.wait_key_mode()
    xvfb.wait_picture(window, rendered.image("01-paths.png"), what="the path-time chart")
    return window, pos


def end_after_report(session, expected, report_end, answers):
    """From the echo report to the end: once the report (up to report_end in
    the renderer's text) is shown, a key, then the last answer; the program
    ends with 0 and the whole text is the renderer's."""
    session.reach(expected[:report_end])
    session.wait_key_mode()
    session.send(" ")
    session.type_along(expected, answers[-1:], start=report_end)
    session.check_ended(0)
    check(bytes(session.text) == expected,
          "the text differs from the renderer's: " + e2e.show(bytes(session.text)))


def to_report(session, rendered):
    """Types the one-barrier dialogue and passes both charts from the
    window; returns at the key wait after the echo report."""
    window, _ = to_first_chart(session, rendered)
    xvfb.key(window, "space")
    xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
    xvfb.key(window, "space")
    expected = rendered.terminal_text()
    session.reach(expected[:expected.index(REPORT_LINE) + len(REPORT_LINE)])
    session.wait_key_mode()


def whole_session(echolab, renderer, workdir):
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = rendered.terminal_text()
    with start(echolab) as s:
        window, _ = to_first_chart(s, rendered)
        xvfb.key(window, "x")  # the first chart is passed from the window
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
        s.wait_key_mode()
        s.send("q")  # the second from the terminal
        report_end = expected.index(REPORT_LINE) + len(REPORT_LINE)
        s.reach(expected[:report_end])
        xvfb.wait_no_window(what="the window to close after the charts")
        s.wait_key_mode()
        s.send("w")
        s.type_along(expected, answers[-1:], start=report_end)
        s.check_ended(0)
        check(bytes(s.text) == expected, "the session's text differs from the renderer's: "
              + e2e.show(bytes(s.text)))


def another_cycle_opens_a_fresh_window(echolab, renderer, workdir):
    answers = e2e.ONE_BARRIER + ["1\n", "1\n"]
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["1\n", "1\n"]), workdir)
    expected = rendered.terminal_text()
    with start(echolab) as s:
        window, pos = to_first_chart(s, rendered)
        s.send(" ")
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
        s.wait_key_mode()
        s.send(" ")
        s.reach(expected[:expected.index(REPORT_LINE) + len(REPORT_LINE)])
        s.wait_key_mode()
        s.send(" ")
        s.type_along(expected, answers[6:], start=pos)
        # End of input in the dialogue of the second cycle, typed at its
        # question as a person would: a Ctrl+D typed ahead of the question
        # can come back as an echo on a slow machine.
        s.reach(expected[:-len("\nВвод закончился.\n".encode())])
        s.wait_line_mode()
        s.send("\x04")
        s.expect("\nВвод закончился.\n")
        s.check_ended(1)
        check(bytes(s.text) == expected, "the text differs from the renderer's: "
              + e2e.show(bytes(s.text)))


def whole_scale_after_resize(echolab, renderer, workdir):
    """The picture is always scaled by a whole factor, centred on black, and
    the window does not become smaller than the picture."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    chart = rendered.image("01-paths.png")
    with start(echolab) as s:
        window, _ = to_first_chart(s, rendered)
        # Width, height, scale, left bar, top bar.
        for width, height, scale, left, top in ((1280, 1100, 2, 0, 70), (800, 700, 1, 80, 110),
                                                (1599, 1199, 2, 159, 119), (640, 480, 1, 0, 0)):
            xvfb.resize(window, width, height)
            expected = Image.new("RGB", (width, height))
            expected.paste(chart.resize((640 * scale, 480 * scale), Image.NEAREST), (left, top))
            xvfb.wait_picture(window, expected, what="the chart at %dx%d" % (width, height))
        # Smaller than the picture: the window grows back to hold it.
        xvfb.resize(window, 400, 300, sync=False)
        xvfb.wait_view(window, lambda shot: shot.size == (640, 480)
                       and ImageChops.difference(shot, chart).getbbox() is None,
                       chart, what="the chart in a window held at 640x480")
        s.send(" ")
        s.wait_key_mode()


def fits_the_display(echolab, renderer, workdir):
    """The window opens at the largest whole scale that fits the display."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    chart = rendered.image("01-paths.png")
    for screen, scale in (("1920x1080", 2), ("1024x768", 1), ("3840x2160", 4)):
        with e2e.Xvfb(screen + "x24") as own, start(echolab, display=own.display) as s:
            s.type_along(rendered.terminal_text(), e2e.ONE_BARRIER)
            window = own.find_window()
            size = (640 * scale, 480 * scale)
            own.wait_view(window, lambda shot: shot.size == size and ImageChops.difference(
                shot, chart.resize(size, Image.NEAREST)).getbbox() is None,
                chart, what="the chart at %dx on a %s screen" % (scale, screen))


@contextlib.contextmanager
def managed_display(size="1920x1080x24"):
    """An X server of its own with a window manager (openbox) that is up and
    running: F11 goes to the manager as a request, and one sent before it
    runs, or before it has the window, is lost."""
    with e2e.Xvfb(size) as own:
        manager = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=own.display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            own.wait_window_manager()
            yield own
        finally:
            manager.kill()
            manager.wait(5)


def full_screen_and_back(echolab, renderer, workdir):
    """Under a window manager: F11 and Alt+Enter toggle full screen, the
    picture stays whole-scaled, and neither counts as the key that goes on.
    The manager also keeps the window from being shrunk below 640 x 480."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    chart = rendered.image("01-paths.png")
    with managed_display() as own:
        with start(echolab, display=own.display) as s:
            s.type_along(rendered.terminal_text(), e2e.ONE_BARRIER)
            window = own.find_window()
            own.wait_managed(window)
            own.wait_picture(window, chart, what="the chart in its window")
            windowed = own.geometry(window)[2:]
            check(windowed == (1280, 960), "window of %s on 1920x1080" % (windowed,))
            for key in ("F11", "alt+Return"):
                own.key(window, key)
                own.wait_view(window, lambda shot: shot.size == (1920, 1080)
                              and ImageChops.difference(shot, e2e.fitted(chart, (1920, 1080)))
                              .getbbox() is None, chart, what="the chart full screen (%s)" % key)
                own.key(window, key)
                own.wait_view(window, lambda shot: shot.size == windowed
                              and ImageChops.difference(shot, e2e.fitted(chart, windowed))
                              .getbbox() is None, chart, what="the chart back in its window")
            own.resize(window, 400, 300, sync=False)
            time.sleep(0.3)
            check(own.geometry(window)[2:] >= (640, 480),
                  "the window was shrunk to %s" % (own.geometry(window)[2:],))
            own.wait_picture(window, chart, what="the path-time chart, still waiting")
            own.key(window, "space")
            own.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")


# The longest run a student can type: three half-reflecting lossless
# barriers entered farthest first, plain dots. The ray table fills and its
# rays stay alive all run long, about 37 million ray-steps.
LONG_RUN = ["0\n", "3\n"] + [v for mm in (90, 30, 60) for v in ("%d\n" % mm, "0.5\n", "1500\n", "0\n")] + ["0\n"]


def mid_run(s, window, final, timeout=10):
    """Waits until the window shows the run under way: a picture that is
    neither black nor the finished chart; returns it."""
    return xvfb.wait_view(window, lambda shot: shot.getbbox() is not None and ImageChops.difference(
        shot, e2e.fitted(final, shot.size)).getbbox() is not None, final, timeout,
        what="the run under way")


def during_run(echolab, renderer, workdir, act):
    """Runs act(session, window) while LONG_RUN is played at the slow pace,
    which lasts some 20 s: time enough to be caught under way."""
    rendered = e2e.render(renderer, "".join(LONG_RUN), workdir)
    with start(echolab, pace="slow") as s:
        s.type_along(rendered.terminal_text(), LONG_RUN[:-1])
        window = xvfb.find_window()
        mid_run(s, window, rendered.image("01-paths.png"))
        act(s, window)


def close_during_run(echolab, renderer, workdir):
    def close(s, window):
        xvfb.close_window(window)
        s.check_ended(0)
    during_run(echolab, renderer, workdir, close)


def close_during_the_slowest_run(echolab, renderer, workdir):
    """The slowest kind of stack the dialogue takes at its largest, shown as
    it runs: every ray splits at the whole cluster in every step, for
    seconds. The window shows the run under way, and closing it ends the
    program at once: well before the run would have ended, as a run of the
    same stack on the same machine, left to itself, shows."""
    answers = e2e.caught_answers(848)
    paste = "".join(answers[:-1])  # typed ahead: 3,400 answers one by one take long

    def under_way(s):
        s.expect("(O/1) :_____ ")
        s.send(paste)
        window = xvfb.find_window(timeout=60)
        return window, time.monotonic()

    with start(echolab) as s:
        window, shown = under_way(s)
        s.wait_key_mode(timeout=300)
        whole = time.monotonic() - shown
        xvfb.close_window(window)
        s.check_ended(0)
    final = e2e.render(renderer, "".join(answers), workdir).image("01-paths.png")
    with start(echolab) as s:
        window, _ = under_way(s)
        mid_run(s, window, final, timeout=60)
        closed = time.monotonic()
        xvfb.close_window(window)
        s.check_ended(0, timeout=300)
        took = time.monotonic() - closed
        check(took < whole / 2, "the program took %.2f s to end after the close; the whole run "
              "takes %.2f s" % (took, whole))


def close_at_key_waits(echolab, renderer, workdir):
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    for chart in ("paths", "echoes"):
        with start(echolab) as s:
            window, _ = to_first_chart(s, rendered)
            if chart == "echoes":
                xvfb.key(window, "Return")
                xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
                s.wait_key_mode()
            xvfb.close_window(window)
            s.check_ended(0)


def modifier_keys_do_not_count(echolab, renderer, workdir):
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    with start(echolab) as s:
        window, _ = to_first_chart(s, rendered)
        for key in ("shift", "ctrl", "alt", "Caps_Lock", "super"):
            xvfb.key(window, key)
        xvfb.key(window, "Caps_Lock")
        time.sleep(0.2)
        # Had one of them ended the wait, the echo chart would be shown now,
        # and the key below would end its wait and close the window.
        xvfb.wait_picture(window, rendered.image("01-paths.png"), what="the path-time chart")
        xvfb.key(window, "Right")
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")


def signals_with_window(echolab, renderer, workdir):
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    # Ctrl+C, SIGTERM and SIGHUP at the window's key wait; Ctrl+C during the run.
    for how, status in (("ctrl-c", 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
        with start(echolab) as s:
            to_first_chart(s, rendered)
            if how == "ctrl-c":
                s.send("\x03")
            else:
                os.kill(s.pid, how)
            s.check_ended(status)
    def interrupt(s, window):
        s.send("\x03")
        s.check_ended(130)
    during_run(echolab, renderer, workdir, interrupt)


# The README's two examples as one session of two cycles: two barriers with
# plain dots, then one barrier with the dots following the intensity.
TWO_EXAMPLES = (["0\n", "2\n", "60\n", "0.4\n", "1500\n", "0\n", "150\n", "0.5\n", "1800\n",
                 "0.2\n", "1\n"] + ["1\n", "1\n", "100\n", "0.5\n", "1500\n", "0\n", "0\n"])
REPEAT = e2e.CLEAR + "Еще цикл? (1/0)".encode()


def pasted_sessions(echolab, renderer, workdir):
    """The whole session pasted at the first prompt, one value per line and
    all on one line: each chart of both cycles stays until a key pressed
    while it is shown, and the terminal shows what the renderer shows for
    the same answers (the terminal does not echo here, so that the text is
    the program's alone)."""
    one_line = " ".join(a.strip() for a in TWO_EXAMPLES) + "\n"
    # The lines at the default pace, whose run takes keys from the terminal
    # too: the pasted lines are none.
    for name, lines, pace in (("lines", TWO_EXAMPLES, []),
                              ("one-line", [one_line], ["--pace", "instant"])):
        paste = "".join(lines)
        rendered = e2e.render(renderer, paste, workdir, name)
        expected = e2e.without_answers(rendered.terminal_text(), lines)
        with e2e.Session(echolab, display=xvfb.display, echo=False, args=pace) as s:
            s.expect("(O/1) :_____ ")
            s.send(paste)
            report_end = 0
            for cycle in (1, 2):
                for chart, key in (("paths", None), ("echoes", "q")):
                    picture = rendered.image("%02d-%s.png" % (cycle, chart))
                    what = "%s: chart %s of cycle %d" % (name, chart, cycle)
                    window = xvfb.find_window()
                    s.wait_key_mode()
                    xvfb.wait_picture(window, picture, what=what)
                    time.sleep(0.2)
                    check(s.in_key_mode(), what + ": the key wait ended by itself")
                    xvfb.wait_picture(window, picture, timeout=1, what=what + " still")
                    if key:
                        s.send(key)  # from the terminal
                    else:
                        xvfb.key(window, "space")
                report_end = expected.index(REPEAT, report_end + 1)
                s.reach(expected[:report_end])
                # Else the next cycle's search may find this window, closing.
                xvfb.wait_no_window(what="the window of cycle %d to close" % cycle)
                s.wait_key_mode()
                s.send(" ")
            s.check_ended(0)
            check(bytes(s.text) == expected, name + ": the text differs from the renderer's: "
                  + e2e.show(bytes(s.text)))


def typed_during_run(echolab, renderer, workdir):
    """A line and a stray key typed (here: sent with the last answer) while
    the dots are drawn, at once and at the default pace: the chart stays
    until a key pressed while it is shown, the line answers the repeat
    question, and the stray key is no answer."""
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = rendered.terminal_text()
    for pace in ("instant", None):
        with start(echolab, pace=pace) as s:
            s.type_along(expected, e2e.ONE_BARRIER[:-1])
            s.send(e2e.ONE_BARRIER[-1] + "0\n" + "q")
            window = xvfb.find_window()
            xvfb.wait_picture(window, rendered.image("01-paths.png"), timeout=20,
                              what="the path-time chart")
            s.wait_key_mode()
            time.sleep(0.3)
            check(s.in_key_mode(), "typed-ahead input ended the key wait")
            xvfb.wait_picture(window, rendered.image("01-paths.png"), what="the chart, still")
            xvfb.key(window, "space")
            xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
            xvfb.key(window, "space")
            s.expect(REPORT_LINE)
            s.wait_key_mode()
            s.send(" ")
            s.check_ended(0)
            # The line is shown after the question it answers.
            check(bytes(s.text).endswith(REPEAT + b"0\n") and "Это не число".encode() not in s.text,
                  "after the report: " + e2e.show(bytes(s.text)))


def ctrl_c_in_window(echolab, renderer, workdir):
    """Ctrl+C in the window ends the program as in the terminal: at both
    charts and during the run."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    for chart in ("paths", "echoes"):
        with start(echolab) as s:
            window, _ = to_first_chart(s, rendered)
            if chart == "echoes":
                xvfb.key(window, "space")
                xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
            xvfb.key(window, "ctrl+c")
            s.check_ended(130)
            xvfb.wait_no_window(what="the window to go with the program after Ctrl+C")

    def interrupt(s, window):
        xvfb.key(window, "ctrl+c")
        os.kill(s.pid, signal.SIGCONT)
        s.check_ended(130)
    during_run(echolab, renderer, workdir, interrupt)


def key_and_line_in_one_read(echolab, renderer, workdir):
    """A key and a line arriving together at the report's key wait: the key
    ends the wait, the line answers the repeat question."""
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = rendered.terminal_text()
    with start(echolab) as s:
        to_report(s, rendered)
        s.send("w0\n")
        s.check_ended(0)
        # Taken during the key wait, the line is shown after the question
        # it answers, as the line editor shows what it reads.
        check(bytes(s.text) == expected, e2e.show(bytes(s.text)))


def end_of_input_at_repeat_question(echolab, renderer, workdir):
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER), workdir)
    expected = rendered.terminal_text()
    with start(echolab) as s:
        to_report(s, rendered)
        s.send(" ")
        s.expect("Еще цикл? (1/0)")
        s.send("\x04")
        s.check_ended(0)
        check(bytes(s.text) == expected, "the text differs from the renderer's: "
              + e2e.show(bytes(s.text)))


def display_goes_away(echolab, renderer, workdir):
    """The X server ends under an open window: the X library ends the
    program, and the terminal is restored on that way out too."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER), workdir)
    with e2e.Xvfb() as own, e2e.Session(echolab, display=own.display) as s:
        s.type_along(rendered.terminal_text(), e2e.ONE_BARRIER)
        s.wait_key_mode()
        own.stop()
        s.check_ended(1)


# --- The run at a pace -------------------------------------------------------

def pulses_travel_at_the_default_pace(echolab, renderer, workdir):
    """Without --pace the visible part of the run takes some 6 s: two
    pictures a second apart differ, the run ends complete by itself, its key
    wait still waits, and the console is the renderer's."""
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = rendered.terminal_text()
    final = rendered.image("01-paths.png")
    with start(echolab, pace=None) as s:
        pos = s.type_along(expected, e2e.ONE_BARRIER)
        window = xvfb.find_window()
        first = mid_run(s, window, final)
        time.sleep(1)
        second = xvfb.screenshot(window)
        check(ImageChops.difference(first, second).getbbox() is not None,
              "the picture did not change in a second of the run")
        check(ImageChops.difference(second, e2e.fitted(final, second.size)).getbbox() is not None,
              "the run was complete after a second")
        xvfb.wait_picture(window, final, timeout=20, what="the finished path-time chart")
        time.sleep(0.3)
        xvfb.wait_picture(window, final, what="the path-time chart, still waiting")
        xvfb.key(window, "space")
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
        xvfb.key(window, "space")
        end_after_report(s, expected, expected.index(REPORT_LINE) + len(REPORT_LINE), answers)


def key_during_run_shows_the_rest(echolab, renderer, workdir):
    """A key in the window, a click, or a key in the terminal, during a slow
    run: the finished chart at once, and its key wait still waits."""
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    final = rendered.image("01-paths.png")
    for how in ("window key", "click", "terminal key"):
        with start(echolab, pace="slow") as s:
            s.type_along(rendered.terminal_text(), e2e.ONE_BARRIER)
            window = xvfb.find_window()
            mid_run(s, window, final)
            if how == "window key":
                xvfb.key(window, "Return")
            elif how == "click":
                xvfb.point(window, 300, 200, click=True)
            else:
                s.send(" ")
            # The slow run would take some 20 s more by itself.
            xvfb.wait_picture(window, final, timeout=8, what="the chart completed by a " + how)
            time.sleep(0.3)
            xvfb.wait_picture(window, final, what="the path-time chart after a %s, still waiting" % how)
            xvfb.key(window, "space")
            xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")


def instant_pace_reaches_the_key_wait_at_once(echolab, renderer, workdir):
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    with start(echolab, pace="instant") as s:
        s.type_along(rendered.terminal_text(), e2e.ONE_BARRIER)
        window = xvfb.find_window()
        # Well inside the 6 s that the default pace would take.
        xvfb.wait_picture(window, rendered.image("01-paths.png"), timeout=5, what="the finished chart")
        s.wait_key_mode()


# --- Values in the title ------------------------------------------------------

TWO_BARRIERS = ["0\n", "2\n", "60\n", "0.4\n", "1500\n", "0\n", "150\n", "0.5\n", "1800\n", "0.2\n"]
LIGHT_GREEN = (0x55, 0xFF, 0x55)


def spike_columns(echo_chart):
    """The columns of the spikes, as the picture shows them: light green on
    the baseline, right of the amplitude axis."""
    pixels = echo_chart.load()
    return [x for x in range(61, 541) if pixels[x, 288] == LIGHT_GREEN]


def spike_top(echo_chart, x):
    pixels = echo_chart.load()
    return min(y for y in range(32, 289) if pixels[x, y] == LIGHT_GREEN)


def values_in_the_title(echolab, renderer, workdir):
    """The pointer over a table of pixels of the path-time chart, then
    clicks on the spikes of the echo chart, on two stacks."""
    paths_chart = {
        "one barrier": (e2e.ONE_BARRIER, [
            ((60, 32), "echolab — X = 0 мм, t = 0 мкс"),          # both axes' origin
            ((156, 117), "echolab — X = 20 мм, t = 10 мкс"),      # grid line, time label 1
            ((540, 288), "echolab — X = 100 мм, t = 30 мкс"),     # the barrier, the plot's end
            ((61, 33), "echolab — X = 0.3 мм, t = 0.2 мкс"),
            ((30, 100), "echolab"), ((300, 400), "echolab"), ((541, 100), "echolab"),
        ]),
        "two barriers": (TWO_BARRIERS, [
            ((60, 32), "echolab — X = 0 мм, t = 0 мкс"),
            ((380, 88), "echolab — X = 100 мм, t = 10 мкс"),      # distance and time label 1
            ((252, 202), "echolab — X = 60 мм, t = 30 мкс"),      # first barrier, time label 3
            ((100, 289), "echolab"),
        ]),
    }
    for name, (dialogue, pointed) in paths_chart.items():
        answers = dialogue + ["0\n"]
        rendered = e2e.render(renderer, "".join(answers), os.path.join(workdir, name.replace(" ", "-")))
        check(rendered.status == 0, "the renderer ended with %d: %s" % (rendered.status,
                                                                       e2e.show(rendered.stderr)))
        with open(os.path.join(rendered.dir, "01-echoes.csv"), newline="") as f:
            echoes = list(csv.DictReader(f))
        with start(echolab) as s:
            window, _ = to_first_chart(s, rendered, dialogue)
            for (x, y), title in pointed:
                xvfb.point(window, x, y)
                xvfb.wait_title(window, title)
            xvfb.key(window, "space")
            chart = rendered.image("01-echoes.png")
            xvfb.wait_picture(window, chart, what="the echo chart of " + name)
            xvfb.point(window, 60, 288)
            xvfb.wait_title(window, "echolab — t = 0 мкс, A = 0")
            # Each spike that stands apart from the others, clicked 2 px
            # beside it: its echo's number, the report's time, the amplitude.
            columns = spike_columns(chart)
            check(len(columns) >= 1, "no spike in the echo chart of " + name)
            apart = [c for c in columns if all(abs(c - o) > 6 for o in columns if o != c)]
            numbers = []
            for c in apart:
                xvfb.point(window, c + 2, 287, click=True)
                title = xvfb.wait_title(window, lambda t: t.startswith("echolab — эхо "),
                                        what="an echo named by a click")
                number = int(title.split("эхо ")[1].split(":")[0])
                row = echoes[number - 1]
                want = "echolab — эхо %d: время %s, интенс. %.2f" % (number, row["time_shown"],
                                                                     float(row["amplitude"]))
                check(title == want, "clicked at x %d: %r, expected %r" % (c + 2, title, want))
                # The spike named is the one clicked: it reaches as high as
                # its amplitude says (y = 288 - 2.56 a).
                top = 288 - float(row["amplitude"]) * 2.56
                check(spike_top(chart, c) <= top < spike_top(chart, c) + 1,
                      "echo %d has amplitude %s, the spike at x %d ends at y %d"
                      % (number, row["amplitude"], c, spike_top(chart, c)))
                numbers.append(number)
            check(numbers == sorted(numbers) and len(set(numbers)) == len(numbers),
                  "the spikes from left to right name echoes %s" % numbers)
            # Away from every spike the click names none.
            xvfb.point(window, 540 if 540 - columns[-1] > 8 else 300, 100, click=True)
            xvfb.wait_title(window, lambda t: "эхо" not in t, what="no echo named")
            xvfb.key(window, "space")
            s.wait_key_mode()


def physical_rules_in_the_title(echolab, renderer, workdir):
    """With --rules physical the window shows what the renderer shows under
    them (the second echo of the lossless two barriers 18.00), and every
    title ends naming the rules; the terminal's text is the classic one."""
    dialogue = TWO_BARRIERS[:-1] + ["0\n"]  # the teacher's example: no attenuation
    answers = dialogue + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir, "physical", ["--rules", "physical"])
    check("18.00".encode() in rendered.console, e2e.show(rendered.console))
    expected = rendered.terminal_text()
    with start(echolab, more=["--rules", "physical"]) as s:
        window, _ = to_first_chart(s, rendered, dialogue)
        xvfb.point(window, 300, 400)
        xvfb.wait_title(window, "echolab — Правила: физические")
        xvfb.point(window, 60, 32)
        xvfb.wait_title(window, "echolab — X = 0 мм, t = 0 мкс — Правила: физические")
        xvfb.key(window, "space")
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
        xvfb.point(window, 60, 288)
        xvfb.wait_title(window, "echolab — t = 0 мкс, A = 0 — Правила: физические")
        xvfb.key(window, "space")
        last_row = "  5,       2.55       0.14.:\n".encode()
        end_after_report(s, expected, expected.index(last_row) + len(last_row), answers)


# --- Saving the picture -------------------------------------------------------

def ctrl_s_saves_the_screen(echolab, renderer, workdir):
    """Ctrl+S writes the chart on the screen as the renderer's PNG, under a
    name that overwrites nothing, says so in the title, and does not go on;
    a failure is said in the title and changes nothing else."""
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    folder = os.path.join(workdir, "class")
    os.mkdir(folder)
    with open(os.path.join(folder, "echolab-01-echoes.png"), "wb") as f:
        f.write(b"a student's own file")

    def same_file(name, chart):
        with open(os.path.join(folder, name), "rb") as f, \
                open(os.path.join(rendered.dir, chart), "rb") as g:
            check(f.read() == g.read(), "%s is not the renderer's %s" % (name, chart))

    with start(echolab, cwd=folder) as s:
        window, _ = to_first_chart(s, rendered)
        xvfb.point(window, 300, 400)  # off the chart: the title is plain until a save
        for name in ("echolab-01-paths.png", "echolab-01-paths-2.png"):
            xvfb.key(window, "ctrl+s")
            xvfb.wait_title(window, "echolab — сохранено: " + name)
            same_file(name, "01-paths.png")
        xvfb.wait_picture(window, rendered.image("01-paths.png"), what="the path-time chart, still waiting")
        xvfb.key(window, "space")
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
        xvfb.key(window, "ctrl+s")
        xvfb.wait_title(window, "echolab — сохранено: echolab-01-echoes-2.png")
        same_file("echolab-01-echoes-2.png", "01-echoes.png")
        with open(os.path.join(folder, "echolab-01-echoes.png"), "rb") as f:
            check(f.read() == b"a student's own file", "an existing file was overwritten")
        # The working folder is removed under the program: the save fails,
        # and says why.
        kept = sorted(os.listdir(folder))
        moved = os.path.join(workdir, "moved")
        os.mkdir(moved)
        for name in kept:
            os.rename(os.path.join(folder, name), os.path.join(moved, name))
        os.rmdir(folder)
        xvfb.key(window, "ctrl+s")
        title = xvfb.wait_title(window, lambda t: t.startswith("echolab — не сохранено: "),
                                what="a failed save")
        check("echolab-01-echoes" in title and os.strerror(2) in title, "the title says %r" % title)
        check(sorted(os.listdir(moved)) == kept, "a failed save left files: %s" % os.listdir(moved))
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart, still waiting")
        xvfb.key(window, "space")
        s.wait_key_mode()
        xvfb.wait_no_window(what="the window to close after the charts")


def held_key_in_the_terminal(echolab, renderer, workdir):
    """A key held down in the terminal: its first press passes the path-time
    chart, its auto-repeat (here sent at a terminal's pace: the first repeat
    after half a second, then 30 a second) passes nothing more; a fresh
    press passes the echo chart, and the report still waits for its own."""
    answers = e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = rendered.terminal_text()
    with start(echolab) as s:
        window, _ = to_first_chart(s, rendered)
        # The key as a terminal sends it, whatever the program does.
        s.send("x")
        time.sleep(0.5)  # a terminal's delay before the first repeat
        for _ in range(40):
            s.send("x")
            time.sleep(1 / 30)
        time.sleep(0.3)  # the key let go, then another pressed
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
        check(xvfb.has_window() and s.in_key_mode() and REPORT_LINE not in s.text,
              "the repeat passed the echo chart")
        s.send("y")
        s.reach(expected[:expected.index(REPORT_LINE) + len(REPORT_LINE)])
        s.wait_key_mode()
        s.send(" ")
        s.expect(REPEAT)
        s.send("0\n")
        s.check_ended(0)
        check(bytes(s.text) == expected, e2e.show(bytes(s.text)))

def full_screen_kept_for_the_next_cycle(echolab, renderer, workdir):
    """A window left full screen in one cycle opens full screen in the next;
    one put back into its window opens windowed."""
    answers = e2e.ONE_BARRIER + ["1\n"] + e2e.ONE_BARRIER + ["1\n"] + e2e.ONE_BARRIER + ["0\n"]
    rendered = e2e.render(renderer, "".join(answers), workdir)
    chart = rendered.image("01-paths.png")
    expected = rendered.terminal_text()
    with managed_display() as own:
        with start(echolab, display=own.display) as s:
            pos = 0
            for cycle, toggle, size in ((1, True, (1920, 1080)), (2, True, (1280, 960)),
                                        (3, False, (1280, 960))):
                pos = s.type_along(expected, answers[(cycle - 1) * 7:(cycle - 1) * 7 + 6], start=pos)
                window = own.find_window()
                own.wait_managed(window)
                opened = (1920, 1080) if cycle == 2 else (1280, 960)
                own.wait_view(window, lambda shot: shot.size == opened and ImageChops.difference(
                    shot, e2e.fitted(chart, opened)).getbbox() is None, chart,
                    what="cycle %d's chart at %s" % (cycle, opened))
                if toggle:
                    own.key(window, "F11")
                    own.wait_view(window, lambda shot: shot.size == size and ImageChops.difference(
                        shot, e2e.fitted(chart, size)).getbbox() is None, chart,
                        what="cycle %d's chart at %s after F11" % (cycle, size))
                own.key(window, "space")
                own.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
                own.key(window, "space")
                pos = expected.index(REPORT_LINE, pos) + len(REPORT_LINE)
                s.reach(expected[:pos])
                s.wait_key_mode()
                s.send(" ")
                pos = s.type_along(expected, [answers[cycle * 7 - 1]], start=pos)
            s.check_ended(0)

if __name__ == "__main__":
    with e2e.Xvfb() as xvfb:
        e2e.main([whole_session, another_cycle_opens_a_fresh_window, whole_scale_after_resize,
                  fits_the_display, full_screen_and_back, close_during_run,
                  close_during_the_slowest_run, close_at_key_waits,
                  modifier_keys_do_not_count, signals_with_window, end_of_input_at_repeat_question,
                  display_goes_away, pulses_travel_at_the_default_pace, key_during_run_shows_the_rest,
                  instant_pace_reaches_the_key_wait_at_once, values_in_the_title,
                  physical_rules_in_the_title, ctrl_s_saves_the_screen, pasted_sessions,
                  typed_during_run, ctrl_c_in_window,
                  key_and_line_in_one_read, held_key_in_the_terminal,
                  full_screen_kept_for_the_next_cycle])
