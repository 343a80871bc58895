// Tests of the global effects chain and the shared delay-line helpers. Built without the framework:
// g++ -std=c++17 -ISource tests/dsp/effects/EffectsTests.cpp Source/dsp/effects/*.cpp -lgtest -lgtest_main -pthread

#include "dsp/DspHelpers.h"
#include "dsp/effects/EffectsChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
    using Signal = std::vector<float>;

    Signal impulse (int length, int at = 0, float amplitude = 1.0f)
    {
        Signal s (static_cast<size_t> (length), 0.0f);
        s[static_cast<size_t> (at)] = amplitude;
        return s;
    }

    Signal sine (int length, float frequency, float sampleRate, float amplitude)
    {
        Signal s (static_cast<size_t> (length));

        for (size_t i = 0; i < s.size(); ++i)
            s[i] = amplitude * static_cast<float> (std::sin (2.0 * 3.141592653589793 * frequency *
                                                             static_cast<double> (i) / sampleRate));

        return s;
    }

    Signal noise (int length, float amplitude, unsigned seed = 1)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        Signal s (static_cast<size_t> (length));

        for (auto& x : s)
            x = dist (rng);

        return s;
    }

    /** Sum of the samples from..to inclusive: the total weight of an interpolated echo. */
    double weight (const Signal& s, int from, int to)
    {
        double sum = 0.0;

        for (int i = std::max (0, from); i <= std::min (to, static_cast<int> (s.size()) - 1); ++i)
            sum += s[static_cast<size_t> (i)];

        return sum;
    }

    /** Where an echo sits between from and to, in fractional samples (its centre of weight). */
    double centroid (const Signal& s, int from, int to)
    {
        double sum = 0.0, moment = 0.0;

        for (int i = std::max (0, from); i <= std::min (to, static_cast<int> (s.size()) - 1); ++i)
        {
            sum += s[static_cast<size_t> (i)];
            moment += static_cast<double> (i) * s[static_cast<size_t> (i)];
        }

        return moment / sum;
    }

    double rms (const Signal& s, size_t from)
    {
        double sum = 0.0;

        for (size_t i = from; i < s.size(); ++i)
            sum += static_cast<double> (s[i]) * s[i];

        return std::sqrt (sum / static_cast<double> (s.size() - from));
    }

    bool allFiniteWithin (const Signal& s, float bound)
    {
        return std::all_of (s.begin(), s.end(),
                            [bound] (float x) { return std::isfinite (x) && std::abs (x) <= bound; });
    }

    /** Runs a stage over a whole signal in blocks of the given sizes, cycling through them. */
    template <typename Process>
    void inBlocks (Signal& left, Signal& right, const std::vector<int>& blockSizes, Process&& process)
    {
        const auto total = static_cast<int> (left.size());
        size_t next = 0;

        for (int start = 0; start < total;)
        {
            const int n = std::min (blockSizes[next++ % blockSizes.size()], total - start);
            process (left.data() + start, right.data() + start, n);
            start += n;
        }
    }
} // namespace

//==============================================================================
// Shared helpers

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

//==============================================================================
// Chorus and flanger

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

//==============================================================================
// Bucket-brigade delay

TEST (BbdDelay, ResolvesTheBlocksDelayTime)
{
    struct Case
    {
        const char* name;
        float sync, time, division;
        double bpmBefore, reported;
        float seconds, limited;
        double bpmAfter;
    };

    const Case cases[] = {
        {"free 380 ms", 0.0f, 380.0f, 4.0f, 120.0, 0.0, 0.38f, 0.38f, 120.0},
        {"free 20 ms is the floor", 0.0f, 20.0f, 4.0f, 120.0, 0.0, 0.02f, 0.02f, 120.0},
        {"free ignores the host tempo", 0.0f, 380.0f, 4.0f, 120.0, 90.0, 0.38f, 0.38f, 120.0},
        {"1/8 without a tempo: 120 bpm", 1.0f, 380.0f, 4.0f, 120.0, 0.0, 0.25f, 0.25f, 120.0},
        {"1/8 at 90 bpm", 1.0f, 380.0f, 4.0f, 120.0, 90.0, 1.0f / 3.0f, 1.0f / 3.0f, 90.0},
        {"1/8 keeps the last tempo", 1.0f, 380.0f, 4.0f, 90.0, 0.0, 1.0f / 3.0f, 1.0f / 3.0f, 90.0},
        {"1 bpm is ignored", 1.0f, 380.0f, 4.0f, 90.0, 1.0, 1.0f / 3.0f, 1.0f / 3.0f, 90.0},
        {"1/2 at 40 bpm: held at 2.4 s", 1.0f, 380.0f, 8.0f, 120.0, 40.0, 3.0f, 2.4f, 40.0},
        {"1/2 at 30 bpm: held at 2.4 s", 1.0f, 380.0f, 8.0f, 120.0, 30.0, 4.0f, 2.4f, 30.0},
        {"1/32 at 120 bpm", 1.0f, 380.0f, 0.0f, 120.0, 120.0, 0.0625f, 0.0625f, 120.0},
        {"1/8T at 120 bpm", 1.0f, 380.0f, 2.0f, 120.0, 0.0, 1.0f / 6.0f, 1.0f / 6.0f, 120.0},
        {"division truncated", 1.0f, 380.0f, 7.9f, 120.0, 0.0, 0.5f, 0.5f, 120.0},
        {"division above the table", 1.0f, 380.0f, 12.0f, 120.0, 0.0, 1.0f, 1.0f, 120.0},
        {"division below the table", 1.0f, 380.0f, -3.0f, 120.0, 0.0, 0.0625f, 0.0625f, 120.0},
        {"a non-finite tempo is ignored", 1.0f, 380.0f, 4.0f, 120.0, INFINITY, 0.25f, 0.25f, 120.0},
    };

    for (const auto& c : cases)
    {
        double hostBpm = c.bpmBefore;
        const float seconds = BbdDelay::resolveSeconds (c.sync, c.time, c.division, hostBpm, c.reported);

        EXPECT_FLOAT_EQ (seconds, c.seconds) << c.name;
        EXPECT_FLOAT_EQ (BbdDelay::limitSeconds (seconds), c.limited) << c.name;
        EXPECT_EQ (hostBpm, c.bpmAfter) << c.name;
    }
}

