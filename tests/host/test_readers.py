"""The tool's readers as a user meets them: a palette through a pipe, streams
that hold no image (/dev/zero), the copy of a stream in TMPDIR, damaged and
oversized JPEGs, an interlaced PNG above the memory limit, netpbm headers as
netpbm reads them, and texts from inside a file shown escaped.

The inputs are made here: JPEGs with Pillow, PNGs byte by byte, netpbm
files by hand and judged by netpbm's own tools.
"""
import io
import os
import random
import resource
import struct
import subprocess
import zlib

import pytest
from PIL import Image


def noise_jpeg(width=256, height=192, **save):
    """A JPEG of noise (its coded data are long) as bytes."""
    rng = random.Random(7)
    im = Image.frombytes("RGB", (width, height), bytes(rng.randrange(256) for _ in range(width * height * 3)))
    out = io.BytesIO()
    im.save(out, "JPEG", quality=90, **save)
    return out.getvalue()


def claiming(jpeg, width, height):
    """The JPEG with its frame header's size set to width x height."""
    b = bytearray(jpeg)
    i = 2
    while i + 9 < len(b):
        marker, length = b[i + 1], struct.unpack_from(">H", b, i + 2)[0]
        if marker in (0xC0, 0xC1, 0xC2):
            struct.pack_into(">HH", b, i + 5, height, width)
            return bytes(b)
        i += 2 + length
    raise AssertionError("no frame header")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def one_line(r):
    assert r.err.count("\n") == 1 and r.err.startswith("tolvan16: "), r
    return r.err


# ---- reading a file once ---------------------------------------------------------


def test_a_palette_through_a_pipe_is_read_once(tool, tmp_path, netpbm):
    # As `--palette <(cat p.gpl)` gives it: a pipe, which the tool may read
    # only once.
    gpl = b"GIMP Palette\nName: two\n#\n255 0 0 red\n0 0 255 blue\n"
    (tmp_path / "in.ppm").write_bytes(netpbm("ppmpat", "-g2", "9", "7"))
    read, write = os.pipe()
    os.write(write, gpl)
    os.close(write)
    p = subprocess.run([tool, "write", "--palette", f"/dev/fd/{read}", "in.ppm", "out.pcx"], cwd=tmp_path,
                       pass_fds=[read], capture_output=True)
    os.close(read)
    assert p.returncode == 0, p.stderr
    colours = set(Image.open(tmp_path / "out.pcx").convert("RGB").getdata())
    assert colours <= {(255, 0, 0), (0, 0, 255)}, colours


def limited_file_size():
    # Should the tool copy a stream without end, it stops at 64 MB
    # (SIGXFSZ) instead of filling the disk.
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 20, 64 << 20))


@pytest.mark.parametrize("source", ["/dev/zero as a file", "/dev/urandom as a file", "/dev/zero on standard input"])
def test_a_stream_that_holds_no_image_is_refused_before_it_is_copied(tool, tmp_path, source):
    spool = tmp_path / "spool"
    spool.mkdir()
    device = source.split()[0]
    args = [tool, "write", "-" if "standard input" in source else device, "out.pcx"]
    with open(device, "rb") as stdin:
        p = subprocess.run(args, cwd=tmp_path, stdin=stdin, capture_output=True, timeout=60,
                           env={**os.environ, "TMPDIR": str(spool)}, preexec_fn=limited_file_size)
    assert p.returncode == 1, (p.returncode, p.stderr)
    assert b"not an image this tool reads" in p.stderr, p.stderr
    assert p.stderr.count(b"\n") == 1, p.stderr
    assert not list(spool.iterdir()) and not (tmp_path / "out.pcx").exists()


@pytest.mark.parametrize("command", ["decode", "info"])
def test_decode_and_info_copy_a_stream_into_tmpdir(run, tmp_path, netpbm, command):
    netpbm_page = netpbm("ppmtopcx", stdin=netpbm("ppmpat", "-g2", "9", "7"))
    args = [command, "-"] + (["out.png"] if command == "decode" else [])
    r = run(*args, stdin=netpbm_page, env={"TMPDIR": str(tmp_path / "missing")})
    assert r.status == 1, r
    assert f"cannot make a temporary file in {tmp_path / 'missing'}" in one_line(r)
    spool = tmp_path / "spool"
    spool.mkdir()
    r = run(*args, stdin=netpbm_page, env={"TMPDIR": str(spool)})
    assert r.status == 0, r
    assert not list(spool.iterdir())


