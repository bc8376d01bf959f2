#!/usr/bin/python3
"""From a large JPEG to a 16-colour page, whole processes on one core.

For two pictures of about 20 megapixels (a photograph from python3-skimage
enlarged to 5,472 x 3,648 with a film grain added, and desktop-base's
emerald artwork drawn at 6,144 x 3,456, each saved as a JPEG of quality 90;
made here once, into the cache, never committed), each command pinned to
one core (`taskset`), one thread each, timed as a whole process (median
wall time of --runs runs, peak resident memory by /usr/bin/time):

  djpeg        libjpeg-turbo's decoder alone, to /dev/null: what no
               converter can go below;
  tolvan16     `tolvan16 write` with its defaults, and with each
               --scan-scale (the first pass reading the JPEG at 1/1, 1/2,
               1/4, 1/8 of its size), with the blurred error -v reports;
  imagemagick  `convert -limit thread 1 IN -dither FloydSteinberg -colors 16
               OUT.png`.

Usage: bench/endtoend.py [--tool PATH] [--core N] [--runs N] [--out FILE]
Prints a table (Markdown), and writes it to --out when given.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def need_packages():
    subprocess.run(["bash", "-c", 'source "$0/tools/deps.sh" && need_packages "${QUALITY_PACKAGES[@]}" '
                    'libjpeg-turbo-progs', ROOT], check=True)


need_packages()
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
DESKTOP = "/usr/share/desktop-base"


def make_pictures(cache):
    """The two JPEGs, made once."""
    os.makedirs(cache, exist_ok=True)
    photo = os.path.join(cache, "photo20.jpg")
    if not os.path.exists(photo):
        im = Image.open(f"{SKIMAGE}/astronaut.png").convert("RGB").resize((5472, 3648), Image.LANCZOS)
        a = np.asarray(im).astype(np.int16)
        grain = np.random.default_rng(1).normal(0, 4, a.shape[:2])[..., None]
        Image.fromarray(np.clip(a + grain, 0, 255).astype(np.uint8)).save(photo, quality=90)
    art = os.path.join(cache, "emerald20.jpg")
    if not os.path.exists(art):
        png = os.path.join(cache, "emerald.png")
        if not os.path.exists(png):
            subprocess.run(["rsvg-convert", "-w", "6144", "-h", "3456", "-o", png,
                            f"{DESKTOP}/emerald-theme/wallpaper/contents/images/5120x2880.svg"], check=True)
        Image.open(png).convert("RGB").save(art, quality=90)
    return [("photo, 5472 x 3648", photo), ("artwork, 6144 x 3456", art)]


def timed(core, cmd, runs):
    """Median seconds, peak MB and the last run's standard error."""
    secs, mb, err = [], 0.0, ""
    for _ in range(runs):
        p = subprocess.run(["/usr/bin/time", "-f", "@@ %e %M", "taskset", "-c", str(core)] + cmd,
                           capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit(f"{' '.join(cmd)}: {p.stderr}")
        line = [ln for ln in p.stderr.splitlines() if ln.startswith("@@ ")][-1]
        s, kb = line.split()[1:]
        secs.append(float(s))
        mb = max(mb, int(kb) / 1024)
        err = p.stderr
    return statistics.median(secs), mb, err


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
    work = os.path.join(args.cache, "endtoend")
    os.makedirs(work, exist_ok=True)
    out = ["| picture | command | seconds | x djpeg | ImageMagick / this | peak MB | blurred error |",
           "|---|---|---:|---:|---:|---:|---:|"]
    for name, jpg in make_pictures(args.cache):
        page = os.path.join(work, "page.pcx")
        d, dmb, _ = timed(args.core, ["djpeg", "-outfile", "/dev/null", jpg], args.runs)
        im, immb, _ = timed(args.core, ["convert", "-limit", "thread", "1", jpg, "-dither", "FloydSteinberg",
                                        "-colors", "16", os.path.join(work, "im.png")], max(1, args.runs // 2))
        rows = [("djpeg (decoding alone)", d, dmb, "")]
        for scale in ["auto", "1", "2", "4", "8"]:
            s, mb, _ = timed(args.core, [args.tool, "write", "-f", "-q", "--scan-scale", scale, jpg, page],
                             args.runs)
            # The error as -v reports it (a run of its own: measuring costs time).
            _, _, err = timed(args.core, [args.tool, "write", "-f", "-v", "--scan-scale", scale, jpg, page], 1)
            m = re.search(r"(\d+\.\d+) blurred", err)
            label = "tolvan16 write" + ("" if scale == "auto" else f" --scan-scale {scale}")
            rows.append((label, s, mb, m[1] if m else "?"))
        rows.append(("ImageMagick convert, one thread", im, immb, ""))
        for label, s, mb, blurred in rows:
            out.append(f"| {name} | {label} | {s:.3f} | {s / d:.1f} | {im / s:.1f} | {mb:.0f} | {blurred} |")
    text = "\n".join(out) + "\n"
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
