"""The series on this machine (Linux, POSIX): the runner of the shared
behaviours (tests/behaviours.py), each case a process of its own, side by
side; and what is the host's own: a reader that goes away ends a program by
SIGPIPE, where it is not ignored."""

import os
import signal

import pytest

import behaviours
from behaviours import Ran, side_by_side
from tally import program, run
from tally.series import STDOUT_VERSIONS, e87_env

pytestmark = pytest.mark.programs


def shell(script, version, env=None):
    return run(["sh", "-c", script, program(version)], env=env)


def closed_pipe(version, sigpipe="ignored"):
    """Standard output is a pipe whose reading end is already closed; with
    sigpipe "ignored" the program starts with SIGPIPE ignored."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    trap = "trap '' PIPE; " if sigpipe == "ignored" else ""
    try:
        return run(["sh", "-c", trap + 'exec "$0"', program(version)], stdout=write_end)
    finally:
        os.close(write_end)


# Where standard output goes, for each case of the exits' table.
EXITS = {"file": lambda v: shell('"$0" > /dev/null', v),
         "full disk": lambda v: shell('"$0" > /dev/full', v),
         "closed": lambda v: shell('"$0" >&-', v),
         "reader gone": closed_pipe}


def ran(result):
    return Ran(result.returncode, result.stdout, result.stderr)


class Runner:
    name = "host"
    line_end = b"\n"
    words = {"ENOSPC": "No space left on device", "EBADF": "Bad file descriptor"}

    def lists(self, cases):
        def one(case):
            env = dict(os.environ, **e87_env(case.e87))
            if case.e87 is None:
                env.pop("87", None)
            return ran(run([program(case.version, case.optimized)], env=env))
        return side_by_side(one, cases)

    def exits(self, cases):
        return side_by_side(lambda case: ran(EXITS[case.how](case.version)), cases)

    def first_line(self, versions):
        return side_by_side(lambda v: ran(shell('"$0" | head -n 1', v)), versions)

    def no_screen(self, versions):
        # a session of its own: no terminal to open
        return side_by_side(lambda v: ran(run([program(v)], start_new_session=True)), versions)


class Behaviours(behaviours.Behaviours):
    runner = Runner()


@pytest.mark.parametrize("version", STDOUT_VERSIONS)
def test_a_reader_that_goes_away_ends_the_program_by_sigpipe(version):
    result = closed_pipe(version, sigpipe="default")
    assert (result.returncode, result.stderr) == (-signal.SIGPIPE, b"")
