"""`tolvan16 decode` and `tolvan16 info` as a user runs them.

PCX files of every kind are made with netpbm's ppmtopcx and Pillow (pages of
the driver itself are checked in pcx_reader_test); each is decoded by the
tool and by pcxtoppm, and the pixels must be the same.  Malformed files must
give one line on standard error and a status that is not 0, and leave
nothing behind.  `info --json` is checked field by field against the
header's bytes."""
import io
import json
import os
import struct

import pytest
from PIL import Image

pytestmark = pytest.mark.usefixtures("no_leftovers")

W, H = 37, 23  # odd, so that plane lines are padded


def ppm_bytes(w, h, pixel):
    body = bytes(c for y in range(h) for x in range(w) for c in pixel(x, y))
    return b"P6\n%d %d\n255\n" % (w, h) + body


def colours(n):
    return [((k * 67) % 256, (k * 131 + 40) % 256, (255 - k * 29) % 256) for k in range(n)]


def palette_image(n):
    cols = colours(n)
    return ppm_bytes(W, H, lambda x, y: cols[(x * 3 + y * 5 + x * y) % n])


def many():
    return ppm_bytes(W, H, lambda x, y: ((x * 7) % 256, (y * 11) % 256, (x * y) % 256))


def header_of(path):
    with open(path, "rb") as f:
        return f.read(128)


def rle_decode(data, count):
    out = bytearray()
    i = 0
    while len(out) < count:
        b = data[i]
        if b >= 0xC0:
            out += bytes([data[i + 1]]) * (b & 0x3F)
            i += 2
        else:
            out.append(b)
            i += 1
    return bytes(out[:count])


# ---- the files: name -> (how it is made, bits, planes) ---------------------------


def by_netpbm(source, *options):
    def make(d, netpbm):
        if source == "palette":
            # The four colours in another order, and two more.
            order = [colours(6)[k] for k in (3, 1, 0, 2, 4, 5)]
            (d / "palette.ppm").write_bytes(ppm_bytes(6, 1, lambda x, y: order[x]))
            opts, src = ["-palette=" + str(d / "palette.ppm")], palette_image(4)
        else:
            opts, src = list(options), source()
        (d / "in.pcx").write_bytes(netpbm("ppmtopcx", "-quiet", *opts, stdin=src))
    return make


def by_pillow(mode):
    def make(d, netpbm):
        src = Image.open(io.BytesIO(many())).convert("RGB")
        (src.convert(mode) if mode != "P" else src.quantize(200)).save(d / "in.pcx", format="PCX")
    return make


FILES = {
    "netpbm-1x1": (by_netpbm(lambda: palette_image(2)), 1, 1),
    "netpbm-1x2": (by_netpbm(lambda: palette_image(4)), 1, 2),
    "netpbm-1x3": (by_netpbm(lambda: palette_image(8)), 1, 3),
    "netpbm-1x4": (by_netpbm(lambda: palette_image(16)), 1, 4),
    "netpbm-1x4-planes": (by_netpbm(lambda: palette_image(4), "-planes=4"), 1, 4),
    "netpbm-packed-1": (by_netpbm(lambda: palette_image(2), "-packed"), 1, 1),
    "netpbm-packed-2": (by_netpbm(lambda: palette_image(4), "-packed"), 2, 1),
    "netpbm-packed-4": (by_netpbm(lambda: palette_image(16), "-packed"), 4, 1),
    "netpbm-8bit": (by_netpbm(lambda: palette_image(16), "-8bit"), 8, 1),
    "netpbm-8bit-many": (by_netpbm(lambda: ppm_bytes(W, H, lambda x, y: (x % 20 * 12, y % 10 * 25, 7))), 8, 1),
    "netpbm-24bit": (by_netpbm(many, "-24bit"), 8, 3),
    "netpbm-palette": (by_netpbm("palette"), 1, 3),
    "pillow-1": (by_pillow("1"), 1, 1),
    "pillow-L": (by_pillow("L"), 8, 1),
    "pillow-P": (by_pillow("P"), 8, 1),
    "pillow-RGB": (by_pillow("RGB"), 8, 3),
}


def make_file(name, d, netpbm):
    """The file made as FILES says, checked to be of its kind: its path."""
    make, bits, planes = FILES[name]
    make(d, netpbm)
    h = header_of(d / "in.pcx")
    assert (h[3], h[65]) == (bits, planes), f"{name}: made as {h[3]} x {h[65]}, want {bits} x {planes}"
    return d / "in.pcx"


@pytest.fixture
def sixteen(tmp_path, netpbm):
    """A 16-colour page of 1 bit x 4 planes."""
    return make_file("netpbm-1x4", tmp_path, netpbm)


