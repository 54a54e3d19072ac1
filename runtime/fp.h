// The choice between the floating-point unit and the emulation, the same on
// every platform (fp.cpp, and dos/fp.cpp for DOS): the environment variable
// 87 unset, or a value whose first character is Y or y, takes the unit; any
// other value (N, n, 0, the empty string) takes the emulation, which works
// the root out in integer arithmetic. Both give the correctly rounded root,
// so every program lists the same primes either way; the difference is what
// a root costs.
#pragma once

#include <cstdlib>

// Whether 87 chooses the emulation.
inline bool emulation_chosen()
{
    const char* v = std::getenv("87");
    return v != nullptr && *v != 'Y' && *v != 'y';
}
