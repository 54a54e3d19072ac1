"""The editor's configurations: .vscode/launch.json, tasks.json and
settings.json. Each configuration is resolved as the editor resolves it, for
every choice of its pick lists, and must agree with the programs, the tasks
and the presets. The lldb configuration is driven through the adapter that
the settings name, over the Debug Adapter Protocol, as the editor drives it,
the program on a terminal; the gdb configuration's commands and environment
run in gdb, the program on a terminal too."""

import concurrent.futures
import copy
import fnmatch
import itertools
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import pytest

import faketerm  # tools/faketerm.py
from debuggers import NO_DEBUG_FILES, compiled, lldb_env
from tally import BIN, SOURCE
from tally.series import PRIMES, expected_output
from terminals import drawn

pytestmark = pytest.mark.debugger

ADAPTER = "lldb-vscode-14"
WAIT = 60  # seconds for any one reply, with room for a loaded machine
# what the C++ runtime writes as the adapter aborts on its thread never joined
TEARDOWN = {"terminate called without an active exception", "pure virtual method called",
            "terminate called recursively"}

# The debug types of the extensions that users install: the C/C++ extension
# (gdb, and on Windows Visual Studio's debugger) and LLDB DAP.
TYPES = ("cppdbg", "lldb-dap", "cppvsdbg")
# The debug type that runs on Windows only, and the header folder of MSYS2's
# UCRT64 as a program built there names it
WINDOWS_ONLY = ("cppvsdbg",)
MSYS2_HEADER = "C:/msys64/ucrt64/include/stdio.h"
PROGRAMS = [f"tally{v}" for v in range(7)]
ROOTED = ("tally2", "tally3")  # the programs that take their square root from the platform
COLS, ROWS = 80, 25  # the terminal the programs run on

VARIABLE = re.compile(r"\$\{([^}]*)\}")


def load(name):
    with open(os.path.join(SOURCE, name)) as f:
        return json.load(f)


def files():
    """The editor's three files, as read."""
    return {name: load(os.path.join(".vscode", name))
            for name in ("launch.json", "tasks.json", "settings.json")}


def configuration(kind, launch=None):
    """The configuration of this debug type, unresolved."""
    launch = launch or load(".vscode/launch.json")
    return next(c for c in launch["configurations"] if c.get("type") == kind)


def built(path):
    """A configuration's program in the build under test."""
    return os.path.join(BIN, os.path.basename(path))


def base_env():
    """This process's environment, without a variable 87 of the user's."""
    return {k: v for k, v in os.environ.items() if k != "87"}


class Unresolved(Exception):
    pass


def resolve(value, picks):
    """value with each ${...} replaced as the editor replaces it, in every
    string at any depth; picks: what was chosen in each pick list, by input
    id. A variable that cannot be replaced here is an error."""
    if isinstance(value, dict):
        return {resolve(k, picks): resolve(v, picks) for k, v in value.items()}
    if isinstance(value, list):
        return [resolve(v, picks) for v in value]
    if not isinstance(value, str):
        return value
    fixed = {"workspaceFolder": SOURCE, "workspaceFolderBasename": os.path.basename(SOURCE),
             "userHome": os.path.expanduser("~"), "pathSeparator": os.sep, "/": os.sep}

    def one(m):
        name = m.group(1)
        if name.startswith("input:"):
            if name[6:] not in picks:
                raise Unresolved(f"unknown input {name[6:]}")
            return picks[name[6:]]
        if name.startswith("env:"):
            return os.environ.get(name[4:], "")
        if name not in fixed:
            raise Unresolved(f"unknown variable {name}")
        return fixed[name]

    return VARIABLE.sub(one, value)


def input_ids(value):
    """The ids of the inputs that value asks for."""
    if isinstance(value, dict):
        return set().union(*map(input_ids, value.values()), *map(input_ids, value))
    if isinstance(value, list):
        return set().union(*map(input_ids, value))
    if isinstance(value, str):
        return {m[6:] for m in VARIABLE.findall(value) if m.startswith("input:")}
    return set()


def values(choice):
    """The values of a pick list's options, each a string or {label, value}."""
    return [o["value"] if isinstance(o, dict) else o for o in choice.get("options", [])]


