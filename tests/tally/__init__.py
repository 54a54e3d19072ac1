"""The series as the tests and tools see it: where its built programs and
sources are, and how a program is run. Its facts (the primes, the counts,
the rule of 87, the exit paths) are tally.series."""

import os
import subprocess

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # tests/
SOURCE = os.path.dirname(HERE)
BIN = os.path.abspath(os.environ.get("TALLY_BIN", os.path.join(SOURCE, "build", "default")))
SANITIZED = os.environ.get("TALLY_SANITIZE", "0") not in ("", "0", "OFF", "FALSE")


def program(version, optimized=False):
    return os.path.join(BIN, "optimized" if optimized else "", f"tally{version}")


def run(argv, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("timeout", 60)
    return subprocess.run(argv, **kw)
