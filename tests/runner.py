"""How a test module runs: the tools it needs, each with its Debian package;
a test whose tool is missing skipped, naming it (failing instead under
CI=true); and, at the end, which tests ran and why each other did not.

A tool is a command (looked for on PATH), a file's path (Wine's loader), or
one of Python's modules named in MODULES (imported by the Python that runs
the tests). Tests ask for their tools through require(), missing() or
shutil.which(), naming each by a string or a constant, so that needs.py
finds them."""

import importlib.util
import os
import shutil
import sys
import unittest

IN_CI = os.environ.get("CI", "").lower() == "true"

# Debian's package for each tool a test may need.
PACKAGES = {"gdb": "gdb", "valgrind": "valgrind", "callgrind_annotate": "valgrind",
            "tmux": "tmux", "screen": "screen", "readelf": "binutils", "objdump": "binutils",
            "groff": "groff-base", "less": "less", "pdftotext": "poppler-utils",
            "clang-format": "clang-format", "lldb-14": "lldb-14", "lldb-vscode-14": "lldb-14",
            "wine64": "wine64", "strace": "strace", "x86_64-w64-mingw32-gdb": "gdb-mingw-w64",
            "gdbserver.exe": "gdb-mingw-w64-target",
            "x86_64-w64-mingw32-objdump": "binutils-mingw-w64-x86-64", "node": "nodejs",
            "nm": "binutils", "mdir": "mtools", "sha256sum": "coreutils"}

# The Python modules a test may need, each with Debian's package: Debian's
# /usr/bin/python3 imports them (the build chooses it to run the tests).
MODULES = {"PIL": "python3-pil", "seccomp": "python3-seccomp"}

# ctest reads this status as "skipped".
SKIPPED = 77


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


class MissingTool(unittest.SkipTest):
    pass


def require(*tools):
    """A test or class that needs these tools (commands on PATH, paths or
    modules): skipped, naming the tool, where one is missing; under CI
    (CI=true) it fails instead, so that CI never passes by skipping."""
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
