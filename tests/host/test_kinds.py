"""The kinds of file `write` reads besides PNG, JPEG, netpbm and PCX: GIF,
BMP, WebP and TIFF, made by Pillow and ImageMagick from the same pixels as
a PNG, must give the PNG's page (or, for lossy WebP, the page of the
pixels Pillow decodes from it); --frame picks a GIF's frame or a TIFF's
page; files cut short and headers that claim more than their file holds
are refused in one line with nothing written; and a kind the tool does not
read is named.

Pages are read back by pcxtoppm and Pillow (conftest.read_page).
"""
import io
import struct
import subprocess

import pytest
from PIL import Image

# ---- the pixels, and the files made of them ---------------------------------------

COLOURS = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (20, 160, 60), (30, 60, 220), (250, 220, 40),
           (120, 40, 160), (0, 200, 210), (140, 90, 30), (90, 90, 90), (250, 150, 180), (60, 20, 10)]


def few(width=29, height=17, colours=COLOURS):
    """A picture of a few colours (its page keeps them exactly)."""
    im = Image.new("RGB", (width, height))
    im.putdata([colours[(x * 7 + y * 3 + (x * y) % 5) % len(colours)] for y in range(height) for x in range(width)])
    return im


def many(width=23, height=13):
    """A picture of 180 colours (a palette BMP holds them all)."""
    colours = [((k * 37) % 256, (k * 91) % 256, (k * 53 + 17) % 256) for k in range(180)]
    im = Image.new("RGB", (width, height))
    im.putdata([colours[(x * 5 + y * 11 + x * y) % 180] for y in range(height) for x in range(width)])
    return im


