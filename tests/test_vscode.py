"""The editor's configurations: .vscode/launch.json and tasks.json agree
with the programs and the presets, and the lldb configuration driven through
lldb-vscode over the Debug Adapter Protocol, as an editor drives it, shows
what a learner should see. The gdb configurations' commands run in gdb."""

import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from tally import BIN, PRIMES, SOURCE, main, program, require
from test_debugger import NO_DEBUG_FILES
from test_lldb import lldb_env

ADAPTER = "lldb-vscode-14"
WAIT = 60  # seconds for any one reply, with room for a loaded machine


def load(name):
    with open(os.path.join(SOURCE, ".vscode", name)) as f:
        return json.load(f)


def configuration(name):
    return next(c for c in load("launch.json")["configurations"] if c["name"] == name)


def built(path):
    """A configuration's program in the build under test."""
    return os.path.join(BIN, os.path.basename(path))


def source_line(version, text):
    with open(os.path.join(SOURCE, "versions", f"tally{version}.cpp")) as f:
        return next(k for k, line in enumerate(f, 1) if line.strip() == text)


class Configurations(unittest.TestCase):
    def test_every_program_in_both_debuggers_built_first(self):
        confs = load("launch.json")["configurations"]
        tasks = {t["label"]: t for t in load("tasks.json")["tasks"]}
        with open(os.path.join(SOURCE, "CMakePresets.json")) as f:
            presets = {p["name"] for p in json.load(f)["buildPresets"]}
        for debugger, kind, build in (("gdb", "cppdbg", "default"), ("lldb", "lldb-vscode", "clang")):
            mine = [c for c in confs if c["type"] == kind]
            names = {c["name"] for c in mine}
            want = {f"{debugger}: tally{v}" for v in range(7)}
            want |= {f"{debugger}: tally{v} 87=N" for v in (2, 3)}
            self.assertEqual(names, want)
            for c in mine:
                with self.subTest(name=c["name"]):
                    version = re.search(r"tally(\d)", c["name"]).group(1)
                    self.assertEqual(c["program"], f"${{workspaceFolder}}/build/{build}/tally{version}")
                    task = tasks[c["preLaunchTask"]]
                    # the build runs the preset the program comes from, configured first
                    self.assertEqual(task["args"], ["--build", "--preset", build])
                    self.assertIn(build, presets)
                    self.assertEqual(tasks[task["dependsOn"]]["args"], ["--preset", build])
                    env = c.get("env", c.get("environment"))
                    self.assertEqual(bool(env), "87=N" in c["name"])


