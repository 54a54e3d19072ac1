"""Runs a Windows program under Wine's own 64-bit loader, in a Wine prefix
of its own under TMPDIR that is removed afterwards, and ends with its
status: python3 wine.py PROGRAM.exe [ARGS...]. Without Wine it says so and
ends with the status that ctest reads as skipped (failing under CI=true)."""

import subprocess
import sys

from tally import IN_CI, SKIPPED, WINE64, missing, wine_prefix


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