def photo(width=31, height=19):
    """A picture of many colours (its page is dithered, the same for the same pixels)."""
    im = Image.new("RGB", (width, height))
    im.putdata([((x * 255) // width, (y * 255) // height, (x * y * 7 + 40) % 256)
                for y in range(height) for x in range(width)])
    return im


def with_alpha(im):
    """im with a binary alpha: a square in its middle transparent."""
    out = im.convert("RGBA")
    w, h = out.size
    for y in range(h // 4, h // 2):
        for x in range(w // 4, w // 2):
            out.putpixel((x, y), (0, 0, 0, 0))
    return out


def pillow(im, kind, **save):
    out = io.BytesIO()
    im.save(out, kind, **save)
    return out.getvalue()


def magick(im, spec, *args):
    """im through ImageMagick's convert: `convert png:- ARGS SPEC`."""
    p = subprocess.run(["convert", "png:-", *args, spec], input=pillow(im, "PNG"), capture_output=True)
    assert p.returncode == 0, p.stderr.decode(errors="replace")
    return p.stdout


def bmp_top_down(bmp):
    """A bottom-up BMP turned into the same picture stored top-down."""
    b = bytearray(bmp)
    offset, width, height, bpp = struct.unpack_from("<I", b, 10)[0], *struct.unpack_from("<iiH", b, 18)[:2], \
        struct.unpack_from("<H", b, 28)[0]
    assert height > 0
    stride = (width * bpp + 31) // 32 * 4
    rows = [bytes(b[offset + i * stride:offset + (i + 1) * stride]) for i in range(height)]
    b[offset:offset + height * stride] = b"".join(reversed(rows))
    struct.pack_into("<i", b, 22, -height)
    return bytes(b)


def rle4_bmp(im):
    """im (at most 16 colours) as an RLE4 BMP: runs, absolute runs, a delta
    over pixels of index 0 and an early end, each row bottom-up.  (Neither
    Pillow nor ImageMagick writes RLE4; Pillow reads it, which checks the
    coding here.)"""
    pal = im.quantize(16)
    w, h = pal.size
    px = list(pal.getdata())
    data = bytearray()
    for y in reversed(range(h)):
        row = px[y * w:(y + 1) * w]
        x = 0
        while x < w:
            n = 1
            while x + n < w and n < 255 and row[x + n] == row[x]:
                n += 1
            if n >= 3 or w - x < 3:
                data += bytes([n, row[x] << 4 | row[x]])
            else:  # an absolute run of 3 or 4 pixels, padded to a word
                n = min(4, w - x)
                lit = row[x:x + n] + [0]
                data += bytes([0, n]) + bytes(lit[i] << 4 | lit[i + 1] for i in range(0, n, 2))
                data += b"\0" * ((n + 1) // 2 % 2)
            x += n
        data += b"\0\0"
    data += b"\0\1"
    table = b"".join(bytes([b, g, r, 0]) for r, g, b in
                     [tuple(pal.getpalette()[3 * i:3 * i + 3]) for i in range(16)])
    offset = 14 + 40 + len(table)
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 2, len(data), 2835, 2835, 16, 0)
    return head + info + table + bytes(data)


def bmp_fields(bmp):
    """(bits a pixel, compression) of a BMP with a Windows header."""
    return struct.unpack_from("<H", bmp, 28)[0], struct.unpack_from("<I", bmp, 30)[0]


def page_of(run, tmp_path, read_page, pcx_header, name, data, *options):
    """The page `write` makes of data: (pixels, header palette, header dpi)."""
    (tmp_path / name).write_bytes(data)
    out = name + ".pcx"
    r = run("write", "-f", *options, name, out)
    assert r.status == 0, (name, r)
    h = pcx_header(tmp_path / out)
    return read_page(tmp_path / out), h["palette"], h["dpi"]


# (id, the picture, the file made of it, what the file must be (checked, so
# that a writer that chose another layout fails the case rather than
# passing it untested)).
LOSSLESS = [
    ("gif-pillow", few(), lambda im: pillow(im.quantize(16), "GIF"), None),
    ("gif-pillow-interlaced", few(), lambda im: pillow(im.quantize(16), "GIF", interlace=True), None),
    ("gif-magick-transparent", with_alpha(few()), lambda im: magick(im, "GIF:-"), None),
    ("gif-magick-many-colours", photo(), lambda im: magick(im, "GIF:-", "-colors", "200"), "quantised"),
    ("bmp-1-pillow", few(colours=COLOURS[:2]), lambda im: pillow(im.convert("1"), "BMP"), (1, 0)),
    ("bmp-4-magick", few(), lambda im: magick(im, "BMP3:-", "-type", "Palette"), (4, 0)),
    ("bmp-8-pillow", few(), lambda im: pillow(im.quantize(16), "BMP"), (8, 0)),
    ("bmp-8-magick-many-colours", many(), lambda im: magick(im, "BMP3:-", "-type", "Palette", "-compress", "None"),
     (8, 0)),
    ("bmp-24-pillow", photo(), lambda im: pillow(im, "BMP"), (24, 0)),
    ("bmp-32-magick-alpha", with_alpha(photo()), lambda im: magick(im, "BMP:-"), (32, 3)),
    ("bmp-rle8-magick", many(), lambda im: magick(im, "BMP3:-", "-type", "Palette", "-compress", "RLE"),
     (8, 1)),
    ("bmp-rle8-magick-few-colours", few(), lambda im: magick(im, "BMP3:-", "-type", "Palette", "-compress", "RLE"),
     (8, 1)),
    ("bmp-rle4", few(), lambda im: rle4_bmp(im), (4, 2)),
    ("bmp-24-top-down", photo(), lambda im: bmp_top_down(pillow(im, "BMP")), (24, 0)),
    ("bmp-8-top-down", few(), lambda im: bmp_top_down(pillow(im.quantize(16), "BMP")), (8, 0)),
    ("bmp-4-top-down", few(), lambda im: bmp_top_down(magick(im, "BMP3:-", "-type", "Palette")), (4, 0)),
    ("bmp-1-top-down", few(colours=COLOURS[:2]), lambda im: bmp_top_down(pillow(im.convert("1"), "BMP")),
     (1, 0)),
    ("webp-lossless-pillow", photo(), lambda im: pillow(im, "WEBP", lossless=True), None),
    ("webp-lossless-magick", with_alpha(photo()), lambda im: magick(im, "WEBP:-", "-define", "webp:lossless=true"),
     None),
    ("tiff-strips-pillow", photo(), lambda im: pillow(im, "TIFF"), None),
    ("tiff-strips-lzw-magick", photo(), lambda im: magick(im, "TIFF:-", "-compress", "LZW", "-define",
                                                          "tiff:rows-per-strip=4"), None),
    ("tiff-tiles-magick", photo(), lambda im: magick(im, "TIFF:-", "-define", "tiff:tile-geometry=16x16"), None),
    ("tiff-tiles-16-bit-magick", photo(), lambda im: magick(im, "TIFF:-", "-depth", "16", "-define",
                                                            "tiff:tile-geometry=16x16"), None),
    ("tiff-16-bit-magick", photo(), lambda im: magick(im, "TIFF:-", "-depth", "16", "-compress", "Zip"), None),
    ("tiff-planes-apart-magick", photo(), lambda im: magick(im, "TIFF:-", "-interlace", "plane"), None),
    ("tiff-palette-pillow", few(), lambda im: pillow(im.quantize(16), "TIFF"), None),
    ("tiff-palette-magick", few(), lambda im: magick(im, "TIFF:-", "-type", "Palette"), None),
    ("tiff-alpha-pillow", with_alpha(photo()), lambda im: pillow(im, "TIFF", compression="tiff_adobe_deflate"),
     None),
    ("tiff-grey-pillow", photo().convert("L"), lambda im: pillow(im, "TIFF"), None),
]


@pytest.mark.parametrize("name, picture, make, layout", LOSSLESS, ids=[c[0] for c in LOSSLESS])
def test_a_lossless_kind_gives_the_page_of_the_png_of_its_pixels(run, tmp_path, read_page, pcx_header, name,
                                                                   picture, make, layout):
    data = make(picture)
    if name.startswith("bmp"):
        assert bmp_fields(data) == layout, f"the writer made {bmp_fields(data)}, not {layout}"
    # The PNG of the pixels the file holds (a quantised GIF's are not the
    # picture's own; the rest must be): of its palette and indices when it
    # is indexed, as Pillow reads them (an indexed picture keeps them).
    with Image.open(io.BytesIO(data)) as im:
        held = im.convert("RGBA")
        as_png = pillow(im, "PNG", **({"transparency": im.info["transparency"]}
                                      if "transparency" in im.info else {})) if im.mode == "P" else None
    if layout != "quantised":
        def seen(im):  # what shows: the colour of a pixel of alpha 0 is none
            return [p if p[3] else (0, 0, 0, 0) for p in im.convert("RGBA").getdata()]
        assert seen(held) == seen(picture) or \
            list(held.convert("RGB").getdata()) == list(picture.convert("RGB").getdata()), "the writer changed the pixels"
    want = page_of(run, tmp_path, read_page, pcx_header, "pixels.png", as_png or pillow(held, "PNG"))
    got = page_of(run, tmp_path, read_page, pcx_header, "file." + name.split("-")[0], data)
    assert got[0] == want[0], "the pages' pixels differ"
    assert got[1] == want[1], "the pages' palettes differ"


def test_bmp_16_bit_fields_and_os2_headers(run, tmp_path, read_page, pcx_header):
    # Fields of 5-6-5 bits lose the low bits: the page is that of the pixels
    # ImageMagick decodes (each field widened to 8 bits by repeating its
    # bits, as Pillow does too).
    # An OS/2 1.x bitmap (12-byte header, 3-byte entries) holds the picture
    # exactly.
    for data, exact in [(magick(photo(), "BMP:-", "-define", "bmp:subtype=RGB565"), False),
                        (magick(few(), "BMP2:-"), True)]:
        assert bmp_fields(data)[0] == 16 if not exact else struct.unpack_from("<I", data, 14)[0] == 12
        held = subprocess.run(["convert", "bmp:-", "ppm:-"], input=data, capture_output=True, check=True).stdout
        if exact:
            with Image.open(io.BytesIO(held)) as im:
                assert list(im.convert("RGB").getdata()) == list(few().getdata())
        want = page_of(run, tmp_path, read_page, pcx_header, "pixels.ppm", held)
        got = page_of(run, tmp_path, read_page, pcx_header, "file.bmp", data)
        assert got[:2] == want[:2]


@pytest.mark.parametrize("quality", [40, 90])
def test_lossy_webp_gives_the_page_of_its_decoded_pixels(run, tmp_path, read_page, pcx_header, quality):
    data = pillow(photo(), "WEBP", quality=quality)
    with Image.open(io.BytesIO(data)) as im:
        decoded = im.convert("RGB")
    assert list(decoded.getdata()) != list(photo().getdata())  # lossy indeed
    want = page_of(run, tmp_path, read_page, pcx_header, "decoded.png", pillow(decoded, "PNG"))
    got = page_of(run, tmp_path, read_page, pcx_header, "file.webp", data)
    assert got[:2] == want[:2]


def test_cmyk_tiff_is_turned_to_rgb_as_imagemagick_does(run, tmp_path, read_page, pcx_header):
    # Inks of every level, each ink's complement times black's (as the JPEG
    # reader turns CMYK), checked against ImageMagick's own conversion.
    inks = Image.new("CMYK", (24, 16))
    inks.putdata([((x * 11) % 256, (y * 17) % 256, (x * y * 5) % 256, (x + y) * 4 % 200) for y in range(16)
                  for x in range(24)])
    for data in [pillow(inks, "TIFF"), magick_cmyk(inks, "-depth", "16")]:
        (tmp_path / "inks.tif").write_bytes(data)
        rgb = subprocess.run(["convert", "inks.tif", "-colorspace", "sRGB", "ppm:-"], cwd=tmp_path,
                             capture_output=True, check=True).stdout
        want = page_of(run, tmp_path, read_page, pcx_header, "magick.ppm", rgb)
        got = page_of(run, tmp_path, read_page, pcx_header, "inks.tif", data)
        assert got[:2] == want[:2]


def magick_cmyk(im, *args):
    """A CMYK picture as ImageMagick's TIFF (from Pillow's)."""
    p = subprocess.run(["convert", "tiff:-", *args, "TIFF:-"], input=pillow(im, "TIFF"), capture_output=True,
                       check=True)
    return p.stdout


@pytest.mark.parametrize("kind, save", [("BMP", {"dpi": (300, 150)}), ("TIFF", {"dpi": (200, 200)}),
                                        ("TIFF", {"dpi": (72, 72), "compression": "tiff_lzw"})],
                         ids=["bmp", "tiff", "tiff-lzw"])
def test_the_resolution_of_the_file_is_the_pages(run, tmp_path, read_page, pcx_header, kind, save):
    _, _, dpi = page_of(run, tmp_path, read_page, pcx_header, "file", pillow(few(), kind, **save))
    assert dpi == tuple(round(v) for v in save["dpi"])


# ---- an indexed file's own palette and indices ----------------------------------

# Palettes out of the order their colours appear in, with a colour twice and
# entries no pixel uses.
MIXED = [(10, 20, 30), (200, 0, 0), (0, 200, 0), (255, 255, 255), (1, 2, 3), (0, 200, 0), (0, 0, 200),
         (99, 99, 99)]
SIXTEEN = [(k * 16, 255 - k * 16, (k * 77) % 256) for k in range(15)] + [(0, 200, 0)]


def p_image(palette, indices, size):
    im = Image.new("P", size)
    im.putpalette([c for rgb in palette for c in rgb])
    im.putdata(indices)
    return im


def palette_bmp(palette, indices, size, bits, rle=False):
    """A bottom-up BMP of bits (1, 4 or 8) a pixel with a table of exactly
    the palette's entries; rle codes every row as runs (RLE4 or RLE8)."""
    w, h = size
    rows = [indices[y * w:(y + 1) * w] for y in range(h)]
    data = bytearray()
    for row in reversed(rows):
        if rle:
            x = 0
            while x < w:
                n = 1
                while x + n < w and n < 255 and row[x + n] == row[x]:
                    n += 1
                data += bytes([n, row[x] << 4 | row[x] if bits == 4 else row[x]])
                x += n
            data += b"\0\0"
        else:
            bitsline = "".join(format(i, f"0{bits}b") for i in row)
            bitsline += "0" * (-len(bitsline) % 32)
            data += int(bitsline, 2).to_bytes(len(bitsline) // 8, "big")
    if rle:
        data += b"\0\1"
    table = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, (2 if bits == 4 else 1) if rle else 0, len(data), 2835,
                       2835, len(palette), 0)
    return head + info + table + bytes(data)


def palette_tiff(palette, indices, size, bits):
    """An uncompressed palette TIFF of bits a pixel, one strip (Pillow writes
    only 8-bit palette TIFFs, of 256 entries); palette holds 2^bits entries."""
    w, h = size
    assert len(palette) == 1 << bits
    data = bytearray()
    for y in range(h):
        line = "".join(format(i, f"0{bits}b") for i in indices[y * w:(y + 1) * w])
        line += "0" * (-len(line) % 8)
        data += int(line, 2).to_bytes(len(line) // 8, "big")
    cmap = [c[k] * 257 for k in range(3) for c in palette]
    tags = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, 3), (273, 4, 1, 0),
            (277, 3, 1, 1), (278, 3, 1, h), (279, 4, 1, len(data)), (320, 3, len(cmap), 0)]
    ifd_at = 8
    after = ifd_at + 2 + 12 * len(tags) + 4
    cmap_at, pixels_at = after, after + 2 * len(cmap)
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(tags)))
    for tag, typ, count, value in tags:
        value = pixels_at if tag == 273 else cmap_at if tag == 320 else value
        out += struct.pack("<HHI", tag, typ, count) + (struct.pack("<HH", value, 0) if typ == 3 and count == 1
                                                        else struct.pack("<I", value))
    out += struct.pack("<I", 0) + struct.pack(f"<{len(cmap)}H", *cmap) + data
    return bytes(out)


