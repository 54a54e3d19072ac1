"""tally5 and tally6 beside other programs and signals: a background job, a
pager that holds the terminal, another program that takes the terminal
during the question, signals and stops during it, stopped output, and a
terminal that hangs up."""

import copy
import os
import signal
import termios
import time
import unittest

from tally import main, program
from terminals import ENV, child, faketerm, slave_input, state


def mute(version=6, **kw):
    """A terminal that answers nothing, so that the question stays open."""
    return faketerm.Terminal([program(version)], env=ENV, cursor=None, attributes=False, **kw)


class SomeoneElses(unittest.TestCase):
    """A terminal that another job or program is using is not asked, and
    one that another program takes during the question is left to it."""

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

    def test_pager_reading_in_raw_mode(self):
        # A key for the pager, which reads it after.
        for version in (5, 6):
            with self.subTest(version=version):
                with faketerm.Terminal([program(version)], env=ENV, raw=True, typed=b"q") as term:
                    self.assertEqual(term.finish(), 0)
                    self.assertNotIn(faketerm.CPR, term.output)
                    self.assertEqual(term.settings(), term.before)
                    self.assertEqual(slave_input(term), b"q")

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

        for name, settings in (("line mode, -echo", line_without_echo), ("-icanon min 1", raw)):
            with self.subTest(mode=name):
                with mute() as term:
                    theirs = settings(copy.deepcopy(term.before))
                    term.wait_for_question()
                    term.type(b"q")
                    termios.tcsetattr(term.slave, termios.TCSANOW, theirs)
                    self.assertEqual(term.finish(seconds=10), 0)
                    self.assertLess(term.elapsed, 2.5)  # not the whole wait
                    self.assertEqual(term.settings(), theirs)
                    self.assertEqual(slave_input(term), b"q")

    def test_settings_put_back_as_found(self):
        # A second tally in the job ends its own question and puts back the
        # settings that both found: the question goes on, and its answer,
        # late, is still taken.
        with mute() as term:
            term.wait_for_question()
            term.type(b"q")
            termios.tcsetattr(term.slave, termios.TCSANOW, term.before)
            term.pump(0.2)
            term.type(faketerm.DA_ANSWER)
            self.assertEqual(term.finish(seconds=10), 0)
            self.assertLess(term.elapsed, 2.5)  # ended by the answer
            self.assertEqual(term.settings(), term.before)
            self.assertEqual(slave_input(term), b"q")


class Signals(unittest.TestCase):
    """A signal during the question acts once the settings are back."""

    def test_signals_during_the_question(self):
        ends = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU]
        for sig in ends:
            with self.subTest(signal=sig.name):
                with mute() as term:
                    term.wait_for_question()
                    term.proc.send_signal(sig)
                    # The answer ends the question; the signal acts then.
                    term.type(faketerm.DA_ANSWER)
                    self.assertEqual(term.finish(), -sig)
                    self.assertNotIn(b"2 3 5", term.output)
                    self.assertEqual(term.settings(), term.before)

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
            self.assertTrue(term.output.startswith(asked + b"\r2 3 5 7"), term.output[:20])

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


if __name__ == "__main__":
    main()
