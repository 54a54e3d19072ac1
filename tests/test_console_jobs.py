"""tally5 and tally6 beside other programs and signals: a background job, a
pager that holds the terminal, programs that share the job, another program
that takes the terminal during the question, signals, signal keys and stops
during it, stopped output, and a terminal that hangs up."""

import copy
import os
import select
import re
import shutil
import signal
import subprocess
import termios
import time
import unittest

import pytest

import faketerm  # tools/faketerm.py
from tally import program
from terminals import (ENV, child, drawn, ended, foreground, got, read_keys, side_by_side,
                       slave_input, state)

pytestmark = pytest.mark.terminal


# How long the programs wait at most for the terminal's answers.
PATIENCE = 3.0


def mute(version=6, argv=None, **kw):
    """A terminal that answers nothing, so that the question stays open."""
    return faketerm.Terminal(argv or [program(version)], env=ENV, cursor=None,
                             attributes=False, **kw)


def all_at_once(test, cases, start, run):
    """For each case a terminal, start(case), started here and closed at
    the test's end; then run(term, case) for all of them side by side. The
    terminals, and what each run returned (side_by_side)."""
    terms = []
    for case in cases:
        term = start(case)
        test.addCleanup(term.close)
        terms.append(term)
    return terms, side_by_side(lambda item: run(*item), list(zip(terms, cases)))


class SomeoneElses(unittest.TestCase):
    """A terminal that another job or program is using is not asked, and
    one that another program takes during the question is left to it."""

    def test_background_job(self):
        # A shell with job control starts the program in the background.
        script = 'set -m; "$0" & wait $!'
        with faketerm.Terminal(["sh", "-c", script, program(6)], env=ENV) as term:
            self.assertEqual(term.finish(), 0)
            self.assertNotIn(faketerm.CPR, term.output)
            self.assertTrue(term.output.startswith(b"2 3 5 7"), term.output[:20])
            self.assertEqual(term.settings(), term.before)

    def test_background_job_under_tostop_is_stopped(self):
        # The shell's wait ends when its job stops, with 128 + the signal.
        script = 'stty tostop; set -m; "$0" & wait $!'
        with faketerm.Terminal(["sh", "-c", script, program(6)], env=ENV) as term:
            self.assertEqual(term.finish(), 128 + signal.SIGTTOU)
            self.assertEqual(term.output, b"")

    def test_pager_reading_in_raw_mode(self):
        # A key for the pager, which reads it after.
        versions = (5, 6)
        terms, statuses = all_at_once(
            self, versions,
            lambda v: faketerm.Terminal([program(v)], env=ENV, raw=True, typed=b"q"),
            lambda term, v: term.finish())
        for version, term, status in zip(versions, terms, statuses):
            with self.subTest(version=version):
                self.assertEqual(got(status), 0)
                self.assertNotIn(faketerm.CPR, term.output)
                self.assertEqual(term.settings(), term.before)
                self.assertEqual(slave_input(term), b"q")

    def test_pager_in_raw_mode_with_no_key_yet(self):
        # Out of canonical mode, a pager may read at any moment: no question,
        # even with nothing in the input.
        with faketerm.Terminal([program(6)], env=ENV, raw=True) as term:
            self.assertEqual(term.finish(), 0)
            self.assertNotIn(faketerm.CPR, term.output)
            self.assertEqual(term.settings(), term.before)

    def test_another_program_takes_the_terminal(self):
        # During the question another program of the job (a pager, say)
        # sets the terminal its own way, and a key comes for it. The
        # question ends at once, nothing waits for input that the new
        # settings hold back, and the settings and the key stay that
        # program's.
        def line_without_echo(settings):
            settings[3] &= ~termios.ECHO
            return settings

        def raw(settings):
            settings[3] &= ~(termios.ICANON | termios.ECHO)
            settings[6][termios.VMIN] = 1
            settings[6][termios.VTIME] = 0
            return settings

        def run(term, case):
            theirs = case[1](copy.deepcopy(term.before))
            term.wait_for_question()
            term.type(b"q")
            termios.tcsetattr(term.slave, termios.TCSANOW, theirs)
            return theirs, term.finish(seconds=10)

        cases = (("line mode, -echo", line_without_echo), ("-icanon min 1", raw))
        terms, results = all_at_once(self, cases, lambda case: mute(), run)
        for (name, _), term, result in zip(cases, terms, results):
            with self.subTest(mode=name):
                theirs, status = got(result)
                self.assertEqual(status, 0)
                self.assertLess(term.elapsed, 2.5)  # not the whole wait
                self.assertEqual(term.settings(), theirs)
                self.assertEqual(slave_input(term), b"q")

    def test_programs_that_share_the_job(self):
        # A pipe on standard input, output or error, or a parent in the same
        # process group (a shell without job control): another program may
        # be using the terminal, so there is no question and the settings
        # are never touched, even for a moment.
        cases = [
            ("tally5 | tally6", ["sh", "-c", '"$0" | "$1"', program(5), program(6)]),
            ("stdout a pipe", ["sh", "-c", 'set -m; "$0" | cat > /dev/null', program(6)]),
            ("stdin a pipe", ["sh", "-c", 'set -m; true | "$0"', program(6)]),
            ("stderr a socket", ["sh", "-c", 'set -m; "$0"', program(6)]),
            ("parent in the group", ["sh", "-c", '"$0"; true', program(6)]),
        ]
        def start(case):
            name, argv = case
            stderr = None
            if name == "stderr a socket":
                import socket
                pair = socket.socketpair()
                self.addCleanup(pair[0].close)
                self.addCleanup(pair[1].close)
                stderr = pair[1]
            return faketerm.Terminal(argv, env=ENV, stderr=stderr)

        terms, statuses = all_at_once(self, cases, start, lambda term, case: term.finish())
        for (name, argv), term, status in zip(cases, terms, statuses):
            with self.subTest(case=name):
                self.assertEqual(got(status), 0)
                self.assertLess(term.elapsed, 2.5)
                self.assertNotIn(faketerm.CPR, term.output)
                self.assertEqual(term.settings(), term.before)
                self.assertIn(b"997", term.output)
                self.assertEqual(slave_input(term), b"")


