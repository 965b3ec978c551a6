"""A class set printed by a real browser.

Makes class sets with echolab-render --class, prints sheets.html and key.html
with headless Chromium to PDF, and reads the PDFs back with poppler's tools:
one A4 page per student, page k naming student k and showing that
student's stack. The empty frames of the work sheets are the program's own:
each printed frame, drawn from its vector picture, is compared pixel by
pixel with the chart the program shows for the student's answers file,
wherever the run did not draw over the frame. The PDFs and a picture of a
sheet and a key page are kept in the build tree for a person to look at.

Run as: python3 test_class_set_print.py ECHOLAB ECHOLAB_RENDER
Exits 77 (skipped) when Chromium or poppler-utils is not installed.
"""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, main, save_failure  # noqa: E402

TIMEOUT = 180  # seconds for any one program run
A4_POINTS = (595.28, 841.89)
STUDENTS = 30
# The sheets' print colours of the screen's palette indices: white paper,
# light grey minor grid, mid grey major grid and labels, black for the rest.
PRINT = {0: (255, 255, 255), 4: (0xCC, 0xCC, 0xCC), 12: (0x80, 0x80, 0x80)}
BLACK = (0, 0, 0)
SPIKES_AND_DOTS = 10  # the run's colour on both charts
CAPTION_LEFT, CAPTION_TOP = 150, 300  # where the run's caption begins


def tools():
    found = {name: shutil.which(name) for name in ("chromium", "pdfinfo", "pdftotext", "pdftoppm", "pdfimages")}
    missing = [name for name, path in found.items() if not path]
    if missing:
        print("SKIP: %s not installed (bash tools/install-deps.sh installs them)" % ", ".join(missing))
        sys.exit(77)
    return found


TOOLS = None


def artifacts(render):
    path = os.path.join(os.path.dirname(os.path.abspath(render)), "e2e-artifacts", "class_set")
    os.makedirs(path, exist_ok=True)
    return path


def run(command, what):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    check(result.returncode == 0, "%s exited %d: %s" % (what, result.returncode,
                                                        result.stderr.decode(errors="replace")[-2000:]))
    return result.stdout


def make_set(render, out, students, level, seed, rules=()):
    run([render, "--class", str(students), "--level", str(level), "--seed", str(seed), "-o", out, *rules],
        "echolab-render --class")
    with open(os.path.join(out, "class.csv"), encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))
    check(len(rows) == students, "class.csv has %d rows, expected %d" % (len(rows), students))
    return rows


def print_pdf(html, pdf, work):
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    command = [TOOLS["chromium"], "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--no-pdf-header-footer", "--print-to-pdf=" + pdf,
               "file://" + html]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses to run as root otherwise
    run(command, "chromium --print-to-pdf")


def page_sizes(pdf):
    out = run([TOOLS["pdfinfo"], "-f", "1", "-l", "9999", pdf], "pdfinfo").decode(errors="replace")
    return [(float(w), float(h)) for w, h in
            re.findall(r"^Page\s+\d+\s+size:\s+([\d.]+) x ([\d.]+)", out, re.M)]


def page_texts(pdf):
    text = run([TOOLS["pdftotext"], "-layout", pdf, "-"], "pdftotext").decode("utf-8", "replace")
    pages = text.split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    return pages


def stack_of(row):
    """[(mm, koef, speed, q)] as numbers, from the row's stack as typed."""
    return [tuple(float(v) for v in barrier.split()) for barrier in row["stack"].split("; ")]


def barrier_rows(text):
    """Rows of a printed barrier table: the barrier's number and its four
    values, as numbers."""
    rows = {}
    for m in re.finditer(r"^\s*(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*$", text, re.M):
        rows.setdefault(int(m.group(1)), tuple(float(v) for v in m.groups()[1:]))
    return rows


def check_pages(pdf, rows, what):
    sizes = page_sizes(pdf)
    check(len(sizes) == len(rows), "%s: %d pages for %d students" % (what, len(sizes), len(rows)))
    for number, (w, h) in enumerate(sizes, 1):
        check(abs(w - A4_POINTS[0]) < 1.5 and abs(h - A4_POINTS[1]) < 1.5,
              "%s page %d is %.2f x %.2f pt, not A4 portrait" % (what, number, w, h))
    pages = page_texts(pdf)
    check(len(pages) == len(rows), "%s: pdftotext found %d pages" % (what, len(pages)))
    for k, (text, row) in enumerate(zip(pages, rows), 1):
        named = re.findall(r"Студент\s+(\d+)\s+из\s+(\d+)", text)
        check(named == [(str(k), str(len(rows)))],
              "%s page %d names %r, expected student %d of %d" % (what, k, named, k, len(rows)))
        stack = stack_of(row)
        printed = barrier_rows(text)
        for j, barrier in enumerate(stack, 1):
            check(printed.get(j) == barrier,
                  "%s page %d shows barrier %d as %r, the task has %r" % (what, k, j, printed.get(j), barrier))
        check(len(stack) + 1 not in printed, "%s page %d shows a barrier too many" % (what, k))
        check(row["seed"] in text, "%s page %d lacks the student's seed %s" % (what, k, row["seed"]))


