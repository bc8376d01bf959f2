"""The user's own palette: an indexed picture keeps its palette and indices,
a transparent index, palette files in and out (--palette, --write-palette).

Pages are read back by Pillow (its indices and header palette) and by
netpbm's pcxtoppm (its pixels), never by the tool itself."""
import io
import struct

import pytest
from PIL import Image


def page_of(path):
    """(indices, header palette of 16 (r, g, b)) of a PCX page, through Pillow."""
    with Image.open(path) as im:
        assert im.mode == "P", f"{path}: mode {im.mode}"
        pal = im.getpalette()[:48]
        return list(im.getdata()), [tuple(pal[3 * k:3 * k + 3]) for k in range(16)]


def indexed_png(path, palette, indices, size, transparency=None, bits=None):
    im = Image.new("P", size)
    im.putpalette([c for rgb in palette for c in rgb])
    im.putdata(indices)
    kw = {}
    if transparency is not None:
        kw["transparency"] = transparency
    if bits:
        kw["bits"] = bits
    im.save(path, **kw)
    return im


# A palette out of the order the colours appear in, with a colour twice
# (entries 2 and 5), entries no pixel uses (4, 7), and the last entry used
# first.
MIXED = [(10, 20, 30), (200, 0, 0), (0, 200, 0), (255, 255, 255), (1, 2, 3), (0, 200, 0), (0, 0, 200),
         (99, 99, 99)]


@pytest.mark.parametrize("palette, picks", [
    (MIXED, [6, 0, 1, 2, 3, 5]),
    ([(0, 0, 0), (255, 255, 255)], [1, 0]),                            # 1 bit a pixel
    ([(k * 16, 255 - k * 16, k) for k in range(16)], list(range(15, -1, -1))),  # a full 16
], ids=["repeated-and-unused", "two", "sixteen"])
def test_indexed_png_keeps_its_palette_and_indices(run, tmp_path, read_page, pcx_header, palette, picks):
    w, h = 12, 5
    indices = [picks[(x * 7 + y * 3) % len(picks)] for y in range(h) for x in range(w)]
    indexed_png(tmp_path / "in.png", palette, indices, (w, h))
    r = run("write", "-v", "in.png", "out.pcx")
    assert r.status == 0, r
    got, header = page_of(tmp_path / "out.pcx")
    assert got == indices
    assert header[:len(palette)] == palette
    assert pcx_header(tmp_path / "out.pcx")["palette"][:len(palette)] == palette
    assert read_page(tmp_path / "out.pcx") == [palette[i] for i in indices]
    assert "own palette" in r.err


def test_indexed_pcx_keeps_its_indices(run, tmp_path):
    """A PCX's own indices pass through (written by Pillow, 8 bits a pixel
    with an 8-entry palette is not 16 entries or fewer as stored, so a
    4-bit one by the tool is used: its page, written again, is the same)."""
    w, h = 9, 4
    indices = [(x + 2 * y) % 8 for y in range(h) for x in range(w)]
    indexed_png(tmp_path / "in.png", MIXED, indices, (w, h))
    assert run("write", "in.png", "a.pcx").status == 0
    assert run("write", "a.pcx", "b.pcx").status == 0
    assert page_of(tmp_path / "b.pcx") == page_of(tmp_path / "a.pcx")
    assert page_of(tmp_path / "b.pcx")[0] == indices


@pytest.mark.parametrize("colors, kept", [("8", True), ("7", False)])
def test_indexed_png_of_more_entries_than_colors_is_reduced(run, tmp_path, colors, kept):
    """--colors N below the palette's size: its colours are reduced as any
    picture's (the order of first appearance, no longer its indices)."""
    w, h = 8, 2
    indices = [x % 8 for x in range(w)] * h
    indexed_png(tmp_path / "in.png", MIXED, indices, (w, h))
    r = run("write", "--colors", colors, "in.png", "out.pcx")
    assert r.status == 0, r
    got, _ = page_of(tmp_path / "out.pcx")
    assert (got == indices) == kept