TEST (BbdDelay, TempoSeenWhileSynchronisedOutlivesTheHostsSilence)
{
    double hostBpm = 120.0;
    BbdDelay::resolveSeconds (1.0f, 380.0f, 4.0f, hostBpm, 90.0);

    EXPECT_FLOAT_EQ (BbdDelay::resolveSeconds (1.0f, 380.0f, 4.0f, hostBpm), 1.0f / 3.0f);
    EXPECT_EQ (hostBpm, 90.0);
}

TEST (BbdDelay, EchoArrivesAtTheResolvedTime)
{
    struct Case
    {
        float sync, time, division;
        double reported;
        double expectedSeconds;
    };

    const Case cases[] = {
        {0.0f, 380.0f, 4.0f, 0.0, 0.38}, // free
        {0.0f, 5.0f, 4.0f, 0.0, 0.02},   // below the 20 ms floor
        {1.0f, 380.0f, 4.0f, 0.0, 0.25}, // "1/8" at the default 120 bpm
        {1.0f, 380.0f, 8.0f, 40.0, 2.4}, // "1/2" at 40 bpm is 3 s, held at the ceiling
    };

    const double rate = 48000.0;
    const float mix = 0.5f;

    for (const auto& c : cases)
    {
        double hostBpm = 120.0;
        const float seconds = BbdDelay::resolveSeconds (c.sync, c.time, c.division, hostBpm, c.reported);

        BbdDelay delay;
        delay.prepare (rate);

        const auto length = static_cast<int> (2.45 * rate);
        auto left = impulse (length);
        auto right = impulse (length, 0, 0.5f);
        inBlocks (left, right, {512},
                  [&] (float* l, float* r, int n) {
                      delay.process (l, r, n, seconds, {0.0f, 3500.0f, 0.0f, true, mix});
                  });

        const double dL = c.expectedSeconds * rate;
        const double dR = 1.013 * dL;
        const auto saturatedL = static_cast<double> (mix * std::tanh (0.9f));
        const auto saturatedR = static_cast<double> (mix * std::tanh (0.45f));

        EXPECT_FLOAT_EQ (left[0], 1.0f) << "the dry signal passes untouched";
        EXPECT_NEAR (centroid (left, static_cast<int> (dL) - 3, static_cast<int> (dL) + 3), dL, 0.02)
            << c.expectedSeconds;
        EXPECT_NEAR (centroid (right, static_cast<int> (dR) - 3, static_cast<int> (dR) + 3), dR, 0.02)
            << c.expectedSeconds;
        EXPECT_NEAR (weight (left, static_cast<int> (dL) - 3, static_cast<int> (dL) + 3), saturatedL, 1e-5)
            << "feedback 0: one saturated echo";
        EXPECT_NEAR (weight (right, static_cast<int> (dR) - 3, static_cast<int> (dR) + 3), saturatedR, 1e-5);
        EXPECT_NEAR (weight (left, 1, static_cast<int> (dL) - 4), 0.0, 1e-9) << "nothing before the echo";
    }
}

TEST (BbdDelay, RecordsWhileOffAndEchoesUnsaturatedOnceSwitchedOn)
{
    const double rate = 48000.0;
    BbdDelay delay;
    delay.prepare (rate);

    // Off: a loud click at sample 100 goes into the lines and the audio is left alone.
    auto left = impulse (1100, 100, 2.0f);
    auto right = left;
    const auto dry = left;
    delay.process (left.data(), right.data(), 1100, 0.25f, {0.45f, 3500.0f, 0.25f, false, 0.3f});
    EXPECT_EQ (left, dry);
    EXPECT_EQ (right, dry);
    EXPECT_EQ (delay.smoothedDelay, -1.0f) << "the glide stands still while recording";
    EXPECT_EQ (delay.wowPhase, 0.0f);

    // A mix at the threshold is still off.
    Signal silence (100, 0.0f);
    delay.process (silence.data(), silence.data(), 100, 0.25f, {0.45f, 3500.0f, 0.0f, true, 0.0001f});
    EXPECT_EQ (delay.smoothedDelay, -1.0f);

    // On: the click comes back 0.25 s after it was played, at its full level on this first pass.
    const int onLength = 12500;
    Signal onL (static_cast<size_t> (onLength), 0.0f), onR = onL;
    delay.process (onL.data(), onR.data(), onLength, 0.25f, {0.0f, 3500.0f, 0.0f, true, 1.0f});

    const double echoL = 100.0 + 0.25 * rate - 1200.0;
    const double echoR = 100.0 + 1.013 * 0.25 * rate - 1200.0;
    EXPECT_NEAR (centroid (onL, static_cast<int> (echoL) - 3, static_cast<int> (echoL) + 3), echoL, 0.02);
    EXPECT_NEAR (weight (onL, static_cast<int> (echoL) - 3, static_cast<int> (echoL) + 3), 2.0, 1e-5);
    EXPECT_NEAR (centroid (onR, static_cast<int> (echoR) - 3, static_cast<int> (echoR) + 3), echoR, 0.02);
    EXPECT_NEAR (weight (onR, static_cast<int> (echoR) - 3, static_cast<int> (echoR) + 3), 2.0, 1e-5);
}

