"""A skip says why where the user reads it: a test run that ran only some
of its tests says which ran and why each other did not, and ends with the
status ctest reads as skipped; a test whose tool is missing is skipped
naming the tool and its package, and fails under CI=true; before the tests,
the tools missing here are named with their packages and the tests that
need them."""

import os
import subprocess
import sys
import textwrap

import pytest

from needs import SKIPPED
from tally import HERE

pytestmark = pytest.mark.format

# A module of each outcome: its source, CI, the status it must end with,
# and the lines it must say.
MODULES = {
    "some ran": ("""
        class Whole(unittest.TestCase):
            @classmethod
            def setUpClass(cls):
                raise unittest.SkipTest("tool1 not found (apt-get install pkg1)")

            def test_a(self):
                pass

        class Some(unittest.TestCase):
            @unittest.skip("no right to do it")
            def test_skipped(self):
                pass

            def test_ran(self):
                pass

        @pytest.mark.needs("tally-no-such-tool")
        def test_needs_a_tool():
            pass

        @pytest.mark.parametrize("n", [1, 2])
        def test_cases(n):
            if n == 2:
                pytest.skip("tool2 not found (apt-get install pkg2)")
        """, "", SKIPPED, [
            "test_fixture: 2 of 6 tests ran: Some::test_ran, test_cases",
            "  not run: Whole::test_a: tool1 not found (apt-get install pkg1)",
            "  not run: Some::test_skipped: no right to do it",
            "  not run: test_needs_a_tool: tally-no-such-tool not found"
            " (apt-get install tally-no-such-tool)",
            "  not run: test_cases[2]: tool2 not found (apt-get install pkg2)",
        ]),
    "a tool missing under CI": ("""
        @pytest.mark.needs("tally-no-such-tool")
        class Needs(unittest.TestCase):
            def test_a(self):
                pass
        """, "true", 1, [
            "ERROR test_fixture.py::Needs::test_a",
            "tally-no-such-tool not found (apt-get install tally-no-such-tool)",
        ]),
    "all ran": ("""
        class All(unittest.TestCase):
            def test_a(self):
                pass
        """, "", 0, []),
    "one failed": ("""
        class One(unittest.TestCase):
            def test_a(self):
                self.skipTest("later")

            def test_b(self):
                self.fail()
        """, "", 1, []),
}


