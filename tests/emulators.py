"""tally5 and tally6 in real terminal emulators, run alike: the program runs
in a pane over a screen full of text, from a chosen start, and the whole
screen and the cursor afterwards must be what the window's rules predict
(rules.py: the library's own, run on a copy of the screen)."""

import os
import re
import shutil
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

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
# told, asks the terminal where its cursor is, reading the answer up to its
# R), and keeps the pane until the test has gone, so that nothing outlives
# the test. The program runs as a job of its own, alone on the terminal, as
# from an interactive shell.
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
    stty -icanon -echo min 0 time 20
    printf '\033[6n'
    : > cursor
    while c=$(dd bs=1 count=1 2>/dev/null) && [ -n "$c" ]; do
        printf %s "$c" >> cursor
        [ "$c" = R ] && break
    done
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


def rows_of(text, cols, rows):
    """A screen's text as rows of cols characters."""
    grid = [line.ljust(cols)[:cols] for line in text.split("\n")[:rows]]
    return grid + [" " * cols] * (rows - len(grid))


def shown(emulator, cols, rows, want, seconds=10):
    """The emulator's screen (rows) and cursor once its rows are want, or
    as they are after seconds: an emulator draws what it is sent when it
    gets round to it."""
    end = time.monotonic() + seconds
    while True:
        text, cursor = emulator.screen()
        grid = rows_of(text, cols, rows)
        if [r.rstrip() for r in grid] == [r.rstrip() for r in want] or time.monotonic() > end:
            return grid, cursor
        time.sleep(0.02)


def play(emulator, folder, version, cols, rows, start):
    """Runs one case in emulator: what it showed and what the rules
    predict, the status, output, errors and settings, as a dict."""
    with open(os.path.join(folder, "fill"), "w") as f:
        f.write(fill(cols, rows, start))
    os.mkfifo(os.path.join(folder, "go"))
    emulator.start(cols, rows, ["sh", "-c", SCRIPT, "sh", folder, program(version),
                                str(os.getpid()), "ask" if emulator.ask else ""])
    wait_for(os.path.join(folder, "ready"), emulator)
    # the fill drawn: a letter a row, and after the wrap the row of Z
    filled = [chr(ord("a") + r % 26) * cols for r in range(rows)]
    if start == "wrap":
        filled = filled[:-1] + ["Z" * cols]
    grid, _ = shown(emulator, cols, rows, filled)
    # The fill leaves the cursor at the start; after the wrap, in the last
    # column with the wrap pending.
    x, y = (cols - 1, rows - 1) if start == "wrap" else start
    grid = [list(r) for r in grid]
    # In the last column a terminal may be waiting to wrap, and after the
    # wrap it is: the list flows from there as tally1's would.
    if x == cols - 1:
        want, wx, wy = flowed(grid, x, y, version, start == "wrap")
    else:
        want, wx, wy = model(grid, x, y, version)
    want = ["".join(r).rstrip() for r in want]
    with open(os.path.join(folder, "go"), "w") as f:
        f.write("go\n")
    wait_for(os.path.join(folder, "status"), emulator)
    after, cursor = shown(emulator, cols, rows, want)
    if cursor is None:
        with open(os.path.join(folder, "cursor"), "rb") as f:
            report = re.fullmatch(rb"\033\[(\d+);(\d+)R", f.read())
        cursor = report and (int(report.group(2)) - 1, int(report.group(1)) - 1)

    def read(name):
        with open(os.path.join(folder, name)) as f:
            return f.read()

    return {"screen": [r.rstrip() for r in after], "want": want, "cursor": cursor,
            "want cursor": (wx, wy), "status": read("status").strip(), "out": read("out"),
            "err": read("err"), "settings": (read("stty.before"), read("stty.after"))}


def run_cases(test, make_emulator, prefix):
    """Every case, each in an emulator of its own, side by side; then each
    case's checks."""
    def one(case):
        folder = socket_dir(prefix)
        emulator = make_emulator(folder)
        try:
            return play(emulator, folder, *case)
        except Exception as e:  # said in the case's own subtest
            return e
        finally:
            emulator.stop()
            shutil.rmtree(folder, ignore_errors=True)

    with ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        results = list(pool.map(one, CASES))
    for case, got in zip(CASES, results):
        with test.subTest(case=case):
            if isinstance(got, Exception):
                raise got
            test.assertEqual(got["screen"], got["want"])
            test.assertIsNotNone(got["cursor"], "the terminal did not say where its cursor is")
            test.assertEqual(got["cursor"], got["want cursor"])
            test.assertEqual((got["status"], got["out"], got["err"]), ("0", "", ""))
            before, after = got["settings"]
            test.assertEqual(before, after)


def quiet(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30, **kw)
