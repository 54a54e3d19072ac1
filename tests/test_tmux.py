"""tally5 and tally6 inside tmux: the whole screen and the cursor afterwards
are what the window's rules predict."""

import os
import shutil
import time
import unittest

from emulators import Emulator, model, quiet, run_cases, wait_for
from tally import main, program, require, socket_dir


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


@require("tmux")
class InTmux(unittest.TestCase):
    def test_screens(self):
        run_cases(self, Tmux, "tally-tmux-")

    def test_someone_elses_terminal(self):
        # A background job, and a program beside a pager: neither asks, both
        # write their list from the left edge of the bottom row and end well.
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
                    # The pane's cursor was at the top-left; the list runs
                    # down from that row by relative moves alone.
                    want, _, _ = model([[" "] * 80 for _ in range(25)], 0, 0, 6)
                    got = [line.rstrip() for line in text.split("\n")[:25]]
                    got += [""] * (25 - len(got))
                    self.assertEqual(got, ["".join(r).rstrip() for r in want])
                    if how == "background":
                        self.assertEqual(read("stty.before"), read("stty.after"))
                finally:
                    tmux.stop()
                    shutil.rmtree(folder, ignore_errors=True)

    def test_beside_a_real_pager(self):
        # A pipeline that starts a pager beside the program, run again and
        # again, so that the pager takes the terminal before, during and
        # after the program's question: the pager always ends on q, nothing
        # is left in the input, and the settings are as found.
        pipelines = [
            ('"$2" 2>&1 | less', program(6), True),
            ('"$2" | less', program(5), True),
            ('"$2" | "$3"', program(5), False),
        ]
        for line, prog, pager in pipelines:
            for run in range(4):
                with self.subTest(pipeline=line, prog=os.path.basename(prog), run=run):
                    self.pipeline(line, prog, pager)

    def pipeline(self, line, prog, pager):
        script = PIPELINE.replace("PIPELINE", line)
        folder = socket_dir("tally-tmux-")
        tmux = Tmux(folder)
        try:
            tmux.start(80, 25, ["env", "LESS=", "LESSHISTFILE=-", "sh", "-c", script, "sh",
                                folder, prog, program(6)])
            if pager:
                end = time.monotonic() + 20
                while "(END)" not in tmux.screen()[0]:
                    self.assertLess(time.monotonic(), end, "no pager")
                    time.sleep(0.05)
                tmux.tmux("send-keys", "q")
            wait_for(os.path.join(folder, "status"), tmux)

            def read(name):
                with open(os.path.join(folder, name), "rb") as f:
                    return f.read()

            self.assertEqual(read("left"), b"")
            self.assertEqual(read("stty.before"), read("stty.after"))
        finally:
            tmux.stop()
            shutil.rmtree(folder, ignore_errors=True)


# $1 the folder, $2 and $3 the programs. What is left in the input after
# the pipeline is read without waiting into the file left.
PIPELINE = r"""
cd "$1" || exit 1
stty -g > stty.before
PIPELINE
stty -icanon -echo min 0 time 0
cat > left
stty "$(cat stty.before)"
stty -g > stty.after
echo done > status
sleep 30
"""


if __name__ == "__main__":
    main()
