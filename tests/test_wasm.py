"""The wasm build's modules under node's own WASI: the lists of tally0 to
tally4 byte for byte, with every kind of value of 87; the square root that
87 chooses and the profile's figures, from the counting copies; how a write
that fails ends a program, as on Linux (tests/test_exit.py); and the
modules' debug information, the version's own alone."""

import json
import os
import re
import subprocess
import tempfile
import unittest

from runner import main, require
from tally import BIN, SOURCE, STDOUT_VERSIONS, VALUES_87, expected_output, run

NODE = "node"
DWARFDUMP = "llvm-dwarfdump-14"
HOST = os.path.join(SOURCE, "tests", "wasi.cjs")

# 87 as every platform reads it (tally.VALUES_87), unset first.
VALUES = list(VALUES_87)

# The profile's figures (doc/profile.md): % operations of each version, and
# the calls of root that tally2 and tally3 make, each a square root.
DIVISIONS = {0: 15122, 1: 78022, 2: 5288, 3: 5288, 4: 3360, 5: 3360, 6: 3360}
ROOTS = {2: 5456, 3: 999}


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


@require(NODE)
class Lists(unittest.TestCase):
    def test_each_list_byte_for_byte_with_every_value_of_87(self):
        for version in STDOUT_VERSIONS:
            for value, _ in VALUES if version in (2, 3) else VALUES[:1]:
                with self.subTest(version=version, e87=value):
                    result = node(version, {} if value is None else {"87": value})
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(result.stdout, expected_output(version))

    def test_87_chooses_the_root_and_the_counts_are_the_profile_s(self):
        # tally5 and tally6 find no screen under node: test_lab counts them
        for version in STDOUT_VERSIONS:
            for value, root in VALUES if version in (2, 3) else VALUES[:1]:
                with self.subTest(version=version, e87=value):
                    result = node(version, {} if value is None else {"87": value}, counting=True)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    c = result.counts
                    self.assertEqual(sum(n for k, n in c.items() if k.startswith("rem_")),
                                     DIVISIONS[version])
                    self.assertEqual(sum(n for k, n in c.items() if k.startswith("root_")),
                                     ROOTS.get(version, 0))
                    emulated = ROOTS.get(version, 0) if root == "emulation" else 0
                    self.assertEqual(c.get("softsqrt_0", 0), emulated)


@require(DWARFDUMP)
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


def full(version):
    with open("/dev/full", "wb") as f:
        return node(version, stdout=f)


def null(version):
    with open(os.devnull, "wb") as f:
        return node(version, stdout=f)


# name, how to run, status, what standard error says ({} is the program).
# WASI has no signals: a reader that went away ends the program as on Linux
# with SIGPIPE ignored, status 1 and no message.
CASES = [
    ("file", null, 0, ""),
    ("full disk", full, 1, "{}: write error: No space left on device\n"),
    ("reader gone", closed_pipe, 1, ""),
]


@require(NODE)
class ExitPath(unittest.TestCase):
    def test_status_and_message(self):
        for version in STDOUT_VERSIONS:
            for name, how, status, message in CASES:
                with self.subTest(version=version, case=name):
                    result = how(version)
                    self.assertEqual(result.returncode, status)
                    self.assertEqual(result.stderr.decode(), message.format(f"tally{version}"))

    def test_a_screen_program_without_a_screen_says_so(self):
        # node's host has no screen to give (tests/wasi.cjs)
        for version in (5, 6):
            with self.subTest(version=version):
                result = node(version)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr.decode(),
                                 f"tally{version}: no console: No such device or address\n")


if __name__ == "__main__":
    main()