# (id, palette, the indices' picks, the file of (palette, indices, size))
INDEXED = [
    ("gif", MIXED, [6, 0, 1, 2, 3, 5], lambda p, i, s: pillow(p_image(p, i, s), "GIF", optimize=False)),
    ("gif-interlaced", MIXED, [7, 1, 2, 5], lambda p, i, s: pillow(p_image(p, i, s), "GIF", optimize=False,
                                                                   interlace=True)),
    ("gif-sixteen", SIXTEEN, [15, 3, 0, 9, 4], lambda p, i, s: pillow(p_image(p, i, s), "GIF", optimize=False)),
    ("bmp-1", [(200, 0, 0), (0, 0, 90)], [1, 0], lambda p, i, s: palette_bmp(p, i, s, 1)),
    ("bmp-4", SIXTEEN, [15, 3, 0, 9, 4], lambda p, i, s: palette_bmp(p, i, s, 4)),
    ("bmp-4-short-table", MIXED[:5], [4, 1, 0], lambda p, i, s: palette_bmp(p, i, s, 4)),
    ("bmp-8-pillow", MIXED, [6, 0, 1, 2, 3, 5], lambda p, i, s: pillow(p_image(p, i, s), "BMP")),
    ("bmp-rle8", MIXED, [6, 0, 1, 2, 3, 5], lambda p, i, s: palette_bmp(p, i, s, 8, rle=True)),
    ("bmp-rle4", SIXTEEN, [15, 3, 0, 9, 4], lambda p, i, s: palette_bmp(p, i, s, 4, rle=True)),
    ("tiff-4", SIXTEEN, [15, 3, 0, 9, 4], lambda p, i, s: palette_tiff(p, i, s, 4)),
    ("tiff-2", MIXED[4:], [3, 1, 2], lambda p, i, s: palette_tiff(p, i, s, 2)),
]


