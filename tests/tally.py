"""What the tests share: where the built programs and the sources are, the
primes worked out here by a sieve (independently of every version's own
method), and how a test module runs and says that a tool it needs is
missing."""

import collections
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
BIN = os.path.abspath(os.environ.get("TALLY_BIN", os.path.join(SOURCE, "build", "default")))
SANITIZED = os.environ.get("TALLY_SANITIZE", "0") not in ("", "0", "OFF", "FALSE")
IN_CI = os.environ.get("CI", "").lower() == "true"

STDOUT_VERSIONS = range(0, 5)

# Debian's package for each tool a test may need.
PACKAGES = {"gdb": "gdb", "valgrind": "valgrind", "callgrind_annotate": "valgrind",
            "tmux": "tmux", "screen": "screen", "readelf": "binutils", "objdump": "binutils",
            "groff": "groff-base", "less": "less",
            "clang-format": "clang-format", "lldb-14": "lldb-14", "lldb-vscode-14": "lldb-14",
            "wine64": "wine64", "strace": "strace", "x86_64-w64-mingw32-gdb": "gdb-mingw-w64",
            "gdbserver.exe": "gdb-mingw-w64-target",
            "x86_64-w64-mingw32-objdump": "binutils-mingw-w64-x86-64"}

# Wine's own 64-bit loader, called directly: the wine command is a shell
# script, and a POSIX shell drops variables such as 87 whose names are no
# shell names.
WINE64 = os.environ.get("TALLY_WINE64", "/usr/lib/wine/wine64")


def package(tool):
    """The Debian package of a tool (a command, or a file's path)."""
    name = os.path.basename(tool)
    return PACKAGES.get(name, name)


def not_found(tool):
    """Why a test that needs tool (a command, or a file's path) did not run."""
    return f"{os.path.basename(tool)} not found (apt-get install {package(tool)})"


def missing(tool):
    """Why a test that needs tool cannot run here, or None when it can: a
    command is looked for on PATH, a path (Wine's loader) where it says.
    Tests ask for their tools through this, require() or shutil.which(),
    naming each by a string or a constant, so that needs.py finds them."""
    there = os.path.exists(tool) if os.sep in tool else shutil.which(tool)
    return None if there else not_found(tool)

# ctest reads this status as "skipped".
SKIPPED = 77


def program(version, optimized=False):
    return os.path.join(BIN, "optimized" if optimized else "", f"tally{version}")


def sieve(limit):
    composite = bytearray(limit + 1)
    found = []
    for n in range(2, limit + 1):
        if not composite[n]:
            found.append(n)
            composite[n * n :: n] = b"\1" * len(range(n * n, limit + 1, n))
    return found


PRIMES = sieve(1000)


def expected_output(version):
    """The exact bytes a standard-output version writes."""
    if version == 0:
        return "".join(f"prime {k} = {p}\n" for k, p in enumerate(PRIMES)).encode()
    return "".join(f"{p}\n" for p in PRIMES).encode()


