"""A skip says why where the user reads it: a test module that ran only
some of its cases says which ran and why each other did not, and ends with
the status ctest reads as skipped; before the tests, the tools missing here
are named with their packages and the tests that need them."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from runner import SKIPPED, main
from tally import HERE

# A module of each outcome: its source, the status it must end with, and
# the lines it must say.
MODULES = {
    "some ran": ("""
        class Whole(unittest.TestCase):
            @classmethod
            def setUpClass(cls):
                raise unittest.SkipTest("tool1 not found (apt-get install pkg1)")

            def test_a(self):
                pass

            def test_b(self):
                pass

        class Some(unittest.TestCase):
            def test_cases(self):
                for n in (1, 2):
                    with self.subTest(n=n):
                        if n == 2:
                            self.skipTest("tool2 not found (apt-get install pkg2)")

            @unittest.skip("no right to do it")
            def test_skipped(self):
                pass

            def test_ran(self):
                pass
        """, SKIPPED, [
            "fixture: 2 of 5 tests ran: Some.test_cases (in part), Some.test_ran",
            "  not run: Whole (2 tests): tool1 not found (apt-get install pkg1)",
            "  not run: Some.test_skipped: no right to do it",
            "  not run: Some.test_cases (n=2): tool2 not found (apt-get install pkg2)",
        ]),
    "all ran": ("""
        class All(unittest.TestCase):
            def test_a(self):
                pass
        """, 0, []),
    "one failed": ("""
        class One(unittest.TestCase):
            def test_a(self):
                self.skipTest("later")

            def test_b(self):
                self.fail()
        """, 1, []),
}


class Report(unittest.TestCase):
    def test_each_outcome(self):
        with tempfile.TemporaryDirectory() as folder:
            for case, (source, status, lines) in MODULES.items():
                with self.subTest(case=case):
                    path = os.path.join(folder, "fixture.py")
                    with open(path, "w") as f:
                        f.write("import unittest\nfrom runner import main\n")
                        f.write(textwrap.dedent(source))
                        f.write("\nmain()\n")
                    env = dict(os.environ, PYTHONPATH=HERE)
                    result = subprocess.run([sys.executable, "-B", path], env=env,
                                            capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, status, result.stderr)
                    said = result.stderr.splitlines()
                    for line in lines:
                        self.assertIn(line, said)
                    if not lines:
                        self.assertFalse([s for s in said if "tests ran" in s], result.stderr)

    def test_missing_tools_named_before_the_tests(self):
        with tempfile.TemporaryDirectory() as empty:
            env = dict(os.environ, PATH=empty, CI="", TALLY_WINE64=os.path.join(empty, "wine64"))
            result = subprocess.run([sys.executable, "-B", os.path.join(HERE, "needs.py")],
                                    env=env, capture_output=True, text=True, timeout=60)
        said = result.stderr.splitlines()
        self.assertEqual(result.returncode, 0, result.stderr)
        # each missing tool on a line of its own, with its package and
        # (among others) the tests that need it
        for tool, package, test in (("tmux", "tmux", "test_tmux"), ("gdb", "gdb", "test_debugger"),
                                    ("gdb", "gdb", "test_docs"), ("lldb-14", "lldb-14", "test_lldb"),
                                    ("groff", "groff-base", "test_docs"),
                                    ("clang-format", "clang-format", "format"),
                                    ("wine64", "wine64", "test_windows")):
            start = f"  {tool} not found (apt-get install {package}): "
            lines = [line for line in said if line.startswith(start)]
            self.assertEqual(len(lines), 1, result.stderr)
            self.assertIn(test, lines[0][len(start):].split(", "))
        install = [s for s in said if "apt-get update && apt-get install" in s]
        self.assertEqual(len(install), 1, result.stderr)
        self.assertIn(" screen", install[0])

    def test_each_way_of_asking_for_a_tool(self):
        # A build's two tests, run by modules that ask for commands, for
        # Wine's loader (a path) and for a Python module in each way that
        # the tests do; with none of them there, then with all. Without
        # site (-S) Python finds none of Debian's modules; a folder on
        # PYTHONPATH plays the module where it is there.
        modules = {"first": """
            import unittest
            from runner import missing, require
            from wine import WINE64

            TOOL = "tool-b"


            @require("tool-a", TOOL, "PIL")
            class First(unittest.TestCase):
                def test_wine(self):
                    self.assertIsNone(missing(WINE64))
            """, "second": """
            import shutil
            import runner
            import wine


            def tools():
                return shutil.which("tool-c"), runner.missing(wine.WINE64), runner.require("tool-a")
            """}
        lacking = [
            "  PIL not found (apt-get install python3-pil): first",
            "  tool-a not found (apt-get install tool-a): first, second",
            "  tool-b not found (apt-get install tool-b): first",
            "  tool-c not found (apt-get install tool-c): second",
            "  wine64 not found (apt-get install wine64): first, second",
            "  to install the tools: apt-get update && apt-get install python3-pil tool-a tool-b tool-c wine64",
        ]
        with tempfile.TemporaryDirectory() as folder:
            tests = []
            for name, source in modules.items():
                path = os.path.join(folder, f"{name}.py")
                with open(path, "w") as f:
                    f.write(textwrap.dedent(source))
                tests.append(f"{name}={path}")
            bin_dir = os.path.join(folder, "bin")
            os.mkdir(bin_dir)
            wine64 = os.path.join(bin_dir, "wine64")
            env = dict(os.environ, PATH=bin_dir, CI="", TALLY_WINE64=wine64)
            env.pop("PYTHONPATH", None)
            command = [sys.executable, "-B", "-S", os.path.join(HERE, "needs.py"), folder, *tests]
            for case, said in (("none there", lacking), ("all there", [])):
                with self.subTest(case=case):
                    if not said:  # each tool there, as a command that does nothing
                        for tool in ("tool-a", "tool-b", "tool-c", "wine64"):
                            path = os.path.join(bin_dir, tool)
                            with open(path, "w") as f:
                                f.write("#!/bin/sh\n")
                            os.chmod(path, 0o755)
                        modules = os.path.join(folder, "modules")
                        os.makedirs(os.path.join(modules, "PIL"))
                        open(os.path.join(modules, "PIL", "__init__.py"), "w").close()
                        env["PYTHONPATH"] = modules
                    result = subprocess.run(command, env=env, capture_output=True, text=True,
                                            timeout=60)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    if said:
                        # the lines between the heading and the hint how to see more
                        self.assertEqual(result.stderr.splitlines()[1:-1], said, result.stderr)
                    else:
                        self.assertEqual(result.stderr, "")



if __name__ == "__main__":
    main()
