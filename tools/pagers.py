"""tally5 and tally6 beside a real pager, typed into a real shell in tmux as
a user types them: whether the terminal's settings are left as found,
whether the shell lives on, whether the pager ends on q and whether
anything that no one typed reaches the shell.

Usage (from the source folder; it takes the tests' tmux helpers):
  PYTHONPATH=tests python3 tools/pagers.py --bin BUILD [--runs N] [--jobs J]
           [--cpus 0,1] [--busy B] [--shells dash,bash] [--behind] [--paste]
           [--first-byte] [--interrupt] [--samples S]

  --runs N       each pipeline N times from each shell, each run in a tmux
                 server of its own (0: none)
  --jobs J       runs side by side (1: one after the other)
  --cpus LIST    everything on these CPUs alone (as taskset -c LIST)
  --busy B       B busy processes beside it, on the same CPUs
  --behind       only the pipelines that leave the program behind
  --paste        a long paste into dash that starts with tally6: how many of
                 the commands that follow it the shell ran
  --first-byte   the time from Enter to the first byte of tally6's list, when
                 it asks where the cursor is and when it does not (strace)
  --interrupt    the time from ^C to the program's end, on a terminal that
                 never answers (faketerm)

Also imported by the tests (tests/test_tmux.py): run_once runs one
pipeline once and says what went wrong. It drives tmux through the tests'
own helpers (tests/tmux.py, tests/shortpath.py).

Everything lives in a temporary folder, removed at the end; the shells'
HOME is in it. The tmux servers and busy processes are ended however this
ends. Every wait is bounded.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import faketerm
import psutil
# the tests' helpers, on PYTHONPATH: the tmux server and the short folder
# for its socket
from shortpath import socket_dir
from tmux import Tmux

HERE = os.path.dirname(os.path.abspath(__file__))
ENDED = (psutil.STATUS_ZOMBIE, psutil.STATUS_DEAD)  # a process that has ended

SHELLS = {"dash": ["dash", "-i"], "bash": ["bash", "--norc", "--noprofile", "-i"]}

# The pipelines as typed, tallyN standing for the program's full path, and
# how each ends: on q in the pager, or by itself (less -F quits at once on
# an input that fits the screen; tally5 | tally6 has no pager), or behind
# the shell's back (the shell's prompt comes before the list, and Enter
# after it shows the prompt again).
PIPELINES = [
    ("tally6 2>&1 | less", "q"),
    ("tally5 | less", "q"),
    ("(tally6; tally5) | less", "q"),
    ("tally6 2>&1 | less -FRX", "itself"),
    ("tally5 | tally6", "itself"),
    # Left behind by the subshell that starts it: the shell has its prompt
    # back at once, or after sleep, while the program runs on.
    ("(tally6 &)", "behind"),
    ("sh -c 'tally6 &'", "behind"),
    ("(tally6 &) >/dev/tty | sleep 1", "behind"),
]
ENDS = dict(PIPELINES)

# What run_once finds, each true or false.
FLAGS = ("changed", "gone", "ignored", "stray")

PROMPT = "$ "
BEFORE = "stty -g > before"
AFTER = "stty -g > after; echo done > status"

# What of a terminal's answers (ESC [ row ; col R, ESC [ ? 1 ; 2 c) shows
# when it reaches a shell: ESC echoed as ^[, or what a line editor makes of
# the rest.
FRAGMENT = re.compile(r"\^\[|\x1b|\[\?|;\d*[Rc]|\d[Rc]")
# The same, less what a folder's random name may hold: for text that shows
# names not typed here.
ANSWER = re.compile(r"\^\[|\x1b|\[\?|\d;\d+[Rc]")

BOUND = 20.0  # seconds: the longest any step of a run may take
Q_BOUND = 5.0  # seconds for the pager to end on q

# The tmux servers running now, ended whatever happens.
_live = set()
_live_lock = threading.Lock()
_stop = threading.Event()


class Stopped(Exception):
    pass


def wait(until, seconds, step=None):
    """Calls until() again and again until it is true or seconds have gone;
    returns its last value. Every step seconds; without step, soon at first
    and then less and less often, up to a tenth of a second: each call asks
    tmux or scans /proc, and many runs side by side ask at once."""
    end = time.monotonic() + seconds
    pause = step or 0.01
    while True:
        if _stop.is_set():
            raise Stopped()
        got = until()
        if got or time.monotonic() >= end:
            return got
        time.sleep(pause)
        if step is None:
            pause = min(pause * 1.5, 0.1)


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def line_of(pipeline, bin_dir):
    """The pipeline as typed, with the programs' full paths."""
    return re.sub(r"\btally(\d)\b", lambda m: os.path.join(bin_dir, "tally" + m.group(1)),
                  pipeline)


