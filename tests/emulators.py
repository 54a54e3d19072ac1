"""tally5 and tally6 in real terminal emulators, run alike: the program runs
in a pane over a screen full of text, from a chosen start, and the whole
screen and the cursor afterwards must be what the window's rules predict
(rules.py: the library's own, run on a copy of the screen)."""

import os
import re
import shutil
import subprocess
import time

from rules import model
from shortpath import socket_dir
from tally import program
from terminal_model import flowed

CASES = [
    # version, columns, rows, start: (col, row), or "wrap": just after a
    # store into the bottom-right cell, with the emulator's wrap pending
    (6, 80, 25, (0, 0)),
    (6, 80, 25, (0, 24)),
    (6, 80, 25, (79, 24)),
    (6, 80, 25, "wrap"),
    (6, 37, 11, (13, 4)),
    (5, 80, 25, (0, 0)),
    (5, 80, 25, (0, 24)),
    (5, 80, 25, (79, 24)),
    (5, 37, 11, "wrap"),
]


def fill(cols, rows, start):
    """What to draw first: a letter a row, then the cursor to start."""
    text = "".join(f"\033[{r + 1};1H" + chr(ord("a") + r % 26) * cols for r in range(rows))
    if start == "wrap":
        return text + f"\033[{rows};1H" + "Z" * cols
    return text + f"\033[{start[1] + 1};{start[0] + 1}H"


# The pane's script: $1 the folder, $2 the program, $3 the test's process,
# $4 "ask" where the emulator cannot tell where its cursor is. It draws the
# fill, waits for the word, runs the program, notes how it ended (and, when
# told, asks the terminal where its cursor is), and keeps the pane until the
# test has gone, so that nothing outlives the test. The program runs as a
# job of its own, alone on the terminal, as from an interactive shell.
SCRIPT = r"""
cd "$1" || exit 1
stty -g > stty.before
cat fill
touch ready
read go < go
set -m
"$2" > out 2> err
echo $? > status.new
set +m
stty -g > stty.after
if [ "$4" = ask ]; then
    stty -icanon -echo min 0 time 5
    printf '\033[6n'
    dd bs=1 count=16 of=cursor 2>/dev/null
    stty "$(cat stty.after)"
fi
mv status.new status
while kill -0 "$3" 2>/dev/null; do sleep 0.2; done
"""


class Emulator:
    """What a test case needs of an emulator; each module makes one."""

    ask = False  # whether the pane must ask for the cursor at the end

    def start(self, cols, rows, argv):
        raise NotImplementedError

    def screen(self):
        """The text of the screen, a line per row, and the cursor (col, row)
        where the emulator tells it, else None."""
        raise NotImplementedError

    def stop(self):
        raise NotImplementedError


def wait_for(path, emulator, seconds=20):
    end = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise AssertionError(f"no {os.path.basename(path)} after {seconds} s:\n"
                                 f"{emulator.screen()[0]}")
        time.sleep(0.02)


def play(test, emulator, folder, version, cols, rows, start):
    """Runs one case in emulator; checks screen, cursor, status, output and
    settings."""
    with open(os.path.join(folder, "fill"), "w") as f:
        f.write(fill(cols, rows, start))
    os.mkfifo(os.path.join(folder, "go"))
    emulator.start(cols, rows, ["sh", "-c", SCRIPT, "sh", folder, program(version),
                                str(os.getpid()), "ask" if emulator.ask else ""])
    wait_for(os.path.join(folder, "ready"), emulator)
    time.sleep(0.3)  # let the emulator draw the fill
    text, _ = emulator.screen()
    # The fill leaves the cursor at the start; after the wrap, in the last
    # column with the wrap pending.
    x, y = (cols - 1, rows - 1) if start == "wrap" else start
    with open(os.path.join(folder, "go"), "w") as f:
        f.write("go\n")
    wait_for(os.path.join(folder, "status"), emulator)
    time.sleep(0.1)
    after, cursor = emulator.screen()
    if cursor is None:
        with open(os.path.join(folder, "cursor"), "rb") as f:
            report = re.fullmatch(rb"\033\[(\d+);(\d+)R", f.read())
        test.assertIsNotNone(report, "the terminal did not say where its cursor is")
        cursor = int(report.group(2)) - 1, int(report.group(1)) - 1
    ax, ay = cursor

    grid = [list(line.ljust(cols)[:cols]) for line in text.split("\n")[:rows]]
    grid += [[" "] * cols] * (rows - len(grid))
    # In the last column a terminal may be waiting to wrap, and after the
    # wrap it is: the list flows from there as tally1's would.
    if x == cols - 1:
        want, wx, wy = flowed(grid, x, y, version, start == "wrap")
    else:
        want, wx, wy = model(grid, x, y, version)
    got = [line.rstrip() for line in after.split("\n")[:rows]]
    got += [""] * (rows - len(got))
    test.assertEqual(got, ["".join(r).rstrip() for r in want])
    test.assertEqual((ax, ay), (wx, wy))

    def read(name):
        with open(os.path.join(folder, name)) as f:
            return f.read()

    test.assertEqual(read("status").strip(), "0")
    test.assertEqual(read("out"), "")
    test.assertEqual(read("err"), "")
    test.assertEqual(read("stty.before"), read("stty.after"))


def run_cases(test, make_emulator, prefix):
    for case in CASES:
        with test.subTest(case=case):
            folder = socket_dir(prefix)
            emulator = make_emulator(folder)
            try:
                play(test, emulator, folder, *case)
            finally:
                emulator.stop()
                shutil.rmtree(folder, ignore_errors=True)


def quiet(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30, **kw)