@pytest.mark.parametrize("orientation", [2, 6], ids=["mirrored", "turned"])
def test_indexed_png_with_an_exif_orientation(run, tmp_path, orientation):
    """Mirrored (orientation 2), the indices are mirrored with the rows and
    kept; turned (6), the picture is held whole as colours and its colours
    come out as they first appear, each pixel its right colour."""
    w, h = 6, 3
    indices = [(x * 2 + y) % 8 for y in range(h) for x in range(w)]
    im = Image.new("P", (w, h))
    im.putpalette([c for rgb in MIXED for c in rgb])
    im.putdata(indices)
    exif = Image.Exif()
    exif[0x0112] = orientation
    im.save(tmp_path / "in.png", exif=exif)
    assert run("write", "in.png", "out.pcx").status == 0
    got, header = page_of(tmp_path / "out.pcx")
    upright = Image.open(tmp_path / "in.png").transpose(
        Image.Transpose.FLIP_LEFT_RIGHT if orientation == 2 else Image.Transpose.ROTATE_270)
    want = list(upright.getdata())
    if orientation == 2:
        assert got == want and header[:8] == MIXED
    else:
        assert [header[i] for i in got] == [MIXED[i] for i in want]


def test_indexed_png_with_transparent_entries_keeps_indices(run, tmp_path):
    """tRNS entries are composited over the background in the palette; the
    indices stay."""
    pal = [(0, 0, 0), (255, 0, 0), (0, 0, 255)]
    indices = [0, 1, 2, 1] * 3
    im = Image.new("P", (4, 3))
    im.putpalette([c for rgb in pal for c in rgb])
    im.putdata(indices)
    im.save(tmp_path / "in.png", transparency=bytes([0, 255, 128]))
    assert run("write", "--background", "0,255,0", "in.png", "out.pcx").status == 0
    got, header = page_of(tmp_path / "out.pcx")
    assert got == indices
    assert header[:3] == [(0, 255, 0), (255, 0, 0), (0, 127, 128)]


# ---- --transparent-index ------------------------------------------------------

MAGENTA = (255, 0, 255)


def sprite(path, colours=((200, 30, 30), (30, 200, 30), (30, 30, 200))):
    """A 12 x 10 sprite: a transparent border two pixels wide, a body of the
    given opaque colours, and one pixel at alpha 100 (below half)."""
    im = Image.new("RGBA", (12, 10), (0, 0, 0, 0))
    for y in range(2, 8):
        for x in range(2, 10):
            im.putpixel((x, y), colours[(x + y) % len(colours)] + (255,))
    im.putpixel((5, 5), (0, 0, 0, 100))
    im.save(path)
    return im


@pytest.mark.parametrize("k, threshold", [(0, None), (5, None), (0, "128"), (15, "256")],
                         ids=["first", "past-the-colours", "below-half", "threshold-out-of-range"])
def test_transparent_index(run, tmp_path, read_page, k, threshold):
    im = sprite(tmp_path / "in.png")
    args = ["write", "--transparent-index", k, "--background", "255,0,255", "in.png", "out.pcx"]
    if threshold:
        args[1:1] = ["--alpha-threshold", threshold]
    r = run(*args)
    if threshold == "256":
        assert r.status == 2 and "--alpha-threshold 256" in r.err, r
        return
    assert r.status == 0, r
    got, header = page_of(tmp_path / "out.pcx")
    assert header[k] == MAGENTA
    keyed = [a < int(threshold or 1) for (_, _, _, a) in im.getdata()]
    assert [i == k for i in got] == keyed
    # The opaque colours are exact (three of them fit beside the key), and the
    # pixel at alpha 100 that is not keyed is composited over the background.
    pixels = read_page(tmp_path / "out.pcx")
    for (r_, g, b, a), want_keyed, px in zip(im.getdata(), keyed, pixels):
        if want_keyed:
            assert px == MAGENTA
        elif a == 255:
            assert px == (r_, g, b)
        else:
            assert px == (155, 0, 155)


def test_transparent_index_of_a_picture_transparent_whole(run, tmp_path):
    Image.new("RGBA", (5, 4), (10, 20, 30, 0)).save(tmp_path / "in.png")
    r = run("write", "--transparent-index", "4", "--background", "255,0,255", "in.png", "out.pcx")
    assert r.status == 0, r
    got, header = page_of(tmp_path / "out.pcx")
    assert got == [4] * 20 and header[4] == MAGENTA


