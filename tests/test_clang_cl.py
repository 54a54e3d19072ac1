"""The sources under clang-cl, clang with MSVC's command line, for 64-bit
Windows (cmake/clang-cl.cmake): CMake takes it for MSVC, so that these are
the options and the code that a clang-cl build on Windows has. Every object
of the series, its libraries and its study copies compiles, warnings as
errors; and the platform's square root (runtime/fp.cpp) is the machine's
instruction, never a call of sqrt, which is itself. Linux has neither
MSVC's headers nor the Windows SDK's: MinGW-w64's stand in for them, and
nothing is linked (doc/windows.md). The build by clang for Windows compiles
them (cmake/clang-cl-objects.cmake): the test reads the objects and what
the compiler said."""

import itertools
import os
import re
import subprocess
import unittest

import pytest

from tally import SOURCE

pytestmark = pytest.mark.windows

CLANG_CL = "clang-cl-14"
OBJDUMP = "llvm-objdump-14"
MINGW = "x86_64-w64-mingw32-g++-posix"  # MinGW-w64's headers, C and C++
# The build by clang for Windows (the windows preset) compiles the trees
TREES = os.environ.get("TALLY_CLANG_CL", os.path.join(SOURCE, "build", "windows", "clang-cl"))


def body(dump, name):
    """The instructions of function name in llvm-objdump's listing, with
    the relocations that name what each call or jump reaches."""
    m = re.search(rf"^[0-9a-f]+ <{re.escape(name)}>:\n(.*?)(?:\n\n|\Z)", dump, re.M | re.S)
    return m.group(1) if m else None


@pytest.mark.needs(CLANG_CL, OBJDUMP, MINGW, "ninja")
class ClangCl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The presets' build type, and Debug, where the platform's choice
        # of root is built at /Od too: trees that the build compiled
        # (cmake/clang-cl-objects.cmake), with what ninja said in each
        cls.builds = {kind: os.path.join(TREES, kind) for kind in ("RelWithDebInfo", "Debug")}
        for kind, tree in cls.builds.items():
            if not os.path.exists(os.path.join(tree, "objects.status")):
                raise AssertionError(f"{tree}: not compiled; the build by clang for Windows "
                                     "compiles it (cmake --build --preset windows)")
        cls.build = cls.builds["RelWithDebInfo"]
        targets = subprocess.run(["ninja", "-C", cls.build, "-t", "targets", "all"],
                                 capture_output=True, text=True, check=True, timeout=60).stdout
        cls.objects = sorted(set(re.findall(r"^(\S+\.obj):", targets, re.M)))

    def up_to_date(self, tree, objects):
        """That the build compiled objects in tree from the sources as they
        are now: ninja has nothing left to do for them."""
        left = subprocess.run(["ninja", "-C", tree, "-n"] + objects, capture_output=True,
                              text=True, timeout=60)
        with open(os.path.join(tree, "objects.log")) as f:
            said = f.read()
        self.assertEqual(left.returncode, 0, left.stdout + left.stderr + said[-4000:])
        self.assertIn("no work to do", left.stdout, "the build is to compile them first")

    def test_every_object_compiles_warnings_as_errors(self):
        self.assertGreater(len(self.objects), 20)
        for source in ("versions/tally0.cpp", "versions/tally6.cpp", "fp.dir/fp.cpp",
                       "console.dir/win/terminal.cpp"):
            self.assertTrue(any(o.endswith(source + ".obj") for o in self.objects), source)
        with open(os.path.join(self.build, "objects.status")) as f:
            status = f.read().strip()
        with open(os.path.join(self.build, "objects.log")) as f:
            said = f.read()
        self.assertEqual(status, "0", said[-4000:])
        self.assertNotIn("warning", said)
        self.up_to_date(self.build, self.objects)
        for o in self.objects:
            self.assertTrue(os.path.isfile(os.path.join(self.build, o)), o)

    def test_the_platforms_sqrt_calls_no_sqrt(self):
        # Under errno (clang-cl's default) __builtin_sqrt is a call of sqrt,
        # this very function: endless at /Od, the root of n n at /O2.
        for (kind, folder), build in itertools.product(self.builds.items(), ("fp", "fp-optimized")):
            with self.subTest(type=kind, build=build):
                obj = f"runtime/CMakeFiles/{build}.dir/fp.cpp.obj"
                self.up_to_date(folder, [obj])
                dump = subprocess.run([OBJDUMP, "-d", "-r", "--no-show-raw-insn",
                                       os.path.join(folder, obj)],
                                      capture_output=True, text=True, check=True, timeout=60).stdout
                code = body(dump, "sqrt")
                self.assertIsNotNone(code, dump[:2000])
                self.assertIn("sqrtsd", code)
                self.assertRegex(code, r"REL32\s+\?softsqrt@@")  # the emulation, under 87=N
                self.assertNotRegex(code, r"REL32\s+sqrt\b", code)