TEST (BbdDelay, FullFeedbackStaysBoundedBySaturation)
{
    BbdDelay delay;
    delay.prepare (44100.0);

    // A second of loud noise, then nine seconds of the loop feeding itself at 1.25.
    auto left = noise (44100 * 10, 1.0f, 3);
    std::fill (left.begin() + 44100, left.end(), 0.0f);
    auto right = left;
    const auto input = left;

    inBlocks (left, right, {512, 1, 8192},
              [&] (float* l, float* r, int n) {
                  delay.process (l, r, n, 0.05f, {1.25f, 12000.0f, 1.0f, true, 1.0f});
              });

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
        ASSERT_LE (std::abs (left[i] - input[i]), 1.0f) << i;
        ASSERT_LE (std::abs (right[i] - input[i]), 1.0f) << i;
    }

    EXPECT_TRUE (allFiniteWithin (delay.lineL, 1.0f));
    EXPECT_TRUE (allFiniteWithin (delay.lineR, 1.0f));
    EXPECT_GT (rms (left, left.size() - 44100), 0.1) << "the loop is still ringing";
}

TEST (BbdDelay, WowBendsTheEchoTimeByUpToTwoAndAHalfPercent)
{
    // A click every 110 ms against a 0.3 to 4.3 Hz wow: the echoes of 40 clicks catch the wow at many
    // phases, so the latest and earliest of them show its full swing of 2.5 % x wow squared.
    struct Case
    {
        float wow;
        double swing; // of a 0.5 s echo at 48 kHz, in samples
    };

    const Case cases[] = {{0.0f, 0.0}, {0.5f, 150.0}, {1.0f, 600.0}};
    const double rate = 48000.0, delaySamples = 0.5 * rate;
    const int spacing = 5300, clicks = 40;

    for (const auto& c : cases)
    {
        BbdDelay delay;
        delay.prepare (rate);

        Signal left (static_cast<size_t> (spacing * clicks + 30000), 0.0f);

        for (int k = 0; k < clicks; ++k)
            left[static_cast<size_t> (k * spacing)] = 0.1f;

        auto right = left;
        const auto dry = left;
        inBlocks (left, right, {256},
                  [&] (float* l, float* r, int n) {
                      delay.process (l, r, n, 0.5f, {0.0f, 3500.0f, c.wow, true, 1.0f});
                  });

        for (size_t i = 0; i < left.size(); ++i)
            left[i] -= dry[i];

        double earliest = 1.0e9, latest = -1.0e9;

        for (int k = 0; k < clicks; ++k)
        {
            const int expected = k * spacing + static_cast<int> (delaySamples);
            const double offset = centroid (left, expected - 700, expected + 700) - expected;
            earliest = std::min (earliest, offset);
            latest = std::max (latest, offset);
        }

        EXPECT_NEAR (latest, c.swing, 0.05 * c.swing + 0.5) << "wow " << c.wow;
        EXPECT_NEAR (earliest, -c.swing, 0.05 * c.swing + 0.5) << "wow " << c.wow;
    }
}

TEST (BbdDelay, TimeChangesGlideByFourTenThousandthsPerSample)
{
    const float rate = 48000.0f;
    BbdDelay delay;
    delay.prepare (rate);
    const BbdDelay::Settings settings{0.45f, 3500.0f, 0.25f, true, 0.3f};

    Signal block (1000, 0.0f);
    delay.process (block.data(), block.data(), 1000, 0.25f, settings);
    EXPECT_DOUBLE_EQ (delay.smoothedDelay, 0.25f * rate) << "the first active block starts on target";

    delay.process (block.data(), block.data(), 1000, 0.5f, settings);
    const double expected = 0.5 * rate + (0.25 * rate - 0.5 * rate) * std::pow (1.0 - 0.0004, 1000.0);
    EXPECT_NEAR (delay.smoothedDelay, expected, 0.5);

    // Switched off, the glide holds; switched on again it carries on from there.
    delay.process (block.data(), block.data(), 1000, 0.5f, {0.45f, 3500.0f, 0.25f, false, 0.3f});
    EXPECT_NEAR (delay.smoothedDelay, expected, 0.5);
}

