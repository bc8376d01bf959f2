"""The command line as a user meets it: mistakes said in one line in the
user's words, -V, help, -q and -v on every command, --colors, the manual
page and the shell completions made from the option definitions, and the
helper scripts (tools/run.sh, the package lock in tools/deps.sh)."""
import fcntl
import gzip
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

COMMANDS = ("write", "decode", "info", "demo", "about")
SOURCE = Path(os.environ.get("TV_SOURCE_DIR", Path(__file__).resolve().parents[2]))

# CLI11's own words, which a user must never see.
CLI11_WORDS = ("is required", "Run with --help", "not in range", "was not expected", "were not expected",
               "required but received", "Could not convert", "excludes", "1797693")


def one_line(r):
    """The single line of standard error of a failed run."""
    lines = r.err.splitlines()
    assert len(lines) == 1, f"{len(lines)} lines on standard error: {r.err!r}"
    return lines[0]


@pytest.fixture
def page(run, tmp_path):
    """A small 16-colour page, made by demo."""
    assert run("demo", "page.pcx").status == 0
    return tmp_path / "page.pcx"


@pytest.fixture
def photo(tmp_path):
    """A 64 x 48 picture of many colours (a smooth sweep), as PPM."""
    w, h = 64, 48
    data = bytes(v for y in range(h) for x in range(w) for v in (x * 4, y * 5, (x * y) % 256))
    path = tmp_path / "photo.ppm"
    path.write_bytes(b"P6 %d %d 255\n" % (w, h) + data)
    return path


# ---- mistakes on the command line --------------------------------------------------

USAGE = [
    # args, the words the line must hold
    ([], "give a command: write, decode"),
    (["frobnicate"], "no command frobnicate"),
    (["--bogus"], "no option --bogus"),
    (["write", "--bogus", "a.png", "b.pcx"], "write has no option --bogus"),
    (["write", "--bogus"], "write has no option --bogus"),
    (["write"], "write: missing FILE"),
    (["decode"], "decode: missing FILE.pcx"),
    (["decode", "a.pcx"], "decode: missing OUT (usage: tolvan16 decode [OPTIONS] FILE.pcx OUT)"),
    (["decode", "a.pcx", "b.png", "c"], "decode: one argument too many: c"),
    (["info"], "info: missing FILE.pcx"),
    (["write", "-j", "abc", "a.png", "b.pcx"], "-j abc: "),
    (["write", "--jobs=abc", "a.png", "b.pcx"], "--jobs abc: "),
    (["write", "-j"], "-j needs a value"),
    (["write", "--band-rows", "0", "a.png", "b.pcx"], "--band-rows 0: expects a whole number of rows from 1 to 65536"),
    (["write", "--band-rows", "4294967296", "a.png", "b.pcx"],
     "--band-rows 4294967296: expects a whole number of rows from 1 to 65536"),
    (["demo", "--band-rows", "65537", "d.pcx"], "--band-rows 65537: expects a whole number of rows from 1 to 65536"),
    (["write", "--band-rows", "-3", "a.png", "b.pcx"], "--band-rows -3: expects a whole number of rows"),
    (["write", "--band-rows", "2x", "a.png", "b.pcx"], "--band-rows 2x: expects a whole number of rows"),
    (["write", "--memory-limit", "", "a.png", "b.pcx"], "--memory-limit '': expects a size such as 4G"),
    (["decode", "--memory-limit", "", "a.pcx", "b.png"], "--memory-limit '': expects a size such as 4G"),
    (["info", "--memory-limit", "", "a.pcx"], "--memory-limit '': expects a size such as 4G"),
    (["wirte", "a.png", "b.pcx"], "no command wirte; did you mean write?"),
    (["inf", "a.pcx"], "no command inf; did you mean info?"),
    (["write", "--forse", "a.png", "b.pcx"], "write has no option --forse; did you mean --force?"),
    (["decode", "--fromat", "png", "a.pcx", "b"], "decode has no option --fromat; did you mean --format?"),
    (["info", "--no-dailog", "a.pcx"], "info has no option --no-dailog; did you mean --no-dialog?"),
    (["write", "--dither", "fancy", "a.png", "b.pcx"], "--dither fancy: expects default, fs, ordered or none"),
    (["decode", "--format", "gif", "a.pcx", "b"], "--format gif: expects png or ppm"),
    (["info", "--svg", "a.svg", "--json", "a.pcx"], "--svg and --json cannot be given together"),
    (["write", "--driver", "x.so", "a.png", "b.pcx"], "--driver goes before the command"),
    (["write", "--dpi", "0", "a.png", "b.pcx"], "--dpi 0: expects X or X,Y from 1 to 32767"),
    (["help", "frobnicate"], "help frobnicate: expects write, decode, info, demo, about"),
    (["completion", "tcsh"], "completion tcsh: expects bash, zsh or fish"),
    (["completion"], "completion: missing SHELL"),
    (["write", "--colors", "1", "a.png", "b.pcx"], "--colors 1: expects a whole number from 2 to 16"),
    (["write", "--colors", "17", "a.png", "b.pcx"], "--colors 17: expects a whole number from 2 to 16"),
    (["write", "--colors", "4,4", "a.png", "b.pcx"], "--colors 4,4: expects a whole number from 2 to 16"),
    (["demo", "--colors", "x", "d.pcx"], "--colors x: expects a whole number from 2 to 16"),
    (["write", "--palette", "amiga", "a.png", "b.pcx"], "--palette amiga: neither a palette's name (auto, vga, ega, cga0, cga1, grey or mono) nor a file"),
    (["demo", "--palette", "cga2", "d.pcx"], "--palette cga2: neither a palette's name (auto, vga, ega, cga0, cga1, grey or mono) nor a file"),
    (["demo", "--palette", "", "d.pcx"], "--palette : neither a palette's name (auto, vga, ega, cga0, cga1, grey or mono) nor a file"),
    (["write", "a.jpg", "b.jpg"], "name the output with -o"),
    (["write", "a.png", "b.png", "-o", "-"], "several inputs cannot all go to standard output"),
    (["decode", "a.pcx", "b.gif"], "decode: cannot tell the format from the name b.gif"),
    (["info", "--svg", "h.svg", "a.pcx", "b.pcx"], "info --svg takes one FILE.pcx, not 2"),
]


