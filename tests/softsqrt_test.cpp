// The emulation's square root against the floating-point unit's, bit for
// bit: on the edge cases of the format and on a large sample of doubles.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <gtest/gtest.h>

#include "softsqrt.h"

namespace {

std::uint64_t bits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double from_bits(std::uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The unit's root, correctly rounded: on x86-64 the SSE2 instruction itself,
// since the C library's sqrt need not be (MinGW's goes through the x87 unit
// and rounds twice). volatile keeps the compiler from working it out itself.
double unit(double x)
{
    volatile double v = x;
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
    return std::sqrt(v);
#endif
}

void same(double x)
{
    EXPECT_EQ(bits(softsqrt(x)), bits(unit(x))) << std::hexfloat << x;
}

TEST(Softsqrt, EdgesOfTheFormat)
{
    using limits = std::numeric_limits<double>;
    const double edges[] = {
        0.0,
        -0.0,
        1.0,
        2.0,
        0.25,
        limits::min(),        // smallest normal
        limits::max(),        // largest
        limits::denorm_min(), // smallest subnormal
        limits::min() / 2,    // subnormals with odd and even exponents
        limits::min() / 3,
        from_bits(0x000FFFFFFFFFFFFFu), // largest subnormal
        std::nextafter(1.0, 2.0),
        std::nextafter(1.0, 0.0),
        std::nextafter(4.0, 0.0),
        limits::infinity(),
    };
    for (double x : edges)
        same(x);
}

TEST(Softsqrt, NotANumberForNegativesAndNaN)
{
    for (double x :
         {-1.0, -std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(std::isnan(softsqrt(x))) << x;
}

TEST(Softsqrt, PerfectSquaresArePerfect)
{
    for (std::int64_t k = 0; k <= 100000; ++k) {
        double square = static_cast<double>(k * k);
        ASSERT_EQ(softsqrt(square), static_cast<double>(k)) << k;
    }
    // the largest square of a whole number below 2^26, 52 bits long
    EXPECT_EQ(softsqrt(4503599493152769.0), 67108863.0);
}

TEST(Softsqrt, PowersOfFourAndOfTwo)
{
    for (int e = -1074; e <= 1023; ++e)
        same(std::ldexp(1.0, e));
}

TEST(Softsqrt, EveryRootTheSeriesTakes)
{
    for (int n = 0; n <= 1000; ++n) {
        same(n);
        EXPECT_EQ(static_cast<int>(softsqrt(n)), static_cast<int>(std::floor(std::sqrt(n))));
    }
}

TEST(Softsqrt, SampleOfDoubles)
{
    // Random bit patterns cover every exponent, subnormals and the values
    // just beside the halfway points alike.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int k = 0; k < 2000000; ++k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double x = from_bits(state & 0x7FFFFFFFFFFFFFFFu); // non-negative
        if (std::isnan(x))
            continue;
        double got = softsqrt(x), want = unit(x);
        ASSERT_EQ(bits(got), bits(want)) << std::hexfloat << x;
        // beside it, where rounding is closest to a tie
        double near = std::nextafter(want * want, 0.0);
        if (std::isfinite(near)) {
            ASSERT_EQ(bits(softsqrt(near)), bits(unit(near))) << std::hexfloat << near;
        }
    }
}

} // namespace
