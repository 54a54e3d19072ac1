/*
 * tally2: the primes up to 1000, one per line. Divisors stop at the truncated
 * square root of the candidate, and the root is worked out again every time
 * the loop condition is tested.
 */
#include <cmath>
#include <cstdio>

short prime(short n);
short root(short n);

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

/* 1 if no number from 2 to root(n) divides n, else 0. */
short prime(short n)
{
    short i; /* the divisor */

    i = 2;
    while (i <= root(n)) {
        if (n % i == 0)
            return 0;
        i = i + 1;
    }
    return 1;
}

/* The square root of n, truncated toward zero. */
short root(short n)
{
    return (int) std::sqrt((double) n);
}
