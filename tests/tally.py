"""What the tests share: where the built programs and the sources are, the
primes worked out here by a sieve (independently of every version's own
method), and how a test module runs and says that a tool it needs is
missing."""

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
            "groff": "groff-base",
            "lldb-14": "lldb-14", "lldb-vscode-14": "lldb-14"}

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
    """A test or class that needs these tools on PATH: skipped, naming the
    tool, where one is missing; under CI (CI=true) it fails instead, so that
    CI never passes by skipping."""
    missing = [t for t in tools if shutil.which(t) is None]
    if not missing:
        return lambda thing: thing
    tool = missing[0]
    reason = f"{tool} not found (apt-get install {PACKAGES.get(tool, tool)})"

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
    """Runs the calling module's tests. Exits 0 when all passed, 1 when any
    failed, and SKIPPED when all that ran passed but a tool was missing."""
    prog = unittest.main(module="__main__", exit=False, verbosity=2)
    result = prog.result
    if not result.wasSuccessful():
        sys.exit(1)
    missing = sorted({reason for _, reason in result.skipped if "not found" in reason})
    if missing:
        print("skipped: " + "; ".join(missing), file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)


def readme_sessions(start, kind):
    """The debugger sessions of the README: a sh block whose line matching
    start (a pattern whose group is the version) starts the debugger on a
    program, then the blocks of kind up to the next sh block. Yields the
    program's version and the session as a list of (command, [expected]),
    the expected being the lines of # that follow the command."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```(\w*)\n(.*?)^```", f.read(), re.M | re.S)
    version = None
    steps = []
    for block, text in blocks + [("sh", "")]:
        if block == "sh":
            if version is not None:
                yield version, steps
            m = re.search(start, text, re.M)
            version = int(m.group(1)) if m else None
            steps = []
        elif block == kind and version is not None:
            for line in text.splitlines():
                if line.startswith("#"):
                    steps[-1][1].append(line[1:].strip())
                elif line.strip():
                    steps.append((line.strip(), []))


def socket_dir(prefix):
    """A new temporary folder for a socket: under TMPDIR where the socket's
    path stays within what the system allows (108 bytes), else under /tmp.
    The caller removes it."""
    base = tempfile.gettempdir()
    if len(os.path.join(base, prefix + "x" * 8, "socket-name-x")) > 100:
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)
