"""The user's keys around tally5's and tally6's question to the terminal:
those typed before it come back as they were, those typed during it reach
the next reader as if typed after the program, and where keys cannot be
given back there is no question."""

import os
import time
import unittest

from tally import IN_CI, main, program
from terminals import ENV, can_give_back, drawn, faketerm, slave_input


class GiveBack(unittest.TestCase):
    def setUp(self):
        if not can_give_back():
            self.skipTest("this system does not let keys be given back (legacy_tiocsti=0)")

    def play(self, before=b"", during=b"", delay=0.0):
        term = faketerm.Terminal([program(6)], env=ENV, delay=delay, typed=before)
        self.addCleanup(term.close)
        if during:
            term.wait_for_question()
            term.type(during)
        self.assertEqual(term.finish(), 0)
        self.assertEqual(term.settings(), term.before)
        return term


class TypedBefore(GiveBack):
    """Keys typed before the question come back whole, in order, as they were."""

    def test_keys_come_back_in_order(self):
        cases = [
            ("a line and a half", b"ls -l\ncd /", b""),
            ("long input", b"".join(b"%03d " % k for k in range(600)) + b"\n", b""),
            ("before and during", b"before ", b"during\n"),
        ]
        for name, before, during in cases:
            with self.subTest(case=name):
                term = self.play(before, during, delay=0.3 if during else 0.0)
                self.assertEqual(slave_input(term), before + during)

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
        for name, keys, line, echo in cases:
            with self.subTest(case=name):
                term = self.play(during=keys, delay=0.3)
                self.assertEqual(slave_input(term), line)
                self.assertTrue(term.output.endswith(b"97 " + echo), term.output[-40:])

    def test_a_key_like_a_report_is_a_key(self):
        # Shift+F3 sends what looks like a cursor report; typed before the
        # terminal's answer, it is the user's, and the answer is used.
        key = b"\033[1;2R"
        term = self.play(during=key, delay=0.3)
        self.assertEqual(slave_input(term), key)
        # The list from (0, 0), where the terminal said; from (1, 0), where
        # the key said, its lines would break a column earlier. The key's
        # echo follows the list.
        echo = b"^[[1;2R"
        self.assertTrue(term.output.endswith(echo))
        drawn(self, term.output[: -len(echo)], 80, 25, 0, 0, 6)


@unittest.skipUnless(faketerm.can_refuse_tiocsti() or IN_CI,
                     "no system call filter for this machine")
class Refused(unittest.TestCase):
    """Where keys cannot be given back, there is no question: a key typed
    during it would be lost. The list starts at the left edge of the bottom
    row, where a shell leaves the cursor."""

    def test_no_question(self):
        for keys in (b"", b"ls\n", b"ls"):
            with self.subTest(keys=keys):
                with faketerm.Terminal([program(6)], env=ENV, typed=keys, refuse=True) as term:
                    self.assertEqual(term.finish(), 0)
                    self.assertEqual(term.settings(), term.before)
                    self.assertNotIn(faketerm.CPR, term.output)
                    self.assertEqual(slave_input(term), keys)
                    self.assertTrue(term.output.startswith(b"\r2 3 5 7"), term.output[:20])
                    drawn(self, term.output, 80, 25, 0, 24, 6)


if __name__ == "__main__":
    main()
