"""Windows programs under Wine for the tests: Wine's own 64-bit loader, and
a Wine prefix of their own under TMPDIR, removed afterwards. Run as a
script, it runs one program so and ends with its status: python3 wine.py
PROGRAM.exe [ARGS...]. Without Wine it says so and ends with the status
that ctest reads as skipped (failing under CI=true)."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

from needs import IN_CI, SKIPPED, missing

# Wine's own 64-bit loader, called directly: the wine command is a shell
# script, and a POSIX shell drops variables such as 87 whose names are no
# shell names.
WINE64 = os.environ.get("TALLY_WINE64", "/usr/lib/wine/wine64")
NEEDS = [WINE64]  # what the script needs (tests/needs.py)


@contextlib.contextmanager
def wine_prefix():
    """A Wine prefix of its own under TMPDIR, and Wine's home and caches
    inside it, so that nothing lands in HOME: yields the environment to run
    Wine in (without a display, so that a console comes only from a
    terminal). Afterwards Wine's server for the prefix is stopped and the
    folder removed, whatever happened."""
    prefix = tempfile.mkdtemp(prefix="tally-wine-")
    home = os.path.join(prefix, "home")
    os.mkdir(home)
    env = dict(os.environ, WINEPREFIX=os.path.join(prefix, "wine"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), TALLY_WINE64=WINE64)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    try:
        yield env
    finally:
        server = os.path.join(os.path.dirname(WINE64), "wineserver")
        if os.access(server, os.X_OK):
            # -k ends the prefix's processes; the server itself then saves the
            # registry into the prefix as it goes, which -w waits for.
            for how in ("-k", "-w"):
                subprocess.run([server, how], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(prefix, ignore_errors=True)


def main():
    reason = missing(WINE64)
    if reason:
        print(f"skipped: {reason}", file=sys.stderr)
        sys.exit(1 if IN_CI else SKIPPED)
    with wine_prefix() as env:
        status = subprocess.run([env["TALLY_WINE64"]] + sys.argv[1:], env=env, timeout=280).returncode
    sys.exit(status)


if __name__ == "__main__":
    main()
