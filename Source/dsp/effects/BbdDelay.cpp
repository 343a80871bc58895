#include "BbdDelay.h"
#include "EffectKit.h"
#include "dsp/DspHelpers.h"
#include "dsp/simd/FastMath.h"
#include "dsp/simd/InstructionSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace EffectKit;

float BbdDelay::resolveSeconds (float dlySync, float dlyTime, float dlyDiv, double& hostBpm,
                                double reportedBpm) noexcept
{
    if (dlySync < 0.5f)
        return 0.001f * dlyTime;

    // A tempo of 1 bpm or less (or none at all, passed as 0) leaves the last usable tempo in charge.
    if (reportedBpm > 1.0 && std::isfinite (reportedBpm))
        hostBpm = reportedBpm;

    const int division = EchoTime::divisionIndex (dlyDiv);
    const auto beatSeconds = static_cast<float> (60.0 / hostBpm);

    return beatSeconds * static_cast<float> (EchoTime::divisionBeats[division]);
}

float BbdDelay::limitSeconds (float seconds) noexcept
{
    return Dsp::clampValue (seconds, minSeconds, maxSeconds);
}

void BbdDelay::prepare (double newSampleRate)
{
    sampleRate = static_cast<float> (newSampleRate);

    const auto length = lineLengthFor (2.5, newSampleRate);
    lineL.assign (static_cast<size_t> (length), 0.0f);
    lineR.assign (static_cast<size_t> (length), 0.0f);
    writeL = 0;
    writeR = 0;
    smoothedDelay = -1.0;
    colourL = 0.0f;
    colourR = 0.0f;
    wowPhase = 0.0;
    quietSamples = 0;
    silentSamples = 0;
    linesCleared = true;
}

namespace
{
    struct DelayJob
    {
        BbdDelay* delay;
        float* left;
        float* right;
        int numSamples;
        double target, wowIncrement;
        float wowDepth, colour, feedback, mix;
        int length;
        float longest;
    };

    /** The echo over a block: the glide and wow, the taps, the colour and saturation of the repeats. */
    struct DelayKernel
    {
        template <bool Avx2> static QUORBIT_INLINE void run (const DelayJob& job) noexcept
        {
            auto& d = *job.delay;
            Simd::I8 largest{};
            alignas (32) float smoothed[chunkSize], sine[chunkSize], tapL[chunkSize], tapR[chunkSize],
                inL[chunkSize], inR[chunkSize], newL[chunkSize], newR[chunkSize];

            for (int start = 0; start < job.numSamples;)
            {
                // A chunk reads only what was written before it: its taps lie further back than the
                // chunk is long (the delay is at least 20 ms less 2.5 % of wow; shorter only at rates
                // of a few hundred Hz, where the chunks shrink to single samples).
                const double shortest = std::min (d.smoothedDelay, job.target) * (1.0 - job.wowDepth) - 2.0;
                const int n =
                    std::min ({chunkSize, job.numSamples - start, std::max (1, static_cast<int> (shortest))});
                float* const left = job.left + start;
                float* const right = job.right + start;

                if (d.smoothedDelay == job.target)
                {
                    // Landed: a glide step would leave it where it is.
                    std::fill (smoothed, smoothed + n, static_cast<float> (job.target));

                    for (int i = 0; i < n; ++i)
                    {
                        Dsp::advancePhase (d.wowPhase, job.wowIncrement);
                        sine[i] = Dsp::twoPi * static_cast<float> (d.wowPhase);
                    }
                }
                else
                {
                    for (int i = 0; i < n; ++i)
                    {
                        // Time changes glide, bending the pitch of the repeats while they do.
                        Dsp::glide (d.smoothedDelay, job.target, 0.0004);
                        Dsp::advancePhase (d.wowPhase, job.wowIncrement);
                        smoothed[i] = static_cast<float> (d.smoothedDelay);
                        sine[i] = Dsp::twoPi * static_cast<float> (d.wowPhase);
                    }
                }

                // The wow moves a read position up to 2.4 s deep, where one float step of the position is
                // audible: its sine lands on exactly the float the platform's sine gives.
                std::fill (sine + n, sine + paddedToVectors (n), 0.0f);
                forEachVector (sine, sine, n,
                               [] (Simd::F8 x) QUORBIT_LAMBDA_INLINE
                               { return FastMath::sinLikeLibrary (x); });

                std::fill (smoothed + n, smoothed + paddedToVectors (n), 1.0f);
                const int first = d.writeL;

                for (int i = 0; i < n; i += Simd::lanes)
                {
                    const Simd::F8 dL =
                        Simd::load (smoothed + i) * (1.0f + job.wowDepth * Simd::load (sine + i));
                    const Simd::F8 dR = 1.013f * dL;
                    const Simd::I8 positions = positionsFrom (
                        first + i >= job.length ? first + i - job.length : first + i, job.length);
                    Simd::store (tapL + i, readFractional8<Avx2> (d.lineL.data(), job.length, positions,
                                                                  FastMath::clamp (dL, 1.0f, job.longest)));
                    Simd::store (tapR + i, readFractional8<Avx2> (d.lineR.data(), job.length, positions,
                                                                  FastMath::clamp (dR, 1.0f, job.longest)));
                }

                for (int i = 0; i < n; ++i)
                {
                    // Only the repeats pass the colour filter and the saturator; the wet output is the raw
                    // tap.
                    Dsp::onePole (d.colourL, tapL[i], job.colour);
                    Dsp::onePole (d.colourR, tapR[i], job.colour);
                    inL[i] = 0.9f * (job.feedback * d.colourL + left[i]);
                    inR[i] = 0.9f * (job.feedback * d.colourR + right[i]);
                }

                std::fill (inL + n, inL + paddedToVectors (n), 0.0f);
                std::fill (inR + n, inR + paddedToVectors (n), 0.0f);
                const auto saturate = [] (Simd::F8 x) QUORBIT_LAMBDA_INLINE
                { return FastMath::tanhRational (x); };
                forEachVector (inL, newL, n, saturate);
                forEachVector (inR, newR, n, saturate);

                // The largest written, kept as it is written (the padding past n is silence in, 0 out).
                for (int i = 0; i < n; i += Simd::lanes)
                {
                    keepLargest (largest, magnitudeBits (Simd::load (newL + i)));
                    keepLargest (largest, magnitudeBits (Simd::load (newR + i)));
                }

                writeRun (d.lineL.data(), job.length, d.writeL, newL, n);
                writeRun (d.lineR.data(), job.length, d.writeR, newR, n);

                // Each sample hears the left repeat and then the right one (the same array when mono).
                for (int i = 0; i < n; ++i)
                    left[i] += job.mix * tapL[i];

                for (int i = 0; i < n; ++i)
                    right[i] += job.mix * tapR[i];

                start += n;
            }

            d.lastRunPeak = largestOf (largest);
        }
    };

} // namespace

