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
