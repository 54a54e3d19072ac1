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

#include "image.h"
#include "softsqrt.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <emmintrin.h>
#endif

namespace {

bool emulated; // the emulation was chosen

BEFORE_MAIN void choose()
{
    const char* v = std::getenv("87");
    emulated = v != nullptr && *v != 'Y' && *v != 'y';
}
RUN_BEFORE_MAIN(choose)

} // namespace

extern "C" double sqrt(double x)
{
    if (emulated)
        return softsqrt(x);
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_sqrt(x); // the instruction, never a call of sqrt
#else
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x))); // SSE2's sqrtsd
#endif
}
