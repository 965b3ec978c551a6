"""The largest case, 849 barriers, typed into echolab with its window open:
the charts are the renderer's, and the program's peak resident memory stays
under 32 MiB (printed for the record)."""

import e2e_support as e2e
from e2e_support import check

LIMIT_KIB = 32 * 1024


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


if __name__ == "__main__":
    e2e.main([largest_case])
