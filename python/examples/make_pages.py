#!/usr/bin/python3
"""Writes 16-colour PCX pages with the tolvan16 package, in three ways.

    /usr/bin/python3 make_pages.py [IMAGE] [FOLDER]

IMAGE (any picture Pillow reads; without it, or "", a drawn gradient) becomes, in
FOLDER (the current one unless given):
  chosen.pcx  its own 16 colours, Floyd-Steinberg dithered (tolvan16.save)
  vga.pcx     the standard VGA colours, ordered dither (the Pillow plugin)
  bars.pcx    eight bars from a numpy array of palette indices
and each page's header is printed as `tolvan16 info --json` gives it.
"""
import os
import sys

import numpy as np
from PIL import Image

import tolvan16


def picture():
    y, x = np.mgrid[0:240, 0:320]
    return Image.fromarray(np.dstack([x * 255 // 319, y * 255 // 239, (x + y) * 255 // 558]).astype(np.uint8))


def main():
    image = Image.open(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1] else picture()
    folder = sys.argv[2] if len(sys.argv) > 2 else "."
    os.makedirs(folder, exist_ok=True)
    chosen = os.path.join(folder, "chosen.pcx")
    result = tolvan16.save(image, chosen, dither="fs")
    print(f"{chosen}: palette {result.method}, dither {result.dither}, {len(result.palette)} colours")

    image.save(os.path.join(folder, "vga.pcx"), bits=4, palette="vga", dither="ordered")

    bars = np.repeat((np.arange(320) // 40).astype(np.uint8)[None, :], 48, axis=0)
    palette = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
               (170, 170, 170)]
    tolvan16.save(bars, os.path.join(folder, "bars.pcx"), palette=palette, dpi=96)

    for name in ("chosen.pcx", "vga.pcx", "bars.pcx"):
        path = os.path.join(folder, name)
        h = tolvan16.read_header(path)
        print(f"{path}: {h['width']} x {h['height']}, {h['kind']}, {h['header']['h_dpi']} dpi, "
              f"rows {'complete' if h['check']['ok'] else 'incomplete'}")


if __name__ == "__main__":
    main()
