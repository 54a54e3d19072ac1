// The DOS build's floating point, every step of it: the square root that
// std::sqrt calls and the conversions between int and double that the
// compiler makes calls of (__floatsidf, __fixdfsi: the DOS build has no
// coprocessor code of its own, -mno-80387). Each runs on the coprocessor
// (coprocessor.h) or on the project's emulation (runtime/softsqrt.cpp,
// runtime/softfloat.cpp).
//
// The choice is made once, before main, as on the other platforms, from
// the variable 87 of the DOS environment: unset, or a value whose first
// character is Y or y, takes the coprocessor; any other value takes the
// emulation. A machine without a coprocessor always takes the emulation.

#include <cstdlib>

#include "coprocessor.h"
#include "softfloat.h"
#include "softsqrt.h"

namespace {

bool emulated; // the emulation was chosen

// A coprocessor answers FNINIT and FNSTSW with a status word of 0; without
// one, the word in memory keeps what was there.
bool coprocessor()
{
    volatile unsigned short status = 0x5A5A;
    asm volatile("fninit\n\tfnstsw %0" : "=m"(status));
    return (status & 0xFF) == 0;
}

__attribute__((constructor)) void choose()
{
    const char* v = std::getenv("87");
    emulated = !coprocessor() || (v != nullptr && *v != 'Y' && *v != 'y');
}

} // namespace

extern "C" double sqrt(double x)
{
    if (emulated)
        return softsqrt(x);
    return x87::sqrt(x);
}

// (double) n
extern "C" double __floatsidf(int n)
{
    if (emulated)
        return softfloat(n);
    return x87::load(n);
}

// (int) x
extern "C" int __fixdfsi(double x)
{
    if (emulated)
        return softtrunc(x);
    return x87::truncate(x);
}
