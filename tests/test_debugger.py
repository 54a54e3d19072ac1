"""The programs in gdb: the sessions the papers show, run as written; what a
learner sees at every line of prime; calling the series' own functions; and
the square root of versions 2 and 3 on both floating-point paths."""

import math
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import pytest

from debuggers import (NO_DEBUG_FILES, SESSION, by_command, by_prompt, check_session, compiled,
                       paste_session, side_by_side)
from papers import sessions
from shortpath import socket_dir
from tally import HERE, SOURCE, program
from tally.series import E87, PRIMES
from tmux import Tmux

pytestmark = pytest.mark.debugger

TESTED = [2, 3, 4, 5, 7, 9, 25, 49, 77, 121, 961, 997, 1000]


def gdb(version, *commands, script=None, timeout=120):
    """gdb in batch mode on a version; every command echoed before its
    output with a leading +."""
    argv = ["gdb", "-q", "-batch", "-nx", "-iex", "set debuginfod enabled off", *NO_DEBUG_FILES,
            "-iex", "set trace-commands on"]
    for c in commands:
        argv += ["-ex", c]
    if script is not None:
        argv += ["-x", script]
    result = subprocess.run(
        argv + [program(version)],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        timeout=timeout,
        # LeakSanitizer cannot run under a debugger.
        env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0", **compiled("gdb")),
    )
    return result.stdout.decode()


def gdb_each(sessions):
    """One gdb for many sessions, (version, commands) each: each on its
    version in turn (file), its program killed and its breakpoints deleted
    after it (a later session's breakpoints are numbered on: a session
    names its own as $bpnum). A gdb's start costs more than most of these
    sessions. The output of each session, as gdb() gives it."""
    commands = []
    for k, (version, steps) in enumerate(sessions):
        commands += [f"file {program(version)}"] * (k > 0) + [*steps, "kill", "delete"]
    out = gdb(sessions[0][0], *commands, timeout=120 * len(sessions))
    parts = re.split(r"^(?=\+file )", out, flags=re.M)
    if len(parts) != len(sessions):
        raise AssertionError(f"{len(sessions)} sessions, {len(parts)} outputs:\n{out}")
    return parts


def values(output):
    """The values gdb printed, $1 = ... in order."""
    return [v.strip() for v in re.findall(r"^\$\d+ = (.*)$", output, re.M)]


# What makes a call from gdb cheaper, for the sessions that make many.
CALLS = os.path.join(HERE, "gdb_calls.py")

# The programs of the papers' gdb sessions: the first on the front page,
# the others in doc/gdb.md.
GDB_SESSIONS = [0, 2, 3, 4, 4, 4]

@pytest.mark.needs("gdb")
class Walkthrough(unittest.TestCase):
    def test_the_sessions_run_as_written(self):
        found = sessions(SESSION, "gdb")
        self.assertEqual(sorted(s.version for s in found), GDB_SESSIONS)

        def run(session):
            with tempfile.TemporaryDirectory() as tmp:
                script = os.path.join(tmp, "session.gdb")
                with open(script, "w") as f:
                    f.write("".join(command + "\n" for command, _ in session.steps))
                return gdb(session.version, script=script)

        for (paper, version, steps), out in zip(found, side_by_side(run, found)):
            with self.subTest(paper=paper, version=version, first=steps[2][0]):
                # Pasted into gdb, a session must never stop to ask.
                self.assertNotIn("(y or n)", out)
                check_session(self, steps, by_command(out), out)


