"""The answer key's report.html in a real browser.

Makes a lab task with echolab-render, loads its report.html in headless
Chromium, and checks what the browser made of it: the DOM has both charts as
embedded PNGs and one table row per echo of the CSV, the screenshot shows the
charts' colours, and the PDF print has A4 pages with the echo table on them.
The screenshot and the PDF are kept in the build tree for a person to look at.

Run as: python3 test_report_html.py ECHOLAB ECHOLAB_RENDER
Exits 77 (skipped) when Chromium is not installed.
"""
import csv
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

SEED = "10"
TIMEOUT = 120  # seconds for any one program run
A4_POINTS = (595.28, 841.89)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def chromium_command(chromium, profile, *args):
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to run as root otherwise
    return command + list(args)


def run_chromium(chromium, work, *args):
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    result = subprocess.run(chromium_command(chromium, profile, *args), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=TIMEOUT)
    if result.returncode != 0:
        fail("chromium %s exited %d: %s" % (args[0], result.returncode,
                                             result.stderr.decode(errors="replace")[-2000:]))
    return result.stdout.decode("utf-8")


class Page(html.parser.HTMLParser):
    """What the checks need of a page: embedded images, echo rows, addresses."""

    def __init__(self):
        super().__init__()
        self.images = []       # src of every img
        self.echo_rows = 0     # tr.echo
        self.cycles = 0        # section.cycle
        self.addresses = []    # every src and href

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        if tag == "img":
            self.images.append(attrs.get("src") or "")
        if tag == "tr" and "echo" in classes:
            self.echo_rows += 1
        if tag == "section" and "cycle" in classes:
            self.cycles += 1
        for name in ("src", "href"):
            if attrs.get(name) is not None:
                self.addresses.append(attrs[name])


def check_page(text, what, echoes):
    page = Page()
    page.feed(text)
    if page.cycles != 1:
        fail("%s: %d cycle sections, expected 1" % (what, page.cycles))
    charts = [src for src in page.images if src.startswith("data:image/png;base64,")]
    if len(charts) != 2 or len(page.images) != 2:
        fail("%s: images %r, expected the two charts as data: PNGs" % (what, [s[:40] for s in page.images]))
    if page.echo_rows != echoes:
        fail("%s: %d echo rows, the CSV has %d" % (what, page.echo_rows, echoes))
    elsewhere = [a for a in page.addresses if not a.startswith(("data:", "#"))]
    if elsewhere:
        fail("%s: loads from elsewhere: %r" % (what, elsewhere))


def check_screenshot(png):
    from PIL import Image
    image = Image.open(png).convert("RGB")
    counts = {}
    for count, colour in image.getcolors(maxcolors=1 << 24):
        counts[colour] = count
    # Colours that only the decoded charts bring: light red grid lines,
    # light cyan barrier lines and captions, the black screen.
    for name, colour, least in (("light red", (0xFF, 0x55, 0x55), 500),
                                ("light cyan", (0x55, 0xFF, 0xFF), 500),
                                ("black", (0, 0, 0), 100000)):
        if counts.get(colour, 0) < least:
            fail("screenshot has %d %s pixels, expected at least %d: are the charts shown?"
                 % (counts.get(colour, 0), name, least))


def pdf_page_sizes(pdf):
    """(width, height) in points of every page: pdfinfo if there is one, else
    the MediaBox entries of the file."""
    pdfinfo = shutil.which("pdfinfo")
    if pdfinfo:
        out = subprocess.run([pdfinfo, "-f", "1", "-l", "9999", pdf], stdout=subprocess.PIPE,
                             timeout=TIMEOUT, check=True).stdout.decode(errors="replace")
        return [(float(w), float(h)) for w, h in
                re.findall(r"^Page\s+\d+\s+size:\s+([\d.]+) x ([\d.]+)", out, re.M)]
    data = open(pdf, "rb").read()
    boxes = re.findall(rb"/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]", data)
    return [(float(w), float(h)) for w, h in boxes]


def main():
    if len(sys.argv) != 3:
        fail("usage: test_report_html.py ECHOLAB ECHOLAB_RENDER")
    render = sys.argv[2]
    chromium = shutil.which("chromium")
    if not chromium:
        print("SKIP: chromium is not installed (bash tools/install-deps.sh installs it)")
        sys.exit(77)

    artifacts = os.path.join(os.path.dirname(os.path.abspath(render)), "e2e-artifacts", "report_html")
    os.makedirs(artifacts, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="echolab-report-") as work:
        key = os.path.join(work, "key")
        result = subprocess.run([render, "--task", SEED, "-o", key], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=TIMEOUT)
        if result.returncode != 0:
            fail("echolab-render --task exited %d: %s" % (result.returncode, result.stderr.decode()))
        with open(os.path.join(key, "01-echoes.csv"), encoding="utf-8", newline="") as f:
            rows = list(csv.DictReader(f))
        if not rows:
            fail("the task has no echoes to check")
        report = os.path.join(key, "report.html")
        url = "file://" + report

        with open(report, encoding="utf-8") as f:
            check_page(f.read(), "report.html", len(rows))
        dom = run_chromium(chromium, work, "--dump-dom", url)
        check_page(dom, "the browser's DOM", len(rows))
        last_path = rows[-1]["path"]
        if last_path not in dom:
            fail("the DOM lacks the path of the last echo: %s" % last_path)

        screenshot = os.path.join(artifacts, "report.png")
        run_chromium(chromium, work, "--screenshot=" + screenshot, "--window-size=900,2200",
                     "--hide-scrollbars", url)
        check_screenshot(screenshot)

        pdf = os.path.join(artifacts, "report.pdf")
        run_chromium(chromium, work, "--no-pdf-header-footer", "--print-to-pdf=" + pdf, url)
        sizes = pdf_page_sizes(pdf)
        if len(sizes) < 2:
            fail("the PDF has %d pages, expected the cycle over at least two" % len(sizes))
        for number, (w, h) in enumerate(sizes, 1):
            if abs(w - A4_POINTS[0]) > 1.5 or abs(h - A4_POINTS[1]) > 1.5:
                fail("PDF page %d is %.2f x %.2f pt, not A4 portrait" % (number, w, h))
        pdftotext = shutil.which("pdftotext")
        if pdftotext:
            text = subprocess.run([pdftotext, "-layout", pdf, "-"], stdout=subprocess.PIPE,
                                  timeout=TIMEOUT, check=True).stdout.decode("utf-8", "replace")
            for needed in ("Цикл 1", rows[0]["time_shown"], rows[-1]["dt"]):
                if needed not in text:
                    fail("the printed page lacks %r" % needed)
        shutil.copy(report, os.path.join(artifacts, "report.html"))
    print("ok: %d echoes, %d A4 pages; screenshot and PDF in %s" % (len(rows), len(sizes), artifacts))


if __name__ == "__main__":
    main()
