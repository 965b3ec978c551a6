"""The largest case, 849 barriers, typed into echolab with its window open:
the charts are the renderer's, and the program's peak resident memory stays
under 32 MiB (printed for the record). The renderer, whose answer key follows
every split, stays under 64 MiB on the stacks that split tens of millions of
times."""

import os
import subprocess

import e2e_support as e2e
from e2e_support import check

LIMIT_KIB = 32 * 1024
RENDERER_LIMIT_KIB = 64 * 1024


def largest_case(echolab, renderer, workdir):
    answers = e2e.random_stack_answers(849, 0.3, 849)
    # The C++ tests draw the same stack (LabTask.RandomStacksAreFixedToo).
    check([a.strip() for a in answers[2:14:2]] == ["102", "1543", "162", "1820", "262", "1832"],
          "random-849 drawn otherwise than in the C++ tests: %r" % answers[2:14])
    rendered = e2e.render(renderer, "".join(answers), workdir)
    expected = rendered.terminal_text()
    with e2e.Xvfb() as xvfb, e2e.Session(echolab, display=xvfb.display) as s:
        pos = s.type_along(expected, answers[:-1], timeout=30)
        window = xvfb.find_window()
        s.wait_key_mode(timeout=60)
        xvfb.wait_picture(window, rendered.image("01-paths.png"), what="the path-time chart")
        xvfb.key(window, "space")
        xvfb.wait_picture(window, rendered.image("01-echoes.png"), what="the echo chart")
        s.wait_key_mode()
        s.send(" ")
        report_end = expected.rindex("Еще цикл? (1/0)".encode())
        before_question = expected.rindex(e2e.CLEAR, 0, report_end)
        s.reach(expected[:before_question])
        s.wait_key_mode()
        s.send(" ")
        s.type_along(expected, answers[-1:], timeout=30, start=pos)
        s.check_ended(0)
        check(bytes(s.text) == expected, "the session's text differs from the renderer's")
        print("peak resident memory of echolab, 849 barriers with the window: %.1f MiB"
              % (s.max_rss_kib / 1024), flush=True)
        if e2e.sanitized(echolab):
            print("(a sanitizer build: its shadow memory is no measure; limit not checked)")
            return
        check(s.max_rss_kib < LIMIT_KIB, "peak resident memory %d KiB is over %d KiB"
              % (s.max_rss_kib, LIMIT_KIB))


def cluster_answers(n, koef, spread_mm):
    """n barriers from 12 mm spread over spread_mm, 1500 m/s, then one at
    240 mm at 1600 m/s: a ray that leaves a barrier lands in its window again
    and splits at the whole cluster in every step."""
    lines = ["1\n", "%d\n" % (n + 1)]
    for i in range(n):
        mm = 12 + spread_mm * i / max(n - 1, 1)
        lines += ["%.4f\n" % mm, koef + "\n", "1500\n", "0\n"]
    lines += ["240\n", koef + "\n", "1600\n", "0\n", "0\n"]
    return "".join(lines)


def renderer_on_splitting_stacks(echolab, renderer, workdir):
    cases = [
        # 37 million dropped reflections, no echo.
        ("848 barriers at 12 mm, reflection 0", cluster_answers(848, "0", 0), b"37278927"),
        # Rays alive all run long, with echoes whose paths run to millions of splits.
        ("847 over 0.5 mm, reflection 1e-10", cluster_answers(847, "1e-10", 0.5), None),
    ]
    for what, answers, dropped in cases:
        out = os.path.join(workdir, "out")
        with subprocess.Popen([renderer, "-o", out], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as proc:
            proc.stdin.write(answers.encode())
            proc.stdin.close()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            errors = proc.stderr.read()
        check(proc.returncode == 0, "%s: renderer ended with %d: %s"
              % (what, proc.returncode, e2e.show(errors)))
        with open(os.path.join(out, "console.txt"), "rb") as f:
            console = f.read()
        check("таблица лучей заполнена".encode() in console,
              "%s: no notice of dropped reflections" % what)
        if dropped:
            check(dropped in console, "%s: the notice does not count %s" % (what, dropped.decode()))
        with open(os.path.join(out, "report.html"), "rb") as f:
            check(f.read().rstrip().endswith(b"</html>"), "%s: report.html is not whole" % what)
        print("peak resident memory of echolab-render, %s: %.1f MiB"
              % (what, usage.ru_maxrss / 1024), flush=True)
        if e2e.sanitized(renderer):
            print("(a sanitizer build: its shadow memory is no measure; limit not checked)")
            continue
        check(usage.ru_maxrss < RENDERER_LIMIT_KIB, "%s: peak resident memory %d KiB is over %d KiB"
              % (what, usage.ru_maxrss, RENDERER_LIMIT_KIB))


if __name__ == "__main__":
    e2e.main([renderer_on_splitting_stacks, largest_case])
