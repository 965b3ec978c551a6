"""echolab-classroom as a process on a loopback port, talked to as a page or
a script would: its two lines and its stop on a signal, bad options, the
key file, who may do what over HTTP, TLS, nothing acknowledged lost when it
is killed with SIGKILL in the middle of a class and started again, and a
bounded fuzz run of its endpoints that must never break it or change the
class.

Run as: python3 test_classroom.py ECHOLAB_CLASSROOM ECHOLAB_RENDER
"""
import http.client
import json
import os
import random
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 60  # seconds for any one wait
PAGE = "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\"></head><body>page</body></html>"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Server:
    """One run of the server; its two lines read, its log kept."""

    def __init__(self, work, class_dir, *extra, data=None, expect_lines=True):
        self.log_path = os.path.join(work, "server-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "wb")
        args = [PROGRAM, "--class", class_dir, "--listen", "127.0.0.1:0",
                "--page", os.path.join(work, "page.html"), "--data", data or os.path.join(work, "class.db")]
        self.process = subprocess.Popen(args + list(extra), stdout=subprocess.PIPE, stderr=self.log)
        self.lines = []
        if expect_lines:
            for _ in range(2):
                line = self.process.stdout.readline().decode()
                check(line.endswith("\n"), "the server printed no address line; log: " + self.read_log())
                self.lines.append(line.rstrip("\n"))
            check(self.lines[0].startswith("students: http"), "first line: %r" % self.lines[0])
            check(self.lines[1].startswith("instructor: http"), "second line: %r" % self.lines[1])
            base = self.lines[0][len("students: "):].rstrip("/")
            self.tls = base.startswith("https")
            self.host, port = base.split("://")[1].rsplit(":", 1)
            self.port = int(port)
            self.key = self.lines[1].split("#key=")[1]

    def read_log(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def connection(self):
        if self.tls:
            context = ssl.create_default_context(cafile=CERT)
            return http.client.HTTPSConnection(self.host, self.port, timeout=TIMEOUT, context=context)
        return http.client.HTTPConnection(self.host, self.port, timeout=TIMEOUT)

    def call(self, method, path, body=None, token=None, headers=None, raw=None):
        h = dict(headers or {})
        if body is not None or raw is not None:
            h.setdefault("Content-Type", "application/json")
        if token:
            h["Authorization"] = "Bearer " + token
        c = self.connection()
        try:
            c.request(method, path, body=raw if raw is not None else (json.dumps(body) if body is not None else None),
                      headers=h)
            r = c.getresponse()
            data = r.read()
            return r.status, data, dict(r.getheaders())
        finally:
            c.close()

    def json(self, method, path, body=None, token=None):
        status, data, _ = self.call(method, path, body, token)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, data

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            status = self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the server did not stop on signal %d" % sig)
        self.rest = self.process.stdout.read().decode()
        self.process.stdout.close()
        self.log.close()
        return status


def task_lines(class_dir, number):
    with open(os.path.join(class_dir, "tasks", "%02d.txt" % number)) as f:
        return f.read().split("\n")[:-1]


def events_of_run(lines, run, start=0):
    return [{"run": run, "seq": start + i, "kind": "line", "text": t} for i, t in enumerate(lines)]


# ---------------------------------------------------------------------------

def test_two_lines_then_logs_and_a_clean_stop(work, class_dir):
    for sig in (signal.SIGTERM, signal.SIGINT):
        s = Server(work, class_dir)
        check(len(s.key) >= 43, "a short key: %r" % s.key)
        status, body, headers = s.call("GET", "/")
        check(status == 200 and b"page" in body, "the students' page: %d" % status)
        check("default-src 'none'" in headers.get("Content-Security-Policy", ""), "no policy: %r" % headers)
        check("connect-src 'self'" in headers["Content-Security-Policy"], "the page may not call the server")
        check(b"Content-Security-Policy" not in body, "the edition's own policy is still in the page")
        code = s.stop(sig)
        check(code == 0, "exit status %d after signal %d" % (code, sig))
        check(s.rest == "", "more on standard output: %r" % s.rest)
        log = s.read_log()
        check("stopped" in log, "no stop in the log: " + log)


def test_bad_options_and_unusable_files(work, class_dir):
    with open(os.path.join(work, "short.key"), "w") as f:
        f.write("short\n")
    cases = [
        ([], "--class DIR is needed"),
        (["--class", class_dir, "--listen", "nowhere"], "ADDRESS:PORT"),
        (["--class", class_dir, "--listen", "127.0.0.1:70000"], "ADDRESS:PORT"),
        (["--class", class_dir, "--tls-cert", "x.pem"], "go together"),
        (["--class", class_dir, "--tolerance", "-1"], "--tolerance"),
        (["--class", class_dir, "--frobnicate"], "unknown option"),
        (["--class", os.path.join(work, "missing")], "no class set"),
        (["--class", class_dir, "--page", os.path.join(work, "missing.html")], "cannot read"),
        (["--class", class_dir, "--page", os.path.join(work, "page.html"), "--key-file", os.path.join(work, "short.key")],
         "a key is"),
        (["--class", class_dir, "--page", os.path.join(work, "page.html"), "--data", os.path.join(work, "no", "such", "dir.db")],
         "cannot open"),
        (["--class", class_dir, "--page", os.path.join(work, "page.html"), "--data", os.path.join(work, "tls.db"),
          "--tls-cert", os.path.join(work, "page.html"), "--tls-key", os.path.join(work, "page.html")], "certificate"),
    ]
    for args, words in cases:
        r = subprocess.run([PROGRAM] + args, capture_output=True, timeout=TIMEOUT)
        check(r.returncode == 2, "%r: status %d" % (args, r.returncode))
        check(r.stdout == b"", "%r printed %r" % (args, r.stdout))
        check(words in r.stderr.decode(), "%r said %r" % (args, r.stderr))
    r = subprocess.run([PROGRAM, "--help"], capture_output=True, timeout=TIMEOUT)
    check(r.returncode == 0 and b"--listen" in r.stdout, "--help")
    # A port in use is an address that cannot be listened on.
    s = Server(work, class_dir, data=os.path.join(work, "busy.db"))
    r = subprocess.run([PROGRAM, "--class", class_dir, "--page", os.path.join(work, "page.html"), "--data",
                        os.path.join(work, "busy2.db"), "--listen", "127.0.0.1:%d" % s.port],
                       capture_output=True, timeout=TIMEOUT)
    s.stop()
    check(r.returncode == 2 and b"cannot listen" in r.stderr, "a busy port: %d %r" % (r.returncode, r.stderr))


def test_the_key_file_keeps_the_key(work, class_dir):
    key_file = os.path.join(work, "instructor.key")
    s = Server(work, class_dir, "--key-file", key_file, data=os.path.join(work, "keys.db"))
    first = s.key
    s.stop()
    check(os.stat(key_file).st_mode & 0o077 == 0, "the key file is readable by others")
    s = Server(work, class_dir, "--key-file", key_file, data=os.path.join(work, "keys.db"))
    check(s.key == first, "another key after a restart with the key file")
    status, _ = s.json("GET", "/teacher/class", token=first)
    s.stop()
    check(status == 200, "the kept key is refused: %d" % status)
    with open(os.path.join(work, "keys.db"), "rb") as f:
        check(first.encode() not in f.read(), "the key itself is in the database")


def test_who_may_do_what(work, class_dir):
    s = Server(work, class_dir, data=os.path.join(work, "who.db"))
    try:
        status, one = s.json("POST", "/api/join", {"number": 1, "name": "Анна"})
        check(status == 200, "join: %d %r" % (status, one))
        status, two = s.json("POST", "/api/join", {"number": 2, "name": "Борис"})
        lines = task_lines(class_dir, 1)
        cases = [
            ("POST", "/api/students/2/events", {"events": events_of_run(lines, "r")}, one["token"], 403),
            ("GET", "/api/students/2", None, one["token"], 403),
            ("POST", "/api/students/1/events", {"events": events_of_run(lines, "r")}, None, 401),
            ("POST", "/api/students/1/events", {"events": events_of_run(lines, "r")}, "forged", 401),
            ("GET", "/teacher/class", None, None, 401),
            ("GET", "/teacher/export.csv", None, None, 401),
            ("GET", "/teacher/export.csv", None, one["token"], 401),
            ("GET", "/teacher/events", None, None, 401),
            ("GET", "/teacher/students/1", None, two["token"], 401),
            ("POST", "/api/students/1/events", {"events": events_of_run(lines, "r")}, one["token"], 200),
        ]
        for method, path, body, token, expected in cases:
            status, data, _ = s.call(method, path, body, token)
            check(status == expected, "%s %s: %d, not %d (%r)" % (method, path, status, expected, data))
        status, data, _ = s.call("POST", "/api/students/1/events", raw="x" * (70 * 1024), token=one["token"])
        check(status == 413, "a body too large: %d" % status)
        status, data, headers = s.call("GET", "/teacher/export.csv", token=s.key)
        check(status == 200, "export: %d" % status)
        text = data.decode()
        check(text.split("\n")[0] == "number,name,cycles,mistakes,gave_up,stack_as_assigned,readings_right,readings_total",
              "the header: %r" % text)
        deadline = time.monotonic() + TIMEOUT
        while "1,Анна,1,0,0,1,0,0" not in text and time.monotonic() < deadline:
            time.sleep(0.05)
            text = s.call("GET", "/teacher/export.csv", token=s.key)[1].decode()
        check("1,Анна,1,0,0,1,0,0" in text, "student 1's row: %r" % text)
        # A flood from one token is held back; the class is not.
        held = 0
        for _ in range(400):
            status, _, headers = s.call("GET", "/api/students/2", token=two["token"])
            if status == 429:
                held += 1
                check(headers.get("Retry-After") == "1", "no Retry-After")
        check(held > 0, "400 requests at once from one token were all let through")
        status, _, _ = s.call("GET", "/api/students/1", token=one["token"])
        check(status == 200, "another student was held back too: %d" % status)
    finally:
        s.stop()


def test_tls(work, class_dir):
    if not shutil.which("openssl"):
        print("SKIP part: openssl is not installed")
        return
    global CERT
    CERT = os.path.join(work, "cert.pem")
    key = os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", CERT,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=TIMEOUT)
    s = Server(work, class_dir, "--tls-cert", CERT, "--tls-key", key, data=os.path.join(work, "tls.db"))
    try:
        check(s.tls and s.lines[1].startswith("instructor: https://"), "not HTTPS: %r" % s.lines)
        status, body = s.json("POST", "/teacher/login", {"key": s.key})
        check(status == 200, "login over TLS: %d" % status)
        status, data, headers = s.call("POST", "/teacher/login", {"key": s.key})
        check("Secure" in headers.get("Set-Cookie", ""), "the cookie is not Secure over TLS: %r" % headers)
        plain = http.client.HTTPConnection(s.host, s.port, timeout=5)
        try:
            plain.request("GET", "/")
            answered = plain.getresponse().status == 200
        except (OSError, http.client.HTTPException):
            answered = False
        check(not answered, "plain HTTP was answered on the TLS port")
    finally:
        s.stop()


def test_nothing_acknowledged_is_lost_after_sigkill(work, class_dir):
    data = os.path.join(work, "kill.db")
    key_file = os.path.join(work, "kill.key")
    s = Server(work, class_dir, "--key-file", key_file, data=data)
    students = {}
    for number in range(1, 9):
        status, joined = s.json("POST", "/api/join", {"number": number, "name": "Студент %d" % number})
        check(status == 200, "join %d: %d" % (number, status))
        students[number] = joined["token"]
    # Every student sends their task's lines one event a request, over and
    # over in new runs, while the server is killed; what was acknowledged
    # is noted.
    acked = {n: [] for n in students}
    sent = {n: [] for n in students}
    stop = threading.Event()

    def student(number):
        lines = task_lines(class_dir, number)
        run = 0
        while not stop.is_set():
            run += 1
            for e in events_of_run(lines, "run%d" % run):
                sent[number].append(e)
                try:
                    status, _, _ = s.call("POST", "/api/students/%d/events" % number, {"events": [e]}, students[number])
                except (OSError, http.client.HTTPException):
                    return
                if status != 200:
                    return
                acked[number].append(e)
    threads = [threading.Thread(target=student, args=(n,)) for n in students]
    for t in threads:
        t.start()
    deadline = time.monotonic() + TIMEOUT
    while sum(len(a) for a in acked.values()) < 300 and time.monotonic() < deadline:
        time.sleep(0.01)
    s.process.send_signal(signal.SIGKILL)
    s.process.wait()
    stop.set()
    for t in threads:
        t.join()
    s.log.close()
    total = sum(len(a) for a in acked.values())
    check(total >= 300, "only %d events acknowledged before the kill" % total)

    again = Server(work, class_dir, "--key-file", key_file, data=data)
    try:
        for number, token in students.items():
            status, record = again.json("GET", "/api/students/%d" % number, token=token)
            check(status == 200, "student %d's token after the restart: %d" % (number, status))
            for e in acked[number]:
                check(record["runs"].get(e["run"], -1) >= e["seq"], "student %d lost %r" % (number, e))
            # The page sends again everything it had not seen acknowledged,
            # and what was acknowledged too: nothing is stored twice.
            for i in range(0, len(sent[number]), 100):
                status, _ = again.json("POST", "/api/students/%d/events" % number,
                                       {"events": sent[number][i:i + 100]}, token)
                check(status == 200, "sending again: %d" % status)
            status, detail = again.json("GET", "/teacher/students/%d" % number, token=again.key)
            check(status == 200, "detail %d: %d" % (number, status))
            runs = {r["run"]: r["lines"] for r in detail["runs"]}
            expected = {}
            for e in sent[number]:
                expected.setdefault(e["run"], []).append(e["text"])
            check(runs == expected, "student %d's runs differ after sending again" % number)
    finally:
        again.stop()


def test_a_bounded_fuzz_run(work, class_dir):
    s = Server(work, class_dir, data=os.path.join(work, "fuzz.db"))
    rng = random.Random(int(os.environ.get("ECHOLAB_FUZZ_SEED", "21")))
    status, joined = s.json("POST", "/api/join", {"number": 1, "name": "Анна"})
    token = joined["token"]
    good = {"events": [{"run": "r", "seq": 0, "kind": "line", "text": "1"}]}
    atoms = [None, True, False, 0, -1, 1, 2 ** 31, 2 ** 63, -2 ** 63, 1e308, -1e-308, 0.5, "", "x", "1",
             "\u0000", "\ud7ff", "я" * 100, "x" * 3000, [], {}, [[1, 2]], {"a": 1}]
    keys = ["events", "run", "seq", "kind", "text", "state", "status", "cycle", "rows", "number", "name", "key",
            "approve", "x"]

    def value(depth=0):
        r = rng.random()
        if depth > 3 or r < 0.4:
            return rng.choice(atoms)
        if r < 0.7:
            return [value(depth + 1) for _ in range(rng.randint(0, 4))]
        return {rng.choice(keys): value(depth + 1) for _ in range(rng.randint(0, 5))}

    def mutate(doc):
        doc = json.loads(json.dumps(doc))
        event = doc["events"][0]
        for _ in range(rng.randint(1, 3)):
            k = rng.choice(keys)
            if rng.random() < 0.3:
                event.pop(k, None)
            else:
                event[k] = value()
        return doc

    paths = ["/api/join", "/api/students/1/events", "/api/students/1", "/api/students/2/events",
             "/api/students/99999999999", "/api/students/-1", "/api/students/1/events/x", "/teacher/login",
             "/teacher/joins/1", "/teacher/class", "/teacher/students/1", "/teacher/export.csv", "/%00",
             "/../etc/passwd", "/" + "a" * 3000]
    # The class as it stands once the join is in the table, which the server
    # summarizes in a thread of its own (late on a busy machine).
    settled = time.monotonic() + 120
    while True:
        before = s.json("GET", "/teacher/class", token=s.key)[1]
        if any(student["number"] == 1 for student in before["students"]) or time.monotonic() > settled:
            break
        time.sleep(0.05)
    deadline = time.monotonic() + float(os.environ.get("ECHOLAB_FUZZ_SECONDS", "20"))
    count = 0
    changed = 0
    while time.monotonic() < deadline and count < 3000:
        count += 1
        path = rng.choice(paths)
        kind = rng.random()
        if kind < 0.4:
            body = json.dumps(mutate(good))
        elif kind < 0.6:
            body = json.dumps(value())
        elif kind < 0.7:
            body = "[" * rng.randint(1, 30000)
        elif kind < 0.8:
            body = bytes(rng.randrange(256) for _ in range(rng.randint(0, 200)))
        else:
            body = json.dumps({"number": value(), "name": value()})
        method = rng.choice(["POST", "POST", "GET", "PUT", "DELETE"])
        who = rng.choice([None, token, "forged"])
        headers = {"Content-Type": rng.choice(["application/json", "text/plain", "application/json; charset=x"])}
        try:
            status, data, _ = s.call(method, path, token=who, headers=headers, raw=body)
        except (OSError, http.client.HTTPException) as e:
            check(s.process.poll() is None, "the server died on %s %s %r: %s" % (method, path, body[:80], e))
            continue
        check(status < 500, "%s %s %r: status %d %r" % (method, path, body[:80], status, data[:200]))
        if status == 429:
            time.sleep(0.05)
        if 200 <= status < 300 and method == "POST":
            changed += 1
    check(s.process.poll() is None, "the server is gone after the fuzz run")
    after = s.json("GET", "/teacher/class", token=s.key)[1]
    s.stop()
    # Only requests that were accepted may have changed the class.
    if changed == 0:
        check(before["students"] == after["students"] and before["joins"] == after["joins"],
              "refused requests changed the class: %r, then %r" % (before, after))
    print("fuzz: %d requests, %d accepted changes" % (count, changed))


def main():
    global PROGRAM, RENDER
    PROGRAM, RENDER = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="echolab-classroom-")
    failures = 0
    try:
        class_dir = os.path.join(work, "set")
        subprocess.run([RENDER, "--class", "8", "--level", "2", "-o", class_dir], check=True,
                       capture_output=True, timeout=TIMEOUT)
        with open(os.path.join(work, "page.html"), "w") as f:
            f.write(PAGE)
        tests = [v for k, v in sorted(globals().items()) if k.startswith("test_")]
        only = os.environ.get("ECHOLAB_CASE")
        for test in tests:
            if only and only not in test.__name__:
                continue
            started = time.monotonic()
            try:
                test(work, class_dir)
                print("ok   %s (%.1f s)" % (test.__name__, time.monotonic() - started))
            except Failure as e:
                failures += 1
                print("FAIL %s: %s" % (test.__name__, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


CERT = None
if __name__ == "__main__":
    main()
