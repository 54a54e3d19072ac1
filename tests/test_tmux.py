"""tally5 and tally6 inside tmux: the whole screen and the cursor afterwards
are what the window's rules predict."""

import os
import unittest

from emulators import Emulator, quiet, run_cases
from tally import main, require


class Tmux(Emulator):
    def __init__(self, folder):
        conf = os.path.join(folder, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
        self.base = ["tmux", "-S", os.path.join(folder, "s"), "-f", conf]

    def tmux(self, *args):
        r = quiet(self.base + list(args))
        if r.returncode != 0:
            raise AssertionError(f"tmux {args[0]}: {r.stderr.strip()}")
        return r.stdout

    def start(self, cols, rows, argv):
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), *argv)

    def screen(self):
        text = self.tmux("capture-pane", "-p")
        x, y = map(int, self.tmux("display", "-p", "#{cursor_x} #{cursor_y}").split())
        return text, (x, y)

    def stop(self):
        quiet(self.base + ["kill-server"])


@require("tmux")
class InTmux(unittest.TestCase):
    def test_screens(self):
        run_cases(self, Tmux, "tally-tmux-")


if __name__ == "__main__":
    main()
