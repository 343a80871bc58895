// Tests every effect passes: slow LFOs at high rates, mono output, extreme settings, odd rates and
// block sizes, no preparation.

#include "EffectTestSupport.h"
#include "dsp/effects/EffectKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace EffectTest;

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
         [&] (long n) {
             runFor (n, [&] (float* x, int k) { mod.process (x, x, k, {0, 0.05f, 0.5f, 0.5f}); });
         },
         [&] { return mod.lfoPhase; }},
        {"echo wow at 0.3 Hz", 320000,
         [&] (long n) {
             runFor (n,
                     [&] (float* x, int k) {
                         delay.process (x, x, k, 0.3f, {0.45f, 3500.0f, 0.0f, true, 0.3f});
                     });
         },
         [&] { return delay.wowPhase; }},
        {"reverb at 0.35 Hz (seven cycles)", 1920000,
         [&] (long n) {
             runFor (n, [&] (float* x, int k) { reverb.process (x, x, k, {0.5f, 0.5f, 0.0f, 0.5f}); });
         },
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

// The echo, the chorus and the reverb keep the largest value they write as they write it; it decides
// when a stage has died away and may skip. It must be exactly what a scan of the lines after the block
// finds, for blocks up to a line's length, partial vectors and writes round the lines' ends included.
TEST (EveryStage, TheLargestWrittenIsWhatTheLinesHold)
{
    using namespace EffectKit;
    std::mt19937 random (7);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f);
    ModFx chorus;
    BbdDelay echo;
    AlienVerb reverb;
    chorus.prepare (48000.0);
    echo.prepare (48000.0);
    reverb.prepare (48000.0);

    const auto lineLength = [] (const std::vector<float>& line) { return static_cast<int> (line.size()); };
    int block = 0;

    for (const int n : {1, 7, 32, 61, 256, 1000, 3, 512, 33})
        for (int repeat = 0; repeat < 12; ++repeat, ++block)
        {
            // Blocks fall quieter and quieter, so the peak of a block is not the peak of the last.
            const float scale = std::pow (0.5f, static_cast<float> (repeat));
            std::vector<float> left (static_cast<size_t> (n)), right (static_cast<size_t> (n));
            for (int i = 0; i < n; ++i)
            {
                left[static_cast<size_t> (i)] = scale * level (random);
                right[static_cast<size_t> (i)] = scale * level (random);
            }

            chorus.process (left.data(), right.data(), n, {block % 2, 3.0f, 0.7f, 0.8f});
            EXPECT_EQ (chorus.lastRunPeak,
                       largestWrittenInBoth (chorus.lineL, chorus.writeL, chorus.lineR, chorus.writeR, n))
                << "chorus, blocks of " << n;

            echo.process (left.data(), right.data(), n, 0.02f + 0.01f * static_cast<float> (block % 3),
                          {0.9f, 3500.0f, 0.5f, true, 0.5f});
            EXPECT_EQ (echo.lastRunPeak,
                       largestWrittenInBoth (echo.lineL, echo.writeL, echo.lineR, echo.writeR, n))
                << "echo, blocks of " << n;

            reverb.process (left.data(), right.data(), n, {0.3f, 0.5f, 0.6f, 0.5f});
            float lines = 0.0f;
            for (size_t k = 0; k < AlienVerb::numLines; ++k)
                lines = std::max (
                    lines, largestWritten (reverb.lines.data() + k * static_cast<size_t> (reverb.lineLength),
                                           reverb.lineLength, reverb.write, n));
            const float diffusers =
                std::max (largestWritten (reverb.diffuserL.data(), lineLength (reverb.diffuserL),
                                          reverb.diffuserIndexL, n),
                          largestWritten (reverb.diffuserR.data(), lineLength (reverb.diffuserR),
                                          reverb.diffuserIndexR, n));
            EXPECT_EQ (reverb.largestLine, lines) << "reverb lines, blocks of " << n;
            // (A block longer than a diffuser wrote over its own samples; the reverb scans then.)
            if (n <= AlienVerb::diffuserLengthL)
            {
                EXPECT_EQ (reverb.largestDiffused, diffusers) << "reverb diffusers, blocks of " << n;
            }
        }
}
