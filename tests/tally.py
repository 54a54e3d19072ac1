"""What the tests share: where the built programs and the sources are, the
primes worked out here by a sieve (independently of every version's own
method), and how a test module runs and says that a tool it needs is
missing."""

import contextlib
import os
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
            "tmux": "tmux", "screen": "screen", "readelf": "binutils", "groff": "groff-base",
            "wine64": "wine64", "strace": "strace", "x86_64-w64-mingw32-gdb": "gdb-mingw-w64",
            "gdbserver.exe": "gdb-mingw-w64-target"}

# Wine's own 64-bit loader, called directly: the wine command is a shell
# script, and a POSIX shell drops variables such as 87 whose names are no
# shell names.
WINE64 = os.environ.get("TALLY_WINE64", "/usr/lib/wine/wine64")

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


def wine_missing():
    """Why Windows programs cannot run here, or None."""
    if not os.access(WINE64, os.X_OK):
        return f"wine64 not found (apt-get install {PACKAGES['wine64']})"
    return None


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
