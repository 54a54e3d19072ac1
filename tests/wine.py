"""Windows programs under Wine for the tests: Wine's own 64-bit loader, and
a Wine prefix under TMPDIR, removed afterwards.

One prefix serves the whole test command: ctest runs python3 wine.py
--start FILE before the tests (a fixture), which makes a prefix, starts its
server so that it stays between runs (wineserver -p) and sets the prefix up
once (wineboot); FILE then names the prefix, and every test whose
TALLY_WINE_SHARED names FILE runs in it. python3 wine.py --stop FILE, after
the tests, ends the server and removes the prefix. A test run on its own,
without the fixture, makes a prefix of its own as before.

Run as a script otherwise, it runs one program and ends with its status:
python3 wine.py PROGRAM.exe [ARGS...], as ctest runs the unit tests built
for Windows. A start that Wine itself lost is made again (again(), below:
the one rule for that, which the tests' own runs under Wine follow too).
Without Wine it says so and ends with the status that ctest reads as
skipped (failing under CI=true)."""

import contextlib
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

from needs import IN_CI, SKIPPED, missing

# Wine's own 64-bit loader, called directly: the wine command is a shell
# script, and a POSIX shell drops variables such as 87 whose names are no
# shell names.
WINE64 = os.environ.get("TALLY_WINE64", "/usr/lib/wine/wine64")
NEEDS = [WINE64]  # what the script needs (tests/needs.py)
SERVER = os.path.join(os.path.dirname(WINE64), "wineserver")
# The file that names the test command's shared prefix, where there is one
SHARED = os.environ.get("TALLY_WINE_SHARED", "")
# How long the shared prefix's server stays with no program running: long
# enough for the gaps between one test's runs, short enough that a test
# command stopped before its cleanup leaves no server for long.
LINGER = 120
# Wine's debug channels with its own errors kept (only fixme messages
# dropped), for every run whose standard error the tests read: the
# programs, the tests' helpers and gdbserver.exe make Wine say nothing on
# it where all goes well, and a start that Wine lost says so (START_LOST)
# instead of ending with status 1 and nothing said, as it does under -all.
ERRORS_SHOWN = {"WINEDEBUG": "fixme-all"}
# What Wine's loader says where it could not start a process at all, on
# standard error ("err:virtual:virtual_alloc_first_teb wine: failed to map
# the shared user data: c0000018", then status 1), wherever Wine's err
# channel is on (WINEDEBUG unset, fixme-all, +relay; not under -all): the
# page at the fixed address that every Windows process shares with the
# system was already taken by a library that the system's loader had put
# there at random (Debian's Wine has no preloader to keep that address
# free). It is seen about once in tens of thousands of starts. The program
# never ran, and a new start places the libraries anew. Where it is a
# program's child that was lost, the program's own start of it fails
# (CreateProcess: error 1359, ERROR_INTERNAL_ERROR) and the line is on the
# same standard error, which the child shares.
START_LOST = b"wine: failed to map the shared user data"
# How many times a run that Wine could not start is made, at most
STARTS = 3


class StartLost(UserWarning):
    """A run that Wine could not start, made again (what Wine said)."""


def told(err, limit=1200):
    """What a run wrote on standard error (bytes or text), bounded for a
    message: the whole where it is short, else its first and last limit
    characters and how many lie between."""
    if isinstance(err, bytes):
        err = err.decode("latin-1")
    if len(err) > 2 * limit:
        err = f"{err[:limit]}\n[... {len(err) - 2 * limit} characters ...]\n{err[-limit:]}"
    return err


def said_lost(err):
    """The lines of a run's standard error (bytes or text) where Wine said
    that it lost a start, the first three."""
    if isinstance(err, bytes):
        err = err.decode("latin-1")
    lines = [line for line in err.splitlines() if START_LOST.decode() in line]
    return told("\n".join(lines[:3]), 300)


def lost(status, err):
    """Whether a run failed because Wine itself lost a start, its own or a
    child's, before that program ran: from its status and its standard
    error (bytes or text)."""
    if isinstance(err, str):
        err = err.encode("latin-1", "replace")
    return status != 0 and START_LOST in (err or b"")


def again(start, what, seen=lambda ran: (ran.returncode, ran.stderr), say=None):
    """start() once, and again where Wine itself lost the start (lost(),
    from the status and standard error that seen() reads off what start()
    gave), STARTS times in all at most; returns what start() gave last. Any
    other outcome, a failure too, is returned at once: only Wine's own word
    that the program never ran makes a start again. Each start made again
    is told (say: a warning by default), with what Wine said."""
    for attempt in range(1, STARTS + 1):
        ran = start()
        status, err = seen(ran)
        if not lost(status, err) or attempt == STARTS:
            return ran
        message = (f"Wine could not start {what} (start {attempt} of {STARTS} at most, "
                   f"status {status}), so it is started again; it said: {said_lost(err)}")
        if say is None:
            warnings.warn(message, StartLost, stacklevel=2)
        else:
            say(message)
    return ran


