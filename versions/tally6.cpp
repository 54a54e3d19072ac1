/*
 * tally6: the primes up to 1000, written straight onto the terminal screen at
 * the cursor, the numbers on running lines that wrap at the right edge.
 * The test is tally4's: 2, 3 and 5 first, then odd divisors from 7.
 */
#include "console.h"

short prime(short n);

int main()
{
    short n; /* the last candidate */
    short i; /* the candidate */

    n = 1000;
    i = 2;
    while (i <= n) {
        if (prime(i))
            cprintf("%d ", i);
        i = i + 1;
    }
}

/* 1 if n is prime, else 0; n is at least 2. */
short prime(short n)
{
    short i; /* the odd divisor */

    if (n % 2 == 0)
        return n == 2;
    if (n % 3 == 0)
        return n == 3;
    if (n % 5 == 0)
        return n == 5;
    i = 7;
    while (i * i <= n) {
        if (n % i == 0)
            return 0;
        i = i + 2;
    }
    return 1;
}
