"""The series built for Windows, run under Wine's own 64-bit loader: the
shared behaviours (tests/behaviours.py: the lists with the platform's line
ends, under every value of 87, the exit paths, the first line, no console)
by this platform's runner; and its own: standard output's buffering
counted in the C runtime's calls to the system, the libraries a program
needs, the run target, tally5 and tally6 on a real console cell buffer,
read back cell by cell and compared with the window's rules, a console no
one sees, and MinGW's gdb through gdbserver.exe. All of the module's runs
share one Wine prefix under TMPDIR, removed at the end, show Wine's own
errors on their standard error, and follow tests/wine.py's rule for a
start that Wine itself lost (checked here too)."""

import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import warnings
from concurrent.futures import ThreadPoolExecutor

import fcntl
import termios

import pytest

import behaviours
import rules
import tally
from behaviours import Ran
from debuggers import SESSION, by_command, by_prompt, check_session, paste_session
from papers import doc_line, sessions
from shortpath import socket_dir
from tally import BIN, SOURCE
from tally.series import PRIMES, ROOTS, STDOUT_VERSIONS, e87_env, emulation_chosen, expected_output
from tmux import Tmux
from wine import ERRORS_SHOWN, START_LOST, WINE64, StartLost, again, told, wine_prefix

pytestmark = [pytest.mark.windows, pytest.mark.needs(WINE64)]

CELLS = os.environ.get("TALLY_CELLS", os.path.join(BIN, "tests", "console_cells.exe"))
LAUNCH = os.environ.get("TALLY_LAUNCH", os.path.join(BIN, "tests", "launch.exe"))
RULES = os.environ.get("TALLY_RULES", os.path.join(BIN, "tests", "console_rules.exe"))
DIALECT = os.environ.get("TALLY_DIALECT", os.path.join(BIN, "tests", "printf_dialect.exe"))
OBJDUMP = "x86_64-w64-mingw32-objdump"
GDB = "x86_64-w64-mingw32-gdb"
GDBSERVER = "/usr/share/win64/gdbserver.exe"  # Debian's gdb-mingw-w64-target
# The start of doc/windows.md's own gdb session: MinGW's gdb on a program
WINDOWS_SESSION = r"^INPUTRC=tools/gdb\.inputrc x86_64-w64-mingw32-gdb -q build/windows/tally(\d)\.exe$"
# The C runtime the build links against (msvcrt or UCRT), and the libraries
# a program may then need: UCRT comes as ucrtbase.dll behind the system's
# api-ms-win-crt-*.dll names. None imports user32.dll: tally5 and tally6
# load it only where they ask about the console's window.
CRT = os.environ.get("TALLY_CRT", "msvcrt")
SYSTEM_DLLS = re.compile(r"kernel32\.dll|msvcrt\.dll" if CRT == "msvcrt" else
                         r"kernel32\.dll|api-ms-win-crt-[a-z]+-l1-1-0\.dll")
# The C runtime's first call at start-up, in the program's main thread
START = r"msvcrt\.__getmainargs" if CRT == "msvcrt" else r"ucrtbase\._configure_narrow_argv"

ENV = None  # the module's Wine environment
_prefix = None


def setUpModule():
    global ENV, _prefix
    _prefix = wine_prefix()
    # Wine's own errors shown on every run's standard error (tests/wine.py),
    # where a start that Wine lost says so and is made again
    ENV = dict(_prefix.__enter__(), **ERRORS_SHOWN)
    wine([exe(4)], timeout=180)  # the prefix is made on the first run


def tearDownModule():
    if _prefix is not None:
        _prefix.__exit__(None, None, None)


def exe(version, optimized=False):
    return tally.program(version, optimized) + ".exe"


def wine(argv, env=None, **kw):
    """Runs argv under Wine (wine_once), and again where Wine lost the start
    (tests/wine.py)."""
    return again(lambda: wine_once(argv, env, **kw), os.path.basename(argv[0]))


def wine_once(argv, env=None, **kw):
    """Runs argv under Wine, once. What the program writes is read from
    files rather than pipes where the caller gives no other place: a pipe
    stays open until every process of Wine's that holds it lets it go, a
    file is read once the program has ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        kw.setdefault("stdout", out)
        kw.setdefault("stderr", err)
        done = tally.run([WINE64] + argv, env=dict(ENV, **(env or {})), **kw)
        for name, f in (("stdout", out), ("stderr", err)):
            if kw[name] is f:
                f.seek(0)
                setattr(done, name, f.read())
    return done


def windows_text(data):
    return data.replace(b"\n", b"\r\n")


# ---------------------------------------------------------------- the system calls

def main_lines(log, pattern):
    """What pattern's groups matched on each of the lines of Wine's log
    (text) that the program's main thread wrote, the thread's number and a
    colon before it: the thread of the last start-up (Wine's helpers, its
    console's host and wineboot, start first). A log of every call is tens
    of megabytes: each line is found by its start, a new line and the
    thread's number, which the regular expression looks for as one string."""
    log = "\n" + log
    starts = re.findall(r"\n([0-9a-f]+):Call " + START, log)
    if not starts:
        raise AssertionError("no start-up in the log")
    return re.findall(rf"\n{starts[-1]}:{pattern}", log)


def calls(log, library="KERNEL32"):
    """The calls into one of the system's libraries (by default kernel32,
    its console and file library) that the program's main thread made, as
    (name, arguments) in order, from Wine's log of every call into its
    libraries."""
    return [(name, [int(a, 16) for a in args.split(",") if a])
            for name, args in main_lines(log, rf"Call (?i:{library})\.(\w+)\(([0-9a-f,]*)")]


def loaded(log):
    """The libraries that the program's main thread loaded, by name in
    lower case, from Wine's log of each library loaded (+loaddll): those it
    imports and those it loads itself."""
    found = main_lines(log, r'trace:loaddll:\w+ Loaded L"[^"]*?([^"\\]+)"')
    return [name.lower() for name in found]


def writes(log):
    """The sizes of the program's writes (WriteFile in bytes, WriteConsole
    in characters)."""
    return [args[2] for name, args in calls(log)
            if name in ("WriteFile", "WriteConsoleW", "WriteConsoleA")]


def logged(argv, **kw):
    """Runs under Wine with every call logged; the log is on standard error."""
    return wine(argv, env={"WINEDEBUG": "+relay"}, timeout=300, **kw)


# What Wine itself writes where a process of its loses the server, which a
# busy machine has seen as a reader of the program's pipe went away.
WINE_CLIENT_ERROR = b"wine client error:"


def in_console(argv, cols, rows, env=None, timeout=120):
    """As console_once, but a start that Wine itself lost, the program's or
    that of a child it starts (console_cells' and launch's), is made again
    (tests/wine.py). Any other failure counts at once."""
    return again(lambda: console_once(argv, cols, rows, env, timeout),
                 os.path.basename(argv[0]), seen=lambda ran: ran)


def console_once(argv, cols, rows, env=None, timeout=120):
    """Runs argv under Wine in a pseudo-terminal of cols x rows, where Wine
    gives the program a console; its output to the terminal is read and
    dropped. Returns the status and what Wine wrote to standard error."""
    master, slave = os.openpty()
    try:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        with tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([WINE64] + argv, stdin=slave, stdout=slave, stderr=err,
                                    env=dict(ENV, TERM="xterm", **(env or {})),
                                    start_new_session=True)
            os.close(slave)
            slave = None
            deadline = time.monotonic() + timeout
            try:
                while time.monotonic() < deadline:
                    ready, _, _ = select.select([master], [], [], 0.2)
                    if ready:
                        try:
                            if not os.read(master, 65536):
                                break
                        except OSError:  # the terminal's other side has gone
                            break
                    elif proc.poll() is not None:
                        break
                status = proc.wait(timeout=max(1, deadline - time.monotonic()))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            err.seek(0)
            return status, err.read()
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)


