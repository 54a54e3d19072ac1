// The three floating-point steps of tally2 and tally3 on the coprocessor,
// each its own instructions: the DOS build compiles no coprocessor code of
// its own (-mno-80387), so that these run only when fp.cpp chose them.
//
//   FILD    loads an int, exactly
//   FSQRT   the square root, correctly rounded
//   FISTP   stores an int, rounded as the control word says: FNSTCW and
//           FLDCW set rounding toward zero for it and put the word back
#pragma once

namespace x87 {

inline double load(int n)
{
    double x;
    asm("fildl %1\n\tfstpl %0" : "=m"(x) : "m"(n));
    return x;
}

inline double sqrt(double x)
{
    double r;
    asm("fldl %1\n\tfsqrt\n\tfstpl %0" : "=m"(r) : "m"(x));
    return r;
}

inline int truncate(double x)
{
    int n;
    unsigned short found, toward_zero, word;
    asm("fnstcw %1\n\t"
        "movw %1, %3\n\t"
        "orw $0x0C00, %3\n\t" // the rounding field, bits 10 and 11: toward zero
        "movw %3, %2\n\t"
        "fldcw %2\n\t"
        "fldl %4\n\t"
        "fistpl %0\n\t"
        "fldcw %1"
        : "=m"(n), "=m"(found), "=m"(toward_zero), "=&r"(word)
        : "m"(x));
    return n;
}

} // namespace x87
