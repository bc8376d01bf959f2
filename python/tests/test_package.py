"""The package as a whole: what it needs loaded, its version, its
registration with Pillow, the umask, the driver loaded by others, convert()
against the tool, and the checks save() makes before any work."""
import ctypes
import io
import os
import shutil
import subprocess
import sys
import tracemalloc

import numpy as np
import pytest

from pictures import few_colours, many_colours

HERE = os.path.dirname(os.path.abspath(__file__))


def _python(script, *args, env=None):
    return subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), HERE]),
                                   **(env or {})))


def _library_files(names):
    """The files the system's loader would take for these sonames."""
    out = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True).stdout
    paths = set()
    for line in out.splitlines():
        name = line.strip().split(" ", 1)[0]
        if name in names and "=>" in line:
            paths.add(os.path.realpath(line.split("=>")[1].strip()))
    return sorted(paths)


WITHOUT_IMAGE_LIBRARIES = r"""
import io, sys
import numpy as np
import tolvan16
out = io.BytesIO()
tolvan16.save(np.zeros((4, 5, 3), np.uint8), out)
assert tolvan16.read_header(io.BytesIO(out.getvalue()))["width"] == 5
try:  # Pillow itself needs libjpeg
    import PIL.Image
except ImportError:
    pass
else:
    assert tolvan16.open(io.BytesIO(out.getvalue())).size == (5, 4)
try:
    tolvan16.convert(sys.argv[1], sys.argv[2])
except ImportError as e:
    print("ImportError:", e)
else:
    print("converted")
"""


def test_import_save_and_open_need_no_image_library(tolvan16, tmp_path):
    """libspng and libjpeg hidden behind empty files in a mount namespace of
    the test's own: the package imports, saves and reads pages (and opens
    them where Pillow, which needs libjpeg itself, is there); convert()
    says which libraries it needs."""
    unshare = shutil.which("unshare")
    libraries = _library_files({"libspng.so.0", "libjpeg.so.62"})
    if not unshare or len(libraries) < 2:
        pytest.skip("needs unshare and the two libraries")
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    binds = " && ".join(f"mount --bind {empty} {lib}" for lib in libraries)
    script = f'{binds} && exec "$0" -c "$1" "$2" "$3"'
    picture = tmp_path / "in.ppm"
    picture.write_bytes(b"P6 2 2 255\n" + bytes(12))
    flags = ["-m"] if os.geteuid() == 0 else ["-rm"]
    probe = subprocess.run([unshare, *flags, "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no private mount namespace here: " + probe.stderr.decode(errors="replace"))
    p = subprocess.run([unshare, *flags, "sh", "-c", script, sys.executable, WITHOUT_IMAGE_LIBRARIES, str(picture),
                        str(tmp_path / "out.pcx")], capture_output=True, text=True,
                       env=dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), HERE])))
    assert p.returncode == 0, p.stderr
    assert p.stdout.startswith("ImportError:"), p.stdout
    assert "libspng" in p.stdout and "libjpeg" in p.stdout
    assert not (tmp_path / "out.pcx").exists()
    # The same script with the libraries there converts.
    q = _python(WITHOUT_IMAGE_LIBRARIES, str(picture), str(tmp_path / "out.pcx"))
    assert q.returncode == 0 and q.stdout.strip() == "converted", q.stderr


def test_the_core_module_needs_no_image_library(tolvan16):
    core = tolvan16._tolvan16.__file__
    needed = subprocess.run(["readelf", "-d", core], capture_output=True, text=True).stdout
    assert "libtolvan16plat" in needed
    assert "spng" not in needed and "jpeg" not in needed, needed


def test_version_is_the_projects(tolvan16):
    top = open(os.path.join(HERE, "..", "..", "CMakeLists.txt")).read()
    version = top.split("project(tolvan16 VERSION ", 1)[1].split()[0]
    assert tolvan16.__version__ == version


