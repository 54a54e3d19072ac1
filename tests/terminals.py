"""What the terminal tests share around the pseudo-terminal that plays the
user's terminal (tools/faketerm.py): whether what it shows of the program's
output is what the window's rules predict, what is left in its input, the
processes a shell starts, and cases run side by side."""

import os
import termios
import time
from concurrent.futures import ThreadPoolExecutor

from rules import model
from terminal_model import blank, flowed, show

ENV = {"TERM": "xterm", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}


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
    screen = blank(cols, rows)
    if flow:
        want, wx, wy = flowed(screen, col, row, version, pending)
    else:
        want, wx, wy = model(screen, col, row, version)
    test.assertEqual(show(output, screen, col, row, pending),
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


def side_by_side(run, cases):
    """run(case) for every case at once, a thread each: what each returned,
    or the exception it raised, in the order of cases (each raised by got()
    in its own case's subtest). The cases' terminals are started before,
    by the caller's thread: a thread other than it starts no process."""
    def one(case):
        try:
            return run(case)
        except Exception as e:  # said in the case's own subtest
            return e

    with ThreadPoolExecutor(max_workers=max(len(cases), 1)) as pool:
        return list(pool.map(one, cases))


def got(result):
    """A result of side_by_side: the exception it holds raised, else it."""
    if isinstance(result, Exception):
        raise result
    return result


def bytes_read(pid):
    """How many bytes process pid has read so far (of its terminal, files
    and pipes alike)."""
    with open(f"/proc/{pid}/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


def read_keys(term, pid, keys, seconds=10):
    """Types keys for process pid, the program on term, and pumps until it
    has read them: the keys are the program's now, not the kernel's."""
    before = bytes_read(pid)
    term.type(keys)
    end = time.monotonic() + seconds
    while bytes_read(pid) < before + len(keys) and time.monotonic() < end:
        term.pump(0.005)
    if bytes_read(pid) < before + len(keys):
        raise AssertionError(f"process {pid} did not read {keys!r} in {seconds} s")


def on_terminal(term, name):
    """The processes named name (tally6) that have term's terminal as their
    controlling terminal, whoever their parent is, and have not ended."""
    device = os.fstat(term.slave).st_rdev
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:  # gone meanwhile
            continue
        comm, fields = stat[stat.index("(") + 1 : stat.rindex(")")], stat.rsplit(")", 1)[1].split()
        if comm == name and int(fields[4]) == device and fields[0] not in ("Z", "X"):
            found.append(int(pid))
    return found


def ended(term, name, seconds=30):
    """Pumps until no process named name runs on term's terminal: the end
    of a program that the test is not the parent of."""
    end = time.monotonic() + seconds
    while on_terminal(term, name) and time.monotonic() < end:
        term.pump(0.02)
    if on_terminal(term, name):
        raise AssertionError(f"{name} still running after {seconds} s")


def foreground(pid):
    """The foreground process group of process pid's controlling terminal."""
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[5])
