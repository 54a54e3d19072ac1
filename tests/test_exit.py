"""How tally0 to tally4 end: status and standard error when standard output
takes the list, is full, is closed, or is a pipe whose reader has gone."""

import os
import signal
import unittest

import pytest

from tally import program, run
from tally.series import STDOUT_VERSIONS, expected_output

pytestmark = pytest.mark.programs


def shell(script, version):
    return run(["sh", "-c", script, program(version)])


def closed_pipe(version, sigpipe="default"):
    """Standard output is a pipe whose reading end is already closed; with
    sigpipe "ignored" the program starts with SIGPIPE ignored."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    trap = "trap '' PIPE; " if sigpipe == "ignored" else ""
    try:
        return run(["sh", "-c", trap + 'exec "$0"', program(version)], stdout=write_end)
    finally:
        os.close(write_end)


CASES = [
    # name, how to run, status, what standard error says ({} is the program)
    ("file", lambda v: shell('"$0" > /dev/null', v), 0, ""),
    ("full disk", lambda v: shell('"$0" > /dev/full', v), 1,
     "{}: write error: No space left on device\n"),
    ("closed", lambda v: shell('"$0" >&-', v), 1, "{}: write error: Bad file descriptor\n"),
    ("reader gone", closed_pipe, -signal.SIGPIPE, ""),
    ("reader gone, SIGPIPE ignored", lambda v: closed_pipe(v, "ignored"), 1, ""),
]


class ExitPath(unittest.TestCase):
    def test_status_and_message(self):
        for version in STDOUT_VERSIONS:
            for name, how, status, message in CASES:
                with self.subTest(version=version, case=name):
                    result = how(version)
                    self.assertEqual(result.returncode, status)
                    self.assertEqual(result.stderr.decode(), message.format(f"tally{version}"))

    def test_head_takes_the_first_line(self):
        for version in STDOUT_VERSIONS:
            with self.subTest(version=version):
                result = shell('"$0" | head -n 1', version)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, expected_output(version).split(b"\n")[0] + b"\n")
                self.assertEqual(result.stderr, b"")
