#!/usr/bin/python3
"""From a 20-megapixel JPEG to a page of another size: whole processes on one core.

The two JPEGs of bench/endtoend.py (a photograph of 5,472 x 3,648 and an
artwork of 6,144 x 3,456, about 20 megapixels each, made once into the
cache), each command pinned to one core (`taskset`), one thread, timed as a
whole process (median wall time of --runs runs, peak resident memory by
/usr/bin/time):

  djpeg            libjpeg-turbo's decoder alone, whole and at 1/8 scale,
                   to /dev/null: the floor of each;
  tolvan16         `write --target ega` (640 x 350, the picture decoded at
                   1/8) and `write --size 1280x` (decoded at 1/4), with the
                   line -v prints;
  imagemagick      `convert -limit thread 1 IN -resize G -colors 16 OUT.png`
                   with the same geometry (640x350! and 1280x).

Usage: bench/fit.py [--tool PATH] [--core N] [--runs N] [--out FILE]
Prints a table (Markdown), and writes it to --out when given.
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from endtoend import ROOT, make_pictures, timed  # noqa: E402  (installs what the pictures need)


def imagemagick():
    """Version 6's convert by its Debian name first (a `convert` earlier on
    the PATH may be something else), else version 7's magick."""
    for name in ("convert-im6.q16", "magick", "convert"):
        if shutil.which(name):
            return name
    sys.exit("no ImageMagick: tools/deps.sh's QUALITY_PACKAGES install it")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(ROOT, "build/release/bin/tolvan16"))
    ap.add_argument("--core", type=int, default=max(0, (os.cpu_count() or 1) - 1))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cache", default=os.path.join(ROOT, "build/quality"))
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    if not os.access(args.tool, os.X_OK):
        sys.exit(f"no {args.tool}: build it first (bash tools/run.sh, or --tool)")
    im = imagemagick()
    work = os.path.join(args.cache, "fit")
    os.makedirs(work, exist_ok=True)
    page, png = os.path.join(work, "page.pcx"), os.path.join(work, "im.png")
    out = ["| picture | command | seconds | x full djpeg | ImageMagick / this | peak MB |",
           "|---|---|---:|---:|---:|---:|"]
    notes = []
    for name, jpg in make_pictures(args.cache):
        d, dmb, _ = timed(args.core, ["djpeg", "-outfile", "/dev/null", jpg], args.runs)
        d8, d8mb, _ = timed(args.core, ["djpeg", "-scale", "1/8", "-outfile", "/dev/null", jpg], args.runs)
        rows = [("djpeg, whole", d, dmb, None), ("djpeg -scale 1/8", d8, d8mb, None)]
        for label, options, geometry in [("--target ega", ["--target", "ega"], "640x350!"),
                                         ("--size 1280x", ["--size", "1280x"], "1280x")]:
            s, mb, _ = timed(args.core, [args.tool, "write", "-f", "-q", *options, jpg, page], args.runs)
            _, _, err = timed(args.core, [args.tool, "write", "-f", "-v", *options, jpg, page], 1)
            said = [ln for ln in err.splitlines() if " -> " in ln]
            notes.append(f"{name}, {label}: {said[-1].split(': ', 2)[-1] if said else '?'}")
            i, imb, _ = timed(args.core, [im, "-limit", "thread", "1", jpg, "-resize", geometry, "-colors", "16",
                                          png], max(1, args.runs // 2))
            rows.append((f"tolvan16 write {label}", s, mb, i))
            rows.append((f"ImageMagick -resize {geometry} -colors 16", i, imb, i))
        for label, s, mb, ref in rows:
            ratio = f"{ref / s:.1f}" if ref else ""
            out.append(f"| {name} | {label} | {s:.3f} | {s / d:.2f} | {ratio} | {mb:.0f} |")
    text = "\n".join(out) + "\n\n" + "\n".join(f"- {n}" for n in notes) + "\n"
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
