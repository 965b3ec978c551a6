"""A class set printed by a real browser.

Makes class sets with echolab-render --class, prints sheets.html, key.html
and details.html with headless Chromium to PDF, and reads the PDFs back with
poppler's tools. At every level a set prints to exactly one A4 page of
sheets and one of keys per student (200 students at the level of the most
barriers, a usual class at the others), page k naming student k and showing that
student's stack (and on the key the report's rows); in details.html every
page starts with a student's heading, each student from a new page, and a
table longer than a page goes on under the heading again. A key page laid
over its sheet page (both rendered by pdftoppm) covers every mark of the
sheet, frame lines included, at the same place, and adds only the run (in
red) and the report's values. The frames of the work sheets are the
program's own: each printed frame, drawn from its vector picture, is
compared pixel by pixel with the chart the program shows for the student's
answers file, wherever the run did not draw over the frame, and each key
frame is that chart with the run in red. The PDFs and pictures of pages are
kept in the build tree for a person to look at.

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

from PIL import Image, ImageChops, ImageDraw, ImageFilter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, main, save_failure  # noqa: E402

TIMEOUT = 300  # seconds for any one program run
A4_POINTS = (595.28, 841.89)
STUDENTS = 200
USUAL_CLASS = 24
OVERLAY_DPI = 150
RUN_RED = (0xC0, 0x00, 0x00)
# The sheets' print colours of the screen's palette indices: white paper,
# light grey minor grid, mid grey major grid and labels, black for the rest.
PRINT = {0: (255, 255, 255), 4: (0xCC, 0xCC, 0xCC), 12: (0x80, 0x80, 0x80)}
BLACK = (0, 0, 0)
ECHO_AXIS = (60, 32, 288)  # the echo chart's amplitude axis has the run's colour: x, top, bottom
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


def report_of(row):
    """The report's rows of a student as class.csv has them: [(time, amplitude)]."""
    return [(row["time_%d" % n], row["intensity_%d" % n]) for n in range(1, 6) if row["time_%d" % n]]


def check_pages(pdf, rows, what, filled=False):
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
        report = report_of(row)
        check(len(report) == (1 if len(stack) == 1 else 5), "%s: student %d has %d report rows" % (what, k, len(report)))
        for n, (time, amplitude) in enumerate(report, 1):
            number = "" if len(stack) == 1 else r"%d\s+" % n
            found = re.search(r"^\s*%s%s\s+%s\s*$" % (number, re.escape(time), re.escape(amplitude)), text, re.M)
            check(bool(found) == filled, "%s page %d %s report row %d (%s, %s)"
                  % (what, k, "lacks" if filled else "fills in", n, time, amplitude))


def first_lines(pdf):
    """The first line of text of every page."""
    return [next((line.strip() for line in page.splitlines() if line.strip()), "") for page in page_texts(pdf)]


def check_details(pdf, students, what):
    """Every page starts with a student's heading, the students in order,
    each from a page of its own; returns the pages of each student."""
    pages_of = {}
    for page, line in enumerate(first_lines(pdf), 1):
        named = re.match(r"Студент\s+(\d+)\s+из\s+(\d+)\b", line)
        check(named and int(named.group(2)) == students,
              "%s page %d starts with %r, not a student's heading" % (what, page, line[:60]))
        pages_of.setdefault(int(named.group(1)), []).append(page)
    check(sorted(pages_of) == list(range(1, students + 1)), "%s: headings of students %r"
          % (what, sorted(pages_of)[:10]))
    order = [page for k in range(1, students + 1) for page in pages_of[k]]
    check(order == list(range(1, len(order) + 1)), "%s: the students' pages are out of order" % what)
    return pages_of


