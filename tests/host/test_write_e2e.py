"""`tolvan16 write` end to end: every input kind in, PCX pages out, read back
by netpbm's pcxtoppm and by Pillow (never by the tool itself).

An image of at most 16 colours must come back as exactly its pixels (after
transparency is composited over the background); one of more colours must
come back with at most 16 colours and a mean error against the source
(mean absolute difference per channel, 0 to 255) below a bound."""
import struct

import pytest
from PIL import Image

pytestmark = pytest.mark.usefixtures("no_leftovers")

W, H = 37, 11  # odd width: an odd plane line

VGA = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
       (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
       (255, 85, 255), (255, 255, 85), (255, 255, 255)]


# ---- images -------------------------------------------------------------------


def pixels(img):
    return list(img.convert("RGB").getdata())


def palette_of(k):
    """k distinct, well separated colours."""
    return [((37 * i * 7) % 256, (91 * i + 40) % 256, (200 - 13 * i) % 256) for i in range(k)]


def index_at(x, y, k):
    """An asymmetric pattern of k indices: stripes, a block, a corner mark."""
    if x < 5 and y < 3:
        return k - 1
    return (x * 3 + y * 5 + (x * y) // 7) % k


def indices(k):
    return [index_at(x, y, k) for y in range(H) for x in range(W)]


def rgb_image(k):
    pal = palette_of(k)
    im = Image.new("RGB", (W, H))
    im.putdata([pal[i] for i in indices(k)])
    return im


def many_colours(w=97, h=61):
    """Thousands of colours: smooth ramps with a fixed grain."""
    im = Image.new("RGB", (w, h))
    data = []
    for y in range(h):
        for x in range(w):
            n = ((x * 7919 + y * 104729) % 23) - 11
            data.append((min(255, max(0, x * 255 // (w - 1) + n)), min(255, max(0, y * 255 // (h - 1) - n)),
                         min(255, max(0, 128 + (x - y) * 2 + n))))
    im.putdata(data)
    return im


def write_pnm(path, magic, maxval, samples, depth=None, tupltype=None):
    """netpbm files written by hand: plain (ASCII) and raw (binary, 2 bytes above 255)."""
    with open(path, "wb") as f:
        if magic == "P7":
            f.write(f"P7\nWIDTH {W}\nHEIGHT {H}\nDEPTH {depth}\nMAXVAL {maxval}\nTUPLTYPE {tupltype}\nENDHDR\n".encode())
        else:
            f.write(f"{magic}\n# a comment\n{W} {H}\n".encode() + (b"" if magic in ("P1", "P4") else f"{maxval}\n".encode()))
        if magic in ("P1", "P2", "P3"):
            for i in range(0, len(samples), 12):
                f.write((" ".join(map(str, samples[i:i + 12])) + "\n").encode())
        elif magic == "P4":
            for y in range(H):
                row = samples[y * W:(y + 1) * W]
                for i in range(0, W, 8):
                    byte = 0
                    for j, bit in enumerate(row[i:i + 8]):
                        byte |= bit << (7 - j)
                    f.write(bytes([byte]))
        else:
            fmt = ">H" if maxval > 255 else ">B"
            f.write(b"".join(struct.pack(fmt, s) for s in samples))


def scale(v, maxval):
    return (v * 255 + maxval // 2) // maxval


def composite(rgba, bg=(255, 255, 255)):
    r, g, b, a = rgba
    return tuple((c * a + k * (255 - a) + 127) // 255 for c, k in zip((r, g, b), bg))


def mean_error(a, b):
    return sum(abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q)) / (3.0 * len(a))


def ihdr(path):
    """(bit depth, colour type, interlace) of a PNG file."""
    with open(path, "rb") as f:
        d = f.read(33)
    _, _, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", d[16:29])
    return depth, ctype, interlace


ALPHAS = [0, 64, 128, 255]


def rgb16():
    """The 16 colours at 16 bits, with low bytes that rounding must handle."""
    return [tuple(c * 257 + 100 * (c < 200) for c in p) for p in rgb_image(16).getdata()]


def exp16():
    return [tuple(scale(c, 65535) for c in p) for p in rgb16()]


# ---- the inputs of exact colours: each makes its file, and gives the pixels it
# must come back as and the PNG header it must have (None: any field) ----------


def png_palette(bits, k):
    def make(d, netpbm):
        im = rgb_image(k).quantize(colors=k, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        im.save(d / "in.png", bits=bits)
        return d / "in.png", pixels(im), (bits, 3, 0)
    return make


def png_grey1(d, netpbm):
    im = Image.new("1", (W, H))
    im.putdata([i * 255 for i in indices(2)])
    im.save(d / "in.png")
    return d / "in.png", pixels(im), (1, 0, 0)


def png_grey8(d, netpbm):
    im = Image.new("L", (W, H))
    im.putdata([i * 40 for i in indices(7)])
    im.save(d / "in.png")
    return d / "in.png", pixels(im), (8, 0, 0)


def png_grey16(d, netpbm):
    v16 = [i * 16000 + 77 for i in indices(5)]
    im = Image.new("I;16", (W, H))
    im.putdata(v16)
    im.save(d / "in.png")
    return d / "in.png", [(scale(v, 65535),) * 3 for v in v16], (16, 0, 0)


def png_rgb8(d, netpbm):
    rgb_image(16).save(d / "in.png")
    return d / "in.png", pixels(rgb_image(16)), (8, 2, 0)


def rgba8_image():
    rgba = [p + (ALPHAS[(i * 7) % 4],) for i, p in enumerate(rgb_image(3).getdata())]
    im = Image.new("RGBA", (W, H))
    im.putdata(rgba)
    return im


def png_rgba8(d, netpbm):
    im = rgba8_image()
    im.save(d / "in.png")
    return d / "in.png", [composite(p) for p in im.getdata()], (8, 6, 0)


def png_grey_alpha8(d, netpbm):
    la = [(i * 200, 255 if n % W % 3 else 0) for n, i in enumerate(indices(2))]
    im = Image.new("LA", (W, H))
    im.putdata(la)
    im.save(d / "in.png")
    return d / "in.png", [composite((g, g, g, a)) for g, a in la], (8, 4, 0)


def png_trns(d, netpbm):
    """A palette image with a transparent entry (tRNS)."""
    im = rgb_image(4).quantize(colors=4, dither=Image.Dither.NONE)
    im.save(d / "in.png", transparency=0)
    return d / "in.png", [(255, 255, 255) if i == 0 else c for i, c in zip(im.getdata(), pixels(im))], None


def pnmtopng(d, netpbm, source, *options):
    (d / "in.png").write_bytes(netpbm("pnmtopng", *options, source))
    return d / "in.png"


def png_rgb16(d, netpbm):
    write_pnm(d / "in.ppm", "P6", 65535, [s for p in rgb16() for s in p])
    return pnmtopng(d, netpbm, d / "in.ppm"), exp16(), (16, 2, 0)


def png_rgba16(d, netpbm):
    """16-bit truecolour with alpha: 8 colours at two levels of it."""
    colours = [tuple(c * 257 + 100 * (c < 200) for c in p) for p in rgb_image(8).getdata()]
    alpha = [30000 if (n % W + n // W) % 4 == 0 else 65535 for n in range(W * H)]
    write_pnm(d / "in.ppm", "P6", 65535, [s for p in colours for s in p])
    write_pnm(d / "alpha.pgm", "P5", 65535, alpha)
    want = [composite(tuple(scale(c, 65535) for c in p) + (scale(a, 65535),)) for p, a in zip(colours, alpha)]
    return pnmtopng(d, netpbm, d / "in.ppm", f"-alpha={d / 'alpha.pgm'}"), want, (16, 6, 0)


def png_interlaced(d, netpbm):
    rgb_image(16).save(d / "in.ppm")
    return pnmtopng(d, netpbm, d / "in.ppm", "-interlace"), pixels(rgb_image(16)), (None, None, 1)


def pbm(magic):
    def make(d, netpbm):
        write_pnm(d / "in.pbm", magic, 1, indices(2))
        return d / "in.pbm", [(0, 0, 0) if b else (255, 255, 255) for b in indices(2)], None  # 1 is black
    return make


def grey_levels():
    return [i * 199 for i in indices(6)]


def plain_pgm(d, netpbm):
    write_pnm(d / "in.pgm", "P2", 1000, grey_levels())
    return d / "in.pgm", [(scale(v, 1000),) * 3 for v in grey_levels()], None


def raw_pgm(d, netpbm):
    write_pnm(d / "in.pgm", "P5", 255, [v // 4 for v in grey_levels()])
    return d / "in.pgm", [(v // 4,) * 3 for v in grey_levels()], None


def ppm16(magic):
    def make(d, netpbm):
        write_pnm(d / "in.ppm", magic, 65535, [s for p in rgb16() for s in p])
        return d / "in.ppm", exp16(), None
    return make


def pam_rgb_alpha(d, netpbm):
    pam = [p + (ALPHAS[(i * 5) % 4],) for i, p in enumerate(rgb_image(4).getdata())]
    write_pnm(d / "in.pam", "P7", 255, [s for p in pam for s in p], 4, "RGB_ALPHA")
    return d / "in.pam", [composite(p) for p in pam], None


def pam_black_and_white(d, netpbm):
    write_pnm(d / "in.pam", "P7", 1, indices(2), 1, "BLACKANDWHITE")
    return d / "in.pam", [(255,) * 3 if b else (0,) * 3 for b in indices(2)], None


def ppmtopcx(*options):
    def make(d, netpbm):
        rgb_image(16).save(d / "in.ppm")
        (d / "in.pcx").write_bytes(netpbm("ppmtopcx", *options, d / "in.ppm"))
        return d / "in.pcx", pixels(rgb_image(16)), None
    return make


def pillow_pcx(mapped):
    """8 bits x 3 planes, or mapped: 8 bits x 1 plane."""
    def make(d, netpbm):
        im = rgb_image(16)
        (im.quantize(colors=16, dither=Image.Dither.NONE) if mapped else im).save(d / "in.pcx")
        return d / "in.pcx", pixels(rgb_image(16)), None
    return make


EXACT = [
    pytest.param(png_palette(1, 2), id="png-1-bit-palette"),
    pytest.param(png_palette(2, 4), id="png-2-bit-palette"),
    pytest.param(png_palette(4, 16), id="png-4-bit-palette"),
    pytest.param(png_palette(8, 16), id="png-8-bit-palette"),
    pytest.param(png_grey1, id="png-1-bit-grey"),
    pytest.param(png_grey8, id="png-8-bit-grey"),
    pytest.param(png_grey16, id="png-16-bit-grey"),
    pytest.param(png_rgb8, id="png-8-bit-truecolour"),
    pytest.param(png_rgba8, id="png-8-bit-truecolour-alpha"),
    pytest.param(png_grey_alpha8, id="png-8-bit-grey-alpha"),
    pytest.param(png_trns, id="png-palette-with-trns"),
    pytest.param(png_rgb16, id="png-16-bit-truecolour"),
    pytest.param(png_rgba16, id="png-16-bit-truecolour-alpha"),
    pytest.param(png_interlaced, id="png-interlaced"),
    pytest.param(pbm("P1"), id="plain-pbm"),
    pytest.param(pbm("P4"), id="raw-pbm"),
    pytest.param(plain_pgm, id="plain-pgm-maxval-1000"),
    pytest.param(raw_pgm, id="raw-pgm"),
    pytest.param(ppm16("P3"), id="plain-ppm-maxval-65535"),
    pytest.param(ppm16("P6"), id="raw-ppm-maxval-65535"),
    pytest.param(pam_rgb_alpha, id="pam-rgb-alpha"),
    pytest.param(pam_black_and_white, id="pam-blackandwhite"),
    pytest.param(ppmtopcx(), id="pcx-from-ppmtopcx"),
    pytest.param(ppmtopcx("-8bit"), id="pcx-from-ppmtopcx-8bit"),
    pytest.param(ppmtopcx("-24bit"), id="pcx-from-ppmtopcx-24bit"),
    pytest.param(pillow_pcx(False), id="pcx-from-pillow-8x3"),
    pytest.param(pillow_pcx(True), id="pcx-from-pillow-8x1"),
]


@pytest.mark.parametrize("make", EXACT)
def test_exact_colours_come_back(run, tmp_path, netpbm, read_page, pcx_header, make):
    """Every input kind of at most 16 colours: the page decodes to the very pixels."""
    path, want, want_ihdr = make(tmp_path, netpbm)
    if want_ihdr:
        have = ihdr(path)
        assert all(w is None or h == w for h, w in zip(have, want_ihdr)), \
            f"the fixture's PNG header is {have}, want {want_ihdr}"
    r = run("write", path, "out.pcx")
    assert r.status == 0, r
    got = read_page(tmp_path / "out.pcx")
    bad = sum(a != b for a, b in zip(got, want))
    assert got == want, f"the page differs from the source in {bad} of {len(want)} pixels"
    h = pcx_header(tmp_path / "out.pcx")
    assert h["window"] == (0, 0, W - 1, H - 1)
    assert h["bits_planes"] == (1, 4)


def test_page_written_again_from_itself(run, tmp_path, read_page):
    rgb_image(16).save(tmp_path / "in.png")
    assert run("write", "in.png", "first.pcx").status == 0
    r = run("write", "first.pcx", "again.pcx")
    assert r.status == 0, r
    assert read_page(tmp_path / "again.pcx") == pixels(rgb_image(16))


@pytest.mark.parametrize("arg,bg", [
    pytest.param("black", (0, 0, 0), id="black"),
    pytest.param("#336699", (0x33, 0x66, 0x99), id="hex-336699"),
    pytest.param("10,20,30", (10, 20, 30), id="rgb-10-20-30"),
])
def test_transparency_over_another_background(run, tmp_path, read_page, arg, bg):
    rgba8_image().save(tmp_path / "in.png")
    r = run("write", "--background", arg, "in.png", "out.pcx")
    assert r.status == 0, r
    assert read_page(tmp_path / "out.pcx") == [composite(p, bg) for p in rgba8_image().getdata()]


# ---- more than 16 colours --------------------------------------------------------


@pytest.mark.parametrize("mode,bound", [("default", 24), ("fs", 24), ("ordered", 30), ("none", 24)])
def test_many_colours_are_reduced_close_to_the_source(run, tmp_path, read_page, mode, bound):
    src = many_colours()
    src.save(tmp_path / "many.png")
    src_px = list(src.getdata())
    assert len(set(src_px)) >= 1000, "the many-colour fixture has too few colours"
    r = run("write", "--dither", mode, "many.png", "out.pcx")
    assert r.status == 0, r
    got = read_page(tmp_path / "out.pcx")
    assert len(set(got)) <= 16
    err = mean_error(got, src_px)
    assert err <= bound, f"mean error {err:.1f}, want at most {bound}"


def test_seventeen_colours_are_reduced_to_16(run, tmp_path, read_page):
    """17 colours is one too many for the exact path."""
    rgb_image(17).save(tmp_path / "k17.png")
    r = run("write", "k17.png", "k17.pcx")
    assert r.status == 0, r
    assert len(set(read_page(tmp_path / "k17.pcx"))) <= 16


@pytest.fixture
def photo(tmp_path):
    """A JPEG of many colours, 300 dots an inch."""
    many_colours().save(tmp_path / "many.jpg", quality=92, dpi=(300, 300))
    return tmp_path / "many.jpg"


def test_jpeg_page_is_a_close_16_colour_version(run, tmp_path, read_page, photo):
    """Lossy: compared with Pillow's decoding of the same file."""
    r = run("write", photo, "jpeg.pcx")
    assert r.status == 0, r
    got = read_page(tmp_path / "jpeg.pcx")
    assert len(set(got)) <= 16
    assert mean_error(got, pixels(Image.open(photo))) <= 24


def test_jpeg_density_is_the_page_resolution(run, tmp_path, pcx_header, photo):
    r = run("write", photo, "jpeg.pcx")
    assert r.status == 0, r
    assert pcx_header(tmp_path / "jpeg.pcx")["dpi"] == (300, 300)


def test_grey_jpeg_stays_grey(run, tmp_path, read_page, photo):
    Image.open(photo).convert("L").save(tmp_path / "grey.jpg", quality=95)
    r = run("write", "grey.jpg", "grey.pcx")
    assert r.status == 0, r
    assert all(r == g == b for r, g, b in read_page(tmp_path / "grey.pcx")), "colours that are not grey"


# ---- header fields ---------------------------------------------------------------------


@pytest.mark.parametrize("options,source_dpi,dpi,screen", [
    pytest.param([], (150, 150), (150, 150), (640, 480), id="png-physical-size"),
    pytest.param([], None, (75, 75), (640, 480), id="default"),
    pytest.param(["--dpi", "200,100", "--screen", "800,600"], (150, 150), (200, 100), (800, 600), id="dpi-and-screen"),
])
def test_header_fields(run, tmp_path, pcx_header, options, source_dpi, dpi, screen):
    rgb_image(16).save(tmp_path / "in.png", **({"dpi": source_dpi} if source_dpi else {}))
    r = run("write", *options, "in.png", "out.pcx")
    assert r.status == 0, r
    h = pcx_header(tmp_path / "out.pcx")
    assert (h["dpi"], h["screen"]) == (dpi, screen)


# ---- fixed palettes: VGA, a .gpl file, a 16-colour PCX, a PNG's colours ----------------


def gpl(d):
    with open(d / "mine.gpl", "w") as f:
        f.write("GIMP Palette\nName: mine\nColumns: 4\n#\n")
        for r, g, b in palette_of(6):
            f.write(f"{r:3d} {g:3d} {b:3d}\tcolour\n")
    return "mine.gpl", set(palette_of(6))


def six_pcx(d, netpbm, pcx_header):
    rgb_image(6).save(d / "six.ppm")
    (d / "six.pcx").write_bytes(netpbm("ppmtopcx", d / "six.ppm"))
    return "six.pcx", set(pcx_header(d / "six.pcx")["palette"])


def six_png(d):
    rgb_image(6).save(d / "six.png")
    return "six.png", set(palette_of(6))


PALETTES = {
    "vga": lambda d, netpbm, pcx_header: ("vga", set(VGA)),
    "gpl": lambda d, netpbm, pcx_header: gpl(d),
    "pcx": six_pcx,
    "png": lambda d, netpbm, pcx_header: six_png(d),
}


@pytest.mark.parametrize("mode", ["default", "fs", "none"])
@pytest.mark.parametrize("palette", PALETTES)
def test_fixed_palette_gives_only_its_colours(run, tmp_path, netpbm, read_page, pcx_header, palette, mode):
    arg, allowed = PALETTES[palette](tmp_path, netpbm, pcx_header)
    many_colours().save(tmp_path / "many.png")
    r = run("write", "--palette", arg, "--dither", mode, "many.png", "out.pcx")
    assert r.status == 0, r
    got = set(read_page(tmp_path / "out.pcx"))
    assert got <= allowed, f"colours outside the palette: {got - allowed}"


def test_image_in_the_palettes_colours_comes_back_exactly(run, tmp_path, read_page):
    gpl(tmp_path)
    rgb_image(6).save(tmp_path / "six.png")
    r = run("write", "--palette", "mine.gpl", "--dither", "none", "six.png", "out.pcx")
    assert r.status == 0, r
    assert read_page(tmp_path / "out.pcx") == pixels(rgb_image(6))


# ---- standard input and output -------------------------------------------------------


def test_standard_input_and_output_give_the_same_page_as_files(run, tmp_path):
    rgb_image(16).save(tmp_path / "in.png")
    assert run("write", "in.png", "out.pcx").status == 0
    r = run("write", "-", "-", stdin=(tmp_path / "in.png").read_bytes())
    assert r.status == 0, r
    assert r.out == (tmp_path / "out.pcx").read_bytes()