TEST (BbdDelay, TimeChangeGlideLandsExactlyOnItsTarget)
{
    // From the shortest to the longest time at 48 kHz: a minute later the glide has arrived, not
    // stalled a few samples short.
    const float rate = 48000.0f;
    BbdDelay delay;
    delay.prepare (rate);
    const BbdDelay::Settings settings{0.0f, 3500.0f, 0.0f, true, 0.3f};

    Signal block (4800, 0.0f);
    delay.process (block.data(), block.data(), 4800, BbdDelay::minSeconds, settings);

    for (int i = 0; i < 600; ++i)
        delay.process (block.data(), block.data(), 4800, BbdDelay::maxSeconds, settings);

    EXPECT_EQ (delay.smoothedDelay, static_cast<double> (BbdDelay::maxSeconds * rate));
}

//==============================================================================
// Reverb

TEST (AlienVerb, BaseDelaysFollowSizeMetalAndRate)
{
    struct Case
    {
        double rate;
        float size, metal;
        std::array<float, 8> expected;
    };

    const Case cases[] = {
        {44100.0, 0.0f, 0.0f, {527.75f, 632.75f, 725.75f, 835.75f, 931.75f, 1052.75f, 1172.75f, 1299.25f}},
        {44100.0, 0.0f, 1.0f, {37.25f, 52.75f, 65.75f, 77.75f, 93.25f, 104.75f, 115.25f, 127.25f}},
        {22050.0, 0.0f, 1.0f, {32.0f, 32.0f, 32.875f, 38.875f, 46.625f, 52.375f, 57.625f, 63.625f}},
        {44100.0, 1.0f, 0.0f, {4222.0f, 5062.0f, 5806.0f, 6686.0f, 7454.0f, 8422.0f, 9382.0f, 10394.0f}},
        {88200.0, 0.0f, 0.5f, {565.0f, 685.5f, 791.5f, 913.5f, 1025.0f, 1157.5f, 1288.0f, 1426.5f}},
    };

    for (const auto& c : cases)
    {
        AlienVerb reverb;
        reverb.prepare (c.rate);
        const auto delays = reverb.baseDelays (c.size, c.metal);

        for (size_t k = 0; k < 8; ++k)
            EXPECT_NEAR (delays[k], c.expected[k], 1e-3f)
                << c.rate << " Hz, size " << c.size << ", metal " << c.metal << ", line " << k;
    }
}

TEST (AlienVerb, FirstArrivalsComeFromTheirLinesWithTheStereoSigns)
{
    // A click on either side enters every line at once, inverted by that side's diffuser (-0.55), and
    // first comes out of line k at its base delay: lines 0, 2, 4, 6 feed the left (+ + - -), 1, 3, 5, 7
    // the right (- - + +). Size 0 and metal 0 at 44.1 kHz put the base delays between 528 and 1299
    // samples, before the recirculated sound gets in the way (the windows allow for the 1-sample
    // modulation and the damping).
    const float expectedSign[8] = {-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f};

    for (const bool clickOnLeft : {true, false})
    {
        AlienVerb reverb;
        reverb.prepare (44100.0);
        const auto base = reverb.baseDelays (0.0f, 0.0f);

        Signal left (1400, 0.0f), right (1400, 0.0f);
        (clickOnLeft ? left : right)[0] = 1.0f;
        reverb.process (left.data(), right.data(), 1400, {0.0f, 0.5f, 0.0f, 1.0f});

        for (size_t k = 0; k < 8; ++k)
        {
            const auto& side = k % 2 == 0 ? left : right;
            const auto at = static_cast<int> (base[k]);
            const double arrival = weight (side, at - 2, at + 6);

            EXPECT_GT (arrival * expectedSign[k], 1e-3) << (clickOnLeft ? "left" : "right") << " click, line "
                                                        << k << " at " << base[k] << ": " << arrival;
        }
    }
}

TEST (AlienVerb, FirstArrivalCarriesTheInjectionThroughTheDamping)
{
    // A click on the left enters the network as -0.55 (the diffuser's direct path) times the injection
    // gain 0.175; line 0 gives it back, once round its damping low-pass, half of it at full mix. The
    // low-pass turns the click into a falling run whose step ratio tells its cutoff: 2500 + 6000 Hz at
    // metal 0, 2500 + 3000 Hz at metal 0.5.
    for (const float metal : {0.0f, 0.5f})
    {
        const double rate = 44100.0;
        AlienVerb reverb;
        reverb.prepare (rate);
        const auto at = static_cast<int> (reverb.baseDelays (0.0f, metal)[0]);

        Signal left (at + 80, 0.0f), right (at + 80, 0.0f);
        left[0] = 1.0f;
        reverb.process (left.data(), right.data(), at + 80, {0.0f, 0.5f, metal, 1.0f});

        EXPECT_NEAR (weight (left, at - 2, at + 60), 0.5 * 0.175 * -0.55, 1e-4) << "metal " << metal;

        const double cutoff = 2500.0 + 6000.0 * (1.0 - metal);
        const double ratio = left[static_cast<size_t> (at + 4)] / left[static_cast<size_t> (at + 3)];
        EXPECT_NEAR (ratio, std::exp (-2.0 * 3.141592653589793 * cutoff / rate), 2e-3) << "metal " << metal;
    }
}

