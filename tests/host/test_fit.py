"""`write --size/--fit/--pixel-aspect/--target/--origin`: the page fitted to
the machine it is for, read back by pcxtoppm and Pillow.

The resampled pixels themselves are compared with ImageMagick's in the
engine's own test (resample_test); here the pages are checked for what
each option promises: their size, their header's fields and palette, the
geometry of each fit, and the same page whatever the band height.
"""
import struct

import pytest
from PIL import Image

STANDARD_16 = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
               (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
               (255, 85, 255), (255, 255, 85), (255, 255, 255)]
CGA1 = {(0, 0, 0), (85, 255, 255), (255, 85, 255), (255, 255, 255)}


def header(path):
    with open(path, "rb") as f:
        h = f.read(128)
    return {
        "window": struct.unpack_from("<4h", h, 4),
        "dpi": struct.unpack_from("<2H", h, 12),
        "palette": [tuple(h[16 + 3 * k:19 + 3 * k]) for k in range(16)],
        "screen": struct.unpack_from("<2H", h, 70),
    }


def photo(path, w=800, h=600, kind="PNG"):
    """A picture of many colours: gradients, a disc and stripes."""
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            inside = (x - w * 0.4) ** 2 + (y - h * 0.5) ** 2 < (h * 0.3) ** 2
            px[x, y] = (230, 40, 90) if inside else (255 * x // w, 255 * y // h, 250 if (x // 4) % 2 else 20)
    im.save(path, kind, **({"quality": 92} if kind == "JPEG" else {}))
    return path


def bands(path, w, h, colours):
    """A picture of vertical bands of equal width, one a colour."""
    im = Image.new("RGB", (w, h))
    step = w // len(colours)
    for k, c in enumerate(colours):
        im.paste(c, (k * step, 0, (k + 1) * step, h))
    im.save(path)
    return path


@pytest.fixture(scope="module")
def picture(tmp_path_factory):
    return photo(tmp_path_factory.mktemp("fit") / "photo.png")


# name: (size, dpi, screen, a check of the palette entries in use)
TARGETS = {
    "ega": ((640, 350), (96, 70), (640, 350), lambda pal, used: all(v in (0, 85, 170, 255) for c in used for v in c)),
    "vga": ((640, 480), (96, 96), (640, 480), lambda pal, used: len(used) == 16),
    "vga-standard": ((640, 480), (96, 96), (640, 480), lambda pal, used: pal == STANDARD_16),
    "cga": ((320, 200), (48, 40), (320, 200), lambda pal, used: set(used) <= CGA1 and len(used) <= 4),
    "tandy": ((320, 200), (48, 40), (320, 200), lambda pal, used: pal == STANDARD_16),
    "pc98": ((640, 400), (96, 96), (640, 400), lambda pal, used: all(v % 17 == 0 for c in used for v in c)),
}


@pytest.mark.parametrize("name", sorted(TARGETS))
def test_each_target_gives_the_page_it_promises(run, tmp_path, picture, read_page, name):
    size, dpi, screen, palette_ok = TARGETS[name]
    r = run("write", "--target", name, picture, "-o", f"{name}.pcx")
    assert r.status == 0, r
    h = header(tmp_path / f"{name}.pcx")
    assert h["window"] == (0, 0, size[0] - 1, size[1] - 1)
    assert h["dpi"] == dpi and h["screen"] == screen
    with Image.open(tmp_path / f"{name}.pcx") as im:
        assert im.size == size and im.info["dpi"] == dpi
        used = sorted({h["palette"][i] for i in set(im.getdata())})
    assert palette_ok(h["palette"], used), (h["palette"], used)
    assert len(read_page(tmp_path / f"{name}.pcx")) == size[0] * size[1]


def test_target_list_says_what_each_sets(run):
    r = run("write", "--target", "list")
    assert r.status == 0, r
    lines = r.out.decode().splitlines()
    assert [line.split(":")[0] for line in lines] == ["ega", "vga", "vga-standard", "cga", "tandy", "pc98"]
    assert "640 x 350" in lines[0] and "35:48" in lines[0] and "96 x 70 dpi" in lines[0]


def test_options_given_with_a_target_override_its_parts(run, tmp_path, picture):
    r = run("write", "--target", "ega", "--colors", "8", "--screen", "800,600", "--dpi", "120,90",
            "--size", "320x", picture, "-o", "p.pcx")
    assert r.status == 0, r
    h = header(tmp_path / "p.pcx")
    with Image.open(tmp_path / "p.pcx") as im:
        # 320 across; the rows from EGA's tall pixels: 320 * 35/48 * 3/4.
        assert im.size == (320, 175)
        used = {h["palette"][i] for i in set(im.getdata())}
    assert len(used) <= 8 and all(v in (0, 85, 170, 255) for c in used for v in c)
    assert h["screen"] == (800, 600) and h["dpi"] == (120, 90)
    # --palette replaces the target's, pc98's rounding with it.
    assert run("write", "--target", "pc98", "--palette", "cga0", picture, "-o", "q.pcx").status == 0
    h = header(tmp_path / "q.pcx")
    assert set(h["palette"][:4]) == {(0, 0, 0), (85, 255, 85), (255, 85, 85), (255, 255, 85)}


def test_fit_modes_place_the_picture(run, tmp_path, read_page):
    red, green, blue, black = (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0)
    src = bands(tmp_path / "bands.png", 300, 100, [green, red, blue])

    def page(*options):
        """The page as rows of names: the nearest of the four colours."""
        out = tmp_path / "page.pcx"
        r = run("write", "-f", "--background", "black", "--dither", "none", *options, src, "-o", out)
        assert r.status == 0, r
        with Image.open(out) as im:
            w, h = im.size
        names = {red: "r", green: "g", blue: "b", black: "k"}
        px = [min(names, key=lambda c: sum((a - b) ** 2 for a, b in zip(c, p))) for p in read_page(out)]
        return ["".join(names[c] for c in px[y * w:(y + 1) * w]) for y in range(h)]

    # contain: all three bands, 100 x 33 in the middle; black above and below.
    rows = page("--size", "100x100")
    assert len(rows) == 100 and len(rows[0]) == 100
    assert all(set(rows[y]) == {"k"} for y in list(range(0, 32)) + list(range(68, 100)))
    assert rows[50][5:28] == "g" * 23 and rows[50][38:62] == "r" * 24 and rows[50][72:95] == "b" * 23
    # cover: the middle third, all red but where the filter reaches the bands beside it.
    rows = page("--size", "100x100", "--fit", "cover")
    assert len(rows) == 100 and all(row[3:97] == "r" * 94 for row in rows)
    # stretch: the three bands across the whole page.
    rows = page("--size", "90x90", "--fit", "stretch")
    assert len(rows) == 90
    assert all(row[:28] == "g" * 28 and row[32:58] == "r" * 26 and row[62:] == "b" * 28 for row in rows)


@pytest.mark.parametrize("options, size", [
    (["--size", "200x"], (200, 150)),
    (["--size", "x120"], (160, 120)),
    (["--pixel-aspect", "35:48"], (800, 438)),
    (["--pixel-aspect", "6:5", "--size", "240x"], (240, 216)),
])
def test_one_side_or_a_pixel_shape_keeps_the_proportions(run, tmp_path, picture, options, size):
    r = run("write", *options, picture, "-o", "p.pcx")
    assert r.status == 0, r
    with Image.open(tmp_path / "p.pcx") as im:
        assert im.size == size


def test_the_page_is_the_same_whatever_the_band_height(run, tmp_path, picture):
    pages = []
    for rows in ("1", "7", None):
        out = tmp_path / f"p{rows}.pcx"
        r = run("write", "--target", "ega", *(["--band-rows", rows] if rows else []), picture, "-o", out)
        assert r.status == 0, r
        pages.append(out.read_bytes())
    assert pages[0] == pages[1] == pages[2]


def test_a_large_jpeg_is_decoded_reduced(run, tmp_path):
    src = photo(tmp_path / "big.jpg", 1600, 1200, "JPEG")
    r = run("write", "-v", "--size", "200x", src, "-o", "p.pcx")
    assert r.status == 0, r
    assert "200 x 150" in r.err and "resampled from 1600 x 1200, decoded at 1/8" in r.err, r.err
    r = run("write", "-v", "--size", "640x", src, "-o", "q.pcx")
    assert "decoded at 1/2" in r.err, r.err


def test_origin_sets_the_window(run, tmp_path, picture, read_page):
    r = run("write", "--size", "64x48", "--origin", "100,20", picture, "-o", "p.pcx")
    assert r.status == 0, r
    assert header(tmp_path / "p.pcx")["window"] == (100, 20, 163, 67)
    assert len(read_page(tmp_path / "p.pcx")) == 64 * 48  # the window's size, wherever it sits
    r = run("write", "--size", "64x48", "--origin", "32767,0", picture, "-o", "q.pcx")
    assert r.status == 1 and "16-bit" in r.err, r
    assert not (tmp_path / "q.pcx").exists()


@pytest.mark.parametrize("options, words", [
    (["--size", "0x10"], "--size 0x10: expects WxH"),
    (["--size", "x"], "--size x: expects"),
    (["--size", "10x20x30"], "expects"),
    (["--size", "40000x"], "expects"),
    (["--fit", "cover"], "--fit cover: fits the picture to a page of both sides"),
    (["--size", "100x", "--fit", "cover"], "give --size WxH"),
    (["--fit", "squash", "--size", "9x9"], "--fit"),
    (["--pixel-aspect", "1.37"], "--pixel-aspect 1.37: expects W:H"),
    (["--pixel-aspect", "0:1"], "expects W:H"),
    (["--pixel-aspect", "100:1"], "at most 16"),
    (["--target", "amiga"], "--target amiga: expects one of ega, vga"),
    (["--origin", "10"], "--origin 10: expects X,Y"),
    (["--origin", "1,99999"], "expects X,Y"),
])
def test_malformed_values_are_usage_mistakes(run, tmp_path, picture, options, words):
    r = run("write", *options, picture, "-o", "p.pcx")
    assert r.status == 2, r
    assert words in r.err and len(r.err.strip().splitlines()) == 1, r.err
    assert not (tmp_path / "p.pcx").exists()


def test_a_transparent_index_is_refused_with_resampling(run, tmp_path):
    sprite = Image.new("RGBA", (40, 30), (0, 0, 0, 0))
    for x in range(10, 30):
        for y in range(5, 25):
            sprite.putpixel((x, y), (200, 40 + x, 20 + y, 255))
    sprite.save(tmp_path / "sprite.png")
    r = run("write", "--transparent-index", "0", "--size", "80x60", str(tmp_path / "sprite.png"),
            str(tmp_path / "s.pcx"))
    assert r.status == 1, r
    assert "transparent index is not kept through resampling" in r.err
    assert not (tmp_path / "s.pcx").exists()
    assert run("write", "--transparent-index", "0", str(tmp_path / "sprite.png"), str(tmp_path / "s.pcx")).status == 0