@pytest.mark.parametrize("args,words", USAGE, ids=[" ".join(a) or "nothing" for a, _ in USAGE])
def test_usage_mistake_is_one_line_in_the_users_words(run, tmp_path, args, words):
    r = run(*args)
    assert r.status == 2, r
    line = one_line(r)
    assert line.startswith("tolvan16: "), line
    assert words in line, f"have {line!r}, want {words!r} in it"
    for cli11 in CLI11_WORDS:
        assert cli11 not in line, line
    assert len(line) < 160, f"{len(line)} characters: {line!r}"
    assert not list(tmp_path.iterdir()), "a mistake on the command line made a file"


def test_palette_file_that_cannot_be_read_is_a_failure_not_a_mistake(run, tmp_path, photo):
    (tmp_path / "bad.gpl").write_text("not a palette\n")
    r = run("write", "--palette", "bad.gpl", photo, "out.pcx")
    assert r.status == 1, r
    assert one_line(r).startswith("tolvan16: --palette bad.gpl: "), r
    assert not (tmp_path / "out.pcx").exists()


def test_palette_name_in_any_case_before_a_file_of_that_name(run, tmp_path, photo):
    (tmp_path / "vga").write_text("not a palette\n")
    for name in ("vga", "VGA"):
        r = run("write", "--palette", name, photo, f"{name}.pcx")
        assert r.status == 0, (name, r)
    assert (tmp_path / "vga.pcx").read_bytes() == (tmp_path / "VGA.pcx").read_bytes()
    assert run("write", "--palette", "./vga", photo, "file.pcx").status == 1, "./vga is not the file"


def test_no_exception_leaves_the_tool(run, tmp_path, page):
    # A name that is not UTF-8 once took the JSON library's exception out
    # of main(): abort, status 134.
    odd = tmp_path / os.fsdecode(b"caf\xe9.pcx")
    shutil.copy(page, odd)
    for args in (["info", "--json", odd], ["info", odd], ["decode", odd, "out.png"]):
        r = run(*args)
        assert r.status in (0, 1), r
        assert "terminate" not in r.err and len(r.err.splitlines()) <= 1, r
        if r.status:
            assert r.err.startswith("tolvan16: "), r


