"""tally5 and tally6 on pseudo-terminals that play the user's terminal: one
that answers at once, late or never; keys typed ahead and during the start;
a background job, a pager beside the program, signals, stopped output, a
dumb terminal; and no terminal at all."""

import errno
import os
import re
import signal
import sys
import termios
import time
import unittest

from emulators import model
from tally import IN_CI, SOURCE, main, program, run

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import faketerm  # noqa: E402

ENV = {"TERM": "xterm", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def show(output, cols, rows, col, row):
    """What a terminal shows after output, sent to a blank screen with the
    cursor at (col, row): CR, LF, BS, BEL, IND, CUP and printable ASCII, a
    wrap pending after the last column. Anything else fails."""
    screen = [[" "] * cols for _ in range(rows)]
    pending = False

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


class Conversation(unittest.TestCase):
    """The start: the terminal answers the questions at once, late, or not at all."""

    CASES = [
        # name, cursor report, answers device attributes, delay, most seconds
        ("at once", (5, 7), True, 0.0, 0.8),
        ("at 0.4 s", (5, 7), True, 0.4, 1.2),
        ("at 0.8 s", (5, 7), True, 0.8, 1.6),
        ("never", None, False, 0.0, 2.0),  # a second of waiting, no more
        ("attributes only", None, True, 0.0, 0.8),  # no wait for a report that never comes
    ]

    def test_answer_timing(self):
        for version in (5, 6):
            for name, cursor, attributes, delay, most in self.CASES:
                with self.subTest(version=version, case=name):
                    with faketerm.Terminal([program(version)], cursor=cursor, delay=delay,
                                           attributes=attributes, env=ENV) as term:
                        status = term.finish()
                        self.assertEqual(status, 0)
                        self.assertLess(term.elapsed, most)
                        self.assertEqual(term.settings(), term.before)
                        self.assertEqual(slave_input(term), b"")
                        out = term.output
                        self.assertTrue(out.startswith(faketerm.CPR + faketerm.DA), out[:20])
                        start = cursor if cursor is not None else (0, 24)
                        shown = show(out, 80, 25, *start)
                        blank = [[" "] * 80 for _ in range(25)]
                        want, wx, wy = model(blank, *start, version)
                        self.assertEqual(shown, (["".join(r) for r in want], wx, wy))

    def test_report_past_the_right_edge_is_clamped(self):
        # tmux and screen report one column past the edge while a wrap is
        # pending: the first cell goes to the last column by an explicit move.
        with faketerm.Terminal([program(6)], cursor=(80, 24), env=ENV) as term:
            self.assertEqual(term.finish(), 0)
            self.assertTrue(term.output.startswith(faketerm.CPR + faketerm.DA + b"\033[25;80H2\r\n 3"),
                            term.output[:30])

    def test_no_question_and_no_sequence_on_a_dumb_terminal(self):
        for term_type in ("dumb", None):
            for version in (5, 6):
                with self.subTest(version=version, TERM=term_type):
                    env = dict(ENV)
                    if term_type is None:
                        del env["TERM"]
                    else:
                        env["TERM"] = term_type
                    with faketerm.Terminal([program(version)], env=env) as term:
                        self.assertEqual(term.finish(), 0)
                        self.assertNotIn(b"\033", term.output)
                        self.assertEqual(set(term.output) - set(b"0123456789 \r\n"), set())
                        self.assertEqual(term.settings(), term.before)
                        # from the fallback: the left edge of the bottom row
                        blank = [[" "] * 80 for _ in range(25)]
                        want, wx, wy = model(blank, 0, 24, version)
                        shown = show(term.output, 80, 25, 0, 24)
                        self.assertEqual(shown, (["".join(r) for r in want], wx, wy))


def can_give_back():
    """Whether this process may hand keys to a terminal's input."""
    try:
        with open("/proc/sys/dev/tty/legacy_tiocsti") as f:
            return f.read().strip() == "1" or os.geteuid() == 0
    except OSError:
        return True


class TypeAhead(unittest.TestCase):
    """What the user typed comes back whole, in order, as typed."""

    def setUp(self):
        if not can_give_back():
            self.skipTest("this system does not let keys be given back (legacy_tiocsti=0)")

    def play(self, keys, version=6, during=b"", delay=0.0):
        term = faketerm.Terminal([program(version)], env=ENV, delay=delay, typed=keys)
        self.addCleanup(term.close)
        if during:
            while faketerm.DA not in term.output:
                term.pump(0.01)
            term.type(during)
        self.assertEqual(term.finish(), 0)
        self.assertEqual(term.settings(), term.before)
        return term

    def test_keys_come_back_in_order(self):
        cases = [
            ("a line and a half", b"ls -l\ncd /", b""),
            ("long input", b"".join(b"%03d " % k for k in range(600)) + b"\n", b""),
            ("during the question", b"before ", b"during\n"),
        ]
        for name, before, during in cases:
            with self.subTest(case=name):
                term = self.play(before, during=during, delay=0.3 if during else 0.0)
                self.assertEqual(slave_input(term), before + during)

    def test_a_key_like_a_report_is_a_key(self):
        # Shift+F3 sends what looks like a cursor report; typed before the
        # terminal's answer, it is the user's, and the answer is used.
        key = b"\033[1;2R"
        term = self.play(b"", during=key, delay=0.3)
        self.assertEqual(slave_input(term), key)
        # the list from (0, 0), where the terminal said; from (1, 0), where
        # the key said, its lines would break a column earlier
        want, wx, wy = model([[" "] * 80 for _ in range(25)], 0, 0, 6)
        shown = show(term.output, 80, 25, 0, 0)
        self.assertEqual(shown, (["".join(r) for r in want], wx, wy))

    def test_an_unfinished_line_stays_editable(self):
        term = self.play(b"abc")
        # Backspace (DEL) erases the c and Enter ends the line: a line that
        # was not committed by the start reads "ab".
        term.type(b"\x7f\n")
        os.set_blocking(term.slave, False)
        time.sleep(0.1)
        self.assertEqual(os.read(term.slave, 100), b"ab\n")

    def test_control_characters_stay_characters(self):
        # ^V ^C: a literal ^C, typed ahead; given back plainly it would be
        # a real interrupt.
        term = self.play(b"\x16\x03x\n")
        self.assertEqual(term.proc.returncode, 0)
        self.assertEqual(slave_input(term), b"\x03x\n")


class Refused(unittest.TestCase):
    """Where keys cannot be given back, none are taken."""

    def setUp(self):
        if os.geteuid() != 0 or not os.path.exists("/proc/sys/dev/tty/legacy_tiocsti"):
            self.skipTest("needs root, to set dev.tty.legacy_tiocsti=0 and run as nobody")
        with open("/proc/sys/dev/tty/legacy_tiocsti") as f:
            self.legacy = f.read().strip()
        try:
            with open("/proc/sys/dev/tty/legacy_tiocsti", "w") as f:
                f.write("0")
        except OSError as e:
            if IN_CI and e.errno not in (errno.EROFS, errno.EACCES, errno.EPERM):
                raise
            self.skipTest(f"cannot set dev.tty.legacy_tiocsti: {e.strerror}")
        self.addCleanup(self.restore)

    def restore(self):
        with open("/proc/sys/dev/tty/legacy_tiocsti", "w") as f:
            f.write(self.legacy)

    def start(self, keys):
        term = faketerm.Terminal([program(6)], env=ENV, user=65534, typed=keys)
        self.addCleanup(term.close)
        self.assertEqual(term.finish(), 0)
        self.assertEqual(term.settings(), term.before)
        return term

    def test_no_question_while_keys_wait(self):
        for keys in (b"ls\n", b"ls"):
            with self.subTest(keys=keys):
                term = self.start(keys)
                self.assertNotIn(faketerm.CPR, term.output)
                self.assertEqual(slave_input(term), keys)

    def test_question_when_nothing_waits(self):
        term = self.start(b"")
        self.assertTrue(term.output.startswith(faketerm.CPR + faketerm.DA))
        self.assertEqual(slave_input(term), b"")


class SomeoneElses(unittest.TestCase):
    """A terminal that another job or program is using is not asked."""

    def test_background_job(self):
        # A shell with job control starts the program in the background.
        script = 'set -m; "$0" & wait $!'
        with faketerm.Terminal(["sh", "-c", script, program(6)], env=ENV) as term:
            self.assertEqual(term.finish(), 0)
            self.assertNotIn(faketerm.CPR, term.output)
            self.assertTrue(term.output.startswith(b"\r2 3 5 7"), term.output[:20])
            self.assertEqual(term.settings(), term.before)

    def test_background_job_under_tostop_is_stopped(self):
        # The shell's wait ends when its job stops, with 128 + the signal.
        script = 'stty tostop; set -m; "$0" & wait $!'
        with faketerm.Terminal(["sh", "-c", script, program(6)], env=ENV) as term:
            self.assertEqual(term.finish(), 128 + signal.SIGTTOU)
            self.assertEqual(term.output, b"")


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
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


    def test_pager_reading_in_raw_mode(self):
        # a key for the pager, which reads it after
        with faketerm.Terminal([program(5)], env=ENV, raw=True, typed=b"q") as term:
            self.assertEqual(term.finish(), 0)
            self.assertNotIn(faketerm.CPR, term.output)
            self.assertEqual(term.settings(), term.before)
            self.assertEqual(slave_input(term), b"q")


class Signals(unittest.TestCase):
    """A signal during the question acts once the settings are back."""

    def test_signals_during_the_question(self):
        ends = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU]
        for sig in ends:
            with self.subTest(signal=sig.name):
                # A terminal that never answers keeps the question open.
                with faketerm.Terminal([program(6)], env=ENV, cursor=None,
                                       attributes=False) as term:
                    while faketerm.DA not in term.output:
                        term.pump(0.01)
                    term.proc.send_signal(sig)
                    self.assertEqual(term.finish(), -sig)
                    self.assertNotIn(b"2 3 5", term.output)
                    self.assertEqual(term.settings(), term.before)

    def test_stop_during_the_question(self):
        # A stop acts only in a process group that a shell with job control
        # looks after: the program runs as such a shell's foreground job.
        script = 'set -m; "$0"; sleep 10'
        with faketerm.Terminal(["sh", "-c", script, program(6)], env=ENV, cursor=None,
                               attributes=False) as term:
            while faketerm.DA not in term.output:
                term.pump(0.01)
            pid = child(term.proc.pid)
            os.kill(pid, signal.SIGTSTP)
            end = time.monotonic() + 5
            while state(pid) != "T" and time.monotonic() < end:
                time.sleep(0.01)
            self.assertEqual(state(pid), "T")
            self.assertEqual(term.settings(), term.before)
            os.kill(pid, signal.SIGKILL)

    def test_stopped_output(self):
        # ^S stops output: the start does not wait for it, and a signal acts.
        with faketerm.Terminal([program(6)], env=ENV, stopped=True) as term:
            term.pump(0.5)
            self.assertIsNone(term.proc.poll())
            term.proc.send_signal(signal.SIGTERM)
            self.assertEqual(term.finish(seconds=5), -signal.SIGTERM)
            self.assertEqual(term.settings(), term.before)


class Hangup(unittest.TestCase):
    def test_terminal_gone_ends_with_status_1(self):
        # With SIGHUP ignored, writes to a hung-up terminal fail: the program
        # stops writing and ends with status 1, saying nothing.
        with faketerm.Terminal([program(6)], env=ENV, hangup=signal.SIG_IGN, cursor=None,
                               attributes=False) as term:
            os.close(term.slave)
            term.slave = None
            while faketerm.DA not in term.output:
                term.pump(0.01)
            os.close(term.master)
            term.master = None
            term.proc.wait(timeout=10)
            self.assertEqual(term.proc.returncode, 1)
            self.assertEqual(term.proc.stdout.read() + term.proc.stderr.read(), b"")


class WithoutATerminal(unittest.TestCase):
    def test_no_console(self):
        for version in (5, 6):
            with self.subTest(version=version):
                result = run([program(version)], start_new_session=True)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(
                    result.stderr.decode(),
                    f"tally{version}: no console: No such device or address\n",
                )


if __name__ == "__main__":
    main()
