"""Each fact of the series, once, for every test and tool: the primes
(worked out by a sieve, independently of every version's own method), what
each version writes, one model of each version's loops and what it counts
(the % operations, the calls of prime and of root, each loop's tests, each
line's share), the rule of the variable 87 and its table of values, and the
ways a standard-output program ends."""

import os
import re

from tally import SOURCE

VERSIONS = range(0, 7)
STDOUT_VERSIONS = range(0, 5)  # they write their list to standard output
SCREEN_VERSIONS = (5, 6)  # they write at the cursor of the console's screen
ROOT_VERSIONS = (2, 3)  # they take square roots, on the unit or the emulation
BOUND = 1000  # every version lists the primes up to it
TABLE = 1000  # the entries of tally0's table of the primes found


def sieve(limit):
    """The primes up to limit, by the sieve of Eratosthenes."""
    composite = bytearray(limit + 1)
    found = []
    for n in range(2, limit + 1):
        if not composite[n]:
            found.append(n)
            composite[n * n :: n] = b"\1" * len(range(n * n, limit + 1, n))
    return found


PRIMES = sieve(BOUND)


def primes_below(n):
    """How many primes are less than n."""
    return len(sieve(n - 1)) if n > 2 else 0


def expected_output(version, line_end=b"\n"):
    """The exact bytes a standard-output version writes, with each "\\n" as
    line_end (b"\\r\\n" where the C library's text mode makes it so)."""
    if version == 0:
        text = "".join(f"prime {k} = {p}\n" for k, p in enumerate(PRIMES))
    else:
        text = "".join(f"{p}\n" for p in PRIMES)
    return text.encode().replace(b"\n", line_end)


# ---------------------------------------------------------------- the loops

class Walk:
    """What a version's loops do up to a bound, counted as the source makes
    them: divisions, the % operations by what they divide by (the divisor
    i, each of 2, 3 and 5, or tally0's table); prime_calls and roots, the
    calls of prime and of root; inner_tests, how often the test of the
    divisors' loop (tally0's loop over its table) is made; main_tests, how
    often the listing loop's test is made."""

    def __init__(self):
        self.divisions = {}
        self.prime_calls = self.roots = self.inner_tests = self.main_tests = 0

    def divide(self, by, n, d):
        self.divisions[by] = self.divisions.get(by, 0) + 1
        return n % d == 0

    @property
    def total(self):
        """All the % operations."""
        return sum(self.divisions.values())


def prime_walk(version, n, walk):
    """Version's prime(n) (versions 1 to 6), counted into walk: whether n is
    prime."""
    walk.prime_calls += 1
    if version in (4, 5, 6):
        for d in (2, 3, 5):
            if walk.divide(str(d), n, d):
                return n == d
        i = 7
        while True:
            walk.inner_tests += 1
            if not i * i <= n:
                return True
            if walk.divide("i", n, i):
                return False
            i += 2
    if version == 3:
        walk.roots += 1  # once, into limit
    i = 2
    while True:
        walk.inner_tests += 1
        if version == 2:
            walk.roots += 1  # worked out again at every test
        if version == 1 and not i < n:
            return True
        if version in (2, 3) and not i <= isqrt(n):
            return True
        if walk.divide("i", n, i):
            return False
        i += 1


def isqrt(n):
    """root(n): the truncated square root."""
    r = int(n**0.5)
    while r * r > n:
        r -= 1
    while (r + 1) * (r + 1) <= n:
        r += 1
    return r


def walk(version, bound=BOUND):
    """A version's loops run up to bound (BOUND as built; the growth study
    copies each version with another), counted: a Walk. tally0 lists the
    odd candidates from 3 while they are below the bound, dividing each by
    the primes of its table; the others call prime for every candidate
    from 2 to the bound."""
    w = Walk()
    found = []
    if version == 0:
        primes, candidate = [2, 3], 3
        while True:
            w.main_tests += 1
            if not candidate < bound:
                break
            for p in primes:
                w.inner_tests += 1
                if w.divide("table", candidate, p):
                    break
            else:
                w.inner_tests += 1  # and false: none divides
                primes.append(candidate)
            candidate += 2
        w.found = primes
        return w
    i = 2
    while True:
        w.main_tests += 1
        if not i <= bound:
            break
        if prime_walk(version, i, w):
            found.append(i)
        i += 1
    w.found = found
    return w