def variants(conf, launch=None):
    """Every way to fill in the pick lists that conf asks for, as the ids'
    values, for the inputs that launch.json has."""
    launch = launch or load(".vscode/launch.json")
    inputs = {i["id"]: i for i in launch.get("inputs", [])}
    ids = sorted(input_ids(conf) & inputs.keys())
    for chosen in itertools.product(*(values(inputs[i]) for i in ids)):
        yield dict(zip(ids, chosen))


def environment(conf):
    """The variables a resolved configuration sets for its program."""
    if conf["type"] == "cppdbg":
        return {e["name"]: e["value"] for e in conf.get("environment", [])}
    return dict(e.partition("=")[::2] for e in conf.get("env", []))


def emulated(env):
    """Whether the platform's square root is the emulation's under env: 87
    set, to a value that does not start with Y or y."""
    return "87" in env and not env["87"].startswith(("Y", "y"))


def preset(presets, kind, name, field):
    """A field of a preset, or of the presets it inherits from, as CMake
    takes it: the first of them, in order, that has it."""
    p = next((p for p in presets[kind] if p["name"] == name), None)
    if p is None:
        return None
    if field in p:
        return p[field]
    parents = p.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = preset(presets, kind, parent, field)
        if value is not None:
            return value
    return None


def on_windows(conf, tasks, presets, say):
    """The checks of a configuration as VS Code takes it on Windows: its
    windows block over the rest, a build preset that configures there, the
    program in that build with .exe, and a console window of its own for
    tally5 and tally6 (the programs refuse a console that nobody sees)."""
    c = dict(conf, **conf.get("windows", {}))
    c.pop("windows", None)
    label = c.get("preLaunchTask")
    args = tasks.get(label, {}).get("args", [])
    name = args[2] if args[:2] == ["--build", "--preset"] and len(args) == 3 else None
    if name not in {p["name"] for p in presets["buildPresets"]}:
        say(f"on Windows: preLaunchTask {label!r} builds no preset")
        return
    configure = preset(presets, "buildPresets", name, "configurePreset")
    condition = preset(presets, "configurePresets", configure, "condition") or {}
    if condition.get("type") != "equals" or condition.get("rhs") != "Windows":
        say(f"on Windows: preLaunchTask {label!r} builds {configure}, no preset of a Windows host")
    if tasks.get(tasks[label].get("dependsOn"), {}).get("args") != ["--preset", configure]:
        say(f"on Windows: preLaunchTask {label!r} does not configure {configure} first")
    folder = preset(presets, "configurePresets", configure, "binaryDir")
    folder = folder.replace("${sourceDir}", SOURCE).replace("${presetName}", configure)
    reached = set()
    for picks in variants(c):
        r = resolve(c, picks)
        program = r.get("program", "")
        if os.path.dirname(program) != folder or not program.endswith(".exe"):
            say(f"on Windows: {program}: not a .exe in {folder}")
        reached.add(os.path.basename(program).removesuffix(".exe"))
    if reached != set(PROGRAMS):
        say(f"on Windows: the programs {sorted(reached)}")
    if c["type"] == "cppvsdbg" and c.get("console") not in ("externalTerminal", "newExternalWindow"):
        say(f"on Windows: console {c.get('console')!r}: tally5 and tally6 need a console window")
    if c["type"] == "cppdbg":
        if c.get("externalConsole") is not True:
            say("on Windows: no externalConsole: tally5 and tally6 need a console window")
        if os.path.basename(c.get("miDebuggerPath", "")) != "gdb.exe":
            say(f"on Windows: miDebuggerPath {c.get('miDebuggerPath')!r}: not MinGW's gdb.exe")
        skips = [m.group(1) for s in c.get("setupCommands", [])
                 for m in [re.match(r"skip -gfi (\S+)$", s.get("text", ""))] if m]
        if not any(fnmatch.fnmatch(MSYS2_HEADER, g) for g in skips):
            say(f"on Windows: no skip of MSYS2's headers ({MSYS2_HEADER})")


