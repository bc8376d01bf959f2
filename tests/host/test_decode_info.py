"""`decode` to a colour-mapped PNG, and what `info` shows: its labels, names
that are not UTF-8 or carry terminal escapes, Ctrl-C in its dialog, and any
exception turned into one line.

The PCX files are made here, byte by byte, for every index kind the tool
reads; each decoded PNG is read by Pillow and by pngtopnm (netpbm) and must
hold pcxtoppm's pixels.
"""
import io
import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import time

import pytest
from PIL import Image

W, H = 23, 13  # odd both ways: 299 pixels, so that 256 colours all appear


def colour(k):
    """Colour k of the test palettes: 37, 91 and 53 are odd, so each of the
    256 colours is distinct."""
    return ((k * 37 + 11) % 256, (k * 91 + 3) % 256, (k * 53 + 200) % 256)


def index_at(x, y, colours):
    return (x + W * y) % colours if colours == 256 else (x * 5 + y * 3 + (x * y) % 4) % colours


def rle(data):
    out = bytearray()
    i = 0
    while i < len(data):
        n = 1
        while i + n < len(data) and n < 63 and data[i + n] == data[i]:
            n += 1
        if n > 1 or data[i] >= 0xC0:
            out += bytes([0xC0 | n, data[i]])
        else:
            out.append(data[i])
        i += n
    return bytes(out)


def pcx(bits, planes, palette, index=None, rgb=None, width=W, height=H):
    """A run-length coded PCX file of width x height: index(x, y) for the
    index kinds, rgb(x, y) for 8 bits x 3 planes; palette is a list of (r, g,
    b): the header's 16 entries, or the 256 at the end for 8 bits x 1."""
    bpl = (width * bits + 7) // 8
    bpl += bpl % 2
    hdr = bytearray(128)
    hdr[0:4] = bytes([10, 5, 1, bits])
    struct.pack_into("<HHHHHH", hdr, 4, 0, 0, width - 1, height - 1, 75, 75)
    if len(palette) <= 16:
        for k, c in enumerate(palette):
            hdr[16 + 3 * k: 19 + 3 * k] = bytes(c)
    hdr[65] = planes
    struct.pack_into("<HHHH", hdr, 66, bpl, 1, 640, 480)
    body = bytearray()
    for y in range(height):
        row = bytearray()
        for p in range(planes):
            line = bytearray(bpl)
            for x in range(width):
                if rgb:
                    line[x] = rgb(x, y)[p]
                elif planes > 1:  # bit planes: plane p holds bit p of the index
                    line[x >> 3] |= ((index(x, y) >> p) & 1) << (7 - (x & 7))
                else:  # packed from the byte's top bits down
                    bit = x * bits
                    line[bit >> 3] |= index(x, y) << (8 - bits - (bit & 7))
            row += line
        body += rle(bytes(row))
    end = b""
    if bits == 8 and planes == 1:
        end = b"\x0c" + bytes(c for rgb3 in palette for c in rgb3)
    return bytes(hdr) + bytes(body) + end


def index_file(tmp_path, bits, planes, colours, palette=None, name=None):
    palette = palette or [colour(k) for k in range(colours)]
    if colours <= 16:
        palette = palette + [(0, 0, 0)] * (16 - len(palette)) if colours < 16 else palette
    path = tmp_path / (name or f"k{bits}x{planes}.pcx")
    path.write_bytes(pcx(bits, planes, palette, index=lambda x, y: index_at(x, y, colours)))
    return path


def ppm_pixels(data):
    """(width, height, [(r, g, b), ...]) of a binary PPM (P6, maxval 255)."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    w, h = int(fields[1]), int(fields[2])
    body = data[at + 1:]
    assert len(body) == 3 * w * h
    return w, h, [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]


def png_chunks(data):
    """{type: payload} of a PNG's chunks (the first of each type)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, at = {}, 8
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        chunks.setdefault(data[at + 4:at + 8].decode(), data[at + 8:at + 8 + n])
        at += 12 + n
    return chunks


# ---- decode: colour-mapped PNG ---------------------------------------------------


# (bits, planes, colours the kind has, the PNG's depth): the smallest PNG
# depth (1, 2, 4 or 8) that holds the colours.
INDEX_KINDS = [
    (1, 1, 2, 1),
    (1, 2, 4, 2),
    (2, 1, 4, 2),
    (1, 3, 8, 4),
    (1, 4, 16, 4),
    (4, 1, 16, 4),
    (8, 1, 256, 8),
]


