"""Run by the build: the compiled copies of the Python modules that gdb and
lldb import as they start, in FOLDER, for the debugger tests (debuggers.py,
PYTHONPYCACHEPREFIX). Neither debugger's own modules come with compiled
copies, and lldb writes none: without these, each gdb compiles its modules
again at every start (a seventh of its start-up), and each lldb that starts
its Python, the editor's adapter at every session, its 600 kB module.

Usage: debugger_cache.py FOLDER. A debugger that is not on PATH, or that
fails to compile them, is passed over (its tests skip, or say what is
wrong); FOLDER/gdb and FOLDER/lldb say which are done, so that a test
points a debugger there only where its modules are."""

import os
import shutil
import subprocess
import sys

from papers import doc_line

# What a debugger's Python runs to compile every module it has imported,
# into the prefix that it was given, and rlcompleter, which the adapter's
# Python imports as it starts (and which cannot be imported here).
COMPILE = ("import importlib.util, py_compile, sys; "
           "[py_compile.compile(f, doraise=True) for f in "
           "[getattr(m, '__file__', None) or '' for m in list(sys.modules.values())]"
           " + [importlib.util.find_spec('rlcompleter').origin] if f.endswith('.py')]")


def main(folder):
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
    env["PYTHONPYCACHEPREFIX"] = folder
    if shutil.which("gdb"):
        run(folder, "gdb", ["gdb", "-q", "-batch", "-nx", "-iex", "set debuginfod enabled off",
                            "-ex", "python " + COMPILE], env)
    if shutil.which("lldb-14"):
        # the papers' PYTHONPATH, that lldb finds its module
        python_path = doc_line(r"^export PYTHONPATH=(\S+)$").group(1)
        run(folder, "lldb", ["lldb-14", "-b", "-x", "-o", "script " + COMPILE],
            dict(env, PYTHONPATH=python_path))


def run(folder, name, argv, env):
    done = os.path.join(folder, name)
    if os.path.exists(done):
        os.remove(done)
    out = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=env, timeout=120).stdout.decode()
    if "Error" in out:
        # its tests run as they would without: they say what is wrong
        print(f"debugger_cache.py: {name} compiled none of its modules:\n{out}", file=sys.stderr)
        return
    with open(done, "w"):
        pass


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: debugger_cache.py FOLDER")
    main(sys.argv[1])
