"""The instruction set the environment names (TOLVAN16_ISA), through the tool:
a known name, in any case, runs; an empty value is as if it were unset; any
other value is refused before anything runs, in one line that lists the
known names, with status 2 (a mistake, not a failure)."""
import pytest


@pytest.mark.parametrize("value", ["scalar", "SSE2", "avx2", "avx512", ""],
                         ids=["scalar", "SSE2", "avx2", "avx512", "empty"])
def test_a_known_or_empty_value_runs(run, tmp_path, value):
    r = run("demo", tmp_path / "card.pcx", "-q", env={"TOLVAN16_ISA": value})
    assert r.status == 0, r
    assert (tmp_path / "card.pcx").stat().st_size > 128


@pytest.mark.parametrize("value, shown", [("avx", "avx"), ("sse2 ", "sse2 "), ("avx-512", "avx-512"),
                                          ("x\x1b]0;t\x07", "x\\x1b]0;t\\x07")],
                         ids=["avx", "trailing-space", "avx-512", "escape"])
@pytest.mark.parametrize("args", [["demo", "card.pcx"], ["--help"]], ids=["demo", "help"])
def test_an_unknown_value_is_refused_with_the_known_names(run, tmp_path, value, shown, args):
    r = run(*args, env={"TOLVAN16_ISA": value})
    assert r.status == 2, r
    assert r.err == (f'tolvan16: TOLVAN16_ISA="{shown}" names no instruction set '
                     "(known: scalar, sse2, avx2, avx512)\n"), r
    assert r.out == b""
    assert not (tmp_path / "card.pcx").exists()