def case_one_page_per_student(echolab, render, work):
    keep = artifacts(render)
    # Under the physical rules the keys have far more echoes, with longer
    # paths; a page per student still, each naming the rules.
    for level, seed, rules in ((1, 11, ()), (3, 12, ()), (2, 13, ("--rules", "physical"))):
        name = "level%d%s" % (level, "-physical" if rules else "")
        out = os.path.join(work, name)
        rows = make_set(render, out, STUDENTS, level, seed, rules)
        for page in ("sheets", "key"):
            pdf = os.path.join(keep, "%s-%s.pdf" % (name, page))
            print_pdf(os.path.join(out, page + ".html"), pdf, work)
            check_pages(pdf, rows, "%s %s.pdf" % (name, page))
            if rules:
                texts = page_texts(pdf)
                named = [k for k, text in enumerate(texts, 1) if "Правила: физические" in text]
                check(named == list(range(1, len(rows) + 1)),
                      "%s %s.pdf: pages naming the physical rules: %r" % (name, page, named))
            # The first page as a picture, for a person to look at.
            run([TOOLS["pdftoppm"], "-r", "80", "-png", "-f", "1", "-l", "1", "-singlefile", pdf,
                 os.path.join(keep, "%s-%s-page1" % (name, page))], "pdftoppm")
        with open(os.path.join(out, "sheets.html"), encoding="utf-8") as f:
            check("<img" not in f.read(), "the sheets hold raster images; their frames are vector pictures")
        # What Chromium printed is vector too: no image in the sheets' PDF.
        listed = run([TOOLS["pdfimages"], "-list", os.path.join(keep, "%s-sheets.pdf" % name)],
                     "pdfimages").decode(errors="replace").splitlines()
        check(len(listed) == 2, "the printed sheets hold images: %r" % listed[2:6])


def svg_frames(sheets_html):
    """Per student: the work sheet's two frames as pictures, each with the
    screen area it shows."""
    frames = {}
    for section in re.finditer(r'<section class="page sheet" id="student-(\d+)">(.*?)</section>',
                               sheets_html, re.S):
        pictures = []
        for svg in re.finditer(r'<svg class="([^"]*)"[^>]*viewBox="(\d+) (\d+) (\d+) (\d+)"[^>]*>(.*?)</svg>',
                               section.group(2), re.S):
            x0, y0, w, h = (int(v) for v in svg.groups()[1:5])
            image = Image.new("RGB", (w, h), (255, 255, 255))
            draw = ImageDraw.Draw(image)
            for group in re.finditer(r'<g fill="#([0-9A-Fa-f]{6})">(.*?)</g>', svg.group(6), re.S):
                colour = tuple(int(group.group(1)[i:i + 2], 16) for i in (0, 2, 4))
                for r in re.finditer(r'<rect x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)"/>',
                                     group.group(2)):
                    x, y, rw, rh = (int(v) for v in r.groups())
                    draw.rectangle([x - x0, y - y0, x - x0 + rw - 1, y - y0 + rh - 1], fill=colour)
            pictures.append((svg.group(1), (x0, y0), image))
        frames[int(section.group(1))] = pictures
    return frames


def compare_frame(printed, origin, chart, what):
    """The printed frame against the program's chart: every pixel the run
    left alone (no dot or spike, not the caption) has the frame's colour."""
    check(chart.mode == "P", "%s: the program's chart is not a palette PNG" % what)
    expected = printed.copy()
    compared = differing = 0
    x0, y0 = origin
    indices, have, want = chart.load(), printed.load(), expected.load()
    for y in range(printed.height):
        for x in range(printed.width):
            index = indices[x + x0, y + y0]
            if index == SPIKES_AND_DOTS or (x + x0 >= CAPTION_LEFT and y + y0 >= CAPTION_TOP):
                continue
            colour = PRINT.get(index, BLACK)
            want[x, y] = colour
            compared += 1
            if have[x, y] != colour:
                differing += 1
    if differing:
        saved = save_failure(printed, expected, what)
        check(False, "%s: %d of %d pixels differ from the program's chart (%s)"
              % (what, differing, compared, saved))
    check(compared > printed.width * printed.height // 2, "%s: too few pixels compared" % what)
    dark = sum(1 for p in printed.getdata() if p != (255, 255, 255))
    check(dark > 2000, "%s: the frame is almost empty (%d pixels)" % (what, dark))


def case_printed_frames_are_the_programs(echolab, render, work):
    for level, seed in ((1, 21), (3, 22)):
        out = os.path.join(work, "level%d" % level)
        rows = make_set(render, out, 6, level, seed)
        with open(os.path.join(out, "sheets.html"), encoding="utf-8") as f:
            frames = svg_frames(f.read())
        check(sorted(frames) == list(range(1, 7)), "sheets for students %r" % sorted(frames))
        for k in range(1, 7):
            played = os.path.join(work, "played-%d-%d" % (level, k))
            run([render, "-o", played, os.path.join(out, "tasks", "%02d.txt" % k)], "echolab-render")
            pictures = frames[k]
            check([p[0] for p in pictures] == ["frame paths-frame", "frame echo-frame"],
                  "student %d: frames %r" % (k, [p[0] for p in pictures]))
            for (name, origin, printed), chart in zip(pictures, ("01-paths.png", "01-echoes.png")):
                with Image.open(os.path.join(played, chart)) as image:
                    image.load()
                    compare_frame(printed, origin, image,
                                  "level %d student %d %s (%s barriers)" % (level, k, name, rows[k - 1]["barriers"]))


if __name__ == "__main__":
    TOOLS = tools()
    main([case_one_page_per_student, case_printed_frames_are_the_programs], timeout=600)
