"""The command-line tool as a user runs it: the command line, outputs that are
never half-written or lost, bad inputs, batches, a large page and its
interrupts, demo and about."""
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

import pytest

pytestmark = pytest.mark.usefixtures("no_leftovers")

COMMANDS = ("write", "decode", "info", "demo", "about")

# 5 x 3, plain: the colours of its first row and the start of the second as
# pcxtoppm | pnmtoplainpnm prints them back.
SMALL_PPM = (b"P3\n5 3\n255\n255 0 0  0 255 0  0 0 255  255 255 255  0 0 0\n"
             b"0 0 0 1 1 1 2 2 2 3 3 3 4 4 4\n9 9 9 8 8 8 7 7 7 6 6 6 5 5 5\n")
SMALL_BACK = "P3 5 3 255 255 0 0 0 255 0 0 0 255 255 255 255 0 0 0 0 0 0 1 1 1"


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, idat):
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(idat)) + png_chunk(b"IEND", b""))


@pytest.fixture
def inputs(tmp_path, netpbm):
    """Small inputs, good and bad, in the test's folder."""
    (tmp_path / "small.ppm").write_bytes(SMALL_PPM)
    good = png(20, 20, 2, b"".join(b"\0" + bytes(range(60)) for _ in range(20)))
    (tmp_path / "good.png").write_bytes(good)
    (tmp_path / "trunc.png").write_bytes(good[:70])
    # A header that claims far more pixels than the file holds (and than memory would).
    (tmp_path / "huge.png").write_bytes(png(20000, 30000, 6, b"\0" * 100))
    (tmp_path / "wide.png").write_bytes(png(30000, 2, 2, b"\0" * 2 * 90001))
    (tmp_path / "empty.png").write_bytes(b"")
    (tmp_path / "text.txt").write_bytes(b"hello, world\n")
    (tmp_path / "adir").mkdir()
    photo = netpbm("pnmtojpeg", stdin=b"P6\n64 48\n255\n" + bytes((0x80, 0x40, 0x20)) * 64 * 48)
    (tmp_path / "photo.jpg").write_bytes(photo)
    # A JPEG cut short in its tables, before its scan.
    assert 400 < photo.index(b"\xff\xda")
    (tmp_path / "trunc.jpg").write_bytes(photo[:400])
    (tmp_path / "victim.pcx").write_bytes(b"precious\n")
    return tmp_path


# ---- the command line --------------------------------------------------------


def test_help_lists_the_commands_and_exit_statuses(run):
    r = run("--help")
    assert r.status == 0, r
    for command in COMMANDS:
        assert command.encode() in r.out
    assert b"Exit status: 0 success, 1" in r.out


@pytest.mark.parametrize("command", COMMANDS)
def test_command_help_has_examples_and_exit_statuses(run, command):
    r = run(command, "--help")
    assert r.status == 0, r
    assert b"Examples:" in r.out
    assert b"Exit status" in r.out


def test_version_gives_the_tools_and_the_drivers(run):
    r = run("--version")
    assert r.status == 0, r
    assert re.search(rb"^tolvan16 [0-9]", r.out, re.M), r.out
    assert re.search(rb"^driver: .*Ver", r.out, re.M), r.out


@pytest.mark.parametrize("args", [
    pytest.param([], id="no-command"),
    pytest.param(["frobnicate"], id="unknown-command"),
    pytest.param(["write", "a.png"], id="write-one-file"),
    pytest.param(["write", "a.png", "b.png", "c.pcx"], id="several-inputs-without-o"),
    pytest.param(["write", "--dpi", "0", "a.png", "b.pcx"], id="dpi-0"),
    pytest.param(["write", "--dither", "fancy", "a.png", "b.pcx"], id="unknown-dither"),
    pytest.param(["write", "--background", "pink", "a.png", "b.pcx"], id="unknown-background"),
])
def test_usage_error(run, args):
    r = run(*args)
    assert r.status == 2, r


