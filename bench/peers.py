#!/usr/bin/python3
"""Writes the same pages as PCX with tolvan16 and with the peers, in one run.

    bench/peers.py [--reps N] [--quick] [--plot FILE]

The pages are the benchmarks' mixed and noise pages (bench/content.h) at
4,000 x 3,000, and the mixed page at smaller sizes for the plot.  Writers:

  tolvan16   bench's tolvan16_pagehost: the driver through FILEPROC, loaded
             at run time; "write" is its own clock around the page, "process"
             the whole program (reading the index file included)
  pillow     Image.save(..., "PCX") of the same palette image, timed inside
             its own process ("write"); "process" is the whole python
  ppmtopcx   netpbm's ppmtopcx -planes=4 from the page as PPM
  gm, im     GraphicsMagick's and ImageMagick's convert from the PPM; their
             decoding of the PPM (convert to null:) is timed apart and taken
             out of "write"

Runs are interleaved (every writer once, in a rotating order, then again),
each writer --reps times; the tables give medians, the ratio to tolvan16,
peak memory (/usr/bin/time %M) and the kind of PCX file each wrote, and
whether its file decodes (netpbm's pcxtoppm) to the page's own pixels.
Then instructions per pixel (callgrind over FILEPROC), pages at once on
1, 2, 4 and all cores, and a plot of time against pixels for every writer.
Installs the Debian packages it needs when they are missing (through
tools/deps.sh) and builds the bench preset first.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
HOST = os.path.join(BUILD, "bin", "tolvan16_pagehost")
WRITERS = ["tolvan16", "pillow", "ppmtopcx", "gm", "im"]

PILLOW_SAVE = r"""
import sys, time
from PIL import Image
src, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = open(src, "rb").read()
im = Image.frombytes("P", (w, h), data[48:])
im.putpalette(data[:48])
Image.init()  # the format plugins load once a process; not part of the save
t = time.perf_counter()
im.save(out, "PCX")
print("write_s=%.6f" % (time.perf_counter() - t))
"""


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def setup():
    run(["bash", "-c", '. tools/deps.sh && need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" '
         '"${PEER_PACKAGES[@]}"'], cwd=ROOT)
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        run(["cmake", "--preset", "bench"], cwd=ROOT)
    run(["cmake", "--build", BUILD, "-j", str(min(6, os.cpu_count() or 2)), "--target", "tolvan16",
         "tolvan16_pagehost", "tolvan16_bench"], cwd=ROOT)


def make_page(tmp, kind, w, h):
    """The page as an index file and as PPM; the PPM's pixels for checks."""
    import numpy as np
    base = os.path.join(tmp, "%s-%dx%d" % (kind, w, h))
    run([HOST, "--make", kind, str(w), str(h), base + ".idx"])
    data = open(base + ".idx", "rb").read()
    pal = np.frombuffer(data[:48], np.uint8).reshape(16, 3)
    rgb = pal[np.frombuffer(data[48:], np.uint8).reshape(h, w)]
    with open(base + ".ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(rgb.tobytes())
    return base, rgb


def timed(cmd, stdout=None):
    """Wall seconds, peak resident kB and the program's own output."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as mem:
        t = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem.name] + cmd, stdout=stdout or subprocess.PIPE,
                           stderr=subprocess.PIPE, check=True, text=stdout is None)
        wall = time.perf_counter() - t
        return wall, int(mem.read().split()[-1]), (p.stdout if stdout is None else "")


def own_seconds(text):
    return float(re.search(r"write_s=([0-9.]+)", text).group(1))


def write_with(writer, base, w, h, out):
    """(write seconds, process seconds, peak kB) of one run."""
    idx, ppm = base + ".idx", base + ".ppm"
    if writer == "tolvan16":
        wall, kb, text = timed([HOST, idx, str(w), str(h), out])
        return own_seconds(text), wall, kb
    if writer == "pillow":
        wall, kb, text = timed(["/usr/bin/python3", "-c", PILLOW_SAVE, idx, str(w), str(h), out])
        return own_seconds(text), wall, kb
    if writer == "ppmtopcx":
        with open(out, "wb") as f:
            wall, kb, _ = timed(["ppmtopcx", "-planes=4", ppm], stdout=f)
        return wall, wall, kb
    prog = ["gm", "convert"] if writer == "gm" else ["convert"]
    wall, kb, _ = timed(prog + [ppm, "PCX:" + out])
    decode, _, _ = timed(prog + [ppm, "null:"])
    return wall - decode, wall, kb


def pcx_kind(path):
    with open(path, "rb") as f:
        hdr = f.read(128)
    planes, bits = hdr[65], hdr[3]
    if planes == 4 and bits == 1:
        return "4 planes x 1 bit (16 colours)"
    if planes == 1 and bits == 8:
        return "1 plane x 8 bits (256-colour palette)"
    if planes == 3 and bits == 8:
        return "3 planes x 8 bits (true colour)"
    return "%d planes x %d bits" % (planes, bits)


def same_pixels(path, rgb):
    import numpy as np
    p = subprocess.run(["pcxtoppm", path], capture_output=True)
    if p.returncode != 0:
        return False
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", p.stdout)
    got = np.frombuffer(p.stdout[head.end():], np.uint8)
    return got.size == rgb.size and bool((got.reshape(rgb.shape) == rgb).all())


def compare(tmp, kind, w, h, reps, writers):
    base, rgb = make_page(tmp, kind, w, h)
    runs = {wr: [] for wr in writers}
    for r in range(reps):
        order = writers[r % len(writers):] + writers[:r % len(writers)]
        for wr in order:
            runs[wr].append(write_with(wr, base, w, h, os.path.join(tmp, "%s-%s.pcx" % (kind, wr))))
    result = {}
    for wr in writers:
        out = os.path.join(tmp, "%s-%s.pcx" % (kind, wr))
        result[wr] = dict(write=statistics.median(x[0] for x in runs[wr]),
                          process=statistics.median(x[1] for x in runs[wr]),
                          kb=max(x[2] for x in runs[wr]), kind=pcx_kind(out), same=same_pixels(out, rgb),
                          size=os.path.getsize(out))
    return result


def print_table(kind, w, h, result):
    t = result["tolvan16"]
    print("\n%s page, %d x %d (%.1f Mpixels), medians:" % (kind, w, h, w * h / 1e6))
    print("| writer | write ms | x tolvan16 | process ms | x tolvan16 | peak MB | PCX kind | file MB | pixels |")
    print("|---|---:|---:|---:|---:|---:|---|---:|---|")
    for wr, r in result.items():
        print("| %s | %.1f | %.1f | %.1f | %.1f | %.0f | %s | %.2f | %s |" % (
            wr, r["write"] * 1e3, r["write"] / t["write"], r["process"] * 1e3, r["process"] / t["process"],
            r["kb"] / 1024, r["kind"], r["size"] / 1e6, "same" if r["same"] else "DIFFERENT"))


def callgrind(tmp, kind, w, h):
    base, _ = make_page(tmp, kind, w, h)
    out = os.path.join(tmp, "callgrind.%s" % kind)
    run(["valgrind", "--tool=callgrind", "--toggle-collect=FILEPROC", "--callgrind-out-file=" + out,
         HOST, base + ".idx", str(w), str(h), "/dev/null"])
    text = open(out).read()
    total = int(re.search(r"^(?:summary|totals):\s+(\d+)", text, re.M).group(1))
    return total / (w * h)


def scaling(tmp, w, h):
    base, _ = make_page(tmp, "mixed", w, h)
    cores = os.cpu_count() or 1
    rows = []
    for t in sorted({1, 2, 4, cores}):
        pages = 32 * t
        _, _, text = timed([HOST, base + ".idx", str(w), str(h), "/dev/null", str(t), str(pages)])
        rows.append((t, pages / own_seconds(text)))
    print("\npages at once (mixed %d x %d to /dev/null):" % (w, h))
    print("| threads | pages/s | x one thread | GB/s of pixels read |")
    print("|---:|---:|---:|---:|")
    for t, rate in rows:
        print("| %d | %.0f | %.1f | %.1f |" % (t, rate, rate / rows[0][1], rate * w * h / 1e9))


def plot(points, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=100)
    for wr in WRITERS:
        xs = [px for px, res in points]
        ax.plot(xs, [res[wr]["write"] * 1e3 for _, res in points], marker="o", label=wr)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("pixels (mixed page)")
    ax.set_ylabel("write time, ms (median)")
    ax.set_title("Writing a PCX file: time against pixels")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=7)
    ap.add_argument("--quick", action="store_true", help="3 runs each, no callgrind, no plot")
    ap.add_argument("--plot", default=os.path.join(ROOT, "bench", "peers.png"))
    args = ap.parse_args()
    reps = 3 if args.quick else args.reps

    setup()
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print("machine: %s, %d cores, load average %s at the start" % (model, os.cpu_count(), " ".join(load)))
    with tempfile.TemporaryDirectory(prefix="tolvan16-peers-") as tmp:
        for kind in ("mixed", "noise"):
            print_table(kind, 4000, 3000, compare(tmp, kind, 4000, 3000, reps, WRITERS))
        if not args.quick:
            print("\ninstructions per pixel in FILEPROC (callgrind; bands of 16 rows; valgrind offers no AVX-512, so AVX2 runs):")
            for kind in ("mixed", "noise", "flat"):
                print("  %s: %.3f" % (kind, callgrind(tmp, kind, 4000, 3000)))
        scaling(tmp, 4000, 3000)
        if not args.quick:
            points = []
            for w, h in ((500, 375), (1000, 750), (2000, 1500), (4000, 3000)):
                points.append((w * h, compare(tmp, "mixed", w, h, max(3, reps // 2), WRITERS)))
            plot(points, args.plot)
            print("\nplot: %s" % os.path.relpath(args.plot, ROOT))
    with open("/proc/loadavg") as f:
        print("load average %s at the end" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    sys.exit(main())
