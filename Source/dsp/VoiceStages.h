#pragma once

#include "DspHelpers.h"
#include "VoiceBank.h"
#include "VoiceSweep.h"
#include "dsp/simd/FastMath.h"

#include <cstdint>

/** The stages of a voice's signal path, in signal order: oscillator, zap burst, drive, comb
    resonator, sub-octaves, filter and envelope. Each works on eight lanes at once: it loads its part
    of the lanes' state from the bank, steps one sample at a time, and stores its state back into the
    lanes that were rendered. Included by the voice bank alone. */
namespace VoiceStages
{
    using namespace Simd;
    using FastMath::clamp;
    using FastMath::minOf;
    using FastMath::select;
    using VoiceSweep::Tuning;
    using LaneState = VoiceBank::LaneState;

    /** Writes the lanes in the mask into a state field and leaves the others as they were. */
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

    //==============================================================================
    /** The band-limiting correction around the phase wrap, without a division per sample. */
    QUORBIT_INLINE F8 blep (F8 t, F8 dt, F8 invDt) noexcept
    {
        const F8 x1 = t * invDt;
        const F8 x2 = (t - 1.0f) * invDt;
        const F8 rising = 2.0f * x1 - x1 * x1 - 1.0f;
        const F8 falling = x2 * x2 + 2.0f * x2 + 1.0f;
        return select (t < dt, rising, select (t > 1.0f - dt, falling, F8{}));
    }

    /** The band-limited saw or square, or the triangle integrated from the square. */
    struct Oscillator
    {
        int waveform = 0; // 0 saw, 1 square, anything else triangle
        D8 phase{};
        F8 triangle{};

        QUORBIT_INLINE void load (const LaneState& s) noexcept
        {
            phase = Simd::load (s.oscPhase);
            triangle = Simd::load (s.triangleState);
        }

        QUORBIT_INLINE F8 step (const Tuning& t) noexcept
        {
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
                const F8 square = select (ph < 0.5f, splat (1.0f), splat (-1.0f)) + blep (ph, t.dt, t.invDt) -
                                  blep (half, t.dt, t.invDt);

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
        }

        QUORBIT_INLINE void store (LaneState& s, I8 rendered) const noexcept
        {
            keepLanes (s.oscPhase, phase, rendered);
            keepLanes (s.triangleState, triangle, rendered);
        }
    };

    //==============================================================================
    /** The zap: a decaying burst of band-passed noise, repeatable per note, for the first few tens of
        milliseconds of a note. */
    struct ZapBurst
    {
        float coefficient = 0.0f, decay = 0.0f;
        F8 level{}; // each lane's, as its velocity scales it
        F8 env{}, band{}, low{};
        U8 seed{};

        QUORBIT_INLINE void load (const LaneState& s) noexcept
        {
            env = Simd::load (s.zapEnv);
            band = Simd::load (s.zapBand);
            low = Simd::load (s.zapLow);
            seed = Simd::load (s.noiseSeed);
        }

        QUORBIT_INLINE F8 step (F8 value, I8 alive) noexcept
        {
            const I8 on = alive & (env > 0.001f);
            seed = select (on, seed * 196314165u + 907633515u, seed);
            const F8 white = __builtin_convertvector((I8)seed, F8) * 4.656612873077393e-10f;
            const F8 nextBand = band + coefficient * (white - low - 0.15f * band);
            const F8 nextLow = low + coefficient * nextBand;
            value = select (on, value + level * env * nextBand, value);
            band = select (on, nextBand, band);
            low = select (on, nextLow, low);
            env = select (on, env * decay, env);
            return value;
        }

        QUORBIT_INLINE void store (LaneState& s, I8 rendered) const noexcept
        {
            keepLanes (s.zapEnv, env, rendered);
            keepLanes (s.zapBand, band, rendered);
            keepLanes (s.zapLow, low, rendered);
            keepLanes (s.noiseSeed, seed, rendered);
        }
    };

    //==============================================================================
    /** The biased tanh drive, with the slow DC blocker that takes the bias out again. */
    struct Drive
    {
        float gain = 1.0f, bias = 0.0f, biasOffset = 0.0f, scale = 1.0f;
        F8 dcState{};

        QUORBIT_INLINE void load (const LaneState& s) noexcept { dcState = Simd::load (s.dcState); }