void BbdDelay::process (float* left, float* right, int numSamples, float delaySeconds,
                        const Settings& settings) noexcept
{
    if (lineL.empty() || lineR.size() != lineL.size() || left == nullptr || numSamples <= 0)
        return;

    if (right == nullptr)
        right = left;

    const auto length = static_cast<int> (lineL.size());

    if (!(settings.on && audible (settings.mix)))
    {
        // Switched off, the lines keep filling with the dry signal, unsaturated; nothing else moves.
        // (The right side is read after the left is written: on a mono channel they are one array.)
        writeRun (lineL.data(), length, writeL, left, numSamples);
        writeRun (lineR.data(), length, writeR, right, numSamples);

        // What was written is the block itself, unless the block is longer than the lines.
        const auto largest = numSamples <= length
                                 ? std::max (largestWritten (left, numSamples, numSamples, numSamples),
                                             largestWritten (right, numSamples, numSamples, numSamples))
                                 : largestWrittenInBoth (lineL, writeL, lineR, writeR, numSamples);
        countQuiet (quietSamples, largest, Dsp::quietLevel, numSamples);
        countQuiet (silentSamples, largest, std::numeric_limits<float>::min(), numSamples);
        linesCleared = false;
        return;
    }

    const double target = static_cast<double> (limitSeconds (delaySeconds) * sampleRate);

    if (smoothedDelay < 0.0)
        smoothedDelay = target;

    if (settings.colour != colourCutoff || sampleRate != colourRate)
    {
        colourCutoff = settings.colour;
        colourRate = sampleRate;
        colourCoefficient = Dsp::onePoleCoefficient (settings.colour, sampleRate);
    }

    const float k = colourCoefficient;
    const double wowIncrement = static_cast<double> (0.3f + 4.0f * settings.wow) / sampleRate;
    const float wowDepth = 0.025f * (settings.wow * settings.wow);
    const float feedback = settings.feedback;
    const float mix = settings.mix;
    const auto longest = static_cast<float> (length - 3);

    // Silent input and lines that have died away: only the glide, the wow and the write positions
    // move. Where the loop gain can exceed 1 (0.9 x feedback of 1.12 or more) even a trace would
    // grow back, so then only lines of exact zeros count as silent.
    const bool loopCanGrow = 0.9f * feedback >= 1.0f;

    if ((loopCanGrow ? silentSamples : quietSamples) >= length && isQuiet (colourL) && isQuiet (colourR) &&
        isSilent (left, right, numSamples))
    {
        clearLinesOnce (linesCleared, lineL, lineR);

        colourL = colourR = 0.0f;

        for (int i = 0; i < numSamples && smoothedDelay != target; ++i)
            Dsp::glide (smoothedDelay, target, 0.0004);

        advancePhaseBy (wowPhase, wowIncrement, numSamples);
        advanceWrite (writeL, length, numSamples);
        advanceWrite (writeR, length, numSamples);
        return;
    }

    linesCleared = false;

    const DelayJob job{this,     left, right,    numSamples, target, wowIncrement,
                       wowDepth, k,    feedback, mix,        length, longest};

    FastMath::runHotLoop<DelayKernel> (job);

    // A block longer than the lines wrote over some of its own samples: then only what they hold counts.
    const auto largest =
        numSamples <= length ? lastRunPeak : largestWrittenInBoth (lineL, writeL, lineR, writeR, numSamples);
    countQuiet (quietSamples, largest, Dsp::quietLevel, numSamples);
    countQuiet (silentSamples, largest, std::numeric_limits<float>::min(), numSamples);
}