TEST (AlienVerb, ModulationSwingsTheReadPositionsByTheMetalDepth)
{
    // At metal 1 every read position swings 1 + 24 samples either side of its base delay at 1.95 Hz.
    // Clicks sent at sixteen points of one LFO cycle come back from line 0 within that swing.
    const double rate = 44100.0;
    const double period = rate / 1.95;
    const AlienVerb::Settings settings{1.0f, 0.0f, 1.0f, 1.0f};

    double earliest = 1e9, latest = -1e9;

    for (int step = 0; step < 16; ++step)
    {
        AlienVerb reverb;
        reverb.prepare (rate);
        const auto base = static_cast<int> (reverb.baseDelays (settings.size, settings.metal)[0]);
        const auto clickTime = static_cast<int> (std::lround (step * period / 16.0));

        Signal left (static_cast<size_t> (clickTime + base + 80), 0.0f), right = left;
        left[static_cast<size_t> (clickTime)] = 1.0f;
        reverb.process (left.data(), right.data(), static_cast<int> (left.size()), settings);

        const auto arrival = centroid (left, clickTime + base - 40, clickTime + base + 70) - clickTime;
        earliest = std::min (earliest, arrival);
        latest = std::max (latest, arrival);
    }

    EXPECT_NEAR (latest - earliest, 2.0 * 25.0, 1.5);
}

TEST (AlienVerb, TailFallsSixtyDecibelsInTheDecayTime)
{
    // The damping shortens the top of the tail on purpose, so the decay time is measured on the lows
    // (below about 300 Hz), where the loop gain alone sets it.
    const float rate = 44100.0f;
    const float lowBand = Dsp::onePoleCoefficient (300.0f, rate);

    for (const float decay : {0.3f, 0.5f, 0.7f})
    {
        const double t60 = 60.0 * decay * decay * decay + 0.25;
        ASSERT_NEAR (AlienVerb::decaySeconds (decay), t60, 1e-5);

        AlienVerb reverb;
        reverb.prepare (rate);

        // Measure from 0.1 s (the network has filled) over a 40 dB fall, at most 3 s.
        const double start = 0.1, span = std::min (3.0, t60 * 40.0 / 60.0);
        const auto length = static_cast<int> ((start + span) * rate) + 1;
        auto left = impulse (length);
        Signal right (static_cast<size_t> (length), 0.0f);
        inBlocks (left, right, {512},
                  [&] (float* l, float* r, int n) {
                      reverb.process (l, r, n, {0.3f, decay, 0.0f, 1.0f});
                  });

        float lowState[4] = {};

        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = Dsp::onePole (lowState[1], Dsp::onePole (lowState[0], left[i], lowBand), lowBand);
            right[i] = Dsp::onePole (lowState[3], Dsp::onePole (lowState[2], right[i], lowBand), lowBand);
        }

        // Energy in 10 ms windows, in dB, fitted with a straight line.
        const int window = static_cast<int> (0.01 * rate);
        double sumT = 0, sumY = 0, sumTT = 0, sumTY = 0;
        int count = 0;

        for (int from = static_cast<int> (start * rate); from + window <= length; from += window)
        {
            double energy = 0.0;

            for (int i = from; i < from + window; ++i)
                energy +=
                    static_cast<double> (left[static_cast<size_t> (i)]) * left[static_cast<size_t> (i)] +
                    static_cast<double> (right[static_cast<size_t> (i)]) * right[static_cast<size_t> (i)];

            const double t = (from + window / 2) / static_cast<double> (rate);
            const double y = 10.0 * std::log10 (energy);
            sumT += t;
            sumY += y;
            sumTT += t * t;
            sumTY += t * y;
            ++count;
        }

        const double slope = (count * sumTY - sumT * sumY) / (count * sumTT - sumT * sumT);
        const double measuredT60 = -60.0 / slope;

        EXPECT_NEAR (measuredT60, t60, 0.1 * t60) << "decay " << decay;
    }
}

TEST (AlienVerb, TailResumesWhereItStoppedAfterAPause)
{
    // Two reverbs fed the same: one runs straight through, the other pauses while a third one runs.
    // A pause must leave nothing behind, and nothing may be shared between instances.
    const AlienVerb::Settings settings{0.5f, 0.6f, 0.73f, 0.6f};
    AlienVerb straight, paused, other;

    for (auto* r : {&straight, &paused, &other})
        r->prepare (48000.0);

    auto aL = impulse (4800), aR = impulse (4800);
    auto bL = aL, bR = aR;
    straight.process (aL.data(), aR.data(), 4800, settings);
    paused.process (bL.data(), bR.data(), 4800, settings);

    auto otherL = noise (9600, 1.0f), otherR = noise (9600, 1.0f, 2);
    other.process (otherL.data(), otherR.data(), 9600, {1.0f, 1.0f, 0.0f, 1.0f});

    Signal cL (4800, 0.0f), cR = cL, dL = cL, dR = cL;
    straight.process (cL.data(), cR.data(), 4800, settings);
    paused.process (dL.data(), dR.data(), 4800, settings);

    EXPECT_EQ (cL, dL);
    EXPECT_EQ (cR, dR);
    EXPECT_GT (rms (cL, 0), 1e-4) << "the tail is still there";
}

//==============================================================================
// Tape warmth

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

