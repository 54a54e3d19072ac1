"""The window's rules that every test of tally5 and tally6 on a screen is
held to: those of console/window.h itself, run on a copy of the screen by
console_rules, which is built with the tests (tests/rules.cpp). A test says
what the screen held and where the cursor stood; the rules say what the
screen holds after the program's list, and where the cursor is."""

import os
import subprocess

from tally import BIN
from tally.series import PRIMES

# What tally5 and tally6 write: a piece of text per cprintf, a piece a prime.
FORMATS = {5: "{}\r\n", 6: "{} "}

PROGRAM = os.environ.get("TALLY_RULES", os.path.join(BIN, "tests", "console_rules"))


def after(cases, command=None, env=None, timeout=60, upto=None, run=subprocess.run):
    """The window's rules on each case, all in one run of console_rules
    (command, such as Wine and the program's Windows build; PROGRAM if
    None). A case is (chars, attrs, col, row, attr, version): the screen's
    rows of characters, their rows of attributes (None: 07 throughout), the
    cursor, the text's attribute, and the version whose list is written.
    Returns for each case the rows of characters, the rows of attributes
    and the cursor (col, row) afterwards. upto: only the list's first upto
    pieces written, as a program stopped on its way has drawn them. run:
    what runs the command, as subprocess.run does."""
    lines = []
    for chars, attrs, col, row, attr, version in cases:
        if attrs is None:
            attrs = [[0x07] * len(r) for r in chars]
        text = [FORMATS[version].format(p) for p in PRIMES[:upto]]
        lines.append(f"{len(chars[0])} {len(chars)} {col} {row} {attr:x} {len(text)}")
        for c, a in zip(chars, attrs):
            lines.append("".join(c).encode("latin-1").hex() + " " + bytes(a).hex())
        lines += [piece.encode().hex() for piece in text]
    result = run(command or [PROGRAM], input="".join(k + "\n" for k in lines),
                            capture_output=True, text=True, env=env, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"console_rules ended with {result.returncode}: {result.stderr}")
    out = result.stdout.splitlines()
    found = []
    for chars, *_ in cases:
        col, row = map(int, out[0].split())
        cells = [k.split() for k in out[1 : len(chars) + 1]]
        found.append(([bytes.fromhex(c).decode("latin-1") for c, _ in cells],
                      [list(bytes.fromhex(a)) for _, a in cells], (col, row)))
        out = out[len(chars) + 1 :]
    return found


def model(screen, col, row, version):
    """The window's rules on screen (rows of characters) from the cursor
    (col, row), as tally<version> writes its list: the rows and the cursor
    afterwards."""
    [(chars, _, (col, row))] = after([(screen, None, col, row, 0x07, version)])
    return chars, col, row
