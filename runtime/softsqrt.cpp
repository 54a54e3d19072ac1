// The square root of the floating-point emulation, in integer arithmetic.
//
// x = m * 2^e with m the significand as a whole number and e even; then
// sqrt(x) = sqrt(m * 2^52) * 2^((e - 52) / 2), and the whole root q of
// m * 2^52 has exactly 53 bits, the significand of the result. It is found
// a bit at a time from the top, keeping the remainder r = m * 2^52 - q * q.
// The true root lies in [q, q + 1); it is nearer to q + 1 exactly when
// r > q, and it can never lie halfway, so rounding needs no further bits.

#include "softsqrt.h"

#include <cstdint>

#include "doublebits.h"

namespace {

const std::uint64_t quiet = std::uint64_t{1} << 51; // a NaN's quiet bit
const std::uint64_t nan = 0xFFF8000000000000u;      // the default NaN, as the hardware makes it

} // namespace

double softsqrt(double x)
{
    std::uint64_t b = bits_of(x);
    bool negative = (b >> 63) != 0;
    int biased = static_cast<int>((b >> 52) & 0x7FF);
    std::uint64_t m = b & (hidden - 1);

    if (biased == 0x7FF) {
        if (m != 0)
            return double_of(b | quiet);      // NaN stays NaN
        return negative ? double_of(nan) : x; // sqrt(+inf) = +inf
    }
    if ((b << 1) == 0)
        return x; // +0 and -0 are their own roots
    if (negative)
        return double_of(nan);

    int e; // x = m * 2^e
    if (biased == 0) {
        e = -1074; // subnormal: bring its leading bit up to where a normal one has it
        while (m < hidden) {
            m <<= 1;
            --e;
        }
    } else {
        m |= hidden;
        e = biased - 1075;
    }
    if (e & 1) {
        m <<= 1; // an even exponent halves exactly
        --e;
    }

    // The root of m * 2^52, two bits of the radicand a step: the 54 bits of
    // m (as 27 pairs), then 26 pairs of zeros.
    std::uint64_t q = 0;
    std::uint64_t r = 0;
    for (int pair = 26; pair >= -26; --pair) {
        std::uint64_t two = pair >= 0 ? (m >> (2 * pair)) & 3 : 0;
        r = (r << 2) | two;
        std::uint64_t t = (q << 2) | 1;
        if (r >= t) {
            r -= t;
            q = (q << 1) | 1;
        } else
            q <<= 1;
    }
    if (r > q)
        ++q; // the nearer of q and q + 1

    // q now lies in [2^52, 2^53]: the result's significand, its exponent
    // 52 + (e - 52) / 2. A root is never subnormal and never overflows.
    int exponent = 52 + (e - 52) / 2;
    if (q == 2 * hidden) {
        q >>= 1;
        ++exponent;
    }
    return double_of((static_cast<std::uint64_t>(exponent + 1023) << 52) | (q & (hidden - 1)));
}