def test_transparent_index_with_more_colours_than_fit(run, tmp_path):
    """A gradient of many colours: 15 are chosen for the opaque pixels, which
    never take index K; the key is kept apart even where it is the nearest."""
    im = Image.new("RGBA", (64, 16))
    im.putdata([(x * 4, y * 16, 255 - x * 4, 0 if x < 8 else 255) for y in range(16) for x in range(64)])
    im.save(tmp_path / "in.png")
    r = run("write", "--transparent-index", "3", "--background", "0,0,255", "in.png", "out.pcx")
    assert r.status == 0, r
    got, header = page_of(tmp_path / "out.pcx")
    assert header[3] == (0, 0, 255)
    assert [i == 3 for i in got] == [x < 8 for y in range(16) for x in range(64)]


@pytest.mark.parametrize("args, text", [
    (["--transparent-index", "16"], "--transparent-index 16"),
    (["--colors", "4", "--transparent-index", "4"], "--transparent-index 4"),
    (["--colors", "2", "--transparent-index", "0"], "--colors 3 at least"),
    (["--alpha-threshold", "128"], "--transparent-index K"),
    (["--transparent-index", "x"], "--transparent-index x"),
])
def test_transparent_index_refusals(run, tmp_path, args, text):
    sprite(tmp_path / "in.png")
    r = run("write", *args, "in.png", "out.pcx")
    assert r.status == 2 and text in r.err, r
    assert not (tmp_path / "out.pcx").exists()


# ---- palette files in and out ----------------------------------------------------

COLOURS = [(0, 0, 0), (255, 255, 255), (18, 52, 86), (171, 205, 239), (18, 52, 86), (250, 5, 128)]


def jasc(colours):
    return ("JASC-PAL\r\n0100\r\n%d\r\n" % len(colours) +
            "".join("%d %d %d\r\n" % c for c in colours)).encode()


def riff(colours):
    data = struct.pack("<HH", 0x300, len(colours)) + b"".join(bytes(c) + b"\0" for c in colours)
    body = b"PAL " + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def act(colours, count=True):
    table = b"".join(bytes(c) for c in colours).ljust(768, b"\0")
    return table + (struct.pack(">HH", len(colours), 0xFFFF) if count else b"")


def paint_net(colours):
    return ("; paint.net Palette File\r\n; Colors: %d\r\n" % len(colours) +
            "".join("FF%02X%02X%02X\r\n" % c for c in colours)).encode()


def hex_list(colours):
    return "".join("%02x%02x%02x\n" % c for c in colours).encode()


def gpl(colours):
    return ("GIMP Palette\nName: t\n#\n" + "".join("%d %d %d\tx\n" % c for c in colours)).encode()


KINDS = {
    "p.gpl": gpl(COLOURS),
    "p.pal": jasc(COLOURS),
    "riff.pal": riff(COLOURS),
    "p.act": act(COLOURS),
    "p.txt": paint_net(COLOURS),
    "p.hex": hex_list(COLOURS),
    "hash.hex": "".join("#%02X%02X%02X\r\n" % c for c in COLOURS).encode(),
}


def palette_picture(path):
    """Pixels that are exactly the palette's first four colours."""
    im = Image.new("RGB", (4, 2))
    im.putdata(COLOURS[:4] * 2)
    im.save(path)


@pytest.mark.parametrize("name", sorted(KINDS))
def test_palette_file_kinds_are_read(run, tmp_path, name):
    (tmp_path / name).write_bytes(KINDS[name])
    palette_picture(tmp_path / "in.png")
    r = run("write", "--palette", name, "in.png", "out.pcx")
    assert r.status == 0, r
    _, header = page_of(tmp_path / "out.pcx")
    assert header[:len(COLOURS)] == COLOURS


def test_act_without_its_count_holds_256(run, tmp_path):
    """A 768-byte .act is 256 colours: more than a page takes, so the best
    16 of them for the picture, which has the file's first four."""
    (tmp_path / "p.act").write_bytes(act(COLOURS, count=False))
    palette_picture(tmp_path / "in.png")
    r = run("write", "-v", "--palette", "p.act", "in.png", "out.pcx")
    assert r.status == 0, r
    assert "best" in r.err
    got, header = page_of(tmp_path / "out.pcx")
    assert [header[i] for i in got] == COLOURS[:4] * 2


