#pragma once

// The instrument's scalar signal path as it was before the voice bank and the vector kernels: one voice
// at a time, one sample at a time, the platform's own tanh, sin, exp2, pow and tan. Kept in the test tree,
// in its own namespace, as the measure of the fast path: the two must sound the same.

// Small signal helpers shared by the voice comb and every effect stage. They are written once here so
// that every delay line reads, every one-pole filters and every LFO wraps in exactly the same way.
// Standard library only, so the effects and their tests build without the framework.

#include <cmath>

namespace reference
{

    namespace Dsp
    {
        constexpr float twoPi = 6.283185307179586f;

        /** Limits x to lo..hi; a NaN comes out as lo, so a bad value can never steer a delay-line read. */
        inline float clampValue (float x, float lo, float hi) noexcept
        {
            return x > lo ? (x < hi ? x : hi) : lo;
        }

        /** Reads a circular delay line of `length` samples, `delay` samples behind the write position,
            interpolating linearly between the two neighbouring samples.

            The read position p = writePos - delay is taken in double, so its fractional part stays exact
            even 480000 samples into a 192 kHz line; everything else is single precision. The caller keeps
            `delay` finite and between 1 and length - 3, so the slot about to be written is never read. */
        inline float readFractional (const float* line, int length, int writePos, float delay) noexcept
        {
            const double p = static_cast<double> (writePos) - static_cast<double> (delay);
            const double floorP = std::floor (p);
            const auto frac = static_cast<float> (p - floorP);

            auto j0 = static_cast<int> (floorP) % length;

            if (j0 < 0)
                j0 += length;

            auto j1 = j0 + 1;

            if (j1 == length)
                j1 = 0;

            return line[j0] + (line[j1] - line[j0]) * frac;
        }

        /** The coefficient k = 1 - exp (-2 pi fc / sr) of a one-pole low-pass at cutoffHz. */
        inline float onePoleCoefficient (float cutoffHz, float sampleRate) noexcept
        {
            return 1.0f - std::exp (-twoPi * cutoffHz / sampleRate);
        }

        /** Moves a one-pole state towards x by the fraction k: state = state + k * (x - state). */
        inline float onePole (float& state, float x, float k) noexcept
        {
            state += k * (x - state);
            return state;
        }

        /** Moves a glide state towards its target by the fraction k, like a one-pole, but lands exactly on
            the target once a step can no longer move it, instead of stalling a hair short for good. */
        inline void glide (double& state, double target, double k) noexcept
        {
            const double next = state + k * (target - state);
            state = next == state ? target : next;
        }

        /** Advances an LFO phase by increment and wraps it by one subtraction once it passes 1
            (a phase of exactly 1 stays there until the next step). */
        template <typename Phase> inline void advancePhase (Phase& phase, Phase increment) noexcept
        {
            phase += increment;

            if (phase > Phase (1))
                phase -= Phase (1);
        }

        /** The mean output of the biased drive, tanh (gain (x + bias)) - tanh (gain bias), for a
            full-level saw (0), square (1) or triangle (else, reaching 0.9): where the DC blocker settles. */
        inline float drivenMean (int waveform, float gain, float bias) noexcept
        {
            if (bias == 0.0f)
                return 0.0f;

            const auto logCosh = [] (double x)
            {
                const auto a = std::abs (x);
                return a + std::log1p (std::exp (-2.0 * a)) - std::log (2.0);
            };

            const double g = gain, b = bias;
            const double a = waveform == 0 ? 1.0 : 0.9;
            const double mean = waveform == 1
                                    ? 0.5 * (std::tanh (g * (1.0 + b)) + std::tanh (g * (b - 1.0)))
                                    : (logCosh (g * (a + b)) - logCosh (g * (b - a))) / (2.0 * g * a);
            return (float)(mean - std::tanh (g * b));
        }
    } // namespace Dsp
} // namespace reference