# ---- JPEG ---------------------------------------------------------------------------


@pytest.mark.parametrize("damage", ["cut in half, its end marker put back", "cut in half", "scrambled",
                                    "progressive, cut in half, its end marker put back"])
def test_a_damaged_jpeg_is_refused_with_the_row_reached(run, tmp_path, damage):
    jpeg = noise_jpeg(progressive=True) if damage.startswith("progressive") else noise_jpeg()
    if "cut in half" in damage:
        jpeg = jpeg[:len(jpeg) // 2] + (b"\xff\xd9" if "end marker" in damage else b"")
    else:
        b = bytearray(jpeg)
        start = jpeg.index(b"\xff\xda") + 2 + struct.unpack_from(">H", jpeg, jpeg.index(b"\xff\xda") + 2)[0]
        rng = random.Random(3)
        for i in range(start + 5000, start + 5040):
            b[i] = rng.choice([v for v in range(256) if v != 0xFF])
        jpeg = bytes(b)
    (tmp_path / "photo.jpg").write_bytes(jpeg)
    r = run("write", "photo.jpg", "photo.pcx")
    assert r.status == 1, r
    line = one_line(r)
    assert "photo.jpg: not a readable JPEG: the data are damaged" in line
    if damage.startswith("progressive"):
        assert " in scan " in line
    elif "cut" in damage:
        row = int(line.split("found at row ")[1].split()[0])
        assert 1 < row < 192 and " of 192 " in line, line
    assert not (tmp_path / "photo.pcx").exists()


def test_a_jpeg_that_claims_more_than_its_file_holds_is_refused_at_once(run, tmp_path):
    # 2.5 KB claiming 16,000 x 16,000: Huffman coding needs a bit a block.
    small = noise_jpeg(40, 24, progressive=True)
    (tmp_path / "huge.jpg").write_bytes(claiming(small, 16000, 16000))
    r = run("write", "huge.jpg", "huge.pcx", timeout=30)
    assert r.status == 1, r
    assert "huge.jpg: the header claims 16000 x 16000 pixels, more than a Huffman-coded JPEG of" in one_line(r)


# ---- PNG ----------------------------------------------------------------------------


def test_an_interlaced_png_above_the_memory_limit_is_refused_in_one_line(run, tmp_path):
    # 21,328 x 8,192 pixels of 16-bit RGBA, interlaced: held whole at its
    # own depth that is 1.3 GiB, above the default limit of 1 GiB.  A chunk
    # of padding makes the file long enough for the rows it claims.
    ihdr = struct.pack(">IIBBBBB", 21328, 8192, 16, 6, 0, 0, 1)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 100))
           + chunk(b"tvPd", b"\0" * (1400 << 10)) + chunk(b"IEND", b""))
    (tmp_path / "big.png").write_bytes(png)
    r = run("write", "big.png", "big.pcx", timeout=30)
    assert r.status == 1, r
    line = one_line(r)
    assert "big.png: an interlaced PNG is held whole while it is read" in line
    assert "above the memory limit of 1 GiB" in line, line


@pytest.mark.parametrize("size", [(2, 1), (1, 1), (9, 5)])
def test_a_small_interlaced_palette_png_reads_as_its_twin(run, tmp_path, size):
    # Small enough that its last passes hold nothing (libspng ends such an
    # image one call after its last row), with an index past its palette
    # (black, as libspng makes it) and a transparent entry.
    width, height = size
    indices = [(x * 3 + y) % 4 for y in range(height) for x in range(width)]
    plte = chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255]))
    trns = chunk(b"tRNS", bytes([0]))

    def png(interlace):
        if interlace:
            rows = b""
            for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                                   (1, 0, 2, 2), (0, 1, 1, 2)):
                xs, ys = range(x0, width, dx), range(y0, height, dy)
                if xs and ys:
                    rows += b"".join(b"\0" + bytes(indices[y * width + x] for x in xs) for y in ys)
        else:
            rows = b"".join(b"\0" + bytes(indices[y * width:(y + 1) * width]) for y in range(height))
        ihdr = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, interlace)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + plte + trns + chunk(b"IDAT", zlib.compress(rows))
                + chunk(b"IEND", b""))

    pages = []
    for interlace in (0, 1):
        (tmp_path / f"i{interlace}.png").write_bytes(png(interlace))
        r = run("write", f"i{interlace}.png", f"i{interlace}.pcx")
        assert r.status == 0, (interlace, r)
        pages.append(list(Image.open(tmp_path / f"i{interlace}.pcx").convert("RGB").getdata()))
    assert pages[0] == pages[1]
    if 3 in indices:
        assert (0, 0, 0) in pages[1]


