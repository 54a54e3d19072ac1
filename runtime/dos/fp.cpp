// The DOS build's square root, the one that std::sqrt calls: on the
// coprocessor (FSQRT) or on the project's emulation (runtime/softsqrt.cpp).
//
// The choice is made once, before main, from the variable 87 of the DOS
// environment, by the rule of every platform (runtime/fp.h): the
// coprocessor is the unit. A machine without one always takes the
// emulation.
// The conversions between short and double around the root are still the
// coprocessor's instructions (see doc/dos.md).

#include "fp.h"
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
    return __builtin_sqrt(x);
}