@pytest.mark.parametrize("name, data, text", [
    ("short.pal", b"JASC-PAL\r\n0100\r\n5\r\n1 2 3\r\n", "says 5 colours and holds 1"),
    ("count.pal", b"JASC-PAL\r\n0100\r\n999\r\n", "line 3 of the JASC palette"),
    ("value.pal", b"JASC-PAL\r\n0100\r\n1\r\n1 2 300\r\n", "line 4 of the JASC palette"),
    ("riff.pal", riff(COLOURS)[:-5], "runs past the file's end"),
    ("nodata.pal", b"RIFF\x04\0\0\0PAL ", "no data chunk"),
    ("zero.act", act([]) , "says 0 colours"),
    ("bad.hex", b"123456\nnot a colour\n", "its line 2 is neither a colour"),
    ("many.hex", b"000000\n" * 257, "257 colours"),
    ("empty.txt", b"; nothing\n", "holds no colours"),
    ("odd.bin", b"\x01\x02\x03", "not a palette"),
])
def test_malformed_palette_files_are_refused(run, tmp_path, name, data, text):
    (tmp_path / name).write_bytes(data)
    palette_picture(tmp_path / "in.png")
    r = run("write", "--palette", name, "in.png", "out.pcx")
    assert r.status == 1 and text in r.err, r
    assert not (tmp_path / "out.pcx").exists()


@pytest.mark.parametrize("name", ["out.gpl", "out.act", "out.pal", "out.txt", "out.hex", "OUT.HEX"])
def test_write_palette_round_trips(run, tmp_path, name):
    """The page's palette, in its order, out in the kind the name gives and
    back in through --palette as the same colours in the same order."""
    indices = [6, 0, 1, 2, 3, 5] * 2
    indexed_png(tmp_path / "in.png", MIXED, indices, (6, 2))
    r = run("write", "--write-palette", name, "in.png", "out.pcx")
    assert r.status == 0, r
    _, header = page_of(tmp_path / "out.pcx")
    r = run("write", "-v", "--palette", name, "in.png", "again.pcx")
    assert r.status == 0, r
    assert page_of(tmp_path / "again.pcx")[1][:len(MIXED)] == MIXED == header[:len(MIXED)]


def test_write_palette_act_holds_the_transparent_index(run, tmp_path):
    sprite(tmp_path / "in.png")
    r = run("write", "--transparent-index", "2", "--write-palette", "p.act", "in.png", "out.pcx")
    assert r.status == 0, r
    data = (tmp_path / "p.act").read_bytes()
    count, key = struct.unpack(">HH", data[768:772])
    # Three opaque colours, the pixel at alpha 100 over white, and the key.
    assert len(data) == 772 and key == 2 and count == 5
    assert tuple(data[6:9]) == (255, 255, 255)


@pytest.mark.parametrize("args, status, text", [
    (["--write-palette", "p.png", "in.png", "out.pcx"], 2, "ends in none of"),
    (["--write-palette", "p.hex", "in.png", "-o", "p.hex"], 2, "names the page itself"),
    (["--write-palette", "p.hex", "in.png", "b.png", "-o", "d"], 2, "need --shared-palette"),
])
def test_write_palette_refusals(run, tmp_path, args, status, text):
    palette_picture(tmp_path / "in.png")
    palette_picture(tmp_path / "b.png")
    r = run("write", *args)
    assert r.status == status and text in r.err, r


def test_write_palette_keeps_an_existing_file(run, tmp_path):
    palette_picture(tmp_path / "in.png")
    (tmp_path / "p.hex").write_bytes(b"keep\n")
    r = run("write", "--write-palette", "p.hex", "in.png", "out.pcx")
    assert r.status == 1 and "p.hex" in r.err, r
    assert (tmp_path / "p.hex").read_bytes() == b"keep\n"
    assert run("write", "-f", "--write-palette", "p.hex", "in.png", "out.pcx").status == 0
    assert (tmp_path / "p.hex").read_bytes() == hex_list(COLOURS[:4])


# ---- --shared-palette ---------------------------------------------------------------