@pytest.mark.parametrize("case", MODULES)
def test_each_outcome(case, tmp_path):
    source, ci, status, lines = MODULES[case]
    path = tmp_path / "test_fixture.py"
    path.write_text("import unittest\nimport pytest\n" + textwrap.dedent(source))
    env = dict(os.environ, PYTHONPATH=HERE, CI=ci)
    result = subprocess.run([sys.executable, "-B", "-m", "pytest", "-c", os.path.join(HERE, "pytest.ini"),
                             "--rootdir", str(tmp_path), "-p", "skips", "-rE", str(path)],
                            env=env, capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert result.returncode == status, result.stdout + result.stderr
    said = result.stdout.splitlines()
    for line in lines:
        assert line in said, result.stdout
    if not lines:
        assert not [s for s in said if "tests ran" in s], result.stdout


def test_missing_tools_named_before_the_tests(tmp_path):
    env = dict(os.environ, PATH=str(tmp_path), CI="", TALLY_WINE64=str(tmp_path / "wine64"))
    result = subprocess.run([sys.executable, "-B", os.path.join(HERE, "needs.py")],
                            env=env, capture_output=True, text=True, timeout=60)
    said = result.stderr.splitlines()
    assert result.returncode == 0, result.stderr
    # each missing tool on a line of its own, with its package and (among
    # others) the tests that need it
    for tool, package, test in (("tmux", "tmux", "test_tmux"), ("gdb", "gdb", "test_debugger"),
                                ("gdb", "gdb", "test_docs"), ("lldb-14", "lldb-14", "test_lldb"),
                                ("groff", "groff-base", "test_docs"),
                                ("clang-format", "clang-format", "format"),
                                ("pyflakes3", "pyflakes3", "format"),
                                ("wine64", "wine64", "test_windows")):
        start = f"  {tool} not found (apt-get install {package}): "
        lines = [line for line in said if line.startswith(start)]
        assert len(lines) == 1, result.stderr
        assert test in lines[0][len(start):].split(", ")
    install = [s for s in said if "apt-get update && apt-get install" in s]
    assert len(install) == 1, result.stderr
    assert " screen" in install[0]


# A build's tests, run by modules that ask for commands, for Wine's loader
# (a path) and for a Python module in each way that the tests do: a
# class's marker, a module's, a function's, one class of a module, and a
# script's NEEDS.
ASKING = {"test_first.py": """
    import unittest
    import pytest
    from wine import WINE64

    TOOL = "tool-b"


    @pytest.mark.needs("tool-a", TOOL, "PIL")
    class First(unittest.TestCase):
        def test_a(self):
            pass


    class Other(unittest.TestCase):
        @pytest.mark.needs("tool-d")
        def test_d(self):
            pass
    """, "test_second.py": """
    import pytest
    import wine

    pytestmark = pytest.mark.needs("tool-c", wine.WINE64)


    @pytest.mark.needs("tool-a")
    def test_tools():
        pass
    """, "script.py": """
    NEEDS = ["tool-e"]
    """}
LACKING = [
    "  PIL not found (apt-get install python3-pil): first",
    "  tool-a not found (apt-get install tool-a): first, second",
    "  tool-b not found (apt-get install tool-b): first",
    "  tool-c not found (apt-get install tool-c): second",
    "  tool-e not found (apt-get install tool-e): script",
    "  wine64 not found (apt-get install wine64): second",
    "  to install the tools: apt-get update && apt-get install python3-pil tool-a tool-b tool-c"
    " tool-e wine64",
]


@pytest.mark.parametrize("case", ["none there", "all there"])
def test_each_way_of_asking_for_a_tool(case, tmp_path):
    # Without site (-S) Python finds none of Debian's modules; pytest and
    # what it imports are put back, each by a link in a folder of its own,
    # and a folder on PYTHONPATH plays the module PIL where it is there.
    tests = ["first=" + str(tmp_path / "test_first.py") + "::First",
             "second=" + str(tmp_path / "test_second.py"),
             "script=" + str(tmp_path / "script.py")]
    for name, source in ASKING.items():
        (tmp_path / name).write_text(textwrap.dedent(source))
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    env = dict(os.environ, PATH=str(bin_dir), CI="", TALLY_WINE64=str(bin_dir / "wine64"))
    kept = tmp_path / "kept"
    kept.mkdir()
    packages = os.path.dirname(pytest.__path__[0])
    for name, module in list(sys.modules.items()):
        where = getattr(module, "__file__", None) or ""
        if "." not in name and where.startswith(packages + os.sep):
            top = os.path.relpath(where, packages).split(os.sep)[0]
            if not (kept / top).exists():
                (kept / top).symlink_to(os.path.join(packages, top))
    path = [HERE, str(kept)]
    if case == "all there":  # each tool there, as a command that does nothing
        for tool in ("tool-a", "tool-b", "tool-c", "tool-e", "wine64"):
            (bin_dir / tool).write_text("#!/bin/sh\n")
            (bin_dir / tool).chmod(0o755)
        (tmp_path / "modules" / "PIL").mkdir(parents=True)
        (tmp_path / "modules" / "PIL" / "__init__.py").write_text("")
        path.append(str(tmp_path / "modules"))
    env["PYTHONPATH"] = os.pathsep.join(path)
    result = subprocess.run([sys.executable, "-B", "-S", os.path.join(HERE, "needs.py"),
                             str(tmp_path), *tests], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    if case == "none there":
        # the lines between the heading and the hint how to see more
        assert result.stderr.splitlines()[1:-1] == LACKING, result.stderr
    else:
        assert result.stderr == ""
