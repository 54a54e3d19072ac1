// The platform's floating point for the programs that use it: the square
// root that their std::sqrt calls, on the floating-point unit or on the
// emulation.
//
// The choice is made once, before main, from the environment variable 87
// (fp.h).
//
// This file is built without errno for the math functions (clang-cl:
// /clang:-fno-math-errno), so that the unit's root is the machine's square
// root instruction and never a call back into this function; MSVC's cl
// takes SSE2's intrinsic instead, the instruction itself.

#include "fp.h"
#include "image.h"
#include "softsqrt.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <emmintrin.h>
// sqrt has an intrinsic form in MSVC (under /Oi, and /O2 gives /Oi), and an
// intrinsic cannot be defined: this file's sqrt is a function.
#pragma function(sqrt)
#endif

namespace {

bool emulated; // the emulation was chosen

BEFORE_MAIN void choose()
{
    emulated = emulation_chosen();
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
