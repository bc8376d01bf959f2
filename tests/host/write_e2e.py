#!/usr/bin/env python3
"""`tolvan16 write` end to end: every input kind in, PCX pages out, read back
by netpbm's pcxtoppm and by Pillow (never by the tool itself).

An image of at most 16 colours must come back as exactly its pixels (after
transparency is composited over the background); one of more colours must
come back with at most 16 colours and a mean error against the source
(mean absolute difference per channel, 0 to 255) below a bound.

Usage: write_e2e.py TOOL WORKDIR
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image

TOOL, WORK = sys.argv[1], sys.argv[2]
W, H = 37, 11  # odd width: an odd plane line
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def run(args, stdin=None, expect=0):
    p = subprocess.run([TOOL] + args, input=stdin, capture_output=True)
    if p.returncode != expect:
        fail(f"tolvan16 {' '.join(args)}: status {p.returncode}, want {expect}: {p.stderr.decode().strip()}")
    return p


def pcxtoppm(path):
    p = subprocess.run(["pcxtoppm", path], capture_output=True)
    if p.returncode != 0:
        fail(f"pcxtoppm cannot read {path}: {p.stderr.decode().strip()}")
        return None
    return Image.open(__import__("io").BytesIO(p.stdout)).convert("RGB")


def pixels(img):
    return list(img.convert("RGB").getdata()) if img else None


def header(path):
    with open(path, "rb") as f:
        h = f.read(128)
    return {
        "window": struct.unpack_from("<4H", h, 4),
        "dpi": struct.unpack_from("<2H", h, 12),
        "palette": [tuple(h[16 + 3 * k:19 + 3 * k]) for k in range(16)],
        "bits_planes": (h[3], h[65]),
        "screen": struct.unpack_from("<2H", h, 70),
    }


def both_readers(pcx):
    """The page as pcxtoppm and Pillow read it; they must agree."""
    a = pixels(pcxtoppm(pcx))
    b = pixels(Image.open(pcx))
    if a is not None and a != b:
        fail(f"{pcx}: pcxtoppm and Pillow read different pixels")
    return a


def mean_error(a, b):
    return sum(abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q)) / (3.0 * len(a))


def composite(rgba, bg=(255, 255, 255)):
    r, g, b, a = rgba
    return tuple((c * a + k * (255 - a) + 127) // 255 for c, k in zip((r, g, b), bg))


def ihdr(path):
    with open(path, "rb") as f:
        d = f.read(33)
    _, _, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", d[16:29])
    return depth, ctype, interlace


# ---- images ---------------------------------------------------------------

def palette_of(k):
    """k distinct, well separated colours."""
    return [((37 * i * 7) % 256, (91 * i + 40) % 256, (200 - 13 * i) % 256) for i in range(k)]


def index_at(x, y, k):
    """An asymmetric pattern of k indices: stripes, a block, a corner mark."""
    if x < 5 and y < 3:
        return k - 1
    return (x * 3 + y * 5 + (x * y) // 7) % k


def indexed(k, w=W, h=H):
    return [[index_at(x, y, k) for x in range(w)] for y in range(h)]


def rgb_image(k, w=W, h=H):
    pal = palette_of(k)
    im = Image.new("RGB", (w, h))
    im.putdata([pal[i] for row in indexed(k, w, h) for i in row])
    return im


def many_colours(w=97, h=61):
    """Thousands of colours: smooth ramps with a fixed grain."""
    im = Image.new("RGB", (w, h))
    data = []
    for y in range(h):
        for x in range(w):
            n = ((x * 7919 + y * 104729) % 23) - 11
            data.append((min(255, max(0, x * 255 // (w - 1) + n)), min(255, max(0, y * 255 // (h - 1) - n)),
                         min(255, max(0, 128 + (x - y) * 2 + n))))
    im.putdata(data)
    return im


def write_pnm(path, magic, w, h, maxval, samples, depth=None, tupltype=None):
    """netpbm files written by hand: plain (ASCII) and raw (binary, 2 bytes above 255)."""
    with open(path, "wb") as f:
        if magic == "P7":
            f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL {maxval}\nTUPLTYPE {tupltype}\nENDHDR\n".encode())
        else:
            f.write(f"{magic}\n# a comment\n{w} {h}\n".encode() + (b"" if magic in ("P1", "P4") else f"{maxval}\n".encode()))
        if magic in ("P1", "P2", "P3"):
            per_line = 12
            for i in range(0, len(samples), per_line):
                f.write((" ".join(map(str, samples[i:i + per_line])) + "\n").encode())
        elif magic == "P4":
            for y in range(h):
                row = samples[y * w:(y + 1) * w]
                for i in range(0, w, 8):
                    byte = 0
                    for j, bit in enumerate(row[i:i + 8]):
                        byte |= bit << (7 - j)
                    f.write(bytes([byte]))
        else:
            fmt = ">H" if maxval > 255 else ">B"
            f.write(b"".join(struct.pack(fmt, s) for s in samples))


def scale(v, maxval):
    return (v * 255 + maxval // 2) // maxval


# ---- the cases --------------------------------------------------------------

def exact_cases(d):
    """(name, input path, expected RGB pixels, expected PNG IHDR or None)."""
    cases = []
    k16 = rgb_image(16)
    expected16 = list(k16.getdata())

    # PNG palette images of 1, 2, 4 and 8 bits.
    for bits, k in ((1, 2), (2, 4), (4, 16), (8, 16)):
        im = rgb_image(k).quantize(colors=k, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        p = f"{d}/p{bits}.png"
        im.save(p, bits=bits)
        cases.append((f"PNG {bits}-bit palette", p, pixels(im), (bits, 3, 0)))
    # Grey 1 and 8 bits, 16 bits (rounded to 8).
    im = Image.new("1", (W, H))
    im.putdata([index_at(x, y, 2) * 255 for y in range(H) for x in range(W)])
    im.save(f"{d}/g1.png")
    cases.append(("PNG 1-bit grey", f"{d}/g1.png", pixels(im), (1, 0, 0)))
    im = Image.new("L", (W, H))
    im.putdata([index_at(x, y, 7) * 40 for y in range(H) for x in range(W)])
    im.save(f"{d}/g8.png")
    cases.append(("PNG 8-bit grey", f"{d}/g8.png", pixels(im), (8, 0, 0)))
    v16 = [index_at(x, y, 5) * 16000 + 77 for y in range(H) for x in range(W)]
    im = Image.new("I;16", (W, H))
    im.putdata(v16)
    im.save(f"{d}/g16.png")
    cases.append(("PNG 16-bit grey", f"{d}/g16.png", [(scale(v, 65535),) * 3 for v in v16], (16, 0, 0)))
    # Truecolour 8 bits, with and without alpha; grey + alpha.
    k16.save(f"{d}/rgb8.png")
    cases.append(("PNG 8-bit truecolour", f"{d}/rgb8.png", expected16, (8, 2, 0)))
    alphas = [0, 64, 128, 255]
    rgba = [p + (alphas[(i * 7) % 4],) for i, p in enumerate(list(rgb_image(3).getdata()))]
    im = Image.new("RGBA", (W, H))
    im.putdata(rgba)
    im.save(f"{d}/rgba8.png")
    cases.append(("PNG 8-bit truecolour+alpha", f"{d}/rgba8.png", [composite(p) for p in rgba], (8, 6, 0)))
    la = [(index_at(x, y, 2) * 200, 255 if x % 3 else 0) for y in range(H) for x in range(W)]
    im = Image.new("LA", (W, H))
    im.putdata(la)
    im.save(f"{d}/la8.png")
    cases.append(("PNG 8-bit grey+alpha", f"{d}/la8.png", [composite((g, g, g, a)) for g, a in la], (8, 4, 0)))
    # A palette image with a transparent entry (tRNS).
    im = rgb_image(4).quantize(colors=4, dither=Image.Dither.NONE)
    im.save(f"{d}/trns.png", transparency=0)
    cases.append(("PNG palette with tRNS", f"{d}/trns.png",
                  [(255, 255, 255) if i == 0 else c for i, c in zip(im.getdata(), pixels(im))], None))
    # 16-bit truecolour (and with alpha, 8 colours at two levels of it),
    # interlaced: through pnmtopng.
    rgb16 = [tuple(c * 257 + 100 * (c < 200) for c in p) for p in expected16]
    write_pnm(f"{d}/rgb16.ppm", "P6", W, H, 65535, [s for p in rgb16 for s in p])
    rgb16_8 = [tuple(c * 257 + 100 * (c < 200) for c in p) for p in rgb_image(8).getdata()]
    write_pnm(f"{d}/rgb16-8.ppm", "P6", W, H, 65535, [s for p in rgb16_8 for s in p])
    alpha16 = [30000 if (x + y) % 4 == 0 else 65535 for y in range(H) for x in range(W)]
    write_pnm(f"{d}/alpha16.pgm", "P5", W, H, 65535, alpha16)
    k16.save(f"{d}/rgb8.ppm")
    for name, src, extra in (("rgb16.png", "rgb16.ppm", []), ("rgba16.png", "rgb16-8.ppm", [f"-alpha={d}/alpha16.pgm"]),
                             ("rgb8i.png", "rgb8.ppm", ["-interlace"])):
        with open(f"{d}/{name}", "wb") as out:
            subprocess.run(["pnmtopng"] + extra + [f"{d}/{src}"], stdout=out, stderr=subprocess.DEVNULL, check=True)
    exp16 = [tuple(scale(c, 65535) for c in p) for p in rgb16]
    cases.append(("PNG 16-bit truecolour", f"{d}/rgb16.png", exp16, (16, 2, 0)))
    exp16a = [composite(tuple(scale(c, 65535) for c in p) + (scale(a, 65535),)) for p, a in zip(rgb16_8, alpha16)]
    cases.append(("PNG 16-bit truecolour+alpha", f"{d}/rgba16.png", exp16a, (16, 6, 0)))
    cases.append(("PNG interlaced", f"{d}/rgb8i.png", expected16, None))
    if ihdr(f"{d}/rgb8i.png")[2] != 1:
        fail("the interlaced fixture is not interlaced")

    # netpbm, plain and raw, maxval up to 65535.
    ix2 = [index_at(x, y, 2) for y in range(H) for x in range(W)]
    write_pnm(f"{d}/plain.pbm", "P1", W, H, 1, ix2)
    write_pnm(f"{d}/raw.pbm", "P4", W, H, 1, ix2)
    bw = [(0, 0, 0) if b else (255, 255, 255) for b in ix2]  # PBM: 1 is black
    cases.append(("plain PBM", f"{d}/plain.pbm", bw, None))
    cases.append(("raw PBM", f"{d}/raw.pbm", bw, None))
    grey = [index_at(x, y, 6) * 199 for y in range(H) for x in range(W)]
    write_pnm(f"{d}/plain.pgm", "P2", W, H, 1000, grey)
    cases.append(("plain PGM, maxval 1000", f"{d}/plain.pgm", [(scale(v, 1000),) * 3 for v in grey], None))
    write_pnm(f"{d}/raw.pgm", "P5", W, H, 255, [v // 4 for v in grey])
    cases.append(("raw PGM", f"{d}/raw.pgm", [(v // 4,) * 3 for v in grey], None))
    write_pnm(f"{d}/plain.ppm", "P3", W, H, 65535, [s for p in rgb16 for s in p])
    cases.append(("plain PPM, maxval 65535", f"{d}/plain.ppm", exp16, None))
    cases.append(("raw PPM, maxval 65535", f"{d}/rgb16.ppm", exp16, None))
    k4 = list(rgb_image(4).getdata())
    pam = [p + (alphas[(i * 5) % 4],) for i, p in enumerate(k4)]
    write_pnm(f"{d}/rgba.pam", "P7", W, H, 255, [s for p in pam for s in p], 4, "RGB_ALPHA")
    cases.append(("PAM RGB_ALPHA", f"{d}/rgba.pam", [composite(p) for p in pam], None))
    write_pnm(f"{d}/bw.pam", "P7", W, H, 1, ix2, 1, "BLACKANDWHITE")
    cases.append(("PAM BLACKANDWHITE", f"{d}/bw.pam", [(255,) * 3 if b else (0,) * 3 for b in ix2], None))

    # PCX inputs, from netpbm, Pillow and the driver itself.
    k16.save(f"{d}/k16.ppm")
    for name, args in (("ppmtopcx.pcx", []), ("ppmtopcx8.pcx", ["-8bit"]), ("ppmtopcx24.pcx", ["-24bit"])):
        with open(f"{d}/{name}", "wb") as out:
            subprocess.run(["ppmtopcx"] + args + [f"{d}/k16.ppm"], stdout=out, stderr=subprocess.DEVNULL, check=True)
        cases.append((f"PCX from ppmtopcx {' '.join(args)}".strip(), f"{d}/{name}", expected16, None))
    k16.save(f"{d}/pillow24.pcx")
    cases.append(("PCX from Pillow, 8 x 3", f"{d}/pillow24.pcx", expected16, None))
    k16.quantize(colors=16, dither=Image.Dither.NONE).save(f"{d}/pillow8.pcx")
    cases.append(("PCX from Pillow, 8 x 1", f"{d}/pillow8.pcx", expected16, None))
    return cases


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    d = WORK

    # Exact colours, every input kind: the page decodes to the very pixels.
    for name, path, want, want_ihdr in exact_cases(d):
        if want_ihdr and ihdr(path) != want_ihdr:
            fail(f"{name}: the fixture's PNG header is {ihdr(path)}, want {want_ihdr}")
        out = path + ".out.pcx"
        if run(["write", path, out]).returncode != 0:
            continue
        got = both_readers(out)
        if got != want:
            bad = sum(a != b for a, b in zip(got or [], want))
            fail(f"{name}: the page differs from the source in {bad} of {len(want)} pixels")
        h = header(out)
        if h["window"] != (0, 0, W - 1, H - 1) or h["bits_planes"] != (1, 4):
            fail(f"{name}: header window {h['window']}, bits x planes {h['bits_planes']}")

    # The driver's own page, written again from itself.
    run(["write", f"{d}/rgb8.png.out.pcx", f"{d}/again.pcx"])
    if os.path.exists(f"{d}/again.pcx") and both_readers(f"{d}/again.pcx") != pixels(rgb_image(16)):
        fail("a page written from the tool's own page differs")

    # Transparency over another background.
    rgba = Image.open(f"{d}/rgba8.png")
    for bg_arg, bg in (("black", (0, 0, 0)), ("#336699", (0x33, 0x66, 0x99)), ("10,20,30", (10, 20, 30))):
        out = f"{d}/bg-{bg_arg.strip('#').replace(',', '-')}.pcx"
        run(["write", "--background", bg_arg, f"{d}/rgba8.png", out])
        if both_readers(out) != [composite(p, bg) for p in rgba.getdata()]:
            fail(f"--background {bg_arg}: the page is not the image over {bg}")

    # More than 16 colours: reduced, close to the source, with every dithering.
    src = many_colours()
    src.save(f"{d}/many.png")
    src_px = list(src.getdata())
    if len(set(src_px)) < 1000:
        fail("the many-colour fixture has too few colours")
    bounds = {"library": 24, "fs": 24, "ordered": 30, "none": 24}
    for mode, bound in bounds.items():
        out = f"{d}/many-{mode}.pcx"
        run(["write", "--dither", mode, f"{d}/many.png", out])
        got = both_readers(out)
        if not got:
            continue
        if len(set(got)) > 16:
            fail(f"--dither {mode}: {len(set(got))} colours in the page")
        err = mean_error(got, src_px)
        if err > bound:
            fail(f"--dither {mode}: mean error {err:.1f}, want at most {bound}")
    # 17 colours is one too many for the exact path.
    k17 = rgb_image(17)
    k17.save(f"{d}/k17.png")
    run(["write", f"{d}/k17.png", f"{d}/k17.pcx"])
    if len(set(both_readers(f"{d}/k17.pcx") or [])) > 16:
        fail("a 17-colour image came back with more than 16 colours")
    # A JPEG (lossy: compared with Pillow's decoding of the same file) with its density.
    src.save(f"{d}/many.jpg", quality=92, dpi=(300, 300))
    run(["write", f"{d}/many.jpg", f"{d}/jpeg.pcx"])
    got = both_readers(f"{d}/jpeg.pcx")
    if got and (len(set(got)) > 16 or mean_error(got, pixels(Image.open(f"{d}/many.jpg"))) > 24):
        fail("the JPEG's page is not a close 16-colour version of it")
    if header(f"{d}/jpeg.pcx")["dpi"] != (300, 300):
        fail(f"the JPEG's density is not the page's resolution: {header(f'{d}/jpeg.pcx')['dpi']}")
    Image.open(f"{d}/many.jpg").convert("L").save(f"{d}/grey.jpg", quality=95)
    run(["write", f"{d}/grey.jpg", f"{d}/greyjpeg.pcx"])
    got = both_readers(f"{d}/greyjpeg.pcx")
    if got and any(r != g or g != b for r, g, b in got):
        fail("a grey JPEG came back with colours that are not grey")

    # Header fields: the PNG's physical size, the default, --dpi and --screen.
    rgb_image(16).save(f"{d}/phys.png", dpi=(150, 150))
    for args, dpi, screen in ((["write", f"{d}/phys.png"], (150, 150), (640, 480)),
                              (["write", f"{d}/rgb8.png"], (75, 75), (640, 480)),
                              (["write", "--dpi", "200,100", "--screen", "800,600", f"{d}/phys.png"], (200, 100), (800, 600))):
        out = f"{d}/hdr{len(os.listdir(d))}.pcx"
        run(args + [out])
        h = header(out)
        if (h["dpi"], h["screen"]) != (dpi, screen):
            fail(f"{' '.join(args)}: dpi {h['dpi']} screen {h['screen']}, want {dpi} {screen}")

    # Fixed palettes: VGA, a .gpl file, a 16-colour PCX, a PNG's colours.
    vga = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
           (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
           (255, 85, 255), (255, 255, 85), (255, 255, 255)]
    with open(f"{d}/mine.gpl", "w") as f:
        f.write("GIMP Palette\nName: mine\nColumns: 4\n#\n")
        for r, g, b in palette_of(6):
            f.write(f"{r:3d} {g:3d} {b:3d}\tcolour\n")
    rgb_image(6).save(f"{d}/six.png")
    with open(f"{d}/six.pcx", "wb") as out:
        rgb_image(6).save(f"{d}/six.ppm")
        subprocess.run(["ppmtopcx", f"{d}/six.ppm"], stdout=out, stderr=subprocess.DEVNULL, check=True)
    for pal_arg, allowed in (("vga", vga), (f"{d}/mine.gpl", palette_of(6)), (f"{d}/six.pcx", None),
                             (f"{d}/six.png", palette_of(6))):
        for mode in ("library", "fs", "none"):
            out = f"{d}/pal-{os.path.basename(pal_arg)}-{mode}.pcx"
            run(["write", "--palette", pal_arg, "--dither", mode, f"{d}/many.png", out])
            got = both_readers(out)
            allowed_set = set(allowed if allowed else header(f"{d}/six.pcx")["palette"])
            if got and not set(got) <= allowed_set:
                fail(f"--palette {pal_arg} --dither {mode}: colours outside the palette: {set(got) - allowed_set}")
    # A mapped image whose colours are all in the palette comes back exactly.
    run(["write", "--palette", f"{d}/mine.gpl", "--dither", "none", f"{d}/six.png", f"{d}/six-gpl.pcx"])
    if both_readers(f"{d}/six-gpl.pcx") != pixels(rgb_image(6)):
        fail("an image in the palette's own colours did not come back exactly")

    # Standard input and output give the same page as files.
    with open(f"{d}/rgb8.png", "rb") as f:
        p = run(["write", "-", "-"], stdin=f.read())
    with open(f"{d}/rgb8.png.out.pcx", "rb") as f:
        if p.stdout != f.read():
            fail("write - - gives another page than write FILE FILE")

    leftovers = [n for n in os.listdir(d) if ".tmp-" in n]
    if leftovers:
        fail(f"temporary files left behind: {leftovers}")
    if failures:
        print(f"0 passed, {len(failures)} failed")
        return 1
    print("write end to end: all checks passed")
    return 0


sys.exit(main())