//==============================================================================
// Output clipper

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
        Signal channels[3] = {Signal (64, 0.5f), Signal (64, -0.5f), Signal (64, 0.25f)};
        channels[c.channel][17] = c.sample;
        float* pointers[3] = {channels[0].data(), channels[1].data(), channels[2].data()};

        EXPECT_EQ (clipOutput (pointers, 3, 64), c.flagged) << c.sample << " on channel " << c.channel;
    }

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

    std::sort (sweep.begin(), sweep.end());
    Signal silence (64, 0.0f);
    float* pointers[2] = {silence.data(), sweep.data()};
    clipOutput (pointers, 1, 64);
    clipOutput (pointers + 1, 1, static_cast<int> (sweep.size()));

    EXPECT_TRUE (allFiniteWithin (sweep, 0.95f));
    EXPECT_TRUE (std::is_sorted (sweep.begin(), sweep.end())) << "the curve keeps the order of its inputs";
    EXPECT_TRUE (std::all_of (silence.begin(), silence.end(), [] (float x) { return x == 0.0f; }));
}

//==============================================================================
// Slow LFOs at a high rate

TEST (EveryStage, SlowLfosKeepTheirPeriodAndEqualHalvesAtHighRates)
{
    // Whole cycles of each stage's slowest LFO at 192 kHz: after half of them the phase is half-way
    // round, after all of them it is back where it started. The step is far below a phase's own
    // resolution in single precision, which would stretch the cycle by a few percent.
    const double rate = 192000.0;
    Signal block (48000, 0.0f);

    const auto runFor = [&] (long samples, auto&& process)
    {
        for (long done = 0; done < samples;)
        {
            const auto n = static_cast<int> (std::min<long> (48000, samples - done));
            process (block.data(), n);
            done += n;
        }
    };

    struct Case
    {
        const char* what;
        long halfCycles; // samples for half of the cycles run
        std::function<void (long)> run;
        std::function<double()> phase;
    };

    ModFx mod;
    BbdDelay delay;
    AlienVerb reverb;
    TapeWarmth tape;
    mod.prepare (rate);
    delay.prepare (rate);
    reverb.prepare (rate);
    tape.prepare (rate);

    const Case cases[] = {
        {"chorus at 0.05 Hz", 1920000,
         [&] (long n) { runFor (n, [&] (float* x, int k) { mod.process (x, x, k, {0, 0.05f, 0.5f, 0.5f}); }); },
         [&] { return mod.lfoPhase; }},
        {"echo wow at 0.3 Hz", 320000,
         [&] (long n)
         { runFor (n, [&] (float* x, int k) { delay.process (x, x, k, 0.3f, {0.45f, 3500.0f, 0.0f, true, 0.3f}); }); },
         [&] { return delay.wowPhase; }},
        {"reverb at 0.35 Hz (seven cycles)", 1920000,
         [&] (long n) { runFor (n, [&] (float* x, int k) { reverb.process (x, x, k, {0.5f, 0.5f, 0.0f, 0.5f}); }); },
         [&] { return reverb.lfoPhase[0]; }},
        {"tape flutter at 0.4 Hz", 240000,
         [&] (long n) { runFor (n, [&] (float* x, int k) { tape.process (x, x, k); }); },
         [&] { return tape.lfoPhase; }},
    };

    for (const auto& c : cases)
    {
        c.run (c.halfCycles);
        const auto half = c.phase();
        c.run (c.halfCycles);
        const auto whole = c.phase();

        EXPECT_NEAR (half, 0.5, 1e-6) << c.what;
        EXPECT_NEAR (std::min (whole, 1.0 - whole), 0.0, 1e-6) << c.what;
    }
}

//==============================================================================
// Every stage: mono output, extreme settings, odd rates and block sizes, no preparation

namespace
{
    const std::vector<int> awkwardBlocks{1, 8192, 1, 37, 8192};

    /** Prepares a fresh stage at the rate and runs loud noise through it in awkward blocks, stereo and
        mono (the same array as left and right); every output sample must be finite and within bound. */
    template <typename Stage, typename Call>
    void expectFiniteAndBounded (const std::string& what, double rate, float bound, Call&& call)
    {
        for (const bool mono : {false, true})
        {
            Stage stage;
            stage.prepare (rate);

            auto left = noise (2 * 16423, 1.0f, 5);
            auto right = noise (2 * 16423, 1.0f, 6);
            int block = 0;
            inBlocks (left, right, awkwardBlocks,
                      [&] (float* l, float* r, int n) { call (stage, l, mono ? l : r, n, block++); });

            EXPECT_TRUE (allFiniteWithin (left, bound))
                << what << (mono ? ", mono" : ", stereo") << " at " << rate;

            if (!mono)
            {
                EXPECT_TRUE (allFiniteWithin (right, bound)) << what << ", stereo at " << rate;
            }
        }
    }

    const double extremeRates[] = {8000.0, 44100.0, 192000.0};
} // namespace

TEST (EveryStage, ModFxSurvivesExtremeSettings)
{
    for (const double rate : extremeRates)
        for (const int mode : {0, 1})
            for (const float rateHz : {0.05f, 15.0f})
                for (const float depth : {0.0f, 1.0f})
                    for (const float mix : {0.0001f, 1.0f})
                        expectFiniteAndBounded<ModFx> (
                            "mod " + std::to_string (mode) + " " + std::to_string (rateHz) + " " +
                                std::to_string (depth) + " " + std::to_string (mix),
                            rate, 3.5f,
                            [&] (ModFx& fx, float* l, float* r, int n, int) {
                                fx.process (l, r, n, {mode, rateHz, depth, mix});
                            });
}