@pytest.mark.parametrize("bits,planes,colours,depth", INDEX_KINDS,
                         ids=[f"{b}x{p}" for b, p, _, _ in INDEX_KINDS])
def test_an_index_page_decodes_to_a_colour_mapped_png(run, tmp_path, netpbm, bits, planes, colours, depth):
    path = index_file(tmp_path, bits, planes, colours)
    want = ppm_pixels(netpbm("pcxtoppm", path))
    r = run("decode", path, "out.png")
    assert r.status == 0, r
    assert b"PNG of %d colours" % colours in r.out
    data = (tmp_path / "out.png").read_bytes()

    # The PNG itself: colour type 3 at the depth, the page's palette as PLTE.
    chunks = png_chunks(data)
    width, height, bit_depth, colour_type = struct.unpack(">IIBB", chunks["IHDR"][:10])
    assert (width, height, bit_depth, colour_type) == (W, H, depth, 3)
    palette = [colour(k) for k in range(colours)]
    assert chunks["PLTE"] == bytes(c for rgb in palette for c in rgb)

    # Pillow: a "P" image whose indices are the file's, over that palette.
    with Image.open(io.BytesIO(data)) as im:
        assert im.mode == "P"
        assert im.getpalette()[:3 * colours] == [c for rgb in palette for c in rgb]
        assert list(im.getdata()) == [index_at(x, y, colours) for y in range(H) for x in range(W)]
        assert list(im.convert("RGB").getdata()) == want[2]

    # netpbm's own PNG reader: pcxtoppm's pixels.
    assert ppm_pixels(netpbm("pngtopnm", tmp_path / "out.png")) == want


def test_rgb_asks_for_true_colour(run, tmp_path, netpbm):
    path = index_file(tmp_path, 1, 4, 16)
    r = run("decode", "--rgb", path, "out.png")
    assert r.status == 0, r
    data = (tmp_path / "out.png").read_bytes()
    chunks = png_chunks(data)
    assert struct.unpack(">BB", chunks["IHDR"][8:10]) == (8, 2)
    assert "PLTE" not in chunks
    assert ppm_pixels(netpbm("pngtopnm", tmp_path / "out.png")) == ppm_pixels(netpbm("pcxtoppm", path))


def test_a_true_colour_page_stays_true_colour(run, tmp_path, netpbm):
    path = tmp_path / "rgb.pcx"
    path.write_bytes(pcx(8, 3, [], rgb=lambda x, y: (x * 11 % 256, y * 19 % 256, (x ^ y) * 7 % 256)))
    r = run("decode", path, "out.png")
    assert r.status == 0, r
    chunks = png_chunks((tmp_path / "out.png").read_bytes())
    assert struct.unpack(">BB", chunks["IHDR"][8:10]) == (8, 2)
    assert ppm_pixels(netpbm("pngtopnm", tmp_path / "out.png")) == ppm_pixels(netpbm("pcxtoppm", path))


# (case, the indices a 1 bit x 4 planes page's pixels use, the PNG's depth):
# the depth is that of the colours the pixels use, not of the 16 entries.
USED_COLOURS = [
    ("one-colour", [5], 1),
    ("two-colours", [0, 1], 1),
    ("two-far-apart", [0, 15], 1),
    ("three-colours", [0, 1, 2], 2),
    ("four-colours", [3, 7, 9, 12], 2),
    ("five-colours", [0, 1, 2, 3, 4], 4),
    ("all-sixteen", list(range(16)), 4),
]