def test_out_of_memory_while_reading_the_command_line_is_one_line(run, tool):
    # malloc of one size fails (failing_alloc.c, preloaded): here the copy
    # of a long argument, before any command runs, so that the exception
    # meets only main()'s own boundary.
    shim = Path(tool).parent / "libtv_failing_alloc.so"
    image = Path(tool).read_bytes()
    if b"__asan_init" in image or b"__tsan_init" in image:
        pytest.skip("a sanitizer's allocator does not take a preloaded malloc")
    long_name = "x" * 5000
    r = run("decode", long_name, "out.png", env={"LD_PRELOAD": str(shim), "TV_FAIL_ALLOC_SIZE": "5001"})
    assert r.status == 1, r
    assert one_line(r) == "tolvan16: out of memory", r


# ---- -V, help, -q and -v ---------------------------------------------------------


def test_V_is_version(run, tmp_path, tool):
    short, long_ = run("-V"), run("--version")
    assert short.status == 0 and long_.status == 0, (short, long_)
    assert short.out == long_.out
    assert re.match(rb"tolvan16 [0-9]", short.out), short.out
    # Nothing runs after it.
    r = run("-V", "demo", "card.pcx")
    assert r.status == 0 and r.out == short.out, r
    assert not (tmp_path / "card.pcx").exists()
    # The driver it names is the one it asks.
    r = run("--driver", tmp_path / "none.so", "-V")
    assert r.status == 1 and one_line(r).startswith("tolvan16: "), r


@pytest.mark.parametrize("command", [None, *COMMANDS, "help", "completion"])
def test_help_command_is_the_help(run, command):
    by_help = run("help", *([command] if command else []))
    by_option = run(*([command] if command else []), "--help")
    assert by_help.status == 0 and by_option.status == 0, (by_help, by_option)
    assert by_help.out == by_option.out
    assert b"Usage: tolvan16" in by_help.out


def test_help_lists_help_and_completion(run):
    out = run("--help").out
    assert re.search(rb"^  help ", out, re.M) and re.search(rb"^  completion ", out, re.M), out
    assert b"manual" not in out, "the build's own command is listed"


@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_takes_q_and_v(run, command):
    out = run(command, "--help").out
    for flag in (b"-q,--quiet", b"-v,--verbose"):
        assert flag in out, f"{command} --help has no {flag.decode()}"


@pytest.mark.parametrize("command", [None, *COMMANDS, "help", "completion"])
def test_help_fits_a_terminal_and_names_values_as_the_manual(run, command):
    out = run(*([command] if command else []), "--help").out.decode()
    wide = [l for l in out.splitlines() if len(l) > 79]
    assert not wide, wide
    for cli11 in ("REQUIRED", ":POSITIVE", ":{", "TEXT", "files..."):
        assert cli11 not in out, f"{cli11!r} in --help"
    usage = re.search(r"^Usage: (.*)$", out, re.M).group(1)
    man = run("manual").out.decode()
    synopsis = man.split(".SH SYNOPSIS\n")[1].split(".SH ")[0]
    program, rest = usage.split(" [OPTIONS]")
    assert f"\\fB{roff(program)}\\fR{roff(' [OPTIONS]' + rest)}\n" in synopsis, (usage, synopsis)
    if command:
        assert f'.SS "{roff(usage)}"' in man, usage


def test_help_names_both_places_of_the_driver(run):
    out = run("--help").out.decode()
    assert "beside this program" in out and "../lib/" in out, out


def test_decode_quiet_prints_nothing_but_keeps_the_image(run, tmp_path, page):
    loud = run("decode", page, "loud.png")
    assert loud.status == 0 and b"wrote" in loud.out, loud
    quiet = run("decode", "-q", page, "quiet.png")
    assert quiet.status == 0 and quiet.out == b"" and quiet.err == "", quiet
    assert (tmp_path / "quiet.png").read_bytes() == (tmp_path / "loud.png").read_bytes()
    # What goes to "-" is the result, not chatter.
    streamed = run("decode", "-q", "--format", "ppm", page, "-")
    assert streamed.status == 0 and streamed.out.startswith(b"P6"), streamed


