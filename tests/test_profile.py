"""The profile report's figures for the real built programs: what the
algorithms make each version cost."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from tally import BIN

TOOL = os.path.join(os.path.dirname(__file__), "..", "tools", "profile.py")


class Profile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="tally-profile-")
        result = subprocess.run(
            [sys.executable, TOOL, "--bin", BIN, "--out", cls.out, "--json-only"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600,
        )
        assert result.returncode == 0, result.stderr
        cls.rows = {r["version"]: r for r in json.loads(result.stdout)}
        cls.progress = result.stderr

    def test_calls_of_prime_and_root(self):
        root = {2: 5456, 3: 999}
        for version, row in self.rows.items():
            with self.subTest(version=version):
                self.assertEqual(row["prime_calls"], 0 if version == 0 else 999)
                self.assertEqual(row["root_calls"], root.get(version, 0))

    def test_the_methods_cost_in_order(self):
        cost = {v: r["test_instructions"] for v, r in self.rows.items()}
        self.assertGreater(cost[1], cost[0])
        self.assertGreater(cost[0], cost[2])
        self.assertGreater(cost[2], cost[3])
        self.assertGreater(cost[3], cost[4])
        # versions 5 and 6 carry version 4's test
        self.assertEqual(cost[5], cost[4])
        self.assertEqual(cost[6], cost[4])

    def test_console_bytes_and_files(self):
        for version in (5, 6):
            self.assertGreater(self.rows[version]["terminal_bytes"], 0)
        with open(os.path.join(self.out, "profile.json")) as f:
            self.assertEqual(len(json.load(f)), 7)
        self.assertTrue(os.path.exists(os.path.join(self.out, "profile.csv")))
        self.assertEqual(self.progress.count("tally profile: running tally"), 7)


class MissingValgrind(unittest.TestCase):
    def test_clear_error(self):
        result = subprocess.run(
            [sys.executable, TOOL, "--bin", BIN],
            env=dict(os.environ, PATH=tempfile.mkdtemp()),
            stdin=subprocess.DEVNULL, capture_output=True, text=True,
        )
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "tally profile: valgrind not found: apt-get install valgrind\n")


if __name__ == "__main__":
    unittest.main()