@pytest.mark.parametrize("used, depth", [c[1:] for c in USED_COLOURS], ids=[c[0] for c in USED_COLOURS])
def test_the_png_depth_is_that_of_the_colours_used(run, tmp_path, netpbm, used, depth):
    palette = [colour(k) for k in range(16)]
    path = tmp_path / "page.pcx"
    path.write_bytes(pcx(1, 4, palette, index=lambda x, y: used[(x * 5 + y * 3 + (x * y) % 4) % len(used)]))
    r = run("decode", path, "out.png")
    assert r.status == 0, r
    assert b"PNG of %d colours" % len(used) in r.out, r.out
    chunks = png_chunks((tmp_path / "out.png").read_bytes())
    assert struct.unpack(">BB", chunks["IHDR"][8:10]) == (depth, 3)
    assert chunks["PLTE"] == bytes(c for k in sorted(used) for c in palette[k])
    if shutil.which("pngcheck"):
        check = subprocess.run(["pngcheck", "-v", str(tmp_path / "out.png")], capture_output=True, text=True)
        assert check.returncode == 0 and f"{depth}-bit palette" in check.stdout, check.stdout
    with Image.open(tmp_path / "out.png") as im:
        assert im.mode == "P"
        got = list(im.convert("RGB").getdata())
    assert got == ppm_pixels(netpbm("pcxtoppm", path))[2]
    assert ppm_pixels(netpbm("pngtopnm", tmp_path / "out.png")) == ppm_pixels(netpbm("pcxtoppm", path))


