#pragma once

// The pieces every effect is built from: line lengths and write positions, the silence tests that let a
// stage skip a block, and the eight-at-a-time line reads and writes of the hot loops.

#include "dsp/DspHelpers.h"
#include "dsp/simd/FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace EffectKit
{
    /** Samples in a line of the given length in seconds plus 8 spare, or 0 for a rate that cannot be
        used (a zero, negative or non-finite rate leaves the stage unprepared rather than broken). */
    inline int lineLengthFor (double seconds, double sampleRate)
    {
        if (!(sampleRate > 0.0 && std::isfinite (sampleRate)))
            return 0;

        return static_cast<int> (std::ceil (seconds * sampleRate)) + 8;
    }

    /** Moves a write position one slot on, round the line. */
    inline void advanceWrite (int& position, int length) noexcept
    {
        if (++position >= length)
            position = 0;
    }

    /** Moves a write position n slots on, round the line. */
    inline void advanceWrite (int& position, int length, int n) noexcept
    {
        position = static_cast<int> ((static_cast<long long> (position) + n) % length);
    }

    /** True when every sample of the block is exactly 0 (both sides; right may be left). */
    inline bool isSilent (const float* left, const float* right, int numSamples) noexcept
    {
        for (const auto* side : {left, right})
        {
            float any = 0.0f;

            for (int i = 0; i < numSamples; ++i)
                any = std::max (any, std::abs (side[i]));

            if (any != 0.0f)
                return false;

            if (right == left)
                break;
        }

        return true;
    }

    /** The largest magnitude among the last n values written into a line before `writePos`,
        wrapping round the start of the line. Compared as the integers
        of their bits, which order the magnitudes of floats as the floats do, and vectorise. */
    inline float largestWritten (const float* line, int length, int writePos, int n) noexcept
    {
        n = std::min (n, length);
        int32_t bitsSeen = 0;
        const auto scan = [&bitsSeen, line] (int from, int to)
        {
            for (int j = from; j < to; ++j)
            {
                int32_t b;
                std::memcpy (&b, line + j, sizeof b);
                b &= 0x7fffffff;
                bitsSeen = b > bitsSeen ? b : bitsSeen;
            }
        };

        int start = writePos - n;

        if (start < 0)
        {
            scan (start + length, length);
            start = 0;
        }

        scan (start, writePos);

        float largest;
        std::memcpy (&largest, &bitsSeen, sizeof largest);
        return largest;
    }

    /** The bits of each lane's magnitude, which order magnitudes as the floats do (largestWritten's
        measure), for a kernel that keeps the largest it writes as it writes. */
    QUORBIT_INLINE Simd::I8 magnitudeBits (Simd::F8 x) noexcept
    {
        return FastMath::bitCast<Simd::I8> (x) & 0x7fffffff;
    }

    QUORBIT_INLINE int32_t magnitudeBits (float x) noexcept
    {
        int32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b & 0x7fffffff;
    }

    /** Keeps in `largest` the larger bits, lane by lane. */
    QUORBIT_INLINE void keepLargest (Simd::I8& largest, Simd::I8 bits) noexcept
    {
        largest = FastMath::select (bits > largest, bits, largest);
    }

    /** The largest lane, as the float whose magnitude bits it holds. */
    QUORBIT_INLINE float largestOf (Simd::I8 bits) noexcept
    {
        int32_t largest = 0;
        for (int k = 0; k < Simd::lanes; ++k)
            largest = std::max (largest, bits[k]);

        float f;
        std::memcpy (&f, &largest, sizeof f);
        return f;
    }

    /** Counts how long everything written has stayed below a level: the run grows by the block when
        the block stayed below, and starts again otherwise. */
    inline void countQuiet (int& run, float largest, float level, int numSamples) noexcept
    {
        run = largest < level ? std::min (run + numSamples, 1 << 30) : 0;
    }

    inline bool isQuiet (float x) noexcept
    {
        return std::abs (x) < Dsp::quietLevel;
    }

    /** Work is done in chunks of this many samples: the per-sample parts (LFO steps, line reads and
        writes, one-pole filters) run one sample at a time, the sines and saturators of a whole chunk
        run eight samples at a time in between. */
    constexpr int chunkSize = 64;

    /** n rounded up to whole vectors: how far the vector passes over a chunk of n samples read, and so
        how far a chunk buffer needs padding. */
    constexpr int paddedToVectors (int n) noexcept
    {
        return (n + Simd::lanes - 1) / Simd::lanes * Simd::lanes;
    }

    /** Applies a vector function to n values (a chunk buffer padded to whole vectors). */
    template <typename Function>
    QUORBIT_INLINE void forEachVector (const float* in, float* out, int n, Function&& f) noexcept
    {
        for (int i = 0; i < n; i += Simd::lanes)
            Simd::store (out + i, f (Simd::load (in + i)));
    }

    /** Dsp::readFractional for eight reads at once: the write positions and delays of eight
        consecutive samples. Every read must lie in what was written before the first of them. */
    template <bool Avx2>
    QUORBIT_INLINE Simd::F8 readFractional8 (const float* line, int length, Simd::I8 writePos,
                                             Simd::F8 delay) noexcept
    {
        using namespace Simd;
        const I8 whole = __builtin_convertvector(delay, I8);
        const F8 fraction = delay - __builtin_convertvector(whole, F8);
        const I8 hasFraction = fraction > 0.0f;
        I8 j0 = writePos - whole + hasFraction;
        j0 = FastMath::select (j0 < 0, j0 + length, j0);
        I8 j1 = j0 + 1;
        j1 = FastMath::select (j1 == length, I8{}, j1);
        const F8 frac = FastMath::select (hasFraction, 1.0f - fraction, F8{});

        // A delay whose whole number of samples holds over the eight reads (nearly always: the delay
        // glides and wobbles slowly) reads eight neighbouring slots, two plain loads away from the
        // line's end.
        const int first = j0[0];
        const I8 steps{0, 1, 2, 3, 4, 5, 6, 7};

        if (first + lanes < length && !anyLane (j0 != first + steps))
        {
            const F8 a = load (line + first);
            const F8 b = load (line + first + 1);
            return a + (b - a) * frac;
        }

        const F8 a = gather<Avx2> (line, j0);
        const F8 b = gather<Avx2> (line, j1);
        return a + (b - a) * frac;
    }

    /** The write positions of eight consecutive samples from `first`, round the line. */
    QUORBIT_INLINE Simd::I8 positionsFrom (int first, int length) noexcept
    {
        const Simd::I8 steps{0, 1, 2, 3, 4, 5, 6, 7};
        const Simd::I8 p = first + steps;
        return FastMath::select (p >= length, p - length, p);
    }

    /** The first `count` floats from p (the rest 0), one load for a whole vector. */
    QUORBIT_INLINE Simd::F8 loadFirst (const float* p, int count) noexcept
    {
        if (count == Simd::lanes)
            return Simd::load (p);

        Simd::F8 v{};
        std::memcpy (&v, p, sizeof (float) * static_cast<size_t> (count));
        return v;
    }

    /** Stores the first `count` lanes of v at p, one store for a whole vector. */
    QUORBIT_INLINE void storeFirst (float* p, Simd::F8 v, int count) noexcept
    {
        if (count == Simd::lanes)
            Simd::store (p, v);
        else
            std::memcpy (p, &v, sizeof (float) * static_cast<size_t> (count));
    }

    /** Writes the first `count` lanes of v into a line at consecutive positions (from positionsFrom):
        one store unless they come round the line's end. */
    QUORBIT_INLINE void writeLine8 (float* line, int length, Simd::I8 positions, Simd::F8 v,
                                    int count) noexcept
    {
        if (count == Simd::lanes && positions[0] + Simd::lanes <= length)
        {
            Simd::store (line + positions[0], v);
            return;
        }

        for (int k = 0; k < count; ++k)
            line[positions[k]] = v[k];
    }

    /** Writes n samples into a line from `position` on, round the line, and moves the position past them. */
    inline void writeRun (float* line, int length, int& position, const float* samples, int n) noexcept
    {
        while (n > 0)
        {
            const int run = std::min (n, length - position);
            std::copy (samples, samples + run, line + position);
            samples += run;
            n -= run;
            position += run;

            if (position >= length)
                position = 0;
        }
    }

    /** Steps a phase exactly as running would, sample by sample. */
    inline void advancePhaseBy (double& phase, double increment, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            Dsp::advancePhase (phase, increment);
    }
    /** Above this a mix or level is heard; at or below it the stage is left out altogether. */
    inline bool audible (float level) noexcept
    {
        return level > 0.0001f;
    }

    /** The start of a skipped block: the lines are cleared the first time (all they hold is below
        the quiet level) and stay cleared until the stage runs again. */
    template <typename... Lines> void clearLinesOnce (bool& linesCleared, Lines&... lines) noexcept
    {
        if (linesCleared)
            return;

        (std::fill (lines.begin(), lines.end(), 0.0f), ...);
        linesCleared = true;
    }

    /** The largest magnitude written into a left and a right line during the last n samples. */
    inline float largestWrittenInBoth (const std::vector<float>& lineL, int writeL,
                                       const std::vector<float>& lineR, int writeR, int n) noexcept
    {
        const auto length = static_cast<int> (lineL.size());
        return std::max (largestWritten (lineL.data(), length, writeL, n),
                         largestWritten (lineR.data(), length, writeR, n));
    }
} // namespace EffectKit
