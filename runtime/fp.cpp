// The platform's floating point for the programs that use it: the square
// root that their std::sqrt calls, on the floating-point unit or on the
// emulation.
//
// The choice is made once, before main, from the environment variable 87:
// unset, or a value whose first character is Y or y, takes the unit; any
// other value (N, n, 0, the empty string) takes the emulation, which works
// the root out in integer arithmetic. Both give the correctly rounded root,
// so every program lists the same primes either way; the difference is what
// a root costs.
//
// This file is built without errno for the math functions, so that the
// unit's root is the machine's square root instruction and never a call back
// into this function.

#include <cstdlib>

#include "softsqrt.h"

namespace {

bool emulated; // the emulation was chosen

__attribute__((constructor)) void choose()
{
    const char* v = std::getenv("87");
    emulated = v != nullptr && *v != 'Y' && *v != 'y';
}

} // namespace

extern "C" double sqrt(double x)
{
    if (emulated)
        return softsqrt(x);
    return __builtin_sqrt(x);
}