@pytest.mark.needs("gdb", "tmux")
class Pasted(unittest.TestCase):
    """The papers' sessions pasted into gdb on a terminal that takes
    bracketed paste, as a learner pastes them, gdb started as the papers
    say."""

    WAIT = 120  # seconds for gdb to answer, with room for a loaded machine

    def wait_for(self, server, done):
        deadline = time.monotonic() + self.WAIT
        while not done():
            self.assertLess(time.monotonic(), deadline, server.check("capture-pane", "-p"))
            time.sleep(0.05)

    def paste(self, session):
        """gdb's screen, from its start to its end, once the session has
        been pasted into it: a tmux server of its own, so that sessions can
        be pasted side by side."""
        folder = socket_dir("tally-paste-")
        try:
            server = Tmux(folder, ["history-limit 100000", "remain-on-exit on"])
            inputrc = os.path.join(SOURCE, "tools", "gdb.inputrc")
            # HOME: none of the user's readline or gdb settings
            argv = ["env", f"HOME={folder}", f"INPUTRC={inputrc}", "ASAN_OPTIONS=detect_leaks=0",
                    "gdb", "-q", "-nx", *NO_DEBUG_FILES, program(session.version)]
            server.check("new-session", "-d", "-x", "200", "-y", "50", *argv)
            try:
                return self.session(server, folder, session.steps)
            finally:
                server.kill()
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def session(self, server, folder, steps):
        paste_session(server, folder, steps, self.WAIT)
        self.wait_for(server, lambda: server.check("display", "-p", "#{pane_dead}").strip() == "1")
        return server.check("capture-pane", "-p", "-J", "-S", "-", "-E", "-")

    def test_the_sessions_pasted(self):
        found = sessions(SESSION, "gdb")
        self.assertEqual(sorted(s.version for s in found), GDB_SESSIONS)
        for (paper, version, steps), out in zip(found, side_by_side(self.paste, found)):
            with self.subTest(paper=paper, version=version, first=steps[2][0]):
                check_session(self, steps, by_prompt(out), out)


def prime_lines(version):
    """The statement lines of prime in a version's source, and those that a
    call for a prime reaches: all of them but the returns of 0."""
    with open(os.path.join(SOURCE, "versions", f"tally{version}.cpp")) as f:
        text = f.read().splitlines()
    start = next(k for k, line in enumerate(text) if line == "short prime(short n)")
    body = []
    for k in range(start + 2, len(text)):
        line = text[k].strip()
        if line == "}" and text[k].startswith("}"):
            break
        code = re.sub(r"/\*.*?\*/", "", line).strip()
        if code and code != "}" and not code.startswith("short "):
            body.append((k + 1, code))
    return [n for n, code in body if not re.match(r"return (0|n == \d);", code)]


@pytest.mark.needs("gdb")
class WhatALearnerSees(unittest.TestCase):
    def test_every_line_of_prime_is_a_stop_with_every_local(self):
        # A prime, so every line but the early returns runs.
        cases = {1: (7, ["i"]), 2: (97, ["i"]), 3: (97, ["limit", "i"]), 4: (97, ["i"])}
        outs = gdb_each([(version, [f"break prime if n == {n}", "run",
                                    *["frame", "info locals", "next"] * 40])
                         for version, (n, _) in cases.items()])
        for (version, (n, locals_)), out in zip(cases.items(), outs):
            with self.subTest(version=version):
                self.assertNotIn("<optimized out>", out)
                stopped = []
                steps = by_command(out)
                for (command, shown), (_, shown_locals) in zip(steps, steps[1:]):
                    if command != "frame" or not shown or " prime (" not in shown[0]:
                        continue
                    self.assertNotIn("@entry", shown[0])
                    stopped.append(int(re.search(r":(\d+)$", shown[0]).group(1)))
                    got = [line.split(" = ")[0] for line in shown_locals if " = " in line]
                    self.assertEqual(got, locals_, "\n".join(shown + shown_locals))
                missing = [n for n in prime_lines(version) if n not in stopped]
                self.assertEqual(missing, [], "lines of prime that next did not stop at")

    def test_prime_called_from_gdb(self):
        calls = [f"print prime({n})" for n in TESTED]
        versions = range(1, 7)
        outs = gdb_each([(version, ["break main", "run", *calls]) for version in versions])
        for version, out in zip(versions, outs):
            with self.subTest(version=version):
                want = [str(int(n in PRIMES)) for n in TESTED]
                self.assertEqual(values(out), want, out)

    def test_root_calls_for_97(self):
        # A breakpoint that only counts: it is passed over, hit after hit,
        # and read once prime has moved on to 98. tally2 tests its loop with
        # i from 2 to root(n) + 1, a call of root each; tally3 calls root
        # once. Every call of root and of prime up to there is a stop, to
        # test a condition: some 350 in tally2, where its whole run has 5,456
        # calls of root.
        cases = ((2, math.isqrt(97)), (3, 1))
        outs = gdb_each([(version, ["tbreak prime if n == 98", "break root if n == 97",
                                    "ignore $bpnum 100000", "run", "info breakpoints $bpnum"])
                         for version, _ in cases])
        for (version, calls), out in zip(cases, outs):
            with self.subTest(version=version):
                self.assertIn(f"breakpoint already hit {calls} time", out)

    def test_the_table_once_tally0_has_filled_it(self):
        with open(os.path.join(SOURCE, "versions", "tally0.cpp")) as f:
            store = next(k for k, line in enumerate(f, 1) if "primes[lastprime] = curprime" in line)
        out = gdb(0, f"break {store} if lastprime == 167", "run", "next", "whatis primes",
                  "print primes[0]@168", "print primes[168]@832", "kill")
        self.assertIn("type = short [1000]", out)
        table = "{" + ", ".join(map(str, PRIMES)) + "}"
        self.assertEqual(values(out), [table, "{0 <repeats 832 times>}"], out)

    def test_locals_are_16_bit(self):
        scopes = {
            0: {"main": ["curprime", "lastprime", "j"]},
            1: {"main": ["n", "i"], "prime": ["n", "i"]},
            2: {"prime": ["n", "i"], "root": ["n"]},
            3: {"prime": ["n", "limit", "i"], "root": ["n"]},
            4: {"prime": ["n", "i"]},
            5: {"main": ["n", "i"], "prime": ["n", "i"]},
            6: {"prime": ["n", "i"]},
        }
        # each version's symbols read once
        outs = gdb_each([(version, [f"info scope {f}" for f in functions])
                         for version, functions in scopes.items()])
        for (version, functions), out in zip(scopes.items(), outs):
            out = by_command(out)
            shown = {command.split()[-1]: "\n".join(lines) for command, lines in out}
            for function, names in functions.items():
                with self.subTest(version=version, function=function):
                    symbols = re.findall(r"Symbol (\w+) is .*?, length (\d+)\.",
                                         shown.get(function, ""), re.S)
                    self.assertEqual(sorted(symbols), sorted((n, "2") for n in names), out)


