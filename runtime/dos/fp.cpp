// The DOS build's floating point, every step of it: the square root that
// std::sqrt calls and the conversions between int and double that the
// compiler makes calls of (__floatsidf, __fixdfsi: the DOS build has no
// coprocessor code of its own, -mno-80387). Each runs on the coprocessor
// (coprocessor.h) or on the project's emulation (runtime/softsqrt.cpp,
// runtime/softfloat.cpp).
//
// The choice is made once, before main, from the variable 87 of the DOS
// environment, by the rule of every platform (runtime/fp.h): the
// coprocessor is the unit. A machine without one always takes the
// emulation.

#include "fp.h"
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
    emulated = !coprocessor() || emulation_chosen();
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
