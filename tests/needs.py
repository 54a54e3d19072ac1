"""What the tests need that this machine lacks: each tool that a test asks
for and is not here, with its Debian package and the tests that will not
run all their cases without it, and a right the terminal tests miss. Said by
the configure step and again by ctest before the tests, so that a skip is
explained where the user reads the test command's output. Says nothing when
nothing lacks.

A test asks for a tool through require(), missing() (tests/runner.py) or
shutil.which(), and names it by a string, by a constant of its module or by
one of a helper's here (WINE64, of wine.py): the tools are read from each
module's source.

Usage: needs.py [BUILD [TEST=MODULE...]]: the build folder, for the hint at
the end, and the build's tests, each with the module that runs it. Without
tests, every test module here, under its own test name."""

import ast
import glob
import importlib
import os
import sys

from runner import IN_CI, missing, not_found, package
from tally import HERE, SOURCE

ASKING = ("require", "missing", "which")  # the calls that ask for a tool


def wanted(path):
    """The tools this module asks for by name."""
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    # the strings that the module names (LLDB = "lldb-14"), its own or a
    # helper's (from wine import WINE64; import wine, then wine.WINE64)
    named, helpers = {}, {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Constant):
            named.update((t.id, node.value.value) for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.ImportFrom) and helper(node.module):
            module = importlib.import_module(node.module)
            named.update((a.asname or a.name, getattr(module, a.name, None)) for a in node.names)
        elif isinstance(node, ast.Import):
            helpers.update((a.asname or a.name, a.name) for a in node.names if helper(a.name))

    def value(arg):
        if isinstance(arg, ast.Constant):
            return arg.value
        if isinstance(arg, ast.Name):
            return named.get(arg.id)
        if isinstance(arg, ast.Attribute) and getattr(arg.value, "id", "") in helpers:
            return getattr(importlib.import_module(helpers[arg.value.id]), arg.attr, None)
        return None

    for node in ast.walk(tree):
        if isinstance(node, ast.Call):
            func = node.func
            name = func.id if isinstance(func, ast.Name) else getattr(func, "attr", "")
            if name in ASKING:
                yield from (v for v in map(value, node.args) if isinstance(v, str))


def helper(name):
    """Whether name is one of the tests' helper modules (not a test)."""
    return (name is not None and not name.startswith("test_")
            and os.path.exists(os.path.join(HERE, f"{name}.py")))


def test_name(path):
    """The ctest name of a test module."""
    stem = os.path.splitext(os.path.basename(path))[0]
    return "format" if stem == "check_format" else stem


def tests(pairs):
    """The tests, each with the path of the module that runs it."""
    if pairs:
        return [(test, os.path.join(HERE, module))
                for test, _, module in (pair.partition("=") for pair in pairs)]
    paths = glob.glob(os.path.join(HERE, "test_*.py")) + [os.path.join(HERE, "check_format.py")]
    return [(test_name(path), path) for path in sorted(paths)]


def main():
    users = {}  # missing tool: the tests that need it
    here = tests(sys.argv[2:])
    for test, path in here:
        for tool in set(wanted(path)):
            if missing(tool):
                users.setdefault(tool, []).append(test)
    lines = [f"  {not_found(tool)}: {', '.join(sorted(users[tool]))}"
             for tool in sorted(users, key=os.path.basename)]
    from terminals import can_give_back  # noqa: E402

    if "test_console_keys" in dict(here) and not can_give_back():
        lines.append("  keys cannot be given back to a terminal here (dev.tty.legacy_tiocsti=0,"
                     " and not root): test_console_keys")
    if not lines:
        return
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build/default"))
    if build.startswith(SOURCE + os.sep):
        build = os.path.relpath(build, SOURCE)
    then = "fail" if IN_CI else "are reported as skipped"
    say = [f"Tests that cannot run all their cases here, and {then}:", *lines]
    if users:
        packages = sorted({package(tool) for tool in users})
        say.append(f"  to install the tools: apt-get update && apt-get install {' '.join(packages)}")
    say.append(f"  what ran and what did not, and why: ctest --test-dir {build} -R NAME -V")
    print(*say, sep="\n", file=sys.stderr)


if __name__ == "__main__":
    main()