def line_of(version, text):
    """The number of the first line that reads text in a version's prime, or
    in its main where it has no prime."""
    with open(os.path.join(SOURCE, "versions", f"tally{version}.cpp")) as f:
        lines = [line.strip() for line in f]
    start = lines.index("short prime(short n)") if "short prime(short n)" in lines else 0
    return lines.index(text, start) + 1


def stops(steps):
    """The line each stepping command stopped at."""
    found = []
    for command, shown in steps:
        if command not in ("next", "reverse-next", "until"):
            continue
        at = [int(m.group(1)) for m in map(re.compile(r"^(\d+)\t").match, shown) if m]
        found.append(at[-1] if at else None)
    return found


@pytest.mark.needs("gdb")
class Loops(unittest.TestCase):
    # Each version's inner loop, when it decides 97: its test, the last
    # line of its turn, and the line after it. tally5 and tally6 have
    # tally4's prime. 97 is a prime that takes every version's loop at
    # least twice round, and early in the run: every call of prime before
    # it is a stop of the breakpoint (where 997 takes ten times as many).
    LOOPS = {0: ("while (j <= lastprime) {", "j = j + 1;", "curprime == 97", "if (j <= lastprime)"),
             1: ("while (i < n) {", "i = i + 1;", "n == 97", "return 1;"),
             2: ("while (i <= root(n)) {", "i = i + 1;", "n == 97", "return 1;"),
             3: ("while (i <= limit) {", "i = i + 1;", "n == 97", "return 1;"),
             4: ("while (i * i <= n) {", "i = i + 2;", "n == 97", "return 1;")}

    def test_until_at_the_test_of_a_loop_leaves_it(self):
        outs = gdb_each([(version, [f"tbreak {self.start(version)} if {deciding}",
                                    "run > /dev/null", f"tbreak {line_of(version, turn)}",
                                    "continue", "next", "until"])
                         for version, (_, turn, deciding, _) in self.LOOPS.items()])
        for (version, (test, _, _, after)), out in zip(self.LOOPS.items(), outs):
            with self.subTest(version=version):
                at = stops(by_command(out))
                self.assertEqual(at, [line_of(version, test), line_of(version, after)], out)

    @staticmethod
    def start(version):
        """Where a version starts to decide a candidate."""
        return line_of(0, "j = 0;") if version == 0 else "prime"

    def test_reverse_next_goes_back_one_line_a_press(self):
        outs = gdb_each([(version, [f"break {self.start(version)} if {deciding}",
                                    "run > /dev/null", "record", *["next"] * 8,
                                    *["reverse-next"] * 8, "record stop"])
                         for version, (_, _, deciding, _) in self.LOOPS.items()])
        for version, out in zip(self.LOOPS, outs):
            with self.subTest(version=version):
                self.assertNotIn("does not support", out)
                start = int(re.search(r"^Breakpoint \d+, .*:(\d+)$", out, re.M).group(1))
                at = stops(by_command(out))
                self.assertNotIn(None, at, out)
                forward, back = at[:8], at[8:]
                # back through the same lines, one a press, to where it started
                self.assertEqual(back, forward[-2::-1] + [start], out)


