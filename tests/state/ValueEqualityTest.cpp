/*
 * Feeds pairs of floats to cadra::valuesEqual and checks each answer against a table. Neighbouring
 * floats, and values one smallest normal from zero, must count as equal; two rounding steps, NaN
 * even against itself, and infinity against the largest finite float must not.
 */
#include "state/ValueEquality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (ValueEquality, OneRoundingStepOrOneSmallestNormalApart)
{
    using L = std::numeric_limits<float>;
    const float half = 0.5f;
    // Floats just above 0.5 are 2^-24 apart, so twoUp is 0.5 + 2^-23.
    const float oneUp = std::nextafter (half, 1.0f);
    const float twoUp = std::nextafter (oneUp, 1.0f);

    struct Case
    {
        float a, b;
        bool equal;
    };

    const Case cases[] {
        { half, half, true },
        { half, oneUp, true },
        { half, twoUp, false },
        { 1.0f, std::nextafter (1.0f, 0.0f), true },
        { 0.0f, L::min(), true },
        { 0.0f, -L::min(), true },
        { 0.0f, 2.0f * L::min(), false },
        { L::denorm_min(), -L::denorm_min(), true },
        { 0.25f, 0.75f, false },
        { L::quiet_NaN(), L::quiet_NaN(), false },
        { L::quiet_NaN(), 0.5f, false },
        { L::infinity(), L::infinity(), true },
        { L::infinity(), -L::infinity(), false },
        { L::infinity(), L::max(), false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (cadra::valuesEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
        // Swapped arguments expose a tolerance that depends on order.
        EXPECT_EQ (cadra::valuesEqual (c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}