def environment(home):
    """The shells' environment: a home of their own, no start-up files, a
    plain prompt and a pager without options or history."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "LANG": os.environ.get("LANG", "C.UTF-8"), "ENV": "", "PS1": PROMPT,
           "HISTFILE": os.path.join(home, ".history"), "LESS": "", "LESSHISTFILE": "-",
           "TERM": "xterm"}  # tmux's client's; in the pane, TERM is tmux's own
    if "TMPDIR" in os.environ:
        env["TMPDIR"] = os.environ["TMPDIR"]
    return env


class Sessions:
    """The names of the processes that run, not ended, in each session, from
    a scan of /proc that every run side by side shares: asked again and
    again by many runs at once, one scan (each process's name, state and
    session read at once from its /proc/PID/stat) answers all that asked
    before it began, where each would make its own."""

    def __init__(self):
        self._cond = threading.Condition()
        self._begun = 0  # scans begun
        self._done = (0, {})  # the last scan ended: its number and what it found
        self._scanning = False

    def names(self, session):
        """The names in session (bytes), from a scan begun after this call."""
        with self._cond:
            want = self._begun + 1
            while self._done[0] < want:
                if self._scanning:
                    self._cond.wait()
                    continue
                self._scanning = True
                self._begun += 1
                number = self._begun
                self._cond.release()
                try:
                    found = self._scan()
                finally:
                    self._cond.acquire()
                    self._scanning = False
                    self._cond.notify_all()
                self._done = (number, found)
            return self._done[1].get(session, set())

    @staticmethod
    def _scan():
        found = {}
        for entry in os.scandir("/proc"):
            if not entry.name.isdigit():
                continue
            stat = read(f"/proc/{entry.name}/stat", "rb")
            if stat is None:  # gone meanwhile
                continue
            fields = stat[stat.rindex(b")") + 2 :].split()
            if fields[0] not in (b"Z", b"X"):
                name = stat[stat.index(b"(") + 1 : stat.rindex(b")")]
                found.setdefault(int(fields[3]), set()).add(name)
        return found


SESSIONS = Sessions()


class Pane(Tmux):
    """A tmux server of its own (a socket in folder), 80 x 25 without a
    status line, whose one pane runs argv in folder."""

    def __init__(self, folder, argv, env, cols=80, rows=25):
        super().__init__(folder, env=env, timeout=10)
        self.cols = cols
        self.server = None
        with _live_lock:
            _live.add(self)
        started = self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-c", folder,
                            *argv)
        got = (self.tmux("display", "-p", "#{pid} #{pane_pid}") or "").split()
        if started is None or len(got) != 2:
            self.stop()
            raise RuntimeError(f"tmux did not start {argv[0]}")
        self.server, self.pid = map(int, got)

    def cursor_line(self):
        """The line the cursor is in, with the row above it where that row
        wrapped into it, and the cursor's place in it; or None."""
        at = self.cursor()
        if at is None:
            return None
        x, y = at
        top = max(y - 1, 0)
        got = self.tmux("capture-pane", "-p", "-J", "-S", str(top), "-E", str(y), ";",
                        "display", "-p", "#{cursor_x} #{cursor_y}")
        if not got:
            return None
        lines = got.rstrip("\n").split("\n")
        if lines[-1].split() != [str(x), str(y)]:
            return None  # it moved meanwhile
        rows = lines[:-1]
        offset = x + (self.cols if y > top and len(rows) == 1 else 0)
        # capture-pane leaves out the spaces that end a line
        return (rows[-1] if rows else "").ljust(offset), offset

    def at_prompt(self):
        """Whether the shell shows its prompt with nothing typed after it."""
        got = self.cursor_line()
        if got is None:
            return False
        line, x = got
        return line[:x].endswith(PROMPT) and not line[x:].strip()

    def state(self):
        """The shell's state letter and the terminal's foreground process
        group, from /proc (psutil does not give the terminal's foreground
        group); None when the shell is gone."""
        stat = read(f"/proc/{self.pid}/stat")
        if stat is None:
            return None
        fields = stat[stat.rindex(")") + 2 :].split()
        if fields[0] in ("Z", "X"):
            return None
        return fields[0], int(fields[5])  # the state, and tpgid

    def alive(self):
        return self.state() is not None

    def shell_has_terminal(self):
        """Whether the shell's own group is the terminal's foreground, as
        when no job of it runs."""
        got = self.state()
        return got is not None and got[1] == self.pid

    def pager(self):
        """Whether a less runs on the pane's terminal (in the shell's
        session)."""
        return self.in_session(("less",))

    def left_behind(self):
        """Whether a tally5 or tally6 still runs in the shell's session."""
        return self.in_session(("tally5", "tally6"))

    def in_session(self, names):
        """Whether a process of one of these names runs, not ended, in the
        shell's session, from a scan of /proc begun after the question."""
        return bool(SESSIONS.names(self.pid) & {name.encode() for name in names})

    def foreground(self):
        """The terminal's foreground process group, or None."""
        got = self.state()
        return None if got is None else got[1]

    def stop(self):
        """Ends the server and all in it."""
        self.tmux("kill-server")
        if self.server is not None:
            end = time.monotonic() + 5
            while running(self.server) and time.monotonic() < end:
                time.sleep(0.02)
            if running(self.server):
                try:
                    os.kill(self.server, signal.SIGKILL)
                except OSError:
                    pass
        with _live_lock:
            _live.discard(self)


