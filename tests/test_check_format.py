"""The format test's check of the Python tests finds each kind of test
method that can never run, and takes none that can for one."""

import textwrap
import unittest

from check_format import unregistered_classes, unreachable_tests
from runner import main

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
    "replaced by a later def": ("""
        class T(unittest.TestCase):
            def test_a(self):
                self.fail()

            def test_b(self):
                pass

            def test_a(self):
                pass
        """, [(3, "test_a", "replaced by the def on line 9")]),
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


class UnreachableTests(unittest.TestCase):
    def test_each_kind_is_found(self):
        for case, (source, expected) in CASES.items():
            with self.subTest(case=case):
                self.assertEqual(unreachable_tests(textwrap.dedent(source)), expected)


    def test_a_class_left_out_of_a_module_run_a_class_at_a_time(self):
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
        cmake = "tally_python_test(test_m debugger 300 A)\ntally_python_test(test_n programs 60)\n"
        self.assertEqual(unregistered_classes(cmake, {"test_m": source, "test_n": source}),
                         [("test_m", "B"), ("test_m", "C")])


if __name__ == "__main__":
    main()
