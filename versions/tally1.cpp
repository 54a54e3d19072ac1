/*
 * tally1: the primes up to 1000, one per line. A candidate is prime when no
 * number from 2 up to one below it divides it: every divisor is tried.
 */
#include <cstdio>

short prime(short n);

int main()
{
    short n; /* the last candidate */
    short i; /* the candidate */

    n = 1000;
    i = 2;
    while (i <= n) {
        if (prime(i))
            std::printf("%d\n", i);
        i = i + 1;
    }
}

/* 1 if no number from 2 to n - 1 divides n, else 0. */
short prime(short n)
{
    short i; /* the divisor */

    i = 2;
    while (i < n) {
        if (n % i == 0)
            return 0;
        i = i + 1;
    }
    return 1;
}
