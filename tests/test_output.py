"""The lists that tally0 to tally4 write to standard output."""

import unittest

import pytest

from tally import program, run
from tally.series import STDOUT_VERSIONS, expected_output

pytestmark = pytest.mark.programs


class Output(unittest.TestCase):
    def test_each_version_writes_its_list_byte_for_byte(self):
        for version in STDOUT_VERSIONS:
            with self.subTest(version=version):
                result = run([program(version)])
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.stdout, expected_output(version))

    def test_version_0_numbers_the_primes_from_0(self):
        lines = run([program(0)]).stdout.decode().splitlines()
        self.assertEqual(lines[:3], ["prime 0 = 2", "prime 1 = 3", "prime 2 = 5"])
        self.assertEqual(lines[-1], "prime 167 = 997")
