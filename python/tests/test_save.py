"""tolvan16.save(): every Pillow mode and array kind, read back by pcxtoppm
and Pillow; the tool's page for the same input and options; the checks made
before anything is written; a failed write; threads; file objects."""
import io
import os
import subprocess
import sys
import threading

import numpy as np
import pytest
from PIL import Image

from pictures import composite, few_colours, many_colours, page_rgb, round16


def _grey16(kind):
    a = (few_colours()[..., 0].astype(np.uint16) * 257 + np.arange(13, dtype=np.uint16) * 11)
    if kind == "I;16":
        return Image.fromarray(a, "I;16"), a
    if kind == "I;16B":
        return Image.frombytes("I;16B", (13, 7), a.astype(">u2").tobytes()), a
    return Image.fromarray(a.astype(np.int32) * 2 - 9000, "I"), np.clip(a.astype(np.int64) * 2 - 9000, 0, 65535)


def _mode_image(mode):
    """(image, the RGB a page of it must show)."""
    rgb = Image.fromarray(few_colours())
    rgba = Image.fromarray(few_colours(alpha=True), "RGBA")
    if mode.startswith("I"):
        im, a = _grey16(mode)
        return im, np.repeat(round16(a)[..., None], 3, axis=2)
    if mode in ("RGBA", "LA", "PA", "RGBa", "La"):
        im = rgba.convert("LA").convert("La") if mode == "La" else rgba.convert(mode)
        if mode == "PA":
            p = rgb.quantize(5)
            im = Image.merge("PA", (p.getchannel(0), rgba.getchannel("A")))
            im.putpalette(p.getpalette())
        rgba_of = im.convert("LA") if mode == "La" else im
        return im, composite(np.asarray(rgba_of.convert("RGBA")))
    if mode == "P+transparency":
        im = rgb.convert("P")
        im.info["transparency"] = im.getpixel((0, 0))
        return im, composite(np.asarray(im.convert("RGBA")))
    im = rgb.convert(mode)
    if mode == "F":
        return im, np.asarray(im.convert("L").convert("RGB"))
    return im, np.asarray(im.convert("RGB"))


MODES = ["1", "L", "P", "P+transparency", "RGB", "RGBX", "RGBA", "LA", "PA", "RGBa", "La", "CMYK", "YCbCr",
         "HSV", "LAB", "I", "I;16", "I;16B", "F"]
# Modes a PNG keeps as they are, so that the tool reads the same pixels.
PNG_MODES = {"1", "L", "P", "P+transparency", "RGB", "RGBA", "LA", "I;16"}


@pytest.mark.parametrize("mode", MODES)
def test_every_pillow_mode(tolvan16, tmp_path, read_page, run, mode):
    im, want = _mode_image(mode)
    page = tmp_path / "page.pcx"
    result = tolvan16.save(im, page)
    assert result.method == "exact"
    got = page_rgb(read_page, page, want.shape)
    assert np.array_equal(got, want), f"{mode}: the page shows other colours"
    if mode in PNG_MODES:
        im.save(tmp_path / "in.png", transparency=im.info["transparency"]) if "transparency" in im.info \
            else im.save(tmp_path / "in.png")
        r = run("write", "in.png", "tool.pcx")
        assert r.status == 0, r
        assert page.read_bytes() == (tmp_path / "tool.pcx").read_bytes(), f"{mode}: not the tool's page"


ARRAYS = {
    "uint8 RGB": lambda: (few_colours(), few_colours()),
    "uint8 RGBA": lambda: (few_colours(alpha=True), composite(few_colours(alpha=True))),
    "uint16 RGB": lambda: (few_colours().astype(np.uint16) * 257 + 100,
                           round16(few_colours().astype(np.uint16) * 257 + 100)),
    "uint16 RGBA": lambda: (few_colours(alpha=True).astype(np.uint16) * 257,
                            composite(few_colours(alpha=True))),
    "rows reversed (a view)": lambda: (few_colours()[::-1, ::-1], few_colours()[::-1, ::-1]),
}


@pytest.mark.parametrize("kind", ARRAYS)
def test_every_array_kind(tolvan16, tmp_path, read_page, kind):
    a, want = ARRAYS[kind]()
    page = tmp_path / "page.pcx"
    tolvan16.save(a, page)
    assert np.array_equal(page_rgb(read_page, page, want.shape), want)


