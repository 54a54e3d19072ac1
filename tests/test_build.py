"""What the built programs are made of: the libraries they need at run time,
and debug information that gdb can use to stop in, call and inspect the
series' own functions."""

import os
import re
import subprocess
import unittest

from tally import PRIMES, SANITIZED, program

VERSIONS = range(0, 7)
TESTED = [2, 3, 4, 5, 7, 9, 25, 49, 77, 121, 961, 997, 1000]


def gdb(version, *commands):
    argv = ["gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off"]
    for c in commands:
        argv += ["-ex", c]
    result = subprocess.run(
        argv + [program(version)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        timeout=120,
        # LeakSanitizer cannot run under a debugger.
        env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"),
    )
    return result.stdout.decode()


def values(output):
    """The values gdb printed, $1 = ... in order."""
    return [v.strip() for v in re.findall(r"^\$\d+ = (.*)$", output, re.M)]


def needed(version):
    out = subprocess.run(["readelf", "-d", program(version)], capture_output=True, check=True)
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", out.stdout.decode()))


@unittest.skipIf(SANITIZED, "the sanitizers bring runtimes of their own")
class Libraries(unittest.TestCase):
    def test_no_cxx_runtime(self):
        for version in VERSIONS:
            with self.subTest(version=version):
                self.assertFalse([lib for lib in needed(version) if "stdc++" in lib])

    def test_only_the_c_library_and_for_the_roots_libm(self):
        for version in VERSIONS:
            with self.subTest(version=version):
                want = {"libc.so.6", "libm.so.6"} if version in (2, 3) else {"libc.so.6"}
                self.assertEqual(needed(version), want)


class Debugger(unittest.TestCase):
    def test_prime_called_from_gdb(self):
        for version in range(1, 7):
            with self.subTest(version=version):
                calls = [f"print prime({n})" for n in TESTED]
                out = gdb(version, "break main", "run", *calls, "kill")
                want = [str(int(n in PRIMES)) for n in TESTED]
                self.assertEqual(values(out), want, out)

    def test_root_called_from_gdb(self):
        for version in (2, 3):
            with self.subTest(version=version):
                out = gdb(version, "break main", "run", *[f"print root({n})" for n in (2, 3, 4, 960, 961)], "kill")
                self.assertEqual(values(out), ["1", "1", "2", "30", "31"], out)

    def test_root_calls_for_997(self):
        # A breakpoint that only counts: it is passed over, hit after hit.
        for version, calls in ((2, 31), (3, 1)):
            with self.subTest(version=version):
                out = gdb(version, "break root if n == 997", "ignore 1 100000", "run",
                          "info breakpoints")
                self.assertIn(f"breakpoint already hit {calls} time", out)

    def test_table_after_tally0(self):
        out = gdb(0, "break _exit", "run", "whatis primes", "print primes[167]",
                  "print primes[168]@832", "kill")
        self.assertIn("type = short [1000]", out)
        self.assertEqual(values(out), ["997", "{0 <repeats 832 times>}"], out)

    def test_locals_are_16_bit(self):
        scopes = {
            0: {"main": ["curprime", "lastprime", "j"]},
            1: {"main": ["n", "i"], "prime": ["n", "i"]},
            2: {"prime": ["n", "i"], "root": ["n"]},
            3: {"prime": ["n", "limit", "i"], "root": ["n"]},
            4: {"prime": ["n", "i"]},
            5: {"main": ["n", "i"], "prime": ["n", "i"]},
            6: {"prime": ["n", "i"]},
        }
        for version, functions in scopes.items():
            for function, names in functions.items():
                with self.subTest(version=version, function=function):
                    out = gdb(version, f"info scope {function}")
                    symbols = re.findall(r"Symbol (\w+) is .*?, length (\d+)\.", out, re.S)
                    self.assertEqual(sorted(symbols), sorted((n, "2") for n in names), out)


if __name__ == "__main__":
    unittest.main()
