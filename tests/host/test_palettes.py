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
