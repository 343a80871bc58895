#include <gtest/gtest.h>

#include "dsp/effects/EchoTime.h"

#include <limits>

// The echo and the panel pick the division through this one rule; a host may hand the choice any
// value, between divisions, beyond them or not a number at all.
TEST (EchoTime, DivisionIndexTakesTheWholePartWithinTheDivisions)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    const struct
    {
        float value;
        int expected;
    } cases[] = {
        {0.0f, 0},  {4.0f, 4}, {8.0f, 8},   {2.4f, 2}, {2.6f, 2},     {7.99f, 7},     {-0.5f, 0},
        {-3.0f, 0}, {8.5f, 8}, {100.0f, 8}, {nan, 0},  {infinity, 8}, {-infinity, 0},
    };

    for (const auto& c : cases)
        EXPECT_EQ (EchoTime::divisionIndex (c.value), c.expected) << c.value;
}
