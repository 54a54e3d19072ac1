"""The profile report's figures for the real built programs: what the
methods make each version cost, and the report itself."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from tally import BIN, SOURCE, main, require

# What the compiler of the build under test makes of tally4's % by 2, 3 and
# 5 at -O0: gcc a mask and multiplies, clang divisions. The 1,530 are the
# divisions by the odd divisors from 7.
IDIV_4 = {"GNU": 1530, "Clang": 3360}

TOOL = os.path.join(SOURCE, "tools", "profile.py")


def profile(outdir, env=None, *extra):
    return subprocess.run(
        [sys.executable, TOOL, "--bin", BIN, "--optimized", os.path.join(BIN, "optimized"),
         "--source", os.path.join(SOURCE, "versions"), "--out", outdir, *extra],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600, env=env,
    )


@require("valgrind", "objdump")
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
                # the divisor is a variable in versions 0 to 3: a division each
                if version < 4:
                    self.assertEqual(row["idiv"], row["divisions"])
                elif os.environ.get("TALLY_COMPILER") in IDIV_4:
                    self.assertEqual(row["idiv"], IDIV_4[os.environ["TALLY_COMPILER"]])
                self.assertGreater(row["idiv_optimized"], 0)
                self.assertLessEqual(row["idiv_optimized"], row["divisions"])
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
        with open(os.path.join(self.out, "tally2.O0.lines.txt")) as f:
            text = f.read()
        # what the figures are, then each line: instructions, runs, shares of
        # the test and the run; below a call, its cost and count
        self.assertIn("% test  share of the version's test", text)
        self.assertRegex(text, r"\n +Ir +runs +% test +% run  line\n")
        self.assertRegex(text, r"\n +[\d,]+ +[\d,]+ +[\d.]+ +[\d.]+ +\d+     while \(i <= root\(n\)\) \{\n"
                               r" +[\d,]+ +5,456x +=> root\(short\)\n")
        self.assertRegex(text, r"\n +[\d,]+ +999 +[\d.]+ +\d+         if \(prime\(i\)\)\n"
                               r" +[\d,]+ +999x +=> prime\(short\)\n")

    def test_a_file_of_each_kind_for_every_run_and_no_name_another_s_plus_more(self):
        runs = []
        for line in self.report.splitlines()[self.report.splitlines().index("where RUN is one of:") + 1:]:
            runs += line.split()
        self.assertEqual(len(runs), 2 * 9)
        names = sorted(os.listdir(self.out))
        want = {"profile.json", "profile.csv"}
        for run in runs:
            want |= {f"callgrind.{run}", f"{run}.lines.txt", f"valgrind.{run}.log"}
        self.assertEqual(set(names), want)
        # a viewer takes a file whose name is another's plus a suffix for a part of it
        for a in names:
            self.assertEqual([b for b in names if b != a and b.startswith(a)], [], a)

    def test_same_figures_in_a_crowded_environment(self):
        crowded = dict(os.environ, **{f"TALLY_CROWD_{k}": "x" * k for k in range(200)})
        with tempfile.TemporaryDirectory(prefix="tally-profile-") as out:
            result = profile(out, crowded, "--json-only")
            self.assertEqual(result.returncode, 0, result.stderr)
            rows = {(r["version"], r["fp"]): r for r in json.loads(result.stdout)}
        # The whole run includes the loader's start-up, which depends on the
        # machine's loader cache; everything else is the program's own.
        def own(rows):
            return {k: {f: v for f, v in r.items() if f != "total_instructions"}
                    for k, r in rows.items()}
        self.assertEqual(own(rows), own(self.rows))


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
