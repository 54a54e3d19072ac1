"""The format test's check of the Python tests finds each kind of test
method that can never run, and takes none that can for one; pyflakes, which
it runs, finds a test replaced by a later one."""

import subprocess
import textwrap

import pytest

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
