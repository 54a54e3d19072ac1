"""A tmux server of its own, its socket in a folder of the caller's: the one
way the tests and tools/pagers.py drive tmux."""

import os
import subprocess


class Tmux:
    """The server for the socket in folder (a short path: shortpath.py),
    started by start(): no status line, and tmux's options (set -g) given.
    env: the environment of tmux and of what it starts. timeout: seconds for
    any one tmux command."""

    def __init__(self, folder, options=(), env=None, timeout=60):
        conf = os.path.join(folder, "tmux.conf")
        with open(conf, "w") as f:
            f.write("".join(f"set -g {option}\n" for option in ("status off", *options)))
        self.base = ["tmux", "-S", os.path.join(folder, "s"), "-f", conf]
        self.env = env
        self.timeout = timeout

    def run(self, *args):
        """A tmux command's result, or None where it took too long."""
        try:
            return subprocess.run(self.base + list(args), env=self.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=self.timeout)
        except subprocess.TimeoutExpired:
            return None

    def tmux(self, *args):
        """What a tmux command writes, or None where it fails (the server
        gone with its last pane) or takes too long."""
        r = self.run(*args)
        return r.stdout if r is not None and r.returncode == 0 else None

    def check(self, *args):
        """What a tmux command writes; AssertionError where it fails."""
        r = self.run(*args)
        if r is None:
            raise AssertionError(f"tmux {args[0]}: no answer in {self.timeout} s")
        if r.returncode != 0:
            raise AssertionError(f"tmux {args[0]}: {r.stderr.strip()}")
        return r.stdout

    def start(self, cols, rows, argv, cwd=None):
        """The server, its one pane cols x rows running argv (in cwd)."""
        where = ["-c", cwd] if cwd else []
        self.check("new-session", "-d", "-x", str(cols), "-y", str(rows), *where, *argv)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def key(self, name):
        self.tmux("send-keys", name)

    def screen(self, history=False):
        """The pane's text, its lines as shown; with history, all of it from
        the first line kept, lines that wrapped joined. None where tmux
        fails."""
        if history:
            return self.tmux("capture-pane", "-p", "-J", "-S", "-")
        return self.tmux("capture-pane", "-p")

    def cursor(self):
        """The pane's cursor (x, y), or None."""
        got = (self.tmux("display", "-p", "#{cursor_x} #{cursor_y}") or "").split()
        return tuple(map(int, got)) if len(got) == 2 else None

    def kill(self):
        """Ends the server and all in it, if it runs."""
        self.tmux("kill-server")
