"""pytest's set-up of the tests: the tests' own plugin (tests/skips.py)."""

import pytest

# The shared tables' checks are plain asserts in a module that is no test
# file: rewritten too, so that a failed one shows what the run gave.
pytest.register_assert_rewrite("behaviours")

from skips import (pytest_collection_modifyitems, pytest_configure, pytest_runtest_setup,
                   pytest_sessionfinish, pytest_terminal_summary)

__all__ = ["pytest_collection_modifyitems", "pytest_configure", "pytest_runtest_setup",
           "pytest_sessionfinish", "pytest_terminal_summary"]
