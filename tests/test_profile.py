"""The profile report's figures for the real built programs: what the
methods make each version cost, and the report itself."""

import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import pytest

import profile_made
from papers import doc_blocks
from tally import BIN, SOURCE
from tally.series import PRIMES, loop_tests, walked

pytestmark = pytest.mark.profile

# What the compiler of the build under test makes of tally4's % by 2, 3 and
# 5 at -O0: gcc a mask and multiplies, clang divisions. The 1,530 are the
# divisions by the odd divisors from 7.
IDIV_4 = {"GNU": 1530, "Clang": 3360}

TOOL = os.path.join(SOURCE, "tools", "profile_report.py")

# The loop tests of the series, each with how often the source makes it.
LOOP_TESTS = loop_tests()

# A source line of a .lines.txt file: instructions, runs, shares, number, text.
ROW = re.compile(r"^(?P<ir>.{10}) (?P<runs>.{8}) .{7} .{6}  (?P<number> *\d+) (?P<text>.*)$")


def rows(path):
    """{line number: (its text, Ir, runs)}, a figure None where the file has none."""
    found = {}
    with open(path) as f:
        for line in f:
            m = ROW.match(line.rstrip("\n"))
            if m:
                ir, runs = (int(m[k].replace(",", "")) if m[k].strip() else None
                            for k in ("ir", "runs"))
                found[int(m["number"])] = (m["text"].strip(), ir, runs)
    return found


def profile(outdir, env=None, *extra):
    return subprocess.run(
        [sys.executable, TOOL, "--bin", BIN, "--optimized", os.path.join(BIN, "optimized"),
         "--source", os.path.join(SOURCE, "versions"), "--out", outdir, *extra],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600, env=env,
    )


