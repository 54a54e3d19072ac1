"""The sources under clang-cl, clang with MSVC's command line, for 64-bit
Windows (cmake/clang-cl.cmake): CMake takes it for MSVC, so that these are
the options and the code that a clang-cl build on Windows has. Every object
of the series, its libraries and its study copies compiles, warnings as
errors; and the platform's square root (runtime/fp.cpp) is the machine's
instruction, never a call of sqrt, which is itself. Linux has neither
MSVC's headers nor the Windows SDK's: MinGW-w64's stand in for them, and
nothing is linked (doc/windows.md)."""

import itertools
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import pytest

from tally import SOURCE

pytestmark = pytest.mark.programs

CMAKE = os.environ.get("TALLY_CMAKE", "cmake")
CLANG_CL = "clang-cl-14"
OBJDUMP = "llvm-objdump-14"
MINGW = "x86_64-w64-mingw32-g++-posix"  # MinGW-w64's headers, C and C++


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
        # of root is built at /Od too
        cls.folder = tempfile.mkdtemp(prefix="tally-clang-cl-")
        cls.builds = {kind: os.path.join(cls.folder, kind) for kind in ("RelWithDebInfo", "Debug")}
        # the two configured side by side: each waits mostly on its own checks
        toolchain = os.path.join(SOURCE, "cmake", "clang-cl.cmake")
        configuring = [subprocess.Popen([CMAKE, "-S", SOURCE, "-B", build, "-G", "Ninja",
                                         "--toolchain", toolchain, f"-DCMAKE_BUILD_TYPE={kind}",
                                         "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
                       for kind, build in cls.builds.items()]
        try:
            for p in configuring:
                said = p.communicate(timeout=120)[0]
                if p.returncode:
                    raise subprocess.CalledProcessError(p.returncode, p.args, said)
        finally:
            for p in configuring:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        cls.build = cls.builds["RelWithDebInfo"]
        targets = subprocess.run(["ninja", "-C", cls.build, "-t", "targets", "all"],
                                 capture_output=True, text=True, check=True, timeout=60).stdout
        cls.objects = sorted(set(re.findall(r"^(\S+\.obj):", targets, re.M)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_object_compiles_warnings_as_errors(self):
        self.assertGreater(len(self.objects), 20)
        for source in ("versions/tally0.cpp", "versions/tally6.cpp", "fp.dir/fp.cpp",
                       "console.dir/win/terminal.cpp"):
            self.assertTrue(any(o.endswith(source + ".obj") for o in self.objects), source)
        done = subprocess.run(["ninja", "-C", self.build] + self.objects, capture_output=True,
                              text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout[-4000:])
        self.assertNotIn("warning", done.stdout)

    def test_the_platforms_sqrt_calls_no_sqrt(self):
        # Under errno (clang-cl's default) __builtin_sqrt is a call of sqrt,
        # this very function: endless at /Od, the root of n n at /O2.
        for (kind, folder), build in itertools.product(self.builds.items(), ("fp", "fp-optimized")):
            with self.subTest(type=kind, build=build):
                obj = f"runtime/CMakeFiles/{build}.dir/fp.cpp.obj"
                subprocess.run(["ninja", "-C", folder, obj], capture_output=True, check=True,
                               timeout=300)
                dump = subprocess.run([OBJDUMP, "-d", "-r", "--no-show-raw-insn",
                                       os.path.join(folder, obj)],
                                      capture_output=True, text=True, check=True, timeout=60).stdout
                code = body(dump, "sqrt")
                self.assertIsNotNone(code, dump[:2000])
                self.assertIn("sqrtsd", code)
                self.assertRegex(code, r"REL32\s+\?softsqrt@@")  # the emulation, under 87=N
                self.assertNotRegex(code, r"REL32\s+sqrt\b", code)