@pytest.mark.parametrize("name, palette, picks, make", INDEXED, ids=[c[0] for c in INDEXED])
def test_an_indexed_file_keeps_its_palette_and_indices(run, tmp_path, read_page, pcx_header, name, palette, picks,
                                                       make):
    w, h = 13, 6
    indices = [picks[(x * 5 + y * 3 + (x * y) % 4) % len(picks)] for y in range(h) for x in range(w)]
    assert len(palette) == 2 or set(indices) != set(range(len(palette))), "the fixture has no unused entry"
    data = make(palette, indices, (w, h))
    # The file as Pillow reads it: the palette and indices made.
    with Image.open(io.BytesIO(data)) as im:
        assert im.mode == "P", im.mode
        held = im.getpalette()[:3 * len(palette)]
        assert [tuple(held[3 * k:3 * k + 3]) for k in range(len(palette))] == palette
        assert list(im.getdata()) == indices
    (tmp_path / "in").write_bytes(data)
    r = run("write", "-v", "in", "out.pcx")
    assert r.status == 0, r
    assert "own palette" in r.err
    with Image.open(tmp_path / "out.pcx") as page:
        assert list(page.getdata()) == indices
    assert pcx_header(tmp_path / "out.pcx")["palette"][:len(palette)] == palette
    assert read_page(tmp_path / "out.pcx") == [palette[i] for i in indices]


