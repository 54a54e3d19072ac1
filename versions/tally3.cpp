/*
 * tally3: the primes up to 1000, one per line. As tally2, but the square root
 * is worked out once per candidate and kept in limit.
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
    short limit; /* the largest divisor to try */
    short i;     /* the divisor */

    limit = root(n);
    i = 2;
    while (i <= limit) {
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
