"""What the debugger tests share (test_debugger, test_lldb, test_vscode,
test_windows): how gdb and lldb are started, gdb's output cut by command,
and a debugger's run held to a session of the papers."""

import concurrent.futures
import os
import shutil
import time

from papers import doc_line

# The C library's separate debug files, where the machine has them
# (libc6-dbg), are not read: they cost gdb a tenth of a second at every run
# of the program and change nothing that a session here shows, and so the
# tests see what a machine without them sees.
NO_DEBUG_FILES = ["-iex", "set debug-file-directory"]

def compiled(debugger):
    """The environment that points a debugger ("gdb" or "lldb") to the
    compiled copies of its Python modules that the build made
    (tests/debugger_cache.py), where it made them: else nothing, since a
    prefix without them would have it compile even the modules that the
    system has compiled."""
    folder = os.environ.get("TALLY_PYCACHE")
    if not folder or not os.path.exists(os.path.join(folder, debugger)):
        return {}
    return {"PYTHONPYCACHEPREFIX": folder}


# What gdb runs for a command and traces as a command of its own: record's
# target, and the next that a reverse-next runs.
INNER = ("target record-full", "next ")


def by_command(output):
    """gdb's output cut into (command, its output lines); what gdb runs
    inside a command is part of it."""
    parts = []
    for line in output.splitlines():
        if line.startswith("+") and line[1:] not in INNER:
            parts.append((line[1:], []))
        elif parts:
            parts[-1][1].append(line)
    return parts


def by_prompt(screen):
    """A pasted session's screen cut into (command, its output lines): each
    line after gdb's prompt is a command, but the comments typed with it."""
    parts = []
    for line in screen.splitlines():
        if line.startswith("(gdb) "):
            if not line[6:].startswith("#"):
                parts.append((line[6:].strip(), []))
        elif parts:
            parts[-1][1].append(line)
    return parts


# The line of the papers that starts gdb on a program, the version its group.
SESSION = r"^INPUTRC=tools/gdb.inputrc gdb -q build/default/tally(\d)$"

# What a debugger says when a session does not go as planned; a session that
# meets one shows it under the command that meets it.
NOTICES = ("No more reverse-execution history.",)


def check_session(test, steps, ran, out):
    """Every command of a session in the papers ran, in order, and showed
    what the papers say it shows, and any notice it met is shown too."""
    test.assertEqual([c for c, _ in ran], [c for c, _ in steps], out)
    for (command, shown), (_, expected) in zip(ran, steps):
        for want in expected:
            # a terminal shows a tab as spaces
            test.assertTrue(any(" ".join(want.split()) in " ".join(line.split()) for line in shown),
                            f"{command!r} did not show {want!r}:\n{out}")
        for notice in NOTICES:
            if any(notice in line for line in shown):
                test.assertIn(notice, expected,
                              f"{command!r} says so, and the papers do not:\n{out}")


def paste_session(tmux, folder, steps, seconds):
    """Pastes a session of the papers (its commands, each with what it shows
    as comments) into the gdb that runs in tmux, once gdb's line editor is
    ready: gdb drops what arrives before it, and a comment typed until gdb
    echoes it says that it is. The screen is looked at often, the comment
    typed again only after a fifth of a second; gdb not ready within
    seconds is an AssertionError, with its screen."""
    deadline = time.monotonic() + seconds
    typed = None
    while "(gdb) # ready" not in (screen := tmux.check("capture-pane", "-p")):
        if time.monotonic() >= deadline:
            raise AssertionError(f"gdb not ready in {seconds} s:\n{screen}")
        if "(gdb)" in screen and (typed is None or time.monotonic() - typed > 0.2):
            tmux.check("send-keys", "-l", "# ready\n")
            typed = time.monotonic()
        time.sleep(0.02)
    with open(os.path.join(folder, "session"), "w") as f:
        for command, shown in steps:
            f.write(command + "\n" + "".join(f"# {line}\n" for line in shown))
    tmux.check("load-buffer", os.path.join(folder, "session"))
    tmux.check("paste-buffer", "-p", "-d")


def side_by_side(run, cases):
    """run(case) for every case, side by side, as many at once as this
    process has CPUs (each run waits on a debugger of its own); the results,
    in the order of cases. Checks are made on the results, afterwards."""
    cases = list(cases)
    workers = max(1, min(len(cases), len(os.sched_getaffinity(0))))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(run, cases))


DEBIAN_PYTHON = "/usr/bin/python3"


def python_path():
    """The PYTHONPATH that the papers give for Debian's lldb."""
    return doc_line(r"^export PYTHONPATH=(\S+)$").group(1)


def lldb_env(tmp):
    """The environment the papers give lldb: its Python part's folder, and
    where another python3 comes first on PATH, Debian's first; tmp for the
    folder that lldb makes for itself in TMPDIR; and the build's compiled
    copies of its Python modules."""
    env = dict(os.environ, PYTHONPATH=python_path(), ASAN_OPTIONS="detect_leaks=0", TMPDIR=tmp,
               **compiled("lldb"))
    first = shutil.which("python3")
    if first is None or os.path.realpath(first) != os.path.realpath(DEBIAN_PYTHON):
        env["PATH"] = os.path.dirname(DEBIAN_PYTHON) + os.pathsep + env.get("PATH", "")
    return env