@pytest.mark.needs("valgrind", "objdump")
class Profile(unittest.TestCase):
    """What the profile target wrote to BIN/profile and printed, in this
    test command's one run of it (tests/profile_made.py)."""

    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(BIN, "profile")
        said = profile_made.made()["said"].splitlines()
        # the report: from the table's heading to what the growth study says
        start = next(k for k, line in enumerate(said)
                     if line.split()[:3] == ["prime", "root", "divisions"])
        end = next(k for k, line in enumerate(said) if line.startswith("tally growth:"))
        cls.report = "\n".join(said[start:end]).strip("\n") + "\n"
        with open(os.path.join(cls.out, "profile.json")) as f:
            cls.rows = {(r["version"], r["fp"]): r for r in json.load(f)}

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

    def test_the_lesson_shows_what_the_profile_writes_from_a_crowded_environment(self):
        # The profile lesson's table and its lines of tally2 are this run's,
        # as gcc builds it, but for the whole run, which moves with the
        # machine's C library; built by another compiler, the figures that
        # do not depend on it: the calls, the divisions and the runs. The
        # lesson's were measured from a plain shell, this run's with the
        # environment crowded with variables (tests/profile_made.py): the
        # profile's programs see none of the caller's environment.
        blocks = [text for kind, text in doc_blocks("doc/profile.md") if kind == ""]
        table = next(b for b in blocks if "divisions" in b).splitlines()
        sample = next(b for b in blocks if "=> root(short)" in b).splitlines()
        gcc = os.environ.get("TALLY_COMPILER", "GNU") == "GNU"
        report = self.report.splitlines()
        self.assertEqual(table[:2], report[:2])
        for want, got in zip(table[2:], report[2:2 + len(table) - 2]):
            keep = slice(0, -1) if gcc else slice(0, 3)
            self.assertEqual(want.rsplit(None, 8)[0], got.rsplit(None, 8)[0])  # the run's name
            self.assertEqual(want.split()[-8:][keep], got.split()[-8:][keep], want)
        with open(os.path.join(self.out, "tally2.O0.lines.txt")) as f:
            lines = f.read().splitlines()
        for line in sample:
            if gcc:
                self.assertIn(line, lines)
            else:
                runs = line.split()[1]
                self.assertTrue(any(l.split()[1:2] == [runs] and l.endswith(line[-24:])
                                    for l in lines if l.strip()), line)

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

    def test_each_column_is_said_in_the_file(self):
        paths = glob.glob(os.path.join(self.out, "*.lines.txt"))
        self.assertEqual(len(paths), 2 * 9)
        for path in paths:
            with self.subTest(file=os.path.basename(path)):
                with open(path) as f:
                    head = f.read().split("\n\n")
                legend = head[1].splitlines()
                self.assertEqual([line[:8].strip() for line in legend if line[:1] != " "],
                                 ["Ir", "runs", "% test", "% run", "=> f"])
                columns = head[3].splitlines()[0]
                self.assertEqual(columns.split(), ["Ir", "runs", "%", "test", "%", "run", "line"])
                # where the runs come from: the optimized build's file names
                # the debugger's build's run
                if path.endswith(".O2.lines.txt"):
                    other = os.path.basename(path).replace(".O2.lines.txt", ".O0")
                    self.assertIn(f"(callgrind.{other})", head[2].replace("\n", " "))
                else:
                    self.assertIn("most run instruction", head[2])

    def test_runs_of_the_loop_tests(self):
        # in every run of the version, both builds, with and without 87=N
        for version, text, made in LOOP_TESTS:
            paths = glob.glob(os.path.join(self.out, f"tally{version}.*lines.txt"))
            self.assertEqual(len(paths), 4 if version in (2, 3) else 2)
            for path in paths:
                with self.subTest(file=os.path.basename(path), line=text):
                    [runs] = [r for t, _, r in rows(path).values() if t == text]
                    self.assertEqual(runs, made)

    def test_runs_against_the_other_figures(self):
        def runs(name, text):
            [found] = [r for t, _, r in rows(os.path.join(self.out, name)).values() if t == text]
            return found
        # tally2 calls root at each loop test, tally3 once per candidate
        self.assertEqual(runs("tally2.O0.lines.txt", "while (i <= root(n)) {"),
                         self.rows[(2, "unit")]["root_calls"])
        self.assertEqual(runs("tally3.O0.lines.txt", "while (i <= limit) {"),
                         self.rows[(2, "unit")]["root_calls"])
        self.assertEqual(self.rows[(3, "unit")]["root_calls"], walked(3).prime_calls)
        # tally1 divides after each true test; the false one ends the loop
        # of a prime, and a composite leaves the loop by its return 0
        self.assertEqual(runs("tally1.O0.lines.txt", "while (i < n) {"),
                         self.rows[(1, "unit")]["divisions"] + len(PRIMES))
        self.assertEqual(runs("tally1.O0.lines.txt", "return 0;"), walked(1).prime_calls - len(PRIMES))
        self.assertEqual(runs("tally1.O0.lines.txt", "return 1;"), len(PRIMES))

    def test_the_optimized_build_shows_the_debuggers_runs(self):
        for path in glob.glob(os.path.join(self.out, "*.O2.lines.txt")):
            with self.subTest(file=os.path.basename(path)):
                optimized = rows(path)
                debugger = rows(path.replace(".O2.", ".O0."))
                self.assertEqual({n: r for n, (_, _, r) in optimized.items()},
                                 {n: r for n, (_, _, r) in debugger.items()})
                # every line with code in the debugger's build ran
                self.assertEqual([n for n, (_, ir, r) in debugger.items() if ir and not r], [])

    def test_a_file_of_each_kind_for_every_run_and_no_name_another_s_plus_more(self):
        runs = []
        for line in self.report.splitlines()[self.report.splitlines().index("where RUN is one of:") + 1:]:
            runs += line.split()
        self.assertEqual(len(runs), 2 * 9)
        names = sorted(os.listdir(self.out))
        # and the growth study's figures and the page, which the target adds
        want = {"profile.json", "profile.csv", "growth.json", "page.html"}
        for run in runs:
            want |= {f"callgrind.{run}", f"{run}.lines.txt", f"valgrind.{run}.log"}
        self.assertEqual(set(names), want)
        # a viewer takes a file whose name is another's plus a suffix for a part of it
        for a in names:
            self.assertEqual([b for b in names if b != a and b.startswith(a)], [], a)


