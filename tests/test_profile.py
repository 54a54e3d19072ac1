"""The profile report's figures for the real built programs: what the
methods make each version cost, and the report itself."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from tally import BIN, SOURCE, main, require

TOOL = os.path.join(SOURCE, "tools", "profile.py")


def profile(outdir, env=None, *extra):
    return subprocess.run(
        [sys.executable, TOOL, "--bin", BIN, "--optimized", os.path.join(BIN, "optimized"),
         "--source", os.path.join(SOURCE, "versions"), "--out", outdir, *extra],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600, env=env,
    )


@require("valgrind", "callgrind_annotate")
class Profile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tally-profile-")
        cls.out = cls.tmp.name
        result = profile(cls.out)
        if result.returncode != 0:
            cls.tmp.cleanup()
            raise AssertionError(result.stderr)
        cls.report = result.stdout
        with open(os.path.join(cls.out, "profile.json")) as f:
            cls.rows = {(r["version"], r["fp"]): r for r in json.load(f)}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_calls_and_divisions(self):
        divisions = {0: 15122, 1: 78022, 2: 5288, 3: 5288, 4: 3360, 5: 3360, 6: 3360}
        roots = {2: 5456, 3: 999}
        self.assertEqual(len(self.rows), 9)
        for (version, fp), row in self.rows.items():
            with self.subTest(version=version, fp=fp):
                self.assertEqual(row["prime_calls"], 0 if version == 0 else 999)
                self.assertEqual(row["root_calls"], roots.get(version, 0))
                # the optimizer keeps every call
                self.assertEqual(row["prime_calls_optimized"], row["prime_calls"])
                self.assertEqual(row["root_calls_optimized"], row["root_calls"])
                self.assertEqual(row["divisions"], divisions[version])

    def test_what_the_methods_and_the_builds_cost(self):
        cost = {k: r["test_instructions"] for k, r in self.rows.items()}
        unit = {v: cost[(v, "unit")] for v in range(7)}
        self.assertGreater(unit[1], unit[0])
        self.assertGreater(unit[0], unit[2])
        self.assertGreater(unit[2], unit[3])
        self.assertGreater(unit[3], unit[4])
        self.assertEqual(unit[5], unit[4])  # versions 5 and 6 carry version 4's test
        self.assertEqual(unit[6], unit[4])
        for version in (2, 3):
            # the emulation's root costs far more than the unit's
            self.assertGreater(cost[(version, "emulation")], 3 * unit[version])
        for key, row in self.rows.items():
            with self.subTest(key=key):
                self.assertLess(row["test_instructions_optimized"], row["test_instructions"])

    def test_report_fits_80_columns(self):
        lines = self.report.splitlines()
        wide = [line for line in lines if len(line) > 80 and self.out not in line]
        self.assertEqual(wide, [])
        table = lines[: lines.index("")]
        self.assertEqual(len(table), 2 + 9)  # heading, rule, a row each
        self.assertTrue(table[0].split()[:3] == ["prime", "root", "divisions"], table[0])

    def test_lines_of_tally2(self):
        with open(os.path.join(self.out, "tally2.lines.txt")) as f:
            text = f.read()
        # the loop line, then the calls it makes
        self.assertRegex(text, r"while \(i <= root\(n\)\) \{\n.*=> .*root\(short\) \(5,456x\)")
        self.assertRegex(text, r"if \(prime\(i\)\)\n.*=> .*prime\(short\) \(999x\)")
        for version in range(7):
            self.assertTrue(os.path.exists(os.path.join(self.out, f"tally{version}.lines.txt")))
        self.assertTrue(os.path.exists(os.path.join(self.out, "profile.csv")))

    def test_same_figures_in_a_crowded_environment(self):
        crowded = dict(os.environ, **{f"TALLY_CROWD_{k}": "x" * k for k in range(200)})
        with tempfile.TemporaryDirectory(prefix="tally-profile-") as out:
            result = profile(out, crowded, "--json-only")
            self.assertEqual(result.returncode, 0, result.stderr)
            rows = {(r["version"], r["fp"]): r for r in json.loads(result.stdout)}
        self.assertEqual(rows, self.rows)


class Errors(unittest.TestCase):
    def test_missing_valgrind(self):
        with tempfile.TemporaryDirectory() as empty:
            result = profile(empty, dict(os.environ, PATH=empty))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         "tally profile: valgrind not found: apt-get install valgrind\n")

    def test_output_folder_that_cannot_be_made(self):
        with tempfile.TemporaryDirectory() as tmp:
            blocker = os.path.join(tmp, "file")
            open(blocker, "w").close()
            result = profile(os.path.join(blocker, "out"))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^tally profile: cannot make .*/file/out: Not a directory\n$")


if __name__ == "__main__":
    main()
