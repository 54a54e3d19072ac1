"""The series' facts that every test and tool takes from tests/tally: the
model of each version's loops finds the sieve's primes and the profile's
figures (doc/profile.md), what each version writes is the lines of its
format, and the table of values of 87 keeps the rule."""

import pytest

from tally.series import (BOUND, DIVISIONS, E87, PRIMES, ROOTS, VERSIONS, emulation_chosen,
                          expected_output, line_counts, sieve, walked)

pytestmark = pytest.mark.unit


def test_the_sieve_finds_the_168_primes():
    assert (len(PRIMES), PRIMES[:5], PRIMES[-1]) == (168, [2, 3, 5, 7, 11], 997)
    # by trial division, independently of the sieve and of the model
    assert PRIMES == [n for n in range(2, BOUND + 1) if all(n % d for d in range(2, n))]
    assert sieve(10) == [2, 3, 5, 7]


@pytest.mark.parametrize("version", VERSIONS)
def test_each_version_s_loops_find_the_primes_at_the_profile_s_cost(version):
    w = walked(version)
    assert w.found == PRIMES
    assert (w.total, w.roots) == (DIVISIONS[version], ROOTS.get(version, 0))
    assert w.prime_calls == (0 if version == 0 else BOUND - 1)
    # each line's share adds up to the whole
    lines = line_counts(version).values()
    assert (sum(c["%"] for c in lines), sum(c["root"] for c in lines)) == (w.total, w.roots)


@pytest.mark.parametrize("value, choice", E87)
def test_the_table_of_87_keeps_the_rule(value, choice):
    assert emulation_chosen(value) == (choice == "emulation")


def test_what_the_versions_write():
    # tally0 numbers the primes from 0; the others write a prime a line
    lines = expected_output(0).decode().splitlines()
    assert lines[:3] == ["prime 0 = 2", "prime 1 = 3", "prime 2 = 5"]
    assert lines[-1] == "prime 167 = 997"
    assert expected_output(1, b"\r\n").split(b"\r\n")[:3] == [b"2", b"3", b"5"]