class Adapter:
    """A Debug Adapter Protocol client over the adapter's standard input and
    output."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.seq = 0
        self.buffer = b""
        self.output = []  # the program's output, as the debug console shows it

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=WAIT)
        self.proc.stdin.close()
        self.proc.stdout.close()

    def send(self, command, **arguments):
        self.seq += 1
        body = json.dumps({"seq": self.seq, "type": "request", "command": command,
                           "arguments": arguments}).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()
        return self.seq

    def message(self, deadline):
        while True:
            head, sep, rest = self.buffer.partition(b"\r\n\r\n")
            if sep:
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                if len(rest) >= length:
                    self.buffer = rest[length:]
                    return json.loads(rest[:length])
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(left, 0))
            if not ready:
                raise AssertionError(f"{ADAPTER} sent nothing for {WAIT} seconds")
            data = os.read(self.proc.stdout.fileno(), 65536)
            if not data:
                raise AssertionError(f"{ADAPTER} ended")
            self.buffer += data

    def wait(self, test):
        """The first message that passes test; the program's output on the
        way is kept."""
        deadline = time.monotonic() + WAIT
        while True:
            m = self.message(deadline)
            if m.get("event") == "output" and m["body"].get("category") == "stdout":
                self.output.append(m["body"]["output"])
            if test(m):
                return m

    def request(self, command, **arguments):
        seq = self.send(command, **arguments)
        reply = self.wait(lambda m: m.get("type") == "response" and m.get("request_seq") == seq)
        if not reply["success"]:
            raise AssertionError(f"{command}: {reply.get('message')}")
        return reply.get("body", {})

    def event(self, name):
        return self.wait(lambda m: m.get("event") == name).get("body", {})


@require(ADAPTER)
class LldbVscode(unittest.TestCase):
    def start(self, name):
        """The adapter, initialized and launching the named configuration's
        program, arguments and environment, as the editor does."""
        c = configuration(name)
        tmp = tempfile.mkdtemp(prefix="tally-dap-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        dap = Adapter([ADAPTER], lldb_env(tmp))
        self.addCleanup(dap.close)
        caps = dap.request("initialize", clientID="tally-test", adapterID="lldb-vscode",
                           linesStartAt1=True, columnsStartAt1=True, pathFormat="path")
        self.assertTrue(caps.get("supportsConditionalBreakpoints"))
        dap.request("launch", program=built(c["program"]), args=c["args"], env=c["env"],
                    cwd=SOURCE, runInTerminal=c["runInTerminal"])
        dap.event("initialized")
        return dap

    def locals_(self, dap, frame):
        scopes = dap.request("scopes", frameId=frame)["scopes"]
        ref = next(s for s in scopes if s["name"] == "Locals")["variablesReference"]
        return {v["name"]: v["value"] for v in dap.request("variables", variablesReference=ref)["variables"]}

    def test_a_conditional_breakpoint_in_prime_then_a_step(self):
        dap = self.start("lldb: tally3")
        path = os.path.join(SOURCE, "versions", "tally3.cpp")
        first = source_line(3, "limit = root(n);")
        # 49, a square as the README's 961 is, and early: every call of
        # prime before it is a stop at which lldb evaluates the condition.
        set_ = dap.request("setBreakpoints", source={"path": path},
                           breakpoints=[{"line": first, "condition": "n == 49"}])
        self.assertTrue(set_["breakpoints"][0]["verified"])
        dap.request("configurationDone")
        stopped = dap.event("stopped")
        self.assertEqual(stopped["reason"], "breakpoint")
        thread = stopped["threadId"]
        frames = dap.request("stackTrace", threadId=thread)["stackFrames"]
        self.assertEqual([(f["name"], f["source"]["path"], f["line"]) for f in frames[:1]],
                         [("prime(short)", path, first)])
        self.assertEqual(frames[1]["name"], "main")
        # the list so far: every prime below 49, one a line
        listed = "".join(dap.output).split()
        self.assertEqual(listed, [str(p) for p in PRIMES if p < 49])
        here = frames[0]["id"]
        seen = self.locals_(dap, here)
        self.assertEqual(sorted(seen), ["i", "limit", "n"])
        self.assertEqual(seen["n"], "49")
        self.assertEqual(dap.request("evaluate", expression="prime(997)", frameId=here,
                                     context="repl")["result"], "1")
        dap.request("next", threadId=thread)
        self.assertEqual(dap.event("stopped")["reason"], "step")
        frames = dap.request("stackTrace", threadId=thread)["stackFrames"]
        self.assertEqual(frames[0]["line"], first + 1)
        self.assertEqual(self.locals_(dap, frames[0]["id"])["limit"], "7")
        dap.request("disconnect", terminateDebuggee=True)
        self.assertEqual(dap.proc.wait(timeout=WAIT), 0)

    def test_the_configuration_s_environment_reaches_the_program(self):
        # Under 87=N the square root is the emulation's; without, the unit's.
        for name, emulated in (("lldb: tally3 87=N", True), ("lldb: tally3", False)):
            with self.subTest(name=name):
                dap = self.start(name)
                dap.request("setFunctionBreakpoints", breakpoints=[{"name": "softsqrt"}])
                dap.request("configurationDone")
                if emulated:
                    stopped = dap.event("stopped")
                    frames = dap.request("stackTrace", threadId=stopped["threadId"])["stackFrames"]
                    names = [f["name"] for f in frames]
                    self.assertTrue(any(n.startswith("softsqrt") for n in names), names)
                    dap.request("disconnect", terminateDebuggee=True)
                else:
                    self.assertEqual(dap.event("exited")["exitCode"], 0)
                    self.assertEqual(len("".join(dap.output).split()), len(PRIMES))
                    dap.request("disconnect")


@require("gdb")
class GdbConfigurations(unittest.TestCase):
    def test_the_setup_commands_and_environment_in_gdb(self):
        # What the C/C++ extension passes to gdb: its set-up commands, then
        # the environment; the emulation's root is reached only under 87=N.
        for name, emulated in (("gdb: tally2 87=N", True), ("gdb: tally2", False)):
            with self.subTest(name=name):
                c = configuration(name)
                argv = ["gdb", "-q", "-batch", "-nx", *NO_DEBUG_FILES]
                for s in c["setupCommands"]:
                    argv += ["-ex", s["text"]]
                for e in c["environment"]:
                    argv += ["-ex", f"set environment {e['name']} {e['value']}"]
                argv += ["-ex", "break softsqrt", "-ex", "run > /dev/null", "-ex", "bt 1",
                         built(c["program"])]
                out = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=120,
                                     env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0")).stdout
                self.assertEqual("#0  softsqrt" in out, emulated, out)
                self.assertEqual("exited normally" in out, not emulated, out)


if __name__ == "__main__":
    main()