def run(argv, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("timeout", 60)
    return subprocess.run(argv, **kw)


class MissingTool(unittest.SkipTest):
    pass


def require(*tools):
    """A test or class that needs these tools (commands on PATH, or paths):
    skipped, naming the tool, where one is missing; under CI (CI=true) it
    fails instead, so that CI never passes by skipping."""
    reasons = [r for r in map(missing, tools) if r]
    if not reasons:
        return lambda thing: thing
    reason = reasons[0]

    def needs_tool(thing):
        if isinstance(thing, type):
            def setUpClass(cls):
                if IN_CI:
                    raise AssertionError(reason)
                raise MissingTool(reason)
            thing.setUpClass = classmethod(setUpClass)
            return thing

        def test(*args, **kw):
            if IN_CI:
                raise AssertionError(reason)
            raise MissingTool(reason)
        test.__name__ = thing.__name__
        return test

    return needs_tool


def main():
    """Runs the calling module's tests. Exits 1 when any failed; SKIPPED
    when all that ran passed but some did not run, after saying which ran
    and why each of the others did not; 0 when all ran and passed."""
    class Program(unittest.TestProgram):
        def runTests(self):
            self.names = list(ids(self.test))  # the suite lets go of them as they run
            super().runTests()

    prog = Program(module="__main__", exit=False, verbosity=2)
    result = prog.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        print(skip_report(prog.names, result.skipped), file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)


def ids(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from ids(test)
        else:
            yield test.id().removeprefix("__main__.")


def skip_report(names, skipped):
    """Which of these tests ran and which did not, and why: a test skipped
    whole, a class skipped in its setUpClass, or some cases (subtests) of a
    test that ran the others."""

    def short(test_id):
        return test_id.removeprefix("__main__.")

    whole, part = {}, {}  # test name: reasons
    classes = set()  # the tests of classes skipped whole
    for test, reason in skipped:
        if isinstance(test, unittest.TestCase) and hasattr(test, "test_case"):
            part.setdefault(short(test.test_case.id()), []).append(f"{test._subDescription()}: {reason}")
        elif isinstance(test, unittest.TestCase):
            whole.setdefault(short(test.id()), []).append(reason)
        else:  # setUpClass (__main__.Name): every test of the class
            cls = short(str(test).split("(")[-1].rstrip(")"))
            tests = [n for n in names if n.startswith(cls + ".")]
            whole[f"{cls} ({len(tests)} test{'' if len(tests) == 1 else 's'})"] = [reason]
            classes.update(tests)
    ran = [n for n in names if n not in whole and n not in classes]
    module = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    lines = [f"{module}: {len(ran)} of {len(names)} tests ran"
             + (": " + ", ".join(n + (" (in part)" if n in part else "") for n in ran) if ran else "")]
    for name, reasons in whole.items():
        lines.append(f"  not run: {name}: {'; '.join(sorted(set(reasons)))}")
    for name, reasons in part.items():
        for reason in reasons:
            lines.append(f"  not run: {name} {reason}")
    return "\n".join(lines)


# The project's papers: the front page, then a file per lesson or topic in
# doc/. The tests take every session, sample and set-up line from these, so
# that each is run where it stands; a paper left off this list would go
# untested, which test_docs checks.
DOCS = ("README.md", "doc/gdb.md", "doc/lldb.md", "doc/vscode.md", "doc/profile.md",
        "doc/terminal.md", "doc/windows.md", "doc/dos.md", "doc/errors.md", "doc/maintainers.md")


def doc_text(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


def doc_blocks(name):
    """A paper's fenced blocks, in order, as (kind, text): kind is the word
    after the opening ``` (gdb, lldb, sh, text), or empty."""
    return re.findall(r"^```(\w*)\n(.*?)^```", doc_text(name), re.M | re.S)


def doc_line(pattern):
    """The first line of the papers that matches pattern, as a match."""
    for name in DOCS:
        found = re.search(pattern, doc_text(name), re.M)
        if found:
            return found
    raise AssertionError(f"no line of the papers matches {pattern!r}")


Session = collections.namedtuple("Session", "paper version steps")


def sessions(start, kind):
    """The debugger sessions of the papers: a sh block whose line matching
    start (a pattern whose group is the version) starts the debugger on a
    program, then the blocks of kind up to the next sh block of the same
    paper. Returns a Session for each, in the order of DOCS, its steps a
    list of (command, [expected]), the expected being the lines of # that
    follow the command. Raises AssertionError where there is none, or where
    a debugger is started with no session after it, so that a test never
    passes on no session at all."""
    found = []
    for name in DOCS:
        version = None
        steps = []
        for block, text in doc_blocks(name) + [("sh", "")]:
            if block == "sh":
                if version is not None:
                    if not steps:
                        raise AssertionError(f"{name}: tally{version} started with no session")
                    found.append(Session(name, version, steps))
                m = re.search(start, text, re.M)
                version = int(m.group(1)) if m else None
                steps = []
            elif block == kind and version is not None:
                for line in text.splitlines():
                    if line.startswith("#"):
                        steps[-1][1].append(line[1:].strip())
                    elif line.strip():
                        steps.append((line.strip(), []))
    if not found:
        raise AssertionError(f"no {kind} session in {', '.join(DOCS)}")
    return found


@contextlib.contextmanager
def wine_prefix():
    """A Wine prefix of its own under TMPDIR, and Wine's home and caches
    inside it, so that nothing lands in HOME: yields the environment to run
    Wine in (without a display, so that a console comes only from a
    terminal). Afterwards Wine's server for the prefix is stopped and the
    folder removed, whatever happened."""
    prefix = tempfile.mkdtemp(prefix="tally-wine-")
    home = os.path.join(prefix, "home")
    os.mkdir(home)
    env = dict(os.environ, WINEPREFIX=os.path.join(prefix, "wine"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), TALLY_WINE64=WINE64)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    try:
        yield env
    finally:
        server = os.path.join(os.path.dirname(WINE64), "wineserver")
        if os.access(server, os.X_OK):
            # -k ends the prefix's processes; the server itself then saves the
            # registry into the prefix as it goes, which -w waits for.
            for how in ("-k", "-w"):
                subprocess.run([server, how], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(prefix, ignore_errors=True)


def socket_dir(prefix):
    """A new temporary folder for a socket: under TMPDIR where the socket's
    path stays within what the system allows (108 bytes), else under /tmp.
    The caller removes it."""
    base = tempfile.gettempdir()
    if len(os.path.join(base, prefix + "x" * 8, "socket-name-x")) > 100:
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)
