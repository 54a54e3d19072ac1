"""A pseudo-terminal that plays the user's terminal for tally5 and tally6.

The program runs with a new pseudo-terminal as its controlling terminal
(its own session, the terminal's foreground process group). The terminal
answers the program's questions as a real one would, each in the order
asked: the cursor position request (ESC [ 6 n) with a cursor report, the
primary device attributes request (ESC [ c) with its answer. It can answer
at once, late, or never, and it can type keys at any moment.

Used by the tests and by the profile report.
"""

import errno
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
import tty

CPR = b"\033[6n"
DA = b"\033[c"
DA_ANSWER = b"\033[?1;2c"  # a VT100 with advanced video


TIOCSTI = 0x5412


def tiocsti_filter():
    """A system call filter (libseccomp's, Debian's python3-seccomp) under
    which ioctl(TIOCSTI) fails with EIO, as where the system does not allow
    it (legacy_tiocsti=0), and all else runs. Made here, loaded in the
    program's process before it starts: it binds that process and what it
    runs after, and no right is needed for it."""
    import seccomp

    refuse = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    # the request's low half: the kernel reads no more of it
    refuse.add_rule(seccomp.ERRNO(errno.EIO), "ioctl",
                    seccomp.Arg(1, seccomp.MASKED_EQ, 0xFFFFFFFF, TIOCSTI))
    return refuse


def cursor_report(col, row):
    """The answer to CPR for a cursor at (col, row), counted from 0."""
    return b"\033[%d;%dR" % (row + 1, col + 1)