def frames(folder, n=3, w=48, h=24):
    """n frames of one scene: a still background of many colours (a
    gradient) with a small square that moves and changes colour."""
    names = []
    for f in range(n):
        im = Image.new("RGB", (w, h))
        im.putdata([(x * 5, y * 10, 128 + x) for y in range(h) for x in range(w)])
        for y in range(4, 10):
            for x in range(4 + 10 * f, 10 + 10 * f):
                im.putpixel((x, y), [(255, 0, 0), (0, 255, 0), (255, 255, 0)][f])
        names.append(f"f{f}.png")
        im.save(folder / names[-1])
    return names


def test_shared_palette_gives_every_frame_the_same_palette(run, tmp_path, read_page):
    names = frames(tmp_path)
    r = run("write", "-v", "--shared-palette", "--dither", "none", *names, "-o", "out")
    assert r.status == 0, r
    assert "shared palette: 16 colours chosen for the 3 pictures" in r.err
    pages = [page_of(tmp_path / "out" / n.replace(".png", ".pcx")) for n in names]
    assert pages[0][1] == pages[1][1] == pages[2][1]
    # Without --shared-palette each frame gets a palette of its own.
    r = run("write", "--dither", "none", *names, "-o", "own")
    assert r.status == 0, r
    own = [page_of(tmp_path / "own" / n.replace(".png", ".pcx"))[1] for n in names]
    assert len({tuple(p) for p in own}) > 1
    # The still area (the lower half, which the square never reaches) has
    # the same indices in every frame.
    w = 48
    still = [[i for k, i in enumerate(p[0]) if k // w >= 12] for p in pages]
    assert still[0] == still[1] == still[2]
    # Each page's pixels are its header's colours (pcxtoppm and Pillow agree).
    for n, (indices, header) in zip(names, pages):
        assert read_page(tmp_path / "out" / n.replace(".png", ".pcx")) == [header[i] for i in indices]


def test_shared_palette_of_few_colours_is_exact(run, tmp_path):
    """Frames of 2, 3 and 2 colours, 4 in all: the shared palette is those
    four exactly, in the order they first appear across the frames."""
    cols = [[(0, 0, 0), (255, 0, 0)], [(255, 0, 0), (0, 0, 255), (9, 9, 9)], [(0, 0, 0), (9, 9, 9)]]
    names = []
    for f, cs in enumerate(cols):
        im = Image.new("RGB", (6, 2))
        im.putdata([cs[k % len(cs)] for k in range(12)])
        names.append(f"f{f}.png")
        im.save(tmp_path / names[-1])
    r = run("write", "-v", "--shared-palette", "--write-palette", "set.hex", *names, "-o", "out")
    assert r.status == 0, r
    assert "exact for the 3 pictures, 4 colours" in r.err
    assert r.err.count("the set's shared palette, 4 colours, no dithering") == 3
    want = [(0, 0, 0), (255, 0, 0), (0, 0, 255), (9, 9, 9)]
    for n, cs in zip(names, cols):
        indices, header = page_of(tmp_path / "out" / n.replace(".png", ".pcx"))
        assert header[:4] == want
        assert [header[i] for i in indices] == [cs[k % len(cs)] for k in range(12)]
    assert (tmp_path / "set.hex").read_text() == "000000\nff0000\n0000ff\n090909\n"


def test_shared_palette_with_a_transparent_index(run, tmp_path):
    """The key is kept apart in every page of the set, at the same index."""
    sprite(tmp_path / "a.png")
    sprite(tmp_path / "b.png", colours=((1, 2, 3), (200, 30, 30)))
    r = run("write", "--shared-palette", "--transparent-index", "0", "--background", "255,0,255",
            "a.png", "b.png", "-o", "out")
    assert r.status == 0, r
    pa, pb = page_of(tmp_path / "out" / "a.pcx"), page_of(tmp_path / "out" / "b.pcx")
    assert pa[1] == pb[1] and pa[1][0] == MAGENTA
    assert pa[0][0] == pb[0][0] == 0


def test_shared_palette_names_a_bad_input(run, tmp_path):
    frames(tmp_path, n=1)
    (tmp_path / "bad.png").write_bytes(b"\x89PNG\r\n\x1a\nnot really")
    r = run("write", "--shared-palette", "f0.png", "bad.png", "-o", "out")
    assert r.status == 1 and "bad.png" in r.err, r
    assert not (tmp_path / "out" / "f0.pcx").exists()
