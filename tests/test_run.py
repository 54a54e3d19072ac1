"""The run target (cmake --build --preset run) shows each program where it
belongs: tally0 to tally4 on standard output wherever it goes, tally5 and
tally6 only where standard output is the controlling terminal, the user's
screen; elsewhere one line says why they were left out, and the run
succeeds."""

import fcntl
import os
import re
import subprocess
import tempfile
import termios
import threading
import unittest

import pytest

import faketerm  # tools/faketerm.py
from tally import BIN, SOURCE
from tally.series import PRIMES, expected_output
from terminals import ENV

pytestmark = pytest.mark.programs

CMAKE = os.environ.get("TALLY_CMAKE", "cmake")
RUN = [CMAKE, "--build", BIN, "--target", "run"]
LEFT_OUT = "tally5 and tally6 left out: they write onto the controlling terminal (/dev/tty), and "


def sections(output):
    """The run's output, program by program: {"tally0": its text, ...}."""
    parts = re.split(r"^==> (tally\d) <==\n", output, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def read_all(fd, into):
    """Reads a pseudo-terminal's master until its slave is closed."""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            return
        if not chunk:
            return
        into.append(chunk)


class OutputElsewhere(unittest.TestCase):
    """Standard output that is not the screen the programs would write on."""

    def check_left_out(self, status, output, why):
        self.assertEqual(status, 0, output)
        found = sections(output)
        self.assertEqual(sorted(found), [f"tally{n}" for n in range(5)], output)
        for n in range(5):
            with self.subTest(version=n):
                text = found[f"tally{n}"].strip("\n") + "\n"
                if n == 4:
                    text = text.split("\n\n")[0] + "\n"
                self.assertEqual(text.encode(), expected_output(n))
        [line] = [line for line in output.splitlines() if "left out" in line]
        self.assertEqual(line, LEFT_OUT + why + ".")

    def test_into_a_file(self):
        with tempfile.TemporaryFile() as f:
            result = subprocess.run(RUN, stdout=f, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, timeout=60)
            f.seek(0)
            output = f.read().decode()
        self.check_left_out(result.returncode, output, "standard output is not a terminal")

    def test_into_a_pipe(self):
        result = subprocess.run(RUN, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, timeout=60)
        self.check_left_out(result.returncode, result.stdout.decode(),
                            "standard output is not a terminal")

    def on_terminal(self, controlling):
        """The run with its output on a pseudo-terminal of its own, in a new
        session: with no controlling terminal, or with another one."""
        master, slave = os.openpty()
        other = os.openpty() if controlling else None
        self.addCleanup(os.close, master)
        chunks = []
        reader = threading.Thread(target=read_all, args=(master, chunks))

        def session():
            if other:
                fcntl.ioctl(other[1], termios.TIOCSCTTY, 0)

        proc = None
        try:
            proc = subprocess.Popen(RUN, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                                    start_new_session=True, preexec_fn=session)
            reader.start()
            status = proc.wait(timeout=60)
        finally:
            if proc is not None and proc.poll() is None:
                os.killpg(proc.pid, 9)
                proc.wait()
            os.close(slave)
            if other:
                os.close(other[0])
                os.close(other[1])
        reader.join(timeout=10)
        return status, b"".join(chunks).decode().replace("\r\n", "\n")

    def test_on_a_terminal_with_none_controlling(self):
        self.check_left_out(*self.on_terminal(controlling=False), "there is none")

    def test_on_another_terminal_than_the_controlling_one(self):
        self.check_left_out(*self.on_terminal(controlling=True),
                            "standard output is another terminal")


class OnTheScreen(unittest.TestCase):
    """Standard output on the controlling terminal, as a shell gives it, or
    opened as /dev/tty: all seven run, tally5 and tally6 on the screen."""

    def test_all_seven_run(self):
        for redirect in (">&0 2>&0", ">/dev/tty 2>&1"):
            with self.subTest(redirect=redirect):
                argv = ["/bin/sh", "-c", f'exec "$@" {redirect}', "sh", *RUN]
                with faketerm.Terminal(argv, env=dict(os.environ, **ENV), opost=True) as term:
                    self.assertEqual(term.finish(seconds=60), 0, term.output)
                    output = term.output.decode("ascii", "replace")
                self.assertNotIn("left out", output)
                found = sections(output.replace("\r", ""))
                self.assertEqual(sorted(found), [f"tally{n}" for n in range(7)], output)
                # tally5 writes a number per line; tally6 runs them on, across
                # the edge of the screen. Their questions come first.
                lists = {v: re.sub(r"^\033\[6n\033\[c", "", found[v]) for v in ("tally5", "tally6")}
                self.assertEqual(lists["tally5"].split(), list(map(str, PRIMES)))
                self.assertEqual(lists["tally6"].replace("\n", "").split(), list(map(str, PRIMES)))


class WithoutSh(unittest.TestCase):
    """tools/run.cmake, the run target of a build on Windows itself, which
    has no sh: CMake runs each program under its header, and a program that
    failed fails the run once all have run. Here, with no terminal at all,
    tally5 and tally6 say they have no console."""

    def test_each_program_under_its_header(self):
        done = subprocess.run([CMAKE, f"-DDIR={BIN}", "-P", os.path.join(SOURCE, "tools", "run.cmake")],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              start_new_session=True, timeout=120)
        found = sections(done.stdout)
        self.assertEqual(sorted(found), [f"tally{n}" for n in range(7)], done.stdout)
        for n in range(5):
            with self.subTest(version=n):
                self.assertEqual(found[f"tally{n}"].strip("\n").encode() + b"\n",
                                 expected_output(n))
        self.assertNotEqual(done.returncode, 0)
        for n in (5, 6):
            self.assertIn(f"tally{n}: no console: ", done.stderr)
        self.assertIn("failed: tally5, tally6", done.stderr)
