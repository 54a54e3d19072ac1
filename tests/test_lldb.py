"""The programs in lldb: the README's lldb sessions run as written, with the
set-up the README gives, and the series' functions called from lldb."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tally import PRIMES, SOURCE, main, program, readme_sessions, require
from test_debugger import check_session

LLDB = "lldb-14"


def python_path():
    """The PYTHONPATH that the README gives for Debian's lldb."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return re.search(r"^export PYTHONPATH=(\S+)$", f.read(), re.M).group(1)


def lldb_env(tmp):
    """The environment the README gives lldb: its Python part's folder, and
    where another Python comes first on PATH, the system's home for it; and
    tmp for the folder that lldb makes for itself in TMPDIR."""
    env = dict(os.environ, PYTHONPATH=python_path(), ASAN_OPTIONS="detect_leaks=0", TMPDIR=tmp)
    first = shutil.which("python3")
    if first is None or os.path.realpath(first) != os.path.realpath("/usr/bin/python3"):
        env["PYTHONHOME"] = "/usr"
    return env


def lldb(version, script):
    """lldb in batch mode on a version, reading no init file, with the
    README's set-up; its output, every command echoed after (lldb)."""
    with tempfile.TemporaryDirectory(prefix="tally-lldb-") as tmp:
        path = os.path.join(tmp, "session.lldb")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in script))
        # The C library's separate debug files, where the machine has them
        # (libc6-dbg), are not looked for: they cost lldb a sixth of a second
        # a run and change nothing that a session shows.
        result = subprocess.run(
            [LLDB, "-b", "-x", "-O", "settings set symbols.enable-external-lookup false",
             "-s", path, program(version)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            # LeakSanitizer cannot run under a debugger.
            timeout=120, cwd=tmp, env=lldb_env(tmp),
        )
    return result.stdout.decode(errors="replace")


def by_command(output):
    """lldb's output from the session's first command on, cut into
    (command, its output lines)."""
    parts = []
    started = False
    for line in output.splitlines():
        if line.startswith("Executing commands in "):
            started = True
        elif started and line.startswith("(lldb) "):
            parts.append((line[len("(lldb) "):], []))
        elif parts:
            parts[-1][1].append(line)
    return parts


@require(LLDB)
class Walkthrough(unittest.TestCase):
    def test_the_readme_sessions_run_as_written(self):
        found = list(readme_sessions(r"^lldb-14 build/clang/tally(\d)$", "lldb"))
        self.assertEqual(sorted(v for v, _ in found), [0, 2, 3, 4])
        # the sessions side by side, each an lldb of its own
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            outs = list(pool.map(lambda f: lldb(f[0], [command for command, _ in f[1]]), found))
        for (version, steps), out in zip(found, outs):
            with self.subTest(version=version):
                # the README's set-up silences Debian's Python complaint
                self.assertNotIn("ModuleNotFoundError", out)
                # pasted, a session must never stop to ask
                self.assertNotIn("[Y/n]", out)
                self.assertNotIn("error:", out)
                check_session(self, steps, by_command(out), out)


@require(LLDB)
class Calls(unittest.TestCase):
    def test_prime_and_root_called_from_lldb(self):
        tested = [2, 3, 4, 9, 25, 961, 997, 1000]
        calls = [f"expr prime({n})" for n in tested]
        calls += [f"expr _Z4roots({n})" for n in tested]
        session = ["breakpoint set --name main", "process launch -o /dev/null", *calls,
                   "process kill"]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            outs = list(pool.map(lambda version: lldb(version, session), (2, 3)))
        for version, out in zip((2, 3), outs):
            with self.subTest(version=version):
                got = re.findall(r"^\(short\) \$\d+ = (-?\d+)$", out, re.M)
                want = [int(n in PRIMES) for n in tested] + [int(n**0.5) for n in tested]
                self.assertEqual(got, [str(w) for w in want], out)


if __name__ == "__main__":
    main()