class Errors(unittest.TestCase):
    def test_missing_valgrind(self):
        with tempfile.TemporaryDirectory() as empty:
            result = profile(empty, dict(os.environ, PATH=empty))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         "tally profile: valgrind not found: apt-get install valgrind\n")

    def test_a_run_that_fails_leaves_nothing_that_looks_current(self):
        # what an earlier run made, and a run that fails: no programs built
        made = ("profile.json", "profile.csv", "growth.json", "page.html")
        with tempfile.TemporaryDirectory(prefix="tally-profile-") as tmp:
            out = os.path.join(tmp, "profile")
            os.makedirs(out)
            for name in made:
                open(os.path.join(out, name), "w").close()
            result = subprocess.run(
                [sys.executable, TOOL, "--bin", tmp, "--optimized", tmp,
                 "--source", os.path.join(SOURCE, "versions"), "--out", out],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(sorted(set(made) & set(os.listdir(out))), [])

    def test_output_folder_that_cannot_be_made(self):
        with tempfile.TemporaryDirectory() as tmp:
            blocker = os.path.join(tmp, "file")
            open(blocker, "w").close()
            result = profile(os.path.join(blocker, "out"))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^tally profile: cannot make .*/file/out: Not a directory\n$")


class GrowthSideBySide(unittest.TestCase):
    """The growth study's runs side by side (tools/growth.py): the same runs
    and stops as one after the other, on runs made up here."""

    # each version's seconds and whole-run instructions, a size each
    VERSIONS = {
        "all ran": ([0.3] * 6, [10**5 * 2**k for k in range(6)]),
        "stops at the third": ([1, 4, 8, 16], [10**6, 4 * 10**6, 16 * 10**6, 64 * 10**6]),
        "10 s allowed": ([0.5, 0.6, 2.5, 9], [10**6, 10**6, 4 * 10**6, 16 * 10**6]),
        "stops at the fifth": ([0.5, 0.6, 2.5, 9, 30],
                               [10**6, 10**6, 4 * 10**6, 15 * 10**6, 60 * 10**6]),
        # guessed at 1 s, it takes 12: the limit stops it, and it runs again
        "longer than guessed": ([1, 1, 1, 12, 1], [10**6] * 5),
        "one size": ([0.2], [10**6]),
        "none": ([], []),
    }

    def check(self, start_of):
        """grow_side_by_side with the runs that start_of(started, by) starts,
        against grow on the same runs."""
        import growth

        plans, by = {}, {}
        for v, (seconds, instructions) in self.VERSIONS.items():
            plans[v] = [125 * 2**k for k in range(len(seconds))]
            by[v] = dict(zip(plans[v], zip(seconds, instructions)))
        started = []
        grown, wasted = growth.grow_side_by_side(plans, start_of(started, by), limit=10)
        for v in plans:
            with self.subTest(version=v):
                alone = growth.grow(plans[v], lambda s, v=v: ({"total_instructions": by[v][s][1]},
                                                              by[v][s][0]), limit=10)
                self.assertEqual(grown[v], alone)
                ran = [r["size"] for r in alone[0]]
                # every size that counts ran to its end once; besides them, at
                # most one run that counted for nothing, stopped at the limit,
                # and none where the runs grew as the guess said
                ended = [s for w, s, b in started if w == v and (b is None or by[v][s][0] <= b)]
                self.assertEqual(sorted(set(ended) & set(ran)), ran)
                extra = [s for w, s in wasted if w == v]
                self.assertLessEqual(len(extra), 1)
                self.assertEqual([s for w, s, b in started if w == v and s in extra],
                                 [s for s in extra])
                self.assertTrue(all(b == 10 for w, s, b in started if w == v and s in extra))
        self.assertEqual(grown["stops at the third"][1]["size"], 500)
        self.assertEqual([s for v, s in wasted if v != "longer than guessed"], [])
        self.assertEqual(grown["longer than guessed"][0][3]["seconds"], 12)
        self.assertIn(("longer than guessed", 1000, 10), started)
        self.assertIn(("longer than guessed", 1000, None), started)
        self.assertEqual(grown["longer than guessed"][1]["size"], 2000)

    def test_runs_that_end_at_once(self):
        import concurrent.futures

        def start_of(started, by):
            def start(v, size, budget):
                started.append((v, size, budget))
                seconds, instructions = by[v][size]
                future = concurrent.futures.Future()
                over = budget is not None and seconds > budget
                future.set_result(None if over else ({"total_instructions": instructions},
                                                      seconds))
                return future
            return start

        self.check(start_of)

    def test_runs_that_take_their_time(self):
        # a run of s seconds takes s / 200 here: a run that the limit stops
        # ends after the judgement that lets it run
        import concurrent.futures
        import time

        def start_of(started, by):
            def run(seconds, instructions, budget):
                if budget is not None and seconds > budget:
                    time.sleep(budget / 200)
                    return None
                time.sleep(seconds / 200)
                return {"total_instructions": instructions}, seconds

            def start(v, size, budget):
                started.append((v, size, budget))
                return pool.submit(run, *by[v][size], budget)
            return start

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            self.check(start_of)