def problems(launch, tasks, settings):
    """What is wrong with the editor's files, a line each; nothing when all
    is right."""
    found = []
    presets = load("CMakePresets.json")
    builds = {p["name"] for p in presets["buildPresets"]}
    tests = {p["name"] for p in presets["testPresets"]}
    tasks = {t["label"]: t for t in tasks["tasks"]}
    inputs = {i["id"]: i for i in launch.get("inputs", [])}
    used = set()
    for conf in launch["configurations"]:
        def say(text):
            found.append(f"{conf.get('name')}: {text}")

        kind = conf.get("type")
        if kind not in TYPES:
            say(f"type {kind}: no extension that users install has it")
            continue
        if kind in WINDOWS_ONLY or "windows" in conf:
            on_windows(conf, tasks, presets, say)
        if kind in WINDOWS_ONLY:
            used |= input_ids(conf)
            continue
        if conf.get("request") != "launch":
            say(f"request {conf.get('request')}, not launch")
        ids = input_ids(conf)
        used |= ids
        for i in sorted(ids - inputs.keys()):
            say(f"unknown input {i}")
        label = conf.get("preLaunchTask")
        if label not in tasks:
            say(f"preLaunchTask {label!r}: tasks.json has no such task")
            continue
        # the build runs a preset, configured first; the program is in its folder
        args = tasks[label].get("args", [])
        name = args[2] if args[:2] == ["--build", "--preset"] and len(args) == 3 else None
        if name not in builds:
            say(f"preLaunchTask {label!r} builds no preset: {args}")
            continue
        configure = preset(presets, "buildPresets", name, "configurePreset")
        first = tasks.get(tasks[label].get("dependsOn"), {})
        if first.get("args") != ["--preset", configure]:
            say(f"preLaunchTask {label!r} does not configure {configure} first")
        folder = preset(presets, "configurePresets", configure, "binaryDir")
        folder = folder.replace("${sourceDir}", SOURCE).replace("${presetName}", configure)
        reached, roots = set(), set()
        for picks in variants(conf, launch):
            try:
                c = resolve(conf, picks)
            except Unresolved as e:
                say(str(e))
                break
            program = c.get("program", "")
            if os.path.dirname(program) != folder:
                say(f"{program}: not in {folder}, the folder that {label!r} builds")
            if not os.access(built(program), os.X_OK):
                say(f"{program}: no such program in the build")
            if c.get("cwd") != SOURCE:
                say(f"cwd {c.get('cwd')}, not the checkout")
            reached.add(os.path.basename(program))
            roots.add(emulated(environment(c)))
            # tally5 and tally6 write onto a terminal: the C/C++ extension
            # gives gdb's program one; LLDB DAP, when asked
            if kind == "lldb-dap" and c.get("runInTerminal") is not True:
                say(f"{os.path.basename(program)} not run on a terminal (runInTerminal)")
        for p in PROGRAMS:
            if p not in reached:
                say(f"{p} is not in the pick list")
        if roots != {False, True}:
            say("87 is not offered both ways: Y for the floating-point unit, N for the emulation")
    for i, choice in inputs.items():
        if choice.get("type") != "pickString" or not values(choice):
            found.append(f"input {i}: not a pick list with options")
        elif "default" in choice and choice["default"] not in values(choice):
            found.append(f"input {i}: the default {choice['default']!r} is no option")
        if i not in used:
            found.append(f"input {i}: no configuration uses it")
    if any(c.get("type") == "lldb-dap" for c in launch["configurations"]):
        path = settings.get("lldb-dap.executable-path", "")
        if not os.path.isabs(path) or os.path.basename(path) != ADAPTER:
            found.append(f"lldb-dap.executable-path {path!r}: not the full path of {ADAPTER}")
    # each test task runs its preset's tests with the preset's settings (jobs)
    for label, task in tasks.items():
        if task.get("command") == "ctest":
            args = task.get("args", [])
            if len(args) != 2 or args[0] != "--preset" or args[1] not in tests:
                found.append(f"{label}: ctest {' '.join(args)}: not a test preset alone")
            elif task.get("dependsOn") != f"build: {args[1]}":
                found.append(f"{label}: does not build {args[1]} first")
    return found


