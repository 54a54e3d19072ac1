// A double as its 64 bits and back, for the emulation's integer arithmetic
// (softsqrt.cpp, softfloat.cpp): a sign, an 11-bit biased exponent and 52
// bits of fraction below a hidden leading 1.
#pragma once

#include <cstdint>
#include <cstring>

// Each file that includes this has its own copy, as of a function of its
// own: the optimized build then calls them as it calls a file's own.
namespace {

// The leading bit of a normal double's significand, which is not stored.
constexpr std::uint64_t hidden = std::uint64_t{1} << 52;

inline std::uint64_t bits_of(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double double_of(std::uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

} // namespace
