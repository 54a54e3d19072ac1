"""The user's keys around tally5's and tally6's question to the terminal:
keys waiting at the start mean no question and stay where they are, those
typed during it reach the next reader as if typed after the program, and
where keys cannot be given back there is no question."""

import os
import select
import subprocess
import time
import unittest

import pytest

import faketerm  # tools/faketerm.py
from needs import cannot_run
from tally import SOURCE, program
from terminals import ENV, can_give_back, drawn, got, side_by_side, slave_input

pytestmark = pytest.mark.terminal

# How long the programs wait at most for the terminal's answers.
PATIENCE = 3.0
# How long the keys that come after the question must have been quiet
# before the program takes them all to have come (console/posix/question.h).
SETTLE = 0.05


class GiveBack(unittest.TestCase):
    def setUp(self):
        if not can_give_back():
            self.skipTest("this system does not let keys be given back (legacy_tiocsti=0)")

    def play(self, runs):
        """tally6 once for each run (keys typed before it starts, keys typed
        once it has asked, the terminal's delay), all side by side; each
        one's terminal once the program has ended, for ended()."""
        terms = []
        for before, during, delay in runs:
            term = faketerm.Terminal([program(6)], env=ENV, delay=delay, typed=before)
            self.addCleanup(term.close)
            terms.append((term, during))

        def run(item):
            term, during = item
            if during:
                term.wait_for_question()
                term.type(during)
            term.status = term.finish()
            return term

        return side_by_side(run, terms)

    def ended(self, result):
        """A terminal of play(), its program ended with status 0 and the
        settings as found."""
        term = got(result)
        self.assertEqual(term.status, 0)
        self.assertEqual(term.settings(), term.before)
        return term


class Waiting(GiveBack):
    """Keys waiting in the input at the start: no question, and they stay as
    they were, however many."""

    def test_whole_lines_are_not_read(self):
        lines = b"".join(b"echo L%04d xxxxxxxxxx\n" % k for k in range(400))  # 8.8 KB
        cases = [
            ("a line and a half", b"ls -l\ncd /"),
            ("more than the input holds", lines),
            ("a literal ^C", b"\x16\x03x\n"),  # given back plainly, an interrupt
        ]
        results = self.play([(keys, b"", 0.0) for _, keys in cases])
        for (name, keys), result in zip(cases, results):
            with self.subTest(case=name):
                term = self.ended(result)
                self.assertNotIn(faketerm.CPR, term.output)
                self.assertEqual(slave_input(term), keys.replace(b"\x16", b""))
                drawn(self, term.output, 80, 25, 0, 0, 6, flow=True)

    def test_an_unfinished_line_stays_editable(self):
        cases = ((b"abc", b"\x7f", b"ab\n"), (b"\x16\x03x", b"\x7f", b"\x03\n"),
                 (b"\x16\rx", b"\x7f", b"\r\n"))  # a literal CR
        results = self.play([(keys, b"", 0.0) for keys, _, _ in cases])
        for (keys, erase, line), result in zip(cases, results):
            with self.subTest(keys=keys):
                term = self.ended(result)
                self.assertNotIn(faketerm.CPR, term.output)
                # Backspace (DEL) erases the last key and Enter ends the
                # line: the line is still the terminal's to edit.
                term.type(erase + b"\n")
                # The terminal works typed keys in a moment of its own: the
                # line it edits can be read once Enter has ended it.
                select.select([term.slave], [], [], 10)
                self.assertEqual(slave_input(term), line)


