/*
 * Reads a circular delay line between samples and derives a one-pole coefficient from a cutoff and
 * a sample rate.
 */
#pragma once
// temporary until the effects land
#include <cmath>
namespace dsp
{
    inline float readFractional (const float* line, int length, int writePos, float delay) noexcept
    {
        const float p = (float) writePos - delay;
        const float jf = std::floor (p);
        int j0 = (int) jf % length;
        // With length 8, an index of -2 wraps to 6.
        if (j0 < 0) j0 += length;
        const int j1 = (j0 + 1) % length;
        return line[j0] + (line[j1] - line[j0]) * (p - jf);
    }
    inline float onePoleCoefficient (float fc, float sr) noexcept { return 1.0f - std::exp (-6.283185307179586f * fc / sr); }
}
