#pragma once

// Small signal helpers shared by the voice comb and every effect stage. They are written once here so
// that every delay line reads, every one-pole filters and every LFO wraps in exactly the same way.
// Standard library only, so the effects and their tests build without the framework.

#include <cmath>

namespace Dsp
{
    constexpr float twoPi = 6.283185307179586f;

    /** 2^-30 (-180 dB): a stage whose lines and states are all below this is as good as silent, about
        40 dB under the last bit of a 24-bit output. */
    constexpr float quietLevel = 9.313225746154785e-10f;

    /** Limits x to lo..hi; a NaN comes out as lo, so a bad value can never steer a delay-line read. */
    inline float clampValue (float x, float lo, float hi) noexcept
    {
        return x > lo ? (x < hi ? x : hi) : lo;
    }

    /** Reads a circular delay line of `length` samples, `delay` samples behind the write position,
        interpolating linearly between the two neighbouring samples.

        The read position writePos - delay is split exactly into a whole slot and a fraction: the
        fraction of a float delay is itself an exact float, so it stays exact even 480000 samples into
        a 192 kHz line, with no division, remainder or library floor. The caller keeps `delay` finite
        and between 0 and length - 1 + writePos (in use, between 1 and length - 3, so the slot about
        to be written is never read). */
    inline float readFractional (const float* line, int length, int writePos, float delay) noexcept
    {
        const auto whole = static_cast<int> (delay);
        const float fraction = delay - static_cast<float> (whole);

        // p = writePos - whole - fraction: one slot further back and the rest of the way forward.
        auto j0 = fraction > 0.0f ? writePos - whole - 1 : writePos - whole;
        const float frac = fraction > 0.0f ? 1.0f - fraction : 0.0f;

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

    /** log (cosh (x)) without overflow for large x. */
    inline double logCosh (double x) noexcept
    {
        const auto a = std::abs (x);
        return a + std::log1p (std::exp (-2.0 * a)) - 0.6931471805599453;
    }

    /** What the voice's biased drive, tanh (gain (x + bias)) - tanh (gain bias), gives on average for a
        full-level oscillator (waveform 0 saw, 1 square, else triangle): the level its DC blocker settles
        on. A note's blocker starts there, so a driven note starts without the offset the blocker would
        otherwise take its first 100 ms to remove. No bias, no offset: exactly 0. */
    inline float drivenMean (int waveform, float gain, float bias) noexcept
    {
        if (!(bias != 0.0f) || !(gain > 0.0f))
            return 0.0f;

        const double g = gain, b = bias;
        double mean;

        if (waveform == 1)
        {
            // Half the cycle at +1, half at -1.
            mean = 0.5 * (std::tanh (g * (1.0 + b)) + std::tanh (g * (b - 1.0)));
        }
        else
        {
            // The saw and the triangle spend equal time at every level between -a and a (the triangle
            // reaches 0.9); the mean of tanh over that span is the difference of its integral, log cosh.
            const double a = waveform == 0 ? 1.0 : 0.9;
            mean = (logCosh (g * (a + b)) - logCosh (g * (b - a))) / (2.0 * g * a);
        }

        return (float)(mean - std::tanh (g * b));
    }

    /** Advances an LFO phase by increment and wraps it by one subtraction once it passes 1
        (a phase of exactly 1 stays there until the next step). */
    template <typename Phase> inline void advancePhase (Phase& phase, Phase increment) noexcept
    {
        phase += increment;

        if (phase > Phase (1))
            phase -= Phase (1);
    }
} // namespace Dsp
