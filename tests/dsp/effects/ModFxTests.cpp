// Tests of the chorus and flanger.

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace EffectTest;

TEST (ModFx, AtDepthZeroTheEchoSitsAtTheBaseDelayWithTheModesFeedback)
{
    struct Case
    {
        int mode;
        double delaySamples; // at 48 kHz
        double feedback;
    };

    const Case cases[] = {
        {0, 576.0, 0.0}, // chorus: 12 ms, no feedback at depth 0
        {1, 57.6, 0.45}, // flanger: 1.2 ms, interpolated, feedback 0.45
        {7, 576.0, 0.0}, // any other mode value is the chorus
    };

    for (const auto& c : cases)
    {
        ModFx fx;
        fx.prepare (48000.0);

        auto left = impulse (2000);
        auto right = impulse (2000);
        fx.process (left.data(), right.data(), 2000, {c.mode, 2.64f, 0.0f, 1.0f});

        EXPECT_FLOAT_EQ (left[0], 0.5f) << "the dry signal keeps half its level at full mix";

        for (const auto* out : {&left, &right})
        {
            const auto d = c.delaySamples;
            const auto first = static_cast<int> (d);
            const auto second = static_cast<int> (2.0 * d);

            EXPECT_NEAR (centroid (*out, first - 3, first + 3), d, 0.01) << "mode " << c.mode;
            EXPECT_NEAR (weight (*out, first - 3, first + 3), 1.0, 1e-4) << "mode " << c.mode;
            EXPECT_NEAR (weight (*out, second - 3, second + 3), c.feedback, 1e-4) << "mode " << c.mode;

            if (c.feedback > 0.0)
            {
                EXPECT_NEAR (centroid (*out, second - 3, second + 3), 2.0 * d, 0.01) << "mode " << c.mode;
            }
        }
    }
}

TEST (ModFx, RightTapRunsAQuarterCycleAheadOfTheLeft)
{
    // At phase 0 the left delay is in the middle of its sweep (12 + 5 ms) and the right one, a quarter
    // cycle ahead, at its longest (12 + 10 ms).
    ModFx fx;
    fx.prepare (48000.0);

    auto left = impulse (1200);
    auto right = impulse (1200);
    fx.process (left.data(), right.data(), 1200, {0, 0.05f, 1.0f, 1.0f});

    EXPECT_NEAR (centroid (left, 810, 822), 817.0, 1.0); // the slow LFO moves it by about a sample
    EXPECT_NEAR (centroid (right, 1050, 1062), 1056.0, 0.1);
}

TEST (ModFx, LfoAdvancesByRateOverSampleRateAndWrapsOnce)
{
    ModFx fx;
    fx.prepare (44100.0);
    const ModFx::Settings settings{0, 15.0f, 0.5f, 0.5f};
    const double increment = 15.0 / 44100.0;

    float x = 0.0f;
    fx.process (&x, &x, 1, settings);
    EXPECT_DOUBLE_EQ (fx.lfoPhase, increment);

    fx.lfoPhase = 0.9999;
    fx.process (&x, &x, 1, settings);
    EXPECT_NEAR (fx.lfoPhase, 0.9999 + increment - 1.0, 1e-9);

    // One second at 15 Hz: fifteen wraps, back near where it started.
    fx.lfoPhase = 0.0;
    auto left = noise (44100, 0.5f);
    auto right = left;
    fx.process (left.data(), right.data(), 44100, settings);
    const double wrapped = fx.lfoPhase;
    EXPECT_NEAR (std::min (wrapped, 1.0 - wrapped), 0.0, 1e-3);
    EXPECT_LT (fx.lfoPhase, 1.0);
}

TEST (ModFx, FlangerSweepsItsDelayAcrossItsWidth)
{
    // At full depth the flanger's delay runs from 1.2 ms (LFO at its trough) to 1.2 + 1.15 ms (at its
    // crest). A click sent at each extreme of a slow LFO comes back after those delays.
    const double rate = 48000.0;
    ModFx fx;
    fx.prepare (rate);
    const ModFx::Settings settings{1, 0.05f, 1.0f, 1.0f};

    const auto echoAt = [&] (long clickTime, long& now, int from, int to)
    {
        Signal silence (48000);

        while (now < clickTime)
        {
            const auto n = static_cast<int> (std::min<long> (48000, clickTime - now));
            std::fill (silence.begin(), silence.end(), 0.0f);
            fx.process (silence.data(), silence.data(), n, settings);
            now += n;
        }

        auto left = impulse (400), right = impulse (400);
        fx.process (left.data(), right.data(), 400, settings);
        now += 400;
        return centroid (left, from, to);
    };

    long now = 0;
    const auto longest = echoAt (240000, now, 90, 140); // a quarter cycle in: the crest
    const auto shortest = echoAt (720000, now, 40, 80); // three quarters: the trough

    EXPECT_NEAR (shortest, 1.2e-3 * rate, 0.3);
    EXPECT_NEAR (longest - shortest, 1.15e-3 * rate, 0.3);
}
