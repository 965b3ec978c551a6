"""echolab in a pseudo-terminal with its window on a private Xvfb display:
a whole session, the window's picture, resizing, closing the window, and
signals while the window is open."""

import os
import signal
import time

from PIL import Image, ImageChops

import e2e_support as e2e
from e2e_support import check

xvfb = None
REPORT_LINE = "Время:   0.71\tИнтенс.:   50.00".encode()


def start(echolab):
    return e2e.Session(echolab, display=xvfb.display)


def to_first_chart(session, rendered):
    """Types the one-barrier dialogue; returns the window at the first key
    wait with the path-time chart shown."""
    pos = session.type_along(rendered.terminal_text(), e2e.ONE_BARRIER)
    window = xvfb.find_window()
    session.wait_key_mode()
    xvfb.wait_picture(window, rendered.image("01-paths.png"), what="the path-time chart")
    return window, pos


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
        check(not xvfb.has_window(), "the window stays open after the charts")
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
        # End of input in the dialogue of the second cycle.
        s.send("\x04")
        s.expect("\nВвод закончился.\n")
        s.check_ended(1)
        check(bytes(s.text) == expected, "the text differs from the renderer's: "
              + e2e.show(bytes(s.text)))


def letterboxed_after_resize(echolab, renderer, workdir):
    rendered = e2e.render(renderer, "".join(e2e.ONE_BARRIER + ["0\n"]), workdir)
    chart = rendered.image("01-paths.png")
    with start(echolab) as s:
        window, _ = to_first_chart(s, rendered)
        # Twice as wide, and taller still: the picture is doubled pixel for
        # pixel, with black bars above and below.
        xvfb.resize(window, 1280, 1100)
        doubled = chart.resize((1280, 960), Image.NEAREST)
        expected = Image.new("RGB", (1280, 1100))
        expected.paste(doubled, (0, 70))
        xvfb.wait_picture(window, expected, what="the doubled chart")
        # A size that is no whole multiple: scaled by 1.25 to fit the
        # width, still sharp, with bars of 50 pixels.
        xvfb.resize(window, 800, 700)
        xvfb.wait_view(window, lambda shot: shot.size == (800, 700)
                       and _matches_scaled(shot, chart, 800, 600, 50),
                       chart.resize((800, 600), Image.NEAREST), what="the chart scaled by 1.25")
        s.send(" ")
        s.wait_key_mode()


def _matches_scaled(shot, chart, width, height, top):
    """The bars above and below are black; inside, each chart pixel is found
    at the centre of its scaled cell, and no colour is new (nearest
    neighbour blends none)."""
    bars = [shot.crop((0, 0, width, top)), shot.crop((0, top + height, width, shot.size[1]))]
    if any(b.getbbox() is not None for b in bars):
        return False
    inside = shot.crop((0, top, width, top + height))
    # Sample each chart pixel at the centre of its scaled cell.
    sx, sy = width / chart.size[0], height / chart.size[1]
    src, got = chart.load(), inside.load()
    wrong = 0
    for y in range(0, chart.size[1]):
        for x in range(0, chart.size[0]):
            if got[int((x + 0.5) * sx), int((y + 0.5) * sy)] != src[x, y]:
                wrong += 1
    return wrong == 0 and set(c for _, c in inside.getcolors(1 << 16)) <= set(
        c for _, c in chart.getcolors(1 << 16))


# The longest run a student can type: three half-reflecting lossless
# barriers entered farthest first, plain dots. The ray table fills and its
# rays stay alive all run long, about 37 million ray-steps.
LONG_RUN = ["0\n", "3\n"] + [v for mm in (90, 30, 60) for v in ("%d\n" % mm, "0.5\n", "1500\n", "0\n")] + ["0\n"]
# Even the longest run takes only a tenth of a second or so, and a loaded
# machine can let it pass in one slice: a try that misses it is made again.
MID_RUN_TRIES = 8