TEST (EveryStage, BbdDelaySurvivesExtremeSettings)
{
    // The time jumps between the floor and the ceiling, and the delay switches on and off, block by block.
    for (const double rate : extremeRates)
        for (const float feedback : {0.0f, 1.25f})
            for (const float colour : {500.0f, 12000.0f})
                for (const float wow : {0.0f, 1.0f})
                    for (const float mix : {0.0001f, 1.0f})
                        expectFiniteAndBounded<BbdDelay> (
                            "delay " + std::to_string (feedback) + " " + std::to_string (colour) + " " +
                                std::to_string (wow) + " " + std::to_string (mix),
                            rate, 3.0f,
                            [&] (BbdDelay& delay, float* l, float* r, int n, int block)
                            {
                                const float seconds = block % 3 == 0 ? 0.0f : 1.0e6f;
                                delay.process (l, r, n, seconds,
                                               {feedback, colour, wow, block % 4 != 3, mix});
                            });
}

TEST (EveryStage, AlienVerbSurvivesExtremeSettings)
{
    for (const double rate : extremeRates)
        for (int corner = 0; corner < 16; ++corner)
        {
            const AlienVerb::Settings settings{
                static_cast<float> (corner & 1), static_cast<float> ((corner >> 1) & 1),
                static_cast<float> ((corner >> 2) & 1), (corner & 8) != 0 ? 1.0f : 0.0001f};
            expectFiniteAndBounded<AlienVerb> ("reverb corner " + std::to_string (corner), rate, 20.0f,
                                               [&] (AlienVerb& reverb, float* l, float* r, int n, int)
                                               { reverb.process (l, r, n, settings); });
        }
}

TEST (EveryStage, TapeWarmthAndClipperSurviveOddRatesAndBlocks)
{
    for (const double rate : extremeRates)
        expectFiniteAndBounded<TapeWarmth> ("tape", rate, 2.3f,
                                            [] (TapeWarmth& tape, float* l, float* r, int n, int)
                                            { tape.process (l, r, n); });

    // However hard the tape is driven, its output stays bounded by the saturator.
    TapeWarmth tape;
    tape.prepare (44100.0);
    auto loud = noise (44100, 1000.0f);
    tape.process (loud.data(), loud.data(), 44100);
    EXPECT_TRUE (allFiniteWithin (loud, 2.3f));
}

TEST (EveryStage, MonoOutputRunsLeftThenRightOnTheSameSamples)
{
    // A stereo run with identical channels tells what each side contributes; a mono run must give the
    // left result carried on by the right-hand computation, with both lines having heard the input.
    const double rate = 48000.0;
    const auto input = noise (12000, 0.5f, 9);

    auto stereoAndMono = [&] (auto& stereoStage, auto& monoStage, auto&& call)
    {
        Signal left = input, right = input, mono = input;
        stereoStage.prepare (rate);
        monoStage.prepare (rate);
        inBlocks (left, right, {4000}, [&] (float* l, float* r, int n) { call (stereoStage, l, r, n); });
        inBlocks (mono, mono, {4000}, [&] (float* l, float*, int n) { call (monoStage, l, l, n); });
        return std::array<Signal, 3>{left, right, mono};
    };

    auto expectMono = [&] (const char* what, const Signal& mono, auto&& expected)
    {
        for (size_t i = 0; i < mono.size(); ++i)
            ASSERT_NEAR (mono[i], expected (i), 1e-5f) << what << " at " << i;
    };

    {
        const ModFx::Settings settings{1, 3.0f, 0.7f, 0.8f};
        const float dry = 1.0f - 0.5f * settings.mix;
        ModFx a, b;
        const auto sides = stereoAndMono (
            a, b, [&] (ModFx& fx, float* x, float* y, int n) { fx.process (x, y, n, settings); });
        const auto& l = sides[0];
        const auto& r = sides[1];
        const auto& m = sides[2];
        expectMono ("mod", m, [&] (size_t i) { return l[i] * dry + (r[i] - input[i] * dry); });
    }
    {
        BbdDelay a, b;
        const auto sides =
            stereoAndMono (a, b,
                           [&] (BbdDelay& delay, float* x, float* y, int n) {
                               delay.process (x, y, n, 0.03f, {0.8f, 3500.0f, 0.5f, true, 0.7f});
                           });
        const auto& l = sides[0];
        const auto& r = sides[1];
        const auto& m = sides[2];
        expectMono ("delay", m, [&] (size_t i) { return l[i] + r[i] - input[i]; });
    }
    {
        AlienVerb a, b;
        const auto sides = stereoAndMono (a, b,
                                              [&] (AlienVerb& reverb, float* x, float* y, int n) {
                                                  reverb.process (x, y, n, {0.3f, 0.5f, 0.6f, 0.9f});
                                              });
        const auto& l = sides[0];
        const auto& r = sides[1];
        const auto& m = sides[2];
        expectMono ("reverb", m, [&] (size_t i) { return l[i] + r[i] - input[i]; });
    }
    {
        TapeWarmth a, b;
        const auto sides = stereoAndMono (
            a, b, [&] (TapeWarmth& tape, float* x, float* y, int n) { tape.process (x, y, n); });
        const auto& r = sides[1];
        const auto& m = sides[2];
        expectMono ("tape", m, [&] (size_t i) { return r[i]; });
    }
}