        QUORBIT_INLINE F8 step (F8 value) noexcept
        {
            const F8 driven = FastMath::tanhRational (gain * (value + bias)) - biasOffset;
            dcState += 0.0008f * (driven - dcState);
            return (driven - dcState) * scale;
        }

        QUORBIT_INLINE void store (LaneState& s, I8 rendered) const noexcept
        {
            keepLanes (s.dcState, dcState, rendered);
        }
    };

    //==============================================================================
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

    /** The tuned comb resonator: an interleaved line per lane (eight floats per line position), a
        gliding delay, a damping low-pass and a saturator in the loop, mixed into the signal. */
    struct CombResonator
    {
        float* lines = nullptr;
        int length = 0;
        float damping = 0.0f, resonance = 0.0f, mix = 0.0f;
        uint32_t renderMask = 0;
        I8 rendered{};
        int firstLane = 0;
        bool writesInStep = false; // the lanes started in step write the same row every sample
        I8 write{};
        F8 lowpass{}, delay{};

        QUORBIT_INLINE void load (const LaneState& s) noexcept
        {
            write = Simd::load (s.combWrite);
            lowpass = Simd::load (s.combLowpass);
            delay = Simd::load (s.combDelay);

            // The lanes started in step write the same row of the lines every sample.
            firstLane = __builtin_ctz (renderMask);
            writesInStep = bits ((write != write[firstLane]) & rendered) == 0;
        }

        /** Whether the rendered lanes' delays have come to rest on a settled tuning (a glide step no
            longer moves them) and read in step with each other, and if so where they read. */
        QUORBIT_INLINE CombAtRest atRest (F8 target) const noexcept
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

        template <bool Avx2>
        QUORBIT_INLINE F8 step (F8 signal, const Tuning& t, const CombAtRest& rest) noexcept
        {
            if (rest.on)
            {
                int row0 = write[firstLane] - rest.offset;
                row0 = row0 < 0 ? row0 + length : row0;
                const int row1 = row0 + 1 == length ? 0 : row0 + 1;
                const F8 tap0 = Simd::load (lines + row0 * lanes);
                const F8 tap1 = Simd::load (lines + row1 * lanes);
                const F8 tap = tap0 + (tap1 - tap0) * rest.frac;
                return loop (tap, signal);
            }

            delay = select (delay < 0.0f, t.combTarget, delay);
            delay += 0.005f * (t.combTarget - delay);

            // The read position write - delay, split exactly into a row and a fraction.
            const CombSplit split = splitCombDelay (delay);
            I8 row0 = write - split.back;
            row0 = select (row0 < 0, row0 + length, row0);
            I8 row1 = row0 + 1;
            row1 = select (row1 == length, I8{}, row1);
            const F8 frac = split.frac;

            // After the sweep every voice's comb sits at the same tuning and the lanes read the same
            // two rows of the interleaved lines: two vector loads.
            F8 tap0, tap1;

            if (!anyLane ((row0 != row0[firstLane]) & rendered))
            {
                tap0 = Simd::load (lines + row0[firstLane] * lanes);
                tap1 = Simd::load (lines + row1[firstLane] * lanes);
            }
            else
            {
                const I8 laneOffsets{0, 1, 2, 3, 4, 5, 6, 7};
                tap0 = gather<Avx2> (lines, row0 * lanes + laneOffsets);
                tap1 = gather<Avx2> (lines, row1 * lanes + laneOffsets);
            }

            const F8 tap = tap0 + (tap1 - tap0) * frac;
            return loop (tap, signal);
        }

        QUORBIT_INLINE void store (LaneState& s, I8 mask) const noexcept
        {
            keepLanes (s.combWrite, write, mask);
            keepLanes (s.combLowpass, lowpass, mask);
            keepLanes (s.combDelay, delay, mask);
        }

    private:
        /** The loop after the read: the damping, the saturator, the write and the mix into the signal. */
        QUORBIT_INLINE F8 loop (F8 tap, F8 signal) noexcept
        {
            lowpass += damping * (tap - lowpass);

            // 1.8182 gives the saturator unity slope at rest; above a loop gain of 1 it rings at a
            // bounded level.
            const F8 v = 1.8182f * FastMath::tanhRational (0.55f * (resonance * lowpass + signal));

            if (writesInStep)
            {
                float* const row = lines + write[firstLane] * lanes;
                Simd::store (row, select (rendered, v, Simd::load (row)));
            }
            else
            {
                for (int k = 0; k < lanes; ++k)
                    if (renderMask & (1u << k))
                        lines[write[k] * lanes + k] = v[k];
            }

            write += 1;
            write = select (write == length, I8{}, write);
            return signal + mix * (v - signal);
        }
    };