# The values of 87 that gdb's set environment can give (it reads an = as
# the one between the name and the value), one for each first character,
# since the rule reads no further (the table's others: the unit test of the
# rule, and the lists on every platform), with their choices.
GDB_87 = list({value if value is None else value[:1]: (value, choice == "emulation")
               for value, choice in reversed(E87) if "=" not in (value or "")}.values())[::-1]


@pytest.mark.needs("gdb")
class SquareRoot(unittest.TestCase):
    def test_the_emulation_steps_line_by_line_with_every_local(self):
        with open(os.path.join(SOURCE, "runtime", "softsqrt.cpp")) as f:
            lines = [line.strip() for line in f]
        first = lines.index("std::uint64_t b = bits_of(x);") + 1
        versions = (2, 3)
        outs = gdb_each([(version, ["set startup-with-shell off", "set environment 87 N",
                                    "break softsqrt", "run", *["next", "info locals"] * 4])
                         for version in versions])
        for version, out in zip(versions, outs):
            with self.subTest(version=version):
                self.assertRegex(out, r"\nBreakpoint \d+, softsqrt \(x=2\)")
                self.assertNotIn("<optimized out>", out)
                # every statement a stop, in order, from the first
                self.assertEqual(stops(by_command(out)), [first + 1, first + 2, first + 3,
                                                          first + 5], out)
                steps = by_command(out)
                shown = [line for c, lines in steps if c == "info locals" for line in lines]
                self.assertTrue(any(line.startswith("negative = false") for line in shown), out)

    def test_root_of_0_to_1000_on_the_unit_and_the_emulation(self):
        # Each path's roots of 0 to 1000 once a version, under Y and N; the
        # other choices each take a path, which the breakpoint's hits tell,
        # and there the roots at each side of a square and at the ends.
        every = list(range(1001))
        edges = sorted({0, 1, 1000} | {k * k + d for k in range(1, 32) for d in (-1, 0)})
        cases = [(version, choice, emulated, every if choice in ("Y", "N") else edges)
                 for version in (2, 3)
                 for choice, emulated in GDB_87]

        def session(case):
            version, choice, _, tested = case
            # gdb starts the program through $SHELL, or /bin/sh where it is
            # unset, and a POSIX shell such as dash drops a variable whose
            # name is not a shell name; so the program is started directly.
            env = ["set startup-with-shell off"]
            env += ["unset environment 87"] if choice is None else [f"set environment 87 {choice}"]
            calls = [f"print root({k})" for k in tested]
            return version, [*env, "break main", "run", "break softsqrt", "ignore $bpnum 100000",
                             *calls, "info breakpoints $bpnum"]

        # A gdb for each version and path, side by side, its sessions in
        # turn: the few roots of one choice cost less than a gdb's start.
        groups = {}
        for case in cases:
            groups.setdefault((case[0], case[2]), []).append(case)

        def group(same):
            (version, first), *rest = map(session, same)
            return gdb_each([(version, [f"source {CALLS}", *first]), *rest])

        outs = side_by_side(group, groups.values())
        for same, out_each in zip(groups.values(), outs):
            for (version, choice, emulated, tested), out in zip(same, out_each):
                with self.subTest(version=version, choice=choice):
                    self.assertEqual(values(out), [str(math.isqrt(k)) for k in tested])
                    hits = re.search(r"already hit (\d+) time", out)
                    self.assertEqual(int(hits.group(1)) if hits else 0,
                                     len(tested) if emulated else 0)