def to_mid_run(s, renderer, workdir, pictures=2):
    """Types the dialogue of LONG_RUN and lets the run go on in slices of
    about a millisecond until the window has shown `pictures` different
    pictures of it. Returns the window, with the program stopped mid-run:
    the run is under way and the window is presented while it draws. None
    when the run ended before that."""
    # The renderer gives the dialogue's text without running the
    # simulation when the last answer is missing.
    rendered = e2e.render(renderer, "".join(LONG_RUN[:-2]), workdir, "dialogue")
    s.type_along(rendered.terminal_text(), LONG_RUN[:-2])
    s.send(LONG_RUN[-2])
    seen = []
    window = None
    deadline = time.monotonic() + 30
    while True:
        os.kill(s.pid, signal.SIGSTOP)
        e2e.wait_stopped(s.pid)
        if s.in_key_mode():
            return None
        check(time.monotonic() < deadline, "the window showed no run going on")
        if window is None and xvfb.has_window():
            window = xvfb.find_window()
        if window is not None:
            shot = xvfb.screenshot(window)
            if shot.getbbox() is not None and (not seen or ImageChops.difference(
                    shot, seen[-1]).getbbox() is not None):
                seen.append(shot)
                if len(seen) == pictures:
                    return window
        os.kill(s.pid, signal.SIGCONT)
        time.sleep(0.001)


def during_run(echolab, renderer, workdir, act):
    """Runs act(session, window) on a program stopped mid-run, in a new
    session for every try until one catches the run going on."""
    for _ in range(MID_RUN_TRIES):
        with start(echolab) as s:
            window = to_mid_run(s, renderer, workdir)
            if window is not None:
                act(s, window)
                return
    check(False, "the run ended before the window showed it going on, in every try")


def close_during_run(echolab, renderer, workdir):
    def close(s, window):
        xvfb.close_window(window)
        os.kill(s.pid, signal.SIGCONT)
        s.check_ended(0)
    during_run(echolab, renderer, workdir, close)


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
        check(s.in_key_mode(), "a modifier key alone ended the key wait")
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
        os.kill(s.pid, signal.SIGCONT)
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
    for name, lines in (("lines", TWO_EXAMPLES), ("one-line", [one_line])):
        paste = "".join(lines)
        rendered = e2e.render(renderer, paste, workdir, name)
        expected = e2e.without_answers(rendered.terminal_text(), lines)
        with e2e.Session(echolab, display=xvfb.display, echo=False) as s:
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
                s.wait_key_mode()
                s.send(" ")
            s.check_ended(0)
            check(bytes(s.text) == expected, name + ": the text differs from the renderer's: "
                  + e2e.show(bytes(s.text)))


def typed_during_run(echolab, renderer, workdir):
    """A line and a stray key typed while the dots are drawn: the chart
    stays until a key pressed while it is shown, the line answers the
    repeat question, and the stray key is no answer."""
    rendered = e2e.render(renderer, "".join(LONG_RUN), workdir, "whole")

    def act(s, window):
        s.send("0\n")
        s.send("q")
        os.kill(s.pid, signal.SIGCONT)
        s.wait_key_mode(timeout=30)
        time.sleep(0.3)
        check(s.in_key_mode(), "typed-ahead input ended the key wait")
        xvfb.wait_picture(window, rendered.image("01-paths.png"), what="the path-time chart")
        xvfb.key(window, "space")
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
        xvfb.key(window, "space")
        s.expect(e2e.CLEAR + "Эхо:".encode(), timeout=20)
        s.wait_key_mode()
        s.send(" ")
        s.check_ended(0)
        check(bytes(s.text).endswith(REPEAT) and "Это не число".encode() not in s.text,
              "after the report: " + e2e.show(bytes(s.text)))
    during_run(echolab, renderer, workdir, act)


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
            check(not xvfb.has_window(), "the window stays after Ctrl+C")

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
        # Taken during the key wait, the line is not echoed.
        check(bytes(s.text) == expected[:-2], e2e.show(bytes(s.text)))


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


if __name__ == "__main__":
    with e2e.Xvfb() as xvfb:
        e2e.main([whole_session, another_cycle_opens_a_fresh_window, letterboxed_after_resize,
                  close_during_run, close_at_key_waits, modifier_keys_do_not_count,
                  signals_with_window, end_of_input_at_repeat_question, display_goes_away,
                  pasted_sessions, typed_during_run, ctrl_c_in_window, key_and_line_in_one_read])
