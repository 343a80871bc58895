// Tests of the shared delay-line and filter helpers.

#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace EffectTest;

TEST (DspHelpers, FractionalReadInterpolatesAndWrapsRoundTheLine)
{
    const float line[] = {0.0f, 10.0f, 20.0f, 30.0f, 40.0f};

    struct Case
    {
        int writePos;
        float delay;
        float expected;
    };

    const Case cases[] = {
        {2, 1.0f, 10.0f},  // whole-sample delay
        {2, 1.5f, 5.0f},   // half way between line[0] and line[1]
        {4, 0.5f, 35.0f},  // between the last two slots
        {0, 1.0f, 40.0f},  // a negative position wraps to the end
        {2, 2.25f, 10.0f}, // wraps, and interpolates from the last slot back to the first
        {1, 4.75f, 12.5f}, // far behind: p = -3.75 lands between line[1] and line[2]
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Dsp::readFractional (line, 5, c.writePos, c.delay), c.expected, 1e-5f)
            << "write " << c.writePos << " delay " << c.delay;
}

TEST (DspHelpers, FractionalReadKeepsItsFractionDeepInALongLine)
{
    // 2.5 s at 192 kHz: a single-precision read position would quantise the fraction to 1/32 sample.
    std::vector<float> line (480008);

    for (size_t j = 0; j < line.size(); ++j)
        line[j] = static_cast<float> (j % 2);

    // p = 478999.7: between an odd slot (1) and an even slot (0).
    EXPECT_NEAR (Dsp::readFractional (line.data(), 480008, 480000, 1000.3f), 0.3f, 1e-4f);
}

TEST (DspHelpers, OnePoleIsThreeDecibelsDownAtItsCutoff)
{
    const float sampleRate = 48000.0f;
    const float k = Dsp::onePoleCoefficient (100.0f, sampleRate);
    const auto input = sine (48000, 100.0f, sampleRate, 1.0f);

    float state = 0.0f;
    Signal output;

    for (auto x : input)
        output.push_back (Dsp::onePole (state, x, k));

    EXPECT_NEAR (rms (output, 24000) / rms (input, 24000), std::sqrt (0.5), 0.01);
}
