"""tally5 and tally6 on pseudo-terminals that play the user's terminal: the
question at the start answered at once, late or never, a resize during it,
a dumb terminal, and no terminal at all."""

import unittest

from tally import main, program, run
from terminals import ENV, drawn, faketerm, slave_input

# How long the programs wait at most for the terminal's answers.
PATIENCE = 3.0


class Conversation(unittest.TestCase):
    """The start: the terminal answers the questions at once, late, or not at all."""

    CASES = [
        # name, cursor report, answers device attributes, delay
        ("at once", (5, 7), True, 0.0),
        ("at 0.8 s", (5, 7), True, 0.8),
        ("at 1.5 s", (5, 7), True, 1.5),  # a slow link: still in time
        ("at 2.5 s", (5, 7), True, 2.5),
        ("never", None, False, 0.0),  # the whole wait, no more
        ("attributes only", None, True, 0.0),  # no wait for a report that never comes
    ]

    def test_answer_timing(self):
        # All cases side by side, each on its own terminal.
        cases = [(v,) + c for v in (5, 6) for c in self.CASES]
        terms = []
        for version, name, cursor, attributes, delay in cases:
            term = faketerm.Terminal([program(version)], cursor=cursor, delay=delay,
                                     attributes=attributes, env=ENV)
            self.addCleanup(term.close)
            terms.append(term)
        statuses = faketerm.finish_all(terms)
        for (version, name, cursor, attributes, delay), term, status in zip(cases, terms, statuses):
            with self.subTest(version=version, case=name):
                self.assertEqual(status, 0)
                # A mute terminal costs the whole wait, and no more; one
                # that answers costs only as long as its answer takes.
                if not attributes:
                    self.assertGreater(term.elapsed, PATIENCE - 0.1)
                self.assertLess(term.elapsed, (delay if attributes else PATIENCE) + 2.5)
                self.assertEqual(term.settings(), term.before)
                # Nothing of the answers is left to reach the shell.
                self.assertEqual(slave_input(term), b"")
                out = term.output
                self.assertTrue(out.startswith(faketerm.CPR + faketerm.DA), out[:20])
                start = cursor if cursor is not None else (0, 24)
                drawn(self, out, 80, 25, *start, version)

    def test_report_past_the_right_edge_is_clamped(self):
        # tmux and screen report one column past the edge while a wrap is
        # pending: the first cell goes to the last column by an explicit move.
        with faketerm.Terminal([program(6)], cursor=(80, 24), env=ENV) as term:
            self.assertEqual(term.finish(), 0)
            self.assertTrue(term.output.startswith(faketerm.CPR + faketerm.DA + b"\033[25;80H2\r\n 3"),
                            term.output[:30])

    def test_resize_during_the_question(self):
        # The list is drawn for the size the terminal has when drawing starts.
        for cols in (60, 100):
            with self.subTest(cols=cols):
                with faketerm.Terminal([program(6)], cursor=(0, 3), delay=0.3, env=ENV) as term:
                    term.wait_for_question()
                    term.resize(cols, 25)
                    self.assertEqual(term.finish(), 0)
                    drawn(self, term.output, cols, 25, 0, 3, 6)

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
                        drawn(self, term.output, 80, 25, 0, 24, version)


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
