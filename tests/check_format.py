"""The layout of the C++ sources is clang-format's (.clang-format), and
every test method of the Python tests can run: none is defined inside a
function, none is replaced by a later one of the same name, none follows
a return or raise that ends its block."""

import ast
import glob
import os
import re
import shutil
import subprocess
import sys

from runner import IN_CI, SKIPPED, not_found
from tally import SOURCE

FOLDERS = ("versions", "runtime", "console", "tests")  # and every folder below them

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


def classes_with_tests(source):
    """The names of the classes of this Python source that hold test
    methods, their own or a base class's of the same source."""
    classes = {node.name: node for node in ast.parse(source).body if isinstance(node, ast.ClassDef)}

    def has_tests(name, seen=()):
        node = classes.get(name)
        if node is None or name in seen:
            return False
        if any(isinstance(s, ast.FunctionDef) and s.name.startswith("test_") for s in node.body):
            return True
        return any(isinstance(b, ast.Name) and has_tests(b.id, seen + (name,)) for b in node.bases)

    # a base class that only others derive from runs in them
    bases = {b.id for node in classes.values() for b in node.bases if isinstance(b, ast.Name)}
    return sorted(name for name in classes if has_tests(name) and name not in bases)


def unregistered_classes(cmake, sources):
    """For each module that tests/CMakeLists.txt registers a class at a
    time (tally_python_test(NAME LABEL TIMEOUT CLASS...)), the classes with
    tests that it does not name, as (module, class); sources maps a module's
    name to its source."""
    found = []
    for m in re.finditer(r"^\s*tally_python_test\(([^)]*)\)", cmake, re.M):
        words = m.group(1).split()
        if len(words) > 3 and words[0] in sources:
            named = set(words[3:])
            found += [(words[0], c) for c in classes_with_tests(sources[words[0]]) if c not in named]
    return found


def check_tests():
    """Says on stderr which test methods cannot run; True when none."""
    clean = True
    sources = {}
    for path in sorted(glob.glob(os.path.join(SOURCE, "tests", "*.py"))):
        with open(path) as f:
            source = f.read()
        sources[os.path.splitext(os.path.basename(path))[0]] = source
        for line, name, why in unreachable_tests(source, path):
            rel = os.path.relpath(path, SOURCE)
            print(f"{rel}:{line}: {name} never runs: {why}", file=sys.stderr)
            clean = False
    with open(os.path.join(SOURCE, "tests", "CMakeLists.txt")) as f:
        cmake = f.read()
    for module, name in unregistered_classes(cmake, sources):
        print(f"tests/{module}.py: {name} never runs: tests/CMakeLists.txt registers the"
              f" module's classes one by one and does not name it", file=sys.stderr)
        clean = False
    return clean


def main():
    tests_ok = check_tests()
    tool = shutil.which("clang-format")
    if tool is None:
        print(f"format: the Python tests checked; not run: the C++ layout: {not_found('clang-format')}",
              file=sys.stderr)
        sys.exit(1 if IN_CI or not tests_ok else SKIPPED)
    files = sorted({f for d in FOLDERS for pattern in ("*.cpp", "*.h")
                    for f in glob.glob(os.path.join(SOURCE, d, "**", pattern), recursive=True)})
    result = subprocess.run([tool, "--dry-run", "--Werror", *files], timeout=50)
    sys.exit(result.returncode or (0 if tests_ok else 1))


if __name__ == "__main__":
    main()
