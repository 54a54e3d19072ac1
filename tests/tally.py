"""The series as the tests see it: where its built programs and sources
are, the primes worked out here by a sieve (independently of every
version's own method), what each standard-output version writes, and how a
program is run."""

import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
BIN = os.path.abspath(os.environ.get("TALLY_BIN", os.path.join(SOURCE, "build", "default")))
SANITIZED = os.environ.get("TALLY_SANITIZE", "0") not in ("", "0", "OFF", "FALSE")

STDOUT_VERSIONS = range(0, 5)


def program(version, optimized=False):
    return os.path.join(BIN, "optimized" if optimized else "", f"tally{version}")


def sieve(limit):
    composite = bytearray(limit + 1)
    found = []
    for n in range(2, limit + 1):
        if not composite[n]:
            found.append(n)
            composite[n * n :: n] = b"\1" * len(range(n * n, limit + 1, n))
    return found


PRIMES = sieve(1000)

# 87 as every platform reads it (runtime/fp.h), each value and the square
# root it takes: unset, or a value whose first character is Y or y, the
# unit; any other value, the empty string too, the emulation. The value is
# all that follows the name's first "=", another "=" in it too.
VALUES_87 = ((None, "unit"), ("Y", "unit"), ("y", "unit"), ("yes", "unit"), ("Y=N", "unit"),
             ("y=n", "unit"), ("N", "emulation"), ("n", "emulation"), ("0", "emulation"),
             ("", "emulation"), ("N=Y", "emulation"), ("n=y", "emulation"),
             ("0=Y", "emulation"))


def expected_output(version):
    """The exact bytes a standard-output version writes."""
    if version == 0:
        return "".join(f"prime {k} = {p}\n" for k, p in enumerate(PRIMES)).encode()
    return "".join(f"{p}\n" for p in PRIMES).encode()


def run(argv, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("timeout", 60)
    return subprocess.run(argv, **kw)
