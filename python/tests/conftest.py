"""Fixtures of the Python package's tests (pytest).

The package is the one the build assembled (CTest puts build/<preset>/python
on PYTHONPATH); the tool, for the comparisons, comes from TOLVAN16_TOOL.  The
tool's own fixtures (tests/host/conftest.py) are shared: tool, run, netpbm,
pixels_of, read_page (a page read by pcxtoppm and by Pillow, which must
agree) and pcx_header.  Run one case alone with

    PYTHONPATH=build/default/python TOLVAN16_TOOL=build/default/bin/tolvan16 \\
        /usr/bin/python3 -m pytest python/tests/test_save.py::test_name

or through CTest: ctest --preset default -R 'python.test_save.test_name'.
"""
import importlib.util
import os

import numpy as np
import pytest

_spec = importlib.util.spec_from_file_location(
    "tool_fixtures", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "host", "conftest.py"))
_tool = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_tool)
tool, run, netpbm, pixels_of, read_page, pcx_header = (
    _tool.tool, _tool.run, _tool.netpbm, _tool.pixels_of, _tool.read_page, _tool.pcx_header)


@pytest.fixture(scope="session")
def tolvan16():
    """The package (imported here, not when the cases are collected, which
    happens before it is built)."""
    import tolvan16 as package

    return package