def test_ppm_composites_alpha_as_write_does(run, tmp_path, netpbm):
    """decode to PPM and write over --background black composite through one
    routine: each sample c * a / 255 rounded to nearest, for every alpha."""
    width, height = 16, 16
    def rgba(x, y):
        a = x + 16 * y  # every alpha from 0 to 255
        return ((x * 37 + 2) % 256, (y * 91 + 3) % 256, 255 - a // 2, a)
    page = tmp_path / "alpha.pcx"
    page.write_bytes(pcx(8, 4, [], rgb=rgba, width=width, height=height))
    r = run("decode", page, "out.ppm")
    assert r.status == 0, r
    w, h, got = ppm_pixels((tmp_path / "out.ppm").read_bytes())
    want = [tuple((c * px[3] + 127) // 255 for c in px[:3]) for y in range(height) for x in range(width)
            for px in [rgba(x, y)]]
    assert (w, h) == (width, height) and got == want
    # write, over black, of the same pixels in bands of 16 (each of at most
    # 16 colours, so kept exactly): the same samples.
    for y0 in range(0, height, 1):
        row = Image.new("RGBA", (width, 1))
        row.putdata([rgba(x, y0) for x in range(width)])
        row.save(tmp_path / "row.png")
        r = run("write", "--background", "black", "--force", "row.png", "row.pcx")
        assert r.status == 0, r
        assert ppm_pixels(netpbm("pcxtoppm", tmp_path / "row.pcx"))[2] == want[y0 * width:(y0 + 1) * width], y0


def test_a_palette_that_repeats_a_colour_keeps_every_pixel(run, tmp_path, netpbm):
    """Entries 3 and 9 are one colour: a pixel of index 9 takes index 3, the
    first of its colour, and looks the same; the PLTE holds each colour once,
    in the page's order (15 entries, the later ones one place down)."""
    palette = [colour(k) for k in range(16)]
    palette[9] = palette[3]
    path = index_file(tmp_path, 4, 1, 16, palette=palette)
    r = run("decode", path, "out.png")
    assert r.status == 0, r
    data = (tmp_path / "out.png").read_bytes()
    assert png_chunks(data)["PLTE"] == bytes(c for k, rgb in enumerate(palette) if k != 9 for c in rgb)
    with Image.open(io.BytesIO(data)) as im:
        indices = list(im.getdata())
    want = [index_at(x, y, 16) for y in range(H) for x in range(W)]
    assert indices == [3 if i == 9 else i - 1 if i > 9 else i for i in want]
    assert ppm_pixels(netpbm("pngtopnm", tmp_path / "out.png")) == ppm_pixels(netpbm("pcxtoppm", path))


# ---- info: the dialog's fields and the file's own ------------------------------------


# (bits, planes, what the heading says the driver is given, the Kind line)
INFO_KINDS = [
    (1, 4, "one plane of 4 bits", "1 bit x 4 planes (16 colours)"),
    (1, 2, "one plane of 2 bits", "1 bit x 2 planes (4 colours)"),
    (1, 1, "one plane of 1 bit, as in the file", "1 bit x 1 plane (2 colours)"),
    (8, 1, "one plane of 8 bits, as in the file", "8 bits x 1 plane (256 colours)"),
    (8, 3, "3 planes of 8 bits, as in the file", "8 bits x 3 planes (RGB)"),
]


@pytest.mark.parametrize("bits,planes,given,kind", INFO_KINDS, ids=[f"{b}x{p}" for b, p, _, _ in INFO_KINDS])
def test_info_says_what_the_dialog_shows_and_what_the_file_is(run, tmp_path, bits, planes, given, kind):
    if bits == 8 and planes == 3:
        path = tmp_path / "rgb.pcx"
        path.write_bytes(pcx(8, 3, [], rgb=lambda x, y: (x, y, x + y)))
    else:
        path = index_file(tmp_path, bits, planes, 2 ** (bits * planes))
    r = run("info", path)
    assert r.status == 0, r
    text = r.out.decode()
    dialog_bits, dialog_planes = (8, planes) if bits == 8 else (bits * planes, 1)
    heading = ("  The page-header dialog: the descriptor as a host gives it to the driver\n"
               f"  ({given}), with the version and encoding the driver writes\n")
    assert text.startswith(f"{path}\n{heading}"), text
    dialog, _, file_part = text[len(f"{path}\n{heading}"):].partition("  The file\n")
    assert f"    Bits per pixel          {dialog_bits}\n" in dialog, text
    assert f"    Number of Planes        {dialog_planes}\n" in dialog, text
    assert "    Nuber of Colors " in dialog, "the dialog's own texts stay"
    assert file_part.startswith(f"    Kind                    {kind}, run-length coded, version 5\n"), text


def test_info_names_each_file_before_its_fields(run, tmp_path):
    a = index_file(tmp_path, 1, 4, 16, name="a.pcx")
    b = index_file(tmp_path, 8, 1, 256, name="b.pcx")
    r = run("info", "a.pcx", "missing.pcx", "b.pcx")
    assert r.status == 1, r
    blocks = r.out.decode().split("\n\n")
    assert [block.splitlines()[0] for block in blocks] == ["a.pcx", "b.pcx"], r.out
    assert "one plane of 4 bits" in blocks[0] and "one plane of 8 bits" in blocks[1]
    assert r.err == "tolvan16: missing.pcx: cannot open: No such file or directory\n"
    assert a.exists() and b.exists()


# ---- names that are not UTF-8, and names with terminal escapes ---------------------


def name_bytes(text):
    """Undoes info --json's two escapes: \\\\ is a backslash, \\xHH a byte."""
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "\\":
            if text[i + 1] == "\\":
                out += b"\\"
                i += 2
                continue
            assert text[i + 1] == "x", text
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
            continue
        out += text[i].encode()
        i += 1
    return bytes(out)


# (case, the name's bytes, the JSON string's text)
JSON_NAMES = [
    ("latin1", b"caf\xe9.pcx", "caf\\xe9.pcx"),
    ("utf8", "café.pcx".encode(), "café.pcx"),  # as it is
    ("backslash", b"back\\slash.pcx", "back\\\\slash.pcx"),  # doubled
    ("escape_text", b"lit\\xe9.pcx", "lit\\\\xe9.pcx"),  # the text \xe9 is not the byte
    ("cut_short", b"\xff\xfe\xc3.pcx", "\\xff\\xfe\\xc3.pcx"),
    ("surrogate", b"\xed\xa0\x80.pcx", "\\xed\\xa0\\x80.pcx"),
    ("overlong", b"\xc0\xaf.pcx", "\\xc0\\xaf.pcx"),  # an overlong "/"
]


@pytest.mark.parametrize("raw,text", [n[1:] for n in JSON_NAMES], ids=[n[0] for n in JSON_NAMES])
def test_info_json_writes_any_name_exactly(run, tmp_path, raw, text):
    good = index_file(tmp_path, 1, 4, 16)
    os.rename(good, os.path.join(os.fsencode(tmp_path), raw))
    r = run("info", "--json", os.fsdecode(raw))
    assert r.status == 0, r
    j = json.loads(r.out)
    assert j["file"] == text
    assert name_bytes(j["file"]) == raw
    assert j["check"]["ok"] is True


def test_info_json_names_a_missing_file_that_is_not_utf8(run):
    r = run("info", "--json", os.fsdecode(b"gone\xe9.pcx"))
    assert r.status == 1, r
    j = json.loads(r.out)
    assert j["file"] == "gone\\xe9.pcx" and "error" in j
    assert r.err == "tolvan16: gone\\xe9.pcx: cannot open: No such file or directory\n"


# (case, the name's bytes, as info and decode print it)
SHOWN_NAMES = [
    ("erase", b"\x1b[2Jclear.pcx", "\\x1b[2Jclear.pcx"),
    ("bell", b"bell\x07.pcx", "bell\\x07.pcx"),
    ("title", b"title\x1b]0;x\x07.pcx", "title\\x1b]0;x\\x07.pcx"),
    ("c1_csi", b"csi\xc2\x9b31m.pcx", "csi\\xc2\\x9b31m.pcx"),  # U+009B
    ("delete", b"del\x7f.pcx", "del\\x7f.pcx"),
    ("latin1", b"caf\xe9.pcx", "caf\\xe9.pcx"),
    ("utf8", "café.pcx".encode(), "café.pcx"),
]


def no_control_bytes(data):
    return not any(b < 0x20 and b != 0x0A or b == 0x7F for b in data) and b"\xc2\x9b" not in data


@pytest.mark.parametrize("raw,shown", [n[1:] for n in SHOWN_NAMES], ids=[n[0] for n in SHOWN_NAMES])
def test_info_and_decode_show_names_without_terminal_escapes(run, tmp_path, raw, shown):
    good = index_file(tmp_path, 1, 4, 16)
    os.rename(good, os.path.join(os.fsencode(tmp_path), raw))
    name = os.fsdecode(raw)
    r = run("info", name)
    assert r.status == 0, r
    assert r.out.decode().splitlines()[0] == shown
    assert no_control_bytes(r.out)

    out = os.fsdecode(raw[:-4] + b".png")
    r = run("decode", name, out)
    assert r.status == 0, r
    assert r.out.decode().startswith(f"wrote {shown[:-4]}.png: ")
    assert no_control_bytes(r.out)

    missing = os.fsdecode(b"no-" + raw)
    for args in (("info", missing), ("decode", missing, "x.png")):
        r = run(*args)
        assert r.status == 1, r
        assert r.err == f"tolvan16: no-{shown}: cannot open: No such file or directory\n"


# ---- Ctrl-C in the dialog ----------------------------------------------------------


def test_ctrl_c_in_the_dialog_ends_info_with_status_130(tool, tmp_path):
    path = index_file(tmp_path, 1, 4, 16)
    pid, fd = pty.fork()
    if pid == 0:  # the child: a shell reports the tool's status
        os.execv("/bin/sh", ["sh", "-c", f"'{tool}' info '{path}'; echo \"status=$?\""])
    seen = b""

    def read_until(what, limit=60):
        nonlocal seen
        end = time.monotonic() + limit
        while what not in seen and time.monotonic() < end:
            if select.select([fd], [], [], 1)[0]:
                try:
                    seen += os.read(fd, 4096)
                except OSError:  # the other side closed
                    break
        return what in seen

    try:
        assert read_until(b"< OK >"), seen
        os.write(fd, b"\x03")
        assert read_until(b"status="), seen
        read_until(b"status=130", 5)
    finally:
        os.waitpid(pid, 0)
        os.close(fd)
    tail = seen[seen.rindex(b"status="):]
    assert tail.split()[0] == b"status=130", seen
    assert b"The file" not in seen, "interrupted, not carried on as after OK"


def on_a_terminal(tool, args, keys=b"", limit=60):
    """Runs the tool with standard input and output on one pseudo-terminal,
    typing keys once it shows "< OK >"; (status, what the terminal got).  A
    tool still running after limit seconds (waiting for a key) is killed."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(tool, [tool, *args])
    seen, typed, status = b"", False, None
    end = time.monotonic() + limit
    try:
        while time.monotonic() < end:
            if keys and not typed and b"< OK >" in seen:
                os.write(fd, keys)
                typed = True
            if select.select([fd], [], [], 0.2)[0]:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:  # the tool has ended
                    chunk = b""
                seen += chunk
                if chunk:
                    continue
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(st)
                break
    finally:
        if status is None:
            os.kill(pid, 9)
            status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
        os.close(fd)
    return status, seen


@pytest.mark.parametrize("args", [["a.pcx", "b.pcx", "c.pcx"], ["--no-dialog", "a.pcx"]],
                         ids=["several-files", "no-dialog"])
def test_info_at_a_terminal_prints_each_header_under_its_name(tool, tmp_path, args):
    """No dialog, no key to press: each file's fields as text, under its name."""
    for name in ("a", "b", "c"):
        index_file(tmp_path, 1, 4, 16, name=f"{name}.pcx")
    status, seen = on_a_terminal(tool, ["info"] + [str(tmp_path / a) if a.endswith(".pcx") else a for a in args],
                                 limit=30)
    assert status == 0, seen
    assert b"< OK >" not in seen, "a dialog was shown"
    files = [a for a in args if a.endswith(".pcx")]
    lines = seen.replace(b"\r", b"").split(b"\n")
    starts = [i for i, line in enumerate(lines) if line in [str(tmp_path / f).encode() for f in files]]
    assert len(starts) == len(files), seen
    for i in starts:
        assert lines[i + 1].startswith(b"  The page-header dialog"), seen
        assert any(re.match(rb" +Width +%d" % W, line) for line in lines[i:i + 20]), seen


def test_info_of_one_file_at_a_terminal_shows_the_dialog(tool, tmp_path):
    path = index_file(tmp_path, 1, 4, 16)
    status, seen = on_a_terminal(tool, ["info", str(path)], keys=b"\r", limit=30)
    assert status == 0, seen
    assert b"< OK >" in seen
    assert b"The file" in seen


# ---- any exception is one line and status 1 ------------------------------------------


@pytest.fixture
def failing_alloc(tool):
    """The environment that makes malloc(size) fail (failing_alloc.c)."""
    shim = os.path.join(os.path.dirname(tool), "libtv_failing_alloc.so")
    with open(tool, "rb") as f:
        image = f.read()
    if b"__asan_init" in image or b"__tsan_init" in image:
        pytest.skip("a sanitizer's allocator does not take a preloaded malloc")
    assert os.path.exists(shim), f"{shim} is built with the tests"
    return lambda size: {"LD_PRELOAD": shim, "TV_FAIL_ALLOC_SIZE": str(size)}


def test_decode_out_of_memory_is_one_line(run, tmp_path, failing_alloc):
    """The decoded row of RGBA, 4 bytes a pixel, is the one buffer of its size."""
    width = 10007
    path = tmp_path / "wide.pcx"
    path.write_bytes(pcx(1, 1, [(0, 0, 0), (255, 255, 255)], index=lambda x, y: (x // 3) & 1, width=width, height=2))
    assert run("decode", path, "fine.ppm").status == 0
    r = run("decode", path, "out.ppm", env=failing_alloc(4 * width))
    assert (r.status, r.err) == (1, f"tolvan16: {path}: not enough memory\n"), r
    assert sorted(os.listdir(tmp_path)) == ["fine.ppm", "wide.pcx"], "nothing else left"


def test_info_out_of_memory_is_one_line_and_the_next_file_goes_on(run, tmp_path, failing_alloc):
    """A decoded row of 8 bits x 3 planes of 10008 bytes each is the reader's
    one buffer of that size."""
    width = 10008
    wide = tmp_path / "wide.pcx"
    wide.write_bytes(pcx(8, 3, [], rgb=lambda x, y: (x % 256, y, 7), width=width, height=2))
    index_file(tmp_path, 1, 4, 16, name="good.pcx")
    for json_flag in ((), ("--json",)):
        r = run("info", *json_flag, "wide.pcx", "good.pcx", env=failing_alloc(3 * width))
        assert (r.status, r.err) == (1, "tolvan16: wide.pcx: not enough memory\n"), r
        assert r.out.decode().startswith("good.pcx\n" if not json_flag else '{"file":"good.pcx"'), r.out


@pytest.mark.parametrize("how", ["same-name", "symlink", "hard-link"])
def test_decode_and_info_never_write_over_their_input(run, tmp_path, how):
    page = tmp_path / "page.pcx"
    page.write_bytes(pcx(4, 1, [colour(k) for k in range(16)], index=lambda x, y: index_at(x, y, 16)))
    before = page.read_bytes()
    out = tmp_path / "out.ppm"
    if how == "symlink":
        out.symlink_to(page)
    elif how == "hard-link":
        os.link(page, out)
    target = page if how == "same-name" else out
    r = run("decode", "--format", "ppm", "--force", page, target)
    assert r.status != 0 and "page.pcx" in r.err, r
    r = run("info", "--svg", target, "--force", page)
    assert r.status != 0 and "page.pcx" in r.err, r
    assert page.read_bytes() == before
    assert not [p for p in os.listdir(tmp_path) if ".tmp-" in p]
