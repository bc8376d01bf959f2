"""Where `write` puts its pages, and what it never writes over.

The page's name on the command line, -o FILE and -o DIR; never over one of
the inputs, never onto a block device, a link at the output is an existing
entry; --skip-existing; -j; `about --svg` through the same safe output; no
temporary file left by a signal at the instant one is created (a shim,
tv_output_shim.so, preloaded into the tool); progress on a terminal only.
"""
import os
import pty
import re
import shutil
import signal
import stat
import subprocess
import time

import pytest

from conftest import leftovers


def ppm(width, height, seed=0):
    """A raw PPM of more than 16 colours when it has more than 16 pixels."""
    px = bytes((x * 37 + y * 91 + c * 53 + seed) % 256 for y in range(height) for x in range(width) for c in range(3))
    return b"P6 %d %d 255\n" % (width, height) + px


@pytest.fixture
def pics(tmp_path):
    """a.ppm, b.ppm and c.ppm (small pictures), and a.jpg and b.jpg (JPEGs by name and content)."""
    from PIL import Image

    for i, name in enumerate("abc"):
        (tmp_path / f"{name}.ppm").write_bytes(ppm(6, 4, seed=i))
    for i, name in enumerate("ab"):
        Image.new("RGB", (8, 8), (40 * i, 90, 200)).save(tmp_path / f"{name}.jpg", quality=90)
    return tmp_path


def snapshot(folder):
    """Every regular file under folder with its bytes, and every link with its target."""
    out = {}
    for p in sorted(folder.rglob("*")):
        if p.is_symlink():
            out[str(p.relative_to(folder))] = ("link", os.readlink(p))
        elif p.is_file():
            out[str(p.relative_to(folder))] = p.read_bytes()
    return out


# ---- which name is the page ------------------------------------------------------


@pytest.mark.parametrize("args, words", [
    pytest.param("--force a.jpg b.jpg", "name the output with -o", id="two-jpegs-from-a-glob"),
    pytest.param("--force a.ppm a.ppm", "name the output with -o", id="the-input-twice"),
    pytest.param("a.ppm b.ppm c.pcx", "name it with -o DIR", id="several-inputs-without-o"),
    pytest.param("a.ppm", "name the page", id="no-page-named"),
    pytest.param("a.ppm b.ppm -o a.ppm", "not a folder", id="several-inputs-to-a-file"),
])
def test_a_name_that_is_not_a_page_is_a_usage_error(run, pics, args, words):
    before = snapshot(pics)
    r = run("write", *args.split())
    assert r.status == 2, r
    assert words in r.err and r.err.count("\n") == 1, r
    assert snapshot(pics) == before, "a file changed"


@pytest.mark.parametrize("page", ["out.pcx", "OUT.PCX", "out.Pcx"])
def test_a_second_name_ending_in_pcx_is_the_page(run, pics, read_page, page):
    r = run("write", "a.ppm", page)
    assert r.status == 0, r
    assert len(read_page(pics / page)) == 24


def test_a_device_is_a_page_without_force(run, pics):
    r = run("write", "a.ppm", "/dev/null")
    assert r.status == 0, r


def test_o_file_for_one_input(run, pics, read_page):
    for page in ("page.pcx", "page-without-ending"):
        r = run("write", "a.ppm", "-o", page)
        assert r.status == 0, r
        assert len(read_page(pics / page)) == 24
    r = run("write", "a.ppm", "-o", "-")
    assert r.status == 0 and r.out[:1] == b"\x0a", r


def test_o_dir_is_made_with_its_parents(run, pics, read_page):
    r = run("write", "a.ppm", "b.ppm", "-o", "deep/er/pages")
    assert r.status == 0, r
    assert "made the folder deep/er/pages" in r.err, r
    for name in "ab":
        assert len(read_page(pics / "deep/er/pages" / f"{name}.pcx")) == 24
    # One input into a folder: named with a trailing slash, or an existing one.
    assert run("write", "c.ppm", "-o", "one/").status == 0
    assert len(read_page(pics / "one/c.pcx")) == 24
    assert run("write", "a.ppm", "-o", "one").status == 0
    assert len(read_page(pics / "one/a.pcx")) == 24


# ---- never over an input ---------------------------------------------------------