def running(pid):
    """Whether process pid runs (and has not ended, to be reaped)."""
    try:
        return psutil.Process(pid).status() not in ENDED
    except psutil.NoSuchProcess:
        return False


def stop_all():
    with _live_lock:
        panes = list(_live)
    for pane in panes:
        pane.stop()


def stray_text(history, typed):
    """What shows on the screen that no one typed, from its text (lines
    joined) and the commands typed in order: each command must show after a
    prompt as typed, no fragment of a terminal's answer may show outside
    them, and the last line must be a bare prompt. The faults found, as
    lines."""
    faults = []
    lines = [line.rstrip() for line in (history or "").split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    rest = []  # the lines less the commands typed
    at = 0
    for line in lines:
        if at < len(typed) and line.endswith(PROMPT + typed[at]):
            line = line[: -len(typed[at])]
            at += 1
        rest.append(line)
    for command in typed[at:]:
        faults.append(f"not shown as typed: {command!r}")
    for line in rest:
        if FRAGMENT.search(line):
            faults.append(f"untyped text: {line!r}")
    if not lines or lines[-1] != PROMPT.rstrip():
        faults.append(f"the last line is not a bare prompt: {lines[-1] if lines else ''!r}")
    return faults


def run_once(bin_dir, shell, pipeline, folder=None):
    """Runs pipeline (one of PIPELINES, tallyN for bin_dir's programs) once,
    typed into shell (dash or bash, interactive) in a tmux server of its own:
    the settings saved before it, the pipeline, q in the pager when it has
    one, the settings saved after it and a file written. Returns the faults
    found: changed (the settings after differ from those before), gone (the
    shell ended, or did not write the file), ignored (the pager still there
    after q), stray (text that no one typed reached the shell), each true or
    false, and notes, what was seen where any is true. folder: an empty
    folder to work in (the socket's path must be short), which the caller
    removes; without it one is made and removed."""
    own = folder is None
    if own:
        folder = socket_dir("pagers-")
    result = dict.fromkeys(FLAGS, False)
    result["notes"] = []
    notes = result["notes"]
    pane = None
    try:
        home = os.path.join(folder, "home")
        os.mkdir(home)
        pane = Pane(folder, SHELLS[shell], environment(home))
        typed = [BEFORE, line_of(pipeline, bin_dir), AFTER]
        ends = ENDS[pipeline]

        def path(name):
            return os.path.join(folder, name)

        def saved(name):
            text = read(path(name))
            return text is not None and text.endswith("\n")

        def back():
            # the pipeline over and the shell waiting for the next line
            return not pane.alive() or (pane.shell_has_terminal() and pane.at_prompt())

        if not wait(pane.at_prompt, BOUND):
            notes.append("no prompt at the start")
        pane.type(BEFORE)
        pane.key("Enter")
        if not wait(lambda: not pane.alive() or (saved("before") and pane.at_prompt()), BOUND):
            notes.append("no prompt after the settings were saved")

        pane.type(typed[1])
        pane.key("Enter")
        if ends == "q":
            shown = wait(lambda: not pane.alive() or (
                pane.pager() and "(END)" in (pane.screen() or "")), BOUND)
            if not shown:
                notes.append(f"no (END) in {BOUND:.0f} s:\n{pane.screen()}")
            pane.key("q")
        elif ends == "behind":
            if not wait(lambda: not pane.alive() or not pane.left_behind(), BOUND):
                notes.append(f"the program still runs after {BOUND:.0f} s")
            pane.key("Enter")
        elif not wait(back, BOUND) and pane.pager():
            notes.append(f"the pager stayed:\n{pane.screen()}")
            pane.key("q")
        if not wait(lambda: not pane.pager(), Q_BOUND):
            result["ignored"] = True
            notes.append(f"the pager still there {Q_BOUND:.0f} s after q:\n{pane.screen()}")
            # As a user would: q again, then the pager ended from outside.
            for _ in range(3):
                pane.key("q")
                if wait(lambda: not pane.pager(), 1):
                    break
            else:
                group = pane.foreground()
                if group is not None and group != pane.pid:
                    for signum in (signal.SIGTERM, signal.SIGCONT):
                        try:
                            os.killpg(group, signum)
                        except OSError:
                            pass
        if not wait(back, BOUND):
            notes.append(f"no prompt after the pipeline:\n{pane.screen()}")

        pane.type(AFTER)
        pane.key("Enter")
        written = wait(lambda: not pane.alive() or read(path("status")) == "done\n", BOUND)
        if not pane.alive() or not written:
            result["gone"] = True
            notes.append("the shell has gone" if not pane.alive()
                         else f"no status after {BOUND:.0f} s")
        if pane.alive():
            wait(pane.at_prompt, 3)
            faults = stray_text(pane.screen(history=True), typed)
            if faults:
                result["stray"] = True
                notes.extend(faults)
        before, after = read(path("before")), read(path("after"))
        if not saved("before") or not saved("after"):
            notes.append("the settings were not saved before and after")
        elif before != after:
            result["changed"] = True
            notes.append(f"settings before: {before.strip()}\nsettings after:  {after.strip()}")
        if any(result[flag] for flag in FLAGS):
            notes.append("screen:\n" + (pane.screen(history=True) or "(none)"))
    finally:
        if pane is not None:
            pane.stop()
        if own:
            shutil.rmtree(folder, ignore_errors=True)
    return result


def pipelines_table(bin_dir, shells, runs, jobs, top, behind=False):
    """Each pipeline (with behind, each that leaves the program behind) runs
    times from each shell; prints the table and the details of each run
    where anything went wrong."""
    cases = [(shell, pipeline) for shell in shells for pipeline, end in PIPELINES
             if end == "behind" or not behind]
    counts = {case: dict.fromkeys(FLAGS, 0) for case in cases}
    odd = []
    start = time.monotonic()

    def one(case, k):
        folder = tempfile.mkdtemp(prefix="r", dir=top)
        try:
            return case, k, run_once(bin_dir, case[0], case[1], folder)
        except (OSError, RuntimeError, subprocess.SubprocessError) as e:
            got = dict.fromkeys(FLAGS, False)
            got["notes"] = [f"the run failed: {e}"]
            return case, k, got
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    work = [(case, k) for case in cases for k in range(runs)]
    pool = ThreadPoolExecutor(max_workers=jobs)
    try:
        for case, k, got in pool.map(lambda w: one(*w), work):
            for flag in FLAGS:
                counts[case][flag] += got[flag]
            if any(got[flag] for flag in FLAGS) or got["notes"]:
                odd.append((case, k, got))
    except BaseException:
        _stop.set()  # the runs under way end at their next wait
        pool.shutdown(cancel_futures=True)
        raise
    pool.shutdown()
    took = time.monotonic() - start
    width = max(len(p) for p, _ in PIPELINES)
    print(f"{'shell':6} {'pipeline':{width}}  {'changed':>8} {'gone':>8} {'ignored':>8} "
          f"{'stray':>8}")
    for (shell, pipeline), c in counts.items():
        cells = " ".join(f"{f'{c[flag]}/{runs}':>8}" for flag in FLAGS)
        print(f"{shell:6} {pipeline:{width}}  {cells}")
    print(f"{len(work)} runs in {took:.1f} s")
    for (shell, pipeline), k, got in odd:
        flags = ", ".join(f for f in FLAGS if got[f]) or "notes only"
        print(f"\n{shell}, {pipeline}, run {k + 1}: {flags}")
        for note in got["notes"]:
            print("  " + note.replace("\n", "\n  "))
    return took


def paste(bin_dir, top, runs=5, commands=200, size=14 * 1024):
    """tally6 and commands short commands pasted at once into dash (about
    size bytes): how many of the commands ran, each run."""
    print(f"paste into dash: {os.path.join(bin_dir, 'tally6')} and {commands} commands")
    start = time.monotonic()
    for k in range(runs):
        folder = tempfile.mkdtemp(prefix="p", dir=top)
        pane = None
        try:
            home = os.path.join(folder, "home")
            os.mkdir(home)
            ran = os.path.join(folder, "ran")
            first = os.path.join(bin_dir, "tally6") + "\n"
            fixed = len(f"echo L0001  >> {ran}\n")
            pad = max(10, (size - len(first)) // commands - fixed)
            text = first + "".join(f"echo L{n:04d} {'x' * pad} >> {ran}\n"
                                   for n in range(1, commands + 1))
            buffer = os.path.join(folder, "paste")
            with open(buffer, "w") as f:
                f.write(text)
            pane = Pane(folder, SHELLS["dash"], environment(home))
            wait(pane.at_prompt, BOUND)
            pane.tmux("load-buffer", buffer)
            began = time.monotonic()
            pane.tmux("paste-buffer", "-d")

            def count():
                got = read(ran)
                return 0 if got is None else got.count("\n")

            # until all have run, or none has come for 3 s
            seen, since = -1, time.monotonic()
            while time.monotonic() - began < 60:
                n = count()
                if n == commands:
                    break
                if n != seen:
                    seen, since = n, time.monotonic()
                elif time.monotonic() - since > 3:
                    break
                if _stop.is_set():
                    raise Stopped()
                time.sleep(0.05)
            n = count()
            lines = read(ran) or ""
            want = [f"L{i:04d}" for i in range(1, commands + 1)]
            got = [line.split()[0] for line in lines.splitlines() if line.split()]
            order = "in order" if got == want[: len(got)] else "out of order"
            took = time.monotonic() - began
            # a terminal's answer among what the shell shows
            shown = pane.screen(history=True) or ""
            stray = "stray text" if ANSWER.search(shown) else "no stray text"
            print(f"  run {k + 1}: {n}/{commands} ran ({len(text)} bytes pasted, {order}, "
                  f"{stray}, {took:.1f} s)")
        finally:
            if pane is not None:
                pane.stop()
            shutil.rmtree(folder, ignore_errors=True)
    took = time.monotonic() - start
    print(f"paste: {runs} runs in {took:.1f} s")
    return took


TRACE = re.compile(r"^(\d+) +(\d+\.\d+) (\w+)\((.*)")


def first_byte(bin_dir, top, samples=20):
    """The time from Enter to tally6's first byte of the list, typed into
    dash in tmux: alone, where it asks the terminal where its cursor is, and
    as tally6 2>&1 | cat, where it does not. Timed by strace, which follows
    the shell and all it starts; Enter is timed here, by the same clock."""
    if shutil.which("strace") is None:
        print("first byte: skipped, strace not found (apt-get install strace)")
        return 0.0
    start = time.monotonic()
    prog = os.path.join(bin_dir, "tally6")
    lines = {"asked": prog, "not asked": f"{prog} 2>&1 | cat"}
    enters = []  # (how, the time of Enter)
    folder = tempfile.mkdtemp(prefix="f", dir=top)
    pane = None
    try:
        home = os.path.join(folder, "home")
        os.mkdir(home)
        trace = os.path.join(folder, "trace")
        argv = ["strace", "-f", "-ttt", "-s", "16", "-e", "trace=execve,write", "-o", trace,
                *SHELLS["dash"]]
        pane = Pane(folder, argv, environment(home))
        if not wait(lambda: pane.foreground() != pane.pid and pane.at_prompt(), BOUND):
            print(f"first byte: no prompt under strace:\n{pane.screen()}")
            return time.monotonic() - start
        shell = pane.foreground()  # dash's own group; the pane's process is strace

        def back():
            return pane.foreground() == shell and pane.at_prompt()

        for _ in range(samples):
            for how, line in lines.items():
                pane.type(line)
                wait(lambda: (pane.cursor_line() or ("", 0))[0].endswith(line), 2)
                enters.append((how, time.time()))
                pane.key("Enter")
                wait(lambda: pane.foreground() != shell, 2, 0.005)
                wait(back, BOUND)
        pane.type("exit")
        pane.key("Enter")
        wait(lambda: not pane.alive(), 10)
        text = read(trace) or ""
    finally:
        if pane is not None:
            pane.stop()
        shutil.rmtree(folder, ignore_errors=True)
    runs = []  # (pid, the time of its execve)
    writes = {}  # pid: [(time, the start of what it wrote)]
    for row in text.splitlines():
        m = TRACE.match(row)
        if not m:
            continue
        pid, when, call, rest = int(m.group(1)), float(m.group(2)), m.group(3), m.group(4)
        if call == "execve" and rest.startswith(f'"{prog}"'):
            runs.append((pid, when))
        elif call == "write":
            writes.setdefault(pid, []).append((when, rest))
    got = {how: [] for how in lines}
    asked = dict.fromkeys(lines, 0)
    for (how, enter), (pid, exec_at) in zip(enters, runs):
        mine = writes.get(pid, [])
        asked[how] += any("\\33[6n" in data for _, data in mine)
        listed = [t for t, data in mine if "\\33[6n" not in data]
        if listed:
            got[how].append((listed[0] - enter, listed[0] - exec_at))
    if len(runs) != len(enters):
        print(f"first byte: {len(enters)} commands typed, {len(runs)} runs of tally6 traced")
    print("first byte of tally6's list, typed into dash in tmux, under strace")
    print(f"  {'':10} {'runs':>5} {'asked':>6} {'Enter to list':>14} {'max':>10} "
          f"{'exec to list':>13}")
    for how, times in got.items():
        if not times:
            print(f"  {how:10} no run traced")
            continue
        enter = statistics.median(t for t, _ in times) * 1000
        most = max(t for t, _ in times) * 1000
        exe = statistics.median(t for _, t in times) * 1000
        print(f"  {how:10} {len(times):>5} {asked[how]:>6} {enter:>11.1f} ms {most:>7.1f} ms "
              f"{exe:>10.1f} ms")
    print("  (Enter to list and exec to list: medians)")
    took = time.monotonic() - start
    print(f"first byte: {len(enters)} runs in {took:.1f} s")
    return took


def interrupt(bin_dir, samples=20):
    """The time from ^C, typed while the program waits for answers that
    never come, to the program's end; on a pseudo-terminal (faketerm)."""
    start = time.monotonic()
    env = {"TERM": "xterm", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    print("^C during the question, on a terminal that never answers")
    print(f"  {'':8} {'runs':>5} {'median':>10} {'max':>10} {'statuses':>12} {'settings back':>14}")
    for version in (5, 6):
        prog = os.path.join(bin_dir, f"tally{version}")
        times, statuses, restored = [], set(), 0
        for _ in range(samples):
            if _stop.is_set():
                raise Stopped()
            with faketerm.Terminal([prog], cursor=None, attributes=False, env=env) as term:
                term.wait_for_question()
                ended = []

                def watch():
                    # the moment it ends, without reaping it
                    os.waitid(os.P_PID, term.proc.pid, os.WEXITED | os.WNOWAIT)
                    ended.append(time.monotonic())

                watcher = threading.Thread(target=watch, daemon=True)
                watcher.start()
                typed = time.monotonic()
                term.type(b"\x03")
                statuses.add(term.finish(seconds=10))
                watcher.join(5)
                times.append((ended[0] if ended else time.monotonic()) - typed)
                restored += term.settings() == term.before
        med, top_ms = statistics.median(times) * 1000, max(times) * 1000
        status = ",".join(str(s) for s in sorted(statuses))
        print(f"  tally{version}  {samples:>5} {med:>7.1f} ms {top_ms:>7.1f} ms {status:>12} "
              f"{f'{restored}/{samples}':>14}")
    took = time.monotonic() - start
    print(f"interrupt: {2 * samples} runs in {took:.1f} s")
    return took


# A busy loop that ends quietly on ^C, and of itself once its parent has
# gone.
BUSY = """import os, signal
signal.signal(signal.SIGINT, signal.SIG_DFL)
parent = os.getppid()
while os.getppid() == parent:
    for _ in range(10 ** 6):
        pass
"""


def busy(n):
    """n processes that keep a CPU busy each, on the CPUs this process may
    use."""
    return [subprocess.Popen([sys.executable, "-c", BUSY], stdin=subprocess.DEVNULL)
            for _ in range(n)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the folder of the built programs")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--cpus", help="a CPU list, as for taskset -c")
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--shells", default="dash,bash")
    parser.add_argument("--behind", action="store_true",
                        help="only the pipelines that leave the program behind")
    parser.add_argument("--paste", action="store_true")
    parser.add_argument("--first-byte", action="store_true")
    parser.add_argument("--interrupt", action="store_true")
    parser.add_argument("--samples", type=int, default=20,
                        help="runs of each kind for --first-byte and --interrupt")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    shells = [s for s in args.shells.split(",") if s]
    for s in shells:
        if s not in SHELLS:
            parser.error(f"no shell {s}: one of {', '.join(SHELLS)}")
    for tool in ["tmux", "less"] + shells:
        if shutil.which(tool) is None:
            parser.error(f"{tool} not found (apt-get install {tool})")
    for v in (5, 6):
        if not os.access(os.path.join(bin_dir, f"tally{v}"), os.X_OK):
            parser.error(f"no tally{v} in {bin_dir}")
    if args.cpus:
        cpus = set()
        for part in args.cpus.split(","):
            lo, _, hi = part.partition("-")
            cpus.update(range(int(lo), int(hi or lo) + 1))
        os.sched_setaffinity(0, cpus)  # inherited by all that starts from here

    def ended(signum, frame):
        raise KeyboardInterrupt()

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, ended)
    top = socket_dir("pagers-")
    loaders = []
    start = time.monotonic()
    try:
        loaders = busy(args.busy)
        where = f"CPUs {args.cpus}" if args.cpus else f"{os.cpu_count()} CPUs"
        print(f"{where}, {args.busy} busy processes beside")
        if args.runs > 0:
            pipelines_table(bin_dir, shells, args.runs, args.jobs, top, args.behind)
        if args.paste:
            print()
            paste(bin_dir, top)
        if args.first_byte:
            print()
            first_byte(bin_dir, top, args.samples)
        if args.interrupt:
            print()
            interrupt(bin_dir, args.samples)
        print(f"\ntotal {time.monotonic() - start:.1f} s")
    except (KeyboardInterrupt, Stopped):
        _stop.set()
        print("\ninterrupted", file=sys.stderr)
        return 130
    finally:
        _stop.set()
        stop_all()
        for p in loaders:
            p.kill()
            p.wait()
        shutil.rmtree(top, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
