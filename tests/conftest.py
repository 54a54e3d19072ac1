"""pytest's set-up of the tests: the tests' own plugin (tests/skips.py), and
a test's own folder that goes with it."""

import pathlib
import tempfile

import pytest

# The shared tables' checks are plain asserts in a module that is no test
# file: rewritten too, so that a failed one shows what the run gave.
pytest.register_assert_rewrite("behaviours")

from skips import (pytest_collection_modifyitems, pytest_configure, pytest_runtest_setup,
                   pytest_sessionfinish, pytest_terminal_summary)

__all__ = ["pytest_collection_modifyitems", "pytest_configure", "pytest_runtest_setup",
           "pytest_sessionfinish", "pytest_terminal_summary", "tmp_path"]


@pytest.fixture
def tmp_path():
    """A folder of the test's own under TMPDIR, removed when the test ends
    (pytest's own keeps the last three runs' in TMPDIR/pytest-of-USER)."""
    with tempfile.TemporaryDirectory(prefix="tally-test-") as folder:
        yield pathlib.Path(folder)