@pytest.mark.parametrize("name, make", [
    ("bmp", lambda p, i, s: palette_bmp(p, i, s, 4)),
    ("bmp-rle4", lambda p, i, s: palette_bmp(p, i, s, 4, rle=True)),
], ids=["bmp", "bmp-rle4"])
def test_an_index_past_a_short_table_is_black_and_the_colours_are_chosen(run, tmp_path, read_page, name, make):
    """A table of 5 entries and pixels of index 7: not the file's own
    palette (it has no entry 7); each pixel its colour, index 7 black."""
    w, h = 8, 3
    indices = [(0, 7, 3, 1)[(x + y) % 4] for y in range(h) for x in range(w)]
    palette = MIXED[:5]
    (tmp_path / "in").write_bytes(make(palette, indices, (w, h)))
    r = run("write", "-v", "in", "out.pcx")
    assert r.status == 0, r
    assert "own palette" not in r.err
    assert read_page(tmp_path / "out.pcx") == [palette[i] if i < 5 else (0, 0, 0) for i in indices]


def test_a_gif_with_a_transparent_index_keeps_its_indices_over_the_background(run, tmp_path, read_page,
                                                                               pcx_header):
    """The transparent entry is the background's colour in the page's
    palette (its twin, entry 5, keeps its own); the indices stay."""
    w, h = 9, 4
    indices = [(2, 5, 0, 6)[(x + y) % 4] for y in range(h) for x in range(w)]
    (tmp_path / "in.gif").write_bytes(pillow(p_image(MIXED, indices, (w, h)), "GIF", optimize=False,
                                             transparency=2))
    with Image.open(tmp_path / "in.gif") as im:
        assert im.info.get("transparency") == 2
    assert run("write", "--background", "255,0,255", "in.gif", "out.pcx").status == 0
    want = MIXED[:2] + [(255, 0, 255)] + MIXED[3:]
    with Image.open(tmp_path / "out.pcx") as page:
        assert list(page.getdata()) == indices
    assert pcx_header(tmp_path / "out.pcx")["palette"][:8] == want
    assert read_page(tmp_path / "out.pcx") == [want[i] for i in indices]


# ---- several pictures in one file -------------------------------------------------


