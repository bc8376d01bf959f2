#!/usr/bin/env python3
"""How close the tool's 16-colour pages come to their images, against a peer.

For each image (the tool's test card and a few drawn here: smooth ramps, a
soft photograph-like field, a flat-colour drawing) it writes a page with
every --dither mode of `tolvan16 write`, reads it back with netpbm's
pcxtoppm, and compares it with the source.  The peers are Pillow's
quantize(16) (median cut, undithered) and, where it is installed,
ImageMagick's `-colors 16` (dithered).

Two measures, both mean absolute differences per channel on a 0 to 255
scale: "pixel" compares pixel by pixel (dithering pays for its noise here),
"blurred" compares both images after a 5 x 5 box blur, which is closer to
what an eye sees at a distance (dithering earns its keep here).

Usage: quantize_compare.py [TOOL]   (default: build/bench/bin/tolvan16)
Not a test: it prints a table.  Needs Pillow (Debian's python3-pil) and netpbm.
"""
import io
import math
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageFilter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bench/bin/tolvan16")


def ramps(w=320, h=200):
    im = Image.new("RGB", (w, h))
    im.putdata([(x * 255 // (w - 1), y * 255 // (h - 1), (x + y) * 255 // (w + h - 2)) for y in range(h) for x in range(w)])
    return im


def soft_field(w=320, h=200):
    """Overlapping soft blobs of colour: a stand-in for a photograph."""
    blobs = [(60, 50, 70, (230, 120, 40)), (220, 80, 90, (40, 90, 200)), (150, 160, 80, (60, 170, 70)),
             (280, 170, 60, (200, 200, 220)), (30, 180, 50, (120, 30, 60))]
    data = []
    for y in range(h):
        for x in range(w):
            acc, wsum = [0.0, 0.0, 0.0], 0.0
            for bx, by, r, c in blobs:
                wgt = math.exp(-((x - bx) ** 2 + (y - by) ** 2) / (2 * r * r))
                wsum += wgt
                for i in range(3):
                    acc[i] += wgt * c[i]
            data.append(tuple(int(a / (wsum + 1e-3) * min(1.0, wsum * 1.5)) for a in acc))
    im = Image.new("RGB", (w, h))
    im.putdata(data)
    return im


def drawing(w=320, h=200):
    """Flat areas of 24 colours with hard edges."""
    cols = [((i * 97) % 256, (i * 53 + 80) % 256, (i * 31 + 160) % 256) for i in range(24)]
    im = Image.new("RGB", (w, h))
    im.putdata([cols[((x // 40) + (y // 25) * 3 + (x * y // 900)) % 24] for y in range(h) for x in range(w)])
    return im


def read_ppm(data):
    return Image.open(io.BytesIO(data)).convert("RGB")


def errors(a, b):
    pa, pb = list(a.getdata()), list(b.getdata())
    pixel = sum(abs(x - y) for p, q in zip(pa, pb) for x, y in zip(p, q)) / (3.0 * len(pa))
    blur = ImageFilter.BoxBlur(2)
    ba, bb = list(a.filter(blur).getdata()), list(b.filter(blur).getdata())
    blurred = sum(abs(x - y) for p, q in zip(ba, bb) for x, y in zip(p, q)) / (3.0 * len(ba))
    return pixel, blurred, len(set(pb))


def tool_page(src_png, mode, work):
    out = os.path.join(work, f"page-{mode}.pcx")
    subprocess.run([TOOL, "write", "--force", "--dither", mode, src_png, out], check=True)
    return read_ppm(subprocess.run(["pcxtoppm", out], capture_output=True, check=True).stdout)


def imagemagick():
    for name in ("magick", "convert"):
        exe = shutil.which(name)
        if exe:
            v = subprocess.run([exe, "-version"], capture_output=True, text=True)
            if "ImageMagick" in v.stdout:
                return exe
    return None


def main():
    if not os.access(TOOL, os.X_OK):
        sys.exit(f"no tool at {TOOL}: build it first (cmake --preset bench && cmake --build --preset bench)")
    magick = imagemagick()
    work = tempfile.mkdtemp(prefix="quantize-compare-")
    try:
        card_ppm = os.path.join(work, "card.png")
        subprocess.run([TOOL, "demo", "--force", os.path.join(work, "card.pcx"), "--card", card_ppm],
                       check=True, capture_output=True)
        images = {"test card": Image.open(card_ppm).convert("RGB"), "ramps": ramps(), "soft field": soft_field(),
                  "drawing": drawing()}
        print(f"{'image':<11} {'reduction':<34} {'pixel':>6} {'blurred':>8} {'colours':>8}")
        for name, src in images.items():
            png = os.path.join(work, "src.png")
            src.save(png)
            rows = []
            for mode in ("library", "fs", "ordered", "none"):
                rows.append((f"tolvan16 --dither {mode}", tool_page(png, mode, work)))
            # (Pillow dithers only towards a palette it is given, not its own.)
            rows.append(("Pillow quantize(16), median cut", src.quantize(16).convert("RGB")))
            if magick:
                out = subprocess.run([magick, png, "-colors", "16", "ppm:-"], capture_output=True, check=True).stdout
                rows.append(("ImageMagick -colors 16", read_ppm(out)))
            for label, img in rows:
                pixel, blurred, n = errors(src, img)
                print(f"{name:<11} {label:<34} {pixel:6.2f} {blurred:8.2f} {n:8d}")
        if not magick:
            print("(ImageMagick is not installed: apt-get install imagemagick adds it to the table)")
    finally:
        shutil.rmtree(work)


main()
