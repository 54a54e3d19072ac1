"""The wasm build's modules under node's own WASI: the shared behaviours
(tests/behaviours.py: the lists under every value of 87, the exit paths,
the first line, no screen, and from the counting copies each line's counts
and the square root that 87 chooses) by this platform's runner; and its
own: the modules' debug information, the version's own alone."""

import json
import os
import re
import subprocess
import tempfile
import unittest

import pytest

import behaviours
from behaviours import Counted, Ran, side_by_side
from tally import BIN, SOURCE, run
from tally.series import e87_env

pytestmark = pytest.mark.wasm

NODE = "node"
DWARFDUMP = "llvm-dwarfdump-14"
HOST = os.path.join(SOURCE, "tests", "wasi.cjs")


def module(version, counting=False):
    return os.path.join(BIN, "counting" if counting else "", f"tally{version}.wasm")


def node(version, env=None, counting=False, **kw):
    """Runs a module under node: the result, and the counting copy's
    counters when counting."""
    env = {} if env is None else env
    with tempfile.TemporaryDirectory(prefix="tally-node-") as tmp:
        counts = os.path.join(tmp, "counts.json")
        argv = [NODE, "--no-warnings", HOST, module(version, counting), f"tally{version}",
                json.dumps(env)] + ([counts] if counting else [])
        result = run(argv, **kw)
        if counting and result.returncode == 0:
            with open(counts) as f:
                result.counts = json.load(f)
    return result


@pytest.mark.needs(DWARFDUMP)
class MakeUp(unittest.TestCase):
    def test_the_series_debug_information_is_the_version_s_alone(self):
        # the libraries of the series carry public names only; the C
        # library's own DWARF is Debian's, and stays
        for version in range(7):
            with self.subTest(version=version):
                dump = subprocess.run([DWARFDUMP, "--debug-info", module(version)],
                                      capture_output=True, text=True, check=True,
                                      timeout=60).stdout
                units = re.findall(r"DW_TAG_compile_unit\n(?:.*\n)*?\s*DW_AT_name\s*\(\"([^\"]*)\"\)",
                                   dump)
                ours = [u for u in units if u.startswith(SOURCE + os.sep)]
                self.assertEqual(ours, [os.path.join(SOURCE, "versions", f"tally{version}.cpp")])


def closed_pipe(version):
    """Standard output is a pipe whose reading end is already closed."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        return node(version, stdout=write_end)
    finally:
        os.close(write_end)


def into(path):
    def run_into(version):
        with open(path, "wb") as f:
            return node(version, stdout=f)
    return run_into


# Where standard output goes, for each case of the exits' table. WASI has
# no signals: a reader that went away ends the program as on Linux with
# SIGPIPE ignored.
EXITS = {"file": into(os.devnull), "full disk": into("/dev/full"), "reader gone": closed_pipe}


def first_line(version):
    """The first line of version's list, read before the reader goes."""
    return behaviours.first_line_of([NODE, "--no-warnings", HOST, module(version),
                                     f"tally{version}", "{}"])


def ran(result):
    return Ran(result.returncode, result.stdout or b"", result.stderr)


def counted(case):
    """The counting copy's counters, by line, and the emulation's roots."""
    result = node(case.version, e87_env(case.e87), counting=True)
    if (result.returncode, result.stderr) != (0, b""):
        raise AssertionError(f"tally{case.version}: {result.returncode} {result.stderr!r}")
    lines = {}
    for key, n in result.counts.items():
        kind, _, line = key.partition("_")
        if kind in ("rem", "root") and n:
            lines.setdefault(int(line), {"%": 0, "root": 0})["%" if kind == "rem" else "root"] += n
    return Counted(lines, result.counts.get("softsqrt_0", 0))


class Runner:
    name = "node"
    line_end = b"\n"
    words = {"ENOSPC": "No space left on device", "EBADF": "Bad file descriptor"}

    def lists(self, cases):
        return side_by_side(lambda c: ran(node(c.version, e87_env(c.e87))), cases)

    def exits(self, cases):
        return side_by_side(lambda c: ran(EXITS[c.how](c.version)), cases)

    def first_line(self, versions):
        return side_by_side(first_line, versions)

    def no_screen(self, versions):
        # node's host has no screen to give (tests/wasi.cjs)
        return side_by_side(lambda v: ran(node(v)), versions)

    def counts(self, cases):
        return side_by_side(counted, cases)


@pytest.mark.needs(NODE)
class Behaviours(behaviours.Behaviours):
    runner = Runner()
