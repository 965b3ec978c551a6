"""echolab-render's progress line: on a long run with standard error on a
real pseudo-terminal it shows the step, the rays moving and the time, and
erases itself at the end; with standard error on a pipe, or on a quick run,
it writes nothing; and it changes none of the files."""

import os
import pty
import re
import signal
import subprocess
import threading
import time

import e2e_support as e2e
from e2e_support import check

LINE = re.compile(rb"\recholab-render: step (\d+) of 43989, (\d+) rays? moving, (\d+\.\d) s\x1b\[K")
ERASE = b"\r\x1b[K"


def stretch(proc, done, running=0.05, stopped=0.2):
    """Stops the process for `stopped` seconds after every `running` seconds
    until `done` is set, as a machine busy with other work would: the run
    takes several times as long on the clock."""
    try:
        while not done.wait(running):
            proc.send_signal(signal.SIGSTOP)
            time.sleep(stopped)
            proc.send_signal(signal.SIGCONT)
    finally:
        proc.send_signal(signal.SIGCONT)


def render_on_pty(renderer, answers_file, out, stretched=False):
    """Runs the renderer with standard error on a pseudo-terminal; returns
    its exit status and all it wrote there. Stretched, the run is made to
    take several times its processor time on the clock."""
    master, slave = pty.openpty()
    # A process group of its own: a stopped process in the test runner's
    # group is sent SIGHUP by the system when that group loses its last
    # link to the session (the shell that started the runner ends).
    with open(answers_file, "rb") as answers:
        proc = subprocess.Popen([renderer, "-o", out, answers_file], stdin=answers,
                                stdout=subprocess.DEVNULL, stderr=slave, process_group=0)
    os.close(slave)
    done = threading.Event()
    stretcher = threading.Thread(target=stretch, args=(proc, done))
    if stretched:
        stretcher.start()
    written = b""
    try:
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other side closed
                break
            if not chunk:
                break
            written += chunk
    except BaseException:
        # The script's deadline (or a failure) cut the read short: the
        # stretcher must stop and the renderer go, or neither ever ends and
        # the script cannot exit.
        done.set()
        if stretched:
            stretcher.join()
        proc.kill()
        proc.wait()
        raise
    finally:
        os.close(master)
    # The process has closed the terminal, so it has ended or is ending; it
    # is reaped only after the last signal.
    done.set()
    if stretched:
        stretcher.join()
    return proc.wait(timeout=200), written


def render_on_pipe(renderer, answers_file, out):
    proc = subprocess.run([renderer, "-o", out, answers_file], capture_output=True, timeout=200)
    return proc.returncode, proc.stderr


def same_files(a, b):
    for name in ("console.txt", "01-echoes.csv", "report.html", "01-paths.png"):
        with open(os.path.join(a, name), "rb") as f, open(os.path.join(b, name), "rb") as g:
            check(f.read() == g.read(), "%s differs with the progress line shown" % name)


def long_run_shows_and_erases_the_line(echolab, renderer, workdir):
    answers = os.path.join(workdir, "answers.txt")
    with open(answers, "w") as f:
        # The slowest kind of stack at its largest, a second or so of
        # processor time, stretched to several on the clock.
        f.write("".join(e2e.caught_answers(848)))
    status, written = render_on_pty(renderer, answers, os.path.join(workdir, "tty"), stretched=True)
    check(status == 0, "the renderer ended with %d: %s" % (status, e2e.show(written)))
    lines = LINE.findall(written)
    check(len(lines) >= 3, "no progress line on the terminal: " + e2e.show(written))
    check(written.endswith(ERASE), "the line is not erased at the end: " + e2e.show(written))
    check(LINE.sub(b"", written) == ERASE, "more than the line was written: " + e2e.show(written))
    steps = [int(step) for step, _, _ in lines]
    times = [float(t) for _, _, t in lines]
    check(steps == sorted(steps) and steps[0] < steps[-1] <= 43989, "steps out of order: %s" % steps)
    check(times == sorted(times) and times[0] >= 1.0, "times out of order: %s" % times)
    check(all(0 < int(rays) <= 850 for _, rays, _ in lines), "rays: %s" % [r for _, r, _ in lines])
    print("%d progress lines over %.1f s" % (len(lines), times[-1]), flush=True)

    status, errors = render_on_pipe(renderer, answers, os.path.join(workdir, "pipe"))
    check(status == 0 and errors == b"", "on a pipe: status %d, %s" % (status, e2e.show(errors)))
    same_files(os.path.join(workdir, "tty"), os.path.join(workdir, "pipe"))


def quick_run_writes_nothing(echolab, renderer, workdir):
    answers = os.path.join(workdir, "answers.txt")
    with open(answers, "w") as f:
        f.write("".join(e2e.ONE_BARRIER + ["0\n"]))
    status, written = render_on_pty(renderer, answers, os.path.join(workdir, "tty"))
    check(status == 0 and written == b"", "status %d, on the terminal: %s" % (status, e2e.show(written)))


if __name__ == "__main__":
    e2e.main([long_run_shows_and_erases_the_line, quick_run_writes_nothing])
