"""The format test's check of the Python tests finds each kind of test
method that can never run, and takes none that can for one; pyflakes, which
it runs, finds a test replaced by a later one; every block of the tables of
mutations applies to the tree."""

import glob
import os
import subprocess
import textwrap

import pytest

import mutate
from check_format import unregistered_classes, unreachable_tests

pytestmark = pytest.mark.format


# Each fixture, and the test methods the check must find in it.
CASES = {
    "nested in a function": ("""
        class T(unittest.TestCase):
            def helper(self):
                def test_inner(self):
                    pass
        """, [(4, "test_inner", "inside the function helper")]),
    "a class in a function": ("""
        def make():
            class T(unittest.TestCase):
                def test_a(self):
                    pass
            return T
        """, [(4, "test_a", "inside the function make")]),
    "after a return in a with block": ("""
        def state(pid):
            with open(pid) as f:
                return f.read()

            def test_pager(self):
                pass
        """, [(6, "test_pager", "after line 4, which ends its block")]),
    "after a raise in a class": ("""
        class T(unittest.TestCase):
            def test_a(self):
                pass
            raise unittest.SkipTest("later")
            def test_b(self):
                pass
        """, [(6, "test_b", "after line 5, which ends its block")]),
    "after an if whose branches both return": ("""
        def f(x):
            if x:
                return 1
            else:
                raise ValueError(x)
            def test_c(self):
                pass
        """, [(7, "test_c", "after line 4, which ends its block")]),
    "every test can run": ("""
        def helper(x):
            if x:
                return 1
            def test(*args):
                pass
            return test

        class T(unittest.TestCase):
            def test_a(self):
                try:
                    return
                except OSError:
                    pass

            def test_b(self):
                pass

        class U(unittest.TestCase):
            def test_a(self):
                pass
        """, []),
}


@pytest.mark.parametrize("case", CASES)
def test_each_kind_is_found(case):
    source, expected = CASES[case]
    assert unreachable_tests(textwrap.dedent(source)) == expected


@pytest.mark.needs("pyflakes3")
def test_pyflakes_finds_a_test_replaced_by_a_later_one(tmp_path):
    # what the format test leaves to pyflakes
    path = tmp_path / "test_replaced.py"
    path.write_text(textwrap.dedent("""
        import unittest


        class T(unittest.TestCase):
            def test_a(self):
                self.fail()

            def test_a(self):
                pass
        """))
    said = subprocess.run(["pyflakes3", str(path)], capture_output=True, text=True,
                          timeout=60).stdout
    assert f"{path}:9:5: redefinition of unused 'test_a' from line 6" in said


def test_a_class_left_out_of_a_module_run_a_class_at_a_time():
    source = textwrap.dedent("""
        import unittest
        class Base(unittest.TestCase):
            def setUp(self):
                pass
        class A(Base):
            def test_a(self):
                pass
        class B(unittest.TestCase):
            def test_b(self):
                pass
        class C(A):
            pass
    """)
    cmake = ("tally_python_test(test_m 300 A)\ntally_python_test(test_n 60)\n"
             "tally_pytest(test_o TIMEOUT 600\n    CLASSES A C\n    ENVIRONMENT X=1)\n")
    found = unregistered_classes(cmake, {"test_m": source, "test_n": source, "test_o": source})
    assert found == [("test_m", "B"), ("test_m", "C"), ("test_o", "B")]


# Each table of mutations (tools/mutate.py) holds only blocks that apply to
# this tree: a block whose text is gone from its file is passed over by every
# run, a rule that the table claims and no run checks.
TABLES = sorted(p for p in glob.glob(os.path.join(mutate.HERE, "mutations", "*.txt"))
                if os.path.basename(p) != "equivalent.txt")


@pytest.mark.parametrize("table", [os.path.basename(p) for p in TABLES])
def test_every_mutation_of_a_table_applies_to_the_tree(table):
    path = os.path.join(mutate.HERE, "mutations", table)
    stale = [f"{name!r} in {file}: its from found {'no file' if count is None else count} times"
             for name, file, count in mutate.not_applying(mutate.SOURCE, path)]
    assert not stale, f"{table}: blocks that do not apply:\n" + "\n".join(stale)


def test_a_mutation_that_does_not_apply_is_named(tmp_path):
    (tmp_path / "a.cpp").write_text("int f() { return 1; }\nint g() { return 1; }\n")
    table = tmp_path / "t.txt"
    table.write_text("preset: default\n\n"
                     "name: once\nfile: a.cpp\nfrom: int f()\nto: int h()\nkill: T.A\n\n"
                     "name: twice\nfile: a.cpp\nfrom: return 1;\nto: return 0;\nkill: T.A\n\n"
                     "name: gone\nfile: a.cpp\nfrom: return 2;\\n\nto: return 0;\nkill: T.A\n\n"
                     "name: no file\nfile: b.cpp\nfrom: x\nto: y\nequivalent: why\n")
    assert mutate.not_applying(str(tmp_path), str(table)) == [
        ("twice", "a.cpp", 2), ("gone", "a.cpp", 0), ("no file", "b.cpp", None)]
