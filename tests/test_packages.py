"""The Debian package that the tests name for each tool they need (the table
of tests/needs.py, which every skip line and the list before the tests
read), as Debian says it is (dpkg -S) wherever the tool is installed: a
wrong name sends whoever lacks the tool to apt-get for nothing."""

import importlib.util
import os
import shutil
import subprocess
import unittest

import pytest

from needs import MODULES, PACKAGES

pytestmark = [pytest.mark.format, pytest.mark.needs("dpkg")]


def places(tool):
    """Where tool is installed, as dpkg may have it listed: a command's path
    on PATH, each link it leads through and where it ends, each itself and
    as merged /usr names it (/usr/bin/bash is dpkg's /bin/bash), a module's
    file; None for a tool that is not on PATH (Wine's loader, gdbserver.exe),
    which dpkg is asked for by its name."""
    if tool in MODULES:
        module = importlib.util.find_spec(tool)
        return [module.origin] if module and module.origin else []
    found = shutil.which(tool)
    if not found:
        return None
    # each link on the way, as a PATH of links to the system's commands has
    # it: dpkg holds /usr/bin/nm in binutils, what it leads to in another
    paths = [found]
    while os.path.islink(paths[-1]) and len(paths) < 40:
        paths.append(os.path.normpath(os.path.join(os.path.dirname(paths[-1]),
                                                   os.readlink(paths[-1]))))
    paths.append(os.path.realpath(found))
    for path in list(paths):
        for merged in ("/usr/bin/", "/usr/sbin/", "/usr/lib/"):
            if path.startswith(merged):
                paths.append(path[len("/usr"):])
    return paths


def owners(arguments):
    """What dpkg -S says of each path or pattern: path: its packages, without
    their architecture. A path that no package holds is left out."""
    out = subprocess.run(["dpkg", "-S", *arguments], capture_output=True, text=True,
                         timeout=50).stdout
    held = {}
    for line in out.splitlines():
        if line.startswith("diversion "):
            continue
        packages, _, path = line.partition(": ")
        held.setdefault(path, set()).update(p.strip().split(":")[0] for p in packages.split(","))
    return held


def provided(package):
    """The packages that package provides (a packager's own build of a tool
    that Debian packs apart, as NodeSource's nodejs holds npm)."""
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Provides}", package],
                         capture_output=True, text=True, timeout=50).stdout
    return {p.strip().split()[0] for p in out.split(",") if p.strip()}


class Packages(unittest.TestCase):
    def test_each_installed_tool_is_in_the_package_named_for_it(self):
        tools = sorted(set(PACKAGES) | set(MODULES))
        where = {tool: places(tool) for tool in tools}
        asked = [p for paths in where.values() if paths for p in paths]
        asked += [f"*/{tool}" for tool, paths in where.items() if paths is None]
        held = owners(asked)
        checked = []
        for tool in tools:
            paths = where[tool]
            if paths is None:
                found = {p for path, ps in held.items() if os.path.basename(path) == tool
                         for p in ps}
            else:
                found = {p for path in paths for p in held.get(path, ())}
            if not found:
                continue  # not installed, or not from a package
            named = MODULES.get(tool) or PACKAGES[tool]
            with self.subTest(tool=tool):
                checked.append(tool)
                if named not in found:
                    self.assertTrue(any(named in provided(p) for p in found),
                                    f"{tool} is in {', '.join(sorted(found))}, not {named}")
        if not checked:
            self.skipTest("none of the tests' tools is installed from a package here")

