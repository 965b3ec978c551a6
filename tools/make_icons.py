#!/usr/bin/python3
"""Draws the menu icon of echolab from its own path-time chart: the golden
session of two barriers, rendered by echolab-render, cut to the upper left
256 x 256 of the plot (zigzag tracks, the cyan line of barrier 1, the grid)
and scaled to the usual hicolor sizes. Below 256 the tracks and the barrier
line are first thickened so that they survive the scaling; the red grid is
left thin and fades.

Run after a change to the chart, and commit the result:
  /usr/bin/python3 tools/make_icons.py [path/to/echolab-render]   (python3-pil)
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageFilter

SIZES = (16, 32, 48, 64, 128, 256)
PLOT_ORIGIN = (60, 30)  # upper left corner of the chart's frame
GRID = {(0xAA, 0x00, 0x00), (0xFF, 0x55, 0x55)}  # red grid and labels

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
render = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "echolab-render")

with tempfile.TemporaryDirectory() as work:
    subprocess.run([render, "-o", work, os.path.join(root, "tests/golden/two-barriers/answers.txt")],
                   check=True, stdout=subprocess.DEVNULL)
    chart = Image.open(os.path.join(work, "01-paths.png")).convert("RGB")

x, y = PLOT_ORIGIN
crop = chart.crop((x, y, x + 256, y + 256))
# Everything but the grid: the tracks and the barrier line.
tracks = crop.copy()
tracks.putdata([(0, 0, 0) if p in GRID else p for p in crop.getdata()])

for size in SIZES:
    if size == 256:
        icon = crop
    else:
        width = 2 * (256 // size // 2) + 1  # odd, about one icon pixel
        thick = tracks.filter(ImageFilter.MaxFilter(width))
        icon = ImageChops.lighter(crop, thick).resize((size, size), Image.Resampling.BOX)
    out = os.path.join(root, "data", "icons", str(size), "echolab.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    # No time stamps or other metadata: the same chart gives the same files.
    icon.save(out, optimize=True)
print("wrote data/icons/*/echolab.png")
