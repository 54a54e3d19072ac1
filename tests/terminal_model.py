"""What a plain terminal shows of what it is sent: the tests' one model of a
terminal, written here apart from the library, to hold the programs'
output to. (The window's own rules, console/window.h, are run by rules.py:
they are what the program means to draw; this is what a terminal draws of
what it was sent.)"""

import re

from rules import FORMATS
from tally.series import PRIMES


def blank(cols, rows):
    return [" " * cols] * rows


def show(output, screen, col, row, pending=False):
    """What a terminal shows after output (bytes), sent to screen (its rows)
    with the cursor at (col, row), waiting to wrap there when pending: the
    rows and the cursor afterwards. It knows CR, LF, BS, BEL, IND, CUP,
    printable ASCII and the questions (CPR, DA), which change nothing on
    the screen; it wraps before the character that follows the last column,
    and a CR or LF there cancels the wrap. Anything else fails."""
    rows, cols = len(screen), len(screen[0])
    screen = [list(r) for r in screen]

    def down():
        nonlocal screen, row
        if row == rows - 1:
            screen = screen[1:] + [[" "] * cols]
        else:
            row += 1

    i = 0
    while i < len(output):
        b = output[i : i + 1]
        if b == b"\033":
            m = re.match(rb"\033\[(?:(\d+)(?:;(\d+))?H|6n|c)|\033D", output[i:])
            if m is None:
                raise AssertionError(f"sequence {output[i : i + 8]!r} at {i}")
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


def listing(version):
    """The list as tally<version> sends it, piece by piece, as one text."""
    return "".join(FORMATS[version].format(p) for p in PRIMES).encode()


def flowed(screen, col, row, version, pending=False):
    """What a terminal shows of the list sent as it comes, as tally1 sends
    its own, from the cursor (col, row) on screen, waiting to wrap there
    when pending."""
    return show(listing(version), screen, col, row, pending)
