#pragma once

#include "VoiceParams.h"
#include "dsp/simd/FastMath.h"

#include <juce_core/juce_core.h>

#include <cmath>

/** The pitch sweep of the voices and everything it steers: the oscillator's tuning, the comb's delay
    and the filter's coefficients, worked out for eight lanes at once. Included by the voice bank alone. */
namespace VoiceSweep
{
    using namespace Simd;
    using FastMath::clamp;
    using FastMath::select;

    /** Everything the sweep steers, for one sweep value per lane. */
    struct Tuning
    {
        F8 freq, dt, invDt;
        D8 subStep1, subStep2;
        F8 combTarget;
        F8 a1, a2, a3;
    };

    /** What the sweep steers alike in every voice: the pitch rise (a ratio to the note), the comb's
        delay and the filter's coefficients. They depend on the sweep value alone, so the lanes may
        hold eight voices at one moment or one moment of the sweep after another. */
    struct SweepShape
    {
        F8 rise, combTarget, a1, a2, a3;
    };

    /** Settings that hold for a whole render call. */
    struct CallConstants
    {
        float sr;
        double sweepLength, perSweepLength;
        double attackLength;
        float attackStep, decayFactor;
        float driveGain, driveBias, biasOffset, driveNorm, driveScale;
        float zapDecay, zapCoefficient;
        F8 baseHz;
        F8 sweepDepth;           // semitones of each lane's sweep, velocity included
        F8 combBase, filterBase; // the comb's and filter's tunings of each lane, bend included
        float sweepSign;         // 1 for a falling sweep, -1 for a rising one
        float maxHz;
        float combMaxFreq, combLongestDelay, combDamping;
        float filterK;
        double secondsPerSample, perSampleRate;
    };

    QUORBIT_INLINE F8 sweepValue (D8 time, const CallConstants& c, float curve) noexcept
    {
        // (1 - t / T)^curve, 0 once the sweep is over, taken in double and rounded as the platform's
        // power would round it.
        // Multiplying by 1 / T instead of dividing moves the double by at most a step, far below
        // what the rounding to float can see.
        const F8 rest = toFloat (time * c.perSweepLength);
        const F8 x = select (0.0f < 1.0f - rest, 1.0f - rest, F8{});
        const F8 safe = select (x > 0.0f, x, splat (1.0f));
        const F8 power =
            FastMath::roundAsLibrary (FastMath::exp2Precise ((double)curve * FastMath::log2Precise (safe)),
                                      safe, [curve] (float v) { return std::pow (v, curve); });
        return select (x > 0.0f, power, F8{});
    }

    QUORBIT_INLINE SweepShape shapeFor (F8 sweep, const CallConstants& c, const VoiceParams& p,
                                        bool useComb) noexcept
    {
        SweepShape shape{};
        // A rising sweep is the falling one mirrored: it starts as far below the note, and the comb and
        // filter track it down and back up.
        sweep = sweep * c.sweepSign;
        const F8 octaves = c.sweepDepth * sweep / 12.0f;
        shape.rise = FastMath::roundAsLibrary (FastMath::exp2Precise (toDouble (octaves)), octaves,
                                               [] (float v) { return std::exp2 (v); });

        if (useComb)
        {
            const F8 combHz =
                clamp (c.combBase * FastMath::exp2Fast (6.0f * p.combTrack * sweep), 20.0f, c.combMaxFreq);
            shape.combTarget = clamp (c.sr / combHz, 2.0f, c.combLongestDelay);
        }

        const F8 filterHz = c.filterBase * FastMath::exp2Fast (4.0f * p.fltTrack * sweep);
        const F8 warped = juce::MathConstants<float>::pi * clamp (filterHz, 20.0f, 0.45f * c.sr) / c.sr;
        // With g = s / c the coefficients 1 / (1 + g (g + k)), g a1 and g a2 share one division.
        F8 s, co;
        FastMath::sinCosFast (warped, s, co);
        const F8 scale = 1.0f / (co * co + s * (s + c.filterK * co));
        shape.a1 = co * co * scale;
        shape.a2 = s * co * scale;
        shape.a3 = s * s * scale;
        return shape;
    }

    /** The tuning of each voice from the shape of the sweep its lane is at. */
    QUORBIT_INLINE Tuning tuningFor (const SweepShape& shape, const CallConstants& c) noexcept
    {
        Tuning t{};
        t.freq = clamp (c.baseHz * shape.rise, 1.0f, c.maxHz);
        t.dt = t.freq / c.sr;
        t.invDt = c.sr / t.freq;
        t.subStep1 = 0.5 * toDouble (t.freq) * c.perSampleRate;
        t.subStep2 = t.subStep1 * 0.5; // exactly 0.25 x freq / sr: halving is exact
        t.combTarget = shape.combTarget;
        t.a1 = shape.a1;
        t.a2 = shape.a2;
        t.a3 = shape.a3;
        return t;
    }

    /** The samples rendered between two looks at the voices' state (end of attack, sweep, zap). */
    constexpr int chunk = 64;

    /** How a chunk finds its tuning: settled (every sweep over), from one sweep shared by lanes in
        step, or lane by lane. */
    enum class Sweep
    {
        settled,
        inStep,
        eachLane
    };

    QUORBIT_INLINE double laneOf (D8 x, int lane) noexcept
    {
        return lane < 4 ? x.lo[lane] : x.hi[lane - 4];
    }

    /** True when every lane in the mask stands at the same time (and none is in the mask without). */
    QUORBIT_INLINE bool lanesInStep (D8 time, I8 mask) noexcept
    {
        const uint32_t lanesSet = bits (mask);

        if (lanesSet == 0)
            return false;

        const double first = laneOf (time, __builtin_ctz (lanesSet));
        return !anyLane (mask & narrowMask ((time < first) | (time > first)));
    }

    /** The sweep's shape for the samples of a chunk, kept one float per sample. */
    struct ShapeTable
    {
        alignas (32) float rise[chunk], combTarget[chunk], a1[chunk], a2[chunk], a3[chunk];

        /** Works the shape out eight samples at a time for n samples from `start`, where every
            sounding voice of the chunk stands: the same sweep for all of them. The times are the
            sums the lanes form, one sample's step after another. The per-lane constants of `c`
            (depth, comb and filter tunings) hold one value in every lane. */
        QUORBIT_INLINE void fill (double start, int n, const CallConstants& c, const VoiceParams& p,
                                  bool useComb) noexcept
        {
            alignas (32) double times[chunk];
            double time = start;

            for (int i = 0; i < n; ++i)
            {
                times[i] = time;
                time += c.secondsPerSample;
            }

            for (int i = n; i < chunk; ++i)
                times[i] = time; // the tail of a short chunk is worked out and not used

            for (int i = 0; i < n; i += lanes)
            {
                const SweepShape shape =
                    shapeFor (sweepValue (load (times + i), c, p.pitchCurve), c, p, useComb);
                store (rise + i, shape.rise);
                store (combTarget + i, shape.combTarget);
                store (a1 + i, shape.a1);
                store (a2 + i, shape.a2);
                store (a3 + i, shape.a3);
            }
        }

        /** The shape at one sample, the same in every lane. */
        QUORBIT_INLINE SweepShape at (int i) const noexcept
        {
            return {splat (rise[i]), splat (combTarget[i]), splat (a1[i]), splat (a2[i]), splat (a3[i])};
        }
    };
} // namespace VoiceSweep
