"""The layout of the C++ sources is clang-format's (.clang-format), and
every test method of the Python tests can run: none is defined inside a
function, none is replaced by a later one of the same name, none follows
a return or raise that ends its block."""

import ast
import glob
import os
import shutil
import subprocess
import sys

from tally import IN_CI, SKIPPED, SOURCE, not_found

FOLDERS = ("versions", "runtime", "console", "tests")

# The statements after which nothing in the same block runs.
ENDS = (ast.Return, ast.Raise, ast.Continue, ast.Break)


def ends(stmt):
    """The line of the return or raise after which nothing that follows
    stmt in its block runs, or None: stmt itself, or the one that ends a
    with block, both branches of an if, or a try and all its handlers."""
    if isinstance(stmt, ENDS):
        return stmt.lineno

    def last(body):
        lines = [ends(s) for s in body]
        return next((line for line in lines if line is not None), None)

    if isinstance(stmt, (ast.With, ast.AsyncWith)):
        return last(stmt.body)
    if isinstance(stmt, ast.If):
        body, orelse = last(stmt.body), last(stmt.orelse)
        return body if body is not None and orelse is not None else None
    if isinstance(stmt, ast.Try):
        if last(stmt.finalbody) is not None:
            return last(stmt.finalbody)
        lines = [last(stmt.body)] + [last(h.body) for h in stmt.handlers]
        return lines[0] if None not in lines else None
    return None


def unreachable_tests(source, filename="<source>"):
    """The test methods (test_*) of this Python source that unittest can
    never run, each as (line, name, why), in the order of the source."""
    found = []

    def block(body, function):
        seen = {}  # the test defs of this block by name, to find those replaced
        ended = None  # the line of a return or raise that ends this block
        for stmt in body:
            if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef)):
                name = stmt.name
                if name.startswith("test_"):
                    if ended is not None:
                        found.append((stmt.lineno, name, f"after line {ended}, which ends its block"))
                    elif function is not None:
                        found.append((stmt.lineno, name, f"inside the function {function}"))
                    if name in seen:
                        found.append((seen[name], name, f"replaced by the def on line {stmt.lineno}"))
                    seen[name] = stmt.lineno
                block(stmt.body, name)
            elif isinstance(stmt, ast.ClassDef):
                block(stmt.body, function)
            else:
                if ended is None:
                    ended = ends(stmt)
                # The blocks of if, for, while, with and try, in the same
                # function; a return in one of them ends that one alone.
                for field in ("body", "orelse", "finalbody"):
                    inner = getattr(stmt, field, None)
                    if isinstance(inner, list) and inner and isinstance(inner[0], ast.stmt):
                        block(inner, function)
                for handler in getattr(stmt, "handlers", []):
                    block(handler.body, function)
                for case in getattr(stmt, "cases", []):
                    block(case.body, function)

    block(ast.parse(source, filename).body, None)
    return sorted(found)


def check_tests():
    """Says on stderr which test methods cannot run; True when none."""
    clean = True
    for path in sorted(glob.glob(os.path.join(SOURCE, "tests", "*.py"))):
        with open(path) as f:
            source = f.read()
        for line, name, why in unreachable_tests(source, path):
            rel = os.path.relpath(path, SOURCE)
            print(f"{rel}:{line}: {name} never runs: {why}", file=sys.stderr)
            clean = False
    return clean


def main():
    tests_ok = check_tests()
    tool = shutil.which("clang-format")
    if tool is None:
        print(f"format: the Python tests checked; not run: the C++ layout: {not_found('clang-format')}",
              file=sys.stderr)
        sys.exit(1 if IN_CI or not tests_ok else SKIPPED)
    files = sorted(f for d in FOLDERS for pattern in ("*.cpp", "*.h")
                   for f in glob.glob(os.path.join(SOURCE, d, pattern)))
    result = subprocess.run([tool, "--dry-run", "--Werror", *files], timeout=50)
    sys.exit(result.returncode or (0 if tests_ok else 1))


if __name__ == "__main__":
    main()