class Configurations(unittest.TestCase):
    def test_the_files_as_written(self):
        self.assertEqual(problems(*files().values()), [])
        # one configuration for each debugger
        kinds = [c["type"] for c in load(".vscode/launch.json")["configurations"]]
        self.assertEqual(sorted(kinds), sorted(TYPES))

    def test_a_fault_in_them_is_found(self):
        def edit(kind, **fields):
            return lambda f: configuration(kind, f["launch.json"]).update(fields)

        def options(i, change):
            return lambda f: change(next(c for c in f["launch.json"]["inputs"]
                                         if c["id"] == i)["options"])

        def ctest(*more):
            return lambda f: next(t for t in f["tasks.json"]["tasks"]
                                  if t["label"] == "test: default")["args"].extend(more)

        cases = [
            # what is wrong, the change that makes it so, what must be said
            ("an old debug type", edit("lldb-dap", type="lldb-vscode"), "type lldb-vscode"),
            ("a program not built", options("program", lambda o: o.append("tally7")),
             "tally7: no such program"),
            ("a program left out", options("program", lambda o: o.remove("tally6")),
             "tally6 is not in the pick list"),
            ("an unknown input", edit("cppdbg", program="${workspaceFolder}/build/default/"
                                                        "${input:prog}"), "unknown input prog"),
            ("an unknown variable", edit("lldb-dap", cwd="${workspaceDir}"),
             "unknown variable workspaceDir"),
            ("a task that tasks.json lacks", edit("cppdbg", preLaunchTask="build: gcc"),
             "'build: gcc': tasks.json has no such task"),
            ("another build's program", edit("lldb-dap", preLaunchTask="build: default"),
             "not in " + os.path.join(SOURCE, "build", "default")),
            ("87 one way only", options("sqrt", lambda o: o.pop()), "87 is not offered"),
            ("tally5 off the terminal", edit("lldb-dap", runInTerminal=False),
             "tally5 not run on a terminal"),
            ("ctest with jobs of its own", ctest("-j4"), "ctest --preset default -j4"),
            ("Visual Studio's debugger in VS Code's pane",
             edit("cppvsdbg", console="internalConsole"), "console 'internalConsole'"),
            ("the Linux build's program on Windows",
             edit("cppvsdbg", program="${workspaceFolder}/build/default/${input:program}"),
             "not a .exe in"),
            ("MinGW's gdb in VS Code's pane",
             lambda f: configuration("cppdbg", f["launch.json"])["windows"].update(
                 externalConsole=False), "no externalConsole"),
            ("Debian's headers skipped, not MSYS2's",
             lambda f: configuration("cppdbg", f["launch.json"])["windows"]["setupCommands"][0]
             .update(text="skip -gfi */mingw-w64/include/*"), "no skip of MSYS2's headers"),
            ("a Linux preset built on Windows",
             lambda f: configuration("cppvsdbg", f["launch.json"]).update(
                 preLaunchTask="build: default"), "no preset of a Windows host"),
            ("the adapter by name only",
             lambda f: f["settings.json"].update({"lldb-dap.executable-path": ADAPTER}),
             "lldb-dap.executable-path"),
        ]
        for what, change, said in cases:
            with self.subTest(what):
                broken = copy.deepcopy(files())
                change(broken)
                found = problems(*broken.values())
                self.assertTrue(any(said in p for p in found), found)