class TypedDuring(GiveBack):
    """Keys typed while the question is open (the terminal answers late) reach
    the next reader as if typed just after the program: they edit, and their
    echo shows after the list."""

    def test_keys_are_worked_as_typed(self):
        cases = [
            # name, keys, the line a reader gets, the echo after the list
            ("erase", b"abcd\x7fe\n", b"abce\n", b"abcd\b \be\n"),
            ("kill", b"xyz\x15ok\n", b"ok\n", b"xyz\b \b\b \b\b \bok\n"),
            ("word erase", b"one two\x17three\n", b"one three\n",
             b"one two\b \b\b \b\b \bthree\n"),
            ("literal next", b"\x16\x04\n", b"\x04\n", b"^\b^D\n"),
            ("unfinished", b"cd /tmp", b"cd /tmp", b"cd /tmp"),
        ]
        results = self.play([(b"", keys, 0.3) for _, keys, _, _ in cases])
        for (name, keys, line, echo), result in zip(cases, results):
            with self.subTest(case=name):
                term = self.ended(result)
                self.assertEqual(slave_input(term), line)
                self.assertTrue(term.output.endswith(b"97 " + echo), term.output[-40:])

    def test_a_key_like_a_report_is_a_key(self):
        # Shift+F3 sends what looks like a cursor report; typed before the
        # terminal's answer, it is the user's, and the answer is used.
        key = b"\033[1;2R"
        term = self.ended(self.play([(b"", key, 0.3)])[0])
        self.assertEqual(slave_input(term), key)
        # The list from (0, 0), where the terminal said; from (1, 0), where
        # the key said, its lines would break a column earlier. The key's
        # echo follows the list.
        echo = b"^[[1;2R"
        self.assertTrue(term.output.endswith(echo))
        drawn(self, term.output[: -len(echo)], 80, 25, 0, 0, 6)


class TypedDuringTheList(GiveBack):
    """Keys typed while the list is drawn (output stopped by ^S, so that the
    list waits until the test has typed them) go back after those that the
    question read, in the order typed, as far as the terminal's input holds
    them."""

    def test_in_the_order_typed(self):
        lines = b"".join(b"echo C%04d\n" % k for k in range(400))
        cases = [
            ("a line each", b"one\n", b"two\n"),
            ("more than the input holds", lines[:4000], lines[4000:4200]),
        ]
        stop, start = b"\x13", b"\x11"  # ^S, ^Q
        terms = []
        for name, during, after in cases:
            term = faketerm.Terminal([program(6)], env=ENV, delay=0.3)
            self.addCleanup(term.close)
            terms.append((term, during, after))

        def run(item):
            term, during, after = item
            term.wait_for_question()
            term.type(during + stop)
            # The question over: the settings back, the list waiting.
            end = time.monotonic() + 10
            while term.settings() != term.before and time.monotonic() < end:
                term.pump(0.02)
            waiting = term.settings() == term.before
            # typed while the list waits, and then ^Q, which the terminal
            # works only once it has taken the keys before it
            term.type(after + start)
            return term, waiting, term.finish()

        for (name, during, after), result in zip(cases, side_by_side(run, terms)):
            with self.subTest(case=name):
                term, waiting, status = got(result)
                self.assertTrue(waiting, "the settings were not back while the list waited")
                self.assertEqual(status, 0)
                self.assertEqual(slave_input(term), (during + after)[:Paste.HOLDS])
                if name == "a line each":
                    # each shown once: what the terminal showed as it was
                    # typed goes back without echo, what the question read
                    # shows after the list
                    self.assertEqual(term.output.count(b"one"), 1, term.output[-40:])
                    self.assertEqual(term.output.count(b"two"), 1, term.output[-40:])


class NoLiteralNext(unittest.TestCase):
    """Without a literal-next character, keys that the terminal has worked
    already cannot go back as they were: no question."""

    def test_no_question(self):
        for setting in ("lnext undef", "-iexten"):
            with self.subTest(stty=setting):
                line = f'stty {setting}; exec "$0"'
                with faketerm.Terminal(["sh", "-c", line, program(6)], env=ENV) as term:
                    self.assertEqual(term.finish(), 0)
                    self.assertNotIn(faketerm.CPR, term.output)