def test_info_quiet_prints_only_errors(run, tmp_path, page):
    (tmp_path / "junk.pcx").write_bytes(b"junk")
    assert run("info", page).out, "info prints nothing without -q"
    r = run("info", "-q", page, "junk.pcx")
    assert r.status == 1 and r.out == b"", r
    assert one_line(r).startswith("tolvan16: junk.pcx"), r
    assert run("info", "-q", page).status == 0


@pytest.mark.parametrize("args", [["about", "-q"], ["about", "-v", "--text"], ["info", "-v"], ["decode", "-v"]])
def test_q_and_v_are_taken(run, page, args):
    if args[0] in ("info", "decode"):
        args = args + [page] + (["out.png"] if args[0] == "decode" else [])
    r = run(*args)
    assert r.status == 0, r
    if "-q" in args:
        assert r.out == b"", r


def test_demo_quiet_writes_the_page_silently(run, tmp_path, read_page):
    r = run("demo", "-q", "card.pcx")
    assert r.status == 0 and r.out == b"" and r.err == "", r
    assert len(read_page(tmp_path / "card.pcx")) == 321 * 241


def test_demo_verbose_names_the_card_once(run):
    r = run("demo", "-v", "card.pcx")
    assert r.status == 0, r
    wrote = next(l for l in r.out.decode().splitlines() if l.startswith("wrote"))
    assert wrote.count("test card") == 1, wrote
    assert "colours" in wrote and "321 x 241" in wrote, wrote


def test_demo_suggests_a_command_that_works_here(tool, tmp_path):
    # Started by its path, and by name through the PATH: the line it
    # suggests runs as it stands, from the same folder.
    env = dict(os.environ, PATH=f"{Path(tool).parent}:{os.environ['PATH']}")
    for argv0, name in ((tool, "by-path.pcx"), ("tolvan16", "by-name.pcx")):
        r = subprocess.run([argv0, "demo", name], cwd=tmp_path, env=env, capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        line = r.stdout.splitlines()[-1].strip()
        assert line.split()[0] == argv0, line
        done = subprocess.run(line, shell=True, cwd=tmp_path, env=env, capture_output=True, text=True)
        assert done.returncode == 0, (line, done.stderr)
        assert (tmp_path / name.replace(".pcx", ".png")).exists(), line


# ---- --colors ------------------------------------------------------------------------


@pytest.mark.parametrize("colours", [2, 4, 9])
def test_colors_bounds_the_page(run, tmp_path, photo, read_page, colours):
    r = run("write", "--colors", colours, photo, "out.pcx")
    assert r.status == 0, r
    have = len(set(read_page(tmp_path / "out.pcx")))
    assert 2 <= have <= colours, f"--colors {colours}: {have} colours on the page"


def test_colors_on_demo(run, tmp_path, read_page):
    assert run("demo", "-q", "--colors", "3", "card.pcx").status == 0
    assert len(set(read_page(tmp_path / "card.pcx"))) <= 3


# ---- the manual page -------------------------------------------------------------


def help_options(run, command=None):
    """The option names --help lists under Options: ("-j", "--jobs", ...)."""
    out = run(*([command] if command else []), "--help").out.decode()
    names, in_options = [], False
    for line in out.splitlines():
        if line.rstrip().endswith(":") and not line.startswith(" "):
            in_options = line.startswith("Options")
            continue
        m = re.match(r"^  (-[^\s]+)", line) if in_options else None
        if m:
            names += m.group(1).split(",")
    assert names, f"{command} --help lists no options"
    return names


def help_commands(run):
    out = run("--help").out.decode()
    part = out.split("Commands:")[1]
    return re.findall(r"^  (\w+) ", part, re.M)


def roff(text):
    return text.replace("-", "\\-")


def test_manual_has_every_command_and_option_of_the_help(run):
    r = run("manual")
    assert r.status == 0, r
    man = r.out.decode()
    assert man.startswith(".\\\""), man[:80]
    commands = help_commands(run)
    assert set(COMMANDS) <= set(commands), commands
    sections = re.findall(r'^\.SS "tolvan16 (\w+) ', man, re.M)
    assert sections == commands, f"manual's commands {sections}, --help's {commands}"
    tool_part = man.split(".SH OPTIONS")[1].split(".SH COMMANDS")[0]
    for name in help_options(run):
        assert f"\\fB{roff(name)}\\fR" in tool_part, f"{name} is not in OPTIONS"
    for command in commands:
        part = man.split(f'.SS "tolvan16 {command} ')[1].split(".SS ")[0]
        for name in help_options(run, command):
            assert f"\\fB{roff(name)}\\fR" in part, f"{command} {name} is not in the manual"
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "EXAMPLES"):
        assert f"\n.SH {section}\n" in man, f"no {section}"
    statuses = man.split(".SH EXIT STATUS")[1].split(".SH ")[0]
    assert re.findall(r"^\.B (\d)$", statuses, re.M) == ["0", "1", "2"], statuses
    examples = man.split(".SH EXAMPLES")[1].split(".SH ")[0]
    for command in COMMANDS:
        assert f"tolvan16 {command} " in examples.replace("\\-", "-"), f"no example of {command}"