# ---- netpbm ---------------------------------------------------------------------------


def test_a_comment_after_a_raw_header_reads_as_netpbm_reads_it(run, tmp_path, netpbm, read_page):
    levels = bytes([0, 85, 170, 255, 85, 0] * 4)  # 6 x 4, four greys
    for name, head in [("after-maxval.pgm", b"P5\n6 4\n255# written by a scanner\n"),
                       ("cr.pgm", b"P5\n6 4\n255#\r")]:
        (tmp_path / name).write_bytes(head + levels)
        theirs = netpbm("pamtopnm", "-plain", tmp_path / name).split()
        assert [int(v) for v in theirs[4:]] == list(levels), name
        r = run("write", name, name + ".pcx")
        assert r.status == 0, r
        assert read_page(tmp_path / (name + ".pcx")) == [(v, v, v) for v in levels], name


def test_texts_from_inside_a_pam_are_shown_escaped(run, tmp_path):
    head = b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"
    (tmp_path / "type.pam").write_bytes(head + b"TUPLTYPE \x1b]0;owned\x07\x1b[2J\nENDHDR\n\x00\xff")
    r = run("write", "-v", "type.pam", "type.pcx")
    assert r.status == 0, r
    assert "\x1b" not in r.err and "\x07" not in r.err, r
    assert "PAM \\x1b]0;owned\\x07\\x1b[2J" in r.err, r
    (tmp_path / "key.pam").write_bytes(head + b"\x1b[31mWIDTH 2\nENDHDR\n\x00\xff")
    r = run("write", "key.pam", "key.pcx")
    assert r.status == 1 and "\x1b" not in r.err, r
    assert "the PAM header has an unknown line \\x1b[31mWIDTH" in one_line(r)


# ---- the options that set the readers' bounds ---------------------------------------


def test_lenient_reads_a_damaged_jpeg_as_far_as_it_goes(run, tmp_path, read_page):
    jpeg = noise_jpeg()
    (tmp_path / "cut.jpg").write_bytes(jpeg[:len(jpeg) // 2] + b"\xff\xd9")
    assert run("write", "cut.jpg", "strict.pcx").status == 1
    r = run("write", "--lenient", "cut.jpg", "cut.pcx")
    assert r.status == 0, r
    assert len(read_page(tmp_path / "cut.pcx")) == 256 * 192


def test_memory_limit_bounds_what_is_held_whole(run, tmp_path, netpbm):
    # A progressive JPEG is held whole as its coefficients: 256 x 192 x 3
    # channels of 2 bytes, about 288 KiB.
    (tmp_path / "p.jpg").write_bytes(noise_jpeg(progressive=True))
    r = run("write", "--memory-limit", "64K", "p.jpg", "p.pcx")
    assert r.status == 1, r
    assert "memory limit of 64 KiB" in one_line(r) and "--memory-limit raises it" in one_line(r), r
    assert not (tmp_path / "p.pcx").exists()
    assert run("write", "--memory-limit", "1M", "p.jpg", "p.pcx").status == 0
    # decode's copy of a pipe stops at the limit too.
    assert run("write", "p.jpg", "-", "-q").status == 0
    page = (tmp_path / "p.pcx").read_bytes()
    assert len(page) > 2048
    r = run("decode", "--memory-limit", "1K", "-", "out.ppm", stdin=page)
    assert r.status == 1 and "1 KiB" in one_line(r), r
    assert run("decode", "--memory-limit", "2M", "-", "out.ppm", stdin=page).status == 0


@pytest.mark.parametrize("command", [["write", "a.png", "b.pcx"], ["decode", "a.pcx", "b.png"], ["info", "a.pcx"]])
def test_a_malformed_memory_limit_is_a_usage_mistake(run, command):
    r = run(*command[:1], "--memory-limit", "lots", *command[1:])
    assert r.status == 2, r
    assert one_line(r) == "tolvan16: --memory-limit lots: expects a size such as 4G or 1536M\n"
