// The floating-point emulation's square root: a double's square root worked
// out in integer arithmetic only, correctly rounded (to nearest, ties to
// even), as the hardware's square root instruction gives it.
#pragma once

double softsqrt(double x);