_walks = {}


def walked(version, bound=BOUND):
    """walk(version, bound), worked out once."""
    if (version, bound) not in _walks:
        _walks[version, bound] = walk(version, bound)
    return _walks[version, bound]


# The profile's figures as doc/profile.md gives them: each version's %
# operations, and the calls of root of tally2 and tally3 (each a square
# root); the model above must agree with them.
DIVISIONS = {0: 15122, 1: 78022, 2: 5288, 3: 5288, 4: 3360, 5: 3360, 6: 3360}
ROOTS = {2: 5456, 3: 999}


def source_lines(version):
    with open(os.path.join(SOURCE, "versions", f"tally{version}.cpp")) as f:
        return f.read().splitlines()


def line_counts(version):
    """Each source line's % operations and calls of root up to BOUND:
    {line: {"%": n, "root": n}}, the lines found in the version's source."""
    at = {}  # what a line does: its number
    for k, text in enumerate(source_lines(version), 1):
        for m in re.finditer(r"\bn % (\w+)|curprime % \w+", text):
            at[m.group(1) or "table"] = k
        if re.search(r"root\(n\)", text) and "short root" not in text:
            at["root"] = k
    w = walked(version)
    counts = {}
    for by, n in w.divisions.items():
        counts.setdefault(at[by], {"%": 0, "root": 0})["%"] += n
    if w.roots:
        counts.setdefault(at["root"], {"%": 0, "root": 0})["root"] += w.roots
    return counts


def loop_tests():
    """The loop tests of the series, each with how often the source makes
    it: (version, the loop's statement, times)."""
    found = [(0, "while (curprime < 1000) {", walked(0).main_tests),
             (0, "while (j <= lastprime) {", walked(0).inner_tests),
             (1, "while (i < n) {", walked(1).inner_tests),
             (2, "while (i <= root(n)) {", walked(2).inner_tests),
             (3, "while (i <= limit) {", walked(3).inner_tests)]
    found += [(v, "while (i * i <= n) {", walked(v).inner_tests) for v in (4, 5, 6)]
    found += [(v, "while (i <= n) {", walked(v).main_tests) for v in range(1, 7)]
    return found


# ---------------------------------------------------------------- 87

E87_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "87.txt")


def emulation_chosen(value):
    """The rule: 87 unset (None), or a value whose first character is Y or
    y, takes the floating-point unit; any other value, the empty string
    too, the emulation."""
    return value is not None and value[:1] not in ("Y", "y")


def e87_values():
    """The table of values of 87 (87.txt, which the C++ unit test of the
    rule reads too): [(value or None for unset, "unit" or "emulation")]."""
    cases = []
    with open(E87_TABLE) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if line:
                entry, choice = line
                cases.append((None if entry == "unset" else entry.partition("=")[2], choice))
    return cases


E87 = e87_values()


def e87_env(value):
    """The environment's 87 for a value of the table: {} when unset."""
    return {} if value is None else {"87": value}


# ---------------------------------------------------------------- the exit paths

# How a standard-output program ends, by where its standard output goes:
# (case, status, cause). The cause is the C library's for the error, as the
# one line on standard error names it: "tallyN: write error: CAUSE"; None
# when nothing is said. "reader gone" is a pipe whose reading end is closed
# before the program writes, with SIGPIPE ignored where there are signals
# (where it is not ignored, the signal ends the program: a platform's own).
EXITS = [
    ("file", 0, None),
    ("full disk", 1, "ENOSPC"),
    ("closed", 1, "EBADF"),
    ("reader gone", 1, None),
]


def write_error(version, cause, words):
    """What the program says on standard error for a cause, in the words
    of a platform's C library ({"ENOSPC": "No space left on device"})."""
    return "" if cause is None else f"tally{version}: write error: {words[cause]}\n"
