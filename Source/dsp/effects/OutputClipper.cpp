/*
 * Shapes each channel in place through a scaled tanh and reports whether any sample came in above
 * full scale. clipOutput hands one channel at a time to ClipKernel, which runs whole vectors first
 * and then the leftover samples, and merges the results into one flag.
 */
#include "OutputClipper.h"
#include "dsp/simd/FastMath.h"
#include "dsp/simd/InstructionSet.h"

#include <cmath>

namespace
{
    struct ClipJob
    {
        float* samples;
        int numSamples;
    };

    /** Shapes the samples in place and returns true when any arrived beyond full scale. */
    struct ClipKernel
    {
        template <bool Avx2> static QUORBIT_INLINE bool run (const ClipJob& job) noexcept
        {
            using namespace Simd;
            float* const samples = job.samples;
            const int numSamples = job.numSamples;
            I8 over = I8{};
            int i = 0;

            for (; i + lanes <= numSamples; i += lanes)
            {
                // The test looks at the sample as it arrived, before shaping.
                const F8 x = load (samples + i);
                // Masking off the sign bit leaves the magnitude, so -1.2 counts but exactly 1.0
                // does not; a lane once set stays set.
                over |= FastMath::bitCast<F8> (FastMath::bitCast<I8> (x) & 0x7fffffff) > 1.0f;
                store (samples + i, 0.95f * FastMath::tanhFast (1.1f * x));
            }

            bool anyOver = bits (over) != 0;

            for (; i < numSamples; ++i)
            {
                const float x = samples[i];
                anyOver = anyOver || std::abs (x) > 1.0f;
                samples[i] = 0.95f * FastMath::tanhFast (1.1f * x);
            }

            return anyOver;
        }
    };
} // namespace

bool clipOutput (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr)
        return false;

    bool over = false;

    // The kernel call stands left of the ||, so later channels are still shaped once the flag is
    // true.
    for (int ch = 0; ch < numChannels; ++ch)
        if (auto* samples = channels[ch]; samples != nullptr && numSamples > 0)
            over = FastMath::runHotLoop<ClipKernel> (ClipJob{samples, numSamples}) || over;

    return over;
}
