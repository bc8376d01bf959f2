"""The tool starts and answers --help (the pytest machinery itself)."""


def test_help_lists_the_commands(run):
    r = run("--help")
    assert r.status == 0, r
    for command in (b"write", b"decode", b"info", b"demo", b"about"):
        assert command in r.out