class Signals(unittest.TestCase):
    """A signal during the question acts once the settings are back."""

    def test_signals_during_the_question(self):
        ends = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU]
        def run(term, sig):
            term.wait_for_question()
            term.proc.send_signal(sig)
            # The answer ends the question; the signal acts then.
            term.type(faketerm.DA_ANSWER)
            return term.finish()

        terms, statuses = all_at_once(self, ends, lambda sig: mute(), run)
        for sig, term, status in zip(ends, terms, statuses):
            with self.subTest(signal=sig.name):
                self.assertEqual(got(status), -sig)
                self.assertNotIn(b"2 3 5", term.output)
                self.assertEqual(term.settings(), term.before)

    def test_a_signal_acts_at_once_on_a_silent_terminal(self):
        # Nothing comes from the terminal to wake the question: a hang-up or
        # a kill is still acted on at once (within a glance, 25 ms), not at
        # the question's bound (3 s); a third of it is ample room for a busy
        # machine.
        def run(term, sig):
            term.wait_for_question()
            sent = time.monotonic()
            term.proc.send_signal(sig)
            status = term.finish()
            return status, time.monotonic() - sent

        sigs = (signal.SIGHUP, signal.SIGTERM)
        terms, results = all_at_once(self, sigs, lambda sig: mute(), run)
        for sig, term, result in zip(sigs, terms, results):
            with self.subTest(signal=sig.name):
                status, took = got(result)
                self.assertEqual(status, -sig)
                self.assertLess(took, PATIENCE / 3)
                self.assertEqual(term.settings(), term.before)

    def test_an_ignored_signal_key_is_left_alone(self):
        # Under trap '' INT, ^C during the question does nothing, as beside
        # any program: the question goes on, the late answers are taken and
        # none reaches the shell, and the list starts where they said.
        script = "trap '' INT; exec \"$0\""
        with faketerm.Terminal(["sh", "-c", script, program(6)], env=ENV, cursor=(4, 2),
                               delay=0.5) as term:
            term.wait_for_question()
            term.type(b"\x03")
            self.assertEqual(term.finish(), 0)
            self.assertEqual(term.settings(), term.before)
            self.assertEqual(slave_input(term), b"")
            asked = faketerm.CPR + faketerm.DA
            drawn(self, term.output[len(asked):], 80, 25, 4, 2, 6)

    def test_their_settings_stay_when_a_signal_comes_with_them(self):
        # Another program sets its own settings, and a signal comes, both
        # within one glance: the settings stay that program's.
        with mute() as term:
            theirs = copy.deepcopy(term.before)
            theirs[3] &= ~(termios.ICANON | termios.ECHO)
            theirs[6][termios.VMIN] = 1
            theirs[6][termios.VTIME] = 0
            term.wait_for_question()
            termios.tcsetattr(term.slave, termios.TCSANOW, theirs)
            term.proc.send_signal(signal.SIGTERM)
            self.assertEqual(term.finish(), -signal.SIGTERM)
            self.assertEqual(term.settings(), theirs)

    def test_no_settings_changed_from_the_background(self):
        # Keys typed during the question are kept for the end; the job
        # leaves the foreground while its list waits (output stopped), and
        # the user starts a line for the shell. At its end the program
        # gives its keys back without touching the settings, which are now
        # the shell's: a change, even for a moment, would end the shell's
        # unfinished line, which Backspace could then no longer reach.
        script = 'python3 -c "$1" "$0"; sleep 30'
        with faketerm.Terminal(["sh", "-c", script, program(6), LEAVES], env=ENV,
                               delay=0.3) as term:
            term.wait_for_question()
            term.type(b"abc\x13")  # and ^S: the list will wait
            end = time.monotonic() + 10
            while term.settings() != term.before and time.monotonic() < end:
                term.pump(0.01)
            self.assertEqual(term.settings(), term.before)
            parent = child(term.proc.pid)
            pid = child(parent)
            os.kill(parent, signal.SIGUSR1)  # the parent takes the terminal
            while foreground(pid) != os.getpgid(parent) and time.monotonic() < end:
                term.pump(0.01)
            self.assertEqual(foreground(pid), os.getpgid(parent))
            term.type(b"xy\x11")  # the shell's line begun, and ^Q
            while state(pid) not in ("Z", "X") and time.monotonic() < end:
                term.pump(0.01)
            self.assertIn(state(pid), ("Z", "X"))
            self.assertEqual(term.settings(), term.before)
            # five Backspaces erase the whole line, xy and the keys after it
            term.type(b"\x7f" * 5 + b"\n")
            # the line can be read once Enter has ended it
            select.select([term.slave], [], [], 10)
            self.assertEqual(slave_input(term), b"\n")

    def test_stop_during_the_question(self):
        # A stop acts only in a process group that a shell with job control
        # looks after: the program runs as such a shell's foreground job.
        script = 'set -m; "$0"; sleep 10'
        with faketerm.Terminal(["sh", "-c", script, program(6)], env=ENV, cursor=None,
                               attributes=False) as term:
            term.wait_for_question()
            pid = child(term.proc.pid)
            os.kill(pid, signal.SIGTSTP)
            term.type(faketerm.DA_ANSWER)
            wait_state(self, pid, "T")
            self.assertEqual(term.settings(), term.before)
            os.kill(pid, signal.SIGKILL)

    def test_position_not_used_after_a_stop(self):
        # Stopped during the question and continued, the program cannot
        # know what moved the cursor meanwhile (a shell prints its job
        # table): it starts as when it does not ask, with a carriage return,
        # and not where the terminal said the cursor was.
        with faketerm.Terminal([program(6)], env=ENV, cursor=(10, 24), delay=0.4) as term:
            term.wait_for_question()
            term.proc.send_signal(signal.SIGSTOP)
            wait_state(self, term.proc.pid, "T")
            term.proc.send_signal(signal.SIGCONT)
            self.assertEqual(term.finish(), 0)
            asked = faketerm.CPR + faketerm.DA
            self.assertTrue(term.output.startswith(asked + b"2 3 5 7"), term.output[:20])

    def test_signal_keys_act_at_once(self):
        # ^C and ^\\ on a terminal that never answers: the program ends at
        # once, as beside any program; the keys typed before the signal key
        # go with the input that the kernel drops there, and those after it
        # reach the next reader, in the settings as found.
        def run(term, case):
            term.wait_for_question()
            read_keys(term, term.proc.pid, b"abc")  # read by the question
            pressed = time.monotonic()
            term.type(case[0] + b"echo after\n")
            status = term.finish()
            return status, time.monotonic() - pressed

        cases = ((b"\x03", signal.SIGINT), (b"\x1c", signal.SIGQUIT))
        terms, results = all_at_once(self, cases, lambda case: mute(), run)
        for (key, sig), term, result in zip(cases, terms, results):
            with self.subTest(signal=sig.name):
                status, took = got(result)
                self.assertEqual(status, -sig)
                # at once, not at the question's bound: half of it is ample
                # room for a busy machine
                self.assertLess(took, PATIENCE / 2)
                self.assertEqual(term.settings(), term.before)
                self.assertNotIn(b"2 3 5", term.output)
                self.assertEqual(slave_input(term), b"echo after\n")

    def test_suspend_key_acts_at_once(self):
        # abc ^Z, then a command for the shell: the job stops at once, abc
        # is dropped as the kernel drops it, and the shell reads the command.
        script = 'set -m; "$0"; s=$?; IFS= read -r line; printf "%s %s" $s "$line" > "$1"'
        got = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tally-suspend-{os.getpid()}")
        self.addCleanup(lambda: os.path.exists(got) and os.remove(got))
        with faketerm.Terminal(["sh", "-c", script, program(6), got], env=ENV, cursor=None,
                               attributes=False) as term:
            term.wait_for_question()
            read_keys(term, child(term.proc.pid), b"abc")  # read by the question
            pressed = time.monotonic()
            term.type(b"\x1aecho after\n")
            while not os.path.exists(got) and time.monotonic() < pressed + 10:
                term.pump(0.02)
            self.assertLess(time.monotonic() - pressed, PATIENCE / 2)  # not at the bound
            term.finish()
            with open(got, "rb") as f:
                self.assertEqual(f.read(), b"%d echo after" % (128 + signal.SIGTSTP))
            self.assertEqual(term.settings(), term.before)

    def test_stopped_output(self):
        # ^S stops output: the start does not wait for it, and a signal acts.
        with faketerm.Terminal([program(6)], env=ENV, stopped=True) as term:
            term.pump(0.5)
            self.assertIsNone(term.proc.poll())
            term.proc.send_signal(signal.SIGTERM)
            self.assertEqual(term.finish(seconds=5), -signal.SIGTERM)
            self.assertEqual(term.settings(), term.before)