def stored_copy(path):
    """The same image stored uncompressed (encoding 0), as some writers do."""
    data = path.read_bytes()
    h = bytearray(data[:128])
    bits, planes = h[3], h[65]
    bpl = struct.unpack_from("<H", h, 66)[0]
    height = struct.unpack_from("<H", h, 10)[0] - struct.unpack_from("<H", h, 6)[0] + 1
    raw = rle_decode(data[128:], bpl * planes * height)
    h[2] = 0
    tail = data[-769:] if bits == 8 and planes == 1 else b""
    out = path.with_name("stored.pcx")
    out.write_bytes(bytes(h) + raw + tail)
    return out


# ---- decoding ---------------------------------------------------------------------------


@pytest.mark.parametrize("fmt", ["ppm", "png"])
@pytest.mark.parametrize("name", FILES)
def test_decode_matches_pcxtoppm(run, tmp_path, netpbm, pixels_of, name, fmt):
    path = make_file(name, tmp_path, netpbm)
    want = pixels_of(netpbm("pcxtoppm", path))
    r = run("decode", path, f"out.{fmt}")
    assert r.status == 0, r
    have = pixels_of(tmp_path / f"out.{fmt}")
    diff = sum(a != b for a, b in zip(have[1], want[1]))
    assert have == want, f"differs from pcxtoppm ({have[0]} vs {want[0]}, {diff} pixels)"


@pytest.mark.parametrize("name", FILES)
def test_stored_copy_decodes_alike(run, tmp_path, netpbm, pixels_of, name):
    """Stored uncompressed (pcxtoppm does not read these): the same pixels."""
    path = make_file(name, tmp_path, netpbm)
    want = pixels_of(netpbm("pcxtoppm", path))
    r = run("decode", "--format", "ppm", stored_copy(path), "-")
    assert r.status == 0, r
    assert pixels_of(r.out) == want


@pytest.mark.parametrize("name", FILES)
def test_decode_from_a_pipe_to_standard_output(run, tmp_path, netpbm, pixels_of, name):
    path = make_file(name, tmp_path, netpbm)
    want = pixels_of(netpbm("pcxtoppm", path))
    r = run("decode", "--format", "ppm", "-", "-", stdin=path.read_bytes())
    assert r.status == 0, r
    assert pixels_of(r.out) == want


