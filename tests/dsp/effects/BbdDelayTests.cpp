// Tests of the bucket-brigade echo.

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace EffectTest;

// Checks the echo in two layers: first the static rules that turn the sync, time, division and
// tempo settings into seconds, then the sound of a delay run on clicks, noise and silence. The
// caller owns the remembered tempo and hands it to resolveSeconds, which may update it; the
// resulting seconds go into process with each block. prepare comes before any process call, and
// the lines, glide and wow phase carry over from block to block. Echoes are judged by the weight
// and centroid of a few samples around the expected time, and some tests read the delay's own
// state directly.
TEST (BbdDelay, ResolvesTheBlocksDelayTime)
{
    struct Case
    {
        // Reported is what the host says for this block, with 0 for no tempo, while bpmBefore and
        // bpmAfter are the remembered tempo around the call. Seconds is the unlimited result and
        // limited the same value after limitSeconds, so a row can show 3 s resolved but 2.4 s
        // used.
        const char* name;
        float sync, time, division;
        double bpmBefore, reported;
        float seconds, limited;
        double bpmAfter;
    };

    // Division 4 is half a beat: at 90 bpm a beat lasts 60 / 90 = 0.667 s, so the echo comes after
    // 1/3 s. Division 8 is two beats: at 40 bpm 2 x 1.5 = 3 s. A fractional division drops its
    // fraction, so 7.9 reads as 7, one beat or 0.5 s at 120 bpm. In free mode a reported 90 bpm is
    // not even remembered.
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
        // A fresh variable for each row, since the call may overwrite it and a tempo from one row
        // must not leak into the next.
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

    // The reported tempo is left out here, so the remembered 90 bpm has to decide. Had it been
    // lost, the default 120 bpm would give 0.25 s.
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
        // The value is passed on without limitSeconds: the last row resolves to 3 s, and process
        // itself has to hold it at 2.4 s.
        const float seconds = BbdDelay::resolveSeconds (c.sync, c.time, c.division, hostBpm, c.reported);

        BbdDelay delay;
        delay.prepare (rate);

        // Long enough for the latest echo: the right side at 1.013 x 2.4 s comes at about sample
        // 116698 of some 117600.
        const auto length = static_cast<int> (2.45 * rate);
        auto left = impulse (length);
        // Half the left level, so the two sides meet the saturation curve at different points and
        // each can be checked against its own value.
        auto right = impulse (length, 0, 0.5f);
        inBlocks (left, right, {512},
                  [&] (float* l, float* r, int n) {
                      delay.process (l, r, n, seconds, {0.0f, 3500.0f, 0.0f, true, mix});
                  });

        const double dL = c.expectedSeconds * rate;
        // The right line runs 1.3 % longer than the left: for 0.38 s, 18240 samples on the left
        // and 18477.12 on the right. The fraction spreads the echo over neighbouring samples,
        // which is why centroid and weight are used instead of a single peak.
        const double dR = 1.013 * dL;
        // The input is scaled by 0.9 before the tanh, and the mix scales the echo only: 0.5 x tanh
        // (0.9) is about 0.358 on the left, 0.5 x tanh (0.45) about 0.211 on the right.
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
        // Starts at sample 1 to skip the dry click and ends just before the window of the echo.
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
    // -1 marks a glide that has not started yet; the first active block then begins on its target
    // instead of sliding towards it.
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

    // The click was played at sample 100 and 1100 + 100 = 1200 samples have passed since recording
    // began, so it returns at 100 + 12000 - 1200 = 10900 on the left and 11056 on the right. The
    // silent block at the mix threshold counts too, because it is still recorded.
    const double echoL = 100.0 + 0.25 * rate - 1200.0;
    const double echoR = 100.0 + 1.013 * 0.25 * rate - 1200.0;
    EXPECT_NEAR (centroid (onL, static_cast<int> (echoL) - 3, static_cast<int> (echoL) + 3), echoL, 0.02);
    // Saturated on the way in, the click could not come back above 1; a weight of 2 shows that
    // recording while off stores the plain input.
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

    // Uneven blocks, a single sample among them, make the loop carry its state across every kind
    // of block boundary.
    inBlocks (left, right, {512, 1, 8192},
              [&] (float* l, float* r, int n) {
                  delay.process (l, r, n, 0.05f, {1.25f, 12000.0f, 1.0f, true, 1.0f});
              });

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
        // With the input taken away only the echo is left, and at mix 1 the tanh keeps it within 1
        // although the loop gain is above 1.
        ASSERT_LE (std::abs (left[i] - input[i]), 1.0f) << i;
        ASSERT_LE (std::abs (right[i] - input[i]), 1.0f) << i;
    }

    // The lines are checked as well as the output, since a runaway value stored there would come
    // round again later.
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

    // Half a second is 24000 samples, and 2.5 % of that is 600. At wow 0.5 the square leaves a
    // quarter, 150.
    const Case cases[] = {{0.0f, 0.0}, {0.5f, 150.0}, {1.0f, 600.0}};
    const double rate = 48000.0, delaySamples = 0.5 * rate;
    // Neighbouring echoes lie thousands of samples apart even at full swing, so each search window
    // of 700 samples either side holds just one.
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

        // The clicks sample the wow at separate moments and may miss its very peak, hence 5 % of
        // slack; the extra half sample gives the row without wow a tolerance at all.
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
    // Each sample closes 0.0004 of the remaining distance, so after 1000 samples 0.9996^1000,
    // about 0.67, of the 12000-sample gap is left: the delay stands near 15957 on its way to
    // 24000.
    const double expected = 0.5 * rate + (0.25 * rate - 0.5 * rate) * std::pow (1.0 - 0.0004, 1000.0);
    EXPECT_NEAR (delay.smoothedDelay, expected, 0.5);

    // Switched off, the glide holds; switched on again it carries on from there.
    delay.process (block.data(), block.data(), 1000, 0.5f, {0.45f, 3500.0f, 0.25f, false, 0.3f});
    // Had the glide gone on while switched off, another 1000 samples would have taken it to about
    // 18608.
    EXPECT_NEAR (delay.smoothedDelay, expected, 0.5);
}

// Near 115200 samples single-precision numbers lie 1/128 apart, so a glide kept in that precision
// would stop moving about 10 samples from its target, where 0.0004 of the distance rounds away to
// nothing.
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

    // 600 blocks of 4800 samples make 60 s at this rate.
    for (int i = 0; i < 600; ++i)
        delay.process (block.data(), block.data(), 4800, BbdDelay::maxSeconds, settings);

    // Compared exactly, unlike the glide above, because closing a fixed fraction of the distance
    // only nears the target and the last step has to land on it.
    EXPECT_EQ (delay.smoothedDelay, static_cast<double> (BbdDelay::maxSeconds * rate));
}
