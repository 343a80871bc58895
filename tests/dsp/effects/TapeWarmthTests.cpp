// Tests of the tape stage.

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace EffectTest;

TEST (TapeWarmth, SilenceStaysExactlySilent)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
    {
        TapeWarmth tape;
        tape.prepare (rate);
        Signal left (20000, 0.0f), right = left;
        tape.process (left.data(), right.data(), 20000);

        EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float x) { return x == 0.0f; })) << rate;
        EXPECT_TRUE (std::all_of (right.begin(), right.end(), [] (float x) { return x == 0.0f; })) << rate;
    }
}

TEST (TapeWarmth, LowsComeOutLouderThanMidsAtSmallLevels)
{
    const float rate = 44100.0f;
    auto gainAt = [rate] (float frequency)
    {
        TapeWarmth tape;
        tape.prepare (rate);
        auto left = sine (44100, frequency, rate, 0.01f);
        auto right = left;
        const auto input = left;
        tape.process (left.data(), right.data(), 44100);
        return rms (left, 22050) / rms (input, 22050);
    };

    const double low = gainAt (50.0f), mid = gainAt (1000.0f), top = gainAt (18000.0f);

    EXPECT_GT (low, 1.15);
    EXPECT_NEAR (mid, 1.01, 0.03);
    EXPECT_LT (top, 0.85) << "the top is rolled off";
}

TEST (TapeWarmth, FlutterBendsTheSidesInOppositeDirections)
{
    // A click a quarter of the way through the 0.4 Hz flutter cycle: the left delay is at its longest
    // (1.5 + 0.12 ms), the right one at its shortest (1.5 - 0.12 ms).
    const float rate = 44100.0f;
    TapeWarmth tape;
    tape.prepare (rate);

    const int at = static_cast<int> (0.625 * rate);
    auto left = impulse (at + 200, at, 0.01f);
    auto right = left;
    tape.process (left.data(), right.data(), at + 200);

    const auto peakOf = [at] (const Signal& s)
    { return std::max_element (s.begin() + at, s.end()) - (s.begin() + at); };

    // The line is written before it is read, so a delay of d samples shows d - 1 samples later.
    EXPECT_NEAR (static_cast<double> (peakOf (left)), 1.62e-3 * rate - 1.0, 1.0);
    EXPECT_NEAR (static_cast<double> (peakOf (right)), 1.38e-3 * rate - 1.0, 1.0);
}

TEST (TapeWarmth, FullScaleSaturatesAsymmetrically)
{
    TapeWarmth tape;
    tape.prepare (44100.0);
    auto left = sine (44100, 1000.0f, 44100.0f, 1.0f);
    auto right = left;
    tape.process (left.data(), right.data(), 44100);

    const auto [lowest, highest] = std::minmax_element (left.begin() + 22050, left.end());
    EXPECT_GT (-*lowest - *highest, 0.03f) << "negative peaks " << *lowest << ", positive " << *highest;
}
