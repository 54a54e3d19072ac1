// An emulation's square root that is plainly wrong, for the test of the
// choice that runtime/dos/fp.cpp makes: linked into tally2 in place of the
// real one, it makes the program list every number from 2 when the
// emulation is chosen, and the primes alone when the coprocessor is.

#include "softsqrt.h"

double softsqrt(double)
{
    return 1.0;
}