def environment(prefix):
    """The environment to run Wine in with its prefix in the folder prefix,
    Wine's home and caches inside it, so that nothing lands in HOME, and no
    display, so that a console comes only from a terminal."""
    home = os.path.join(prefix, "home")
    env = dict(os.environ, WINEPREFIX=os.path.join(prefix, "wine"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), TALLY_WINE64=WINE64)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def shared():
    """The folder of the test command's shared prefix, or None."""
    try:
        with open(SHARED) as f:
            prefix = f.read().strip()
    except OSError:
        return None
    return prefix if os.path.isdir(os.path.join(prefix, "wine")) else None


def stop(env):
    """Ends the prefix's processes and its server; the server saves the
    registry into the prefix as it goes, which -w waits for. The folder
    that the server made for its socket under TMPDIR (wine-XXXXXX, with
    server-DEVICE-INODE of the prefix in it), which it leaves behind, is
    removed too."""
    folders = server_folders(env["WINEPREFIX"])
    if os.access(SERVER, os.X_OK):
        for how in ("-k", "-w"):
            subprocess.run([SERVER, how], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
        with contextlib.suppress(OSError):
            os.rmdir(os.path.dirname(folder))  # where it held no other server's


def server_folders(wineprefix):
    """The folders of the prefix's server under TMPDIR (or /tmp), named by
    the prefix's device and inode in hex."""
    try:
        st = os.stat(wineprefix)
    except OSError:
        return []
    return glob.glob(os.path.join(glob.escape(tempfile.gettempdir()), "wine-*",
                                  f"server-{st.st_dev:x}-{st.st_ino:x}"))


@contextlib.contextmanager
def wine_prefix():
    """Yields the environment to run Wine in: the shared prefix where the
    test command has one (left as it is afterwards), or else a prefix of
    its own under TMPDIR, whose server is stopped and folder removed
    afterwards, whatever happened."""
    prefix = shared()
    if prefix is not None:
        yield environment(prefix)
        return
    prefix = tempfile.mkdtemp(prefix="tally-wine-")
    env = environment(prefix)
    os.mkdir(env["HOME"])
    try:
        yield env
    finally:
        stop(env)
        shutil.rmtree(prefix, ignore_errors=True)


def start(path):
    """Makes the shared prefix and names it in the file path. The server
    and the processes that wineboot leaves (Wine's services) are given no
    pipe of this process, so that ctest, reading this test's output, does
    not wait for them."""
    prefix = tempfile.mkdtemp(prefix="tally-wine-")
    env = environment(prefix)
    os.mkdir(env["HOME"])
    os.mkdir(env["WINEPREFIX"])  # the server starts only in a folder that is there
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run([SERVER, f"-p{LINGER}"], env=env, timeout=60, check=True, **quiet)
        # wineboot's own start too may be lost; its standard error (where
        # Wine's errors are shown) is read from a file, which the services
        # it leaves running may hold as long as they like
        def boot():
            with tempfile.TemporaryFile() as err:
                done = subprocess.run([WINE64, "wineboot"], env=dict(env, **ERRORS_SHOWN),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=err, timeout=280)
                err.seek(0)
                done.stderr = err.read()
            return done
        done = again(boot, "wineboot", say=tell)
        if done.returncode != 0:
            raise RuntimeError(f"wineboot ended with status {done.returncode}: {told(done.stderr)}")
    except BaseException:
        stop(env)
        shutil.rmtree(prefix, ignore_errors=True)
        raise
    with open(path, "w") as f:
        f.write(prefix + "\n")


def finish(path):
    """Stops the shared prefix named in the file path and removes it."""
    try:
        with open(path) as f:
            prefix = f.read().strip()
    except FileNotFoundError:
        return
    if os.path.basename(prefix).startswith("tally-wine-") and os.path.isdir(prefix):
        stop(environment(prefix))
        shutil.rmtree(prefix, ignore_errors=True)
    os.remove(path)


def main():
    reason = missing(WINE64)
    if reason:
        print(f"skipped: {reason}", file=sys.stderr)
        sys.exit(1 if IN_CI else SKIPPED)
    if sys.argv[1:2] == ["--start"] and len(sys.argv) == 3:
        finish(sys.argv[2])  # one left by a test command stopped before its end
        start(sys.argv[2])
        sys.exit(0)
    if sys.argv[1:2] == ["--stop"] and len(sys.argv) == 3:
        finish(sys.argv[2])
        sys.exit(0)
    with wine_prefix() as env:
        status, err = run(sys.argv[1:], dict(env, **ERRORS_SHOWN))
    sys.stderr.buffer.write(err)
    sys.exit(status)


def run(argv, env):
    """Runs argv under Wine, standard output this script's own; returns the
    status and what it wrote on standard error, read from a file (a pipe
    would stay open while any process of Wine's holds it). A start that Wine
    lost is made again (again()), told on standard error."""
    def once():
        with tempfile.TemporaryFile() as err:
            try:
                status = subprocess.run([WINE64] + argv, env=env, stderr=err, timeout=280).returncode
            except subprocess.TimeoutExpired:  # what it said before, then the time-out
                err.seek(0)
                sys.stderr.buffer.write(err.read())
                raise
            err.seek(0)
            return status, err.read()
    return again(once, os.path.basename(argv[0]) if argv else "wine", seen=lambda ran: ran,
                 say=tell)


def tell(message):
    """A line of this script's own on standard error."""
    print(f"wine.py: {message}", file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
