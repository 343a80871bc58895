#include "VoiceBank.h"
#include "DspHelpers.h"
#include "dsp/simd/FastMath.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
    using namespace Simd;
    using FastMath::clamp;
    using FastMath::maxOf;
    using FastMath::minOf;
    using FastMath::select;

    /** What one render call needs, gathered so the two instruction-set copies share one signature. */
    struct RenderJob
    {
        VoiceBank::LaneState* state;
        float* combLines;
        int combLength;
        const VoiceParams* params;
        float sr;
        float* left;
        float* right;
        int numSamples;
        uint32_t renderMask;
        uint32_t releasedMask;
    };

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
        const F8 octaves = p.pitchAmt * sweep / 12.0f;
        shape.rise = FastMath::roundAsLibrary (FastMath::exp2Precise (toDouble (octaves)), octaves,
                                               [] (float v) { return std::exp2 (v); });

        if (useComb)
        {
            const F8 combHz =
                clamp (p.combFreq * FastMath::exp2Fast (6.0f * p.combTrack * sweep), 20.0f, c.combMaxFreq);
            shape.combTarget = clamp (c.sr / combHz, 2.0f, c.combLongestDelay);
        }

        const F8 filterHz = p.fltCut * FastMath::exp2Fast (4.0f * p.fltTrack * sweep);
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
            sums the lanes form, one sample's step after another. */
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

    /** The band-limiting correction around the phase wrap, without a division per sample. */
    QUORBIT_INLINE F8 blep (F8 t, F8 dt, F8 invDt) noexcept
    {
        const F8 x1 = t * invDt;
        const F8 x2 = (t - 1.0f) * invDt;
        const F8 rising = 2.0f * x1 - x1 * x1 - 1.0f;
        const F8 falling = x2 * x2 + 2.0f * x2 + 1.0f;
        return select (t < dt, rising, select (t > 1.0f - dt, falling, F8{}));
    }

    /** Adds the lanes of each sample into a channel one after another, in lane order, as separate
        voices would add into it: eight samples at a time, lane by lane. The right channel (when
        not null) takes the same sums, from the same turned vectors. */
    QUORBIT_INLINE void addLanes (float* left, float* right, const F8* outs, int n) noexcept
    {
        const auto addInto = [] (float* channel, const F8* columns) QUORBIT_LAMBDA_INLINE
        {
            F8 sum = load (channel);
            for (int k = 0; k < lanes; ++k)
                sum += columns[k];
            store (channel, sum);
        };

        int i = 0;

        for (; i + lanes <= n; i += lanes)
        {
            F8 columns[lanes];
            transpose (outs + i, columns);
            addInto (left + i, columns);

            if (right != nullptr)
                addInto (right + i, columns);
        }

        for (float* channel : {left, right})
        {
            if (channel == nullptr)
                continue;

            for (int j = i; j < n; ++j)
            {
                float sum = channel[j];
                for (int k = 0; k < lanes; ++k)
                    sum += outs[j][k];
                channel[j] = sum;
            }
        }
    }

    /** A comb delay split as the comb reads it: the read position write - delay lies `back` rows
        behind the write row, `frac` of the way from there to the next row. A whole delay (no
        fraction) reads its row exactly; a set mask lane is -1, so `back` is one row further. */
    struct CombSplit
    {
        I8 back;
        F8 frac;
    };

    QUORBIT_INLINE CombSplit splitCombDelay (F8 delay) noexcept
    {
        const I8 whole = __builtin_convertvector(delay, I8);
        const F8 fraction = delay - __builtin_convertvector(whole, F8);
        const I8 hasFraction = fraction != 0.0f;
        return {whole - hasFraction, select (hasFraction, 1.0f - fraction, F8{})};
    }

    /** A comb whose delay has come to rest, read by lanes in step: every sample of a chunk reads
        the rows `offset` behind the shared write row, with the lanes' fractions. */
    struct CombAtRest
    {
        bool on = false;
        int offset = 0;
        F8 frac{};
    };

    /** Whether the rendered lanes' comb delays have come to rest on a settled tuning (a glide step
        no longer moves them) and read in step with each other, and if so where they read. */
    QUORBIT_INLINE CombAtRest combAtRest (F8 delay, F8 target, I8 rendered, int firstLane,
                                          bool writesInStep) noexcept
    {
        if (!writesInStep)
            return {};

        const F8 stepped = delay + 0.005f * (target - delay);

        if (anyLane (rendered & ((delay < 0.0f) | (stepped != delay))))
            return {};

        const CombSplit split = splitCombDelay (delay);

        if (anyLane (rendered & (split.back != split.back[firstLane])))
            return {};

        return {true, split.back[firstLane], split.frac};
    }

    QUORBIT_INLINE void keepLanes (float* field, F8 value, I8 mask) noexcept
    {
        store (field, select (mask, value, load (field)));
    }

    QUORBIT_INLINE void keepLanes (double* field, D8 value, I8 mask) noexcept
    {
        store (field, select (widenMask (mask), value, load (field)));
    }

    QUORBIT_INLINE void keepLanes (int32_t* field, I8 value, I8 mask) noexcept
    {
        store (field, select (mask, value, load (field)));
    }

    QUORBIT_INLINE void keepLanes (uint32_t* field, U8 value, I8 mask) noexcept
    {
        store (field, select (mask, value, load (field)));
    }

    template <bool Avx2> QUORBIT_INLINE uint32_t renderKernel (const RenderJob& job) noexcept
    {
        const auto& p = *job.params;
        auto& s = *job.state;
        const float sr = job.sr;
        const int length = job.combLength;

        CallConstants c;
        c.sr = sr;
        c.sweepLength = std::max (p.pitchTime * 0.001f, 0.0005f);
        c.perSweepLength = 1.0 / c.sweepLength;
        c.attackLength = p.ampAtk * 0.001f;
        c.attackStep = 1.0f / std::max ((float)c.attackLength * sr, 1.0f);
        c.decayFactor = std::exp (-1.0f / std::max (p.ampDec * 0.001f * sr, 1.0f));
        c.driveGain = 1.0f + 12.0f * p.drive;
        c.driveBias = 0.2f * p.drive;
        // Taken with the same tanh as every sample, so a silent oscillator drives exactly nothing.
        c.biasOffset = FastMath::tanhRational (c.driveBias * c.driveGain);
        c.driveNorm = std::tanh (std::max (0.55f * c.driveGain, 1.0f));
        c.driveScale = 0.8f / c.driveNorm;
        c.zapDecay = std::exp (-1.0f / (0.004f * sr));
        c.zapCoefficient = Dsp::clampValue (
            2.0f * std::sin (juce::MathConstants<float>::pi * std::min (p.zapTone, 0.4f * sr) / sr), 0.001f,
            0.9f);
        c.baseHz = load (s.noteHz) * std::exp2 (p.pitch / 12.0f);
        c.maxHz = 0.45f * sr;
        c.combMaxFreq = 0.4f * sr;
        c.combLongestDelay = (float)length - 4.0f;
        c.combDamping =
            Dsp::onePoleCoefficient (std::min (400.0f * std::pow (40.0f, p.combDamp), 0.45f * sr), sr);
        c.filterK = 2.0f - 1.95f * p.fltRes;
        c.secondsPerSample = 1.0 / (double)sr;
        c.perSampleRate = 1.0 / (double)sr;

        const bool useComb = p.combMix > 0.0001f && length > 0;
        const bool useSubs = p.subLevel > 0.0001f;
        const bool useZap = p.zapAmt > 0.0f;
        const int waveform = p.waveform;
        const bool lowPass = p.fltType == 0;

        const I8 rendered = maskFromBits (job.renderMask);
        const I8 notReleased = maskFromBits (~job.releasedMask);
        I8 alive = rendered;
        I8 ended = I8{};

        D8 time = load (s.timeSec);
        D8 phase = load (s.oscPhase);
        D8 sub1 = load (s.subPhase1);
        D8 sub2 = load (s.subPhase2);
        F8 triangle = load (s.triangleState);
        F8 ampEnv = load (s.ampEnv);
        F8 dcState = load (s.dcState);
        F8 zapEnv = load (s.zapEnv);
        F8 zapBand = load (s.zapBand);
        F8 zapLow = load (s.zapLow);
        U8 seed = load (s.noiseSeed);
        I8 combWrite = load (s.combWrite);
        F8 combLowpass = load (s.combLowpass);
        F8 combDelay = load (s.combDelay);
        F8 ic1 = load (s.filterIc1);
        F8 ic2 = load (s.filterIc2);
        const F8 velocity = load (s.velocityGain);

        const Tuning settled = tuningFor (shapeFor (F8{}, c, p, useComb), c);

        // The lanes started in step write the same row of the comb lines every sample.
        const int firstLane = __builtin_ctz (job.renderMask);
        const bool writesInStep = bits ((combWrite != combWrite[firstLane]) & rendered) == 0;

        const float combRes = 1.04f * p.combRes;
        const float zapLevel = 3.0f * p.zapAmt;
        const float sub1Level = 1.4f * p.subLevel;
        const float sub2Level = 1.6f * p.subLevel;

        F8 outs[chunk];
        ShapeTable shapes;

        // The comb's loop after its read: the damping, the saturator, the write and the mix into the
        // signal.
        const auto combStep = [&] (F8 tap, F8 signal) QUORBIT_LAMBDA_INLINE
        {
            combLowpass += c.combDamping * (tap - combLowpass);

            // 1.8182 gives the saturator unity slope at rest; above a loop gain of 1 it rings
            // at a bounded level.
            const F8 v = 1.8182f * FastMath::tanhRational (0.55f * (combRes * combLowpass + signal));

            if (writesInStep)
            {
                float* const row = job.combLines + combWrite[firstLane] * lanes;
                store (row, select (rendered, v, load (row)));
            }
            else
            {
                for (int k = 0; k < lanes; ++k)
                    if (job.renderMask & (1u << k))
                        job.combLines[combWrite[k] * lanes + k] = v[k];
            }

            combWrite += 1;
            combWrite = select (combWrite == length, I8{}, combWrite);
            return signal + p.combMix * (v - signal);
        };

        for (int done = 0; done < job.numSamples; done += chunk)
        {
            const int n = std::min (chunk, job.numSamples - done);

            // The sweep's functions are needed only while some lane is still sweeping; afterwards
            // every lane sits at the tuning of a finished sweep.
            const bool sweeping = bits (alive & narrowMask (time < c.sweepLength)) != 0;
            const bool zapping = useZap && bits (alive & (zapEnv > 0.001f)) != 0;
            // Time only grows: once every lane is past its attack or past the 10 ms guard of the end
            // test, it stays past for the rest of the chunk.
            const bool anyAttacking = bits (alive & notReleased & narrowMask (time < c.attackLength)) != 0;
            const bool allPastGuard = bits (alive & narrowMask (time > 0.01)) == bits (alive);

            // The notes of a chord start together and sweep alike: when every sounding lane stands
            // at the same moment, the sweep is worked out once per sample (eight samples at a time)
            // instead of once per lane.
            const bool inStep = sweeping && lanesInStep (time, alive);

            // After the sweep the comb's delay glides onto its tuning and then stays there.
            const CombAtRest combRest = useComb && !sweeping ? combAtRest (combDelay, settled.combTarget,
                                                                           rendered, firstLane, writesInStep)
                                                             : CombAtRest{};

            if (inStep)
                shapes.fill (laneOf (time, __builtin_ctz (bits (alive))), n, c, p, useComb);

            // One copy of the sample loop for settled chunks, one for chunks where the voices sweep
            // in step and one for voices at different points of their sweeps, so the settled one
            // keeps its tuning in registers.
            // The voice's path in steps, written once and run either sample by sample or, for settled
            // chunks without the zap, as passes over the chunk: the oscillator and drive of every
            // sample, then the comb and sub-octaves, then the filter and envelope. Each pass then has
            // a short body, and the processor overlaps many samples of the first two instead of
            // waiting on the filter's feedback.
            const auto oscillate = [&] (const Tuning& t) QUORBIT_LAMBDA_INLINE
            {
                // Oscillator
                const F8 ph = toFloat (phase);
                F8 value;

                if (waveform == 0)
                {
                    value = 2.0f * ph - 1.0f - blep (ph, t.dt, t.invDt);
                }
                else
                {
                    F8 half = ph + 0.5f;
                    half = select (half >= 1.0f, half - 1.0f, half);
                    const F8 square = select (ph < 0.5f, splat (1.0f), splat (-1.0f)) +
                                      blep (ph, t.dt, t.invDt) - blep (half, t.dt, t.invDt);

                    if (waveform == 1)
                    {
                        value = square;
                    }
                    else
                    {
                        triangle = 0.999f * triangle + 4.0f * t.dt * square;
                        value = clamp (0.9f * triangle, -1.0f, 1.0f);
                    }
                }

                // Nothing else reads the phase, so it steps on here.
                phase += toDouble (t.dt);
                phase = select (phase > 1.0, phase - 1.0, phase);
                return value;
            };

            // Zap burst, for the first few tens of milliseconds of a note
            const auto addZap = [&] (F8 value) QUORBIT_LAMBDA_INLINE
            {
                const I8 on = alive & (zapEnv > 0.001f);
                seed = select (on, seed * 196314165u + 907633515u, seed);
                const F8 white = __builtin_convertvector((I8)seed, F8) * 4.656612873077393e-10f;
                const F8 band = zapBand + c.zapCoefficient * (white - zapLow - 0.15f * zapBand);
                const F8 low = zapLow + c.zapCoefficient * band;
                value = select (on, value + zapLevel * zapEnv * band, value);
                zapBand = select (on, band, zapBand);
                zapLow = select (on, low, zapLow);
                zapEnv = select (on, zapEnv * c.zapDecay, zapEnv);

                return value;
            };

            const auto drive = [&] (F8 value) QUORBIT_LAMBDA_INLINE
            {
                const F8 driven = FastMath::tanhRational (c.driveGain * (value + c.driveBias)) - c.biasOffset;
                dcState += 0.0008f * (driven - dcState);
                return (driven - dcState) * c.driveScale;
            };

            const auto resonate = [&] (F8 signal, const Tuning& t) QUORBIT_LAMBDA_INLINE
            {
                // Comb resonator
                if (useComb && combRest.on)
                {
                    int row0 = combWrite[firstLane] - combRest.offset;
                    row0 = row0 < 0 ? row0 + length : row0;
                    const int row1 = row0 + 1 == length ? 0 : row0 + 1;
                    const F8 tap0 = load (job.combLines + row0 * lanes);
                    const F8 tap1 = load (job.combLines + row1 * lanes);
                    const F8 tap = tap0 + (tap1 - tap0) * combRest.frac;
                    signal = combStep (tap, signal);
                }
                else if (useComb)
                {
                    combDelay = select (combDelay < 0.0f, t.combTarget, combDelay);
                    combDelay += 0.005f * (t.combTarget - combDelay);

                    // The read position write - delay, split exactly into a row and a fraction.
                    const CombSplit split = splitCombDelay (combDelay);
                    I8 row0 = combWrite - split.back;
                    row0 = select (row0 < 0, row0 + length, row0);
                    I8 row1 = row0 + 1;
                    row1 = select (row1 == length, I8{}, row1);
                    const F8 frac = split.frac;

                    // After the sweep every voice's comb sits at the same tuning and the lanes read
                    // the same two rows of the interleaved lines: two vector loads.
                    F8 tap0, tap1;

                    if (!anyLane ((row0 != row0[firstLane]) & rendered))
                    {
                        tap0 = load (job.combLines + row0[firstLane] * lanes);
                        tap1 = load (job.combLines + row1[firstLane] * lanes);
                    }
                    else
                    {
                        const I8 laneOffsets{0, 1, 2, 3, 4, 5, 6, 7};
                        tap0 = gather<Avx2> (job.combLines, row0 * lanes + laneOffsets);
                        tap1 = gather<Avx2> (job.combLines, row1 * lanes + laneOffsets);
                    }

                    const F8 tap = tap0 + (tap1 - tap0) * frac;
                    signal = combStep (tap, signal);
                }

                // Sub-octaves follow the swept pitch and bypass the comb.
                if (useSubs)
                {
                    if (p.subOn)
                    {
                        sub1 += t.subStep1;
                        sub1 = select (sub1 > 1.0, sub1 - 1.0, sub1);
                        signal += sub1Level * FastMath::sinFast (Dsp::twoPi * toFloat (sub1));
                    }

                    if (p.sub2On)
                    {
                        sub2 += t.subStep2;
                        sub2 = select (sub2 > 1.0, sub2 - 1.0, sub2);
                        signal += sub2Level * FastMath::sinFast (Dsp::twoPi * toFloat (sub2));
                    }
                }

                return signal;
            };

            const auto finish = [&] (F8 signal, const Tuning& t, int i) QUORBIT_LAMBDA_INLINE
            {
                // Voice filter: the saturated first integrator keeps the resonant peak bounded.
                const F8 d = signal - ic2;
                const F8 band = t.a1 * ic1 + t.a2 * d;
                const F8 low = ic2 + t.a2 * ic1 + t.a3 * d;
                ic1 = 1.6667f * FastMath::tanhRational (0.6f * (2.0f * band - ic1));
                ic2 = 2.0f * low - ic2;
                const F8 filtered = lowPass ? low : band;

                // No sustain: the decay starts when the attack is over, whether or not the key is held.
                const I8 attacking =
                    anyAttacking ? notReleased & (ampEnv < 1.0f) & narrowMask (time < c.attackLength) : I8{};
                const F8 env =
                    select (attacking, minOf (ampEnv + c.attackStep, splat (1.0f)), ampEnv * c.decayFactor);
                ampEnv = select (alive, env, ampEnv);

                outs[i] = select (alive, filtered * ampEnv * velocity * 0.7f, F8{});

                time += c.secondsPerSample;

                const I8 ending =
                    alive & (ampEnv < 0.0005f) & (allPastGuard ? ~I8{} : narrowMask (time > 0.01));
                ended |= ending;
                alive &= ending == 0;
            };

            const auto runSamples = [&] (auto modeTag) QUORBIT_LAMBDA_INLINE
            {
                constexpr auto mode = decltype (modeTag)::value;

                for (int i = 0; i < n; ++i)
                {
                    Tuning t;

                    if constexpr (mode == Sweep::settled)
                        t = settled;
                    else if constexpr (mode == Sweep::inStep)
                        t = tuningFor (shapes.at (i), c);
                    else
                        t = tuningFor (shapeFor (sweepValue (time, c, p.pitchCurve), c, p, useComb), c);

                    F8 value = oscillate (t);

                    if (zapping)
                        value = addZap (value);

                    finish (resonate (drive (value), t), t, i);
                }
            };

            if (!sweeping && !zapping)
            {
                // The signal waits in the output vectors between the passes.
                for (int i = 0; i < n; ++i)
                    outs[i] = drive (oscillate (settled));

                for (int i = 0; i < n; ++i)
                    outs[i] = resonate (outs[i], settled);

                for (int i = 0; i < n; ++i)
                    finish (outs[i], settled, i);
            }
            else if (!sweeping)
                runSamples (std::integral_constant<Sweep, Sweep::settled>{});
            else if (inStep)
                runSamples (std::integral_constant<Sweep, Sweep::inStep>{});
            else
                runSamples (std::integral_constant<Sweep, Sweep::eachLane>{});

            // The voices join the buffer one after another, in voice order, as separate voices would.
            addLanes (job.left + done, job.right != nullptr ? job.right + done : nullptr, outs, n);
        }

        // Lanes outside the render keep every value; the ones that ended keep what they had.
        keepLanes (s.timeSec, time, rendered);
        keepLanes (s.oscPhase, phase, rendered);
        keepLanes (s.subPhase1, sub1, rendered);
        keepLanes (s.subPhase2, sub2, rendered);
        keepLanes (s.triangleState, triangle, rendered);
        keepLanes (s.ampEnv, ampEnv, rendered);
        keepLanes (s.dcState, dcState, rendered);
        keepLanes (s.zapEnv, zapEnv, rendered);
        keepLanes (s.zapBand, zapBand, rendered);
        keepLanes (s.zapLow, zapLow, rendered);
        keepLanes (s.noiseSeed, seed, rendered);
        keepLanes (s.combWrite, combWrite, rendered);
        keepLanes (s.combLowpass, combLowpass, rendered);
        keepLanes (s.combDelay, combDelay, rendered);
        keepLanes (s.filterIc1, ic1, rendered);
        keepLanes (s.filterIc2, ic2, rendered);

        return bits (ended);
    }

    __attribute__ ((noinline)) uint32_t renderBaseline (const RenderJob& job) noexcept
    {
        return renderKernel<false> (job);
    }
    __attribute__ ((noinline)) QUORBIT_TARGET_AVX2 uint32_t renderAvx2 (const RenderJob& job) noexcept
    {
        return renderKernel<true> (job);
    }
} // namespace