    //==============================================================================
    /** The sine sub-octaves, one and two octaves below the swept pitch; they bypass the comb. */
    struct SubOctaves
    {
        bool firstOn = false, secondOn = false;
        float firstLevel = 0.0f, secondLevel = 0.0f;
        D8 first{}, second{};

        QUORBIT_INLINE void load (const LaneState& s) noexcept
        {
            first = Simd::load (s.subPhase1);
            second = Simd::load (s.subPhase2);
        }

        QUORBIT_INLINE F8 step (F8 signal, const Tuning& t) noexcept
        {
            if (firstOn)
            {
                first += t.subStep1;
                first = select (first > 1.0, first - 1.0, first);
                signal += firstLevel * FastMath::sinFast (Dsp::twoPi * toFloat (first));
            }

            if (secondOn)
            {
                second += t.subStep2;
                second = select (second > 1.0, second - 1.0, second);
                signal += secondLevel * FastMath::sinFast (Dsp::twoPi * toFloat (second));
            }

            return signal;
        }

        QUORBIT_INLINE void store (LaneState& s, I8 rendered) const noexcept
        {
            keepLanes (s.subPhase1, first, rendered);
            keepLanes (s.subPhase2, second, rendered);
        }
    };

    //==============================================================================
    /** The resonant state-variable filter, low-pass or band-pass: the saturated first integrator
        keeps the resonant peak bounded. */
    struct VoiceFilter
    {
        bool lowPass = true;
        F8 ic1{}, ic2{};

        QUORBIT_INLINE void load (const LaneState& s) noexcept
        {
            ic1 = Simd::load (s.filterIc1);
            ic2 = Simd::load (s.filterIc2);
        }

        QUORBIT_INLINE F8 step (F8 signal, const Tuning& t) noexcept
        {
            const F8 d = signal - ic2;
            const F8 band = t.a1 * ic1 + t.a2 * d;
            const F8 low = ic2 + t.a2 * ic1 + t.a3 * d;
            ic1 = 1.6667f * FastMath::tanhRational (0.6f * (2.0f * band - ic1));
            ic2 = 2.0f * low - ic2;
            return lowPass ? low : band;
        }

        QUORBIT_INLINE void store (LaneState& s, I8 rendered) const noexcept
        {
            keepLanes (s.filterIc1, ic1, rendered);
            keepLanes (s.filterIc2, ic2, rendered);
        }
    };

    //==============================================================================
    /** The attack-decay envelope with a hold level: after the attack the level decays towards the hold
        level while the key is down and stays there, and towards nothing once the key is up. At hold 0
        the decay starts when the attack is over, whether or not the key is held. */
    struct Envelope
    {
        double attackLength = 0.0;
        float attackStep = 0.0f, decayFactor = 0.0f;
        I8 notReleased{};
        F8 holdStep{}; // what each step adds towards the hold level: 0 in released lanes and at hold 0
        F8 level{};

        QUORBIT_INLINE void load (const LaneState& s) noexcept { level = Simd::load (s.ampEnv); }

        /** One step of the lanes that are alive at the voices' times; `anyAttacking` false says that
            no lane of the chunk is in its attack. */
        QUORBIT_INLINE void step (I8 alive, D8 time, bool anyAttacking) noexcept
        {
            const I8 attacking =
                anyAttacking ? notReleased & (level < 1.0f) & narrowMask (time < attackLength) : I8{};
            // hold + (level - hold) x decay, as level x decay + hold x (1 - decay): at hold 0 the step
            // adds an exact 0, and the decay is the plain one.
            const F8 decayed = level * decayFactor + holdStep;
            const F8 env = select (attacking, minOf (level + attackStep, splat (1.0f)), decayed);
            level = select (alive, env, level);
        }

        QUORBIT_INLINE void store (LaneState& s, I8 rendered) const noexcept
        {
            keepLanes (s.ampEnv, level, rendered);
        }
    };
} // namespace VoiceStages