# ---------------------------------------------------------------- the shared behaviours

# The tables' programs run with Wine's own errors shown, as every run of the
# module does, so that a run that Wine itself failed says why on the
# standard error that the test shows; a run that Wine could not start at all
# is made again (tests/wine.py). Anything else the program did counts at
# once.

def started(run_one):
    """run_one, a case's run, made again where Wine could not start it."""
    def run(case):
        return again(lambda: run_one(case), f"the case {case}",
                     seen=lambda ran: (ran.status, ran.stderr))
    return run


def first_line(version):
    """The first line of version's list, read before the reader goes; the
    status and standard error of the program. A run where Wine itself lost
    its server as the reader went (its own "wine client error" on a busy
    machine, nothing of the program's) is run again, twice at most."""
    for attempt in range(3):
        ran = behaviours.first_line_of([WINE64, exe(version)], env=ENV)
        if not ran.stderr.startswith(WINE_CLIENT_ERROR) or attempt == 2:
            return ran
        warnings.warn(f"Wine lost its server as the reader of tally{version} went, so it is run "
                      f"again: {told(ran.stderr, 300)}", StartLost)


def exit_path(case):
    """A standard-output program run with its output where the case says."""
    if case.how == "closed":
        result = tally.run([WINE64, exe(case.version)], env=ENV, stdout=None,
                           preexec_fn=lambda: os.close(1))
    elif case.how == "reader gone":  # a pipe whose reading end is already closed
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = wine_once([exe(case.version)], stdout=write_end)
        finally:
            os.close(write_end)
    else:
        with open("/dev/full" if case.how == "full disk" else os.devnull, "wb") as f:
            result = wine_once([exe(case.version)], stdout=f)
    return Ran(result.returncode, result.stdout or b"", result.stderr)


def listed(case):
    # The environment reaches the program whatever the variable's name.
    env = dict(ENV)
    env.pop("87", None)
    env.update(e87_env(case.e87))
    result = tally.run([WINE64, exe(case.version, case.optimized)], env=env)
    return Ran(result.returncode, result.stdout, result.stderr)


def side_by_side(run_one, cases):
    """Wine's runs side by side, four at a time."""
    return behaviours.side_by_side(run_one, cases, 4)


class Runner:
    name = "wine"
    line_end = b"\r\n"
    words = {"ENOSPC": "No space left on device", "EBADF": "Bad file descriptor"}

    def lists(self, cases):
        return side_by_side(started(listed), cases)

    def exits(self, cases):
        return side_by_side(started(exit_path), cases)

    def first_line(self, versions):
        return side_by_side(started(first_line), versions)

    def no_screen(self, versions):
        # a session of its own, without a terminal: Wine gives no console
        def one(version):
            result = wine_once([exe(version)], start_new_session=True)
            return Ran(result.returncode, result.stdout, result.stderr)
        return side_by_side(started(one), versions)


class Behaviours(behaviours.Behaviours):
    runner = Runner()


# ---------------------------------------------------------------- Wine's lost starts

class StartsLost(unittest.TestCase):
    """The rule for a start that Wine itself lost (tests/wine.py), on runs
    made up here: made again only where the run failed and Wine said so,
    three starts at most, each told; anything else counts at once."""

    def starts(self, results):
        """again() on runs that give results in turn: the run it returned,
        how many starts it made and what it told."""
        made, told = [], []
        def start():
            made.append(None)
            return results[len(made) - 1]
        ran = again(start, "tally0.exe", seen=lambda ran: ran, say=told.append)
        return ran, len(made), told

    def test_made_again_only_where_wine_lost_the_start(self):
        lost = (1, b"err:virtual:virtual_alloc_first_teb " + START_LOST + b": c0000018\n")
        cases = [
            ("lost, then run", [lost, (0, b"")], (0, b""), 2),
            ("lost twice, then run", [lost, lost, (0, b"")], (0, b""), 3),
            ("lost every time", [lost, lost, lost, (0, b"")], lost, 3),
            ("a child lost", [(2, lost[1] + b"console_cells: starting the program failed: "
                                         b"error 1359\r\n"), (0, b"")], (0, b""), 2),
            ("another failure", [(1, b"tally0: write error\r\n"), (0, b"")],
             (1, b"tally0: write error\r\n"), 1),
            ("error 1359 alone", [(2, b"console_cells: starting the program failed: "
                                      b"error 1359\r\n"), (0, b"")],
             (2, b"console_cells: starting the program failed: error 1359\r\n"), 1),
            ("Wine's words, but the run went well", [(0, lost[1]), (0, b"")], (0, lost[1]), 1),
            ("Wine's words as text", [(1, lost[1].decode()), (0, "")], (0, ""), 2),
        ]
        for name, results, last, starts in cases:
            with self.subTest(case=name):
                ran, made, said = self.starts(results)
                self.assertEqual((ran, made), (last, starts))
                self.assertEqual(len(said), starts - 1)  # the last start is not told
                for line in said:
                    self.assertIn("Wine could not start tally0.exe", line)
                    self.assertIn(START_LOST.decode(), line)

    def test_what_a_failure_shows_is_bounded(self):
        self.assertEqual(told(b"short\n"), "short\n")
        shown = told(b"a" * 5000 + b"b" * 5000, 100)
        self.assertEqual(shown, "a" * 100 + "\n[... 9800 characters ...]\n" + "b" * 100)


# ---------------------------------------------------------------- standard output