def test_missing_driver_is_named(run):
    r = run("--driver", "/nonexistent/libx.so", "about")
    assert r.status == 1, r
    assert "cannot load the driver" in r.err


# ---- a good page, and outputs that are kept ------------------------------------


def test_small_page_reads_back_in_pcxtoppm(run, inputs, netpbm):
    r = run("write", "small.ppm", "small.pcx")
    assert r.status == 0, r
    back = " ".join(netpbm("pnmtoplainpnm", stdin=netpbm("pcxtoppm", "small.pcx")).decode().split())
    assert back.startswith(SMALL_BACK), back[:80]


def test_existing_output_is_kept(run, inputs):
    (inputs / "kept.pcx").write_bytes(b"precious\n")
    r = run("write", "small.ppm", "kept.pcx")
    assert r.status == 1, r
    assert "kept.pcx: exists; it is kept" in r.err
    assert (inputs / "kept.pcx").read_bytes() == b"precious\n"


def test_force_replaces_the_output(run, inputs):
    (inputs / "kept.pcx").write_bytes(b"precious\n")
    assert run("write", "small.ppm", "small.pcx").status == 0
    r = run("write", "--force", "small.ppm", "kept.pcx")
    assert r.status == 0, r
    assert (inputs / "kept.pcx").read_bytes() == (inputs / "small.pcx").read_bytes()


def test_write_to_standard_output_gives_the_page(run, inputs):
    assert run("write", "small.ppm", "small.pcx").status == 0
    r = run("write", "small.ppm", "-")
    assert r.status == 0, r
    assert r.out == (inputs / "small.pcx").read_bytes()


# ---- bad inputs and outputs: one line naming the file, status 1, nothing left ----


@pytest.mark.parametrize("args,words", [
    pytest.param("--force nothere.png victim.pcx", "nothere.png: cannot open: No such file", id="missing-file"),
    pytest.param("--force adir victim.pcx", "adir: is a directory", id="a-directory"),
    pytest.param("--force empty.png victim.pcx", "empty.png: is empty", id="empty-input"),
    pytest.param("--force text.txt victim.pcx", "text.txt: not an image this tool reads", id="none-of-the-formats"),
    pytest.param("--force trunc.png victim.pcx", "trunc.png: not a readable PNG", id="truncated-png"),
    pytest.param("--force trunc.jpg victim.pcx", "trunc.jpg: not a readable JPEG", id="truncated-jpeg"),
    pytest.param("--force huge.png victim.pcx", "huge.png: the header claims 20000 x 30000 pixels",
                 id="more-pixels-than-the-file-holds"),
    pytest.param("--force wide.png victim.pcx", "at most 21328 pixels wide", id="wider-than-the-driver-writes"),
    pytest.param("good.png nodir/x.pcx", "nodir/x.pcx: cannot create a file in nodir", id="output-folder-missing"),
    pytest.param("good.png /dev/full", "/dev/full: cannot write: No space left on device", id="a-full-device"),
    pytest.param("--palette text.txt good.png x.pcx", "--palette text.txt: not a palette", id="not-a-palette"),
])
def test_bad_input_or_output(run, inputs, args, words):
    before = sorted(os.listdir(inputs))
    r = run("write", *args.split())
    assert r.status == 1, r
    assert len(r.err.splitlines()) == 1, r
    assert words in r.err, r
    assert (inputs / "victim.pcx").read_bytes() == b"precious\n"
    assert sorted(os.listdir(inputs)) == before, "the failed write left a file"


def test_missing_palette_is_a_usage_error_naming_the_palettes(run, inputs):
    """A palette that is neither a name nor a file is taken for a misspelt name."""
    before = sorted(os.listdir(inputs))
    r = run("write", "--palette", "nothere.gpl", "good.png", "x.pcx")
    assert r.status == 2, r
    assert len(r.err.splitlines()) == 1, r
    assert r.err.startswith("tolvan16: --palette nothere.gpl: "), r
    assert "vga" in r.err, r
    assert sorted(os.listdir(inputs)) == before, "a page was written although its palette could not be read"


