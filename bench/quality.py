#!/usr/bin/python3
"""The colour library's 16-colour pictures against the other converters.

For every picture of a set taken from Debian packages (installed here when
missing, never committed), in one run: the colour library through
bench/colourbench.cpp with each of its dithers, and as peers ImageMagick
(`convert IN -dither FloydSteinberg -colors 16`), pngquant 16 (libimagequant's
own converter, with its dithering), netpbm's `pnmquant -fs 16` and Pillow's
quantize(16); and the command-line tool with its defaults, which reduces
colours with the same library (`tolvan16 write`, its page read back with
netpbm's pcxtoppm: column "ours tool").  Each is a whole
process, timed (wall time) and measured (peak resident memory) by
/usr/bin/time.

Every converter gets the same 8-bit RGB picture: 16-bit samples rounded
to 8 bits, transparency composited over white.  Measures, on a 0..255
scale, mean absolute difference per channel against that picture:
  blurred  after a Gaussian blur of sigma 1.5 (scipy.ndimage, edges
           reflected) of both: what an eye sees at a short distance, where
           dithering earns its keep;
  raw      pixel by pixel.

Usage:
  bench/quality.py [--build DIR] [--tool PATH] [--only NAME,...] [--out FILE]
  bench/quality.py --ours-only --args "--kernel sierra2 --limit 64"
       just the library with those colourbench options, against the peers'
       figures kept from the last full run (for trying out the methods).
Writes the tables to bench/quality.md (--out) and prints them.
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
def need_packages():
    """The Debian packages of QUALITY_PACKAGES in tools/deps.sh, installed when missing."""
    subprocess.run(["bash", "-c", 'source "$0/tools/deps.sh" && need_packages "${QUALITY_PACKAGES[@]}"', ROOT],
                   check=True)


need_packages()
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402
from scipy.ndimage import gaussian_filter  # noqa: E402

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
MPL = "/usr/share/matplotlib/mpl-data/sample_data"
DESKTOP = "/usr/share/desktop-base"

# name, what it is, source file, and for an SVG the size to draw it at.
PICTURES = [
    ("chelsea", "photo, a cat (python3-skimage)", f"{SKIMAGE}/chelsea.png", None),
    ("coffee", "photo, a cup (python3-skimage)", f"{SKIMAGE}/coffee.png", None),
    ("rocket", "photo, JPEG (python3-skimage)", f"{SKIMAGE}/rocket.jpg", None),
    ("astronaut", "photo (python3-skimage)", f"{SKIMAGE}/astronaut.png", None),
    ("motorcycle", "photo (python3-skimage)", f"{SKIMAGE}/motorcycle_left.png", None),
    ("hubble", "dark photo, JPEG (python3-skimage)", f"{SKIMAGE}/hubble_deep_field.jpg", None),
    ("camera", "greyscale photo (python3-skimage)", f"{SKIMAGE}/camera.png", None),
    ("hopper", "scanned portrait, JPEG (python3-matplotlib)", f"{MPL}/grace_hopper.jpg", None),
    ("colorwheel", "synthetic colour disc (python3-skimage)", f"{SKIMAGE}/color.png", None),
    ("logo", "drawing with transparency (python3-skimage)", f"{SKIMAGE}/logo.png", None),
    ("horse", "silhouette, 130 colours, transparency (python3-skimage)", f"{SKIMAGE}/horse.png", None),
    ("gnupg", "diagram, 16-bit RGBA PNG (gnupg)", "/usr/share/info/gnupg-module-overview.png", None),
    ("joy", "drawing, 344 colours (desktop-base)", f"{DESKTOP}/joy-theme/plymouth/background.png", None),
    ("homeworld", "artwork (desktop-base)",
     f"{DESKTOP}/homeworld-theme/plymouth/plymouth_background_homeworld.png", None),
    ("emerald", "wallpaper drawn at 6144 x 3456, 21.2 MP (desktop-base)",
     f"{DESKTOP}/emerald-theme/wallpaper/contents/images/5120x2880.svg", (6144, 3456)),
]

OURS_DITHERS = ["default", "diffusion", "ordered", "none"]
PEERS = ["imagemagick", "pngquant", "pnmquant", "pillow"]


def read_pam(data):
    """A PAM or PPM/PGM from netpbm as an array of height x width x depth, and its maxval."""
    if data[:2] == b"P7":
        end = data.index(b"ENDHDR\n") + 7
        fields = dict(line.split(None, 1) for line in data[:end].decode().splitlines()[1:-1] if " " in line)
        w, h, depth, maxval = (int(fields[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    else:
        parts, pos = [], 2
        while len(parts) < 3:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            parts.append(int(data[start:pos]))
        end = pos + 1
        w, h, maxval = parts
        depth = 3 if data[:2] == b"P6" else 1
    dtype = ">u2" if maxval > 255 else "u1"
    a = np.frombuffer(data, dtype=dtype, count=w * h * depth, offset=end).reshape(h, w, depth)
    return a.astype(np.uint32), maxval


def prepare(src, size, out_png, out_ppm, work):
    """The picture as 8-bit RGB: 16-bit rounded, transparency over white."""
    if src.endswith(".svg"):
        drawn = os.path.join(work, "drawn.png")
        subprocess.run(["rsvg-convert", "-w", str(size[0]), "-h", str(size[1]), src, "-o", drawn], check=True)
        src = drawn
    if src.endswith(".png"):
        a, maxval = read_pam(subprocess.run(["pngtopam", "-alphapam", src], capture_output=True,
                                            check=True).stdout)
        if a.shape[2] in (2, 4):
            colour, alpha = a[:, :, :-1], a[:, :, -1:]
            a = (colour * alpha + maxval * (maxval - alpha) + maxval // 2) // maxval
        if a.shape[2] == 1:
            a = np.repeat(a, 3, axis=2)
        rgb = ((a * 255 + maxval // 2) // maxval).astype(np.uint8)
    else:
        rgb = np.asarray(Image.open(src).convert("RGB"))
    Image.fromarray(rgb).save(out_png)
    with open(out_ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]))
        f.write(rgb.tobytes())
    return rgb


def load_rgb(path):
    if path.endswith((".ppm", ".pnm", ".pam")):
        with open(path, "rb") as f:
            a, maxval = read_pam(f.read())
        if a.shape[2] == 1:
            a = np.repeat(a, 3, axis=2)
        return a.astype(np.uint8)
    return np.asarray(Image.open(path).convert("RGB"))


def errors(ref, ref_blur, img):
    img = img.astype(np.float32)
    raw = float(np.mean(np.abs(ref.astype(np.float32) - img)))
    blurred = float(np.mean(np.abs(ref_blur - gaussian_filter(img, sigma=(1.5, 1.5, 0)))))
    return blurred, raw


def timed(cmd, stdout=None):
    """Runs cmd under /usr/bin/time: wall seconds, peak MB, stderr."""
    r = subprocess.run(["/usr/bin/time", "-f", "TIME %e %M"] + cmd, stdout=stdout or subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    lines = r.stderr.strip().splitlines()
    last = [line for line in lines if line.startswith("TIME ")][-1].split()
    if r.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed: {r.stderr.strip()}")
    return float(last[1]), int(last[2]) / 1024.0, "\n".join(line for line in lines if not line.startswith("TIME "))


def run_ours(bench, png, out, dither, extra):
    secs, mb, err = timed([bench, "--dither", dither] + extra + [png, out])
    info = dict(kv.split("=", 1) for kv in err.split())
    lib_ms = sum(float(info[k]) for k in ("scan_ms", "choose_ms", "map_ms"))
    return out, secs, mb, {"lib_ms": lib_ms, "method": info.get("method"), "dither": info.get("dither")}


def run_peer(peer, png, ppm, work, tool):
    if peer == "imagemagick":
        out = os.path.join(work, "im.png")
        secs, mb, _ = timed(["convert", png, "-dither", "FloydSteinberg", "-colors", "16", out])
    elif peer == "pngquant":
        out = os.path.join(work, "pq.png")
        secs, mb, _ = timed(["pngquant", "--force", "--output", out, "16", png])
    elif peer == "pnmquant":
        out = os.path.join(work, "nq.ppm")
        with open(out, "wb") as f:
            secs, mb, _ = timed(["pnmquant", "-fs", "16", ppm], stdout=f)
    elif peer == "pillow":
        out = os.path.join(work, "pil.png")
        code = f"from PIL import Image; Image.open({png!r}).quantize(16).convert('RGB').save({out!r})"
        secs, mb, _ = timed([sys.executable, "-c", code])
    return out, secs, mb, {}


def run_tool(png, work, tool):
    """The tool with its defaults, its page read back by pcxtoppm."""
    pcx = os.path.join(work, "tool.pcx")
    secs, mb, _ = timed([tool, "write", "--force", png, pcx])
    out = os.path.join(work, "tool.ppm")
    with open(out, "wb") as f:
        subprocess.run(["pcxtoppm", pcx], stdout=f, check=True)
    return out, secs, mb, {}


def find_tool(args):
    for p in ([args.tool] if args.tool else []) + [os.path.join(ROOT, d, "bin/tolvan16") for d in
                                                     ("build/release", "build/bench", "build/default")]:
        if p and os.access(p, os.X_OK):
            return p
    return None


# The pictures of the montage, and the crop of each (x, y, width, height).
MONTAGE = {"chelsea": (140, 60, 128, 96), "colorwheel": (96, 40, 128, 96), "hopper": (180, 120, 128, 96)}
MONTAGE_COLUMNS = ["original", "ours default", "imagemagick", "pngquant", "pnmquant", "pillow"]


def keep_crop(crops, name, column, ref, img):
    if name not in MONTAGE or column not in MONTAGE_COLUMNS:
        return
    x, y, w, h = MONTAGE[name]
    crops.setdefault(name, {"original": ref[y:y + h, x:x + w]})[column] = img[y:y + h, x:x + w]


def montage(crops, path):
    """Each picture's crop by each converter, side by side, enlarged 2x
    (nearest neighbour, so the dither's pixels show), a label above each."""
    from PIL import ImageDraw
    scale, gap, label = 2, 4, 14
    cw, ch = 128 * scale, 96 * scale
    rows = [n for n in MONTAGE if n in crops]
    sheet = Image.new("RGB", (len(MONTAGE_COLUMNS) * (cw + gap) + gap,
                              len(rows) * (ch + label + gap) + gap), "white")
    draw = ImageDraw.Draw(sheet)
    for r, name in enumerate(rows):
        for c, column in enumerate(MONTAGE_COLUMNS):
            if column not in crops[name]:
                continue
            x0, y0 = gap + c * (cw + gap), gap + r * (ch + label + gap)
            draw.text((x0, y0), f"{name}: {column}", fill="black")
            tile = Image.fromarray(crops[name][column].astype(np.uint8)).resize((cw, ch), Image.NEAREST)
            sheet.paste(tile, (x0, y0 + label))
    sheet.save(path, optimize=True)


def table(results, names, columns, key, fmt):
    head = "| picture | " + " | ".join(columns) + " |"
    lines = [head, "|---|" + "---:|" * len(columns)]
    for n in names:
        cells = []
        for c in columns:
            v = results.get(n, {}).get(c)
            cells.append(fmt(v[key]) if v else "-")
        lines.append(f"| {n} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    ap.add_argument("--tool", default=None)
    ap.add_argument("--only", default=None)
    ap.add_argument("--out", default=os.path.join(ROOT, "bench/quality.md"))
    ap.add_argument("--cache", default=os.path.join(ROOT, "build/quality"))
    ap.add_argument("--ours-only", action="store_true")
    ap.add_argument("--args", default="")
    ap.add_argument("--dithers", default=",".join(OURS_DITHERS))
    args = ap.parse_args()
    bench = os.path.join(args.build, "bin/tolvan16_colourbench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"no {bench}: build it first (cmake --preset bench -DTOLVAN_TESTS=ON && "
                 "cmake --build build/bench --target tolvan16_colourbench)")
    tool = find_tool(args)
    os.makedirs(args.cache, exist_ok=True)
    peers_file = os.path.join(args.cache, "peers.json")
    kept = json.load(open(peers_file)) if os.path.exists(peers_file) else {}
    names = [p[0] for p in PICTURES if not args.only or p[0] in args.only.split(",")]
    extra = shlex.split(args.args)
    dithers = args.dithers.split(",")
    results = {}
    crops = {}
    with tempfile.TemporaryDirectory(prefix="quality-") as work:
        for name, what, src, size in PICTURES:
            if name not in names:
                continue
            png = os.path.join(args.cache, name + ".png")
            ppm = os.path.join(args.cache, name + ".ppm")
            if os.path.exists(png) and os.path.exists(ppm):
                ref = load_rgb(png)
            else:
                ref = prepare(src, size, png, ppm, work)
            ref_blur = gaussian_filter(ref.astype(np.float32), sigma=(1.5, 1.5, 0))
            row = {}
            for d in dithers:
                out, secs, mb, info = run_ours(bench, png, os.path.join(work, "ours.ppm"), d, extra)
                img = load_rgb(out)
                b, r = errors(ref, ref_blur, img)
                row["ours " + d] = {"blurred": b, "raw": r, "secs": secs, "mb": mb, **info}
                keep_crop(crops, name, "ours " + d, ref, img)
            if tool:
                out, secs, mb, _ = run_tool(png, work, tool)
                b, r = errors(ref, ref_blur, load_rgb(out))
                row["ours tool"] = {"blurred": b, "raw": r, "secs": secs, "mb": mb}
            if args.ours_only:
                row.update(kept.get(name, {}))
            else:
                for peer in PEERS:
                    got = run_peer(peer, png, ppm, work, tool)
                    if got is None:
                        continue
                    out, secs, mb, info = got
                    img = load_rgb(out)
                    b, r = errors(ref, ref_blur, img)
                    row[peer] = {"blurred": b, "raw": r, "secs": secs, "mb": mb}
                    keep_crop(crops, name, peer, ref, img)
                kept[name] = {k: v for k, v in row.items() if not k.startswith("ours")}
            results[name] = row
            ours = row.get("ours default") or row["ours " + dithers[0]]
            best = min((v["blurred"], k) for k, v in row.items() if not k.startswith("ours")) \
                if any(not k.startswith("ours") for k in row) else None
            note = f"  best peer {best[1]} {best[0]:.3f}, ratio {ours['blurred'] / best[0]:.3f}" if best else ""
            print(f"{name:<11} {ref.shape[1]}x{ref.shape[0]}  ours {ours['blurred']:.3f}{note}", flush=True)
    if not args.ours_only:
        json.dump(kept, open(peers_file, "w"), indent=1)

    columns = ["ours " + d for d in dithers] + (["ours tool"] if tool else []) + \
        [p for p in PEERS if any(p in results[n] for n in names)]
    ratios = []
    for n in names:
        row = results[n]
        peer_vals = [v["blurred"] for k, v in row.items() if not k.startswith("ours")]
        ours = row.get("ours default") or row["ours " + dithers[0]]
        if peer_vals:
            ratios.append((n, ours["blurred"] / min(peer_vals)))
    out = ["# The colour library against the other converters", "",
           "Generated by `bench/quality.py`" + (f" with `{args.args}`" if args.args else "") + ".  16 colours; "
           "lower is better.  Every converter gets the same 8-bit RGB picture.", "",
           "## Blurred mean error (Gaussian sigma 1.5, mean absolute difference a channel, 0..255)", "",
           table(results, names, columns, "blurred", lambda v: f"{v:.3f}"), "",
           "## Raw mean error (pixel by pixel)", "",
           table(results, names, columns, "raw", lambda v: f"{v:.3f}"), "",
           "## Wall time of the whole process, seconds", "",
           table(results, names, columns, "secs", lambda v: f"{v:.2f}"), "",
           "## Peak memory, MB", "",
           table(results, names, columns, "mb", lambda v: f"{v:.0f}"), ""]
    if ratios:
        out += ["## Our default against the best peer (blurred error)", "",
                "| picture | ours / best peer |", "|---|---:|"]
        out += [f"| {n} | {r:.3f} |" for n, r in ratios]
        mean = sum(r for _, r in ratios) / len(ratios)
        out += [f"| mean | {mean:.3f} |", f"| worst | {max(r for _, r in ratios):.3f} |", ""]
    out += ["## The pictures", "", "| picture | size | what (Debian package) |", "|---|---|---|"]
    for name, what, src, size in PICTURES:
        if name in names:
            h, w = load_rgb(os.path.join(args.cache, name + ".png")).shape[:2]
            out.append(f"| {name} | {w} x {h} | {what} |")
    text = "\n".join(out) + "\n"
    print(text)
    if not args.ours_only:
        with open(args.out, "w") as f:
            f.write(text)
        if crops:
            montage(crops, os.path.splitext(args.out)[0] + ".png")


main()
