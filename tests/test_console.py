"""tally5 and tally6 on pseudo-terminals that play the user's terminal: the
question at the start answered at once, late or never, a resize during it,
and a dumb terminal (no terminal at all: the shared behaviours,
tests/behaviours.py)."""

import unittest

import pytest

import faketerm  # tools/faketerm.py
from tally import program
from terminals import ENV, drawn, got, side_by_side, slave_input

pytestmark = pytest.mark.terminal

# How long the programs wait at most for the terminal's answers.
PATIENCE = 3.0
# The latest answer that is still taken comes this long before that bound,
# counted from just before the program starts: the program's own wait starts
# later, so its bound is later still, and an answer is inside it as long as
# the terminal writes it before PATIENCE has passed since then. Whether it
# did is known (Terminal.answered); where a busy machine kept it from
# writing an answer in time, the case proves nothing and is run again, at
# most TRIES times in all.
INSIDE = 0.5
TRIES = 3


class Conversation(unittest.TestCase):
    """The start: the terminal answers the questions at once, late, or not at all."""

    CASES = [
        # name, cursor report, answers device attributes, delay
        ("at once", (5, 7), True, 0.0),
        ("at 0.8 s", (5, 7), True, 0.8),
        ("at 1.5 s", (5, 7), True, 1.5),  # a slow link: still in time
        ("just inside the bound", (5, 7), True, None),  # at PATIENCE - INSIDE
        ("never", None, False, 0.0),  # the whole wait, no more
        ("attributes only", None, True, 0.0),  # the report may yet come
    ]

    def terminals(self, n, version=6, **kw):
        """n terminals for tally<version> (faketerm.Terminal's keywords, the
        environment ENV unless told), closed at the test's end."""
        kw.setdefault("env", ENV)
        terms = [faketerm.Terminal([program(version)], **kw) for _ in range(n)]
        for term in terms:
            self.addCleanup(term.close)
        return terms

    def test_answer_timing(self):
        # All cases side by side, each on its own terminal.
        cases = [(v,) + c for v in (5, 6) for c in self.CASES]

        def start(version, name, cursor, attributes, delay):
            term = faketerm.Terminal([program(version)], cursor=cursor, delay=delay or 0.0,
                                     attributes=attributes, env=ENV,
                                     at=PATIENCE - INSIDE if delay is None else None)
            self.addCleanup(term.close)
            return term

        terms = [start(*case) for case in cases]
        statuses = faketerm.finish_all(terms)
        for _ in range(TRIES - 1):
            late = [k for k, case in enumerate(cases) if not in_time(terms[k], *case[2:4])]
            if not late:
                break
            again = [start(*cases[k]) for k in late]
            for k, status in zip(late, faketerm.finish_all(again)):
                statuses[k] = status
            for k, term in zip(late, again):
                terms[k] = term
        for (version, name, cursor, attributes, delay), term, status in zip(cases, terms, statuses):
            with self.subTest(version=version, case=name):
                self.assertEqual(status, 0)
                # Without a report the whole wait; with one, only as long as
                # the answers take: answered at once, never the whole wait.
                # The upper bounds guard against a hang, with room for a
                # loaded machine.
                if cursor is None:
                    self.assertGreater(term.elapsed, PATIENCE - 0.1)
                elif delay == 0:
                    self.assertLess(term.elapsed, PATIENCE - 0.5)
                at = [round(t - term.launched, 2) for t in term.answered]
                self.assertTrue(in_time(term, cursor, attributes), "the terminal could not"
                                f" answer inside the bound in {TRIES} tries: at {at} s")
                self.assertLess(term.elapsed, (delay if cursor and delay is not None
                                               else PATIENCE) + 4.0)
                self.assertEqual(term.settings(), term.before)
                # Nothing of the answers is left to reach the shell.
                self.assertEqual(slave_input(term), b"")
                out = term.output
                self.assertTrue(out.startswith(faketerm.CPR + faketerm.DA), out[:20])
                # Where the cursor is not known, the list flows from it.
                if cursor is None:
                    drawn(self, out, 80, 25, 0, 0, version, flow=True)
                else:
                    drawn(self, out, 80, 25, *cursor, version)

    def test_answers_in_every_form(self):
        # 8-bit introducers, and answers that come in pieces far apart, the
        # attributes first, or after a key that looks like a report
        # (Shift+F3): the list starts where the report says, and nothing of
        # the answers is left in the input.
        shift_f3 = b"\033[1;2R"
        cases = [
            ("8-bit", [b"\x9b5;7R\x9b?62;22c"], b""),
            ("8-bit in UTF-8", [b"\xc2\x9b5;7R\xc2\x9b?62;22c"], b""),
            ("pieces 0.4 s apart", [b"\033[5", b";7R\033[", b"?1;2", b"c"], b""),
            ("attributes first, report 0.4 s later", [faketerm.DA_ANSWER, b"\033[5;7R"], b""),
            ("Shift+F3 first", [shift_f3, b"\033[5;7R" + faketerm.DA_ANSWER], shift_f3),
        ]
        terms = self.terminals(len(cases), cursor=None, attributes=False)

        def run(item):
            term, (name, pieces, left) = item
            term.wait_for_question()
            for k, piece in enumerate(pieces):
                if k:
                    term.pump(0.4)
                term.type(piece)
            return term.finish()

        for (name, pieces, left), term, status in zip(cases, terms,
                                                      side_by_side(run, list(zip(terms, cases)))):
            with self.subTest(case=name):
                self.assertEqual(got(status), 0)
                self.assertLess(term.elapsed, PATIENCE)
                self.assertEqual(term.settings(), term.before)
                self.assertEqual(slave_input(term), left)
                out = term.output
                if left:
                    self.assertTrue(out.endswith(b"^[[1;2R"))  # the key's echo
                    out = out[: -len(b"^[[1;2R")]
                drawn(self, out, 80, 25, 6, 4, 6)

    def test_a_cursor_that_may_wait_to_wrap(self):
        # In the last column (xterm's report, whether or not it waits to
        # wrap) or past it (tmux's and screen's, while it waits): the list
        # flows from the cursor as the terminal takes it, as tally1's does,
        # and does not overwrite the last column's character.
        cases = ((79, False), (80, True))
        terms = [self.terminals(1, cursor=(col, 24))[0] for col, _ in cases]
        statuses = faketerm.finish_all(terms)
        for (col, pending), term, status in zip(cases, terms, statuses):
            with self.subTest(report_col=col + 1):
                self.assertEqual(status, 0)
                asked = faketerm.CPR + faketerm.DA
                self.assertTrue(term.output.startswith(asked + b"2 3 5"), term.output[:30])
                drawn(self, term.output, 80, 25, 79, 24, 6, flow=True, pending=pending)

    def test_resize_during_the_question(self):
        # The list is drawn for the size the terminal has when drawing starts.
        sizes = (60, 100)

        def run(item):
            term, cols = item
            term.wait_for_question()
            term.resize(cols, 25)
            return term.finish()

        terms = self.terminals(len(sizes), cursor=(0, 3), delay=0.3)
        for cols, term, status in zip(sizes, terms, side_by_side(run, list(zip(terms, sizes)))):
            with self.subTest(cols=cols):
                self.assertEqual(got(status), 0)
                drawn(self, term.output, cols, 25, 0, 3, 6)

    def test_no_question_and_no_sequence_on_a_dumb_terminal(self):
        cases = [(term_type, version) for term_type in ("dumb", None) for version in (5, 6)]
        terms = []
        for term_type, version in cases:
            env = dict(ENV)
            if term_type is None:
                del env["TERM"]
            else:
                env["TERM"] = term_type
            terms += self.terminals(1, version, env=env)
        statuses = faketerm.finish_all(terms)
        for (term_type, version), term, status in zip(cases, terms, statuses):
            with self.subTest(version=version, TERM=term_type):
                self.assertEqual(status, 0)
                self.assertNotIn(b"\033", term.output)
                self.assertEqual(set(term.output) - set(b"0123456789 \r\n"), set())
                self.assertEqual(term.settings(), term.before)
                # from the cursor, as it stands
                drawn(self, term.output, 80, 25, 0, 0, version, flow=True)


def in_time(term, cursor, attributes):
    """Whether the terminal wrote all its answers (a report where it has a
    cursor, the attributes where it answers them) before PATIENCE had passed
    since the program was started."""
    return (len(term.answered) == (cursor is not None) + attributes
            and all(t - term.launched < PATIENCE for t in term.answered))