PILLOW_ORDER = r"""
import io, sys
order = sys.argv[1]
if order == "pillow first":
    import PIL.PcxImagePlugin
import tolvan16
if order == "tolvan16 first":
    import PIL.PcxImagePlugin
if order == "reloaded":
    import importlib, PIL.PcxImagePlugin
    importlib.reload(PIL.PcxImagePlugin)
    tolvan16.register()
    tolvan16.register()
from PIL import Image
import numpy as np
from pictures import many_colours
im = Image.fromarray(many_colours())
a, b = io.BytesIO(), io.BytesIO()
im.save(a, format="PCX", bits=4, colors=6)
tolvan16.save(im, b, colors=6)
print(a.getvalue() == b.getvalue(), a.getvalue()[3], a.getvalue()[65])
"""


@pytest.mark.parametrize("order", ["pillow first", "tolvan16 first", "reloaded"])
def test_bits_4_whatever_order_pillows_plugins_came_in(tolvan16, order):
    p = _python(PILLOW_ORDER, order)
    assert p.returncode == 0, p.stderr
    assert p.stdout.split() == ["True", "1", "4"], p.stdout  # 1 bit, 4 planes: the driver's page


def test_save_never_changes_the_umask(tolvan16, tmp_path, monkeypatch):
    def refuse(*_):
        raise AssertionError("save() changed the umask")

    monkeypatch.setattr(os, "umask", refuse)
    tolvan16.save(few_colours(), tmp_path / "page.pcx")
    monkeypatch.undo()
    mask = os.umask(0o022)
    os.umask(mask)
    assert os.stat(tmp_path / "page.pcx").st_mode & 0o777 == 0o666 & ~mask


def test_the_umask_is_read_without_changing_it(tolvan16):
    """/proc/self/status gives it: importing the package sets no umask."""
    if not os.path.exists("/proc/self/status"):
        pytest.skip("no /proc")
    p = _python("import os\n"
                "def refuse(*_):\n"
                "    raise AssertionError('umask changed at import')\n"
                "os.umask(0o027)\n"
                "os.umask = refuse\n"
                "import tolvan16\n"
                "print(oct(tolvan16._UMASK))\n")
    assert p.returncode == 0, p.stderr
    assert p.stdout.strip() == "0o27"


def test_save_works_after_a_plain_dlopen_of_the_driver(tolvan16):
    """A host's ctypes.CDLL of the same driver, before the package loads it
    and after: both are counted, and the page is the same."""
    for order in ("dlopen first", "package first"):
        p = _python("import io, sys, ctypes, numpy as np\n"
                    "order = sys.argv[1]\n"
                    "import tolvan16\n"
                    "from pictures import many_colours\n"
                    "if order == 'package first':\n"
                    "    before = io.BytesIO(); tolvan16.save(many_colours(), before)\n"
                    "dl = ctypes.CDLL(tolvan16._DRIVER)\n"
                    "out = io.BytesIO(); tolvan16.save(many_colours(), out)\n"
                    "again = io.BytesIO(); tolvan16.save(many_colours(), again)\n"
                    "assert out.getvalue() == again.getvalue() and len(out.getvalue()) > 128\n"
                    "print(dl.FILEPROC is not None)\n", order)
        assert p.returncode == 0, (order, p.stderr)
        assert p.stdout.strip() == "True", order