@pytest.fixture
def as_nobody(tool):
    """(command prefix, folder): permissions mean nothing to root, so as root
    the tool runs as nobody, in a folder that nobody can enter."""
    if os.getuid() != 0:
        folder = tempfile.mkdtemp(prefix="tv-perm-")
        yield [tool], folder
    else:
        setpriv = shutil.which("setpriv")
        if not setpriv:
            pytest.skip("running as root without setpriv: permissions cannot be tested")
        folder = tempfile.mkdtemp(prefix="tv-perm-")
        os.chmod(folder, 0o755)
        yield [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", tool], folder
    for root, dirs, _ in os.walk(folder):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    shutil.rmtree(folder)


def test_read_only_folder_is_refused(inputs, as_nobody):
    prefix, folder = as_nobody
    os.mkdir(os.path.join(folder, "ro"))
    shutil.copy(inputs / "good.png", os.path.join(folder, "ro"))
    os.chmod(os.path.join(folder, "ro"), 0o555)
    p = subprocess.run(prefix + ["write", "ro/good.png", "ro/x.pcx"], cwd=folder, capture_output=True)
    assert p.returncode != 0, "writing into a read-only folder succeeded"
    assert "ro/x.pcx: cannot create a file in ro: Permission denied" in p.stderr.decode(), p.stderr
    assert os.listdir(os.path.join(folder, "ro")) == ["good.png"]


def test_unreadable_input_is_refused(inputs, as_nobody):
    prefix, folder = as_nobody
    secret = os.path.join(folder, "secret.png")
    shutil.copy(inputs / "good.png", secret)
    os.chmod(secret, 0)
    p = subprocess.run(prefix + ["write", "secret.png", "/dev/null"], cwd=folder, capture_output=True)
    assert p.returncode != 0, "an unreadable file was read"
    assert "secret.png: cannot open: Permission denied" in p.stderr.decode(), p.stderr


# ---- batches ----------------------------------------------------------------------


def test_batch_names_its_failure_and_writes_the_rest(run, inputs, netpbm):
    (inputs / "pages").mkdir()
    r = run("write", "-o", "pages", "good.png", "trunc.png", "small.ppm", "photo.jpg", "-j", "3")
    assert r.status == 1, r
    for page in ("good", "small", "photo"):
        assert (inputs / "pages" / f"{page}.pcx").stat().st_size > 0
    netpbm("pcxtoppm", inputs / "pages" / "good.pcx")
    assert "trunc.png: not a readable PNG" in r.err
    assert "1 of 4 inputs failed: trunc.png" in r.err
    assert not (inputs / "pages" / "trunc.pcx").exists()


def test_batch_over_existing_pages_fails(run, inputs):
    (inputs / "pages").mkdir()
    assert run("write", "-o", "pages", "good.png", "small.ppm").status == 0
    (inputs / "pages" / "small.pcx").write_bytes(b"precious\n")
    r = run("write", "-o", "pages", "good.png", "small.ppm")
    assert r.status == 1, r
    assert (inputs / "pages" / "small.pcx").read_bytes() == b"precious\n"


def test_batch_force_verbose_names_each_file(run, inputs):
    (inputs / "pages").mkdir()
    assert run("write", "-o", "pages", "good.png", "small.ppm").status == 0
    r = run("write", "-o", "pages", "--force", "-v", "good.png", "small.ppm")
    assert r.status == 0, r
    assert "small.ppm: -> pages/small.pcx: 5 x 3" in r.err


def test_batch_into_a_missing_folder_makes_it_and_says_so(run, inputs, netpbm):
    r = run("write", "-o", "nowhere/deeper", "good.png", "small.ppm")
    assert r.status == 0, r
    assert "made the folder nowhere/deeper" in r.err
    for page in ("good", "small"):
        netpbm("pcxtoppm", inputs / "nowhere" / "deeper" / f"{page}.pcx")


def test_one_input_with_o_names_the_page(run, inputs, netpbm):
    r = run("write", "-o", "nowhere", "good.png")
    assert r.status == 0, r
    netpbm("pcxtoppm", inputs / "nowhere")


# ---- a large page: streamed, and interrupted ------------------------------------


@pytest.fixture
def large_pbm(tmp_path):
    """21,328 x 4,000 pixels of one colour, a raw PBM of 10 MB: 85 million
    pixels, as many bytes of indices and four times that of RGBA."""
    path = tmp_path / "large.pbm"
    path.write_bytes(b"P4\n21328 4000\n" + bytes(2666 * 4000))
    return path


def peak_kb(args, cwd):
    """(status, peak resident size in KB) of one run."""
    p = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, usage.ru_maxrss


def test_large_page_needs_no_more_memory_than_a_small_one(tool, tmp_path, large_pbm):
    """Writing it needs the memory of a small page, give or take 32 MB."""
    (tmp_path / "small.ppm").write_bytes(SMALL_PPM)
    status_small, kb_small = peak_kb([tool, "write", "small.ppm", "small.pcx"], tmp_path)
    status_large, kb_large = peak_kb([tool, "write", "large.pbm", "large.pcx"], tmp_path)
    assert (status_small, status_large) == (0, 0)
    assert kb_large - kb_small < 32768, f"the large page took {kb_large} KB at its peak, the small one {kb_small} KB"
    with open(tmp_path / "large.pcx", "rb") as f:
        assert struct.unpack("<2H", f.read(12)[8:12]) == (21327, 3999), "the large page's window is wrong"


def default_signals():
    # The tool leaves a signal that was ignored when it started ignored (as
    # under nohup): give it the default ones whatever ran these tests.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_interrupt_keeps_the_existing_page(tool, tmp_path, large_pbm, sig):
    (tmp_path / "large.pcx").write_bytes(b"precious\n")
    p = subprocess.Popen([tool, "write", "--force", "large.pbm", "large.pcx"], cwd=tmp_path,
                         stderr=subprocess.DEVNULL, preexec_fn=default_signals)
    def page_begun():
        """The page's file exists: named, or unnamed (O_TMPFILE) and open in the folder."""
        if glob.glob(str(tmp_path / ".large.pcx.tmp-*")):
            return True
        try:
            links = [os.readlink(f"/proc/{p.pid}/fd/{fd}") for fd in os.listdir(f"/proc/{p.pid}/fd")]
        except OSError:
            return False
        return any(link.startswith(str(tmp_path) + "/") and link.endswith(" (deleted)") for link in links)

    try:
        for _ in range(2000):
            if page_begun():
                break
            time.sleep(0.005)
        assert page_begun(), "no temporary file appeared"
        p.send_signal(sig)
    finally:
        status = p.wait(timeout=60)
    assert status < 0 or status > 128, f"the tool ended with {status}, not by the signal"
    assert (tmp_path / "large.pcx").read_bytes() == b"precious\n", "the existing page was lost"


# ---- demo and about -----------------------------------------------------------------


def test_demo_shows_the_header(run):
    r = run("demo", "card.pcx")
    assert r.status == 0, r
    assert re.search(rb"Width *321", r.out), r.out
    assert re.search(rb"Height *241", r.out), r.out


def test_demo_page_has_8_to_16_colours(run, tmp_path, read_page):
    assert run("demo", "card.pcx").status == 0
    colours = len(set(read_page(tmp_path / "card.pcx")))
    assert 8 <= colours <= 16, f"the demo page has {colours} colours"


def test_demo_keeps_its_page(run, tmp_path):
    (tmp_path / "card.pcx").write_bytes(b"precious\n")
    r = run("demo", "card.pcx")
    assert r.status == 1, r
    assert (tmp_path / "card.pcx").read_bytes() == b"precious\n"


def test_about_shows_the_box(run):
    r = run("about")
    assert r.status == 0, r
    assert b"Ver" in r.out


def test_about_svg_draws_the_box(run, tmp_path):
    r = run("about", "--svg", "about.svg")
    assert r.status == 0, r
    assert "<svg" in (tmp_path / "about.svg").read_text()