def build_share(tool):
    return Path(tool).resolve().parent.parent / "share"


def test_built_manual_is_the_tools_and_man_reads_it(run, tool):
    built = build_share(tool) / "man/man1/tolvan16.1"
    assert built.read_bytes() == run("manual").out, f"{built} is not what `tolvan16 manual` writes"
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    r = subprocess.run(["man", "--warnings", "-l", str(built)], capture_output=True, text=True, env=env)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    text = re.sub(r".\x08", "", r.stdout)
    assert "tolvan16 decode [OPTIONS] FILE.pcx [OUT]" in text, text[:400]
    assert "--palette" in text.replace("\u2010", "-").replace("\u2212", "-")


def test_install_puts_the_manual_and_completions_where_they_are_found(tool, tmp_path):
    build = Path(tool).resolve().parent.parent
    prefix = tmp_path / "prefix"
    r = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    # The manual page is installed compressed, as the system keeps its own.
    for where, kept in (("share/man/man1/tolvan16.1", ".gz"), ("share/bash-completion/completions/tolvan16", ""),
                        ("share/zsh/vendor-completions/_tolvan16", ""),
                        ("share/fish/vendor_completions.d/tolvan16.fish", "")):
        installed, made = prefix / (where + kept), build / where
        assert installed.is_file(), f"{where}{kept} is not installed"
        data = installed.read_bytes()
        assert (gzip.decompress(data) if kept else data) == made.read_bytes(), where
    env = dict(os.environ, MANPATH=str(prefix / "share/man"))
    found = subprocess.run(["man", "-w", "tolvan16"], capture_output=True, text=True, env=env)
    assert found.stdout.strip() == str(prefix / "share/man/man1/tolvan16.1.gz"), found


# ---- shell completion ------------------------------------------------------------

BASH = r'''
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
_tolvan16
printf '%s\n' "${COMPREPLY[@]}"
'''


@pytest.fixture
def bash_complete(run, tmp_path):
    script = tmp_path / "tolvan16.bash"
    r = run("completion", "bash")
    assert r.status == 0, r
    script.write_bytes(r.out)

    def go(*words):
        p = subprocess.run(["bash", "-c", BASH, "bash", str(script), "tolvan16", *words],
                           capture_output=True, text=True, cwd=tmp_path)
        assert p.returncode == 0 and p.stderr == "", p.stderr
        return sorted(p.stdout.split())

    return go


BASH_CASES = [
    (["wr"], ["write"]),
    (["d"], ["decode", "demo"]),
    (["write", "--pal"], ["--palette"]),
    (["write", "--dither", "o"], ["ordered"]),
    (["decode", "--format", ""], ["png", "ppm"]),
    (["decode", "--format", "=", ""], ["png", "ppm"]),
    (["help", "de"], ["decode", "demo"]),
    (["completion", ""], ["bash", "fish", "zsh"]),
    (["--driver", "x.so", "wr"], ["write"]),
    (["write", "--palette", "v"], ["vga"]),
    (["write", "--palette", "s"], ["some.gpl"]),
    (["write", "so"], ["some.gpl"]),
    (["write", "-j", ""], []),
]


