"""tally5 and tally6 on terminals: inside tmux, on pseudo-terminals that
answer the cursor query or never do, and with no terminal at all."""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from tally import PRIMES, program, run

FORMATS = {5: "{}\r\n", 6: "{} "}


def pieces(version):
    return [FORMATS[version].format(p) for p in PRIMES]


def model(screen, col, row, version):
    """The window's rules, worked here on a copy of the screen (a list of
    lists of characters): returns the screen and the cursor afterwards."""
    rows, cols = len(screen), len(screen[0])
    screen = [list(r) for r in screen]
    col = min(col, cols - 1)
    for piece in pieces(version):
        for ch in piece:
            if ch == "\r":
                col = 0
            elif ch == "\n":
                row += 1
            else:
                screen[row][col] = ch
                col += 1
            if col >= cols:
                col, row = 0, row + 1
            if row >= rows:
                screen = screen[1:] + [[" "] * cols]
                row = rows - 1
    return screen, col, row


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class InTmux(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tally-tmux-")
        self.socket = os.path.join(self.dir, "socket")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
        self.tmux_base = ["tmux", "-S", self.socket, "-f", conf]

    def tearDown(self):
        subprocess.run(self.tmux_base + ["kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def tmux(self, *args):
        return subprocess.run(
            self.tmux_base + list(args), capture_output=True, text=True, check=True
        ).stdout

    def wait_for(self, name, seconds=20):
        path = os.path.join(self.dir, name)
        end = time.monotonic() + seconds
        while not os.path.exists(path):
            if time.monotonic() > end:
                self.fail(f"no {name} after {seconds} s: {self.tmux('capture-pane', '-p')}")
            time.sleep(0.02)

    def screen(self):
        text = self.tmux("capture-pane", "-p")
        x, y = map(int, self.tmux("display", "-p", "#{cursor_x} #{cursor_y}").split())
        return text, x, y

    def play(self, version, cols, rows, start):
        """Runs the program in a cols x rows pane over a screen full of text,
        its cursor at start (col, row), or just after a store into the
        bottom-right cell when start is "wrap"; returns the screens before and
        after, with cursors."""
        d = self.dir
        fill = "".join(f"\033[{r + 1};1H" + chr(ord("a") + r % 26) * cols for r in range(rows))
        if start == "wrap":
            fill += f"\033[{rows};1H" + "Z" * cols
        else:
            fill += f"\033[{start[1] + 1};{start[0] + 1}H"
        with open(os.path.join(d, "fill"), "w") as f:
            f.write(fill)
        os.mkfifo(os.path.join(d, "go"))
        script = f"""
            cd '{d}'
            stty -g > stty.before
            cat fill
            touch ready
            read go < go
            '{program(version)}' > out 2> err
            echo $? > status.new
            stty -g > stty.after
            mv status.new status
            exec sleep 600
        """
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "sh", "-c", script)
        self.wait_for("ready")
        time.sleep(0.2)  # let tmux draw the fill
        before = self.screen()
        with open(os.path.join(d, "go"), "w") as f:
            f.write("go\n")
        self.wait_for("status")
        after = self.screen()
        return before, after

    def check(self, version, cols, rows, start):
        before, after = self.play(version, cols, rows, start)
        text, x, y = before
        grid = [list(line.ljust(cols)[:cols]) for line in text.split("\n")[:rows]]
        want, wx, wy = model(grid, x, y, version)
        # tmux leaves out the blanks at the end of a line
        got = [line.rstrip() for line in after[0].split("\n")[:rows]]
        self.assertEqual(got, ["".join(r).rstrip() for r in want])
        self.assertEqual((after[1], after[2]), (wx, wy))

        def read(name):
            with open(os.path.join(self.dir, name)) as f:
                return f.read()

        self.assertEqual(read("status").strip(), "0")
        self.assertEqual(read("out"), "")
        self.assertEqual(read("err"), "")
        self.assertEqual(read("stty.before"), read("stty.after"))

    CASES = [
        # version, columns, rows, start
        (6, 80, 25, (0, 0)),
        (6, 80, 25, (0, 24)),
        (6, 80, 25, (79, 24)),
        (6, 80, 25, "wrap"),
        (6, 37, 11, (13, 4)),
        (5, 80, 25, (0, 0)),
        (5, 80, 25, (0, 24)),
        (5, 80, 25, (79, 24)),
        (5, 37, 11, "wrap"),
    ]

    def test_screens(self):
        for case in self.CASES:
            with self.subTest(case=case):
                self.tearDown()
                self.setUp()
                self.check(*case)


def spawn_on_pty(version, cols=80, rows=25, hangup=signal.SIG_DFL):
    """Starts the program with a new pseudo-terminal as its controlling
    terminal; returns the process, the master and slave sides, and the
    slave's settings from before the start."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    # No output processing: what the master reads is what the writer sent.
    settings = termios.tcgetattr(slave)
    settings[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, settings)

    def own_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        signal.signal(signal.SIGHUP, hangup)

    proc = subprocess.Popen(
        [program(version)],
        stdin=slave,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
        preexec_fn=own_terminal,
    )
    return proc, master, slave, settings


def read_until(master, proc, answer=None, seconds=10):
    """Reads what the program sends until it ends; when answer is given it is
    typed in reply to the cursor query."""
    got = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            got += chunk
            if answer is not None and b"\033[6n" in got:
                os.write(master, answer)
                answer = None
        elif proc.poll() is not None:
            break
    return got


class OnAPseudoTerminal(unittest.TestCase):
    def test_no_answer_falls_back_and_ends(self):
        for version in (5, 6):
            with self.subTest(version=version):
                proc, master, slave, settings = spawn_on_pty(version)
                started = time.monotonic()
                got = read_until(master, proc)
                proc.wait(timeout=10)
                elapsed = time.monotonic() - started
                self.assertEqual(proc.returncode, 0)
                self.assertLess(elapsed, 5, "the query must not wait long")
                self.assertEqual(termios.tcgetattr(slave), settings)
                self.assertEqual(proc.stdout.read() + proc.stderr.read(), b"")
                # The query, then a carriage return to the left edge of the row
                # the list is taken to start on, then the list.
                self.assertTrue(got.startswith(b"\033[6n\r2"), got[:20])
                os.close(master)
                os.close(slave)

    def test_answer_is_used_and_keys_typed_ahead_are_given_back(self):
        proc, master, slave, settings = spawn_on_pty(5)
        got = read_until(master, proc, answer=b"ab\033[7;1Rc")
        proc.wait(timeout=10)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(termios.tcgetattr(slave), settings)
        # Known to stand in column 1 of row 7, the list starts there at once.
        self.assertTrue(got.startswith(b"\033[6n2\r\n3\r\n"), got[:20])
        try:
            legacy = open("/proc/sys/dev/tty/legacy_tiocsti").read().strip()
        except OSError:
            legacy = "1"
        if legacy == "1":
            os.set_blocking(slave, False)
            termios.tcsetattr(slave, termios.TCSANOW, self.raw(settings))
            try:
                typed = os.read(slave, 100)
            except BlockingIOError:
                typed = b""
            self.assertEqual(typed, b"abc")
        os.close(master)
        os.close(slave)

    @staticmethod
    def raw(settings):
        s = list(settings)
        s[3] &= ~(termios.ICANON | termios.ECHO)
        return s

    def test_report_past_the_right_edge_is_clamped(self):
        proc, master, slave, _ = spawn_on_pty(6, cols=80, rows=25)
        got = read_until(master, proc, answer=b"\033[25;81R")
        proc.wait(timeout=10)
        # Clamped to the last column, where a wrap may be pending: the first
        # cell goes there by an explicit move.
        self.assertTrue(got.startswith(b"\033[6n\033[25;80H2\r\n 3 5 "), got[:30])
        os.close(master)
        os.close(slave)

    def test_signal_during_the_query_leaves_the_settings_restored(self):
        proc, master, slave, settings = spawn_on_pty(6)
        got = b""
        while b"\033[6n" not in got:
            got += os.read(master, 100)
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=10)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertEqual(termios.tcgetattr(slave), settings)
        os.close(master)
        os.close(slave)


    def test_terminal_gone_ends_with_status_1(self):
        # With SIGHUP ignored, writes to a hung-up terminal fail: the program
        # stops writing and ends with status 1, saying nothing.
        proc, master, slave, _ = spawn_on_pty(6, hangup=signal.SIG_IGN)
        os.close(slave)
        got = b""
        while b"\033[6n" not in got:
            got += os.read(master, 100)
        os.close(master)
        proc.wait(timeout=10)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout.read() + proc.stderr.read(), b"")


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
