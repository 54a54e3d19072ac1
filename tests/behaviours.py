"""The one list of behaviours that every platform built runs: each
behaviour a table of cases, here once, and the tests that hold a platform
to them (Behaviours). A platform's module gives a runner, which runs a
table's cases its own way (side by side, or all in one emulator's
session), and a class that takes these tests:

    class Behaviours(behaviours.Behaviours):
        runner = Runner()  # name, line_end, words, and a method per table

A case that a platform cannot run is marked in CANNOT with the reason; the
platform's module keeps only what is its own (its consoles, its refusals,
its debugger).

The tables:
  LISTS      each standard-output version's list, byte for byte, status 0
             and nothing on standard error: as built, optimized, and under
             every value of 87 (tests/tally/87.txt) for tally2 and tally3
  EXITS      how a standard-output program ends where its output goes to a
             file, a full disk, a closed descriptor, a pipe whose reader
             has gone (tally.series.EXITS)
  FIRST_LINE a reader of the first line gets it whole, and the program
             ends quietly
  NO_SCREEN  tally5 and tally6 where there is no console: one line, status 1
  COUNTS     each version's % operations and calls of root line by line,
             and the emulation's roots, under each value of 87"""

import dataclasses
import subprocess
from concurrent.futures import ThreadPoolExecutor

import pytest

from tally.series import (E87, EXITS as EXIT_PATHS, ROOT_VERSIONS, SCREEN_VERSIONS,
                          STDOUT_VERSIONS, VERSIONS, emulation_chosen, expected_output,
                          line_counts, walked, write_error)


@dataclasses.dataclass(frozen=True)
class List:
    version: int
    e87: str = None  # the value of 87; None: unset
    optimized: bool = False

    def __str__(self):
        return f"tally{self.version}" + (" optimized" if self.optimized else "") + (
            "" if self.e87 is None else f" 87={self.e87}")


@dataclasses.dataclass(frozen=True)
class Exit:
    version: int
    how: str  # where standard output goes (tally.series.EXITS)
    status: int
    cause: str  # the error's name, or None when nothing is said

    def __str__(self):
        return f"tally{self.version} {self.how}"


@dataclasses.dataclass(frozen=True)
class Count:
    version: int
    e87: str = None

    def __str__(self):
        return f"tally{self.version}" + ("" if self.e87 is None else f" 87={self.e87}")


LISTS = ([List(v) for v in STDOUT_VERSIONS] + [List(v, optimized=True) for v in STDOUT_VERSIONS]
         + [List(v, value) for v in ROOT_VERSIONS for value, _ in E87 if value is not None])
EXITS = [Exit(v, how, status, cause) for how, status, cause in EXIT_PATHS for v in STDOUT_VERSIONS]
FIRST_LINE = list(STDOUT_VERSIONS)
NO_SCREEN = list(SCREEN_VERSIONS)
COUNTS = [Count(v, value) for v in VERSIONS
          for value in ([value for value, _ in E87] if v in ROOT_VERSIONS else [None])]

TABLES = {"lists": LISTS, "exits": EXITS, "first_line": FIRST_LINE, "no_screen": NO_SCREEN,
          "counts": COUNTS}

# What a platform cannot run, and why: {platform: [(table, which cases, why)]}.
CANNOT = {
    "host": [
        ("counts", all, "no counting build here: callgrind counts the host's programs"
                        " (test_profile)"),
    ],
    "wine": [
        ("counts", all, "no counting build for Windows: gdb counts the emulation's roots"
                        " (test_windows.Debugger)"),
    ],
    "node": [
        ("lists", lambda c: c.optimized, "the wasm build makes no optimized modules"),
        ("exits", lambda c: c.how == "closed", "node opens /dev/null in place of a closed"
                                               " standard output before the module runs"),
        ("counts", lambda c: c.version in SCREEN_VERSIONS,
         "tally5 and tally6 find no screen under node: chromium counts them"),
    ],
    "chromium": [
        ("lists", lambda c: c.optimized, "the wasm build makes no optimized modules"),
        ("lists", lambda c: c.e87 not in (None, "N"), "the page offers 87 unset and N"),
        ("counts", lambda c: c.e87 not in (None, "N"), "the page offers 87 unset and N"),
        ("exits", all, "the page is the program's only standard output"),
        ("first_line", all, "the page is the program's only standard output"),
        ("no_screen", all, "the page always has a screen"),
    ],
    "dosbox": [
        ("lists", lambda c: c.optimized, "each DOS program is built once"),
        ("lists", lambda c: c.e87 == "", "DOS's set removes a variable set to nothing"),
        ("exits", lambda c: c.how == "reader gone", "DOS has no pipes"),
        ("first_line", all, "DOS has no pipes"),
        ("no_screen", all, "DOS always has its screen"),
        ("counts", all, "no counting build for DOS: tally2m shows the emulation's choice"
                        " (test_dos.SquareRoot)"),
    ],
    "dosbox-x": [  # a 386 without a coprocessor: the machine DOSBox cannot be
        ("lists", lambda c: c.optimized, "each DOS program is built once"),
        ("lists", lambda c: c.e87 == "", "DOS's set removes a variable set to nothing"),
        ("exits", all, "DOSBox runs them: the machine makes no difference to them"),
        ("first_line", all, "DOS has no pipes"),
        ("no_screen", all, "DOS always has its screen"),
        ("counts", all, "no counting build for DOS"),
    ],
}


