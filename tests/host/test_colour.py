"""The colour reduction through the tool: --colors N on each of its paths
(exact, chosen, a fixed palette), checked with Pillow and against
netpbm's pnmquant, and -v's two error figures, raw and blurred, checked
against the same measures computed here with numpy."""
import io
import os
import re
import subprocess

import numpy as np
import pytest
from PIL import Image

FIGURES = re.compile(rb"mean error (\d+\.\d+) of 255, (\d+\.\d+) blurred")

VGA = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
       (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
       (255, 85, 255), (255, 255, 85), (255, 255, 255)]


def photo(path, w=120, h=90):
    """Smooth shapes with noise: thousands of colours, as a photograph has."""
    rng = np.random.default_rng(3)
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([128 + 100 * np.sin(x / 17) * np.cos(y / 13), 128 + 100 * np.sin((x + y) / 29),
                    128 + 100 * np.cos(x / 11 - y / 23)], -1) + rng.normal(0, 8, (h, w, 3))
    Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8)).save(path)
    return path


def gradient(path, w=320, h=200):
    """A smooth gradient without noise, the case where dithering pays."""
    x = np.linspace(0, 255, w)
    rgb = np.zeros((h, w, 3))
    rgb[..., 0] = x
    rgb[..., 1] = 60 + x[::-1] / 2
    rgb[..., 2] = np.linspace(0, 255, h)[:, None]
    Image.fromarray(rgb.round().astype(np.uint8)).save(path)
    return path


def pixels(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int64)


def palette(path):
    """The page's 16 palette entries, as Pillow reads them from its header."""
    p = Image.open(path).getpalette()[:48]
    return [tuple(p[i:i + 3]) for i in range(0, 48, 3)]


def colours(path):
    return {tuple(c) for c in pixels(path).reshape(-1, 3)}


def said(r):
    """What -v said, wherever it said it."""
    return r.out + r.err.encode()


def figures(r):
    m = FIGURES.search(said(r))
    assert m, f"no error figures in {said(r)!r}"
    return float(m[1]), float(m[2])


def blurred_error(a, b):
    """Mean absolute difference per channel after a Gaussian blur of sigma
    1.5 (radius 5, edges repeated) of both images."""
    k = np.exp(-np.arange(-5, 6) ** 2 / (2 * 1.5 ** 2))
    k /= k.sum()

    def blur(img):
        img = img.astype(np.float64)
        p = np.pad(img, ((0, 0), (5, 5), (0, 0)), mode="edge")
        img = sum(k[i] * p[:, i:i + img.shape[1]] for i in range(11))
        p = np.pad(img, ((5, 5), (0, 0), (0, 0)), mode="edge")
        return sum(k[i] * p[i:i + img.shape[0]] for i in range(11))

    return np.abs(blur(a) - blur(b)).mean()


# ---- --colors N ------------------------------------------------------------------


@pytest.mark.parametrize("n", [2, 3, 5, 8, 12, 16])
def test_colors_quantizes_as_well_as_pnmquant(run, tmp_path, n):
    src = photo(tmp_path / "photo.png")
    Image.open(src).save(tmp_path / "photo.ppm")
    r = run("write", src, "page.pcx", "--colors", n, "--dither", "none", "-v")
    assert r.status == 0, r
    assert 2 <= len(colours(tmp_path / "page.pcx")) <= n
    assert all(c == (0, 0, 0) for c in palette(tmp_path / "page.pcx")[n:])
    ours = np.abs(pixels(tmp_path / "page.pcx") - pixels(src)).mean()
    q = subprocess.run(["pnmquant", str(n), str(tmp_path / "photo.ppm")], capture_output=True, check=True)
    (tmp_path / "quant.ppm").write_bytes(q.stdout)
    theirs = np.abs(pixels(tmp_path / "quant.ppm") - pixels(src)).mean()
    assert ours <= theirs * 1.1, f"--colors {n}: mean error {ours:.2f}, pnmquant {n} {theirs:.2f}"


@pytest.mark.parametrize("dither", ["default", "fs", "ordered"])
def test_colors_with_each_dither(run, tmp_path, dither):
    src = photo(tmp_path / "photo.png")
    r = run("write", src, "page.pcx", "--colors", 4, "--dither", dither)
    assert r.status == 0, r
    assert len(colours(tmp_path / "page.pcx")) <= 4


