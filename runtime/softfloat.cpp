// The conversions of the floating-point emulation, in integer arithmetic.
//
// A double is a sign, an 11-bit biased exponent and 52 bits of fraction
// below a hidden leading 1: x = 1.fraction * 2^(biased - 1023). Every int
// has at most 31 bits of magnitude, so it fits the 53 bits of a double's
// significand exactly: no rounding is ever needed toward a double.

#include "softfloat.h"

#include <cstdint>

#include "doublebits.h"

namespace {

const std::uint32_t indefinite = 0x80000000u; // INT_MIN, the coprocessor's "no int"

} // namespace

double softfloat(int n)
{
    if (n == 0)
        return 0.0;
    std::uint64_t sign = n < 0 ? std::uint64_t{1} << 63 : 0;
    std::uint32_t magnitude =
        n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    int top = 31; // the place of the magnitude's leading 1
    while ((magnitude >> top) == 0)
        --top;
    std::uint64_t fraction = (std::uint64_t{magnitude} << (52 - top)) & (hidden - 1);
    return double_of(sign | static_cast<std::uint64_t>(top + 1023) << 52 | fraction);
}

int softtrunc(double x)
{
    std::uint64_t b = bits_of(x);
    bool negative = (b >> 63) != 0;
    int e = static_cast<int>((b >> 52) & 0x7FF) - 1023; // x = 1.fraction * 2^e
    if (e < 0)
        return 0; // |x| < 1, zeros and subnormals included
    if (e > 30) {
        // 2^31 and beyond: only -2^31 itself is an int; infinities and NaNs
        // have the largest exponent of all. All give INT_MIN.
        return static_cast<int>(static_cast<std::int32_t>(indefinite));
    }
    std::uint32_t magnitude = static_cast<std::uint32_t>(((b & (hidden - 1)) | hidden) >> (52 - e));
    std::uint32_t result = negative ? 0u - magnitude : magnitude;
    return static_cast<int>(static_cast<std::int32_t>(result)); // two's complement, below 2^31
}
