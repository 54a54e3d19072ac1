"""The programs in lldb: the papers' lldb sessions run as written, with the
set-up the papers give, that set-up with each kind of python3 first on
PATH, and the series' functions called from lldb."""

import concurrent.futures
import functools
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import pytest

from debuggers import (DEBIAN_PYTHON, check_session, compiled, lldb_env, python_path,
                       side_by_side)
from papers import doc_line, sessions
from tally import program
from tally.series import PRIMES

pytestmark = pytest.mark.debugger

LLDB = "lldb-14"
# Seconds for one lldb session at most, a guard against a hang, inside
# ctest's 300 s: each test's sessions run side by side, in one round.
SESSION_WAIT = 280


def lldb(version, script, folder=None):
    """lldb in batch mode on a version, reading no init file, with the
    papers' set-up, in a new folder under folder (TMPDIR by default); its
    output, every command echoed after (lldb). lldb runs in that folder and
    reads the session by a plain name: it cannot source a path that needs
    quoting."""
    with tempfile.TemporaryDirectory(prefix="tally-lldb-", dir=folder) as tmp:
        with open(os.path.join(tmp, "session.lldb"), "w") as f:
            f.write("".join(line + "\n" for line in script))
        # The C library's separate debug files, where the machine has them
        # (libc6-dbg), are not looked for: they cost lldb a sixth of a second
        # a run and change nothing that a session shows.
        result = subprocess.run(
            [LLDB, "-b", "-x", "-O", "settings set symbols.enable-external-lookup false",
             "-s", "session.lldb", program(version)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            # LeakSanitizer cannot run under a debugger. A session stops
            # at up to a thousand breakpoints, each a turn of the scheduler
            # for lldb and the program: on two busy CPUs it has taken over
            # 120 s, forty times what it takes on an idle machine.
            timeout=SESSION_WAIT, cwd=tmp, env=lldb_env(tmp),
        )
    return result.stdout.decode(errors="replace")


def by_command(output):
    """lldb's output from the session's first command on, cut into
    (command, its output lines)."""
    parts = []
    started = False
    for line in output.splitlines():
        if line.startswith("Executing commands in "):
            started = True
        elif started and line.startswith("(lldb) "):
            parts.append((line[len("(lldb) "):], []))
        elif parts:
            parts[-1][1].append(line)
    return parts


LLDB_SESSIONS = [0, 2, 3, 4]  # the programs of doc/lldb.md's sessions


@functools.cache
def walkthrough():
    """The papers' lldb sessions, run once for the tests that read them, side
    by side, each an lldb of its own; tally0's (its breakpoint's condition is
    tested at 26 stops, the others' at a thousand) in a folder whose name has
    a quote. The sessions, their outputs, and what was left in that folder."""
    found = sessions(r"^lldb-14 build/clang/tally(\d)$", "lldb")
    with tempfile.TemporaryDirectory(prefix="tally-it's-") as folder:
        def run(s):
            return lldb(s.version, [c for c, _ in s.steps], folder if s.version == 0 else None)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            outs = list(pool.map(run, found))
        left = os.listdir(folder)
    return found, outs, left


@pytest.mark.needs(LLDB)
class Walkthrough(unittest.TestCase):
    def test_the_sessions_run_as_written(self):
        found, outs, _ = walkthrough()
        self.assertEqual(sorted(s.version for s in found), LLDB_SESSIONS)
        for (paper, version, steps), out in zip(found, outs):
            with self.subTest(paper=paper, version=version):
                self.check(steps, out)

    def test_a_session_in_a_folder_whose_name_has_a_quote(self):
        # tally0's session, run in such a folder: the folder is what this is about
        found, outs, left = walkthrough()
        (paper, version, steps), out = next((s, o) for s, o in zip(found, outs) if s.version == 0)
        self.assertEqual(left, [])
        self.check(steps, out)

    def check(self, steps, out):
        # the papers' set-up silences Debian's Python complaint
        self.assertNotIn("ModuleNotFoundError", out)
        # pasted, a session must never stop to ask
        self.assertNotIn("[Y/n]", out)
        self.assertNotIn("error:", out)
        check_session(self, steps, by_command(out), out)


@pytest.mark.needs(LLDB)
class Setup(unittest.TestCase):
    """What lldb says as it starts with the papers' PYTHONPATH, whichever
    python3 comes first on PATH: Debian's, a script that runs Debian's (as
    pyenv's shims do), or a virtual environment of Debian's Python, where
    the papers put Debian's first again."""

    def test_the_python_set_up_for_each_first_python3(self):
        with tempfile.TemporaryDirectory(prefix="tally-python-") as tmp:
            shim = os.path.join(tmp, "shim")
            os.mkdir(shim)
            with open(os.path.join(shim, "python3"), "w") as f:
                f.write(f'#!/bin/sh\nexec {DEBIAN_PYTHON} "$@"\n')
            os.chmod(os.path.join(shim, "python3"), 0o755)
            # what python3 -m venv makes, without its copy of pip
            venv = os.path.join(tmp, "venv", "bin")
            os.makedirs(venv)
            os.symlink(DEBIAN_PYTHON, os.path.join(venv, "python3"))
            with open(os.path.join(tmp, "venv", "pyvenv.cfg"), "w") as f:
                f.write(f"home = {os.path.dirname(DEBIAN_PYTHON)}\n"
                        "include-system-site-packages = false\n")
            debian_first = doc_line(r"^PATH=(\S+):\$PATH lldb-14 ").group(1)
            system = os.pathsep.join([os.path.dirname(DEBIAN_PYTHON), "/bin"])
            cases = [("Debian's", system, True), ("a shim", shim + os.pathsep + system, True),
                     ("a virtual environment", venv + os.pathsep + system, False),
                     ("Debian's before a virtual environment",
                      os.pathsep.join([debian_first, venv, system]), True)]

            def start(case):
                env = dict(os.environ, PATH=case[1], PYTHONPATH=python_path(), TMPDIR=tmp,
                           **compiled("lldb"))
                env.pop("PYTHONHOME", None)
                return subprocess.run(
                    [shutil.which(LLDB), "-b", "-x", "-o", "script print(6 * 7)"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT, env=env, cwd=tmp, timeout=60,
                ).stdout.decode(errors="replace")

            for (name, _, quiet), out in zip(cases, side_by_side(start, cases)):
                with self.subTest(first=name):
                    if quiet:
                        self.assertNotIn("ModuleNotFoundError", out)
                        self.assertIn("\n42\n", out)
                    else:
                        self.assertIn("ModuleNotFoundError", out)


@pytest.mark.needs(LLDB)
class Calls(unittest.TestCase):
    def test_prime_and_root_called_from_lldb(self):
        tested = [2, 3, 4, 9, 25, 961, 997, 1000]
        calls = [f"expr prime({n})" for n in tested]
        calls += [f"expr _Z4roots({n})" for n in tested]
        session = ["breakpoint set --name main", "process launch -o /dev/null", *calls,
                   "process kill"]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            outs = list(pool.map(lambda version: lldb(version, session), (2, 3)))
        for version, out in zip((2, 3), outs):
            with self.subTest(version=version):
                got = re.findall(r"^\(short\) \$\d+ = (-?\d+)$", out, re.M)
                want = [int(n in PRIMES) for n in tested] + [int(n**0.5) for n in tested]
                self.assertEqual(got, [str(w) for w in want], out)