@pytest.mark.parametrize("words,want", BASH_CASES, ids=[" ".join(w) for w, _ in BASH_CASES])
def test_bash_completes(bash_complete, tmp_path, words, want):
    (tmp_path / "some.gpl").write_text("GIMP Palette\n")
    assert bash_complete(*words) == want


@pytest.mark.parametrize("command", COMMANDS)
def test_bash_completes_every_option_of_the_help(run, bash_complete, command):
    have = set(bash_complete(command, "-"))
    want = set(help_options(run, command))
    assert have == want, f"completion {sorted(have)}, --help {sorted(want)}"


def test_built_completions_are_the_tools(run, tool):
    share = build_share(tool)
    for shell, path in (("bash", "bash-completion/completions/tolvan16"), ("zsh", "zsh/vendor-completions/_tolvan16"),
                        ("fish", "fish/vendor_completions.d/tolvan16.fish")):
        assert (share / path).read_bytes() == run("completion", shell).out, f"{path} is not the tool's"


needs_fish = pytest.mark.skipif(not shutil.which("fish"), reason="fish is not installed (tools/deps.sh)")
needs_zsh = pytest.mark.skipif(not shutil.which("zsh"), reason="zsh is not installed (tools/deps.sh)")

FISH_CASES = [
    ("tolvan16 wr", ["write"]),
    ("tolvan16 write --pal", ["--palette"]),
    ("tolvan16 write --dither o", ["ordered"]),
    ("tolvan16 help de", ["decode", "demo"]),
    ("tolvan16 decode --format ", ["png", "ppm"]),
]


