#include "ModFx.h"
#include "EffectKit.h"
#include "dsp/DspHelpers.h"
#include "dsp/simd/FastMath.h"
#include "dsp/simd/InstructionSet.h"

#include <algorithm>
#include <cmath>

using namespace EffectKit;

void ModFx::prepare (double newSampleRate)
{
    sampleRate = static_cast<float> (newSampleRate);

    const auto length = lineLengthFor (0.06, newSampleRate);
    lineL.assign (static_cast<size_t> (length), 0.0f);
    lineR.assign (static_cast<size_t> (length), 0.0f);
    writeL = 0;
    writeR = 0;
    lfoPhase = 0.0;
    quietSamples = 0;
    linesCleared = true;
}

namespace
{
    struct ModJob
    {
        ModFx* fx;
        float* left;
        float* right;
        int numSamples;
        double increment;
        float baseMs, widthMs, feedback, dryGain, mix;
        int length;
        float longest;
    };

    /** The chorus or flanger over a block, in chunks that read only what was written before them. */
    struct ModKernel
    {
        template <bool Avx2> static QUORBIT_INLINE void run (const ModJob& job) noexcept
        {
            using namespace Simd;
            auto& fx = *job.fx;
            I8 largest{};
            alignas (32) float sineL[chunkSize], sineR[chunkSize];

            // A chunk reads only what was written before it: the delay never falls below the base delay.
            const float shortest = Dsp::clampValue (job.baseMs * 0.001f * fx.sampleRate, 1.0f, job.longest);
            const int chunk = std::min (chunkSize, std::max (1, static_cast<int> (shortest) - 1));

            for (int start = 0; start < job.numSamples; start += chunk)
            {
                const int n = std::min (chunk, job.numSamples - start);
                float* const left = job.left + start;
                float* const right = job.right + start;

                // The taps use the phase from before each sample's step. The sines are taken in double:
                // they move read positions, where a float step would be heard.
                for (int i = 0; i < n; ++i)
                {
                    const double ph = fx.lfoPhase;
                    Dsp::advancePhase (fx.lfoPhase, job.increment);
                    sineL[i] = Dsp::twoPi * static_cast<float> (ph);
                    sineR[i] = Dsp::twoPi * static_cast<float> (ph + 0.25);
                }

                std::fill (sineL + n, sineL + paddedToVectors (n), 0.0f);
                std::fill (sineR + n, sineR + paddedToVectors (n), 0.0f);
                const auto sine = [] (F8 x) QUORBIT_LAMBDA_INLINE { return FastMath::sinRounded (x); };
                forEachVector (sineL, sineL, n, sine);
                forEachVector (sineR, sineR, n, sine);

                const int first = fx.writeL;

                for (int i = 0; i < n; i += lanes)
                {
                    const int count = std::min (lanes, n - i);
                    const I8 positions = positionsFrom (
                        first + i >= job.length ? first + i - job.length : first + i, job.length);

                    const F8 dL =
                        FastMath::clamp (((0.5f * load (sineL + i) + 0.5f) * job.widthMs + job.baseMs) *
                                             0.001f * fx.sampleRate,
                                         1.0f, job.longest);
                    const F8 dR =
                        FastMath::clamp (((0.5f * load (sineR + i) + 0.5f) * job.widthMs + job.baseMs) *
                                             0.001f * fx.sampleRate,
                                         1.0f, job.longest);
                    const F8 tapL = readFractional8<Avx2> (fx.lineL.data(), job.length, positions, dL);
                    const F8 tapR = readFractional8<Avx2> (fx.lineR.data(), job.length, positions, dR);

                    const F8 inL = loadFirst (left + i, count);
                    const F8 inR = loadFirst (right + i, count);

                    // Both lines take their input before either output is written, so a mono channel feeds
                    // both.
                    const F8 newL = FastMath::clamp (tapL * job.feedback + inL, -2.0f, 2.0f);
                    const F8 newR = FastMath::clamp (tapR * job.feedback + inR, -2.0f, 2.0f);

                    writeLine8 (fx.lineL.data(), job.length, positions, newL, count);
                    writeLine8 (fx.lineR.data(), job.length, positions, newR, count);

                    const I8 written = count == lanes ? ~I8{} : maskFromBits ((1u << count) - 1u);
                    keepLargest (largest, magnitudeBits (newL) & written);
                    keepLargest (largest, magnitudeBits (newR) & written);

                    // The right side's dry signal is read after the left output is written: on a mono
                    // channel it is the left output.
                    storeFirst (left + i, inL * job.dryGain + tapL * job.mix, count);
                    const F8 dryR = loadFirst (right + i, count);
                    storeFirst (right + i, dryR * job.dryGain + tapR * job.mix, count);
                }

                advanceWrite (fx.writeL, job.length, n);
                advanceWrite (fx.writeR, job.length, n);
            }

            fx.lastRunPeak = largestOf (largest);
        }
    };

} // namespace

void ModFx::process (float* left, float* right, int numSamples, const Settings& settings) noexcept
{
    if (lineL.empty() || lineR.size() != lineL.size() || left == nullptr || numSamples <= 0)
        return;

    if (right == nullptr)
        right = left;

    const bool flanger = settings.mode == 1;
    const float baseMs = flanger ? 1.2f : 12.0f;
    const float widthMs = flanger ? 1.15f * settings.depth : 10.0f * settings.depth;
    const float feedback = flanger ? 0.45f + 0.5f * settings.depth : 0.25f * settings.depth;
    const double increment = static_cast<double> (settings.rate) / sampleRate;
    const float dryGain = 1.0f - 0.5f * settings.mix;
    const float mix = settings.mix;

    const auto length = static_cast<int> (lineL.size());
    const auto longest = static_cast<float> (length - 3);

    // A silent input meeting lines that have died away: nothing to hear, only the LFO and the write
    // positions move.
    if (quietSamples >= length && isSilent (left, right, numSamples))
    {
        clearLinesOnce (linesCleared, lineL, lineR);

        advancePhaseBy (lfoPhase, increment, numSamples);
        advanceWrite (writeL, length, numSamples);
        advanceWrite (writeR, length, numSamples);
        return;
    }

    linesCleared = false;

    const ModJob job{this,    left,     right,   numSamples, increment, baseMs,
                     widthMs, feedback, dryGain, mix,        length,    longest};

    FastMath::runHotLoop<ModKernel> (job);

    // A block longer than the lines wrote over some of its own samples: then only what they hold counts.
    countQuiet (quietSamples,
                numSamples <= length ? lastRunPeak
                                     : largestWrittenInBoth (lineL, writeL, lineR, writeR, numSamples),
                Dsp::quietLevel, numSamples);
}