//==============================================================================
void VoiceBank::setSampleRate (int lane, double newRate)
{
    if (!(newRate > 0.0) || lane < 0 || lane >= numLanes)
        return;

    rate = (float)newRate;

    // 50 ms of line: room for the lowest comb tuning at any rate.
    const auto length = (int)std::ceil (newRate / 20.0) + 8;

    if (length != combLineLength)
    {
        combLines.assign ((size_t)length * numLanes, 0.0f);
        combLineLength = length;
    }
    else
    {
        for (int row = 0; row < length; ++row)
            combLines[(size_t)(row * numLanes + lane)] = 0.0f;
    }

    state.combWrite[lane] = 0;
    state.ampEnv[lane] = 0.0f;
    state.zapBand[lane] = 0.0f;
    state.zapLow[lane] = 0.0f;
    state.filterIc1[lane] = 0.0f;
    state.filterIc2[lane] = 0.0f;
}

void VoiceBank::startNote (int lane, float noteHz, float velocityGain, int midiNoteNumber) noexcept
{
    auto& s = state;
    s.noteHz[lane] = noteHz;
    s.velocityGain[lane] = velocityGain;
    s.timeSec[lane] = 0.0;
    s.oscPhase[lane] = 0.0;
    s.subPhase1[lane] = 0.0;
    s.subPhase2[lane] = 0.0;
    s.triangleState[lane] = 0.0f;
    s.ampEnv[lane] = 0.0f;
    s.dcState[lane] = 0.0f;

    // Every note number has its own repeatable burst; the burst's filter keeps its state.
    s.zapEnv[lane] = 1.0f;
    s.noiseSeed[lane] = (uint32_t)midiNoteNumber * 7919u + 22222u;

    // A cleared line reads the same from any position, so the lane starts writing where the other
    // lanes write: the lanes then move through the lines in step.
    for (int row = 0; row < combLineLength; ++row)
        combLines[(size_t)(row * numLanes + lane)] = 0.0f;

    s.combWrite[lane] = combRowInStep < combLineLength ? combRowInStep : 0;
    s.combLowpass[lane] = 0.0f;
    s.combDelay[lane] = -1.0f;
    s.filterIc1[lane] = 0.0f;
    s.filterIc2[lane] = 0.0f;
}

uint32_t VoiceBank::render (float* left, float* right, int numSamples, uint32_t renderMask,
                            uint32_t releasedMask) noexcept
{
    renderMask &= (1u << numLanes) - 1;

    if (renderMask == 0 || numSamples <= 0 || !(rate > 0.0f) || params == nullptr || left == nullptr)
        return 0;

    const RenderJob job{&state, combLines.data(), combLineLength, params,      rate, left,
                        right,  numSamples,       renderMask,     releasedMask};
    const auto ended = FastMath::useAvx2() ? renderAvx2 (job) : renderBaseline (job);

    combRowInStep = state.combWrite[__builtin_ctz (renderMask)];
    return ended;
}
