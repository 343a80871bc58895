// Tests of the metallic reverb.

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace EffectTest;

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

        Signal left (static_cast<size_t> (at + 80), 0.0f), right (static_cast<size_t> (at + 80), 0.0f);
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