def wait_state(test, pid, want, seconds=10):
    """Waits until process pid is in state want."""
    end = time.monotonic() + seconds
    while state(pid) != want and time.monotonic() < end:
        time.sleep(0.01)
    test.assertEqual(state(pid), want)


class Hangup(unittest.TestCase):
    def test_terminal_gone_ends_with_status_1(self):
        # With SIGHUP ignored, writes to a hung-up terminal fail: the program
        # stops writing and ends with status 1, saying nothing.
        with mute(hangup=signal.SIG_IGN) as term:
            os.close(term.slave)
            term.slave = None
            term.wait_for_question()
            os.close(term.master)
            term.master = None
            term.proc.wait(timeout=10)
            self.assertEqual(term.proc.returncode, 1)
            self.assertEqual(term.written(), b"")


# A parent that starts the program as a job of its own, in the foreground:
# the child waits until its group has the terminal, so that it starts as the
# foreground job; the parent stays until it is ended, and on SIGUSR1 takes
# the terminal back for its own group, as a shell does.
LEAVES = """import os, signal, sys, time
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    fd = os.open("/dev/tty", os.O_RDWR)
    while os.tcgetpgrp(fd) != os.getpgrp():
        time.sleep(0.01)
    os.execv(sys.argv[1], sys.argv[1:])
try:
    os.setpgid(pid, pid)
except OSError:
    pass
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
tty = os.open("/dev/tty", os.O_RDWR)
os.tcsetpgrp(tty, pid)
signal.signal(signal.SIGUSR1, lambda n, f: os.tcsetpgrp(tty, os.getpgrp()))
while True:
    time.sleep(60)
"""