@pytest.mark.parametrize("setup, args, output, input_name", [
    pytest.param(None, "--force in.pcx in.pcx", "in.pcx", "in.pcx", id="the-same-name"),
    pytest.param("symlink", "--force in.pcx link.pcx", "link.pcx", "in.pcx", id="a-link-to-the-input"),
    pytest.param("hardlink", "--force in.pcx hard.pcx", "hard.pcx", "in.pcx", id="a-hard-link"),
    pytest.param(None, "--force ./in.pcx in.pcx", "in.pcx", "./in.pcx", id="another-spelling"),
    pytest.param(None, "--force --palette in.pcx a.ppm in.pcx", "in.pcx", "in.pcx", id="the-palette-file"),
    pytest.param("folder", "--force d/in.pcx a.ppm -o d", "d/in.pcx", "d/in.pcx", id="o-dir-over-an-input"),
])
def test_never_over_an_input(run, pics, setup, args, output, input_name):
    assert run("write", "a.ppm", "in.pcx").status == 0
    if setup == "symlink":
        os.symlink("in.pcx", pics / "link.pcx")
    elif setup == "hardlink":
        os.link(pics / "in.pcx", pics / "hard.pcx")
    elif setup == "folder":
        (pics / "d").mkdir()
        os.rename(pics / "in.pcx", pics / "d/in.pcx")
    before = snapshot(pics)
    r = run("write", *args.split())
    assert r.status == 1, r
    line = f"tolvan16: {output}: is the same file as the input {input_name}"
    assert line in r.err, r
    after = snapshot(pics)
    if setup == "folder":  # the batch's other page is written all the same
        assert after.pop("d/a.pcx", None), "the other page of the batch was not written"
    assert after == before, "a file changed"
    assert not leftovers(pics)


def test_standard_output_leading_to_the_input(tool, pics):
    assert subprocess.run([tool, "write", "a.ppm", "in.pcx"], cwd=pics).returncode == 0
    before = (pics / "in.pcx").read_bytes()
    with open(pics / "in.pcx", "rb") as stdin, open(pics / "in.pcx", "ab") as stdout:
        p = subprocess.run([tool, "write", "-", "-"], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, cwd=pics)
    assert p.returncode == 1, p.stderr
    assert b"is the same file as the input standard input" in p.stderr
    assert (pics / "in.pcx").read_bytes() == before


# ---- an existing entry that is not a page -----------------------------------------


def test_a_link_to_nothing_is_an_existing_entry(run, pics, read_page):
    os.symlink("missing.pcx", pics / "out.pcx")
    r = run("write", "a.ppm", "out.pcx")
    assert r.status == 1, r
    assert "out.pcx: exists, a link to the missing missing.pcx; it is kept" in r.err, r
    assert "appeared" not in r.err
    assert os.readlink(pics / "out.pcx") == "missing.pcx" and not (pics / "missing.pcx").exists()
    r = run("write", "--force", "a.ppm", "out.pcx")
    assert r.status == 0, r
    assert not os.path.islink(pics / "out.pcx") and len(read_page(pics / "out.pcx")) == 24
    assert not leftovers(pics)


@pytest.fixture
def block_device(tmp_path):
    """(path of a block device, its first 64 KB as they must stay).

    As root: a loop device over a file of the test's own.  Otherwise: a
    block device of the machine that this user cannot write to anyway."""
    if os.geteuid() == 0:
        if not shutil.which("losetup"):
            pytest.skip("no losetup to make a loop device")
        image = tmp_path / "disk.img"
        image.write_bytes(b"\xa5" * 65536)
        p = subprocess.run(["losetup", "-f", "--show", str(image)], capture_output=True, text=True)
        if p.returncode != 0:
            pytest.skip(f"no loop device here: {p.stderr.strip()}")
        device = p.stdout.strip()
        try:
            yield device, b"\xa5" * 65536
        finally:
            subprocess.run(["losetup", "-d", device], check=True)
        return
    for name in sorted(os.listdir("/dev")):
        path = f"/dev/{name}"
        try:
            if stat.S_ISBLK(os.stat(path).st_mode) and os.access(path, os.R_OK) and not os.access(path, os.W_OK):
                with open(path, "rb") as f:
                    yield path, f.read(65536)
                return
        except OSError:
            continue
    pytest.skip("no loop device (not root) and no readable block device")