@pytest.mark.parametrize("dtype", [np.uint8, np.int64])
def test_indices_with_their_palette(tolvan16, tmp_path, read_page, pcx_header, dtype):
    palette = [(0, 0, 0), (255, 0, 0), (0, 128, 255), (7, 8, 9), (250, 250, 0)]
    y, x = np.mgrid[0:9, 0:21]
    indices = ((x * 2 + y) % 5).astype(dtype)
    page = tmp_path / "page.pcx"
    tolvan16.save(indices, page, palette=palette)
    assert np.array_equal(page_rgb(read_page, page, (9, 21)), np.array(palette, np.uint8)[indices])
    assert pcx_header(page)["palette"] == palette + [(0, 0, 0)] * 11


# Options: the package's keywords and the tool's arguments for the same page.
SAME_AS_TOOL = {
    "default": ({}, []),
    "4 colours": ({"colors": 4}, ["--colors", "4"]),
    "vga, ordered": ({"palette": "vga", "dither": "ordered"}, ["--palette", "vga", "--dither", "ordered"]),
    "grey 5, fs": ({"palette": "grey", "colors": 5, "dither": "fs"},
                   ["--palette", "grey", "--colors", "5", "--dither", "fs"]),
    "ega, none": ({"palette": "ega", "dither": "none"}, ["--palette", "ega", "--dither", "none"]),
    "fixed from a file": ({"palette": [(0, 0, 0), (255, 255, 255), (200, 40, 40), (40, 200, 40), (40, 40, 200)],
                           "colors": 3}, ["--palette", "fixed.gpl", "--colors", "3"]),
    "dpi and screen": ({"dpi": (300, 150), "screen": (800, 600)}, ["--dpi", "300,150", "--screen", "800,600"]),
    "alpha over black": ({"background": "black", "alpha": True}, ["--background", "black"]),
    "the file's dpi": ({"own_dpi": (144, 96)}, []),
    "strength 40": ({"dither_strength": 40}, ["--dither-strength", "40"]),
    "ordered, strength 65": ({"dither": "ordered", "dither_strength": 65},
                             ["--dither", "ordered", "--dither-strength", "65"]),
    "strength 0": ({"dither_strength": 0}, ["--dither", "none"]),
}


@pytest.mark.parametrize("case", SAME_AS_TOOL)
def test_same_page_as_the_tool(tolvan16, tmp_path, run, case):
    options, args = SAME_AS_TOOL[case]
    options = dict(options)
    pixels = many_colours()
    if options.pop("alpha", False):
        pixels = np.dstack([pixels, (np.arange(61) * 4 % 256).astype(np.uint8)[None, :].repeat(23, 0)])
    im = Image.fromarray(pixels)
    own = options.pop("own_dpi", None)
    im.save(tmp_path / "in.png", **({"dpi": own} if own else {}))
    if "palette" in options and not isinstance(options["palette"], str):
        (tmp_path / "fixed.gpl").write_text("GIMP Palette\nName: five\n#\n" + "".join(
            f"{r} {g} {b}\tc{k}\n" for k, (r, g, b) in enumerate(options["palette"])))
    with Image.open(tmp_path / "in.png") as reread:
        tolvan16.save(reread, tmp_path / "page.pcx", **options)
    r = run("write", *args, "in.png", "tool.pcx")
    assert r.status == 0, r
    assert (tmp_path / "page.pcx").read_bytes() == (tmp_path / "tool.pcx").read_bytes()


def _closed():
    f = io.BytesIO()
    f.close()
    return f


