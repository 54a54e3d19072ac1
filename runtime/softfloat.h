// The floating-point emulation's conversions between int and double, in
// integer arithmetic only, as the coprocessor makes them: an int into a
// double exactly, a double into an int truncated toward zero. A double with
// no int toward zero (too large, infinite or NaN) gives INT_MIN, as the
// coprocessor's store does ("integer indefinite").
#pragma once

double softfloat(int n);
int softtrunc(double x);
