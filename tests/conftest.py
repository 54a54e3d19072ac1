"""pytest's set-up of the tests: the tests' own plugin (tests/skips.py)."""

from skips import pytest_configure, pytest_runtest_setup, pytest_sessionfinish, \
    pytest_terminal_summary

__all__ = ["pytest_configure", "pytest_runtest_setup", "pytest_sessionfinish",
           "pytest_terminal_summary"]
