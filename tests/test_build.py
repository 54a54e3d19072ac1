"""What the built programs are made of: the libraries they need at run time.
The C library is all: no C++ runtime, and no maths library, since the square
root of versions 2 and 3 is the platform's own."""

import re
import subprocess
import unittest

import pytest

from tally import SANITIZED, program

pytestmark = pytest.mark.programs

VERSIONS = range(0, 7)


def needed(version, optimized=False):
    out = subprocess.run(["readelf", "-d", program(version, optimized)], capture_output=True,
                         check=True, timeout=60)
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", out.stdout.decode()))


@pytest.mark.needs("readelf")
@unittest.skipIf(SANITIZED, "the sanitizers bring runtimes of their own")
class Libraries(unittest.TestCase):
    def test_only_the_c_library(self):
        for version in VERSIONS:
            for optimized in (False, True):
                with self.subTest(version=version, optimized=optimized):
                    self.assertEqual(needed(version, optimized), {"libc.so.6"})
