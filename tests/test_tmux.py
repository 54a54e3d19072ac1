"""tally5 and tally6 inside tmux: the whole screen and the cursor afterwards
are what the window's rules predict; and beside a real pager, typed into a
real shell, they leave the terminal, the shell and the pager as they were."""

import os
import shutil
import unittest
from concurrent.futures import ThreadPoolExecutor

import pytest

from emulators import Emulator, run_cases, wait_for
from rules import model
from needs import IN_CI, not_found
from shortpath import socket_dir
from tally import program
from tmux import Tmux as Server

pytestmark = pytest.mark.terminal

# The shells and the pager that the pipelines are typed into and run.
TOOLS = {"dash": shutil.which("dash"), "bash": shutil.which("bash"), "less": shutil.which("less")}


class Tmux(Emulator):
    def __init__(self, folder):
        self.server = Server(folder, timeout=30)

    def start(self, cols, rows, argv):
        self.server.start(cols, rows, argv)

    def screen(self):
        text = self.server.check("capture-pane", "-p")
        x, y = map(int, self.server.check("display", "-p", "#{cursor_x} #{cursor_y}").split())
        return text, (x, y)

    def stop(self):
        self.server.kill()


# $1 the folder, $2 the program, $3 the test's process, $4 how to run the
# program: as a background job of a shell with job control, or in the
# foreground of a terminal that a pager holds in raw mode. The settings are
# put back afterwards as a pager would.
OTHERS = r"""
cd "$1" || exit 1
stty -g > stty.before
case $4 in
background) set -m; "$2" > out 2> err & wait $! ;;
pager) stty raw -echo; "$2" > out 2> err ;;
esac
echo $? > status.new
stty "$(cat stty.before)"
stty -g > stty.after
mv status.new status
while kill -0 "$3" 2>/dev/null; do sleep 0.2; done
"""


@pytest.mark.needs("tmux", "psutil")
class InTmux(unittest.TestCase):
    def test_screens(self):
        run_cases(self, Tmux, "tally-tmux-")

    def test_someone_elses_terminal(self):
        # A background job, and a program beside a pager: neither asks, both
        # write their list from the cursor and end well.
        for how in ("background", "pager"):
            with self.subTest(how=how):
                folder = socket_dir("tally-tmux-")
                tmux = Tmux(folder)
                try:
                    tmux.start(80, 25, ["sh", "-c", OTHERS, "sh", folder, program(6),
                                        str(os.getpid()), how])
                    wait_for(os.path.join(folder, "status"), tmux)
                    text, _ = tmux.screen()

                    def read(name):
                        with open(os.path.join(folder, name)) as f:
                            return f.read()

                    self.assertEqual(read("status").strip(), "0")
                    self.assertEqual(read("out") + read("err"), "")
                    # The pane's cursor was at the top-left; the list flows
                    # from there.
                    want, _, _ = model([[" "] * 80 for _ in range(25)], 0, 0, 6)
                    got = [line.rstrip() for line in text.split("\n")[:25]]
                    got += [""] * (25 - len(got))
                    self.assertEqual(got, ["".join(r).rstrip() for r in want])
                    if how == "background":
                        self.assertEqual(read("stty.before"), read("stty.after"))
                finally:
                    tmux.stop()
                    shutil.rmtree(folder, ignore_errors=True)

    def test_pipelines_typed_into_a_shell(self):
        # Each pipeline typed into dash and into bash as a user types it, in
        # a tmux server each, all side by side: the pager ends on q, the
        # shell lives on with the settings it had before, and nothing that no
        # one typed reaches it.
        import pagers  # tools/pagers.py, which needs psutil

        cases = [(shell, line) for shell in pagers.SHELLS for line, _ in pagers.PIPELINES]

        def run(case):
            shell, line = case
            needs = [shell] + (["less"] if "less" in line else [])
            missing = [tool for tool in needs if TOOLS[tool] is None]
            if missing:
                return not_found(missing[0])
            folder = socket_dir("tally-tmux-")
            try:
                return pagers.run_once(os.path.dirname(program(6)), shell, line, folder)
            except Exception as e:  # said in the case's own subtest
                return e
            finally:
                shutil.rmtree(folder, ignore_errors=True)

        with ThreadPoolExecutor(max_workers=len(cases)) as pool:
            results = list(pool.map(run, cases))
        for (shell, line), got in zip(cases, results):
            with self.subTest(shell=shell, pipeline=line):
                if isinstance(got, Exception):
                    raise got
                if isinstance(got, str):
                    if IN_CI:
                        self.fail(got)
                    self.skipTest(got)
                faults = [flag for flag in pagers.FLAGS if got[flag]]
                self.assertEqual(faults, [], "\n".join(got["notes"]))