@needs_fish
@pytest.mark.parametrize("line,want", FISH_CASES, ids=[c[0] for c in FISH_CASES])
def test_fish_completes(run, tmp_path, line, want):
    script = tmp_path / "tolvan16.fish"
    script.write_bytes(run("completion", "fish").out)
    p = subprocess.run(["fish", "--no-config", "-c", f"source {script}; complete -C '{line}'"],
                       capture_output=True, text=True, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    assert sorted(l.split("\t")[0] for l in p.stdout.splitlines()) == want


# zsh completes only in its line editor: a zsh at a pseudo-terminal (zpty)
# loads the script, types the line and a Tab, and each match is written to
# a file as the completion system adds it.
ZSH_CAPTURE = r'''
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT=''; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  typeset -a hits; builtin compadd -A hits "$@"; local ret=$?
  (( $#hits )) && print -l -- $hits >> '$3'
  builtin compadd "$@"
  return ret
}'
zpty -w z 'zstyle ":completion:*" menu no; bindkey "^I" complete-word; print -- SET''-UP'
zpty -r z out '*SET-UP*'
zpty -w -n z "$2"$'\t'
# zsh drops typeahead while it completes: the next line waits until the
# matches are written (or 10 s went by, when nothing is offered).
for i in {1..200}; do [[ -s $3 ]] && break; sleep 0.05; done
sleep 0.2
# ^U (kill-whole-line) is read after the completion, as ^C would not be:
# the terminal makes a signal of that at once.
zpty -w z $'\x15print -- DO''NE'
zpty -r z out '*DONE*'
zpty -d z
'''

ZSH_CASES = [
    ("tolvan16 wr", ["write"]),
    ("tolvan16 write --pal", ["--palette"]),
    ("tolvan16 write --dither o", ["ordered"]),
    ("tolvan16 help de", ["decode", "demo"]),
    ("tolvan16 write --palette v", ["vga"]),
    ("tolvan16 completion ", ["bash", "fish", "zsh"]),
]


@needs_zsh
@pytest.mark.parametrize("line,want", ZSH_CASES, ids=[c[0] for c in ZSH_CASES])
def test_zsh_completes(run, tmp_path, line, want):
    functions = tmp_path / "functions"
    functions.mkdir()
    (functions / "_tolvan16").write_bytes(run("completion", "zsh").out)
    hits = tmp_path / "hits"
    env = dict(os.environ, HOME=str(tmp_path))
    p = subprocess.run(["zsh", "-f", "-c", ZSH_CAPTURE, "zsh", str(functions), line, str(hits)],
                       capture_output=True, text=True, cwd=tmp_path, env=env, timeout=60)
    assert p.returncode == 0, p.stderr
    assert hits.exists(), f"zsh offered nothing for {line!r}"
    assert sorted(set(hits.read_text().split())) == want


# ---- the helper scripts ----------------------------------------------------------


def test_run_sh_suggests_what_works_here(tool, tmp_path):
    # A copy of the scripts, so that the demo's page goes to this test's
    # folder; TOLVAN16_TOOL stands for the build.
    (tmp_path / "tools").mkdir()
    for script in ("run.sh", "deps.sh"):
        shutil.copy(SOURCE / "tools" / script, tmp_path / "tools" / script)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    env = dict(os.environ, TOLVAN16_TOOL=tool)
    r = subprocess.run(["bash", str(tmp_path / "tools/run.sh")], cwd=elsewhere, env=env, capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr
    real = os.path.realpath(tool)
    assert real in r.stdout, r.stdout
    assert (tmp_path / "build/demo.pcx").exists() and (tmp_path / "build/demo.png").exists()
    suggested = [l.strip() for l in r.stdout.splitlines() if l.startswith("  ") and "tolvan16" in l]
    assert suggested, r.stdout
    for line in suggested:
        assert line.split()[0] in (real, "man"), f"{line!r} does not run from {elsewhere}"
        assert " decode " not in line, f"{line!r} suggests what run.sh has just done"
    for line in suggested:
        if line.endswith(" help") or line.startswith("man "):
            done = subprocess.run(line, shell=True, cwd=elsewhere, capture_output=True,
                                  env=dict(env, MANPAGER="cat", PAGER="cat"))
            assert done.returncode == 0, (line, done.stderr)


def test_deps_waits_for_the_package_lock_and_says_so(tmp_path):
    lock = tmp_path / "lock-frontend"
    lock.write_bytes(b"")
    held = open(lock, "w")
    fcntl.lockf(held, fcntl.LOCK_EX)
    script = f'source {SOURCE}/tools/deps.sh; TV_PACKAGE_LOCKS=({tmp_path}/none {lock}); ' \
             f'wait_for_package_lock; echo "waited $?"'
    p = subprocess.Popen(["bash", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        said = p.stderr.readline()
        assert "waiting for Debian's package lock" in said and f"process {os.getpid()}" in said, said
        assert p.poll() is None, "it did not wait for the lock"
    finally:
        held.close()
    out, err = p.communicate(timeout=60)
    assert out == "waited 0\n", (out, err)
    assert "free" in err, err


def test_deps_asks_apt_get_to_wait_for_the_lock(tmp_path):
    # need_packages with stand-ins for dpkg-query (nothing is installed),
    # sudo and apt-get (which write down how they were called).
    bin_ = tmp_path / "bin"
    bin_.mkdir()
    calls = tmp_path / "calls"
    for name, body in (("dpkg-query", "exit 1"), ("sudo", 'exec "$@"'),
                       ("apt-get", f'echo "$*" >> {calls}')):
        (bin_ / name).write_text(f"#!/bin/sh\n{body}\n")
        (bin_ / name).chmod(0o755)
    script = f'source {SOURCE}/tools/deps.sh; TV_PACKAGE_LOCKS=({tmp_path}/none); need_packages zsh fish'
    p = subprocess.run(["bash", "-c", script], capture_output=True, text=True,
                       env=dict(os.environ, PATH=f"{bin_}:{os.environ['PATH']}"))
    assert p.returncode == 0, p.stderr
    lines = calls.read_text().splitlines()
    assert [l.split()[:2] for l in lines] == [["-o", "DPkg::Lock::Timeout=600"]] * 2, lines
    assert lines[0].endswith("update -qq") and lines[1].endswith("zsh fish"), lines
