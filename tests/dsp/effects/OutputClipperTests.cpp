// Tests of the output clipper.

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace EffectTest;

// These tests check the clipper through raw channel pointers: its return value must report a
// sample that arrives beyond magnitude 1, and the curve it applies in place must stay bounded,
// ordered and silent on silence.
TEST (OutputClipper, FlagsOnlySamplesBeyondFullScaleOnAnyChannel)
{
    struct Case
    {
        float sample;
        int channel;
        bool flagged;
    };

    const Case cases[] = {
        {1.0f, 0, false},   {-1.0f, 1, false}, {1.0001f, 0, true},  {-1.0001f, 1, true},
        {1.0001f, 2, true}, {1.0f, 2, false},  {INFINITY, 2, true},
    };

    for (const auto& c : cases)
    {
        // Rebuilt for each case because the clipper overwrites its input. The fill levels lie
        // within full scale, so the one planted sample alone decides the flag.
        Signal channels[3] = {Signal (64, 0.5f), Signal (64, -0.5f), Signal (64, 0.25f)};
        channels[c.channel][17] = c.sample;
        float* pointers[3] = {channels[0].data(), channels[1].data(), channels[2].data()};

        EXPECT_EQ (clipOutput (pointers, 3, 64), c.flagged) << c.sample << " on channel " << c.channel;
    }

    // A level of 5 would raise the flag if it were read, so false with the 5 untouched shows that
    // a zero count skips the samples.
    Signal loud (8, 5.0f);
    float* pointer = loud.data();
    EXPECT_FALSE (clipOutput (&pointer, 1, 0)) << "an empty block flags nothing";
    EXPECT_EQ (loud[0], 5.0f);
}

TEST (OutputClipper, ShapesEverySampleInsideTheCeilingAndKeepsSilence)
{
    // Magnitudes from a millionth to a million, both signs, in rising order, and the infinities.
    Signal sweep{-INFINITY, INFINITY};

    for (double exponent = -6.0; exponent <= 6.0; exponent += 0.01)
    {
        sweep.push_back (static_cast<float> (std::pow (10.0, exponent)));
        sweep.push_back (-sweep.back());
    }

    // Rising input is what turns the later is_sorted check into a test of monotonicity; equal
    // neighbours, as where tanh saturates, still pass.
    std::sort (sweep.begin(), sweep.end());
    Signal silence (64, 0.0f);
    float* pointers[2] = {silence.data(), sweep.data()};
    clipOutput (pointers, 1, 64);
    clipOutput (pointers + 1, 1, static_cast<int> (sweep.size()));

    EXPECT_TRUE (allFiniteWithin (sweep, 0.95f));
    EXPECT_TRUE (std::is_sorted (sweep.begin(), sweep.end())) << "the curve keeps the order of its inputs";
    EXPECT_TRUE (std::all_of (silence.begin(), silence.end(), [] (float x) { return x == 0.0f; }));
}
