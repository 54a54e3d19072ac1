"""Debian's chromium, headless, driven through its DevTools protocol on a
pair of pipes (--remote-debugging-pipe): no port and no socket of its own.

Its home, profile and temporary files are in a folder of the caller's; its
TMPDIR, where it makes a socket that keeps one browser per profile, is a
short folder (tally.socket_dir), so that a long TMPDIR does not make the
socket's path too long. --no-sandbox only as root, where chromium will not
start with its sandbox."""

import base64
import json
import os
import select
import shutil
import signal
import subprocess

from shortpath import socket_dir

CHROMIUM = "chromium"
TIMEOUT = 120  # seconds for one answer, on a slow and busy machine


class Browser:
    def __init__(self, folder):
        self.folder = folder
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        self.sockets = socket_dir("tally-chromium-")
        env = dict(os.environ, HOME=home, TMPDIR=self.sockets,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        argv = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-quic",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--hide-scrollbars",
                f"--user-data-dir={os.path.join(folder, 'profile')}",
                "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        to_it, self._theirs_in = os.pipe()  # we write, chromium reads as its fd 3
        self._theirs_out, from_it = os.pipe()  # chromium writes as its fd 4, we read
        ours = (to_it, from_it)

        def pipes():
            os.dup2(ours[0], 3)
            os.dup2(ours[1], 4)

        self.log = open(os.path.join(folder, "chromium.log"), "w")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log, env=env, pass_fds=(3, 4),
                                     preexec_fn=pipes, start_new_session=True)
        os.close(to_it)
        os.close(from_it)
        self._buffer, self._id, self.events, self._session = b"", 0, [], None

    def call(self, method, session=None, **params):
        """Sends a command; its result. The events that come meanwhile are
        kept in events."""
        self._id += 1
        message = {"id": self._id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._theirs_in, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self._buffer:
                if not select.select([self._theirs_out], [], [], TIMEOUT)[0]:
                    raise TimeoutError(f"{method}: no answer in {TIMEOUT} s")
                chunk = os.read(self._theirs_out, 1 << 20)
                if not chunk:
                    raise EOFError(f"chromium ended: see {self.log.name}")
                self._buffer += chunk
            text, _, self._buffer = self._buffer.partition(b"\0")
            reply = json.loads(text)
            if reply.get("id") != self._id:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise RuntimeError(f"{method}: {reply['error']}")
            return reply["result"]

    def tab(self, width, height=900):
        """The one tab, its window this wide and the screen its medium; its
        session. A tab of its own for each page costs a process each."""
        if self._session is None:
            target = self.call("Target.createTarget", url="about:blank")["targetId"]
            self._session = self.call("Target.attachToTarget", targetId=target,
                                      flatten=True)["sessionId"]
            for domain in ("Page", "Runtime", "Log"):
                self.call(f"{domain}.enable", self._session)
        self.call("Emulation.setDeviceMetricsOverride", self._session, width=width,
                  height=height, deviceScaleFactor=1, mobile=False)
        self.call("Emulation.setEmulatedMedia", self._session, media="")
        return self._session

    def load(self, session, url):
        """Loads a page and waits until it and everything in it has loaded;
        what the page before it said is forgotten."""
        self.events = []
        self.call("Page.navigate", session, url=url)
        while not any(e.get("method") == "Page.loadEventFired" and e.get("sessionId") == session
                      for e in self.events):
            self.call("Runtime.evaluate", session, expression="0")
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", session, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(result["exceptionDetails"])
        return result["result"].get("value")

    def screenshot(self, session, path):
        """The whole page, as tall as it is, into a PNG file."""
        data = self.call("Page.captureScreenshot", session, format="png",
                         captureBeyondViewport=True)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def pdf(self, session, path):
        data = self.call("Page.printToPDF", session, printBackground=True,
                         displayHeaderFooter=False)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def console(self, session):
        """What the pages of a tab wrote to the console, and their errors."""
        said = []
        for e in self.events:
            if e.get("sessionId") != session:
                continue
            if e.get("method") == "Runtime.consoleAPICalled":
                said.append(" ".join(str(a.get("value", a.get("description")))
                                     for a in e["params"]["args"]))
            elif e.get("method") == "Runtime.exceptionThrown":
                details = e["params"]["exceptionDetails"]
                said.append(details.get("exception", {}).get("description", details["text"])
                            .splitlines()[0])
            elif e.get("method") == "Log.entryAdded":
                said.append(e["params"]["entry"]["text"])
        return said

    def close(self):
        try:
            self.call("Browser.close")
            self.proc.wait(timeout=30)
        except (OSError, EOFError, RuntimeError, subprocess.TimeoutExpired):
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        finally:
            os.close(self._theirs_in)
            os.close(self._theirs_out)
            self.log.close()
            shutil.rmtree(self.sockets, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