@pytest.mark.parametrize("force", [[], ["--force"]], ids=["without-force", "with-force"])
@pytest.mark.parametrize("through_link", [False, True], ids=["its-name", "a-link"])
def test_never_onto_a_block_device(run, pics, block_device, force, through_link):
    device, first_bytes = block_device
    out = device
    if through_link:
        os.symlink(device, pics / "disk.pcx")
        out = "disk.pcx"
    r = run("write", *force, "a.ppm", out)
    assert r.status == 1, r
    assert f"{out}: is a block device; pages are never written to one" in r.err, r
    with open(device, "rb") as f:
        assert f.read(65536) == first_bytes, "the device was written"
    if through_link:
        assert os.readlink(pics / "disk.pcx") == device


# ---- --skip-existing and -j --------------------------------------------------------------


def test_skip_existing_counts_apart(run, pics):
    (pics / "pages").mkdir()
    (pics / "pages/b.pcx").write_bytes(b"an older page")
    r = run("write", "a.ppm", "b.ppm", "c.ppm", "-o", "pages", "--skip-existing", "-v")
    assert r.status == 0, r
    assert r.err.splitlines()[-1] == "tolvan16: wrote 2 pages, skipped 1", r
    assert "b.ppm: skipped: pages/b.pcx exists" in r.err
    assert (pics / "pages/b.pcx").read_bytes() == b"an older page"
    assert (pics / "pages/a.pcx").exists() and (pics / "pages/c.pcx").exists()
    # Run again: everything skipped is still a success.
    r = run("write", "a.ppm", "b.ppm", "c.ppm", "-o", "pages", "--skip-existing")
    assert r.status == 0 and r.err == "tolvan16: wrote 0 pages, skipped 3\n", r
    # A failure among skipped pages still fails.
    (pics / "bad.ppm").write_bytes(b"P6 9 9 255\n")
    r = run("write", "a.ppm", "bad.ppm", "-o", "pages", "--skip-existing")
    assert r.status == 1, r
    assert "1 of 2 inputs failed: bad.ppm (skipped 1 whose pages exist)" in r.err, r


@pytest.mark.parametrize("jobs", ["0", "1", "100000", "123456789012345"])
def test_jobs(run, pics, jobs):
    (pics / "pages").mkdir()
    r = run("write", "a.ppm", "b.ppm", "c.ppm", "-o", "pages", "-j", jobs)
    assert r.status == 0, r
    assert sorted(os.listdir(pics / "pages")) == ["a.pcx", "b.pcx", "c.pcx"]


def test_help_states_the_rules(run):
    text = run("write", "--help").out.decode()
    flat = " ".join(text.split())
    for words in ("0 (the default) is one per core", "at most 2 per core", "a missing folder is made",
                  "--skip-existing", "nor onto a block device", "--force or not", "name it with -o"):
        assert words in flat, words


# ---- about --svg ------------------------------------------------------------------


def test_about_svg_keeps_an_existing_file(run, tmp_path):
    (tmp_path / "about.svg").write_bytes(b"precious")
    r = run("about", "--svg", "about.svg")
    assert r.status == 1, r
    assert "about.svg: exists; it is kept" in r.err
    assert (tmp_path / "about.svg").read_bytes() == b"precious"
    r = run("about", "--svg", "about.svg", "--force")
    assert r.status == 0, r
    assert b"<svg" in (tmp_path / "about.svg").read_bytes()
    assert not leftovers(tmp_path)


# ---- a signal the instant a temporary file is created ------------------------------


@pytest.fixture(scope="session")
def shim(tool):
    path = os.path.join(os.path.dirname(tool), "tv_output_shim.so")
    if not os.path.exists(path):
        pytest.fail(f"{path} is missing: build the tests (tv_output_shim)")
    return path


@pytest.mark.parametrize("to, inputs, jobs", [
    pytest.param("thread", ["big.ppm"], "1", id="to-the-creating-thread"),
    pytest.param("process", ["big.ppm", "a.ppm"], "2", id="to-the-process-from-a-worker"),
])
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1],
                         ids=["TERM", "INT", "HUP", "QUIT", "USR1"])
