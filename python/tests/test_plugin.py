"""The Pillow plugin: bits=4 saves through the driver, every other PCX save
stays Pillow's own."""
import io

import pytest
from PIL import Image

from pictures import many_colours


def test_bits_4_through_the_driver(tolvan16, tmp_path, pcx_header):
    im = Image.fromarray(many_colours())
    want = io.BytesIO()
    tolvan16.save(im, want, colors=5, dither="ordered")
    im.save(tmp_path / "a.pcx", bits=4, colors=5, dither="ordered")
    by_format = io.BytesIO()
    im.save(by_format, format="PCX", bits=4, colors=5, dither="ordered")
    assert (tmp_path / "a.pcx").read_bytes() == want.getvalue() == by_format.getvalue()
    assert pcx_header(tmp_path / "a.pcx")["bits_planes"] == (1, 4)


@pytest.mark.parametrize("mode, bits_planes", [("RGB", (8, 3)), ("P", (8, 1)), ("1", (1, 1))])
def test_other_pcx_saves_stay_pillows(tolvan16, tmp_path, pcx_header, mode, bits_planes):
    im = Image.fromarray(many_colours()).convert(mode)
    im.save(tmp_path / "a.pcx")
    assert pcx_header(tmp_path / "a.pcx")["bits_planes"] == bits_planes
    with Image.open(tmp_path / "a.pcx") as back:
        assert list(back.convert("RGB").getdata()) == list(im.convert("RGB").getdata())


def test_a_bad_option_leaves_no_file(tolvan16, tmp_path):
    with pytest.raises(ValueError):
        Image.fromarray(many_colours()).save(tmp_path / "a.pcx", bits=4, colors=40)
    assert list(tmp_path.iterdir()) == []


def test_the_example_script(tolvan16, tmp_path, read_page):
    """python/examples/make_pages.py writes its three pages, each read
    back whole by pcxtoppm and Pillow."""
    import os
    import subprocess
    import sys

    script = os.path.join(os.path.dirname(__file__), "..", "examples", "make_pages.py")
    p = subprocess.run([sys.executable, script, "", str(tmp_path)], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    sizes = {"chosen.pcx": 320 * 240, "vga.pcx": 320 * 240, "bars.pcx": 320 * 48}
    for name, pixels in sizes.items():
        assert len(read_page(tmp_path / name)) == pixels
    bars = read_page(tmp_path / "bars.pcx")
    assert bars[0] == (0, 0, 0) and bars[319] == (170, 170, 170)