# (what save() is given, the exception); nothing may be written.
BAD = {
    "5 channels": (lambda: np.zeros((4, 4, 5), np.uint8), {}, ValueError),
    "17 colours": (lambda: few_colours(), {"colors": 17}, ValueError),
    "1 colour": (lambda: few_colours(), {"colors": 1}, ValueError),
    "colours as text": (lambda: few_colours(), {"colors": "16"}, TypeError),
    "too wide": (lambda: np.zeros((1, 21329, 3), np.uint8), {}, ValueError),
    "too high": (lambda: np.zeros((32769, 1, 3), np.uint8), {}, ValueError),
    "no pixels": (lambda: np.zeros((0, 5, 3), np.uint8), {}, ValueError),
    "floats": (lambda: np.zeros((4, 4, 3), np.float32), {}, TypeError),
    "indices without palette": (lambda: np.zeros((4, 4), np.uint8), {}, ValueError),
    "index outside the palette": (lambda: np.full((4, 4), 2, np.uint8), {"palette": [(0, 0, 0), (9, 9, 9)]},
                                  ValueError),
    "unknown dither": (lambda: few_colours(), {"dither": "library"}, ValueError),
    "unknown palette": (lambda: few_colours(), {"palette": "cga2"}, ValueError),
    "a colour of 4 channels": (lambda: few_colours(), {"palette": [(1, 2, 3, 4)]}, ValueError),
    "dpi 0": (lambda: few_colours(), {"dpi": 0}, ValueError),
    "strength 101": (lambda: few_colours(), {"dither_strength": 101}, ValueError),
    "strength -1": (lambda: few_colours(), {"dither_strength": -1}, ValueError),
    "strength as text": (lambda: few_colours(), {"dither_strength": "50"}, TypeError),
    "strength 0.5": (lambda: few_colours(), {"dither_strength": 0.5}, TypeError),
    "screen of one number": (lambda: few_colours(), {"screen": 640}, TypeError),
    "not an image": (lambda: [[1, 2, 3]], {}, TypeError),
}


@pytest.mark.parametrize("case", BAD)
def test_bad_arguments_write_nothing(tolvan16, tmp_path, case):
    make, options, error = BAD[case]
    with pytest.raises(error):
        tolvan16.save(make(), tmp_path / "page.pcx", **options)
    out = io.BytesIO()
    with pytest.raises(error):
        tolvan16.save(make(), out, **options)
    assert out.getvalue() == b"" and list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("fp, error", [(_closed, ValueError), (lambda: io.StringIO(), TypeError),
                                       (lambda: 42, TypeError)])
def test_unwritable_targets(tolvan16, fp, error):
    with pytest.raises(error):
        tolvan16.save(few_colours(), fp())


def test_failed_write_leaves_no_file(tolvan16, tmp_path):
    """A page the file size limit stops: the driver's error number, and
    neither the page nor its temporary file."""
    script = (
        "import resource, signal, sys, numpy as np, tolvan16\n"
        "from pictures import many_colours\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (3000, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    tolvan16.save(np.tile(many_colours(), (8, 8, 1)), sys.argv[1])\n"
        "except tolvan16.Error as e:\n"
        "    print(e.number, e.message)\n")
    p = subprocess.run([sys.executable, "-c", script, str(tmp_path / "page.pcx")], capture_output=True,
                       text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(
                           [os.environ.get("PYTHONPATH", ""), os.path.dirname(__file__)])))
    assert p.returncode == 0, p.stderr
    assert p.stdout.split(" ")[0] == "20005", p.stdout  # ERR_DISKFULL: a write stored fewer bytes
    assert list(tmp_path.iterdir()) == []


def test_file_objects_and_paths_give_one_page(tolvan16, tmp_path):
    pixels = many_colours()
    tolvan16.save(pixels, str(tmp_path / "a.pcx"), colors=8)
    out = io.BytesIO()
    tolvan16.save(pixels, out, colors=8)
    with open(tmp_path / "b.pcx", "wb") as f:
        f.write(b"head")
        tolvan16.save(pixels, f, colors=8)
    page = (tmp_path / "a.pcx").read_bytes()
    assert out.getvalue() == page
    assert (tmp_path / "b.pcx").read_bytes() == b"head" + page
    assert oct(os.stat(tmp_path / "a.pcx").st_mode & 0o777) == oct(0o666 & ~_umask())


def _umask():
    u = os.umask(0)
    os.umask(u)
    return u


def test_threads_write_as_one(tolvan16):
    pictures = [np.roll(many_colours(211, 97), k * 7, axis=1) for k in range(6)]
    options = [{"dither": d} for d in ("default", "fs", "ordered", "none", "default", "fs")]
    alone = []
    for pic, o in zip(pictures, options):
        f = io.BytesIO()
        tolvan16.save(pic, f, **o)
        alone.append(f.getvalue())
    outs = [[io.BytesIO() for _ in pictures] for _ in range(4)]

    def work(round_):
        for k, (pic, o) in enumerate(zip(pictures, options)):
            tolvan16.save(pic, outs[round_][k], **o)

    threads = [threading.Thread(target=work, args=(r,)) for r in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(f.getvalue() == alone[k] for row in outs for k, f in enumerate(row))