@pytest.mark.parametrize("unnamed", [True, False], ids=["hidden-link-of-an-unnamed-file", "named-temporary"])
def test_signal_as_a_temporary_file_is_created(tool, pics, shim, to, inputs, jobs, sig, unnamed):
    """The temporary name appears (an unnamed file linked to a hidden name on its
    way over the existing page, or a named temporary where the file system
    cannot make unnamed files) and the signal comes that instant."""
    if to == "process" and "thread" in os.environ.get("TV_SANITIZE", ""):
        pytest.skip("ThreadSanitizer holds a signal sent to the whole process until its runtime's own safe "
                    "point, and its runtime can fail as the process dies (a CHECK in its allocator); the "
                    "ordinary and AddressSanitizer builds run this case")
    (pics / "big.ppm").write_bytes(ppm(64, 64))
    (pics / "pages").mkdir()
    (pics / "pages/big.pcx").write_bytes(b"precious")
    env = dict(os.environ, LD_PRELOAD=shim, TV_SHIM_SIGNAL=str(int(sig)), TV_SHIM_TO=to,
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0:handle_abort=0")
    if not unnamed:
        env["TV_SHIM_NO_TMPFILE"] = "1"
    p = subprocess.run([tool, "write", "--force", "-j", jobs, *inputs, "-o", "pages"], cwd=pics, env=env,
                       capture_output=True, timeout=120)
    assert p.returncode == -sig, f"status {p.returncode}, stderr {p.stderr!r}"
    assert not leftovers(pics), "a temporary file was left"
    got = (pics / "pages/big.pcx").read_bytes()
    if to == "process" and got != b"precious":
        # A signal to the process may be handled on another thread while
        # the worker goes on and puts its page in place: then the page is
        # whole, never a part of one.
        subprocess.run([tool, "write", "big.ppm", "-o", "whole.pcx"], cwd=pics, check=True, capture_output=True)
        assert got == (pics / "whole.pcx").read_bytes(), "the page is neither the old file nor a whole page"
    else:
        assert got == b"precious"


# ---- a signal or a file-size limit in the middle of a large page ----------------


def pgm_header(width, height):
    return b"P5 %d %d 255\n" % (width, height)


def holds_a_file_in(pid, folder):
    """Whether process pid has a file of folder open (an unnamed one included)."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(str(folder) + "/"):
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def stopped(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


@pytest.fixture(scope="module")
def large_page_input(tmp_path_factory):
    """A 3,000 x 1,000 picture of many colours, and how many writes its page takes."""
    folder = tmp_path_factory.mktemp("large")
    width, height = 3000, 1000
    row = bytes((x * 37 + (x // 7) * 11 + c * 101) % 256 for x in range(width) for c in range(3))
    (folder / "in.ppm").write_bytes(b"P6 %d %d 255\n" % (width, height) + row * height)
    return folder / "in.ppm"


@pytest.mark.parametrize("instant", [1, 2, 8, 40], ids=["first-write", "second-write", "8th-write", "40th-write"])
@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGQUIT, signal.SIGUSR1, signal.SIGTERM],
                         ids=["KILL", "QUIT", "USR1", "TERM"])
@pytest.mark.parametrize("unnamed", [True, False], ids=["unnamed", "named-temporary"])
def test_a_signal_while_a_page_is_written_leaves_nothing(tool, tmp_path, shim, large_page_input, sig, instant,
                                                         unnamed):
    """The tool stops itself after its Nth write to the page (the shim), the
    test sends the signal and lets it go on: nothing is left, and no page.
    Where the file system cannot make unnamed files, SIGKILL leaves the named
    temporary file (nothing can be done about it), so it is not tried there."""
    if not unnamed and sig == signal.SIGKILL:
        pytest.skip("SIGKILL cannot be handled: a named temporary file stays, as the README says")
    out = tmp_path / "out"
    out.mkdir()
    env = dict(os.environ, LD_PRELOAD=shim, TV_SHIM_STOP_AT_WRITE=str(instant),
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0:handle_abort=0")
    if not unnamed:
        env["TV_SHIM_NO_TMPFILE"] = "1"
    p = subprocess.Popen([tool, "write", "--band-rows", "1", str(large_page_input), "out/page.pcx"],
                         cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    try:
        for _ in range(12000):
            if p.poll() is not None or stopped(p.pid):
                break
            time.sleep(0.005)
        assert p.poll() is None, f"the page was finished before its write {instant}: {p.stderr.read()!r}"
        assert holds_a_file_in(p.pid, out), "the page's file is not open"
        assert os.listdir(out) == ([] if unnamed else os.listdir(out)) and len(os.listdir(out)) == (
            0 if unnamed else 1), os.listdir(out)
        p.send_signal(sig)
        p.send_signal(signal.SIGCONT)
        status = p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        p.stderr.close()
    assert status == -sig, status
    assert os.listdir(out) == [], "left behind: %r" % os.listdir(out)


@pytest.mark.parametrize("unnamed", [True, False], ids=["unnamed", "named-temporary"])
def test_a_file_size_limit_is_a_write_error(tool, tmp_path, shim, unnamed):
    """ulimit -f: the write past the limit fails; status 1, the page named, nothing left."""
    width, height = 1000, 1000
    row = bytes(x * 255 // (width - 1) for x in range(width))
    (tmp_path / "in.pgm").write_bytes(pgm_header(width, height) + row * height)
    out = tmp_path / "out"
    out.mkdir()
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    if not unnamed:
        env.update(LD_PRELOAD=shim, TV_SHIM_NO_TMPFILE="1")
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, resource.RLIM_INFINITY))

    p = subprocess.run([tool, "write", "--dither", "fs", "in.pgm", "out/page.pcx"], cwd=tmp_path, env=env,
                       capture_output=True, preexec_fn=limit, timeout=120)
    err = p.stderr.decode(errors="replace")
    assert p.returncode == 1, (p.returncode, err)
    assert err.startswith("tolvan16: out/page.pcx: ") and err.count("\n") == 1, err
    assert os.listdir(out) == []


# ---- a case-insensitive file system (FAT through FUSE) ---------------------------


@pytest.fixture
def fat(tmp_path):
    """A FAT file system mounted through FUSE (fusefat) at tmp_path/fat."""
    for program in ("fusefat", "mkfs.vfat", "fusermount"):
        if not shutil.which(program) and not os.path.exists(f"/sbin/{program}"):
            pytest.skip(f"{program} is not installed (tools/deps.sh installs it)")
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        pytest.skip("/dev/fuse cannot be opened here: FUSE file systems cannot be mounted")
    image, mount = tmp_path / "fat.img", tmp_path / "fat"
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    mkfs = shutil.which("mkfs.vfat") or "/sbin/mkfs.vfat"
    subprocess.run([mkfs, str(image)], check=True, capture_output=True)
    mount.mkdir()
    p = subprocess.run(["fusefat", "-o", "rw+", str(image), str(mount)], capture_output=True, timeout=30)
    if p.returncode != 0:
        pytest.skip(f"fusefat cannot mount here: {p.stderr.decode(errors='replace').strip()}")
    try:
        (mount / "probe").write_bytes(b"x")
        if not (mount / "PROBE").exists():
            pytest.skip("the mounted file system is not case-insensitive")
        (mount / "probe").unlink()
        yield mount
    finally:
        subprocess.run(["fusermount", "-u", str(mount)], capture_output=True)


def test_case_insensitive_file_system(run, fat, pics, read_page):
    """Each name of a FAT file system has its own inode number there: the
    rules hold all the same, by what the names hold."""
    (fat / "pic.ppm").write_bytes((pics / "a.ppm").read_bytes())
    # Without --force a new page can be placed, and an existing one is kept.
    r = run("write", "pic.ppm", "in.pcx", cwd=fat)
    assert r.status == 0, r
    assert len(read_page(fat / "in.pcx")) == 24
    r = run("write", "pic.ppm", "IN.PCX", cwd=fat)
    assert r.status == 1 and "IN.PCX: exists; it is kept" in r.err, r
    before = snapshot(fat)
    # With --force, never over the input under another spelling of its name.
    for args, input_name in [(["in.pcx", "IN.PCX"], "in.pcx"), (["pic.ppm", "-o", "PIC.PPM"], "pic.ppm"),
                             (["pic.ppm", "-o", "Pic.Ppm"], "pic.ppm")]:
        r = run("write", *args, "--force", cwd=fat)
        assert r.status == 1, (args, r)
        assert f"is the same file as the input {input_name}; it is kept" in r.err, (args, r)
        assert snapshot(fat) == before, args
    # A different file is replaced with --force.
    r = run("write", "pic.ppm", "IN.PCX", "--force", cwd=fat)
    assert r.status == 0, r
    assert len(read_page(fat / "in.pcx")) == 24
    assert sorted(n.lower() for n in os.listdir(fat)) == ["in.pcx", "pic.ppm"]


@pytest.mark.parametrize("content, refused", [(b"same", True), (b"other", False)],
                         ids=["same-bytes-refused", "other-bytes-replaced"])
def test_a_name_differing_only_in_case_is_compared(run, pics, content, refused):
    """On a case-sensitive file system, IN.PPM beside the input in.ppm is
    another file; it is taken for the input when it holds the same bytes
    (as it would on a case-insensitive one), else replaced."""
    data = (pics / "a.ppm").read_bytes()
    (pics / "in.ppm").write_bytes(data)
    (pics / "IN.PPM").write_bytes(data if content == b"same" else b"other")
    r = run("write", "in.ppm", "-o", "IN.PPM", "--force")
    if refused:
        assert r.status == 1 and "is the same file as the input in.ppm" in r.err, r
        assert (pics / "IN.PPM").read_bytes() == data
    else:
        assert r.status == 0, r
        assert (pics / "IN.PPM").read_bytes()[:1] == b"\x0a"


# ---- names with line breaks and terminal escapes, in every message ----------------

# (case, the name's bytes, as messages show it)
ODD_NAMES = [
    ("line-break", b"two\nlines", "two\\x0alines"),
    ("title-escape", b"evil\x1b]0;X\x07", "evil\\x1b]0;X\\x07"),
]


def raw_name(folder, raw, ending=b""):
    return os.fsdecode(os.path.join(os.fsencode(folder), raw + ending))


@pytest.mark.parametrize("raw, shown", [n[1:] for n in ODD_NAMES], ids=[n[0] for n in ODD_NAMES])
def test_names_are_shown_printable_in_every_message(run, pics, raw, shown):
    """The input's, the output's, the --palette file's and demo's names, in
    errors, notes and summaries: each message one line, the name's bytes
    that are not printable as \\xHH."""
    name = os.fsdecode(raw)
    (pics / "text.txt").write_bytes(b"not a picture")
    os.rename(pics / "text.txt", raw_name(pics, raw, b".txt"))
    with open(raw_name(pics, raw, b".pcx"), "wb") as f:
        f.write(b"precious")
    with open(raw_name(pics, raw, b".gpl"), "wb") as f:
        f.write(b"not a palette")
    with open(raw_name(pics, raw, b".ppm"), "wb") as f:
        f.write((pics / "a.ppm").read_bytes())
    cases = [
        # (arguments, status, what the one line says)
        (["write", name + ".png", "out.pcx"], 1, f"tolvan16: {shown}.png: "),
        (["write", name + ".txt", "out.pcx"], 1, f"tolvan16: {shown}.txt: "),
        (["write", "a.ppm", name + ".pcx"], 1, f"tolvan16: {shown}.pcx: exists; it is kept"),
        (["write", "--palette", name + ".gpl", "a.ppm", "out.pcx"], 1, f"tolvan16: --palette {shown}.gpl: "),
        (["write", "--palette", name + ".none", "a.ppm", "out.pcx"], 2, f"tolvan16: --palette {shown}.none: "),
        (["write", "a.ppm", name + ".jpg"], 2, f"tolvan16: {shown}.jpg is not taken for the page"),
        (["demo", name + "/demo.pcx"], 1, f"tolvan16: {shown}/demo.pcx: "),
        (["demo", "--card", name + "/card.png", "demo.pcx", "--force"], 1, f"tolvan16: {shown}/card.png: "),
        (["write", "a.ppm", name + ".ppm", "-o", name + "-pages", "-j", "1"], 0,
         f"tolvan16: made the folder {shown}-pages"),
        (["write", name + ".ppm", "b.ppm", "-o", "pages", "-v", "-j", "1"], 0, f"{shown}.ppm: -> pages/{shown}.pcx"),
        (["write", "a.ppm", name + ".txt", "-o", "more", "-j", "1"], 1,
         f"tolvan16: 1 of 2 inputs failed: {shown}.txt"),
    ]
    for args, status, says in cases:
        r = run(*args)
        assert r.status == status, (args, r)
        assert "\x1b" not in r.err and "\x07" not in r.err, (args, r)
        lines = r.err.splitlines()
        assert any(line.startswith(says) for line in lines), (args, says, r)
        assert all(line.startswith("tolvan16: ") or line.startswith(shown) or line.startswith("a.ppm")
                   or line.startswith("b.ppm") for line in lines), (args, r)
    r = run("demo", name + ".demo.pcx")
    assert r.status == 0, r
    assert r.out.decode().splitlines()[0] == f"wrote {shown}.demo.pcx: the test card, 16 colours", r.out[:200]


@pytest.mark.parametrize("raw, shown", [n[1:] for n in ODD_NAMES], ids=[n[0] for n in ODD_NAMES])
def test_the_progress_line_shows_names_printable(tool, large, raw, shown):
    os.rename(large / "large.pgm", raw_name(large, raw, b".pgm"))
    status, got = on_terminal(tool, ["write", "--dither", "none", os.fsdecode(raw) + ".pgm", "large.pcx"], large)
    assert status == 0, got
    assert shown.encode() + b".pgm: reading" in got, got[:300]
    assert raw not in got and b"\x07" not in got, got[:300]
    assert set(re.findall(rb"\x1b\S{0,3}", got)) == {b"\x1b[K"}, got[:300]


# ---- progress: on a terminal only -------------------------------------------------


def on_terminal(tool, args, cwd):
    """Runs the tool with standard error on a pseudo-terminal; (status, what the terminal got)."""
    master, slave = pty.openpty()
    try:
        p = subprocess.Popen([tool, *args], cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=slave)
    finally:
        os.close(slave)
    got = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the last descriptor of the terminal's other end is closed
            break
        if not chunk:
            break
        got += chunk
    os.close(master)
    return p.wait(timeout=120), got


@pytest.fixture
def large(tmp_path):
    """A 2,000 x 2,001 picture (4 megapixels and a row) of 256 greys."""
    width, height = 2000, 2001
    row = bytes(x * 255 // (width - 1) for x in range(width))
    (tmp_path / "large.pgm").write_bytes(b"P5 %d %d 255\n" % (width, height) + row * height)
    return tmp_path


def test_a_large_page_shows_its_phases_on_a_terminal(tool, large):
    status, got = on_terminal(tool, ["write", "--dither", "none", "large.pgm", "large.pcx"], large)
    assert status == 0, got
    shown = [s for s in re.split(rb"[\r\n]+", got.replace(b"\x1b[K", b"")) if s]
    for phase in (b"reading", b"writing"):
        percents = [int(m.group(1)) for s in shown if (m := re.match(rb"large\.pgm: %s (\d+)%%" % phase, s))]
        assert percents and percents[0] == 0 and percents[-1] == 100 and percents == sorted(percents), shown
        assert any(re.search(rb"%s \d+%%, .* left$" % phase, s) for s in shown), shown
    assert b"large.pgm: choosing colours" in shown
    # reading, then choosing colours, then writing
    first = [next(i for i, s in enumerate(shown) if w in s) for w in (b"reading", b"choosing", b"writing")]
    assert first == sorted(first), shown
    # The line is cleared at the end.
    assert got.endswith(b"\r\x1b[K"), got[-40:]


@pytest.mark.parametrize("quiet", [[], ["-q"]], ids=["a-pipe", "quiet"])
def test_no_progress_on_a_pipe_nor_quiet(tool, large, quiet):
    if quiet:
        status, got = on_terminal(tool, ["write", "-q", "--dither", "none", "large.pgm", "large.pcx"], large)
        assert status == 0 and got == b"", got
    else:
        p = subprocess.run([tool, "write", "--dither", "none", "large.pgm", "large.pcx"], cwd=large,
                           capture_output=True)
        assert p.returncode == 0 and p.stderr == b"", p.stderr[:200]


def test_a_batch_bar_names_the_file_and_the_time_left(tool, pics):
    (pics / "pages").mkdir()
    (pics / "pipe").mkdir()
    status, got = on_terminal(tool, ["write", "-j", "1", "a.ppm", "b.ppm", "c.ppm", "-o", "pages"], pics)
    assert status == 0, got
    shown = [s for s in re.split(rb"[\r\n]+", got.replace(b"\x1b[K", b"")) if s]
    assert any(re.fullmatch(rb"\[[#.]+\] 0/3: a\.ppm", s) for s in shown), shown
    assert any(re.fullmatch(rb"\[[#.]+\] 1/3, .* left: b\.ppm", s) for s in shown), shown
    assert any(re.fullmatch(rb"\[[#.]+\] 2/3, .* left: c\.ppm", s) for s in shown), shown
    assert shown[-1] == b"tolvan16: wrote 3 pages", shown
    p = subprocess.run([tool, "write", "-j", "1", "a.ppm", "b.ppm", "c.ppm", "-o", "pipe"], cwd=pics,
                       capture_output=True)
    assert p.returncode == 0 and p.stderr == b"tolvan16: wrote 3 pages\n", p.stderr
