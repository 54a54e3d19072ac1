"""The tests' one driver of a browser: Debian's chromium, headless, over its
DevTools protocol on a pair of pipes (--remote-debugging-pipe: commands on
its descriptor 3, replies and events on 4, each a JSON message ended by a
NUL byte): no port and no socket that another user could reach.

Its home, profile, XDG folders and TMPDIR are one short folder of its own
(shortpath.socket_dir: chromium keeps a socket in TMPDIR, whose path may
not be long), removed at the end; --no-sandbox only as root, where chromium
will not start in its sandbox. At the end it is ended with all it started.

One loop reads what it says: a reply is kept by its id until asked for, an
event in order until a wait takes it (event) or its tab's are taken (take);
no wait lasts more than TIMEOUT seconds. Threads may drive tabs side by
side, a tab each: one of them at a time reads for all, the others wait for
what it reads, and a command is written whole."""

import base64
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import threading
import time

from shortpath import socket_dir

CHROMIUM = "chromium"
TIMEOUT = 120  # seconds for one reply or event, on a slow and busy machine


class Browser:
    def __init__(self):
        self.folder = socket_dir("tally-cr-")
        home = os.path.join(self.folder, "home")
        env = dict(os.environ, HOME=home, TMPDIR=self.folder, XDG_RUNTIME_DIR=self.folder,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        argv = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--hide-scrollbars",
                f"--user-data-dir={os.path.join(self.folder, 'profile')}",
                "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        # chromium's ends of the pipes above 9, so that putting one at 3
        # never overwrites the other
        theirs_in, self._to = os.pipe()
        self._from, theirs_out = os.pipe()
        theirs = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (theirs_in, theirs_out)]
        for fd in (theirs_in, theirs_out):
            os.close(fd)

        def descriptors():
            os.dup2(theirs[0], 3)
            os.dup2(theirs[1], 4)

        self._log = os.path.join(self.folder, "chromium.log")
        with open(self._log, "wb") as log:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         env=env, pass_fds=(3, 4), preexec_fn=descriptors,
                                         start_new_session=True)
        for fd in theirs:
            os.close(fd)
        self._buffer, self._id, self._methods, self._replies = b"", 0, {}, {}
        self.events = []  # the events not yet taken, in the order they came
        # The replies, the events and the buffer are the lock's; a thread
        # that reads does so without it, the others wait on it.
        self._lock = threading.Condition(threading.Lock())
        self._reading = False
        self._writing = threading.Lock()

    def _read(self, deadline):
        """What chromium has said by the deadline, into the replies and the
        events; false if it said nothing. Called with the lock held, and
        by one thread at a time: it lets the lock go while it waits."""
        self._reading = True
        self._lock.release()
        try:
            ready = select.select([self._from], [], [], max(0, deadline - time.monotonic()))[0]
            chunk = os.read(self._from, 1 << 20) if ready else None
        finally:
            self._lock.acquire()
            self._reading = False
            self._lock.notify_all()
        if chunk is None:
            return False
        if not chunk:
            with open(self._log, errors="replace") as f:
                said = f.read()[-2000:]
            raise RuntimeError(f"chromium ended; it said: {said}")
        *messages, self._buffer = (self._buffer + chunk).split(b"\0")
        for text in messages:
            message = json.loads(text)
            if "id" in message:
                self._replies[message["id"]] = message
            else:
                self.events.append(message)
        return True

    def _until(self, what, found):
        """What found() finds, reading until it finds something, or waiting
        while another thread reads."""
        deadline = time.monotonic() + TIMEOUT
        with self._lock:
            while (it := found()) is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{what}: nothing from chromium in {TIMEOUT} s")
                if self._reading:
                    self._lock.wait(left)
                else:
                    self._read(deadline)
            return it

    def post(self, method, session=None, **params):
        """Sends a command (to a tab's session, if named); its id, for reply."""
        with self._lock:
            self._id += 1
            ident = self._id
            self._methods[ident] = method
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        with self._writing:  # whole, though longer than the pipe takes at once
            while data:
                data = data[os.write(self._to, data):]
        return ident

    def reply(self, ident):
        """The result of the command of that id, when it comes."""
        with self._lock:
            method = self._methods.pop(ident)
        message = self._until(method, lambda: self._replies.pop(ident, None))
        if "error" in message:
            raise RuntimeError(f"{method}: {message['error']}")
        return message["result"]

    def call(self, method, session=None, **params):
        """Sends a command and waits for its result."""
        return self.reply(self.post(method, session, **params))

    def event(self, method, session=None):
        """The parameters of the next event named method (of the session, if
        named), taken from the events; the others stay, in order."""
        def first():
            for k, e in enumerate(self.events):
                if e["method"] == method and (session is None or e.get("sessionId") == session):
                    return self.events.pop(k)["params"]
            return None

        return self._until(method, first)

    def take(self, session):
        """The events of a tab that have come, taken from the events: those
        read so far, and what is there to read unless another thread is
        reading it (what a tab's page said before a reply to that tab is
        read before the reply)."""
        with self._lock:
            while not self._reading and self._read(time.monotonic()):
                pass
            mine = [e for e in self.events if e.get("sessionId") == session]
            self.events = [e for e in self.events if e.get("sessionId") != session]
            return mine

    def tab(self, *domains):
        """A new tab, with its Page, Runtime and Log events and those of the
        domains named: its session. A tab costs a process: one for many
        pages."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log") + domains:
            self.call(f"{domain}.enable", session)
        return session

    def load(self, session, url, width, height=900):
        """Loads a page in the tab, its window width by height px on a
        screen, and waits until the page and all in it have loaded; the
        events of the page before it are dropped."""
        self.call("Emulation.setDeviceMetricsOverride", session, width=width, height=height,
                  deviceScaleFactor=1, mobile=False)
        self.call("Emulation.setEmulatedMedia", session, media="")
        self.take(session)
        self.call("Page.navigate", session, url=url)
        self.event("Page.loadEventFired", session)

    def evaluate(self, session, expression):
        """The value of a JavaScript expression in the tab, a promise's once
        it is kept."""
        result = self.call("Runtime.evaluate", session, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(result["exceptionDetails"])
        return result["result"].get("value")

    def screenshot(self, session, path):
        """The tab's whole page, as tall as it is, into a PNG file (packed
        for speed: the same pixels)."""
        self.call("Page.bringToFront", session)
        data = self.call("Page.captureScreenshot", session, format="png",
                         captureBeyondViewport=True, optimizeForSpeed=True)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.post("Browser.close")
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            pass
        try:  # whatever it started and left behind
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        os.close(self._to)
        os.close(self._from)
        shutil.rmtree(self.folder, ignore_errors=True)


def console(events):
    """What a tab's page wrote to its console, among these events: each
    call of console, each error thrown (its first line) and each entry of
    the browser's log."""
    said = []
    for e in events:
        p = e["params"]
        if e["method"] == "Runtime.consoleAPICalled":
            said.append(" ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
        elif e["method"] == "Runtime.exceptionThrown":
            details = p["exceptionDetails"]
            said.append(details.get("exception", {}).get("description", details["text"])
                        .splitlines()[0])
        elif e["method"] == "Log.entryAdded":
            said.append(p["entry"]["text"])
    return said