class Terminal:
    """A terminal of cols x rows for argv.

    cursor: where the cursor report says the cursor is, (col, row) from 0,
    or None for a terminal that has no cursor report (it ignores CPR).
    attributes: whether it answers DA. delay: seconds before each answer.
    opost: keep output processing on; off, what the master reads is what
    the program sent. at: seconds after the program was started at which
    to give each answer, in place of delay (answered is when each was
    written, on the same clock as launched, taken before the program
    started). hangup: the program's SIGHUP disposition at start (SIGINT
    and SIGQUIT are the default).
    typed: keys typed before the program starts (their echo is not kept in
    output). raw: the terminal out of canonical mode and echo, as a pager
    that reads it would hold it. stopped: output stopped, as by ^S, before
    the start. refuse: the program may not hand keys back to the terminal
    (tiocsti_filter). on_terminal: standard output and error on the terminal
    too, as a terminal window runs a program; else they go to stdout and
    stderr, or to files of their own (written()). cwd: the folder it runs in.
    """

    RETRY = 0.001  # seconds before keys that the input did not take are tried again

    def __init__(self, argv, cols=80, rows=25, cursor=(0, 0), attributes=True, delay=0.0,
                 opost=False, env=None, hangup=signal.SIG_DFL, stdout=None, stderr=None,
                 typed=b"", raw=False, stopped=False, refuse=False, on_terminal=False,
                 cwd=None, at=None):
        self.cursor = cursor
        self.attributes = attributes
        self.delay = delay
        self.at = at
        self.answered = []
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        settings = termios.tcgetattr(self.slave)
        if not opost:
            settings[1] &= ~termios.OPOST
        if raw:
            settings[3] &= ~(termios.ICANON | termios.ECHO)
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.before = termios.tcgetattr(self.slave)
        self.output = b""
        self.due = []  # (when, bytes): answers not yet given
        self.seen = 0  # how much of output has been searched for requests
        self.feeding = []  # [when, bytes]: keys still to type (feed)
        self.typed = 0  # how many of them were typed
        # The longest that keys fed (feed) were held up on their way by a
        # busy machine: typed after they were due (the terminal itself run
        # late), or handed on by the kernel late. A pty's input takes what is
        # typed in a moment of the kernel's own, which under load can come
        # long after the write; a key typed into a second pty of the
        # terminal's own beside each write of keys (the probe) measures that
        # moment as it is then. held is a pause in the paste that the caller
        # did not make.
        self.held = 0.0
        self.probe = None  # (master, slave), made by feed
        self.probed = None  # when the key in the probe was typed, while on its way
        if typed:
            os.write(self.master, typed)
            while select.select([self.master], [], [], 0.05)[0]:
                os.read(self.master, 65536)  # the echo
        if stopped:
            os.write(self.master, bytes([settings[6][termios.VSTOP][0]]))

        sealed = tiocsti_filter() if refuse else None

        def own_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            # as a terminal starts its program, whatever this process was
            # started with (a background job of a script ignores both)
            for signum in (signal.SIGINT, signal.SIGQUIT):
                signal.signal(signum, signal.SIG_DFL)
            signal.signal(signal.SIGHUP, hangup)
            if sealed is not None:
                sealed.load()

        self.files = [tempfile.TemporaryFile() for _ in range(2)]
        if on_terminal:
            stdout = stderr = self.slave
        self.launched = time.monotonic()
        self.proc = subprocess.Popen(
            argv, stdin=self.slave, stdout=self.files[0] if stdout is None else stdout,
            stderr=self.files[1] if stderr is None else stderr,
            start_new_session=True, preexec_fn=own_terminal, env=env, cwd=cwd,
        )
        self.started = time.monotonic()

    def written(self):
        """What the program wrote to its standard output and error, when they
        went to the terminal's own files."""
        got = b""
        for f in self.files:
            f.seek(0)
            got += f.read()
        return got

    def type(self, keys):
        os.write(self.master, keys)

    def feed(self, keys, chunk=None, every=0.0, start=None):
        """Types keys from now on (or from start, a time on the clock of
        time.monotonic) as the terminal pumps (pump, finish), as a terminal
        pastes: as fast as the input takes them, or chunk bytes every so
        many seconds (a stream). What the input never takes is never typed:
        typed counts what was."""
        now = time.monotonic() if start is None else start
        if self.probe is None:
            self.probe = pty.openpty()
            tty.setraw(self.probe[1])
        step = chunk or len(keys) or 1
        for k in range(0, len(keys), step):
            self.feeding.append([now + (k // step) * every, keys[k:k + step]])

    def _type_due(self, now):
        """Types what is due of the keys fed, as far as the input takes it."""
        flags = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        try:
            while self.feeding and self.feeding[0][0] <= now:
                try:
                    n = os.write(self.master, self.feeding[0][1])
                except (BlockingIOError, OSError):
                    n = 0
                # keys the input did not take are due again from now
                written = time.monotonic()
                self.held = max(self.held, written - self.feeding[0][0] - self.RETRY)
                self.feeding[0][0] = written
                if n and self.probed is None:
                    os.write(self.probe[0], b"x")
                    self.probed = written
                self.typed += n
                self.feeding[0][1] = self.feeding[0][1][n:]
                if self.feeding[0][1]:
                    return
                self.feeding.pop(0)
        finally:
            fcntl.fcntl(self.master, fcntl.F_SETFL, flags)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def _answer(self):
        while True:
            at = [(self.output.find(r, self.seen), r) for r in (CPR, DA)]
            at = [(i, r) for i, r in at if i >= 0]
            if not at:
                return
            i, request = min(at)
            self.seen = i + len(request)
            when = time.monotonic() + self.delay if self.at is None else self.launched + self.at
            if request == CPR and self.cursor is not None:
                self.due.append((when, cursor_report(*self.cursor)))
            elif request == DA and self.attributes:
                self.due.append((when, DA_ANSWER))

    def pump(self, seconds):
        """Reads what the program sends and gives the answers that are due,
        for at most seconds or until the program has ended and said all."""
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            while self.due and self.due[0][0] <= now:
                os.write(self.master, self.due.pop(0)[1])
                self.answered.append(time.monotonic())
            self._type_due(now)
            wait = min([end] + [w for w, _ in self.due[:1]]) - now
            if wait < 0:
                return self.proc.poll() is not None
            # keys due that the input did not take yet: tried again soon
            if self.feeding:
                wait = min(wait, max(self.RETRY, self.feeding[0][0] - now))
            probe = [self.probe[1]] if self.probed is not None else []
            ready, _, _ = select.select([self.master] + probe, [], [], min(wait, 0.05))
            if probe and probe[0] in ready:
                os.read(probe[0], 16)
                self.held = max(self.held, time.monotonic() - self.probed)
                self.probed = None
            if self.master in ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    return self.proc.poll() is not None
                self.output += chunk
                self._answer()
            elif not ready and self.proc.poll() is not None and not self.due:
                return True

    def wait_for_question(self, seconds=10):
        """Pumps until the program has asked its questions."""
        end = time.monotonic() + seconds
        while DA not in self.output:
            if time.monotonic() > end or self.pump(0.01):
                raise AssertionError(f"no question: {self.output[:40]!r}")

    def finish(self, seconds=30):
        """Runs the program to its end; returns its status. A program still
        running after seconds is killed, and that is an error."""
        if not self.pump(seconds):
            self.proc.kill()
            self.proc.wait()
            raise TimeoutError(f"{self.proc.args[0]} still running after {seconds} s")
        self.proc.wait(timeout=seconds)
        self.elapsed = time.monotonic() - self.started
        return self.proc.returncode

    def resize(self, cols, rows):
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in self.files:
            f.close()
        for fd in (self.master, self.slave) + (self.probe or ()):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = self.probe = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def finish_all(terms, seconds=30):
    """Runs several programs to their ends side by side, each terminal
    answering its own, answers still due given even after the program has
    ended; returns their statuses."""
    end = time.monotonic() + seconds
    done = [False] * len(terms)
    while not all(done) and time.monotonic() < end:
        for k, term in enumerate(terms):
            if not done[k] and term.pump(0.005) and not term.due:
                term.pump(seconds)  # what it sent last, read to the end
                done[k] = True
                term.proc.wait(timeout=seconds)
                term.elapsed = time.monotonic() - term.started
    for term, ok in zip(terms, done):
        if not ok:
            raise TimeoutError(f"{term.proc.args[0]} still running after {seconds} s")
    return [term.proc.returncode for term in terms]
