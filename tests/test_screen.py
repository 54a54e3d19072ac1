"""tally5 and tally6 inside GNU screen, beside tmux: the whole screen and the
cursor afterwards are what the window's rules predict."""

import fcntl
import os
import pty
import struct
import subprocess
import termios
import threading
import time
import unittest

import pytest

from emulators import Emulator, quiet, run_cases

pytestmark = pytest.mark.terminal


class Screen(Emulator):
    # Asking screen for its cursor from outside (screen -Q info) stops it
    # showing what the window is sent; the pane asks the terminal instead.
    ask = True

    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ, SCREENDIR=os.path.join(folder, "s"))
        os.mkdir(self.env["SCREENDIR"], 0o700)
        self.rc = os.path.join(folder, "screenrc")
        with open(self.rc, "w") as f:
            f.write("startup_message off\nvbell off\n")
        self.name = "tally"

    def screen_x(self, *args):
        r = quiet(["screen", "-S", self.name, "-X", *args], env=self.env)
        if r.returncode != 0:
            raise AssertionError(f"screen {args[0]}: {r.stderr.strip() or r.stdout.strip()}")
        return r.stdout

    def start(self, cols, rows, argv):
        # screen takes its window's size from the terminal it is attached
        # to: a pseudo-terminal of that size, whose output nobody reads but
        # a thread that keeps it flowing.
        self.rows = rows
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.proc = subprocess.Popen(
            ["screen", "-c", self.rc, "-S", self.name, *argv], stdin=slave, stdout=slave,
            stderr=slave, env=dict(self.env, TERM="xterm"), start_new_session=True)
        os.close(slave)
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()

    def _drain(self):
        try:
            while os.read(self.master, 65536):
                pass
        except OSError:
            pass

    def screen(self):
        # screen writes the copy when it gets round to it: a new file each
        # time, read once it is whole (a line per row).
        self.copies = getattr(self, "copies", 0) + 1
        copy = os.path.join(self.folder, f"hardcopy.{self.copies}")
        self.screen_x("hardcopy", copy)
        end = time.monotonic() + 10
        text = ""
        while text.count("\n") < self.rows and time.monotonic() < end:
            time.sleep(0.02)
            if os.path.exists(copy):
                with open(copy, encoding="utf-8", errors="replace") as f:
                    text = f.read()
        return text, None

    def stop(self):
        quiet(["screen", "-S", self.name, "-X", "quit"], env=self.env)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.drain.join(timeout=10)
        os.close(self.master)


@pytest.mark.needs("screen")
class InScreen(unittest.TestCase):
    def test_screens(self):
        run_cases(self, Screen, "tally-screen-")