class LeftBehind(unittest.TestCase):
    """A program whose parent has gone is not alone: whoever started it no
    longer waits for it, and its shell takes the terminal back whenever it
    likes. It never asks; and where its parent goes or its job leaves the
    foreground during the question, the question ends there and the
    settings go back as found."""

    def drawn_after(self, term, seconds=30):
        # The program has no parent here that the test can wait for: its
        # list, to the end, then no tally6 left on the terminal, is the
        # sign that it has ended.
        def text():
            return re.sub(rb"[\r\n]|\033(?:D|\[[0-9;]*H)", b"", term.output)

        end = time.monotonic() + seconds
        while b" 997 " not in text() and time.monotonic() < end:
            term.pump(0.05)
        ended(term, os.path.basename(program(6)), seconds)
        self.assertIn(b" 997 ", text())

    def test_never_asks(self):
        # Typed into a shell with job control: the subshell that starts it
        # ends at once, and the program's group stays the foreground while
        # sleep runs, so the question would meet the shell's reads. Started
        # once its parent's shell is gone, it starts with its parent gone.
        cases = [
            ("(tally6 &) | sleep 1", '("$0" &) >/dev/tty | sleep 1'),
            ("sh -c 'tally6 &' | sleep 1", 'sh -c \'"$0" &\' "$0" >/dev/tty | sleep 1'),
            ("parent gone before it starts",
             'sh -c \'(while kill -0 $$ 2>/dev/null; do sleep 0.05; done; exec "$0") &\' "$0"'
             ' >/dev/tty | sleep 2'),
            ("(tally6 &)", '("$0" &); sleep 2'),
            ("sh -c 'tally6 &'", 'sh -c \'"$0" &\' "$0"; sleep 2'),
        ]
        terms, results = all_at_once(
            self, cases,
            lambda case: faketerm.Terminal(["sh", "-c", "set -m; " + case[1], program(6)], env=ENV),
            lambda term, case: self.drawn_after(term))
        for (name, line), term, result in zip(cases, terms, results):
            with self.subTest(case=name):
                got(result)
                self.assertNotIn(faketerm.CPR, term.output)
                self.assertEqual(term.settings(), term.before)
                self.assertEqual(slave_input(term), b"")

    def test_parent_gone_during_the_question(self):
        # The terminal never answers. During the question its parent ends
        # (and the shell takes the terminal back, or no one does: a shell
        # without job control), or its parent takes the terminal back: the
        # question ends, the settings go back as found though the job may no
        # longer be the foreground, and the keys typed meanwhile are the
        # shell's.
        cases = [
            ("parent ends, the shell takes the terminal", "set -m; ", signal.SIGKILL),
            ("parent ends, no one takes the terminal", "", signal.SIGKILL),
            ("parent takes the terminal", "", signal.SIGUSR1),
        ]
        def run(term, case):
            term.wait_for_question()
            parent = child(term.proc.pid)
            read_keys(term, child(parent), b"ls\n")  # read by the question
            os.kill(parent, case[2])
            # At once, not at the question's bound: half of it is ample
            # room for a busy machine.
            gone = time.monotonic()
            while term.settings() != term.before and time.monotonic() < gone + PATIENCE / 2:
                term.pump(0.02)
            back = term.settings() == term.before
            self.drawn_after(term)
            return back

        def start(case):
            script = case[1] + 'python3 -c "$1" "$0"; sleep 30'
            return mute(argv=["sh", "-c", script, program(6), LEAVES])

        terms, results = all_at_once(self, cases, start, run)
        for (name, control, sig), term, result in zip(cases, terms, results):
            with self.subTest(case=name):
                self.assertTrue(got(result), f"the settings not back within {PATIENCE / 2} s")
                self.assertEqual(term.settings(), term.before)
                self.assertEqual(slave_input(term), b"ls\n")