def cannot(platform, table, case):
    """Why platform cannot run this case of a table, or None."""
    for name, which, why in CANNOT.get(platform, []):
        if name == table and (which is all or which(case)):
            return why
    return None


def cases(platform, table):
    """The cases of a table that platform runs."""
    return [c for c in TABLES[table] if cannot(platform, table, c) is None]


@dataclasses.dataclass
class Ran:
    """What a run gave: its status, its standard output and its standard
    error, as bytes."""
    status: int
    stdout: bytes = b""
    stderr: bytes = b""


def first_line_of(argv, **popen):
    """The first line that argv writes, read before the reader goes (its
    standard output closed after one line), with its status and its
    standard error."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **popen)
    try:
        first = proc.stdout.readline()
        proc.stdout.close()
        err = proc.stderr.read()
        status = proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stderr.close()
    return Ran(status, first, err)


@dataclasses.dataclass
class Counted:
    """What a counting run gave: each line's % operations and calls of
    root ({line: {"%": n, "root": n}}, the lines that do either), and the
    emulation's roots."""
    lines: dict
    emulated: int


class Behaviours:
    """The tests of the behaviours, for the platform of runner: a test per
    case of each table, the table run once through the runner's method of
    the table's name (which takes the cases and returns what each gave, in
    order)."""

    runner = None
    _ran = {}  # (runner, table): {case: what it gave}

    def pytest_generate_tests(self, metafunc):
        if "case" not in metafunc.fixturenames:
            return  # a platform's own test
        table = metafunc.function.__name__.removeprefix("test_")
        found = cases(self.runner.name, table)
        if found:
            metafunc.parametrize("case", found, ids=[str(c) for c in found])
        else:  # not a test here at all (tests/skips.py)
            metafunc.parametrize("case", [pytest.param(None, marks=pytest.mark.not_here)])

    def ran(self, table, case):
        key = (id(self.runner), table)
        if key not in Behaviours._ran:
            found = cases(self.runner.name, table)
            Behaviours._ran[key] = dict(zip(found, getattr(self.runner, table)(found)))
        return Behaviours._ran[key][case]

    def text(self, data):
        """Text as the platform writes it: each "\\n" its line end."""
        return data.replace(b"\n", self.runner.line_end)

    def test_lists(self, case):
        ran = self.ran("lists", case)
        assert (ran.status, ran.stderr) == (0, b""), ran
        assert ran.stdout == expected_output(case.version, self.runner.line_end), ran

    def test_exits(self, case):
        ran = self.ran("exits", case)
        said = write_error(case.version, case.cause, self.runner.words).encode()
        assert (ran.status, ran.stderr) == (case.status, self.text(said)), ran

    def test_first_line(self, case):
        ran = self.ran("first_line", case)
        first = expected_output(case, self.runner.line_end).split(b"\n")[0] + b"\n"
        assert ran.stdout == first, ran
        assert ran.stderr == b"", ran
        assert ran.status in (0, 1), ran  # 1 where the reader went before the end

    def test_no_screen(self, case):
        ran = self.ran("no_screen", case)
        said = f"tally{case}: no console: No such device or address\n".encode()
        assert (ran.status, ran.stdout, ran.stderr) == (1, b"", self.text(said)), ran

    def test_counts(self, case):
        counted = self.ran("counts", case)
        assert counted.lines == line_counts(case.version), counted
        emulated = walked(case.version).roots if emulation_chosen(case.e87) else 0
        assert counted.emulated == emulated, counted


def side_by_side(run_one, cases, workers=8):
    """run_one of each case, workers at a time; the results in the cases'
    order."""
    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(run_one, cases))