@pytest.fixture
def alpha_plane(tmp_path):
    """A 5 x 3 page of 8 bits x 4 planes: (path, the planes' bytes)."""
    w, h = 5, 3
    raw = bytearray()
    for y in range(h):
        for plane in range(4):
            raw += bytes(((x * 50 + y * 9 + plane * 60) % 256) for x in range(w))
    hdr = bytearray(128)
    hdr[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHHHH", hdr, 4, 0, 0, w - 1, h - 1, 72, 72)
    hdr[65] = 4
    struct.pack_into("<HHHH", hdr, 66, w, 1, 0, 0)
    coded = bytearray()
    for b in raw:
        coded += bytes([0xC1, b]) if b >= 0xC0 else bytes([b])
    path = tmp_path / "rgba.pcx"
    path.write_bytes(bytes(hdr) + bytes(coded))
    return path, raw


def test_alpha_plane_to_ppm_is_within_1_of_pcxtoppm(run, netpbm, pixels_of, alpha_plane):
    """pcxtoppm scales red, green, blue by the fourth plane (c * i / 256); the
    tool takes it as alpha, which PPM shows over black (c * a / 255, so that
    alpha 255 keeps the colour): at most 1 apart."""
    path, _ = alpha_plane
    want = pixels_of(netpbm("pcxtoppm", path))
    r = run("decode", "--format", "ppm", path, "-")
    assert r.status == 0, r
    have = pixels_of(r.out)
    far = [(a, b) for a, b in zip(have[1], want[1]) if max(abs(p - q) for p, q in zip(a, b)) > 1]
    assert have[0] == want[0]
    assert not far, far[:3]


def test_alpha_plane_to_png_is_rgba(run, alpha_plane):
    path, raw = alpha_plane
    r = run("decode", "--format", "png", path, "-")
    assert r.status == 0, r
    with Image.open(io.BytesIO(r.out)) as im:
        mode, px = im.mode, list(im.getdata())
    want = [tuple(raw[y * 4 * 5 + p * 5 + x] for p in range(4)) for y in range(3) for x in range(5)]
    assert mode == "RGBA"
    assert px == want


# ---- malformed files --------------------------------------------------------------------


def header(**fields):
    """A 16 x 4 page of 1 bit, 1 plane, with the fields given changed."""
    h = bytearray(128)
    h[0:4] = bytes([10, 5, 1, 1])
    struct.pack_into("<HHHHHH", h, 4, 0, 0, 15, 3, 75, 75)
    h[65] = 1
    struct.pack_into("<HHHH", h, 66, 2, 1, 640, 480)
    for at, fmt, value in fields.values():
        struct.pack_into(fmt, h, at, *value)
    return bytes(h)


ROWS = bytes([0x55] * 8)

MALFORMED = [
    pytest.param(header() + bytes([0xC5, 0x55]), "cut short", id="truncated-in-a-run"),
    pytest.param(header() + bytes([0x55] * 5 + [0xC3]), "count byte", id="count-byte-at-the-end"),
    pytest.param(header(bpl=(66, "<H", (1,))) + ROWS, "too short for 16 pixels", id="plane-line-too-short"),
    pytest.param(header(bpl=(66, "<H", (0,))) + ROWS, "plane-line length is 0", id="plane-line-zero"),
    pytest.param(header(bpl=(66, "<H", (3,))) + ROWS, "cut short", id="plane-line-odd"),
    pytest.param(header(end=(8, "<HH", (65534, 65534)), bpl=(66, "<H", (8192,))) + bytes(72),
                 "claims 65535 x 65535 pixels", id="huge-in-200-bytes"),
    pytest.param(b"GIF89a" + bytes(200), "not a PCX file", id="not-pcx"),
    pytest.param(header()[:60], "too short for a PCX file", id="too-short"),
    pytest.param(b"", "empty", id="empty"),
    pytest.param(header(planes=(65, "B", (8,))) + ROWS, "is not a kind this tool reads", id="eight-planes"),
]


@pytest.mark.parametrize("command", [
    pytest.param(["decode", "{path}", "{out}"], id="decode"),
    pytest.param(["info", "{path}"], id="info"),
    pytest.param(["info", "--json", "{path}"], id="info-json"),
])
@pytest.mark.parametrize("data,reason", MALFORMED)
def test_malformed_file_is_one_line_naming_it(run, tmp_path, data, reason, command):
    path = tmp_path / "bad.pcx"
    path.write_bytes(data)
    before = sorted(os.listdir(tmp_path))
    r = run(*(a.format(path=path, out=tmp_path / "bad.png") for a in command))
    assert r.status != 0, r
    lines = r.err.splitlines()
    assert len(lines) == 1, r
    assert lines[0].startswith(f"tolvan16: {path}: "), r
    assert reason in lines[0], r
    assert "AddressSanitizer" not in r.err and "runtime error" not in r.err, r
    assert sorted(os.listdir(tmp_path)) == before, "files were left"


# ---- info --json ----------------------------------------------------------------------------


def header_fields(raw):
    """The header's fields as info --json names them, from its bytes."""
    u16 = lambda at: struct.unpack_from("<H", raw, at)[0]
    return {"manufacturer": raw[0], "version": raw[1], "encoding": raw[2], "bits_per_pixel": raw[3],
            "x_min": u16(4), "y_min": u16(6), "x_max": u16(8), "y_max": u16(10), "h_dpi": u16(12),
            "v_dpi": u16(14), "palette": [list(raw[16 + 3 * k:19 + 3 * k]) for k in range(16)],
            "reserved": raw[64], "planes": raw[65], "bytes_per_line": u16(66), "palette_info": u16(68),
            "h_screen": u16(70), "v_screen": u16(72), "filler": raw[74:128].hex()}


@pytest.fixture
def info_json(run, sixteen):
    r = run("info", "--json", sixteen)
    assert r.status == 0, r
    return json.loads(r.out)


def test_info_json_header_is_the_files_bytes(info_json, sixteen):
    want = header_fields(header_of(sixteen))
    for field, value in want.items():
        assert info_json["header"].get(field) == value, f"header.{field}"
    assert set(info_json["header"]) == set(want)


def test_info_json_names_the_file_and_its_size(info_json, sixteen):
    expect = {"file": str(sixteen), "size": os.path.getsize(sixteen), "width": W, "height": H, "colours": 16}
    for field, value in expect.items():
        assert info_json.get(field) == value, field


def test_info_json_palette_is_the_headers(info_json, sixteen):
    assert info_json["palette"] == header_fields(header_of(sixteen))["palette"]


def test_info_json_check_adds_up(info_json, sixteen):
    c = info_json["check"]
    bpl = struct.unpack_from("<H", header_of(sixteen), 66)[0]
    assert c["ok"], c
    assert c["rows"] == H, c
    assert c["data_bytes"] == os.path.getsize(sixteen) - 128, c
    assert c["coded_bytes"] + c["unused_bytes"] == c["data_bytes"], c
    assert c["row_bytes"] == H * 4 * bpl, c
    assert c["least_coded_bytes"] <= c["coded_bytes"], c


def test_info_json_8bit_palette_is_the_last_768_bytes(run, tmp_path, netpbm):
    path = make_file("netpbm-8bit-many", tmp_path, netpbm)
    r = run("info", "--json", path)
    assert r.status == 0, r
    tail = path.read_bytes()[-768:]
    assert json.loads(r.out)["palette"] == [list(tail[3 * k:3 * k + 3]) for k in range(256)]


def test_info_json_one_object_for_each_file(run, tmp_path, sixteen):
    """A truncated file gives its header and its check failing with its
    reason; the good file after it passes; a missing file gives an error."""
    cut = tmp_path / "cut.pcx"
    cut.write_bytes(sixteen.read_bytes()[:-40])
    r = run("info", "--json", cut, sixteen, tmp_path / "nothing-here.pcx")
    assert r.status == 1, r
    lines = [json.loads(line) for line in r.out.splitlines()]
    assert len(lines) == 3
    assert not lines[0]["check"]["ok"], lines[0]["check"]
    assert "rows end early" in lines[0]["check"]["reason"], lines[0]["check"]
    assert lines[0]["check"]["rows"] < H, lines[0]["check"]
    assert lines[1]["check"]["ok"], "the good file after a bad one fails"
    assert "error" in lines[2] and "header" not in lines[2], lines[2]


# ---- info's text and picture --------------------------------------------------------------


def test_info_text_shows_the_header(run, sixteen):
    r = run("info", sixteen)
    assert r.status == 0, r
    text = r.out.decode()
    for want in ("Width                   %d" % W, "Height                  %d" % H, "16 Colors",
                 "Bits per pixel          4", "Rows                    %d of %d" % (H, H), "complete"):
        assert want in text, text


def test_info_svg_draws_the_header(run, tmp_path, sixteen):
    r = run("info", "--svg", "header.svg", sixteen)
    assert r.status == 0, r
    picture = (tmp_path / "header.svg").read_text()
    assert "PCX Page Header" in picture
    assert ">%d<" % W in picture


def test_info_svg_keeps_an_existing_picture(run, tmp_path, sixteen):
    (tmp_path / "header.svg").write_text("precious")
    r = run("info", "--svg", "header.svg", sixteen)
    assert r.status != 0, r
    assert "--force" in r.err
    assert (tmp_path / "header.svg").read_text() == "precious"


def test_info_svg_of_two_files_is_a_usage_error(run, tmp_path, sixteen):
    r = run("info", "--svg", "header.svg", sixteen, sixteen)
    assert r.status == 2, r


# ---- decode's outputs ------------------------------------------------------------------


def test_decode_keeps_an_existing_file(run, tmp_path, sixteen):
    (tmp_path / "kept.png").write_text("precious")
    r = run("decode", sixteen, "kept.png")
    assert r.status != 0, r
    assert "--force" in r.err
    assert (tmp_path / "kept.png").read_text() == "precious"


def test_decode_force_replaces_a_file(run, tmp_path, sixteen, netpbm, pixels_of):
    (tmp_path / "kept.png").write_text("precious")
    r = run("decode", "--force", sixteen, "kept.png")
    assert r.status == 0, r
    assert pixels_of(tmp_path / "kept.png") == pixels_of(netpbm("pcxtoppm", sixteen))


def test_decode_to_a_full_device_is_one_line(run, sixteen):
    r = run("decode", "--format", "ppm", sixteen, "/dev/full")
    assert r.status == 1, r
    assert len(r.err.splitlines()) == 1, r
    assert "/dev/full" in r.err


def test_decode_to_gif_without_format_is_a_usage_error(run, tmp_path, sixteen):
    r = run("decode", sixteen, "out.gif")
    assert r.status == 2, r
    assert not (tmp_path / "out.gif").exists()


def test_decode_into_a_missing_folder_is_one_line(run, sixteen):
    r = run("decode", sixteen, "no-such-dir/x.png")
    assert r.status == 1, r
    assert len(r.err.splitlines()) == 1, r


def test_decode_of_a_directory_is_refused(run, tmp_path):
    (tmp_path / "adir").mkdir()
    r = run("decode", "adir", "dir.png")
    assert r.status == 1, r
    assert "is a directory" in r.err
    assert not (tmp_path / "dir.png").exists()