def every_choice(test, kind, run):
    """run(resolved configuration, picks, root) for every choice in the pick
    lists of the configuration of this debug type, side by side (as many
    at once as there are CPUs to run them), each a subtest; root:
    whether the program should reach the emulation's root. The set of the
    roots.

    A program without the emulation (not in ROOTED) has no code that reads
    87: its choices differ in 87 alone, and their runs would be one run
    made again. It runs under one of them, the values of 87 taken in turn
    from one such program to the next, so that each value is passed to
    some program; run checks there that the program has no emulation to
    reach (its breakpoint on softsqrt finds none), which is why the other
    runs would be the same."""
    conf = configuration(kind)
    roots = set()
    chosen, alike = [], {}
    for picks in variants(conf):
        c = resolve(conf, picks)
        name = os.path.basename(c["program"])
        if name in ROOTED:
            chosen.append((c, picks))
        else:
            alike.setdefault(name, []).append((c, picks))
    for k, ways in enumerate(alike.values()):
        chosen.append(ways[k % len(ways)])
    workers = max(1, len(os.sched_getaffinity(0)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        runs = []
        for c, picks in chosen:
            root = os.path.basename(c["program"]) in ROOTED and emulated(environment(c))
            roots.add(root)
            runs.append((picks, pool.submit(run, c, picks, root)))
        for picks, done in runs:
            with test.subTest(**picks):
                done.result()
    return roots


def listed(test, name, output):
    """Checks a program's whole list on its terminal."""
    version = int(name[-1])
    if version < 5:
        test.assertEqual(output, expected_output(version))
    else:
        drawn(test, output, COLS, ROWS, 0, 0, version)


class Ended(AssertionError):
    """The adapter closed its output."""


class Adapter:
    """A Debug Adapter Protocol client over the adapter's standard input and
    output. While it waits, it keeps the terminal that it gave the program
    going (faketerm: what the program writes is kept, its questions
    answered)."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.seq = 0
        self.buffer = b""
        self.kept = []  # messages read that no wait has taken yet
        self.terminal = None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=WAIT)
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass  # a request left unwritten: the adapter had ended
        self.proc.stdout.close()

    def write(self, message):
        self.seq += 1
        body = json.dumps(dict(message, seq=self.seq)).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()
        return self.seq

    def send(self, command, **arguments):
        return self.write({"type": "request", "command": command, "arguments": arguments})

    def answer(self, request, **body):
        self.write({"type": "response", "request_seq": request["seq"],
                    "command": request["command"], "success": True, "body": body})

    def message(self, deadline):
        while True:
            head, sep, rest = self.buffer.partition(b"\r\n\r\n")
            if sep:
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                if len(rest) >= length:
                    self.buffer = rest[length:]
                    return json.loads(rest[:length])
            left = deadline - time.monotonic()
            watched = [self.proc.stdout] + ([self.terminal.master] if self.terminal else [])
            ready, _, _ = select.select(watched, [], [], max(left, 0))
            if not ready:
                raise AssertionError(f"{ADAPTER} sent nothing for {WAIT} seconds")
            if self.terminal and self.terminal.master in ready:
                self.terminal.pump(0.01)
            if self.proc.stdout in ready:
                data = os.read(self.proc.stdout.fileno(), 65536)
                if not data:
                    raise Ended(f"{ADAPTER} ended")
                self.buffer += data

    def wait(self, test):
        """The first message that passes test. The others are kept for a
        later wait: an event may come before the response to the request
        that caused it (a step's stopped event before the step's response)."""
        for k, m in enumerate(self.kept):
            if test(m):
                return self.kept.pop(k)
        deadline = time.monotonic() + WAIT
        while True:
            m = self.message(deadline)
            if test(m):
                return m
            self.kept.append(m)

    def request(self, command, **arguments):
        seq = self.send(command, **arguments)
        reply = self.wait(lambda m: m.get("type") == "response" and m.get("request_seq") == seq)
        if not reply["success"]:
            raise AssertionError(f"{command}: {reply.get('message')}")
        return reply.get("body", {})

    def event(self, name):
        return self.wait(lambda m: m.get("event") == name).get("body", {})

    def disconnect(self, **arguments):
        """Ends the session as the editor does; the adapter's status. The
        adapter reads requests until it has sent its terminated event: where
        the program ends (and the event is sent) while it answers a request,
        a continue, it reads no more and ends by itself, and then its thread
        of events, never joined, ends it with SIGABRT ("terminate called
        without an active exception", in an output event if that gets out
        first). That is the adapter's own fault as it ends, after the
        session: it counts as ending well (0), and only there: no answer to
        the disconnect, the terminated event sent and nothing after it but
        that abort's words."""
        try:
            self.request("disconnect", **arguments)
        except (Ended, BrokenPipeError):
            status = self.proc.wait(timeout=WAIT)
            left = self.kept + self.rest()
            ends = [k for k, m in enumerate(left) if m.get("event") == "terminated"]
            if ends:
                after = "".join(m["body"]["output"] if m.get("event") == "output" else json.dumps(m)
                                for m in left[ends[0] + 1:])
                if status == 0 or status == -signal.SIGABRT and set(after.splitlines()) <= TEARDOWN:
                    return 0
            raise AssertionError(f"{ADAPTER} ended with {status} before the disconnect: {left}")
        return self.proc.wait(timeout=WAIT)

    def rest(self):
        """The messages that the adapter sent before it ended, unread."""
        found = []
        deadline = time.monotonic() + WAIT
        try:
            while True:
                found.append(self.message(deadline))
        except Ended:
            return found


def shown(term):
    """All that the program has sent to its terminal so far."""
    term.pump(0.2)
    return term.output


@pytest.mark.needs(ADAPTER)
class LldbDap(unittest.TestCase):
    def start(self, picks):
        """The adapter that the settings name, initialized and launching the
        lldb configuration as resolved for picks, as the editor does: the
        program on a terminal (faketerm, 80 x 25, cursor top left) that it
        asks the editor for."""
        c = resolve(configuration("lldb-dap"), picks)
        path = load(".vscode/settings.json")["lldb-dap.executable-path"]
        self.assertTrue(os.access(path, os.X_OK), f"{path}: no such adapter here")
        tmp = tempfile.mkdtemp(prefix="tally-dap-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        env = {k: v for k, v in lldb_env(tmp).items() if k != "87"}
        # The adapter reads ~/.lldbinit: a home of the test's own, so that
        # no init file of the user's changes what it sees, and in it one
        # setting, the lldb sessions' own: the C library's separate debug
        # files (libc6-dbg) are not looked for. They cost the adapter 0.4 s
        # of CPU a session and change nothing that a session shows.
        with open(os.path.join(tmp, ".lldbinit"), "w") as f:
            f.write("settings set symbols.enable-external-lookup false\n")
        env["HOME"] = tmp
        dap = Adapter([path], env)
        self.addCleanup(dap.close)
        caps = dap.request("initialize", clientID="vscode", adapterID=c["type"],
                           linesStartAt1=True, columnsStartAt1=True, pathFormat="path",
                           supportsRunInTerminalRequest=True)
        self.assertTrue(caps.get("supportsConditionalBreakpoints"))
        # the editor sends the whole configuration as the launch's arguments
        seq = dap.send("launch", **dict(c, program=built(c["program"])))
        asked = dap.wait(lambda m: m.get("command") == "runInTerminal"
                         or m.get("request_seq") == seq)
        self.assertEqual(asked["type"], "request", asked)
        ask = asked["arguments"]
        # LeakSanitizer cannot run under a debugger. The program starts as
        # the adapter's launcher, which waits for the adapter to attach to
        # it, 20 s by default: on a busy machine the attach (it reads the
        # launcher's own large library) may take longer, and the launcher
        # is given as long as the test gives any reply.
        env = dict(base_env(), TERM="xterm", ASAN_OPTIONS="detect_leaks=0",
                   LLDB_VSCODE_RIT_TIMEOUT_IN_MS=str(WAIT * 1000), **ask.get("env", {}))
        term = faketerm.Terminal(ask["args"], cols=COLS, rows=ROWS, on_terminal=True,
                                 cwd=ask.get("cwd"), env=env)
        self.addCleanup(term.close)
        dap.terminal = term
        dap.answer(asked, processId=term.proc.pid)
        launched = dap.wait(lambda m: m.get("request_seq") == seq)
        self.assertTrue(launched["success"], launched)
        dap.event("initialized")
        return dap, term

    def locals_(self, dap, frame):
        scopes = dap.request("scopes", frameId=frame)["scopes"]
        ref = next(s for s in scopes if s["name"] == "Locals")["variablesReference"]
        found = dap.request("variables", variablesReference=ref)["variables"]
        return {v["name"]: v["value"] for v in found}

    def test_a_conditional_breakpoint_in_prime_then_a_step(self):
        conf = configuration("lldb-dap")
        picks = next(p for p in variants(conf)
                     if resolve(conf["program"], p).endswith("/tally3")
                     and not emulated(environment(resolve(conf, p))))
        dap, term = self.start(picks)
        path = os.path.join(SOURCE, "versions", "tally3.cpp")
        with open(path) as f:
            first = next(k for k, line in enumerate(f, 1) if line.strip() == "limit = root(n);")
        # 49, a square as the lesson's 961 is, and early: every call of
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
        # the list so far on the terminal: every prime below 49, one a line
        self.assertEqual(shown(term).split(), [str(p).encode() for p in PRIMES if p < 49])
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

    def test_every_choice_runs_its_program_to_the_end(self):
        # Every program and every 87; the emulation's root is reached only
        # in tally2 and tally3 under 87=N, and there in some choice.
        self.assertEqual(every_choice(self, "lldb-dap", self.run_to_the_end), {False, True})

    def run_to_the_end(self, c, picks, root):
        name = os.path.basename(c["program"])
        dap, term = self.start(picks)
        set_ = dap.request("setFunctionBreakpoints", breakpoints=[{"name": "softsqrt"}])
        # found in the programs that have the emulation, and only there
        self.assertEqual(set_["breakpoints"][0]["verified"], name in ROOTED, set_)
        dap.request("configurationDone")
        m = dap.wait(lambda m: m.get("event") in ("stopped", "exited"))
        if root:
            self.assertEqual(m["event"], "stopped", m)
            thread = m["body"]["threadId"]
            frames = dap.request("stackTrace", threadId=thread)["stackFrames"]
            self.assertTrue(frames[0]["name"].startswith("softsqrt"), frames[0])
            dap.request("setFunctionBreakpoints", breakpoints=[])
            dap.request("continue", threadId=thread)
            m = dap.wait(lambda m: m.get("event") == "exited")
        self.assertEqual(m.get("body"), {"exitCode": 0}, m)
        self.assertEqual(term.finish(WAIT), 0)
        listed(self, name, term.output)
        self.assertEqual(dap.disconnect(), 0)


@pytest.mark.needs("gdb")
class Gdb(unittest.TestCase):
    def test_every_choice_runs_its_program_to_the_end(self):
        # What the C/C++ extension has gdb do: its set-up commands, then the
        # environment, the program on a terminal (faketerm, 80 x 25, cursor
        # top left). The emulation's root is reached only in tally2 and
        # tally3 under 87=N, and there in some choice.
        self.assertEqual(every_choice(self, "cppdbg", self.run_to_the_end), {False, True})

    def run_to_the_end(self, c, picks, root):
        program = built(c["program"])
        name = os.path.basename(program)
        argv = [c["miDebuggerPath"], "-q", "-batch", "-nx", *NO_DEBUG_FILES]
        for s in c["setupCommands"]:
            argv += ["-ex", s["text"]]
        for e in c["environment"]:
            argv += ["-ex", f"set environment {e['name']} {e['value']}"]
        if name in ROOTED:
            argv += ["-ex", "break softsqrt", "-ex", "run", "-ex", "bt 1",
                     "-ex", "delete", "-ex", "continue"]
        else:
            # no emulation in the program, under any 87
            argv += ["-ex", "info address softsqrt", "-ex", "run"]
        # LeakSanitizer cannot run under a debugger. A shell that gdb
        # started the program with would drop 87, as dash does.
        env = dict(base_env(), TERM="xterm", ASAN_OPTIONS="detect_leaks=0", SHELL="/bin/sh",
                   **compiled("gdb"))
        with faketerm.Terminal(argv + [program], cols=COLS, rows=ROWS, env=env,
                               cwd=c["cwd"]) as term:
            term.finish(120)
            out = term.written().decode(errors="replace")
            self.assertEqual("#0  softsqrt" in out, root, out)
            if name not in ROOTED:
                self.assertIn('No symbol "softsqrt" in current context.', out)
            self.assertIn("exited normally", out)
            if name in ("tally5", "tally6"):
                listed(self, name, term.output)
            else:
                # gdb's own lines around it
                self.assertIn(expected_output(int(name[-1])).decode(), out)
