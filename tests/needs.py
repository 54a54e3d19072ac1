"""What the tests need that this machine lacks: each tool that a test
module asks for (require("tool"), shutil.which("tool")) and is not on PATH,
with its Debian package and the tests that will not run all their cases
without it, and a right the terminal tests miss. Said by the configure step
and again by ctest before the tests, so that a skip is explained where the
user reads the test command's output. Says nothing when nothing lacks.
Usage: needs.py [BUILD], the build folder, for the hint at the end."""

import ast
import glob
import os
import shutil
import sys

from tally import HERE, IN_CI, PACKAGES, SOURCE, not_found


def wanted(path):
    """The tools this module asks for by name."""
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    # names the module gives to strings (LLDB = "lldb-14")
    named = {t.id: node.value.value for node in tree.body if isinstance(node, ast.Assign)
             and isinstance(node.value, ast.Constant) and isinstance(node.value.value, str)
             for t in node.targets if isinstance(t, ast.Name)}
    for node in ast.walk(tree):
        if isinstance(node, ast.Call):
            func = node.func
            name = func.id if isinstance(func, ast.Name) else getattr(func, "attr", "")
            if name in ("require", "which"):
                for arg in node.args:
                    if isinstance(arg, ast.Constant) and isinstance(arg.value, str):
                        yield arg.value
                    elif isinstance(arg, ast.Name) and arg.id in named:
                        yield named[arg.id]


def test_name(path):
    """The ctest name of a test module."""
    stem = os.path.splitext(os.path.basename(path))[0]
    return "format" if stem == "check_format" else stem


def main():
    users = {}  # missing tool: the tests that need it
    for path in sorted(glob.glob(os.path.join(HERE, "*.py"))):
        if os.path.basename(path) in ("tally.py", "needs.py"):
            continue
        for tool in sorted(set(wanted(path))):
            if shutil.which(tool) is None:
                users.setdefault(tool, []).append(test_name(path))
    lines = [f"  {not_found(tool)}: {', '.join(tests)}" for tool, tests in users.items()]
    from terminals import can_give_back  # noqa: E402

    if not can_give_back():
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
        packages = sorted({PACKAGES.get(tool, tool) for tool in users})
        say.append(f"  to install the tools: apt-get update && apt-get install {' '.join(packages)}")
    say.append(f"  what ran and what did not, and why: ctest --test-dir {build} -R NAME -V")
    print(*say, sep="\n", file=sys.stderr)


if __name__ == "__main__":
    main()
