"""The tools the tests need, each with its Debian package. A test or class
that needs tools says so by the marker needs (@pytest.mark.needs("gdb"),
or a module's pytestmark): where one is missing it is skipped, naming the
tool and its package (under CI=true it fails instead, so that CI never
passes by skipping; tests/conftest.py). Run as a script, it says before the
tests what this machine lacks: each missing tool with its package and the
tests that will not run all their cases without it, and a right the
terminal tests miss; nothing when nothing lacks.

A tool is a command (looked for on PATH), a file's path (Wine's loader), or
one of Python's modules named in MODULES (imported by the Python that runs
the tests).

Usage: needs.py [BUILD [TEST=MODULE...]]: the build folder, for the hint at
the end, and the build's tests, each with what pytest runs for it (a
module, or a module's class: test_debugger.py::Loops). Without tests,
every test module here, under its own name."""

import glob
import importlib.util
import io
import contextlib
import os
import shutil
import sys

import pytest

IN_CI = os.environ.get("CI", "").lower() == "true"

# Debian's package for each tool a test may need, the one table of them
# (test_packages checks each against dpkg where it is installed).
PACKAGES = {"gdb": "gdb", "valgrind": "valgrind", "callgrind_annotate": "valgrind",
            "tmux": "tmux", "screen": "screen", "readelf": "binutils", "objdump": "binutils",
            "groff": "groff-base", "less": "less", "pdftotext": "poppler-utils",
            "clang-format": "clang-format", "lldb-14": "lldb-14", "lldb-vscode-14": "lldb-14",
            "llvm-dwarfdump-14": "llvm-14", "pyflakes3": "pyflakes3",
            "wine64": "wine64", "strace": "strace", "x86_64-w64-mingw32-gdb": "gdb-mingw-w64",
            "gdbserver.exe": "gdb-mingw-w64-target",
            "x86_64-w64-mingw32-objdump": "binutils-mingw-w64-x86-64", "node": "nodejs",
            "nm": "binutils", "npm": "npm", "chromium": "chromium", "dosbox": "dosbox",
            "dosbox-debug": "dosbox-debug", "nasm": "nasm", "llvm-pdbutil-14": "llvm-14",
            "llvm-readobj-14": "llvm-14", "llvm-objdump-14": "llvm-14", "clang-cl-14": "clang-14",
            "ninja": "ninja-build", "mdir": "mtools", "mformat": "mtools",
            "mcopy": "mtools", "sha256sum": "coreutils", "x86_64-w64-mingw32-g++-posix": "g++-mingw-w64-x86-64-posix"}

# The Python modules a test may need, each with Debian's package: Debian's
# /usr/bin/python3 imports them (the build chooses it to run the tests).
MODULES = {"PIL": "python3-pil", "seccomp": "python3-seccomp", "psutil": "python3-psutil"}

# ctest reads this status as "skipped".
SKIPPED = 77

HERE = os.path.dirname(os.path.abspath(__file__))


def package(tool):
    """The Debian package of a tool (a command, a file's path or a module)."""
    name = os.path.basename(tool)
    return MODULES.get(name) or PACKAGES.get(name, name)


def not_found(tool):
    """Why a test that needs tool (a command, a file's path or a module) did
    not run."""
    return f"{os.path.basename(tool)} not found (apt-get install {package(tool)})"


def missing(tool):
    """Why a test that needs tool cannot run here, or None when it can: a
    module is imported, a path (Wine's loader) looked for where it says, a
    command on PATH."""
    if tool in MODULES:
        there = importlib.util.find_spec(tool) is not None
    else:
        there = os.path.exists(tool) if os.sep in tool else shutil.which(tool)
    return None if there else not_found(tool)


def cannot_run(reason):
    """This test cannot run here, for reason: skipped, or failed under
    CI=true."""
    if IN_CI:
        pytest.fail(reason, pytrace=False)
    pytest.skip(reason)


def wanted(item):
    """The tools a collected test needs, by its markers."""
    return [tool for mark in item.iter_markers("needs") for tool in mark.args]


class Collected:
    """A pytest plugin that keeps the tests collected."""

    def __init__(self):
        self.items = []

    def pytest_collection_finish(self, session):
        self.items = list(session.items)


def test_name(path):
    """The ctest name of a test module."""
    stem = os.path.splitext(os.path.basename(path))[0]
    return "format" if stem == "check_format" else stem


def tests(pairs):
    """The tests, each with what pytest runs for it."""
    if pairs:
        return [(test, os.path.join(HERE, module))
                for test, _, module in (pair.partition("=") for pair in pairs)]
    paths = glob.glob(os.path.join(HERE, "test_*.py")) + [os.path.join(HERE, "check_format.py")]
    return [(test_name(path), path) for path in sorted(paths)]


def main():
    here = tests(sys.argv[2:])
    plugin = Collected()
    modules = sorted({p.partition("::")[0] for _, p in here
                      if os.path.basename(p).startswith(("test_", "check_"))})
    with contextlib.redirect_stdout(io.StringIO()):
        pytest.main(["--collect-only", "-q", "-c", os.path.join(HERE, "pytest.ini"), *modules],
                    plugins=[plugin])
    users = {}  # missing tool: the tests that need it
    for test, path in here:
        module, _, cls = path.partition("::")
        if not os.path.basename(module).startswith(("test_", "check_")):  # a script: its NEEDS
            found = importlib.util.spec_from_file_location("script", module)
            script = importlib.util.module_from_spec(found)
            found.loader.exec_module(script)
            for tool in script.NEEDS:
                if missing(tool):
                    users.setdefault(tool, set()).add(test)
            continue
        for item in plugin.items:
            if str(item.path) != module or (cls and item.nodeid.split("::")[1] != cls):
                continue
            for tool in wanted(item):
                if missing(tool):
                    users.setdefault(tool, set()).add(test)
    lines = [f"  {not_found(tool)}: {', '.join(sorted(users[tool]))}"
             for tool in sorted(users, key=os.path.basename)]
    from terminals import can_give_back

    if "test_console_keys" in dict(here) and not can_give_back():
        lines.append("  keys cannot be given back to a terminal here (dev.tty.legacy_tiocsti=0,"
                     " and not root): test_console_keys")
    if not lines:
        return
    source = os.path.dirname(HERE)
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "build/default"))
    if build.startswith(source + os.sep):
        build = os.path.relpath(build, source)
    then = "fail" if IN_CI else "are reported as skipped"
    say = [f"Tests that cannot run all their cases here, and {then}:", *lines]
    if users:
        packages = sorted({package(tool) for tool in users})
        say.append(f"  to install the tools: apt-get update && apt-get install {' '.join(packages)}")
    say.append(f"  what ran and what did not, and why: ctest --test-dir {build} -R NAME -V")
    print(*say, sep="\n", file=sys.stderr)


if __name__ == "__main__":
    main()
