"""What the terminal tests share: the pseudo-terminal that plays the user's
terminal, what such a terminal shows of the program's output, what is left
in its input, and the processes a shell starts."""

import os
import re
import sys
import termios
import time

from emulators import flowed
from rules import model
from tally import SOURCE

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import faketerm  # noqa: E402,F401

ENV = {"TERM": "xterm", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def show(output, cols, rows, col, row, pending=False):
    """What a terminal shows after output, sent to a blank screen with the
    cursor at (col, row), waiting to wrap there when pending: CR, LF, BS,
    BEL, IND, CUP and printable ASCII, a wrap pending after the last column.
    Anything else fails."""
    screen = [[" "] * cols for _ in range(rows)]

    def down():
        nonlocal screen, row
        if row == rows - 1:
            screen = screen[1:] + [[" "] * cols]
        else:
            row += 1

    i = 0
    while i < len(output):
        b = output[i : i + 1]
        m = re.match(rb"\033\[(?:(\d+)(?:;(\d+))?H|6n|c)|\033D", output[i:])
        if m:
            if m.group(0).endswith(b"H"):
                row, col = int(m.group(1)) - 1, int(m.group(2) or 1) - 1
                pending = False
            elif m.group(0) == b"\033D":
                down()
                pending = False
            i += len(m.group(0))
            continue
        if b == b"\r":
            col, pending = 0, False
        elif b == b"\n":
            down()
            pending = False
        elif b == b"\b":
            col, pending = max(col - 1, 0), False
        elif b == b"\a":
            pass
        elif 0x20 <= b[0] < 0x7F:
            if pending:
                col, pending = 0, False
                down()
            screen[row][col] = b.decode()
            if col == cols - 1:
                pending = True
            else:
                col += 1
        else:
            raise AssertionError(f"byte {b!r} at {i}")
        i += 1
    return ["".join(r) for r in screen], col, row


def slave_input(term):
    """All that is left in the terminal's input, read without waiting."""
    settings = term.settings()
    raw = list(settings)
    raw[3] &= ~(termios.ICANON | termios.ECHO)
    raw[6] = list(raw[6])
    raw[6][termios.VMIN] = 0
    raw[6][termios.VTIME] = 0
    termios.tcsetattr(term.slave, termios.TCSANOW, raw)
    try:
        got = b""
        while True:
            chunk = os.read(term.slave, 4096)
            if not chunk:
                return got
            got += chunk
    finally:
        termios.tcsetattr(term.slave, termios.TCSANOW, settings)


def drawn(test, output, cols, rows, col, row, version, flow=False, pending=False):
    """Checks that output, sent to a blank screen of cols x rows with the
    cursor at (col, row), shows what the window's rules predict; with flow,
    what a terminal shows of the list sent as it comes, as tally1 sends its
    own (pending: the terminal waiting to wrap at the start)."""
    blank = [[" "] * cols for _ in range(rows)]
    if flow:
        want, wx, wy = flowed(blank, col, row, version, pending)
    else:
        want, wx, wy = model(blank, col, row, version)
    test.assertEqual(show(output, cols, rows, col, row, pending),
                     (["".join(r) for r in want], wx, wy))


def can_give_back():
    """Whether this process may hand keys to a terminal's input."""
    try:
        with open("/proc/sys/dev/tty/legacy_tiocsti") as f:
            return f.read().strip() == "1" or os.geteuid() == 0
    except OSError:
        return True


def child(pid):
    """The one child of process pid, waited for."""
    end = time.monotonic() + 10
    while time.monotonic() < end:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = f.read().split()
        if kids:
            return int(kids[0])
        time.sleep(0.01)
    raise AssertionError(f"process {pid} started nothing")


def state(pid):
    """The state of process pid: R running, S sleeping, T stopped..."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]
