// The emulation's conversions between int and double against the
// compiler's own, bit for bit, and where a double has no int.

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "softfloat.h"

namespace {

std::uint64_t bits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(SoftFloat, EveryShortAndTheEndsOfInt)
{
    for (int n = -32768; n <= 32767; ++n)
        ASSERT_EQ(bits(softfloat(n)), bits(static_cast<double>(n))) << n;
    for (int n : {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 1 << 30, -(1 << 30), 65535, 65536})
        EXPECT_EQ(bits(softfloat(n)), bits(static_cast<double>(n))) << n;
    EXPECT_EQ(bits(softfloat(0)), 0u); // +0, not -0
}

TEST(SoftTrunc, TowardZeroAroundEveryShort)
{
    for (int n = -32768; n <= 32767; ++n)
        for (double part : {0.0, 0.25, 0.5, 0.75, 0.9999999}) {
            double x = n < 0 ? n - part : n + part;
            ASSERT_EQ(softtrunc(x), static_cast<int>(x)) << x;
        }
    // the roots that tally2 and tally3 truncate: just below each whole one too
    for (int k = 1; k <= 31; ++k) {
        EXPECT_EQ(softtrunc(std::sqrt(static_cast<double>(k * k))), k);
        EXPECT_EQ(softtrunc(std::nextafter(static_cast<double>(k), 0.0)), k - 1);
    }
}

TEST(SoftTrunc, TheEdgesOfTheFormat)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double x;
        int want;
    } cases[] = {
        {-0.0, 0},
        {std::numeric_limits<double>::denorm_min(), 0},
        {-std::numeric_limits<double>::min(), 0},
        {2147483647.0, INT_MAX},
        {2147483647.9, INT_MAX},
        {-2147483648.0, INT_MIN},
        {-2147483648.9, INT_MIN}, // truncates to INT_MIN itself
        {2147483648.0, INT_MIN},  // no int: the coprocessor's indefinite
        {-2147483649.0, INT_MIN},
        {1e300, INT_MIN},
        {inf, INT_MIN},
        {-inf, INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(softtrunc(c.x), c.want) << c.x;
}

} // namespace
