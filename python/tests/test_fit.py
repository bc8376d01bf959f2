"""save() and convert() with size=, fit=, pixel_aspect=, target= and origin=:
the tool's page for the same picture and the same options."""
import numpy as np
import pytest
from PIL import Image


def picture(w=240, h=180):
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.dstack([x * 255 // w, y * 255 // h, np.where((x // 3) % 2, 240, 30)]).astype(np.uint8)
    rgb[(x - w * 0.4) ** 2 + (y - h * 0.5) ** 2 < (h * 0.3) ** 2] = (230, 40, 90)
    return rgb


# The package's keywords and the tool's arguments for the same page.
SAME_AS_TOOL = {
    "ega": ({"target": "ega"}, ["--target", "ega"]),
    "pc98 with an origin": ({"target": "pc98", "origin": (8, 16)}, ["--target", "pc98", "--origin", "8,16"]),
    "cga, 2 colours": ({"target": "cga", "colors": 2}, ["--target", "cga", "--colors", "2"]),
    "vga-standard, a size over it": ({"target": "vga-standard", "size": (320, None)},
                                     ["--target", "vga-standard", "--size", "320x"]),
    "cover": ({"size": (100, 100), "fit": "cover"}, ["--size", "100x100", "--fit", "cover"]),
    "contain on black": ({"size": (100, 120), "background": "black"}, ["--size", "100x120", "--background",
                                                                      "black"]),
    "stretch": ({"size": (50, 300), "fit": "stretch"}, ["--size", "50x300", "--fit", "stretch"]),
    "height, wide pixels": ({"size": (None, 90), "pixel_aspect": (6, 5)}, ["--size", "x90", "--pixel-aspect",
                                                                          "6:5"]),
}


@pytest.mark.parametrize("case", SAME_AS_TOOL)
def test_save_and_convert_give_the_tools_page(tolvan16, tmp_path, run, case):
    options, args = SAME_AS_TOOL[case]
    Image.fromarray(picture()).save(tmp_path / "in.png")
    r = run("write", *args, "in.png", "tool.pcx")
    assert r.status == 0, r
    tool_page = (tmp_path / "tool.pcx").read_bytes()
    tolvan16.save(picture(), tmp_path / "saved.pcx", **options)
    assert (tmp_path / "saved.pcx").read_bytes() == tool_page
    tolvan16.convert(tmp_path / "in.png", tmp_path / "converted.pcx", **options)
    assert (tmp_path / "converted.pcx").read_bytes() == tool_page


def test_targets_are_the_tools(tolvan16, run):
    listed = run("write", "--target", "list").out.decode().splitlines()
    assert [f"{name}: {about}" for name, about in tolvan16.TARGETS.items()] == listed


BAD = {
    "unknown target": ({"target": "amiga"}, ValueError),
    "size of one number": ({"size": 640}, TypeError),
    "size of no side": ({"size": (None, None)}, ValueError),
    "size 0": ({"size": (0, 10)}, ValueError),
    "fit without both sides": ({"size": (100, None), "fit": "cover"}, ValueError),
    "unknown fit": ({"size": (10, 10), "fit": "squash"}, ValueError),
    "pixel shape of 0": ({"pixel_aspect": (0, 1)}, ValueError),
    "pixel shape too long": ({"pixel_aspect": (1, 20)}, ValueError),
    "origin outside 16 bits": ({"origin": (0, 40000)}, ValueError),
    "origin of one number": ({"origin": 5}, TypeError),
}


@pytest.mark.parametrize("case", BAD)
def test_bad_fit_arguments_write_nothing(tolvan16, tmp_path, case):
    options, error = BAD[case]
    with pytest.raises(error):
        tolvan16.save(picture(), tmp_path / "p.pcx", **options)
    Image.fromarray(picture()).save(tmp_path / "in.png")
    with pytest.raises(error):
        tolvan16.convert(tmp_path / "in.png", tmp_path / "p.pcx", **options)
    assert not (tmp_path / "p.pcx").exists()


def test_indices_are_not_resampled(tolvan16, tmp_path):
    with pytest.raises(ValueError, match="not resampled"):
        tolvan16.save(np.zeros((4, 4), np.uint8), tmp_path / "p.pcx", palette=[(0, 0, 0)], size=(8, 8))
    assert not (tmp_path / "p.pcx").exists()


def test_a_picture_wider_than_a_page_is_resampled_to_one(tolvan16, tmp_path, run):
    # 30,000 pixels across, more than a page holds: refused as it is, and
    # fitted to 640 across it gives the tool's page of the same pixels.
    x = np.arange(30000)
    row = np.stack([(x * 7) % 256, (x // 120) % 256, 255 - (x // 118) % 256], axis=-1).astype(np.uint8)
    pixels = np.broadcast_to(row, (12, 30000, 3))
    with pytest.raises(ValueError, match="pixels wide; a page is at most"):
        tolvan16.save(pixels, tmp_path / "as-is.pcx")
    assert not (tmp_path / "as-is.pcx").exists()
    Image.fromarray(np.ascontiguousarray(pixels)).save(tmp_path / "wide.png")
    run("write", "--size", "640x", str(tmp_path / "wide.png"), "-o", str(tmp_path / "tool.pcx"))
    tolvan16.save(pixels, tmp_path / "py.pcx", size=(640, None))
    assert (tmp_path / "py.pcx").read_bytes() == (tmp_path / "tool.pcx").read_bytes()


@pytest.mark.parametrize("dpi", [None, (150, 120)])
def test_a_resampled_pictures_own_dpi_is_scaled_as_the_tools(tolvan16, tmp_path, run, dpi):
    Image.fromarray(picture()).save(tmp_path / "in.png", dpi=(200, 200))
    flags = [] if dpi is None else ["--dpi", f"{dpi[0]},{dpi[1]}"]
    run("write", "--size", "40x", *flags, "in.png", "tool.pcx")
    with Image.open(tmp_path / "in.png") as im:
        tolvan16.save(im, tmp_path / "saved.pcx", size=(40, None), dpi=dpi)
    page = (tmp_path / "saved.pcx").read_bytes()
    assert page == (tmp_path / "tool.pcx").read_bytes()
    res = (int.from_bytes(page[12:14], "little"), int.from_bytes(page[14:16], "little"))
    width = picture().shape[1]
    assert res == (dpi if dpi else (round(200 * 40 / width), round(200 * 40 / width))), res