def words(pdf, page):
    """The words of a page with their boxes in points: [(text, (x0, y0, x1, y1))]."""
    html = run([TOOLS["pdftotext"], "-bbox", "-f", str(page), "-l", str(page), pdf, "-"],
               "pdftotext -bbox").decode("utf-8", "replace")
    return [(m.group(5), tuple(round(float(v), 1) for v in m.groups()[:4])) for m in re.finditer(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', html)]


def render_page(pdf, page, work, name):
    stem = os.path.join(work, name)
    run([TOOLS["pdftoppm"], "-r", str(OVERLAY_DPI), "-png", "-f", str(page), "-l", str(page), "-singlefile",
         pdf, stem], "pdftoppm")
    with Image.open(stem + ".png") as image:
        return image.convert("RGB")


def ink(image):
    """Pixels with any ink on them, as a mask (255)."""
    return image.convert("L").point(lambda v: 255 if v < 245 else 0)


def count(mask):
    return mask.histogram()[255]


def blank_out(mask, boxes):
    """The mask with the boxes (points) and a pixel around them cleared."""
    draw = ImageDraw.Draw(mask)
    scale = OVERLAY_DPI / 72.0
    for x0, y0, x1, y1 in boxes:
        draw.rectangle([x0 * scale - 2, y0 * scale - 2, x1 * scale + 2, y1 * scale + 2], fill=0)
    return mask


def check_overlay(sheets_pdf, key_pdf, page, row, work, keep, what):
    """The key page laid over the sheet page: the same words at the same
    places but the heading's and the report's, every mark of the sheet under
    a mark of the key, and nothing of the key off the sheet's marks but the
    run in red and those words."""
    sheet_words, key_words = words(sheets_pdf, page), words(key_pdf, page)
    only_sheet = [w for w in sheet_words if w not in key_words]
    only_key = [w for w in key_words if w not in sheet_words]
    check(sorted(t for t, _ in only_sheet) == sorted(["Рабочий", "лист"]),
          "%s: words of the sheet not on the key at the same place: %r" % (what, only_sheet[:8]))
    values = sorted([t for t, _ in only_key if t != "Ключ"])
    expected = sorted(v for pair in report_of(row) for v in pair)
    check([t for t, _ in only_key if t == "Ключ"] == ["Ключ"] and values == expected,
          "%s: words of the key not on the sheet at the same place: %r, expected the report's %r"
          % (what, only_key[:12], expected))

    sheet = render_page(sheets_pdf, page, work, "sheet-%d" % page)
    key = render_page(key_pdf, page, work, "key-%d" % page)
    check(sheet.size == key.size, "%s: pages of different sizes" % what)
    sheet_ink, key_ink = ink(sheet), ink(key)
    red, green, blue = key.split()
    run_red = ImageChops.subtract(red, ImageChops.lighter(green, blue)).point(lambda v: 255 if v > 40 else 0)
    check(count(run_red) > 400, "%s: the key shows no run in red (%d pixels)" % (what, count(run_red)))
    # Half a pixel of the screen's picture either way is about a printed
    # pixel at this resolution; edges are smoothed differently where lines
    # meet other colours.
    near = ImageFilter.MaxFilter(3)
    uncovered = blank_out(ImageChops.subtract(sheet_ink, key_ink.filter(near)), [b for _, b in only_sheet])
    check(count(sheet_ink) > 20000, "%s: the sheet is almost empty" % what)
    grey_key = ImageChops.subtract(key_ink, run_red.filter(ImageFilter.MaxFilter(5)))
    extra = blank_out(ImageChops.subtract(grey_key, sheet_ink.filter(near)), [b for _, b in only_key])
    if count(uncovered) or count(extra):
        sheet.save(os.path.join(keep, "%s-sheet.png" % what))
        key.save(os.path.join(keep, "%s-key.png" % what))
        uncovered.save(os.path.join(keep, "%s-uncovered.png" % what))
        extra.save(os.path.join(keep, "%s-extra.png" % what))
    check(count(uncovered) == 0, "%s: %d pixels of the sheet's marks lie off the key's (%s-uncovered.png)"
          % (what, count(uncovered), what))
    check(count(extra) == 0, "%s: %d pixels of the key's black and grey lie off the sheet's (%s-extra.png)"
          % (what, count(extra), what))


def case_a_page_per_student_at_every_level(echolab, render, work):
    keep = artifacts(render)
    # A class of the largest size at the level of the most barriers, whose
    # pages are the fullest; the other levels with a class of a usual size,
    # in which every count of barriers of the level comes round (they take
    # turns) and which prints in a fraction of the time.
    for level, seed, students in ((1, 11, USUAL_CLASS), (2, 12, USUAL_CLASS), (3, 13, STUDENTS)):
        out = os.path.join(work, "level%d" % level)
        rows = make_set(render, out, students, level, seed)
        pdfs = {}
        for page in ("sheets", "key", "details"):
            pdf = pdfs[page] = os.path.join(keep, "level%d-%s.pdf" % (level, page))
            print_pdf(os.path.join(out, page + ".html"), pdf, work)
            # The first pages as pictures, for a person to look at.
            run([TOOLS["pdftoppm"], "-r", "80", "-png", "-f", "1", "-l", "2", pdf,
                 os.path.join(keep, "level%d-%s-page" % (level, page))], "pdftoppm")
        check_pages(pdfs["sheets"], rows, "level %d sheets.pdf" % level)
        check_pages(pdfs["key"], rows, "level %d key.pdf" % level, filled=True)
        check_details(pdfs["details"], students, "level %d details.pdf" % level)
        for page in ("sheets", "key"):
            with open(os.path.join(out, page + ".html"), encoding="utf-8") as f:
                check("<img" not in f.read(), "%s.html holds raster images; its frames are vector pictures" % page)
            # What Chromium printed is vector too: no image in the PDF.
            listed = run([TOOLS["pdfimages"], "-list", pdfs[page]], "pdfimages").decode(errors="replace").splitlines()
            check(len(listed) == 2, "the printed %s hold images: %r" % (page, listed[2:6]))
        # Pages laid over each other: both counts of barriers, and the last.
        for page in (1, 2, students - 1, students):
            check_overlay(pdfs["sheets"], pdfs["key"], page, rows[page - 1], work, keep,
                          "level%d-page%d" % (level, page))


def case_physical_rules_set(echolab, render, work):
    """Under the physical rules the keys have far more echoes, with longer
    paths: still a sheet and a key page per student, the key over the
    sheet, every page naming the rules, and details.html as at the other
    rules."""
    keep = artifacts(render)
    students = 30
    out = os.path.join(work, "physical")
    rows = make_set(render, out, students, 2, 13, ("--rules", "physical"))
    pdfs = {}
    for page in ("sheets", "key", "details"):
        pdf = pdfs[page] = os.path.join(keep, "level2-physical-%s.pdf" % page)
        print_pdf(os.path.join(out, page + ".html"), pdf, work)
        named = [k for k, text in enumerate(page_texts(pdf), 1) if "Правила: физические" in text]
        check(named == list(range(1, len(page_sizes(pdf)) + 1)),
              "physical %s.pdf: pages naming the physical rules: %r" % (page, named))
    run([TOOLS["pdftoppm"], "-r", "80", "-png", "-f", "1", "-l", "1", "-singlefile", pdfs["key"],
         os.path.join(keep, "level2-physical-key-page1")], "pdftoppm")
    check_pages(pdfs["sheets"], rows, "physical sheets.pdf")
    check_pages(pdfs["key"], rows, "physical key.pdf", filled=True)
    check_details(pdfs["details"], students, "physical details.pdf")
    for page in (1, 2):
        check_overlay(pdfs["sheets"], pdfs["key"], page, rows[page - 1], work, keep, "physical-page%d" % page)


def case_long_echo_table_goes_on_under_the_heading(echolab, render, work):
    """A student's echo table made many times longer (its rows repeated)
    goes on over further pages, each starting with the student's heading and
    the table's column heads; the next student starts on a new page."""
    out = os.path.join(work, "set")
    make_set(render, out, 3, 3, 5)
    with open(os.path.join(out, "details.html"), encoding="utf-8") as f:
        html = f.read()
    start = html.index('id="student-1"')
    body = html.index("<tbody>", start) + len("<tbody>")
    end = html.index("</tbody>", body)
    html = html[:body] + html[body:end] * 30 + html[end:]
    longer = os.path.join(work, "longer.html")
    with open(longer, "w", encoding="utf-8") as f:
        f.write(html)
    pdf = os.path.join(artifacts(render), "long-details.pdf")
    print_pdf(longer, pdf, work)
    pages_of = check_details(pdf, 3, "long details.pdf")
    check(len(pages_of[1]) >= 3, "student 1's table of %d rows fills only %d pages"
          % (html[body:].count('<tr class="echo'), len(pages_of[1])))
    texts = page_texts(pdf)
    for page in pages_of[1]:
        lines = [line for line in texts[page - 1].splitlines() if line.strip()]
        check(any("Путь" in line for line in lines[:6]),
              "page %d of student 1 lacks the table's column heads at its top: %r" % (page, lines[:6]))
    run([TOOLS["pdftoppm"], "-r", "80", "-png", "-f", str(pages_of[1][1]), "-l", str(pages_of[1][1]), "-singlefile",
         pdf, os.path.join(artifacts(render), "long-details-page2")], "pdftoppm")


def svg_frames(page_html, kind="sheet"):
    """Per student: the work sheet's (or key's) two frames as pictures, each
    with the screen area it shows."""
    frames = {}
    for section in re.finditer(r'<section class="page %s" id="student-(\d+)">(.*?)</section>' % kind,
                               page_html, re.S):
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


def compare_frame(printed, origin, chart, what, filled=None):
    """The printed frame against the program's chart: every pixel the run
    left alone (no dot or spike, not the caption) has the frame's colour.
    With `filled`, the sheet's frame of the same chart: the printed picture
    is the key's, which has the frame's colour there and the run's red where
    the run drew over the frame."""
    check(chart.mode == "P", "%s: the program's chart is not a palette PNG" % what)
    expected = printed.copy()
    compared = differing = 0
    x0, y0 = origin
    indices, have, want = chart.load(), printed.load(), expected.load()
    for y in range(printed.height):
        for x in range(printed.width):
            index = indices[x + x0, y + y0]
            if x + x0 >= CAPTION_LEFT and y + y0 >= CAPTION_TOP:
                continue
            on_axis = what.endswith("echo-frame") and x + x0 == ECHO_AXIS[0] and ECHO_AXIS[1] <= y + y0 <= ECHO_AXIS[2]
            if index == SPIKES_AND_DOTS and not on_axis:
                if filled is None:
                    continue
                colour = RUN_RED
            elif filled is not None:
                colour = filled.getpixel((x, y))
            else:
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
        with open(os.path.join(out, "key.html"), encoding="utf-8") as f:
            keys = svg_frames(f.read(), "key")
        check(sorted(frames) == list(range(1, 7)), "sheets for students %r" % sorted(frames))
        check(sorted(keys) == list(range(1, 7)), "keys for students %r" % sorted(keys))
        for k in range(1, 7):
            played = os.path.join(work, "played-%d-%d" % (level, k))
            run([render, "-o", played, os.path.join(out, "tasks", "%02d.txt" % k)], "echolab-render")
            pictures = frames[k]
            check([p[0] for p in pictures] == ["frame paths-frame", "frame echo-frame"],
                  "student %d: frames %r" % (k, [p[0] for p in pictures]))
            for (name, origin, printed), (_, _, key), chart in zip(pictures, keys[k], ("01-paths.png", "01-echoes.png")):
                with Image.open(os.path.join(played, chart)) as image:
                    image.load()
                    what = "level %d student %d (%s barriers) %s" % (level, k, rows[k - 1]["barriers"], name)
                    compare_frame(printed, origin, image, what)
                    compare_frame(key, origin, image, "key " + what, filled=printed)


if __name__ == "__main__":
    TOOLS = tools()
    main([case_a_page_per_student_at_every_level, case_physical_rules_set,
          case_long_echo_table_goes_on_under_the_heading,
          case_printed_frames_are_the_programs], timeout=1500)