def test_colors_keeps_an_image_of_as_many_exactly(run, tmp_path):
    six = np.array([(200, 10, 10), (10, 200, 10), (10, 10, 200), (250, 250, 0), (0, 0, 0), (255, 255, 255)],
                   np.uint8)
    y, x = np.mgrid[0:23, 0:37]
    Image.fromarray(six[(x // 5 + 2 * y) % 6]).save(tmp_path / "six.png")
    r = run("write", "six.png", "six6.pcx", "--colors", 6, "-v")
    assert r.status == 0, r
    assert b"exact, 6 colours" in said(r)
    assert (pixels(tmp_path / "six6.pcx") == pixels(tmp_path / "six.png")).all()
    r = run("write", "six.png", "six5.pcx", "--colors", 5, "-v")
    assert r.status == 0, r
    assert b"colours chosen for the picture" in said(r)
    assert len(colours(tmp_path / "six5.pcx")) <= 5


@pytest.mark.parametrize("n", [2, 4, 15])
def test_colors_with_a_fixed_palette_takes_the_best_n_of_it(run, tmp_path, n):
    """--colors N with a longer palette: N of its entries, in its order,
    those that suit the picture (not simply the first N)."""
    src = photo(tmp_path / "photo.png", 64, 48)
    r = run("write", src, "page.pcx", "--palette", "vga", "--colors", n, "-v")
    assert r.status == 0, r
    assert f"the best {n} colours of the vga palette".encode() in said(r)
    got = palette(tmp_path / "page.pcx")
    used = [c for c in got[:n]]
    assert set(used) <= set(VGA) and len(set(used)) == n
    assert [VGA.index(c) for c in used] == sorted(VGA.index(c) for c in used)
    assert colours(tmp_path / "page.pcx") <= set(used)
    if n == 4:  # the photo's colours are mid-range: not black, blue, green, cyan
        assert used != VGA[:4]


# ---- -v's error figures ----------------------------------------------------------


@pytest.mark.parametrize("args", [["--palette", "vga", "--dither", "fs"], ["--palette", "vga", "--dither", "none"],
                                  ["--dither", "ordered"], ["--colors", "5", "--dither", "default"]],
                         ids=["vga-fs", "vga-none", "chosen-ordered", "chosen-default"])
def test_verbose_figures_are_the_raw_and_blurred_errors(run, tmp_path, args):
    src = photo(tmp_path / "photo.png", 61, 47)
    r = run("write", src, "page.pcx", "-v", *args)
    assert r.status == 0, r
    raw, blurred = figures(r)
    page, image = pixels(tmp_path / "page.pcx"), pixels(src)
    assert raw == pytest.approx(np.abs(page - image).mean(), abs=0.006)
    assert blurred == pytest.approx(blurred_error(page, image), abs=0.006)


def test_dithered_gradient_is_worse_raw_but_better_blurred(run, tmp_path):
    """The reason for the blurred figure: on a smooth gradient and the VGA
    palette the dithered page has the larger raw error, though it looks
    better; after the blur it has the smaller."""
    src = gradient(tmp_path / "gradient.png")
    none = run("write", src, "none.pcx", "--palette", "vga", "--dither", "none", "-v")
    fs = run("write", src, "fs.pcx", "--palette", "vga", "--dither", "fs", "-v")
    assert none.status == 0 and fs.status == 0, (none, fs)
    (raw_none, blurred_none), (raw_fs, blurred_fs) = figures(none), figures(fs)
    assert raw_fs > raw_none
    assert blurred_fs < blurred_none / 2


# ---- named palettes, bands, the first pass over a JPEG ----------------------------


@pytest.mark.parametrize("name,n,want", [
    ("cga0", 16, [(0, 0, 0), (85, 255, 85), (255, 85, 85), (255, 255, 85)]),
    ("cga1", 16, [(0, 0, 0), (85, 255, 255), (255, 85, 255), (255, 255, 255)]),
    ("mono", 16, [(0, 0, 0), (255, 255, 255)]),
    ("grey", 5, [(0, 0, 0), (64, 64, 64), (128, 128, 128), (191, 191, 191), (255, 255, 255)]),
    ("ega", 8, None),
])
def test_named_palette_as_netpbm_reads_the_page(run, tmp_path, netpbm, name, n, want):
    """Each named palette through the tool, read back by pcxtoppm: the page
    holds only the palette's colours (for ega, n of the 64 levels)."""
    src = photo(tmp_path / "photo.png")
    r = run("write", src, "page.pcx", "--palette", name, "--colors", n, "-v")
    assert r.status == 0, r
    ppm = netpbm("pcxtoppm", tmp_path / "page.pcx")
    got = {tuple(c) for c in np.asarray(Image.open(io.BytesIO(ppm))).reshape(-1, 3)}
    if want is None:
        assert len(got) <= n and all(v % 85 == 0 for c in got for v in c), got
        assert f"the best {n} colours of the ega palette".encode() in said(r)
    else:
        assert got <= set(want) and len(got) >= 2, got
        assert palette(tmp_path / "page.pcx")[:len(want)] == want


def test_verbose_names_the_palette_and_the_dither(run, tmp_path):
    src = photo(tmp_path / "photo.png")
    cases = [([], b"16 colours chosen for the picture, Floyd-Steinberg dithering (the default)"),
             (["--dither", "ordered"], b"chosen for the picture, ordered dithering"),
             (["--palette", "vga", "--dither", "none"], b"the vga palette, 16 colours, no dithering")]
    for args, want in cases:
        r = run("write", src, "page.pcx", "-f", "-v", *args)
        assert r.status == 0, r
        assert want in said(r), (args, said(r))


# ---- the test card ---------------------------------------------------------------


@pytest.mark.parametrize("args", [[], ["--dither", "ordered"], ["--palette", "vga"]])
def test_the_cards_16_bars_come_out_exact(run, tmp_path, netpbm, args):
    """demo's card starts with 30 rows of the 16 VGA colours as flat bars:
    with the default palette (colours chosen for the card) every bar is
    one index of exactly its colour, as pcxtoppm reads the page."""
    r = run("demo", "card.pcx", "--card", "card.png", "-q", *args)
    assert r.status == 0, r
    card = pixels(tmp_path / "card.png")
    page = np.asarray(Image.open(io.BytesIO(netpbm("pcxtoppm", tmp_path / "card.pcx")))).astype(np.int64)
    assert page.shape == card.shape
    bars = card[:30]
    assert (bars == bars[0]).all(), "the card's bars are not 30 rows of one pattern"
    starts = [0] + [x for x in range(1, bars.shape[1]) if (bars[0, x] != bars[0, x - 1]).any()]
    assert [tuple(bars[0, x]) for x in starts] == VGA
    wrong = []
    for x0, x1 in zip(starts, starts[1:] + [bars.shape[1]]):
        got = {tuple(c) for c in page[:30, x0:x1].reshape(-1, 3)}
        if got != {tuple(bars[0, x0])}:
            wrong.append((tuple(bars[0, x0]), sorted(got)[:4]))
    assert wrong == [], f"bars not exact: {wrong}"


# ---- --dither-strength ---------------------------------------------------------


@pytest.mark.parametrize("args", [[], ["--dither", "fs"], ["--dither", "ordered"], ["--palette", "vga"],
                                  ["--palette", "ega", "--colors", "8", "--dither", "ordered"]])
def test_dither_strength_0_is_no_dither_and_100_the_default(run, tmp_path, args):
    """--dither-strength 0 writes --dither none's page, 100 the page without
    the option, and 50 a page unlike either."""
    src = gradient(tmp_path / "gradient.png", 96, 64)
    pages = {}
    undithered = [a for i, a in enumerate(args) if "--dither" not in args[max(i - 1, 0):i + 1]]
    for name, given in [("none", undithered + ["--dither", "none"]), ("0", args + ["--dither-strength", "0"]),
                        ("plain", args), ("100", args + ["--dither-strength", "100"]),
                        ("50", args + ["--dither-strength", "50"])]:
        r = run("write", src, f"{name}.pcx", *given)
        assert r.status == 0, r
        pages[name] = (tmp_path / f"{name}.pcx").read_bytes()
    assert pages["0"] == pages["none"]
    assert pages["100"] == pages["plain"]
    assert pages["50"] not in (pages["none"], pages["plain"])


def test_dither_strength_is_said_by_verbose(run, tmp_path):
    src = photo(tmp_path / "photo.png")
    cases = [(["--dither-strength", "40"], b"Floyd-Steinberg dithering at strength 40 (the default)"),
             (["--dither", "ordered", "--dither-strength", "70"], b"ordered dithering at strength 70"),
             (["--dither-strength", "0"], b"16 colours chosen for the picture, no dithering"),
             (["--dither-strength", "100"], b"Floyd-Steinberg dithering (the default)")]
    for args, want in cases:
        r = run("write", src, "page.pcx", "-f", "-v", *args)
        assert r.status == 0, r
        assert want in said(r), (args, said(r))
    assert b"(the default)" not in said(run("write", src, "page.pcx", "-f", "-v", "--dither-strength", "0"))


@pytest.mark.parametrize("value", ["101", "-1", "abc", "50.5", "1,2", " 5", "1000000000000000000000"])
def test_dither_strength_out_of_range_is_refused(run, tmp_path, value):
    src = photo(tmp_path / "photo.png", 20, 10)
    for command in (["write", src, "page.pcx"], ["demo", "card.pcx"]):
        r = run(*command, f"--dither-strength={value}")
        assert r.status == 2, (command, r)
        assert r.err.splitlines() == [f"tolvan16: --dither-strength {shell(value)}: "
                                      "expects a whole number from 0 to 100"], (command, r)
        assert not (tmp_path / command[-1]).exists()


def shell(word):
    """The tool's way of quoting a word it repeats (shell_word)."""
    return word if word and all(c.isalnum() or c in "-_.,:/=+@%" for c in word) else "'" + word + "'"


def test_the_page_is_the_same_whatever_the_band_rows(run, tmp_path):
    """The error diffusion carries on across bands: --band-rows changes
    nothing in the page."""
    src = photo(tmp_path / "photo.png", 97, 83)
    pages = []
    for rows in ["1", "7", "16", "83"]:
        r = run("write", src, f"p{rows}.pcx", "--band-rows", rows)
        assert r.status == 0, r
        pages.append((tmp_path / f"p{rows}.pcx").read_bytes())
    assert all(p == pages[0] for p in pages[1:])


def test_a_large_jpeg_is_scanned_at_a_reduced_scale(run, tmp_path, netpbm):
    """The first pass over a JPEG of over four million pixels reads a
    smaller copy (and -v says so); --scan-scale 1 reads every pixel.  The
    two pages are about as close to the picture, as pcxtoppm reads them (a
    crop's blurred error, measured here)."""
    h, w = 1600, 2800
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([128 + 100 * np.sin(x / 170) * np.cos(y / 130), 128 + 100 * np.sin((x + y) / 290),
                    128 + 100 * np.cos(x / 110 - y / 230)], -1)
    Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8)).save(tmp_path / "big.jpg", quality=90)
    src = pixels(tmp_path / "big.jpg")
    errors = []  # of each page
    for args, note in [([], b"from a 1/2-scale copy"), (["--scan-scale", "1"], None)]:
        r = run("write", "big.jpg", "big.pcx", "-f", "-v", *args)
        assert r.status == 0, r
        if note:
            assert note in said(r), said(r)
        else:
            assert b"-scale copy" not in said(r), said(r)
        page = np.asarray(Image.open(io.BytesIO(netpbm("pcxtoppm", tmp_path / "big.pcx")))).astype(np.int64)
        crop = np.s_[700:900, 1300:1500]
        errors.append(blurred_error(src[crop], page[crop]))
    assert errors[0] < 2.5 and errors[0] < 1.1 * errors[1], errors


def test_the_page_is_the_same_on_every_instruction_set(tool, tmp_path):
    """The colour library's vector code gives the scalar code's indices: the
    tool writes the same page with each set (a set the processor lacks gives
    the widest it has, so this is a check on every machine)."""
    src = photo(tmp_path / "photo.png", 131, 77)
    pages = {}
    for isa in ["scalar", "sse2", "avx2", "avx512"]:
        for k, args in enumerate([[], ["--palette", "vga"], ["--dither", "ordered"], ["--dither", "none"]]):
            out = tmp_path / f"{isa}-{k}.pcx"
            p = subprocess.run([tool, "write", src, out, *args], env={**os.environ, "TOLVAN16_ISA": isa},
                               capture_output=True)
            assert p.returncode == 0, p.stderr
            pages.setdefault(tuple(args), set()).add(out.read_bytes())
    assert all(len(v) == 1 for v in pages.values()), {k: len(v) for k, v in pages.items()}