def test_a_too_wide_array_is_refused_before_any_conversion(tolvan16, tmp_path):
    """190 MiB of RGBA too wide for a page (a broadcast view: the test holds
    a few bytes), in 8 and 16 bits: the ValueError comes before anything is
    copied, converted or written."""
    width = tolvan16.MAX_WIDTH + 1
    rows = -(-(190 << 20) // (width * 4))
    for dtype in (np.uint8, np.uint16):
        a = np.broadcast_to(np.array([10, 20, 30, 40], dtype), (rows, width, 4))
        assert a.nbytes >= (190 << 20) * np.dtype(dtype).itemsize
        tracemalloc.start()
        try:
            with pytest.raises(ValueError, match="wide"):
                tolvan16.save(a, tmp_path / "page.pcx")
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < 1 << 20, f"{peak} bytes for a refused {dtype.__name__} array"
    assert list(tmp_path.iterdir()) == []


def test_views_are_read_where_they_lie(tolvan16):
    """A broadcast, a flipped, a strided and a 16-bit RGBA view give the
    pages of the same pixels made contiguous, and peak memory stays far
    below a copy of the array (the rows are read one band at a time)."""
    base = many_colours(300, 200)
    cases = {
        "broadcast": np.broadcast_to(base[:1], (200, 300, 3)),
        "flipped": base[::-1, ::-1],
        "every other column": np.repeat(base, 2, axis=1)[:, ::2],
        "channels reversed then back": base[..., ::-1][..., ::-1],
        "16-bit RGBA": (np.concatenate([base, np.full((200, 300, 1), 200, np.uint8)], axis=2).astype(np.uint16)
                        * 257),
    }
    for name, view in cases.items():
        got, want = io.BytesIO(), io.BytesIO()
        tolvan16.save(view, got, background=(30, 60, 90))
        tolvan16.save(np.ascontiguousarray(view), want, background=(30, 60, 90))
        assert got.getvalue() == want.getvalue(), name
    big = np.broadcast_to(np.arange(3, dtype=np.uint16)[None, None, :] * 20000, (4000, 4000, 3))
    tracemalloc.start()
    try:
        tolvan16.save(big, io.BytesIO())
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 8 << 20, f"{peak} bytes for a 96 MB view"


def test_rgba_is_composited_by_the_engine_as_the_tool_does(tolvan16, tmp_path, run):
    """Alpha 0, 1, 127, 128, 254, 255 over a background: the page of the
    same pixels as a PAM file through the tool."""
    alphas = [0, 1, 127, 128, 254, 255]
    rgba = np.array([[(200, 100, 50, a), (3, 7, 250, a)] for a in alphas], np.uint8)
    pam = tmp_path / "in.pam"
    pam.write_bytes(b"P7\nWIDTH 2\nHEIGHT 6\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgba.tobytes())
    run("write", str(pam), "-o", str(tmp_path / "tool.pcx"), "--background", "#3366cc", "--palette", "vga",
        "--dither", "none")
    tolvan16.save(rgba, tmp_path / "py.pcx", background="#3366cc", palette="vga", dither="none")
    assert (tmp_path / "py.pcx").read_bytes() == (tmp_path / "tool.pcx").read_bytes()


@pytest.mark.parametrize("kind", ["empty", "folder", "missing folder"])
def test_bad_targets_fail_before_any_work(tolvan16, tmp_path, monkeypatch, kind):
    target = {"empty": "", "folder": str(tmp_path), "missing folder": str(tmp_path / "no" / "page.pcx")}[kind]

    def no_work(*_args, **_kwargs):
        raise AssertionError("the page was made")

    monkeypatch.setattr(tolvan16._tolvan16, "write_page", no_work)
    with pytest.raises((ValueError, OSError)) as e:
        tolvan16.save(many_colours(), target)
    if kind != "empty":
        assert isinstance(e.value, OSError) and e.value.filename == target, e.value
    assert sorted(os.listdir(tmp_path)) == []


CONVERT_CASES = {
    "defaults": ({}, []),
    "options": ({"colors": 6, "dither": "ordered", "dpi": (150, 300), "screen": (800, 600),
                 "background": "#3366cc"},
                ["--colors", "6", "--dither", "ordered", "--dpi", "150,300", "--screen", "800,600",
                 "--background", "#3366cc"]),
    "named palette": ({"palette": "ega", "colors": 8}, ["--palette", "ega", "--colors", "8"]),
    "dither strength": ({"dither_strength": 45}, ["--dither-strength", "45"]),
    "ordered at a strength": ({"dither": "ordered", "dither_strength": 70, "palette": "vga"},
                              ["--dither", "ordered", "--dither-strength", "70", "--palette", "vga"]),
    "no strength": ({"dither_strength": 0}, ["--dither", "none"]),
}


@pytest.mark.parametrize("case", CONVERT_CASES)
@pytest.mark.parametrize("picture", ["rgba.png", "photo.jpg"])
def test_convert_gives_the_tools_page(tolvan16, tmp_path, run, case, picture):
    from PIL import Image

    src = tmp_path / picture
    if picture.endswith(".png"):
        rgba = np.concatenate([many_colours(), np.tile(np.arange(0, 256, 4, dtype=np.uint8), 4)[
            None, :many_colours().shape[1], None].repeat(many_colours().shape[0], 0)], axis=2)
        Image.fromarray(rgba, "RGBA").save(src)
    else:
        Image.fromarray(np.tile(many_colours(), (4, 4, 1))).save(src, quality=80, dpi=(200, 200))
    options, flags = CONVERT_CASES[case]
    run("write", str(src), "-o", str(tmp_path / "tool.pcx"), *flags)
    how = tolvan16.convert(src, tmp_path / "py.pcx", **options)
    assert (tmp_path / "py.pcx").read_bytes() == (tmp_path / "tool.pcx").read_bytes()
    assert "x" in how and "dpi" in how
    with pytest.raises(tolvan16.Error, match="exists"):
        tolvan16.convert(src, tmp_path / "py.pcx", **options)
    tolvan16.convert(src, tmp_path / "py.pcx", force=True, **options)


def test_convert_refuses_what_the_tool_refuses(tolvan16, tmp_path):
    (tmp_path / "text.txt").write_text("not a picture")
    with pytest.raises(tolvan16.Error, match="text.txt"):
        tolvan16.convert(tmp_path / "text.txt", tmp_path / "out.pcx")
    with pytest.raises(ValueError):
        tolvan16.convert(tmp_path / "text.txt", tmp_path / "out.pcx", scan_scale=3)
    with pytest.raises(ValueError, match="dither_strength"):
        tolvan16.convert(tmp_path / "text.txt", tmp_path / "out.pcx", dither_strength=101)
    assert not (tmp_path / "out.pcx").exists()


def test_an_unknown_isa_is_said_at_import(tolvan16):
    said = _python("import warnings\nwarnings.simplefilter('always')\nimport tolvan16",
                   env={"TOLVAN16_ISA": "avx"})
    assert said.returncode == 0, said.stderr
    assert "RuntimeWarning" in said.stderr and 'TOLVAN16_ISA="avx" names no instruction set' in said.stderr
    quiet = _python("import warnings\nwarnings.simplefilter('error')\nimport tolvan16", env={"TOLVAN16_ISA": "sse2"})
    assert quiet.returncode == 0, quiet.stderr


@pytest.mark.parametrize("orientation,flags", [(True, []), (False, ["--no-orientation"])])
def test_convert_turns_a_photo_upright_as_the_tool_does(tolvan16, tmp_path, run, orientation, flags):
    from PIL import Image

    src = tmp_path / "turned.jpg"
    picture = Image.fromarray(np.tile(many_colours(), (2, 3, 1)))
    exif = Image.Exif()
    exif[0x0112] = 6  # stored turned a quarter left: shown a quarter right
    picture.save(src, quality=90, exif=exif.tobytes())
    run("write", str(src), "-o", str(tmp_path / "tool.pcx"), *flags)
    tolvan16.convert(src, tmp_path / "py.pcx", orientation=orientation)
    assert (tmp_path / "py.pcx").read_bytes() == (tmp_path / "tool.pcx").read_bytes()
    header = tolvan16.read_header(str(tmp_path / "py.pcx"))
    stored = (picture.width, picture.height)
    assert (header["width"], header["height"]) == (stored[::-1] if orientation else stored)
