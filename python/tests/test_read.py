"""tolvan16.open() and read_header() on pages of other writers: the pixels
Pillow and pcxtoppm read, the fields `tolvan16 info --json` gives."""
import io
import json

import numpy as np
import pytest
from PIL import Image

from pictures import few_colours, many_colours


def _pillow(mode):
    def make(tmp_path, netpbm):
        src = Image.fromarray(few_colours(23, 9) if mode != "RGB" else many_colours(23, 9))
        src = src.quantize(5) if mode == "P" else src.convert(mode)
        src.save(tmp_path / "in.pcx", dpi=(120, 60))
    return make


def _netpbm(*args):
    def make(tmp_path, netpbm):
        Image.fromarray(few_colours(23, 9)).save(tmp_path / "in.ppm")
        (tmp_path / "in.pcx").write_bytes(netpbm("ppmtopcx", *args, tmp_path / "in.ppm"))
    return make


def _ours(tmp_path, netpbm):
    import tolvan16

    tolvan16.save(many_colours(23, 9), tmp_path / "in.pcx", colors=6, dpi=(300, 200))


# Kinds Pillow 9.4 does not read ("unknown PCX mode").
NOT_FOR_PILLOW = {"ppmtopcx, bit planes", "ppmtopcx -packed"}
WRITERS = {
    "Pillow 8 bits, palette at the end": _pillow("P"),
    "Pillow 1 bit": _pillow("1"),
    "Pillow grey": _pillow("L"),
    "Pillow RGB": _pillow("RGB"),
    "ppmtopcx, bit planes": _netpbm(),  # 3 planes for 5 colours
    "ppmtopcx -packed": _netpbm("-packed"),  # 4 bits in one plane
    "ppmtopcx -8bit": _netpbm("-8bit"),
    "ppmtopcx -24bit": _netpbm("-24bit"),
    "this package": _ours,
}


@pytest.mark.parametrize("writer", WRITERS)
def test_open_reads_what_other_readers_read(tolvan16, tmp_path, netpbm, pixels_of, writer):
    WRITERS[writer](tmp_path, netpbm)
    path = tmp_path / "in.pcx"
    im = tolvan16.open(path)
    header = tolvan16.read_header(path)
    assert im.size == (header["width"], header["height"])
    rgb = list(im.convert("RGB").getdata())
    if writer not in NOT_FOR_PILLOW:
        assert rgb == pixels_of(path)[1], "not the pixels Pillow reads"
    assert rgb == pixels_of(netpbm("pcxtoppm", path))[1], "not the pixels pcxtoppm reads"
    if header["colours"]:
        assert im.mode == "P"
        assert im.getpalette()[:3 * header["colours"]] == [c for e in header["palette"] for c in e]
    else:
        assert im.mode == "RGB"
    assert im.info["dpi"] == (header["header"]["h_dpi"], header["header"]["v_dpi"])
    with open(path, "rb") as f:
        assert list(tolvan16.open(f).getdata()) == list(im.getdata())


@pytest.mark.parametrize("writer", WRITERS)
def test_read_header_is_info_json(tolvan16, tmp_path, netpbm, run, writer):
    WRITERS[writer](tmp_path, netpbm)
    r = run("info", "--json", "in.pcx")
    assert r.status == 0, r
    want = json.loads(r.out)
    del want["file"]
    assert tolvan16.read_header(tmp_path / "in.pcx") == want
    assert tolvan16.read_header(io.BytesIO((tmp_path / "in.pcx").read_bytes())) == want


def test_a_page_cut_short(tolvan16, tmp_path, run):
    tolvan16.save(many_colours(), tmp_path / "whole.pcx")
    (tmp_path / "cut.pcx").write_bytes((tmp_path / "whole.pcx").read_bytes()[:400])
    want = json.loads(run("info", "--json", "cut.pcx").out)
    del want["file"]
    fields = tolvan16.read_header(tmp_path / "cut.pcx")
    assert fields == want and fields["check"]["ok"] is False
    with pytest.raises(tolvan16.Error, match="end early"):
        tolvan16.open(tmp_path / "cut.pcx")


@pytest.mark.parametrize("content", [b"", b"\x89PNG\r\n\x1a\n" + bytes(120), b"\x0a\x05" + bytes(20)],
                         ids=["empty", "a PNG", "shorter than a header"])
def test_not_a_page(tolvan16, content):
    with pytest.raises(tolvan16.Error) as e:
        tolvan16.read_header(io.BytesIO(content))
    assert e.value.number is None and e.value.message
    with pytest.raises(tolvan16.Error):
        tolvan16.open(io.BytesIO(content))


def test_missing_file(tolvan16, tmp_path):
    with pytest.raises(FileNotFoundError):
        tolvan16.open(tmp_path / "nothing.pcx")
    with pytest.raises(FileNotFoundError):
        tolvan16.read_header(str(tmp_path / "nothing.pcx"))
