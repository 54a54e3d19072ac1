"""The layout of the C++ sources is clang-format's (.clang-format)."""

import glob
import os
import shutil
import subprocess
import sys

from tally import IN_CI, SKIPPED, SOURCE

FOLDERS = ("versions", "runtime", "console", "tests")


def main():
    tool = shutil.which("clang-format")
    if tool is None:
        print("skipped: clang-format not found (apt-get install clang-format)", file=sys.stderr)
        sys.exit(1 if IN_CI else SKIPPED)
    files = sorted(f for d in FOLDERS for pattern in ("*.cpp", "*.h")
                   for f in glob.glob(os.path.join(SOURCE, d, pattern)))
    result = subprocess.run([tool, "--dry-run", "--Werror", *files], timeout=50)
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