# A container's first program, as `docker run -it` starts a shell: process
# 1 of a new PID namespace, leading a session of its own on the terminal.
CONTAINER = ["unshare", "--pid", "--fork", "--mount-proc", "setsid", "--ctty", "sh", "-c"]


def no_namespace():
    """Why a new PID namespace cannot be made here, or None."""
    if shutil.which("unshare") is None or shutil.which("setsid") is None:
        return "unshare not found (apt-get install util-linux)"
    try:
        r = subprocess.run(CONTAINER[:4] + ["true"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    except subprocess.TimeoutExpired:
        return "unshare: no PID namespace within 30 s"
    if r.returncode != 0:
        why = r.stderr.decode(errors="replace").strip().split("\n")[-1]
        return f"a new PID namespace is not allowed here ({why})"
    return None


class ProcessOne(unittest.TestCase):
    """A shell that is process 1 and leads the session (a container's) is
    there for the jobs it starts in the foreground: the program asks, as
    under any shell. A program left behind in the same container, adopted
    by that shell, still never asks."""

    def setUp(self):
        why = no_namespace()
        if why:
            self.skipTest(why)

    def run_in_container(self, line):
        # The shell checks that it is process 1 and leads its session; what
        # it says goes to a file, beside the program's list.
        said = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tally-pid1-{os.getpid()}")
        for name in (said, said + ".pid"):
            self.addCleanup(lambda name=name: os.path.exists(name) and os.remove(name))
        script = ('echo $$ $(ps -o sid= -p $$) > "$1"; set -m; ' + line)
        term = faketerm.Terminal(CONTAINER + [script, program(6), said], env=ENV)
        self.addCleanup(term.close)
        self.assertEqual(term.finish(), 0)
        with open(said) as f:
            self.assertEqual(f.read().split(), ["1", "1"])
        self.assertEqual(term.settings(), term.before)
        return term

    def test_a_job_of_the_shell_asks(self):
        term = self.run_in_container('"$0"')
        self.assertTrue(term.output.startswith(faketerm.CPR + faketerm.DA), term.output[:20])
        drawn(self, term.output[len(faketerm.CPR + faketerm.DA):], 80, 25, 0, 0, 6)

    def test_left_behind_never_asks(self):
        # The shell stays, a foreground job at a time, until the program
        # left behind has ended: it is the shell's child by then, and the
        # shell, waiting for its jobs, is what ends it as a zombie.
        stay = '; read p < "$1.pid"; while kill -0 "$p" 2>/dev/null; do sleep 0.02; done'
        for name, line in (("(tally6 &)", '("$0" & echo $! > "$1.pid")' + stay),
                           ("sh -c 'tally6 &'",
                            'sh -c \'"$0" & echo $! > "$1"\' "$0" "$1.pid"' + stay)):
            with self.subTest(case=name):
                term = self.run_in_container(line)
                self.assertNotIn(faketerm.CPR, term.output)
                self.assertIn(b" 997 ", term.output)