def gif_colour_table(gif, n):
    """The colour table of frame n (from 1) of a GIF: its own, else the file's."""
    flags = gif[10]
    at = 13
    table = None
    if flags & 0x80:
        size = 3 << ((flags & 7) + 1)
        table = [tuple(gif[at + k:at + k + 3]) for k in range(0, size, 3)]
        at += size
    seen = 0
    while True:
        block = gif[at]
        if block == 0x21:  # an extension: its label, then sub-blocks
            at += 2
            while gif[at]:
                at += gif[at] + 1
            at += 1
            continue
        assert block == 0x2C, f"frame {n} not found"
        seen += 1
        flags = gif[at + 9]
        at += 10
        own = None
        if flags & 0x80:
            size = 3 << ((flags & 7) + 1)
            own = [tuple(gif[at + k:at + k + 3]) for k in range(0, size, 3)]
            at += size
        if seen == n:
            return own or table
        at += 1  # the LZW code size, then the data's sub-blocks
        while gif[at]:
            at += gif[at] + 1
        at += 1


def frames():
    return [few(), photo(29, 17), few(colours=COLOURS[3:9])]


@pytest.mark.parametrize("kind", ["GIF", "TIFF"])
def test_frame_picks_a_gif_frame_or_a_tiff_page(run, tmp_path, read_page, pcx_header, kind):
    pics = [f.quantize(16) if kind == "GIF" else f for f in frames()]
    data = pillow(pics[0], kind, save_all=True, append_images=pics[1:])
    for n, pic in enumerate(pics, 1):
        if kind == "GIF":  # the frame's own colour table and indices (pixels of one colour an index)
            table = gif_colour_table(data, n)
            pic = Image.new("P", pic.size)
            pic.putpalette([c for rgb in table for c in rgb])
            with Image.open(io.BytesIO(data)) as im:
                im.seek(n - 1)
                pic.putdata([table.index(p) for p in im.convert("RGB").getdata()])
        want = page_of(run, tmp_path, read_page, pcx_header, "frame.png",
                       pillow(pic if kind == "GIF" else pic.convert("RGB"), "PNG"))
        got = page_of(run, tmp_path, read_page, pcx_header, "all", data, *(["--frame", n] if n > 1 else []))
        assert got[:2] == want[:2], f"frame {n}"
    r = run("write", "--frame", "4", "all", "four.pcx")
    assert r.status == 1 and not (tmp_path / "four.pcx").exists()
    assert r.err == f"tolvan16: all: --frame 4: the {kind} holds 3 {'frames' if kind == 'GIF' else 'pages'}\n"


@pytest.mark.parametrize("value, status, message", [
    ("0", 2, "tolvan16: --frame 0: expects a whole number from 1\n"),
    ("two", 2, "tolvan16: --frame two: expects a whole number from 1\n"),
    ("2", 1, "tolvan16: one.png: --frame 2: a PNG file holds one picture (frames are GIF's and pages TIFF's)\n"),
])
def test_frame_mistakes(run, tmp_path, value, status, message):
    (tmp_path / "one.png").write_bytes(pillow(few(), "PNG"))
    r = run("write", "--frame", value, "one.png", "out.pcx")
    assert (r.status, r.err) == (status, message)
    assert not (tmp_path / "out.pcx").exists()


# ---- damage, lies and limits ------------------------------------------------------


def gif_claiming(gif, width, height):
    """A GIF whose screen and first image descriptor claim width x height."""
    b = bytearray(gif)
    struct.pack_into("<HH", b, 6, width, height)
    i = b.index(b"\x2c", 13 + (3 << ((b[10] & 7) + 1) if b[10] & 0x80 else 0))
    struct.pack_into("<HH", b, i + 5, width, height)
    return bytes(b)


def bmp_claiming(bmp, width, height):
    b = bytearray(bmp)
    struct.pack_into("<ii", b, 18, width, height)
    return bytes(b)


def tiff_claiming(tif, width, height):
    """A little-endian TIFF whose first page's width and height tags are set."""
    b = bytearray(tif)
    assert b[:2] == b"II"
    ifd = struct.unpack_from("<I", b, 4)[0]
    for k in range(struct.unpack_from("<H", b, ifd)[0]):
        at = ifd + 2 + 12 * k
        tag, typ = struct.unpack_from("<HH", b, at)
        if tag in (256, 257):
            struct.pack_into("<I" if typ == 4 else "<H", b, at + 8, width if tag == 256 else height)
    return bytes(b)


def webp_claiming(webp, width, height):
    """A lossless WebP (VP8L) whose header claims width x height."""
    b = bytearray(webp)
    i = b.index(b"VP8L") + 8
    assert b[i] == 0x2F
    bits = struct.unpack_from("<I", b, i + 1)[0]
    bits = (bits & ~0xFFFFFFF) | (width - 1) | (height - 1) << 14
    struct.pack_into("<I", b, i + 1, bits)
    return bytes(b)


