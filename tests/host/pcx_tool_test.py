"""`tolvan16 decode` and `tolvan16 info` as a user runs them.

    pcx_tool_test.py TOOL WORKDIR

PCX files of every kind are made with netpbm's ppmtopcx and Pillow (pages
of the driver itself are checked in pcx_reader_test); each is decoded by
the tool and by pcxtoppm, and the pixels must be the same.  Malformed files
must give one line on standard error and a status that is not 0, and leave
nothing behind.  `info --json` is checked field by field against the
header's bytes.  Prints "pcx tool: all checks passed" at the end.
"""
import io
import json
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

TOOL = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


def run(args, stdin=None):
    p = subprocess.run([TOOL] + args, input=stdin, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def netpbm(args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def ppm_bytes(w, h, pixel):
    body = bytes(c for y in range(h) for x in range(w) for c in pixel(x, y))
    return b"P6\n%d %d\n255\n" % (w, h) + body


def pixels(data):
    """The RGB(A) pixels of an image file's bytes, through Pillow."""
    im = Image.open(io.BytesIO(data))
    return im.size, im.mode, list(im.getdata())


def rgb_pixels(data):
    size, _, px = pixels(data)
    return size, [p[:3] for p in px]


def header_of(path):
    with open(path, "rb") as f:
        return f.read(128)


def kind_of(path):
    h = header_of(path)
    return h[3], h[65], h[2]  # bits, planes, encoding


def rle_decode(data, count):
    out = bytearray()
    i = 0
    while len(out) < count:
        b = data[i]
        if b >= 0xC0:
            out += bytes([data[i + 1]]) * (b & 0x3F)
            i += 2
        else:
            out.append(b)
            i += 1
    return bytes(out[:count]), i


# ---- The files ---------------------------------------------------------------

W, H = 37, 23  # odd, so that plane lines are padded


def colours(n):
    return [((k * 67) % 256, (k * 131 + 40) % 256, (255 - k * 29) % 256) for k in range(n)]


def palette_image(n):
    cols = colours(n)
    return ppm_bytes(W, H, lambda x, y: cols[(x * 3 + y * 5 + x * y) % n])


def make_files():
    files = {}  # name -> (path, expected bits, planes)

    def ppmtopcx(name, src, opts, bits, planes):
        path = os.path.join(WORK, name + ".pcx")
        with open(path, "wb") as f:
            f.write(netpbm(["ppmtopcx", "-quiet"] + opts, src))
        files[name] = (path, bits, planes)

    two, four, eight, sixteen = (palette_image(n) for n in (2, 4, 8, 16))
    many = ppm_bytes(W, H, lambda x, y: ((x * 7) % 256, (y * 11) % 256, (x * y) % 256))
    ppmtopcx("netpbm-1x1", two, [], 1, 1)
    ppmtopcx("netpbm-1x2", four, [], 1, 2)
    ppmtopcx("netpbm-1x3", eight, [], 1, 3)
    ppmtopcx("netpbm-1x4", sixteen, [], 1, 4)
    ppmtopcx("netpbm-1x4-planes", four, ["-planes=4"], 1, 4)
    ppmtopcx("netpbm-packed-1", two, ["-packed"], 1, 1)
    ppmtopcx("netpbm-packed-2", four, ["-packed"], 2, 1)
    ppmtopcx("netpbm-packed-4", sixteen, ["-packed"], 4, 1)
    ppmtopcx("netpbm-8bit", sixteen, ["-8bit"], 8, 1)
    ppmtopcx("netpbm-8bit-many", ppm_bytes(W, H, lambda x, y: (x % 20 * 12, y % 10 * 25, 7)), [], 8, 1)
    ppmtopcx("netpbm-24bit", many, ["-24bit"], 8, 3)
    pal = os.path.join(WORK, "palette.ppm")
    order = [colours(6)[k] for k in (3, 1, 0, 2, 4, 5)]
    with open(pal, "wb") as f:  # the four colours in another order, and two more
        f.write(ppm_bytes(6, 1, lambda x, y: order[x]))
    ppmtopcx("netpbm-palette", four, ["-palette=" + pal], 1, 3)

    src = Image.open(io.BytesIO(many)).convert("RGB")
    for mode, bits, planes in (("1", 1, 1), ("L", 8, 1), ("P", 8, 1), ("RGB", 8, 3)):
        path = os.path.join(WORK, "pillow-%s.pcx" % mode)
        im = src.convert(mode) if mode != "P" else src.quantize(200)
        im.save(path, format="PCX")
        files["pillow-" + mode] = (path, bits, planes)
    return files


def stored_copy(path):
    """The same image stored uncompressed (encoding 0), as some writers do."""
    with open(path, "rb") as f:
        data = f.read()
    h = bytearray(data[:128])
    bits, planes = h[3], h[65]
    bpl = struct.unpack_from("<H", h, 66)[0]
    height = struct.unpack_from("<H", h, 10)[0] - struct.unpack_from("<H", h, 6)[0] + 1
    raw, used = rle_decode(data[128:], bpl * planes * height)
    h[2] = 0
    tail = data[-769:] if bits == 8 and planes == 1 else b""
    out = path[:-4] + "-stored.pcx"
    with open(out, "wb") as f:
        f.write(bytes(h) + raw + tail)
    return out


# ---- Checks ------------------------------------------------------------------


def check_decodes_as_pcxtoppm(files):
    for name, (path, bits, planes) in sorted(files.items()):
        if kind_of(path)[:2] != (bits, planes):
            fail("%s: made as %s, want %d x %d" % (name, kind_of(path), bits, planes))
            continue
        ref = rgb_pixels(netpbm(["pcxtoppm", path]))
        for fmt in ("ppm", "png"):
            out = os.path.join(WORK, "%s.%s" % (name, fmt))
            rc, so, err = run(["decode", path, out])
            if rc != 0:
                fail("%s: decode to %s failed (%d): %s" % (name, fmt, rc, err))
                continue
            with open(out, "rb") as f:
                have = rgb_pixels(f.read())
            if have != ref:
                diff = sum(a != b for a, b in zip(have[1], ref[1]))
                fail("%s: decode to %s differs from pcxtoppm (%s vs %s, %d pixels)" %
                     (name, fmt, have[0], ref[0], diff))
        # Stored uncompressed (pcxtoppm does not read these): the same pixels.
        stored = stored_copy(path)
        rc, so, err = run(["decode", "--format", "ppm", stored, "-"])
        if rc != 0 or rgb_pixels(so) != ref:
            fail("%s: the stored copy decodes otherwise (%d): %s" % (name, rc, err))
        # From a pipe, to standard output.
        with open(path, "rb") as f:
            rc, so, err = run(["decode", "--format", "ppm", "-", "-"], stdin=f.read())
        if rc != 0 or rgb_pixels(so) != ref:
            fail("%s: decoding from a pipe gives other pixels (%d): %s" % (name, rc, err))


def check_alpha_plane():
    # 8 bits x 4 planes: pcxtoppm scales red, green, blue by the fourth
    # plane (c * i / 256); the tool takes it as alpha, which PPM shows over
    # black (c * a / 255, so that alpha 255 keeps the colour): at most 1 apart.
    w, h = 5, 3
    raw = bytearray()
    for y in range(h):
        for plane in range(4):
            raw += bytes(((x * 50 + y * 9 + plane * 60) % 256) for x in range(w))
    hdr = bytearray(128)
    hdr[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHHHH", hdr, 4, 0, 0, w - 1, h - 1, 72, 72)
    hdr[65] = 4
    struct.pack_into("<HHHH", hdr, 66, w, 1, 0, 0)
    coded = bytearray()
    for b in raw:
        coded += bytes([0xC1, b]) if b >= 0xC0 else bytes([b])
    path = os.path.join(WORK, "rgba.pcx")
    with open(path, "wb") as f:
        f.write(bytes(hdr) + bytes(coded))
    ref = rgb_pixels(netpbm(["pcxtoppm", path]))
    rc, so, err = run(["decode", "--format", "ppm", path, "-"])
    have = rgb_pixels(so) if rc == 0 else ((0, 0), [])
    far = [(a, b) for a, b in zip(have[1], ref[1]) if max(abs(p - q) for p, q in zip(a, b)) > 1]
    if have[0] != ref[0] or far:
        fail("8 x 4 to PPM is more than 1 from pcxtoppm (%d): %s %s" % (rc, far[:3], err))
    rc, so, err = run(["decode", "--format", "png", path, "-"])
    if rc != 0:
        fail("8 x 4 to PNG failed: " + err)
        return
    size, mode, px = pixels(so)
    want = [tuple(raw[y * 4 * w + p * w + x] for p in range(4)) for y in range(h) for x in range(w)]
    if mode != "RGBA" or px != want:
        fail("8 x 4 to PNG: have %s %s, want RGBA %s" % (mode, px[:3], want[:3]))


def malformed():
    hdr = bytearray(128)
    hdr[0:4] = bytes([10, 5, 1, 1])
    struct.pack_into("<HHHHHH", hdr, 4, 0, 0, 15, 3, 75, 75)  # 16 x 4, 1 bit
    hdr[65] = 1
    struct.pack_into("<HHHH", hdr, 66, 2, 1, 640, 480)

    def with_field(at, fmt, value):
        h = bytearray(hdr)
        struct.pack_into(fmt, h, at, value)
        return bytes(h)

    huge = bytearray(hdr)
    struct.pack_into("<HH", huge, 8, 65534, 65534)
    struct.pack_into("<H", huge, 66, 8192)
    rows = bytes([0x55] * 8)
    return [
        ("truncated-in-a-run", bytes(hdr) + bytes([0xC5, 0x55]), "cut short"),
        ("count-byte-at-the-end", bytes(hdr) + bytes([0x55] * 5 + [0xC3]), "count byte"),
        ("plane-line-too-short", with_field(66, "<H", 1) + rows, "too short for 16 pixels"),
        ("plane-line-zero", with_field(66, "<H", 0) + rows, "plane-line length is 0"),
        ("plane-line-odd", with_field(66, "<H", 3) + rows, "cut short"),
        ("huge-in-200-bytes", bytes(huge) + bytes(72), "claims 65535 x 65535 pixels"),
        ("not-pcx", b"GIF89a" + bytes(200), "not a PCX file"),
        ("too-short", bytes(hdr[:60]), "too short for a PCX file"),
        ("empty", b"", "empty"),
        ("eight-planes", with_field(65, "B", 8) + rows, "is not a kind this tool reads"),
    ]


def check_malformed():
    for name, data, reason in malformed():
        path = os.path.join(WORK, "bad-" + name + ".pcx")
        with open(path, "wb") as f:
            f.write(data)
        out = os.path.join(WORK, "bad-" + name + ".png")
        before = set(os.listdir(WORK))
        for args in (["decode", path, out], ["info", path], ["info", "--json", path]):
            rc, so, err = run(args)
            lines = err.splitlines()
            what = "%s: %s" % (" ".join(args[:-1]), name)
            if rc == 0:
                fail(what + ": status 0")
            if len(lines) != 1 or not lines[0].startswith("tolvan16: " + path + ": ") or reason not in lines[0]:
                fail(what + ": want one line naming the file and '%s', have %r" % (reason, err))
            if "AddressSanitizer" in err or "runtime error" in err:
                fail(what + ": the sanitizer reports: " + err)
        if set(os.listdir(WORK)) != before:
            fail("%s: files were left: %s" % (name, set(os.listdir(WORK)) - before))


def check_info_json(files):
    path = files["netpbm-1x4"][0]
    rc, so, err = run(["info", "--json", path])
    if rc != 0:
        fail("info --json failed: " + err)
        return
    j = json.loads(so)
    raw = header_of(path)
    u16 = lambda at: struct.unpack_from("<H", raw, at)[0]
    want = {"manufacturer": raw[0], "version": raw[1], "encoding": raw[2], "bits_per_pixel": raw[3],
            "x_min": u16(4), "y_min": u16(6), "x_max": u16(8), "y_max": u16(10), "h_dpi": u16(12),
            "v_dpi": u16(14), "palette": [list(raw[16 + 3 * k:19 + 3 * k]) for k in range(16)],
            "reserved": raw[64], "planes": raw[65], "bytes_per_line": u16(66), "palette_info": u16(68),
            "h_screen": u16(70), "v_screen": u16(72), "filler": raw[74:128].hex()}
    for field, value in want.items():
        if j["header"].get(field) != value:
            fail("info --json: header.%s is %r, the file has %r" % (field, j["header"].get(field), value))
    if set(j["header"]) != set(want):
        fail("info --json: header fields %s, want %s" % (sorted(j["header"]), sorted(want)))
    size = os.path.getsize(path)
    expect = {"file": path, "size": size, "width": W, "height": H, "colours": 16}
    for field, value in expect.items():
        if j.get(field) != value:
            fail("info --json: %s is %r, want %r" % (field, j.get(field), value))
    if j["palette"] != want["palette"]:
        fail("info --json: the palette the pixels use is not the header's")
    c = j["check"]
    if not (c["ok"] and c["rows"] == H and c["data_bytes"] == size - 128 and
            c["coded_bytes"] + c["unused_bytes"] == c["data_bytes"] and
            c["row_bytes"] == H * 4 * u16(66) and c["least_coded_bytes"] <= c["coded_bytes"]):
        fail("info --json: the check does not add up: %r" % c)

    # The 256 colours at the end of an 8-bit file.
    path8 = files["netpbm-8bit-many"][0]
    rc, so, err = run(["info", "--json", path8])
    with open(path8, "rb") as f:
        tail = f.read()[-768:]
    j8 = json.loads(so)
    if rc != 0 or j8["palette"] != [list(tail[3 * k:3 * k + 3]) for k in range(256)]:
        fail("info --json: the 8-bit palette is not the file's last 768 bytes")

    # A truncated file: the header, and the check failing with its reason.
    cut = os.path.join(WORK, "cut.pcx")
    with open(path, "rb") as f, open(cut, "wb") as g:
        g.write(f.read()[:-40])
    rc, so, err = run(["info", "--json", cut, path, os.path.join(WORK, "nothing-here.pcx")])
    lines = [json.loads(line) for line in so.splitlines()]
    if rc != 1 or len(lines) != 3:
        fail("info --json on three files, one cut and one missing: status %d, %d objects" % (rc, len(lines)))
        return
    if lines[0]["check"]["ok"] or "rows end early" not in lines[0]["check"]["reason"] or lines[0]["check"]["rows"] >= H:
        fail("info --json: a cut file passes its check: %r" % lines[0]["check"])
    if not lines[1]["check"]["ok"]:
        fail("info --json: the good file after a bad one fails")
    if "error" not in lines[2] or "header" in lines[2]:
        fail("info --json: a missing file gives %r" % lines[2])


def check_info_views(files):
    path = files["netpbm-1x4"][0]
    rc, so, err = run(["info", path])
    text = so.decode()
    for want in ("Width                   %d" % W, "Height                  %d" % H, "16 Colors",
                 "Bits per pixel          4", "Rows                    %d of %d" % (H, H), "complete"):
        if want not in text:
            fail("info: the text lacks %r:\n%s" % (want, text))
    svg = os.path.join(WORK, "header.svg")
    rc, so, err = run(["info", "--svg", svg, path])
    with open(svg) if os.path.exists(svg) else io.StringIO("") as f:
        picture = f.read()
    if rc != 0 or "PCX Page Header" not in picture or ">%d<" % W not in picture:
        fail("info --svg: status %d, no picture of the header: %s" % (rc, err))
    rc, so, err = run(["info", "--svg", svg, path])
    if rc == 0 or "--force" not in err:
        fail("info --svg replaced its picture without --force")
    rc, so, err = run(["info", "--svg", svg, path, path])
    if rc != 2:
        fail("info --svg with two files: status %d, want 2" % rc)


def check_outputs(files):
    path = files["netpbm-1x4"][0]
    kept = os.path.join(WORK, "kept.png")
    with open(kept, "w") as f:
        f.write("precious")
    rc, so, err = run(["decode", path, kept])
    with open(kept) as f:
        if rc == 0 or f.read() != "precious" or "--force" not in err:
            fail("decode replaced an existing file without --force")
    rc, so, err = run(["decode", "--force", path, kept])
    if rc != 0:
        fail("decode --force failed: " + err)
    rc, so, err = run(["decode", "--format", "ppm", path, "/dev/full"])
    if rc != 1 or len(err.splitlines()) != 1 or "/dev/full" not in err:
        fail("decode to /dev/full: status %d, %r" % (rc, err))
    rc, so, err = run(["decode", path, os.path.join(WORK, "out.gif")])
    if rc != 2:
        fail("decode to .gif without --format: status %d, want 2" % rc)
    rc, so, err = run(["decode", path, os.path.join(WORK, "no-such-dir", "x.png")])
    if rc != 1 or len(err.splitlines()) != 1:
        fail("decode into a missing folder: status %d, %r" % (rc, err))
    rc, so, err = run(["decode", WORK, os.path.join(WORK, "dir.png")])
    if rc != 1 or "is a directory" not in err:
        fail("decode of a directory: status %d, %r" % (rc, err))
    for sub in ("decode", "info"):
        rc, so, err = run([sub, "--help"])
        if rc != 0 or b"Examples:" not in so or b"Exit status" not in so:
            fail(sub + " --help has no examples or exit statuses")


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    files = make_files()
    check_decodes_as_pcxtoppm(files)
    check_alpha_plane()
    check_malformed()
    check_info_json(files)
    check_info_views(files)
    check_outputs(files)
    leftovers = [n for n in os.listdir(WORK) if ".tmp" in n or n.startswith(".")]
    if leftovers:
        fail("temporary files left: %s" % leftovers)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("pcx tool: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
