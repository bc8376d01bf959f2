"""Several pages in one DCX file: write -o NAME.dcx, decode and info of one.

ImageMagick reads our DCX files (each page's pixels against pcxtoppm's of
the page written alone); the table is checked byte by byte here."""
import json
import shutil
import struct
import subprocess

import pytest
from PIL import Image

MAGIC = 987654321


def pictures(folder, n=3):
    """n small pictures of different sizes and colours (one of many colours)."""
    names = []
    for i in range(n):
        w, h = 17 + 5 * i, 9 + 2 * i
        im = Image.new("RGB", (w, h))
        im.putdata([((x * 37 + i * 50) % 256, (y * 29) % 256, (x * y + 90 * i) % 256)
                    for y in range(h) for x in range(w)])
        names.append(f"p{i}.png")
        im.save(folder / names[-1])
    return names


def table(path):
    data = path.read_bytes()
    magic, = struct.unpack_from("<I", data, 0)
    entries = struct.unpack_from("<1024I", data, 4)
    offsets = list(entries[:entries.index(0)])
    return data, magic, offsets, entries


def magick_ppm(spec):
    p = subprocess.run(["convert", spec, "-depth", "8", "ppm:-"], capture_output=True)
    assert p.returncode == 0, p.stderr.decode(errors="replace")
    return p.stdout


needs_magick = pytest.mark.skipif(shutil.which("convert") is None, reason="ImageMagick's convert is missing")


@needs_magick
def test_dcx_pages_are_the_pages_written_alone(run, tmp_path, netpbm, pixels_of):
    names = pictures(tmp_path)
    r = run("write", "-v", *names, "-o", "pages.dcx")
    assert r.status == 0, r
    data, magic, offsets, entries = table(tmp_path / "pages.dcx")
    assert magic == MAGIC and len(offsets) == 3 and all(e == 0 for e in entries[3:])
    assert offsets[0] == 4 + 4 * 1024
    ends = offsets[1:] + [len(data)]
    for i, name in enumerate(names):
        assert run("write", name, f"alone{i}.pcx").status == 0
        alone = (tmp_path / f"alone{i}.pcx").read_bytes()
        # Each page is the page the driver writes for that picture alone, ...
        assert data[offsets[i]:ends[i]] == alone
        # ... and ImageMagick reads it as pcxtoppm reads the page alone.
        want = pixels_of(netpbm("pcxtoppm", tmp_path / f"alone{i}.pcx"))
        assert pixels_of(magick_ppm(f"{tmp_path / 'pages.dcx'}[{i}]")) == want
    p = subprocess.run(["identify", str(tmp_path / "pages.dcx")], capture_output=True, text=True)
    assert p.returncode == 0 and len(p.stdout.splitlines()) == 3, p.stderr


def test_dcx_of_one_page_by_its_name(run, tmp_path):
    names = pictures(tmp_path, 1)
    assert run("write", names[0], "one.dcx").status == 0
    _, magic, offsets, _ = table(tmp_path / "one.dcx")
    assert magic == MAGIC and offsets == [4100]


def test_decode_writes_a_picture_a_page(run, tmp_path, pixels_of):
    names = pictures(tmp_path)
    assert run("write", *names, "-o", "pages.dcx").status == 0
    r = run("decode", "pages.dcx")
    assert r.status == 0, r
    for i, name in enumerate(names):
        assert run("write", name, f"alone{i}.pcx").status == 0
        assert run("decode", f"alone{i}.pcx", f"alone{i}.png").status == 0
        assert (pixels_of(tmp_path / f"pages-{i + 1:03d}.png") == pixels_of(tmp_path / f"alone{i}.png"))
    # OUT names the pages; --page N writes one, to OUT.
    assert run("decode", "pages.dcx", "out/x.ppm").status == 1  # no such folder: each page fails
    assert run("decode", "pages.dcx", "x.ppm").status == 0
    assert sorted(p.name for p in tmp_path.glob("x-*.ppm")) == ["x-001.ppm", "x-002.ppm", "x-003.ppm"]
    assert run("decode", "--page", "2", "pages.dcx", "two.png").status == 0
    assert pixels_of(tmp_path / "two.png") == pixels_of(tmp_path / "alone1.png")
    r = run("decode", "--page", "4", "pages.dcx", "four.png")
    assert r.status == 1 and "has 3 pages" in r.err, r


