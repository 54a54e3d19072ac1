"""Debian's chromium, headless, driven over the DevTools protocol through a
pair of pipes (--remote-debugging-pipe: commands on its descriptor 3,
answers and events on 4, each message JSON ended by a NUL byte): no port,
no socket, nothing that another user could reach. The browser's profile,
home and temporary files are in a folder of its own, removed at the end,
and the browser is ended with everything it started."""

import fcntl
import json
import os
import queue
import shutil
import signal
import subprocess
import threading
import time

from shortpath import socket_dir

CHROMIUM = "chromium"


class Browser:
    def __init__(self):
        # A short path: chromium's own sockets live in its profile.
        self.folder = socket_dir("tally-cr-")
        home = os.path.join(self.folder, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home, TMPDIR=self.folder,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        argv = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--hide-scrollbars",
                f"--user-data-dir={os.path.join(self.folder, 'profile')}",
                "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")  # chromium refuses root in its sandbox
        to_child, self.commands = os.pipe()
        self.answers, from_child = os.pipe()
        # above 4, so that putting one at 3 never overwrites the other
        for fd in (to_child, from_child):
            high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
            os.close(fd)
            to_child, from_child = (high, from_child) if fd == to_child else (to_child, high)

        def descriptors():
            os.dup2(to_child, 3)
            os.dup2(from_child, 4)

        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env, start_new_session=True,
                                     preexec_fn=descriptors, pass_fds=(3, 4))
        os.close(to_child)
        os.close(from_child)
        self.log = []
        threading.Thread(target=lambda: self.log.extend(self.proc.stderr), daemon=True).start()
        self.next_id = 0
        self.replies = {}
        self.events = queue.Queue()
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf = b""
        with os.fdopen(self.answers, "rb", buffering=0) as f:
            while True:
                chunk = f.read(1 << 16)
                if not chunk:
                    break
                buf += chunk
                *messages, buf = buf.split(b"\0")
                for m in messages:
                    msg = json.loads(m)
                    if "id" in msg:
                        with self.lock:
                            self.replies[msg["id"]] = msg
                            self.lock.notify_all()
                    else:
                        self.events.put(msg)
        with self.lock:
            self.replies[None] = "closed"
            self.lock.notify_all()

    def post(self, method, params=None, session=None):
        """Sends a command; returns its id, to wait for with reply()."""
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.commands, json.dumps(msg).encode() + b"\0")
        return self.next_id

    def reply(self, ident, timeout=60):
        end = time.monotonic() + timeout
        with self.lock:
            while ident not in self.replies:
                if None in self.replies:
                    raise AssertionError("chromium went away: " + b"".join(self.log).decode())
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no answer to command {ident} in {timeout} s")
                self.lock.wait(left)
            msg = self.replies.pop(ident)
        if "error" in msg:
            raise AssertionError(f"DevTools: {msg['error']}")
        return msg["result"]

    def send(self, method, params=None, session=None, timeout=60):
        return self.reply(self.post(method, params, session), timeout)

    def event(self, method, session=None, timeout=60, keep=None):
        """The next event named method (of the session), the others before
        it handed to keep (a list) or dropped."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {method} in {timeout} s")
            try:
                msg = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if msg["method"] == method and (session is None or msg.get("sessionId") == session):
                return msg["params"]
            if keep is not None:
                keep.append(msg)

    def page(self):
        """A new tab, attached: its session id."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        return self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def close(self):
        try:
            self.post("Browser.close")
            self.proc.wait(timeout=10)
        except Exception:
            pass
        try:  # whatever it started and left behind
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        os.close(self.commands)
        shutil.rmtree(self.folder, ignore_errors=True)