BAD = [
    ("gif-cut", lambda: pillow(photo(64, 64).quantize(256), "GIF")[:900], "not a readable GIF"),
    ("gif-claims-60000", lambda: gif_claiming(pillow(few().quantize(16), "GIF"), 60000, 60000),
     "the header claims 60000 x 60000 pixels, more than a GIF of"),
    ("gif-no-frame", lambda: b"GIF89a\x01\x00\x01\x00\x00\x00\x00;",
     "not a readable GIF: it holds no frame"),
    ("bmp-cut", lambda: pillow(photo(), "BMP")[:900], "more than a BMP of 900 bytes can hold"),
    ("bmp-claims-60000", lambda: bmp_claiming(pillow(photo(), "BMP"), 60000, 60000),
     "the header claims 60000 x 60000 pixels, more than a BMP of"),
    ("bmp-headers-cut", lambda: pillow(photo(), "BMP")[:30], "not a readable BMP: its headers are cut short"),
    ("bmp-rle-cut", lambda: magick(photo(), "BMP3:-", "-colors", "200", "-compress", "RLE")[:-200],
     "not a readable BMP: its RLE data end early"),
    ("bmp-bits-3", lambda: pillow(photo(), "BMP")[:28] + b"\x03\x00" + pillow(photo(), "BMP")[30:],
     "not a readable BMP: 3 bits a pixel"),
    ("webp-cut", lambda: pillow(photo(), "WEBP", quality=80)[:200], "not a readable WebP"),
    ("webp-claims-16383", lambda: webp_claiming(pillow(few(), "WEBP", lossless=True), 16383, 16383),
     "16383 x 16383 pixels takes 1023.9 MiB, above the memory limit of 512 MiB (--memory-limit raises it)"),
    ("tiff-cut", lambda: pillow(photo(), "TIFF")[:1000], "not a readable TIFF"),
    ("tiff-claims-60000", lambda: tiff_claiming(pillow(photo(), "TIFF"), 60000, 60000),
     "the header claims 60000 x 60000 pixels, more than its"),
    ("tiff-lzw-claims-60000", lambda: tiff_claiming(pillow(photo(), "TIFF", compression="tiff_lzw"), 60000, 60000),
     "the header claims 60000 x 60000 pixels, more than its"),
]


@pytest.mark.usefixtures("no_leftovers")
@pytest.mark.parametrize("name, make, message", BAD, ids=[c[0] for c in BAD])
def test_a_damaged_or_lying_file_is_refused_in_one_line_and_nothing_is_written(run, tmp_path, name, make,
                                                                                 message):
    (tmp_path / "bad").write_bytes(make())
    # (A WebP's claim is bounded by the memory limit alone: the default
    # 1 GiB holds WebP's largest.)
    r = run("write", *(["--memory-limit", "512M"] if name.startswith("webp") else []), "bad", "out.pcx")
    assert r.status == 1, r
    assert r.err.startswith("tolvan16: bad: ") and r.err.count("\n") == 1, r
    assert message in r.err, r
    assert not (tmp_path / "out.pcx").exists()


@pytest.mark.parametrize("name, data, held", [
    ("interlaced-gif", lambda: pillow(photo(400, 300).quantize(64), "GIF", interlace=True),
     "an interlaced GIF is held whole"),
    ("rle-bmp", lambda: magick(photo(300, 200), "BMP3:-", "-colors", "200", "-compress", "RLE"),
     "an RLE BMP is held whole"),
    ("webp", lambda: pillow(photo(300, 200), "WEBP", quality=80), "a WebP is decoded whole"),
    ("tiff-one-strip", lambda: magick(photo(300, 200), "TIFF:-", "-compress", "Zip", "-define",
                                      "tiff:rows-per-strip=200"), "a TIFF's strip is held whole"),
])
def test_what_is_held_whole_is_bounded_by_the_memory_limit(run, tmp_path, read_page, pcx_header, name, data,
                                                           held):
    (tmp_path / "big").write_bytes(data())
    r = run("write", "--memory-limit", "64K", "big", "out.pcx")
    assert r.status == 1 and held in r.err and "memory limit of 64 KiB (--memory-limit raises it)" in r.err, r
    assert not (tmp_path / "out.pcx").exists()
    assert run("write", "--memory-limit", "1M", "big", "out.pcx").status == 0


# ---- kinds not read ---------------------------------------------------------------


def iso(brand, compatible=b""):
    box = b"ftyp" + brand + b"\0\0\0\0" + compatible
    return struct.pack(">I", len(box) + 4) + box + b"\0" * 64


