/*
 * tally0: the primes up to 1000, each with its index in a table of the primes
 * found so far. Every odd candidate is divided by the stored primes in the
 * order they were found, 2 first, until one divides it; there is no cut-off.
 */
#include <cstdio>

short primes[1000]; /* the primes found so far, in increasing order */

int main()
{
    short curprime;  /* the candidate, odd from 3 upward */
    short lastprime; /* index of the last filled entry of primes */
    short j;         /* index of the stored prime being tried */

    primes[0] = 2;
    primes[1] = 3;
    lastprime = 1;
    curprime = 3;
    std::printf("prime %d = %d\n", 0, primes[0]);
    std::printf("prime %d = %d\n", 1, primes[1]);
    while (curprime < 1000) {
        j = 0;
        while (j <= lastprime) {
            if (curprime % primes[j] == 0) {
                curprime = curprime + 2;
                break;
            }
            j = j + 1;
        }
        if (j <= lastprime)
            continue; /* divided: the candidate has already moved on */
        lastprime = lastprime + 1;
        std::printf("prime %d = %d\n", lastprime, curprime);
        primes[lastprime] = curprime;
        curprime = curprime + 2;
    }
}