class Output(unittest.TestCase):
    def test_the_name_from_a_path_of_any_length(self):
        # A program in a folder far beyond MAX_PATH (260) is still named by
        # its own name, without .exe, in any case of the suffix.
        with tempfile.TemporaryDirectory() as top:
            folder = os.path.join(top, *["folder-of-forty-characters-for-the-path"] * 8)
            os.makedirs(folder)
            for name in ("tally1.exe", "Tally-Copy.EXE"):
                with self.subTest(name=name), open("/dev/full", "wb") as full:
                    path = os.path.join(folder, name)
                    shutil.copy(exe(1), path)
                    self.assertGreater(len(path), 300)
                    result = wine([path], stdout=full)
                    self.assertEqual(result.returncode, 1, told(result.stderr))
                    self.assertEqual(result.stderr, b"%s: write error: No space left on device\r\n"
                                     % name[:-4].encode())

    def test_printf_takes_the_standard_dialect(self):
        # long double, size_t, long long and an exponent as C99 has them,
        # in either runtime
        result = wine([DIALECT])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"1.500000 7 1099511627776 1.235e+04\r\n")

    def test_into_a_file_every_write_is_a_512_byte_block(self):
        for version in STDOUT_VERSIONS:
            with self.subTest(version=version), tempfile.TemporaryFile() as out:
                result = logged([exe(version)], stdout=out)
                self.assertEqual(result.returncode, 0, told(result.stderr))
                sizes = writes(result.stderr.decode("latin-1"))
                out.seek(0)
                data = out.read()
                self.assertEqual(data, windows_text(expected_output(version)))
                self.assertEqual(sum(sizes), len(data))
                # each write is 512 bytes of the program's text, its line
                # ends then CR LF; only the last is shorter
                text, at = [], 0
                for size in sizes:
                    text.append(size - data.count(b"\r", at, at + size))
                    at += size
                self.assertTrue(all(t == 512 for t in text[:-1]), text)
                self.assertEqual(len(sizes), -(-len(expected_output(version)) // 512))

    def test_on_the_console_every_line_goes_out_at_once(self):
        for version in (0, 1):
            with self.subTest(version=version):
                status, err = in_console([exe(version)], 80, 25, env={"WINEDEBUG": "+relay"},
                                         timeout=300)
                self.assertEqual(status, 0, told(err))
                sizes = writes(err.decode("latin-1"))
                text = windows_text(expected_output(version))
                self.assertEqual(sum(sizes), len(text))
                at = 0
                for size in sizes:  # no write holds more than one line
                    self.assertNotIn(b"\n", text[at : at + size - 1])
                    at += size


@pytest.mark.needs(OBJDUMP)
class MakeUp(unittest.TestCase):
    def test_programs_need_only_what_windows_has(self):
        for version in range(7):
            for optimized in (False, True):
                with self.subTest(version=version, optimized=optimized):
                    dump = subprocess.run([OBJDUMP, "-p", exe(version, optimized)],
                                          capture_output=True, text=True, timeout=60).stdout
                    dlls = set(re.findall(r"DLL Name: (\S+)", dump))
                    self.assertTrue(dlls)
                    self.assertEqual([d for d in dlls if not SYSTEM_DLLS.fullmatch(d.lower())], [])
                    lowered = {d.lower() for d in dlls}
                    self.assertIn("kernel32.dll", lowered)
                    self.assertNotIn("user32.dll", lowered)
                    self.assertEqual("msvcrt.dll" in lowered, CRT == "msvcrt")  # the runtime asked for


class RunTarget(unittest.TestCase):
    def test_the_run_target_runs_the_series_under_wine(self):
        # Output into a pipe: tally0-4 list, and tally5 and tally6 are left
        # out with the reason, as on Linux.
        cmake = os.environ.get("TALLY_CMAKE", "cmake")
        # the programs are at the top of the build folder
        result = again(lambda: tally.run([cmake, "--build", BIN, "--target", "run"], env=ENV,
                                         timeout=300), "the run target")
        self.assertEqual(result.returncode, 0, told(result.stderr))
        out = result.stdout
        for version in STDOUT_VERSIONS:
            header = b"\n==> tally%d <==\n" % version
            self.assertIn(header + windows_text(expected_output(version)), out)
        self.assertIn(b"tally5 and tally6 left out", out)

    @pytest.mark.needs("tmux")
    def test_in_a_terminal_tally5_and_tally6_share_one_console(self):
        # As a user runs it, in tmux, 80 x 25: the screen is made blank
        # (Wine's console takes it for its own, from its top left), then
        # tally5 and tally6 and their headers are drawn in one console, so
        # that tally6 follows tally5 as on Linux. The screen at the end is
        # the console's last 25 rows, the cursor on the line after tally6's.
        cmake = os.environ.get("TALLY_CMAKE", "cmake")
        row = "".join(f"{p} " for p in PRIMES)
        console = (["", "==> tally5 <=="] + [str(p) for p in PRIMES] + ["", "==> tally6 <=="] +
                   [row[k : k + 80] for k in range(0, len(row), 80)] + [""])
        wanted = ([line.rstrip() for line in console[-25:]], (0, 24))
        # Wine's errors, shown on the screen, are in the history where a
        # start of Wine's was lost: the run target is then run again
        status, shown, history = again(lambda: self.in_tmux(cmake, wanted), "the run target",
                                       seen=lambda ran: (ran[0], (ran[2] or "").encode()))
        self.assertEqual(status, 0, told(history or ""))
        self.assertEqual(shown, wanted, history)

    def in_tmux(self, cmake, wanted):
        """The run target in tmux, 80 x 25: its status, the screen and the
        cursor at the end (wanted, or what they were after a minute), and
        the pane's whole history."""
        folder = socket_dir("tally-wine-run-")
        server = Tmux(folder, env=ENV)
        try:
            server.start(80, 25, ["sh", "-c",
                                  '"$1" --build "$2" --target run; echo $? > "$3/status.new"; '
                                  'mv "$3/status.new" "$3/status"; exec sleep 600',
                                  "sh", cmake, BIN, folder])
            status = os.path.join(folder, "status")
            deadline = time.monotonic() + 300
            while not os.path.exists(status):
                self.assertLess(time.monotonic(), deadline, "the run target did not end")
                time.sleep(0.2)
            with open(status) as f:
                status = int(f.read().strip())
            if status != 0:
                return status, None, server.screen(history=True)
            # Wine's console draws the screen from a process of its own,
            # which may still be drawing as the run target ends: the
            # screen is awaited, a minute at most, and what it shows then
            # is what is checked.
            deadline = time.monotonic() + 60
            while True:
                screen = (server.screen() or "").split("\n")[:25]
                shown = ([line.rstrip() for line in screen], server.cursor())
                if shown == wanted or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            return status, shown, server.screen(history=True)
        finally:
            server.kill()
            shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------- the console

# The screen buffer's current attributes while console_cells runs a program
CURRENT = 0x5B


def predicted(cases):
    """What the window's rules (rules.py, in console_rules.exe, under Wine
    once for all the cases) make of each case of SCREENS on the screen that
    console_cells draws: the rows of characters, the rows of attributes and
    the cursor, by case. The text takes the start cell's attribute less its
    blink bit, or where that is black on black the console's current
    attributes, as the program's start does (console/win/start.cpp)."""
    work = []
    for version, cols, rows, (col, row), start_attr, corner_attr in cases:
        chars = [chr(ord("a") + r % 26) * cols for r in range(rows)]
        attrs = [[0x07] * cols for _ in range(rows)]
        attrs[rows - 1][0] = corner_attr
        attrs[row][col] = start_attr
        # a start cell black on black: the buffer's current attributes,
        # which console_cells sets
        work.append((chars, attrs, col, row, start_attr & 0x7F or CURRENT, version))
    return dict(zip(cases, rules.after(work, [WINE64, RULES], env=ENV, run=run_rules)))


def run_rules(argv, **kw):
    """subprocess.run for console_rules.exe under Wine, made again where Wine
    lost the start (tests/wine.py)."""
    return again(lambda: subprocess.run(argv, **kw), "console_rules.exe")


# What the program asks user32 of the console's window and its station.
WINDOW_CALLS = ["IsWindow", "IsWindowVisible", "GetClassNameW", "GetProcessWindowStation",
                "GetUserObjectInformationW"]


def window_calls(log):
    """The calls into user32 that the program made to learn of the console's
    window, in order."""
    return [name for name, _ in calls(log, "user32") if name in WINDOW_CALLS]


def hex_rows(attrs):
    return [" ".join(f"{a:02x}" for a in row) for row in attrs]


def read_dump(path):
    with open(path) as f:
        lines = f.read().splitlines()
    window = tuple(int(v) for v in lines[0].split()[1:])
    cursor = tuple(int(v) for v in lines[1].split()[1:])
    status = int(lines[2].split()[1])
    chars, attrs = [], []
    for line in lines[3:]:
        c, a = line.split()
        chars.append("".join(chr(int(c[k : k + 4], 16)) for k in range(0, len(c), 4)))
        attrs.append([int(a[k : k + 4], 16) for k in range(0, len(a), 4)])
    return window, cursor, status, chars, attrs


# version, columns, rows, start, the start cell's attribute, the bottom-left
# cell's attribute (0x80 is the blink bit)
SCREENS = [
    (6, 80, 25, (0, 0), 0x07, 0x07),
    (6, 80, 25, (10, 24), 0x1F, 0x2C),
    (6, 80, 25, (79, 24), 0x9E, 0x07),
    (6, 37, 11, (13, 4), 0x9E, 0x4E),
    (6, 40, 10, (0, 9), 0x07, 0x5A),
    (6, 1, 1, (0, 0), 0x9F, 0x9F),
    (5, 80, 25, (0, 0), 0x07, 0x2C),
    (5, 80, 25, (0, 24), 0x9E, 0x9E),
    (5, 80, 25, (79, 24), 0x1F, 0x2C),
    (5, 40, 10, (20, 5), 0x9E, 0x2C),
    (5, 1, 1, (0, 0), 0x1F, 0x1F),
    # tall enough to keep every line: the blanks of the first two scrolls
    # stay in sight in the bottom-left cell's attribute, the later ones in
    # the text's
    (5, 80, 200, (10, 199), 0x1F, 0x2C),
    # black on black under the cursor, blinking or not
    (5, 80, 25, (3, 2), 0x00, 0x2C),
    (6, 80, 25, (3, 20), 0x80, 0x07),
]


class Screens(unittest.TestCase):
    """How the console's tests draw a case and check its cells."""

    @classmethod
    def setUpClass(cls):
        cls.want = predicted(SCREENS)

    def screen(self, version, cols, rows, start, start_attr, corner_attr, optimized=False,
               stdin=None, env=None, timeout=120):
        """Draws the case with console_cells, the program's standard input
        the console's or the file stdin, and checks every cell; returns what
        Wine wrote to standard error."""
        with tempfile.TemporaryDirectory() as folder:
            dump, out, err = (os.path.join(folder, n) for n in ("dump", "out", "err"))
            status, wine_err = in_console(
                [CELLS] + (["-i", stdin] if stdin else []) +
                [dump, str(start[0]), str(start[1]), "%x" % start_attr,
                 "%x" % corner_attr, exe(version, optimized), out, err], cols, rows, env, timeout)
            self.assertEqual(status, 0, told(wine_err))
            window, cursor, program_status, chars, attrs = read_dump(dump)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"", "standard output")
            with open(err, "rb") as f:
                self.assertEqual(f.read(), b"", "standard error")
        self.assertEqual(program_status, 0)
        self.assertEqual(window, (0, 0, cols - 1, rows - 1))
        want_chars, want_attrs, want_cursor = self.want[
            (version, cols, rows, start, start_attr, corner_attr)]
        self.assertEqual(chars, want_chars)
        # a row of attributes as a line of text: unittest's difference of
        # two lists of lists of numbers takes minutes for a tall screen
        self.assertEqual(hex_rows(attrs), hex_rows(want_attrs))
        self.assertEqual(cursor, want_cursor)
        return wine_err


class Console(Screens):
    def test_screens_cell_for_cell(self):
        self.side_by_side(SCREENS)

    def test_optimized_builds_alike(self):
        self.side_by_side((SCREENS[1], SCREENS[7]), optimized=True)

    def side_by_side(self, cases, **kw):
        """Each case drawn and checked (screen()), four at a time, each in a
        console of its own; a case's failure is told as its own."""
        with ThreadPoolExecutor(max_workers=4) as pool:
            drawn = [pool.submit(self.screen, *case, **kw) for case in cases]
        for case, done in zip(cases, drawn):
            with self.subTest(case=case):
                done.result()  # the case's own checks failed here, if any


# The console's other cases, in a ctest test of their own beside the
# screens: their window, their calls, and the standard handles.
class ConsoleCases(Screens):
    def test_a_cursor_outside_the_window_brings_the_window_to_it(self):
        # A buffer of 100 rows, its window on rows 40-64 and the cursor below
        # or above it: the window moves, its size kept, just far enough to
        # hold the cursor, and the list goes there; every other row of the
        # buffer, the history, is left as it was.
        cols, rows, tall, top, corner = 80, 25, 100, 40, 0x2C
        # tally5 from above the window: its scrolls show where the window is
        for version, (col, row), start_attr, new_top in ((5, (0, 80), 0x1F, 56),
                                                         (6, (7, 10), 0x9E, 10),
                                                         (5, (3, 20), 0x1F, 20)):
            with self.subTest(version=version, cursor=(col, row)):
                chars = [" " * cols for _ in range(tall)]
                attrs = [[0x07] * cols for _ in range(tall)]
                for r in range(top, top + rows):
                    chars[r] = chr(ord("a") + (r - top) % 26) * cols
                attrs[top + rows - 1][0] = corner
                attrs[row][col] = start_attr
                seen = slice(new_top, new_top + rows)
                [(want_seen, want_seen_attrs, (want_col, want_row))] = rules.after(
                    [(chars[seen], attrs[seen], col, row - new_top, start_attr & 0x7F, version)],
                    [WINE64, RULES], env=ENV, run=run_rules)
                chars[seen], attrs[seen] = want_seen, want_seen_attrs
                with tempfile.TemporaryDirectory() as folder:
                    dump, out, err = (os.path.join(folder, n) for n in ("dump", "out", "err"))
                    status, wine_err = in_console(
                        [CELLS, dump, str(col), str(row), "%x" % start_attr, "%x" % corner,
                         exe(version), out, err, str(tall), str(top)], cols, rows)
                    self.assertEqual(status, 0, told(wine_err))
                    window, cursor, program_status, got_chars, got_attrs = read_dump(dump)
                self.assertEqual(program_status, 0)
                self.assertEqual(window, (0, new_top, cols - 1, new_top + rows - 1))
                self.assertEqual(got_chars, chars)
                self.assertEqual(hex_rows(got_attrs), hex_rows(attrs))
                self.assertEqual(cursor, (want_col, want_row + new_top))

    def test_the_cursor_is_set_once_per_piece(self):
        for version in (5, 6):
            with self.subTest(version=version):
                status, err = in_console([exe(version)], 80, 25,
                                         env={"WINEDEBUG": "+relay,+loaddll"}, timeout=300)
                self.assertEqual(status, 0, told(err))
                log = err.decode("latin-1")
                names = [name for name, _ in calls(log)]
                # standard input, output and error are on the console: its
                # window is not asked, and user32 is not even loaded
                self.assertNotIn("GetConsoleWindow", names)
                self.assertEqual(window_calls(log), [])
                self.assertIn("kernel32.dll", loaded(log))
                self.assertNotIn("user32.dll", loaded(log))
                self.assertEqual(names.count("SetConsoleCursorPosition"), len(PRIMES))
                self.assertEqual(names.count("WriteConsoleW"), 0)  # no bell, no text
                # the cells of a piece go out together: a call for the
                # characters and one for their attributes per run of cells
                runs = names.count("WriteConsoleOutputCharacterW")
                self.assertEqual(runs, names.count("FillConsoleOutputAttribute"))
                self.assertGreaterEqual(runs, len(PRIMES))
                self.assertLessEqual(runs, 2 * len(PRIMES))


# Where the standard handles are and what the programs then ask, in a ctest
# test of its own: each case is logged call by call, which is slow.
class ConsoleHandles(Screens):
    def test_with_no_standard_handle_on_it_wines_console_is_drawn_on(self):
        # Standard input, output and error all files, as a terminal without
        # a pseudo-console gives them (there: pipes). The program then asks
        # the console's window, once, user32 loaded for it: under Wine in a
        # terminal it is not visible but of Wine's class, which the terminal
        # shows, so the program is not refused and draws as on any console.
        # The consoles that are refused are in the class Unseen.
        with tempfile.TemporaryDirectory() as folder:
            typed = os.path.join(folder, "typed")
            with open(typed, "wb") as f:
                f.write(b"q\r\n")
            cases = (("NUL", SCREENS[1]), (typed, SCREENS[7]), ("NUL", SCREENS[10]))
            # each case logged in full, which is slow: side by side
            with ThreadPoolExecutor(max_workers=len(cases)) as pool:
                drawn = [pool.submit(self.screen, *case, stdin=stdin,
                                     env={"WINEDEBUG": "+relay,+loaddll"}, timeout=300)
                         for stdin, case in cases]
            for (stdin, case), done in zip(cases, drawn):
                with self.subTest(stdin=os.path.basename(stdin), case=case):
                    err = done.result()  # the case's own checks failed here, if any
                    log = err.decode("latin-1")
                    self.assertEqual([n for n, _ in calls(log) if n == "GetConsoleWindow"],
                                     ["GetConsoleWindow"])
                    self.assertEqual(window_calls(log), WINDOW_CALLS)
                    self.assertEqual(loaded(log).count("user32.dll"), 1)
                    self.assertIn("LoadLibraryExW", [n for n, _ in calls(log)])

    def test_one_standard_handle_on_the_console_is_enough(self):
        # Standard input, output or error alone on the console, the others
        # files: the console is shown, its window is not asked and user32
        # is not loaded; the program draws as on any console.
        case = SCREENS[1]
        version, cols, rows, start, start_attr, corner_attr = case
        for which in ("input", "output", "error"):
            with self.subTest(on_the_console=which), tempfile.TemporaryDirectory() as folder:
                dump, out, err = (os.path.join(folder, n) for n in ("dump", "out", "err"))
                status, wine_err = in_console(
                    [CELLS] + ([] if which == "input" else ["-i", "NUL"]) +
                    [dump, str(start[0]), str(start[1]), "%x" % start_attr, "%x" % corner_attr,
                     exe(version), "CONOUT$" if which == "output" else out,
                     "CONOUT$" if which == "error" else err],
                    cols, rows, env={"WINEDEBUG": "+relay,+loaddll"}, timeout=300)
                self.assertEqual(status, 0, told(wine_err))
                _, cursor, program_status, chars, _ = read_dump(dump)
                self.assertEqual(program_status, 0)
                want_chars, _, want_cursor = self.want[case]
                self.assertEqual((chars, cursor), (want_chars, want_cursor))
                log = wine_err.decode("latin-1")
                self.assertNotIn("GetConsoleWindow", [n for n, _ in calls(log)])
                self.assertEqual(window_calls(log), [])
                self.assertNotIn("user32.dll", loaded(log))



# The refusal, as the programs word it, on standard error
HIDDEN = (b"tally%d: the console is hidden: run tally%d in a console window, Windows Terminal "
          b'or winpty (VS Code: "console": "externalTerminal", or "externalConsole": true for gdb)'
          b"\r\n")


def returned(log, name):
    """What the program's main thread got back from a call into kernel32,
    once each, from Wine's log of every call."""
    return [int(v, 16) for v in
            main_lines(log, rf"Ret  (?i:KERNEL32)\.{name}\(\) retval=([0-9a-f]+)")]


class Unseen(unittest.TestCase):
    """A console that nobody sees, made under Wine by tests/launch.cpp, with
    the program's standard input NUL and its output and error files: no
    standard handle on the console. Wine (without a display) gives a console
    with no window to a program started with CREATE_NO_WINDOW, and also to
    one started with a console of its own whose window is to be hidden: no
    hidden window can be made here. A window station that is not shown can
    be made, but under it the program's console is still Wine's in the
    terminal, which is shown. A hidden window of another class, and a
    visible one on a station not shown, are tested in memory only
    (tests/unseen_test.cpp)."""

    def launched(self, how, version):
        """Runs the program as launch starts it, with every call and library
        logged; returns its status, its output, its errors and the log."""
        with tempfile.TemporaryDirectory() as folder:
            out, err = os.path.join(folder, "out"), os.path.join(folder, "err")
            status, log = in_console([LAUNCH, how, exe(version), out, err], 80, 25,
                                     env={"WINEDEBUG": "+relay,+loaddll"}, timeout=300)
            with open(out, "rb") as f, open(err, "rb") as g:
                return status, f.read(), g.read(), log.decode("latin-1")

    def test_a_console_with_no_window_is_refused_without_user32(self):
        for how in ("no-window", "hidden"):
            for version in (5, 6):
                with self.subTest(how=how, version=version):
                    status, out, err, log = self.launched(how, version)
                    self.assertEqual((status, out, err), (1, b"", HIDDEN % (version, version)),
                                     told(log))
                    # the case is what it says: no window; nothing more is
                    # asked, and user32 is never loaded
                    self.assertEqual(returned(log, "GetConsoleWindow"), [0])
                    self.assertEqual(window_calls(log), [])
                    self.assertNotIn("user32.dll", loaded(log))

    def test_wines_console_on_a_station_not_shown_is_drawn_on(self):
        # launch checks that the station it makes is not visible: the class
        # of Wine's console, which the terminal shows, wins over it, as
        # ConPTY's does over ssh
        for version in (5, 6):
            with self.subTest(version=version):
                status, out, err, log = self.launched("station", version)
                self.assertEqual((status, out, err), (0, b"", b""), told(log))
                self.assertNotEqual(returned(log, "GetConsoleWindow"), [0])
                self.assertEqual(window_calls(log), WINDOW_CALLS)
                self.assertEqual(loaded(log).count("user32.dll"), 1)
                names = [name for name, _ in calls(log)]
                self.assertGreaterEqual(names.count("WriteConsoleOutputCharacterW"), len(PRIMES))


# ---------------------------------------------------------------- the debugger


def gdb_session(folder, version, steps):
    """What MinGW's gdb shows for the commands of steps (command, shown)
    run from a file in folder on version's program, each command echoed
    before its reply."""
    script = os.path.join(folder, "session.gdb")
    with open(script, "w") as f:
        f.write("".join(command + "\n" for command, _ in steps))
    return subprocess.run(
        [GDB, "-q", "-batch", "-nx", "-iex", "set trace-commands on", "-x", script, exe(version)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV,
        timeout=180).stdout.decode()

def serve(exe_path, folder, env=None):
    """gdbserver.exe under Wine, started on exe_path and listening on a port
    of its own: returns the process and the port. Wine's own errors go to
    its log too, and a start that Wine lost is made again (tests/wine.py)."""
    log = os.path.join(folder, "gdbserver.log")
    server, port, ended, said = again(
        lambda: listening([WINE64, GDBSERVER, "localhost:0", exe_path], dict(env or ENV), log),
        "gdbserver.exe", seen=lambda ran: (ran[2], ran[3]))
    if port is None:
        how = "still running after 60 s" if ended is None else f"ended with status {ended}"
        raise AssertionError(f"gdbserver.exe did not start ({how}): {told(said)}")
    return server, int(port)


def listening(argv, env, log, stdout=None):
    """Starts a gdbserver.exe by argv, its standard error (and output, but
    where stdout is given) to the file log, and waits (a minute at most)
    until it says on which port it listens: returns the process and the
    port, or, where it ended or never said, None for both, its status (None
    where it was still running, and was ended) and what it had written."""
    with open(log, "wb") as f:
        server = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                  stdout=f if stdout is None else stdout, stderr=f)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and server.poll() is None:
        with open(log, "rb") as f:
            m = re.search(rb"Listening on port (\d+)", f.read())
        if m:
            return server, m.group(1), None, None
        time.sleep(0.1)
    ended = server.poll()
    server.kill()
    server.wait()
    with open(log, "rb") as f:
        return None, None, ended, f.read()


@pytest.mark.needs(GDB, GDBSERVER)
class Debugger(unittest.TestCase):
    def test_the_sessions_through_gdbserver(self):
        # The papers' gdb sessions as written, but for run: the program is
        # started by gdbserver.exe, and the session connects and continues.
        # All but the reverse lesson, which MinGW's gdb cannot record.
        found = [s for s in sessions(SESSION, "gdb")
                 if not any(c == "record" for c, _ in s.steps)]
        self.assertEqual(sorted(s.version for s in found), [0, 2, 3, 4, 4])

        def session(version, steps):
            # each session with a server and a folder of its own, side by side
            with tempfile.TemporaryDirectory() as folder:
                server, port = serve(exe(version), folder)
                try:
                    remote = []
                    for command, shown in steps:
                        if command == "run" or command.startswith("run "):
                            remote += [(f"target remote localhost:{port}", []), ("continue", shown)]
                        else:
                            remote.append((command, shown))
                    return remote, gdb_session(folder, version, remote)
                finally:
                    server.kill()
                    server.wait()

        with ThreadPoolExecutor(max_workers=min(len(found), os.cpu_count() or 1)) \
                as pool:
            ran = [pool.submit(session, version, steps) for _, version, steps in found]
        for (paper, version, steps), done in zip(found, ran):
            with self.subTest(paper=paper, version=version, first=steps[2][0]):
                remote, out = done.result()
                self.assertNotIn("(y or n)", out)
                check_session(self, remote, by_command(out), out)


# How long gdb may show nothing new in the pasted lesson: one step, such as
# reading a system library from gdbserver.exe (kernelbase.dll, a few
# megabytes in small pieces, each through Wine's server), has taken over two
# minutes on two CPUs shared with the other tests and four busy processes.
STALL = 300


# The first lesson pasted, in a ctest test of its own beside the sessions.
@pytest.mark.needs(GDB, GDBSERVER, "tmux")
class DebuggerPasted(unittest.TestCase):
    def test_a_lesson_pasted_over_target_remote(self):
        # The first lesson pasted into MinGW's gdb as a learner pastes it,
        # on a terminal that takes bracketed paste (tmux), gdb started by
        # doc/windows.md's own line: with its INPUTRC each pasted line is a
        # command of its own, where gdb 13 would otherwise take the block
        # as one line and run nothing.
        start = doc_line(WINDOWS_SESSION).group(0)
        inputrc, command = start.split(" ", 1)
        [(paper, version, steps)] = [s for s in sessions(SESSION, "gdb") if s.paper == "README.md"]
        folder = socket_dir("tally-wine-paste-")
        try:
            server, port = serve(exe(version), folder)
            try:
                pasted = []
                for c, shown in steps:
                    if c == "run" or c.startswith("run "):
                        pasted += [(f"target remote localhost:{port}", []), ("continue", shown)]
                    else:
                        pasted.append((c, shown))
                tmux = Tmux(folder, ["history-limit 100000", "remain-on-exit on"],
                            env=dict(ENV, HOME=folder))
                argv = ["env", inputrc, *command.split()[:2], "-nx", exe(version)]
                tmux.start(200, 50, argv, cwd=SOURCE)
                try:
                    out = self.pasted(tmux, folder, pasted)
                finally:
                    tmux.kill()
            finally:
                server.kill()
                server.wait()
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertNotIn("Junk after", out)
        check_session(self, pasted, by_prompt(out), out)

    def pasted(self, tmux, folder, steps):
        """gdb's screen from its start to its end, the session pasted once
        its line editor is ready (a comment typed until gdb echoes it)."""
        paste_session(tmux, folder, steps, 120)
        # The session takes minutes on a slow, busy machine: it is awaited
        # while gdb goes on, its screen new within every STALL seconds.
        shown, still = None, time.monotonic() + STALL
        while tmux.check("display", "-p", "#{pane_dead}").strip() != "1":
            screen = tmux.check("capture-pane", "-p")
            if screen != shown:
                shown, still = screen, time.monotonic() + STALL
            self.assertLess(time.monotonic(), still,
                            f"gdb showed nothing new for {STALL} s:\n{screen}")
            time.sleep(0.1)
        return tmux.check("capture-pane", "-p", "-J", "-S", "-", "-E", "-")


# The debugger's other checks, in a ctest test of their own beside the
# lessons: each runs a session or more through gdbserver.exe.
@pytest.mark.needs(GDB, GDBSERVER)
class DebuggerChecks(unittest.TestCase):
    def test_the_papers_own_session_over_target_remote(self):
        # doc/windows.md's gdb session after its server line, as written but
        # for the port: the headers skipped, and record's answer, which
        # MinGW's gdb gives over target remote.
        [(paper, version, steps)] = sessions(WINDOWS_SESSION, "gdb")
        self.assertIn(("record", ["Process record: the current architecture doesn't support "
                                  "record function."]), steps)
        with tempfile.TemporaryDirectory() as folder:
            server, port = serve(exe(version), folder)
            try:
                ran = [(re.sub(r"^target remote localhost:\d+$",
                               f"target remote localhost:{port}", c), shown) for c, shown in steps]
                out = gdb_session(folder, version, ran)
            finally:
                server.kill()
                server.wait()
        check_session(self, ran, by_command(out), out)

    def test_the_papers_server_line_keeps_the_list_away(self):
        # doc/windows.md's gdbserver.exe line as written, but for its port
        # and build folder: the list goes nowhere, the server's messages to
        # standard error, and gdb takes the program to its end.
        line = doc_line(r"^/usr/lib/wine/wine64 \S+gdbserver\.exe localhost:(\d+) "
                              r"build/windows/(tally\d\.exe) > /dev/null &$")
        with socket.socket() as s:
            s.bind(("localhost", 0))
            port = s.getsockname()[1]
        command = line.group(0).removesuffix(" &").replace(
            f"localhost:{line.group(1)}", f"localhost:{port}").replace(
            "build/windows/", BIN.rstrip("/") + "/")
        with tempfile.TemporaryDirectory() as folder:
            # a start that Wine lost is made again (tests/wine.py)
            server, _, ended, said = again(
                lambda: listening(["sh", "-c", command], ENV, os.path.join(folder, "err"),
                                  stdout=subprocess.PIPE),
                "gdbserver.exe", seen=lambda ran: (ran[2], ran[3]))
            self.assertIsNotNone(server, f"no server (status {ended}): {told(said or b'')}")
            try:
                out = subprocess.run(
                    [GDB, "-q", "-batch", "-nx", "-ex", f"target remote localhost:{port}",
                     "-ex", "continue", os.path.join(BIN, line.group(2))],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                    env=ENV, timeout=180).stdout.decode()
                shown = server.communicate(timeout=60)[0]
            finally:
                if server.poll() is None:
                    server.kill()
                    server.wait()
        self.assertIn("exited normally", out)
        self.assertNotIn("\n2\r\n", out)
        self.assertEqual(shown, b"")  # the list went to /dev/null

    def test_87_chooses_the_emulation_before_main(self):
        # Every root of tally3 is a call of the emulation under 87=N and
        # none on the unit; the variable reaches the program through Wine.
        cases = [(value, ROOTS[3] if emulation_chosen(value) else 0)
                 for value in (None, "y", "N", "")]

        def env_of(value):
            env = dict(ENV)
            env.pop("87", None)
            if value is not None:
                env["87"] = value
            return env

        outs = remotes([(3, ["break softsqrt", "ignore 1 100000", "@remote", "continue",
                                  "info breakpoints"], env_of(value)) for value, _ in cases])
        for (value, hits), out in zip(cases, outs):
            with self.subTest(value=value):
                self.assertIn("exited normally", out)
                found = re.search(r"already hit (\d+) time", out)
                self.assertEqual(int(found.group(1)) if found else 0, hits, out)

    def test_step_over_printf_with_the_headers_skipped(self):
        # MinGW's printf is a function of its stdio.h, with lines of its
        # own, so that step on a printf line would enter it; the papers'
        # skip keeps step in the program, as on Linux.
        skip = doc_line(r"^skip -gfi \S+$").group(0)
        with open(os.path.join(SOURCE, "versions", "tally1.cpp")) as f:
            at = next(n for n, line in enumerate(f, 1) if "printf" in line)
        cases = (False, True)
        outs = remotes([(1, ([skip] if skipped else []) +
                              [f"break {at}", "@remote", "continue", "step", "frame"], None)
                             for skipped in cases])
        for skipped, out in zip(cases, outs):
            with self.subTest(skipped=skipped):
                frame = re.findall(r"^#0 .*", out, re.M)
                self.assertEqual(len(frame), 1, out)
                if skipped:
                    self.assertRegex(frame[0], rf"main \(\) at .*tally1\.cpp:{at + 1}$")
                else:
                    self.assertIn("printf", frame[0])


def remote(version, commands, env=None):
    """What MinGW's gdb shows for commands (each an -ex; "@remote" the
    target remote to a gdbserver.exe of its own, started on version's
    program under env) run in batch."""
    with tempfile.TemporaryDirectory() as folder:
        server, port = serve(exe(version), folder, env)
        try:
            argv = [GDB, "-q", "-batch", "-nx"]
            for c in commands:
                argv += ["-ex", f"target remote localhost:{port}" if c == "@remote" else c]
            return subprocess.run(argv + [exe(version)], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV,
                                  timeout=180).stdout.decode()
        finally:
            server.kill()
            server.wait()


def remotes(cases):
    """remote(*case) for each case, side by side: each has a server and a
    folder of its own. The outputs, in order."""
    return side_by_side(lambda case: remote(*case), cases)


# ---------------------------------------------------------------- the .pdb beside each .exe

PDBUTIL = "llvm-pdbutil-14"
DWARFDUMP = "llvm-dwarfdump-14"
READOBJ = "llvm-readobj-14"


def tool(*argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True, timeout=120).stdout


def dwarf_dies(path):
    """The DWARF of path's compile units: {offset: (unit, depth, tag,
    attributes)}, from llvm-dwarfdump's text, in order; a DIE's depth is its
    tag's indentation."""
    unit = None
    dies = {}
    for block in re.split(r"\n(?=0x[0-9a-f]+:)", tool(DWARFDUMP, "--debug-info", path)):
        m = re.match(r"(0x[0-9a-f]+):( +)(DW_TAG_\w+)", block)
        if not m:
            continue
        # an attribute's value in its parentheses; a location list's goes on
        # over the lines that follow, and its first is enough here
        attributes = {k: v.removeprefix("(").removesuffix(")") for k, v in
                      re.findall(r"^\s+(DW_AT_\w+)\s+(.*)$", block, re.M)}
        if m.group(3) == "DW_TAG_compile_unit":
            unit = attributes.get("DW_AT_name", "").strip('"')
        dies[int(m.group(1), 16)] = (unit, len(m.group(2)), m.group(3), attributes)
    return dies


def integer_name(words):
    """C's name of an integer type, in CodeView's words: DWARF says "long
    unsigned int" where CodeView says "unsigned long"."""
    words = words.split()
    longs = words.count("long")
    size = "short" if "short" in words else "char" if "char" in words else \
        "__int64" if longs == 2 else "long" if longs == 1 else "int"
    if "unsigned" in words:
        return "unsigned" if size == "int" else f"unsigned {size}"
    return "signed char" if size == "char" and "signed" in words else size


INTEGER = re.compile(r"\b(?:(?:unsigned|signed|short|long|int|char)\b\s*)+")


def type_name(text):
    """A type's name as both formats can be compared: no spaces around a *
    or &, CodeView's names of C's integer types, an array by that alone
    (llvm-pdbutil names none)."""
    text = re.sub(r"\s*([*&])\s*", r"\1", text.strip())
    if "[" in text or text == "":
        return "[]"
    return INTEGER.sub(lambda m: integer_name(m.group(0)) + (" " if m.group(0).endswith(" ")
                                                              else ""), text).strip()


def dwarf_typedefs(dies, units):
    """{typedef: the type it names} for every typedef of the units' DWARF,
    each through its own typedefs: CodeView keeps none. (The C runtime's
    own units have typedefs of their own, wchar_t among them.)"""
    named = {}
    for unit, _, tag, attributes in dies.values():
        if tag == "DW_TAG_typedef" and "DW_AT_type" in attributes and unit in units:
            named[attributes["DW_AT_name"].strip('"')] = \
                re.search(r'"(.*)"', attributes["DW_AT_type"]).group(1)
    def through(name, seen=()):
        return re.sub(r"[A-Za-z_]\w*", lambda m: through(named[m.group(0)], seen + (name,))
                      if m.group(0) in named and m.group(0) not in seen else m.group(0), name)
    return {k: through(v, (k,)) for k, v in named.items()}


# The attributes that lead from a DIE to the one it completes: an instance's
# origin, a definition's declaration (of a namespace's function or variable)
LINK = re.compile(r"DW_AT_(abstract_origin|spec\w+)")


def dwarf_at(dies, attributes, name):
    """An attribute of a DIE, or of the DIE it is an instance of."""
    while name not in attributes:
        link = next((v for k, v in attributes.items() if LINK.fullmatch(k)), None)
        if link is None:
            return None
        attributes = dies[int(re.match(r"0x([0-9a-f]+)", link).group(1), 16)][3]
    return attributes[name]


def dwarf_functions(path, units):
    """{function: {(local or parameter, type)}} of every function with code
    in path's DWARF whose unit's file is one of units, a function of a
    header (printf of MinGW's stdio.h) in each unit that has it. Those of
    a function's locals count that have a place on the stack or in a
    register (the optimizer leaves some with none, which CodeView drops),
    not its static locals (in CodeView the program's data), and not those
    of a function inlined into it."""
    dies = dwarf_dies(path)
    typedefs = dwarf_typedefs(dies, units)
    def typed(attributes):
        text = re.search(r'"(.*)"', dwarf_at(dies, attributes, "DW_AT_type")).group(1)
        text = re.sub(r"(?:\w+::)*(\w+)", lambda m: typedefs.get(m.group(1), m.group(0)), text)
        return type_name(text)
    found = {}
    current = None
    for unit, depth, tag, attributes in dies.values():
        if current and depth <= current[1]:
            current = None
        if tag == "DW_TAG_subprogram" and unit in units and "DW_AT_low_pc" in attributes:
            current = (dwarf_at(dies, attributes, "DW_AT_name").strip('"'), depth)
            found.setdefault(current[0], set())
        elif current and tag == "DW_TAG_inlined_subroutine":
            current = (None, depth)
        elif current and current[0] and tag in ("DW_TAG_formal_parameter", "DW_TAG_variable"):
            name = dwarf_at(dies, attributes, "DW_AT_name")
            where = attributes.get("DW_AT_location", "")
            if name and where and "DW_OP_addr" not in where:
                found[current[0]].add((name.strip('"'), typed(attributes)))
    return found


def pdb_functions(path, units):
    """The same from a .pdb, for the modules of the units' objects: each
    procedure (S_GPROC32, S_LPROC32), by its name without its namespaces
    (DWARF's DW_AT_name), with its locals and parameters (S_LOCAL), in its
    blocks but not in the sites of the functions inlined into it."""
    objects = {os.path.basename(u) + ".obj" for u in units}
    found = {}
    stack = []  # the open procedure, its blocks and inline sites
    own = False
    for block in re.split(r"\n(?=\s*\d+ \| S_|Mod \d+ \|)", tool(PDBUTIL, "dump", "-symbols", path)):
        block = block.strip()
        if block.startswith("Mod "):
            own = os.path.basename(re.search(r"`(.*)`", block).group(1)) in objects
            stack = []
            continue
        m = re.match(r"\d+ \| (S_\w+) \[size = \d+\](?: `(.*)`)?", block)
        if not m or not own:
            continue
        kind, name = m.groups()
        if kind in ("S_GPROC32", "S_LPROC32"):
            stack = [re.sub(r"^(?:[^<:]+::)+", "", name)]
            found.setdefault(stack[0], set())
        elif kind in ("S_BLOCK32", "S_INLINESITE") and stack:
            stack.append(kind)
        elif kind in ("S_END", "S_INLINESITE_END") and stack:
            stack.pop()
        elif kind == "S_LOCAL" and stack and "S_INLINESITE" not in stack and name:
            t = re.search(r"type\s*=\s*`?0x[0-9A-Fa-f]+ \((.*?)\)`?(,|$)", block, re.M)
            found[stack[0]].add((name, type_name(t.group(1))))
    return found


def dwarf_lines(path, source):
    """The line table's rows for the file source in path's DWARF, as
    (address, line): the statements', without the ends of sequences."""
    rows = set()
    name = os.path.basename(source)
    for table in tool(DWARFDUMP, "--debug-line", path).split("debug_line[")[1:]:
        files = [i for i, n in re.findall(r'file_names\[\s*(\d+)\]:\s*\n\s*name: "([^"]+)"', table)
                 if os.path.basename(n) == name]
        for address, line, file, flags in re.findall(
                r"^0x([0-9a-f]+)\s+(\d+)\s+\d+\s+(\d+)\s+\d+\s+\d+\s+(.*)$", table, re.M):
            if file in files and "is_stmt" in flags and "end_sequence" not in flags:
                rows.add((int(address, 16), int(line)))
    return rows


def pdb_lines(path, source, text):
    """The same from a .pdb's line table (llvm-pdbutil dump -l), its
    addresses a section's offsets; text is the VMA of the code's section,
    the first."""
    rows = set()
    for part in re.split(r"\n(?=\S)", tool(PDBUTIL, "dump", "-l", path)):
        if part.startswith(source + " "):
            for line, offset in re.findall(r"(\d+) ([0-9A-F]{8}) !", part):
                rows.add((text + int(offset, 16), int(line)))
    return rows


def public_only(path, objects):
    """The object files of path (a .pdb) that have procedures but are not
    under objects (the build's own folder): none, where all other code, the
    C runtime's and the system's, has its public names only."""
    files = dict(re.findall(r"Mod (\d+) \|.*\n\s*Obj: `(.*)`", tool(PDBUTIL, "dump", "-modules", path)))
    found = set()
    module = None
    for line in tool(PDBUTIL, "dump", "-symbols", path).splitlines():
        m = re.match(r"\s*Mod (\d+) \|", line)
        if m:
            module = files[m.group(1)]
        elif re.match(r"\s*\d+ \| S_[GL]PROC32 ", line) and not module.startswith(objects):
            found.add(module)
    return found


def text_section(path):
    """The VMA of an .exe's first section, its code."""
    return int(re.search(r"^\s+0 \.text\s+[0-9a-f]+\s+([0-9a-f]+)", tool(OBJDUMP, "-h", path),
                         re.M).group(1), 16)


def debug_directory(path):
    """The GUID, age and file of the .pdb that an .exe names, the GUID as
    llvm-pdbutil writes it."""
    out = tool(READOBJ, "--coff-debug-directory", path)
    named = re.search(r"PDBFileName: (.*)$", out, re.M).group(1).strip()
    guid = bytes(int(b, 16) for b in re.search(r"PDBGUID: \(([0-9A-F ]+)\)", out).group(1).split())
    age = int(re.search(r"PDBAge: (\d+)", out).group(1))
    d1, d2, d3 = struct.unpack("<IHH", guid[:8])
    return (f"{{{d1:08X}-{d2:04X}-{d3:04X}-{guid[8:10].hex().upper()}-{guid[10:].hex().upper()}}}",
            age, named)


# The sources built for the debugger (TALLY_DEBUGGER_OPTIONS): every local
# has its place at every line, so both formats keep each one. The others,
# the exit path and the console, are built at the build type's level, where
# each format keeps the optimizer's leftovers in its own way.
DEBUGGER_BUILT = ("runtime/fp.cpp", "runtime/softsqrt.cpp")
LIBRARY = ("runtime/finish.cpp", "console/cprintf.cpp", "console/glyph.cpp",
           "console/win/start.cpp", "console/win/terminal.cpp", "console/win/unseen.cpp")


@unittest.skipUnless(os.environ.get("TALLY_PDB") == "1", "built without a .pdb")
@pytest.mark.needs(PDBUTIL, DWARFDUMP, READOBJ, OBJDUMP)
class Pdb(unittest.TestCase):
    def test_each_exe_has_its_pdb_beside_it(self):
        # Visual Studio and WinDbg take a .pdb only where its GUID and age
        # are those the .exe names; the .exe names it by its file alone,
        # which they look for beside the .exe, wherever the two are copied.
        for version in range(7):
            for optimized in (False, True):
                with self.subTest(version=version, optimized=optimized):
                    pdb = exe(version, optimized)[:-4] + ".pdb"
                    summary = tool(PDBUTIL, "dump", "-summary", pdb)
                    guid, age, named = debug_directory(exe(version, optimized))
                    self.assertEqual(named, f"tally{version}.pdb")
                    self.assertIn(f"GUID: {guid}", summary)
                    self.assertRegex(summary, rf"\n\s+Age: {age}\n")

    def test_the_pdb_describes_what_the_dwarf_does(self):
        # Every function, every local and parameter by name and type, in
        # the version's own source and the code built with it for the
        # debugger; the library's functions each with the locals DWARF
        # places; and no other code but by its public name.
        for version in range(7):
            for optimized in (False, True):
                with self.subTest(version=version, optimized=optimized):
                    path = exe(version, optimized)
                    own = [os.path.join(SOURCE, f)
                           for f in (f"versions/tally{version}.cpp",) + DEBUGGER_BUILT]
                    library = [os.path.join(SOURCE, f) for f in LIBRARY]
                    pdb = path[:-4] + ".pdb"
                    dwarf = dwarf_functions(path, own)
                    self.assertIn("main", dwarf)
                    codeview = pdb_functions(pdb, own)
                    if not optimized:
                        self.assertEqual(codeview, dwarf)
                    else:  # the optimizer's leftovers differ, as in the library
                        self.assertEqual(sorted(codeview), sorted(dwarf))
                        for function, found in dwarf.items():
                            self.assertLessEqual(found, codeview[function], function)
                    dwarf = dwarf_functions(path, library)
                    codeview = pdb_functions(pdb, library)
                    self.assertEqual(sorted(codeview), sorted(dwarf))
                    for function, found in dwarf.items():
                        self.assertLessEqual(found, codeview[function], function)
                    self.assertEqual(public_only(pdb, BIN.rstrip("/") + "/"), set())
                    self.assertIn("mainCRTStartup", tool(PDBUTIL, "dump", "-publics", pdb))

    def test_the_line_table_of_the_versions_source(self):
        # Each statement of the debugger's build at the same address and
        # line in both.
        for version in range(7):
            with self.subTest(version=version):
                source = os.path.join(SOURCE, "versions", f"tally{version}.cpp")
                lines = dwarf_lines(exe(version), source)
                self.assertGreater(len(lines), 5)
                self.assertEqual(pdb_lines(exe(version)[:-4] + ".pdb", source,
                                           text_section(exe(version))), lines)