class Paste(GiveBack):
    """A paste while the question waits, the answers 0.3 s behind it (a slow
    link): the answers are taken, and none reaches the shell; the keys go
    back whole and in order as far as the terminal's input holds them
    (4095 bytes), and of a longer paste the first 4095 bytes."""

    HOLDS = 4095

    def test_paste_during_the_question(self):
        sizes = (512, 1024, 4000, 9216)
        pastes = [b"".join(b"echo C%04d\n" % k for k in range(size // 11 + 1))[:size]
                  for size in sizes]
        results = self.play([(b"", paste, 0.3) for paste in pastes])
        for size, paste, result in zip(sizes, pastes, results):
            with self.subTest(size=size):
                term = self.ended(result)
                self.assertEqual(slave_input(term), paste[: self.HOLDS])
                self.assertLess(term.elapsed, PATIENCE)  # ended by the answers
                self.assertNotIn(b"^[", term.output)  # no answer echoed


def pasted(size):
    """A paste of size bytes: numbered lines, each byte's place told by its
    line."""
    return b"".join(b"echo P%05d\n" % k for k in range(size // 12 + 1))[:size]


def paste_into(term, paste, when):
    """Types paste into term while tally6 asks, the terminal answering late:
    before the answers, across them (half before, half after), after them,
    or streamed (256 bytes every 10 ms, 25.6 KB/s, from the question on,
    across the answers and on while the program ends), each as fast as the
    input takes it. Returns the program's status once it has ended and the
    terminal has typed what the input takes."""
    term.wait_for_question()
    if when == "streamed":
        term.feed(paste, chunk=256, every=0.01)
    else:
        half = {"before": len(paste), "across": len(paste) // 2, "after": 0}[when]
        term.feed(paste[:half])
        end = time.monotonic() + 10
        while len(term.answered) < 2 and time.monotonic() < end:
            term.pump(0.005)
        # the rest meant to follow the answers at once
        term.feed(paste[half:], start=term.answered[-1] if term.answered else None)
    status = term.finish()
    term.pump(0.2)  # what is left of the paste, as far as the input takes it
    return status


# A paste that the machine held up on its way for half the program's quiet
# point (SETTLE) or more is not quite the paste the case means: the program
# may take the pause for the end of the paste, and what comes after it is
# typed after the program. Where such a case fails, it is run again, at
# most TRIES times in all; one that fails without being held up fails.
HELD = SETTLE / 2
TRIES = 3


class PasteTimings(GiveBack):
    """A paste of any size, at any time around the terminal's late answers,
    goes back as the first of what was typed, in order: as much as the
    terminal's input holds (4095 bytes), and of a longer paste only the end
    is lost. None of the answers reaches the shell, and the settings are
    back as found. All the cases side by side, each on its own terminal."""

    SIZES = (512, 4096, 4300, 8192, 16384)
    WHEN = ("before", "across", "after", "streamed")

    def test_a_prefix_in_order(self):
        cases = [(when, size) for when in self.WHEN for size in self.SIZES]

        def run(item):
            term, (when, size) = item
            status = paste_into(term, pasted(size), when)
            return term, faults(term, pasted(size), status, slave_input(term))

        def tries(todo):
            items = []
            for case in todo:
                term = faketerm.Terminal([program(6)], env=ENV, delay=0.3)
                self.addCleanup(term.close)
                items.append((term, case))
            return side_by_side(run, items)

        results = tries(cases)
        held = [[] for _ in cases]
        for _ in range(TRIES - 1):
            again = [k for k, r in enumerate(results)
                     if not isinstance(r, Exception) and r[1] and r[0].held >= HELD]
            if not again:
                break
            for k in again:
                held[k].append(round(results[k][0].held, 3))
            for k, result in zip(again, tries([cases[k] for k in again])):
                results[k] = result
        for (when, size), result, before in zip(cases, results, held):
            with self.subTest(when=when, size=size):
                term, found = got(result)
                if found and before:
                    found.append(f"held up in each of {len(before) + 1} tries, for"
                                 f" {before + [round(term.held, 3)]} s")
                self.assertEqual(found, [])


def faults(term, paste, status, shell):
    """What is wrong with a run of paste_into: its status, the settings,
    what the shell reads of the paste (shell) and what the terminal showed;
    as lines, none if nothing."""
    found = []
    if status != 0:
        found.append(f"status {status}")
    if term.settings() != term.before:
        found.append("the settings not as found")
    if shell != paste[:len(shell)]:
        at = next((k for k in range(min(len(shell), len(paste))) if shell[k] != paste[k]),
                  len(paste))
        found.append(f"the shell reads {len(shell)} bytes, not the first of the paste from"
                     f" byte {at} on: {shell[max(at - 12, 0) : at + 24]!r}")
    if len(shell) < min(term.typed, Paste.HOLDS):
        found.append(f"the shell reads {len(shell)} bytes of {term.typed} typed")
    if b"^[" in term.output:
        found.append("an answer echoed")  # it reached the shell
    return found


@pytest.mark.needs("seccomp")
@pytest.mark.needs("gdb")
class HeldUp(GiveBack):
    """A paste that comes while the program itself is held up in its read
    to a quiet point, past that point (here stopped by a debugger between
    its last read and its look at the clock, as a busy machine may hold it
    anywhere): the input is not quiet while keys wait in it, and the paste
    goes back after the keys that the question read, not ahead of them."""

    def test_a_paste_while_the_program_waits_goes_after_the_kept_keys(self):
        with open(os.path.join(SOURCE, "console", "posix", "keys.cpp")) as f:
            line = f.read().split("\n").index("        long t = now_ms();") + 1
        term = faketerm.Terminal([program(6)], env=ENV, delay=0.3)
        self.addCleanup(term.close)
        stop, start = b"\x13", b"\x11"  # ^S, ^Q
        term.wait_for_question()
        term.type(b"one\n" + stop)
        # The question over, the list waits: the debugger attaches, stops
        # the program at the drain's look at the clock, and lets it go on
        # when the test says so (a line on its input).
        end = time.monotonic() + 10
        while term.settings() != term.before and time.monotonic() < end:
            term.pump(0.02)
        gdb = subprocess.Popen(
            ["gdb", "-q", "-nx", "-batch", "-p", str(term.proc.pid),
             "-ex", "set breakpoint pending off", "-ex", f"break keys.cpp:{line}",
             "-ex", "continue", "-ex", "python import sys; print('held'); sys.stdout.flush()",
             "-ex", "python sys.stdin.readline()", "-ex", "detach"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

        def gone():
            if gdb.poll() is None:
                gdb.kill()
                gdb.wait()
            gdb.stdout.close()
            if not gdb.stdin.closed:
                gdb.stdin.close()

        self.addCleanup(gone)
        said, resumed = b"", False
        end = time.monotonic() + 60
        while b"held" not in said and gdb.poll() is None and time.monotonic() < end:
            if not resumed and b"Breakpoint 1 at" in said:
                term.type(start)  # the list goes on, to the drain
                resumed = True
            if select.select([gdb.stdout], [], [], 0.05)[0]:
                said += os.read(gdb.stdout.fileno(), 4096)
            term.pump(0.001)
        said += gdb.stdout.read() if gdb.poll() is not None else b""
        if b"ptrace: Operation not permitted" in said:
            cannot_run("gdb may not attach to the program here (ptrace)")
        self.assertIn(b"held", said, "the program was not stopped in its drain")
        term.type(b"two\n")
        # in the input (out of canonical mode now), and the quiet point past
        # while the program is stopped
        select.select([term.slave], [], [], 10)
        time.sleep(4 * SETTLE)
        gdb.stdin.write(b"\n")
        gdb.stdin.close()
        gdb.wait(timeout=60)
        self.assertEqual(term.finish(), 0)
        self.assertEqual(slave_input(term), b"one\ntwo\n")


class Refused(unittest.TestCase):
    """Where keys cannot be given back, there is no question: a key typed
    during it would be lost. The list flows from the cursor."""

    def test_no_question(self):
        cases = (b"", b"ls\n", b"ls")
        terms = []
        for keys in cases:
            term = faketerm.Terminal([program(6)], env=ENV, typed=keys, refuse=True)
            self.addCleanup(term.close)
            terms.append(term)
        for keys, term, status in zip(cases, terms, side_by_side(lambda t: t.finish(), terms)):
            with self.subTest(keys=keys):
                self.assertEqual(got(status), 0)
                self.assertEqual(term.settings(), term.before)
                self.assertNotIn(faketerm.CPR, term.output)
                self.assertEqual(slave_input(term), keys)
                drawn(self, term.output, 80, 25, 0, 0, 6, flow=True)