TEST (EveryStage, StereoSidesStayApartExceptInTheReverb)
{
    // Only the reverb's network joins the sides; a sound on one side alone must leave the other side
    // of every other stage silent, and must reach both sides of the reverb.
    const auto input = noise (9600, 0.5f);
    const Signal silence (9600, 0.0f);

    for (const bool soundOnLeft : {true, false})
    {
        auto run = [&] (auto& stage, auto&& call)
        {
            Signal left = soundOnLeft ? input : silence, right = soundOnLeft ? silence : input;
            stage.prepare (48000.0);
            inBlocks (left, right, {480}, [&] (float* l, float* r, int n) { call (stage, l, r, n); });
            return soundOnLeft ? right : left;
        };

        ModFx mod;
        BbdDelay delay;
        TapeWarmth tape;
        AlienVerb reverb;

        EXPECT_EQ (run (mod,
                        [] (ModFx& fx, float* l, float* r, int n) {
                            fx.process (l, r, n, {1, 5.0f, 1.0f, 1.0f});
                        }),
                   silence);
        EXPECT_EQ (run (delay,
                        [] (BbdDelay& d, float* l, float* r, int n) {
                            d.process (l, r, n, 0.02f, {1.0f, 3500.0f, 1.0f, true, 1.0f});
                        }),
                   silence);
        EXPECT_EQ (run (tape, [] (TapeWarmth& t, float* l, float* r, int n) { t.process (l, r, n); }),
                   silence);
        EXPECT_GT (
            rms (run (reverb, [] (AlienVerb& v, float* l, float* r, int n) { v.process (l, r, n, {}); }), 0),
            1e-3);
    }
}

TEST (EveryStage, UnpreparedStagesLeaveTheAudioAlone)
{
    const auto input = noise (256, 0.9f);

    for (const double rate : {-1.0, 0.0, static_cast<double> (INFINITY)})
    {
        ModFx mod;
        BbdDelay delay;
        AlienVerb reverb;
        TapeWarmth tape;

        // -1 means never prepared; the others are rates nobody can run at.
        if (rate >= 0.0)
        {
            mod.prepare (rate);
            delay.prepare (rate);
            reverb.prepare (rate);
            tape.prepare (rate);
        }

        auto left = input, right = input;
        mod.process (left.data(), right.data(), 256, {});
        delay.process (left.data(), right.data(), 256, 0.25f, {0.45f, 3500.0f, 0.25f, true, 0.3f});
        delay.process (left.data(), right.data(), 256, 0.25f, {});
        reverb.process (left.data(), right.data(), 256, {});
        tape.process (left.data(), right.data(), 256);

        EXPECT_EQ (left, input) << rate;
        EXPECT_EQ (right, input) << rate;
    }
}

TEST (EveryStage, PreparingAgainResizesAndClears)
{
    ModFx mod;
    BbdDelay delay;
    AlienVerb reverb;
    TapeWarmth tape;

    mod.prepare (44100.0);
    delay.prepare (44100.0);
    reverb.prepare (44100.0);
    tape.prepare (44100.0);

    auto left = noise (4096, 1.0f), right = noise (4096, 1.0f, 2);
    mod.process (left.data(), right.data(), 4096, {});
    delay.process (left.data(), right.data(), 4096, 0.01f, {0.45f, 3500.0f, 0.25f, true, 0.3f});
    reverb.process (left.data(), right.data(), 4096, {});
    tape.process (left.data(), right.data(), 4096);

    mod.prepare (96000.0);
    delay.prepare (96000.0);
    reverb.prepare (96000.0);
    tape.prepare (96000.0);

    auto silent = [] (const Signal& s)
    { return std::all_of (s.begin(), s.end(), [] (float x) { return x == 0.0f; }); };

    EXPECT_EQ (mod.lineL.size(), 5768u);
    EXPECT_TRUE (silent (mod.lineL) && silent (mod.lineR) && mod.lfoPhase == 0.0f && mod.writeL == 0);

    EXPECT_EQ (delay.lineR.size(), 240008u);
    EXPECT_TRUE (silent (delay.lineL) && silent (delay.lineR) && delay.smoothedDelay == -1.0f &&
                 delay.colourL == 0.0f);

    EXPECT_EQ (reverb.lineLength, 33608);
    EXPECT_EQ (reverb.lines.size(), 33608u * AlienVerb::numLines);
    EXPECT_FLOAT_EQ (reverb.longLength[7], 5197.0f * 96000.0f / 44100.0f);
    EXPECT_EQ (reverb.lfoPhase[3], 0.375f);
    EXPECT_TRUE (silent (reverb.lines) && reverb.write == 0);

    EXPECT_TRUE (silent (reverb.diffuserL) && reverb.diffuserL.size() == 512u &&
                 reverb.diffuserR.size() == 601u);

    EXPECT_EQ (tape.lineL.size(), 968u);
    EXPECT_TRUE (silent (tape.lineL) && tape.lowL == 0.0f && tape.toneR == 0.0f);
}
