"""The layout of the C++ sources is clang-format's (.clang-format); the
Python of the tests and tools is clean by pyflakes (no unused import or
name, no test replaced by a later one of the same name, no undefined
name); and every test method of the Python tests can run: none is defined
inside a function, none follows a return or raise that ends its block, and
every class of a module that ctest runs a class at a time is named there.
The last two are checked here by hand: pyflakes and pytest's collection
pass over both without a word."""

import ast
import glob
import os
import re
import subprocess

import pytest

from tally import SOURCE

pytestmark = pytest.mark.format

FOLDERS = ("versions", "runtime", "console", "tests")  # and every folder below them
PYTHON = [os.path.join(SOURCE, "tests"), os.path.join(SOURCE, "tools")]  # and below them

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
        ended = None  # the line of a return or raise that ends this block
        for stmt in body:
            if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef)):
                name = stmt.name
                if name.startswith("test_"):
                    if ended is not None:
                        found.append((stmt.lineno, name, f"after line {ended}, which ends its block"))
                    elif function is not None:
                        found.append((stmt.lineno, name, f"inside the function {function}"))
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
        if len(words) > 2 and words[0] in sources:
            named = set(words[2:])
            found += [(words[0], c) for c in classes_with_tests(sources[words[0]]) if c not in named]
    for m in re.finditer(r"^\s*tally_pytest\((\w+)[^)]*?CLASSES\s+([\w\s]+?)\s*(?:\b(?:ENVIRONMENT|TIMEOUT|MODULE)\b|\))",
                         cmake, re.M):
        words = [m.group(1)] + m.group(2).split()
        if words[0] in sources:
            named = set(words[1:])
            found += [(words[0], c) for c in classes_with_tests(sources[words[0]]) if c not in named]
    return found


def check_tests():
    """The test methods that cannot run, each said on a line."""
    said = []
    sources = {}
    for path in sorted(glob.glob(os.path.join(SOURCE, "tests", "*.py"))):
        with open(path) as f:
            source = f.read()
        sources[os.path.splitext(os.path.basename(path))[0]] = source
        for line, name, why in unreachable_tests(source, path):
            said.append(f"{os.path.relpath(path, SOURCE)}:{line}: {name} never runs: {why}")
    with open(os.path.join(SOURCE, "tests", "CMakeLists.txt")) as f:
        cmake = f.read()
    for module, name in unregistered_classes(cmake, sources):
        said.append(f"tests/{module}.py: {name} never runs: tests/CMakeLists.txt registers the"
                    f" module's classes one by one and does not name it")
    return said


def test_every_test_method_can_run():
    said = check_tests()
    assert not said, "\n".join(said)


@pytest.mark.needs("pyflakes3")
def test_the_python_is_clean_by_pyflakes():
    result = subprocess.run(["pyflakes3", *PYTHON], capture_output=True, text=True, timeout=50)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")


@pytest.mark.needs("clang-format")
def test_the_cpp_layout_is_clang_format_s():
    files = sorted({f for d in FOLDERS for pattern in ("*.cpp", "*.h")
                    for f in glob.glob(os.path.join(SOURCE, d, "**", pattern), recursive=True)})
    # the DOS build's standard headers, named as the C++ library's are, without a suffix
    files += sorted(glob.glob(os.path.join(SOURCE, "runtime", "dos", "include", "c*")))
    result = subprocess.run(["clang-format", "--dry-run", "--Werror", *files], capture_output=True,
                            text=True, timeout=50)
    assert result.returncode == 0, result.stderr