UNREAD = [
    ("avif", iso(b"avif", b"mif1miaf"), "an AVIF file"),
    ("avif-compatible", iso(b"mif1", b"avifmiaf"), "an AVIF file"),
    ("heic", iso(b"heic", b"mif1heic"), "a HEIF file"),
    ("jxl-codestream", b"\xff\x0a" + b"\0" * 40, "a JPEG XL file"),
    ("jxl-container", b"\0\0\0\x0cJXL \r\n\x87\n" + b"\0" * 40, "a JPEG XL file"),
    ("jp2", b"\0\0\0\x0cjP  \r\n\x87\n" + b"\0" * 40, "a JPEG 2000 file"),
    ("j2k", b"\xff\x4f\xff\x51" + b"\0" * 40, "a JPEG 2000 file"),
    ("psd", lambda: magick(few(), "PSD:-"), "a Photoshop (PSD) file"),
    ("ico", lambda: magick(few(16, 16), "ICO:-"), "a Windows icon (ICO) file"),
    ("qoi", b"qoif" + struct.pack(">II", 4, 4) + b"\x03\x00" + b"\0" * 30, "a QOI file"),
    ("exr", b"\x76\x2f\x31\x01" + b"\0" * 40, "an OpenEXR file"),
    ("pdf", b"%PDF-1.4\n" + b"\0" * 40, "a PDF file"),
    ("svg", b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg"/>\n', "an SVG file"),
    ("ilbm", lambda: magick(few(), "ILBM:-") if magick_has("ILBM") else b"FORM\0\0\0\x40ILBMBMHD" + b"\0" * 60,
     "an IFF ILBM file"),
]


def magick_has(kind):
    p = subprocess.run(["convert", "-list", "format"], capture_output=True, text=True)
    return any(line.split()[:1] == [kind + "*"] or line.split()[:1] == [kind] for line in p.stdout.splitlines())


@pytest.mark.parametrize("name, data, found", UNREAD, ids=[c[0] for c in UNREAD])
def test_a_kind_not_read_is_named(run, tmp_path, name, data, found):
    (tmp_path / "picture").write_bytes(data() if callable(data) else data)
    r = run("write", "picture", "out.pcx")
    assert r.status == 1, r
    assert r.err == (f"tolvan16: picture: {found}: not read by this tool "
                     "(it reads PNG, JPEG, GIF, BMP, WebP, TIFF, netpbm or PCX)\n")
    assert not (tmp_path / "out.pcx").exists()


def test_an_unknown_kind_lists_what_is_read(run, tmp_path):
    (tmp_path / "text").write_bytes(b"just some words\n")
    r = run("write", "text", "out.pcx")
    assert (r.status, r.err) == (1, "tolvan16: text: not an image this tool reads "
                                    "(PNG, JPEG, GIF, BMP, WebP, TIFF, netpbm or PCX)\n")


# ---- what a file says of its pixels -----------------------------------------------


def exif(orientation, dpi):
    e = Image.Exif()
    e[0x0112] = orientation
    e[0x011A] = e[0x011B] = dpi
    e[0x0128] = 2
    return e.tobytes()


ORIENT = {3: "BottomRight", 6: "RightTop", 8: "LeftBottom"}  # ImageMagick's names of the tag's values


@pytest.mark.parametrize("make", [
    lambda im, o: pillow(im, "WEBP", lossless=True, exif=exif(o, 300)),
    lambda im, o: magick(im, "TIFF:-", "-orient", ORIENT[o], "-density", "300", "-units", "PixelsPerInch"),
], ids=["webp-exif", "tiff-tag"])
@pytest.mark.parametrize("orientation", [3, 6, 8])
def test_the_files_orientation_turns_the_page_and_its_resolution_is_kept(run, tmp_path, read_page, pcx_header, make,
                                                                         orientation):
    # EXIF's turns: 3 a half turn, 6 a quarter turn clockwise, 8 anticlockwise.
    turn = {3: Image.Transpose.ROTATE_180, 6: Image.Transpose.ROTATE_270, 8: Image.Transpose.ROTATE_90}
    stored = photo()
    data = make(stored, orientation)
    with Image.open(io.BytesIO(data)) as im:
        assert im.getexif().get(0x0112) == orientation
    held = subprocess.run(["convert", "-", "ppm:-"], input=data, capture_output=True, check=True).stdout
    with Image.open(io.BytesIO(held)) as im:
        assert list(im.convert("RGB").getdata()) == list(stored.getdata())  # the rows as stored
    upright = stored.transpose(turn[orientation])
    assert upright.size == (stored.size if orientation == 3 else stored.size[::-1])
    want = page_of(run, tmp_path, read_page, pcx_header, "upright.png", pillow(upright, "PNG"))
    got = page_of(run, tmp_path, read_page, pcx_header, "stored", data)
    assert got[:2] == want[:2]
    assert got[2] == (300, 300)
    as_stored = page_of(run, tmp_path, read_page, pcx_header, "stored", data, "--no-orientation")
    assert as_stored[0] == page_of(run, tmp_path, read_page, pcx_header, "plain.png", pillow(stored, "PNG"))[0]
