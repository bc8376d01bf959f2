"""save_all() and Pillow's DCX saving, a palette image's own indices, and
convert()'s transparent index: each against the tool's page or file of the
same pictures and options."""
import io
import struct

import numpy as np
import pytest
from PIL import Image


def pictures(folder, n=3):
    ims = []
    for i in range(n):
        w, h = 15 + 4 * i, 8 + i
        im = Image.new("RGB", (w, h))
        im.putdata([((x * 41 + 60 * i) % 256, (y * 31) % 256, (x * y + 70 * i) % 256)
                    for y in range(h) for x in range(w)])
        im.save(folder / f"p{i}.png")
        ims.append(im)
    return ims


def test_save_all_is_the_tools_dcx(tolvan16, run, tmp_path):
    ims = pictures(tmp_path)
    results = tolvan16.save_all(ims, tmp_path / "py.dcx", dither="ordered")
    assert [r.method for r in results] == ["chosen"] * 3
    assert run("write", "--dither", "ordered", "p0.png", "p1.png", "p2.png", "-o", "tool.dcx").status == 0
    assert (tmp_path / "py.dcx").read_bytes() == (tmp_path / "tool.dcx").read_bytes()
    # To a file object, the same bytes.
    buf = io.BytesIO()
    tolvan16.save_all(ims, buf, dither="ordered")
    assert buf.getvalue() == (tmp_path / "tool.dcx").read_bytes()


def test_pillow_saves_dcx(tolvan16, run, tmp_path):
    ims = pictures(tmp_path)
    ims[0].save(tmp_path / "all.dcx", save_all=True, bits=4, append_images=ims[1:])
    tolvan16.save_all(ims, tmp_path / "ref.dcx")
    assert (tmp_path / "all.dcx").read_bytes() == (tmp_path / "ref.dcx").read_bytes()
    # Without save_all, the one image; Pillow reads our file back, page by page.
    ims[1].save(tmp_path / "one.dcx", bits=4)
    tolvan16.save_all(ims[1:2], tmp_path / "ref1.dcx")
    assert (tmp_path / "one.dcx").read_bytes() == (tmp_path / "ref1.dcx").read_bytes()
    with Image.open(tmp_path / "all.dcx") as dcx:
        assert dcx.n_frames == 3
        sizes = []
        for k in range(3):
            dcx.seek(k)
            sizes.append(dcx.size)
        assert sizes == [im.size for im in ims]
    with pytest.raises(ValueError, match="bits=4"):
        ims[0].save(tmp_path / "bad.dcx", save_all=True, bits=8)


@pytest.mark.parametrize("images, error, text", [
    ([], ValueError, "at least one page"),
    ("not images", TypeError, "page 1"),
    ([np.zeros((2, 2, 3), np.uint8)] * 1024, ValueError, "at most 1023"),
])
def test_save_all_refusals(tolvan16, tmp_path, images, error, text):
    with pytest.raises(error, match=text):
        tolvan16.save_all(images, tmp_path / "x.dcx")
    assert not (tmp_path / "x.dcx").exists()


def test_save_all_names_the_page_that_fails(tolvan16, tmp_path):
    good = np.zeros((2, 2, 3), np.uint8)
    with pytest.raises(ValueError, match="page 2"):
        tolvan16.save_all([good, np.zeros((0, 2, 3), np.uint8)], tmp_path / "x.dcx")
    assert list(tmp_path.iterdir()) == []


def test_palette_image_keeps_its_indices(tolvan16, run, tmp_path):
    """A mode "P" image of 6 entries (one colour twice, one unused) keeps its
    palette and indices, as the tool does with the same PNG."""
    pal = [(9, 9, 9), (200, 0, 0), (0, 200, 0), (0, 200, 0), (7, 7, 7), (0, 0, 200)]
    im = Image.new("P", (8, 3))
    im.putpalette([c for rgb in pal for c in rgb])
    indices = [5, 3, 2, 1, 0, 3, 5, 2] * 3
    im.putdata(indices)
    im.save(tmp_path / "in.png")
    tolvan16.save(im, tmp_path / "py.pcx")
    assert run("write", "in.png", "tool.pcx").status == 0
    assert (tmp_path / "py.pcx").read_bytes() == (tmp_path / "tool.pcx").read_bytes()
    with Image.open(tmp_path / "py.pcx") as page:
        assert list(page.getdata()) == indices
        assert [tuple(page.getpalette()[3 * k:3 * k + 3]) for k in range(6)] == pal


def test_convert_with_a_transparent_index(tolvan16, run, tmp_path):
    im = Image.new("RGBA", (10, 6), (0, 0, 0, 0))
    for x in range(2, 8):
        im.putpixel((x, 3), (200, 10 * x, 30, 255 if x != 4 else 60))
    im.save(tmp_path / "in.png")
    tolvan16.convert(tmp_path / "in.png", tmp_path / "py.pcx", transparent_index=2, alpha_threshold=100,
                     background="#ff00ff")
    r = run("write", "--transparent-index", "2", "--alpha-threshold", "100", "--background", "#ff00ff",
            "in.png", "tool.pcx")
    assert r.status == 0, r
    assert (tmp_path / "py.pcx").read_bytes() == (tmp_path / "tool.pcx").read_bytes()
    with Image.open(tmp_path / "py.pcx") as page:
        got = list(page.getdata())
    assert [i == 2 for i in got] == [a < 100 for (_, _, _, a) in im.getdata()]
    for kw, text in [({"transparent_index": 16}, "transparent_index"),
                     ({"alpha_threshold": 5}, "give transparent_index"),
                     ({"transparent_index": 0, "alpha_threshold": 0}, "alpha_threshold"),
                     ({"transparent_index": 0, "colors": 2}, "colors=3")]:
        with pytest.raises(ValueError, match=text):
            tolvan16.convert(tmp_path / "in.png", tmp_path / "x.pcx", **kw)


@pytest.mark.parametrize("dither", ["none", "ordered"])
def test_save_all_with_a_shared_palette_is_the_tools(tolvan16, run, tmp_path, dither):
    ims = pictures(tmp_path)
    results = tolvan16.save_all(ims, tmp_path / "py.dcx", shared_palette=True, dither=dither)
    assert len({tuple(r.palette) for r in results}) == 1
    r = run("write", "--shared-palette", "--dither", dither, "p0.png", "p1.png", "p2.png", "-o", "tool.dcx")
    assert r.status == 0, r
    assert (tmp_path / "py.dcx").read_bytes() == (tmp_path / "tool.dcx").read_bytes()


def test_save_all_with_a_shared_exact_palette(tolvan16, tmp_path):
    a = np.zeros((2, 3, 3), np.uint8)
    b = np.full((2, 3, 3), 200, np.uint8)
    b[0, 0] = (0, 0, 0)
    results = tolvan16.save_all([a, b], tmp_path / "x.dcx", shared_palette=True)
    assert [(r.dither, r.palette) for r in results] == [("none", [(0, 0, 0), (200, 200, 200)])] * 2
    with pytest.raises(ValueError, match="page 2: an array of indices"):
        tolvan16.save_all([a, np.zeros((2, 2), np.uint8)], tmp_path / "y.dcx", shared_palette=True,
                          palette=[(0, 0, 0)])
