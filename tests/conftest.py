"""pytest's set-up of the tests: the tests' own plugin (tests/skips.py)."""

from skips import (pytest_collection_modifyitems, pytest_configure, pytest_runtest_setup,
                   pytest_sessionfinish, pytest_terminal_summary)

__all__ = ["pytest_collection_modifyitems", "pytest_configure", "pytest_runtest_setup",
           "pytest_sessionfinish", "pytest_terminal_summary"]
