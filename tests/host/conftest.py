"""Shared fixtures of the tool's tests (pytest).

The tool under test comes from TOLVAN16_TOOL (CTest sets it to the build's
tolvan16); each test runs in a folder of its own (pytest's tmp_path).  Run
one case alone with

    TOLVAN16_TOOL=build/default/bin/tolvan16 /usr/bin/python3 -m pytest \
        tests/host/test_write.py::test_name

or through CTest: ctest --preset default -R 'host.test_write.test_name'.
"""
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("TOLVAN16_TOOL")
    if not path:
        pytest.fail("TOLVAN16_TOOL names no tool: set it to the build's tolvan16")
    return os.path.abspath(path)


class Run:
    """One run of the tool: its status and its output."""

    def __init__(self, p):
        self.status = p.returncode
        self.out = p.stdout
        self.err = p.stderr.decode(errors="replace")

    def __repr__(self):
        return f"status {self.status}, stderr {self.err!r}"


@pytest.fixture
def run(tool, tmp_path, monkeypatch):
    """run(*args, stdin=None, cwd=tmp_path, env=None) -> Run, in the test's own folder."""
    monkeypatch.chdir(tmp_path)

    def go(*args, stdin=None, cwd=None, env=None, timeout=120):
        e = dict(os.environ)
        if env:
            e.update(env)
        p = subprocess.run([tool, *map(str, args)], input=stdin, capture_output=True,
                           cwd=cwd or tmp_path, env=e, timeout=timeout)
        return Run(p)

    return go


# ---- reading pages back, and making inputs --------------------------------------


@pytest.fixture(scope="session")
def netpbm():
    """netpbm(*args, stdin=None) -> bytes: a netpbm program's standard output.

    The program must succeed; its standard error is in the failure."""

    def go(*args, stdin=None):
        p = subprocess.run([str(a) for a in args], input=stdin, capture_output=True)
        assert p.returncode == 0, f"{' '.join(map(str, args))}: {p.stderr.decode(errors='replace')}"
        return p.stdout

    return go


def rgb_of(image):
    """The pixels of a Pillow image as a list of (r, g, b)."""
    return list(image.convert("RGB").getdata())


@pytest.fixture(scope="session")
def pixels_of():
    """pixels_of(bytes or path) -> ((width, height), [(r, g, b), ...]), through Pillow."""
    import io

    from PIL import Image

    def go(data):
        with Image.open(io.BytesIO(data) if isinstance(data, bytes) else data) as im:
            return im.size, rgb_of(im)

    return go


@pytest.fixture(scope="session")
def read_page(netpbm, pixels_of):
    """read_page(path) -> [(r, g, b), ...]: a PCX page as pcxtoppm and as Pillow
    read it, which must agree (the tool never reads its own pages here)."""

    def go(path):
        by_netpbm = pixels_of(netpbm("pcxtoppm", path))
        by_pillow = pixels_of(path)
        assert by_netpbm == by_pillow, f"{path}: pcxtoppm and Pillow read different pixels"
        return by_netpbm[1]

    return go


@pytest.fixture(scope="session")
def pcx_header():
    """pcx_header(path) -> the fields of a PCX file's 128-byte header that the tests look at."""
    import struct

    def go(path):
        with open(path, "rb") as f:
            h = f.read(128)
        assert len(h) == 128, f"{path}: {len(h)} bytes, shorter than a header"
        return {
            "window": struct.unpack_from("<4H", h, 4),
            "dpi": struct.unpack_from("<2H", h, 12),
            "palette": [tuple(h[16 + 3 * k:19 + 3 * k]) for k in range(16)],
            "bits_planes": (h[3], h[65]),
            "screen": struct.unpack_from("<2H", h, 70),
        }

    return go


def leftovers(folder):
    """Temporary files of outputs (.NAME.tmp-XXXXXX, or any dot file) under folder."""
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*")
                  if p.name.startswith(".") or ".tmp" in p.name)


@pytest.fixture
def no_leftovers(tmp_path):
    """After the test, no temporary file of an output is left in its folder
    (use it with pytest.mark.usefixtures)."""
    yield
    left = leftovers(tmp_path)
    assert not left, f"temporary files left: {left}"