def test_info_lists_the_pages(run, tmp_path):
    names = pictures(tmp_path)
    assert run("write", *names, "-o", "pages.dcx").status == 0
    r = run("info", "--no-dialog", "pages.dcx")
    assert r.status == 0, r
    text = r.out.decode()
    assert "A DCX file of 3 pages" in text
    assert all(f"pages.dcx, page {k} of 3" in text for k in (1, 2, 3))
    r = run("info", "--json", "pages.dcx")
    lines = [json.loads(l) for l in r.out.decode().splitlines()]
    assert [(j["page"], j["pages"], j["width"]) for j in lines] == [(1, 3, 17), (2, 3, 22), (3, 3, 27)]
    assert all(j["check"]["ok"] for j in lines)


@pytest.mark.parametrize("damage, text", [
    (lambda d: d[:4] + b"\0" * 4096, "of no pages"),
    (lambda d: d[:4] + struct.pack("<I", len(d) + 10) + d[8:], "past the file's end"),
    (lambda d: d[:4] + struct.pack("<I", 6) + d[8:], "inside the table"),
    (lambda d: d[:4] + struct.pack("<1024I", *([4100] * 1024)), "has no end"),
    (lambda d: d[:4] + struct.pack("<II", 4100, 4100) + d[12:], "two pages"),
    (lambda d: d[:8], "ends inside its table"),
], ids=["empty", "past-end", "in-table", "no-end", "twice", "cut"])
def test_malformed_dcx_is_refused(run, tmp_path, damage, text):
    names = pictures(tmp_path, 2)
    assert run("write", *names, "-o", "pages.dcx").status == 0
    (tmp_path / "bad.dcx").write_bytes(damage((tmp_path / "pages.dcx").read_bytes()))
    for args in (["decode", "bad.dcx"], ["info", "--no-dialog", "bad.dcx"]):
        r = run(*args)
        assert r.status == 1 and text in r.err, (args, r)
    assert not list(tmp_path.glob("bad-*"))


def test_a_failed_page_leaves_no_dcx(run, tmp_path, no_leftovers):
    names = pictures(tmp_path, 2)
    (tmp_path / "bad.png").write_bytes(b"\x89PNG\r\n\x1a\nbroken")
    r = run("write", names[0], "bad.png", names[1], "-o", "pages.dcx")
    assert r.status == 1 and "bad.png" in r.err and "pages.dcx: not written" in r.err, r
    assert not (tmp_path / "pages.dcx").exists()


def test_dcx_limits_and_existing_file(run, tmp_path):
    names = pictures(tmp_path, 1)
    r = run("write", *(names * 1024), "-o", "many.dcx")
    assert r.status == 2 and "at most 1023 pages" in r.err, r
    (tmp_path / "kept.dcx").write_bytes(b"keep")
    r = run("write", names[0], "-o", "kept.dcx")
    assert r.status == 1 and "exists" in r.err, r
    assert (tmp_path / "kept.dcx").read_bytes() == b"keep"
    assert run("write", "--skip-existing", names[0], "-o", "kept.dcx").status == 0
    assert run("write", "-f", names[0], "-o", "kept.dcx").status == 0
    assert table(tmp_path / "kept.dcx")[1] == MAGIC


def test_dcx_with_a_shared_palette(run, tmp_path):
    names = pictures(tmp_path)
    assert run("write", "--shared-palette", *names, "-o", "pages.dcx").status == 0
    data, _, offsets, _ = table(tmp_path / "pages.dcx")
    headers = {data[o + 16:o + 64] for o in offsets}
    assert len(headers) == 1
