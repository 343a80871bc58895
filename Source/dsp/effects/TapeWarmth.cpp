#include "TapeWarmth.h"
#include "EffectKit.h"
#include "dsp/DspHelpers.h"
#include "dsp/simd/FastMath.h"
#include "dsp/simd/InstructionSet.h"

#include <algorithm>
#include <cmath>

using namespace EffectKit;

void TapeWarmth::prepare (double newSampleRate)
{
    sampleRate = static_cast<float> (newSampleRate);

    const auto length = lineLengthFor (0.01, newSampleRate);
    lineL.assign (static_cast<size_t> (length), 0.0f);
    lineR.assign (static_cast<size_t> (length), 0.0f);
    writeL = 0;
    writeR = 0;
    toneL = 0.0f;
    toneR = 0.0f;
    lowL = 0.0f;
    lowR = 0.0f;
    lfoPhase = 0.0;
    silentSamples = 0;

    lfoIncrement = 0.4 / sampleRate;
    centre = 0.0015f * sampleRate;
    flutter = 0.00012f * sampleRate;
    lowCoefficient = Dsp::onePoleCoefficient (90.0f, sampleRate);
    toneCoefficient = Dsp::onePoleCoefficient (13000.0f, sampleRate);
}

namespace
{
    struct TapeJob
    {
        TapeWarmth* tape;
        float* left;
        float* right;
        int numSamples;
        double lfoIncrement;
        float centre, flutter, bias, kl, kt;
        int length;
        float longest;
    };

    /** The tape stage over a block: write, fluttering read, saturation, low boost and roll-off. */
    struct TapeKernel
    {
        template <bool Avx2> static QUORBIT_INLINE void run (const TapeJob& job) noexcept
        {
            auto& t = *job.tape;
            alignas (32) float sine[chunkSize], tapL[chunkSize], tapR[chunkSize], zL[chunkSize],
                zR[chunkSize];

            // A chunk writes all its input before reading, so it must not come round the line onto
            // what its own reads still need.
            const int chunk = std::min (
                chunkSize, std::max (1, job.length - static_cast<int> (job.centre + job.flutter) - 3));

            for (int start = 0; start < job.numSamples; start += chunk)
            {
                const int n = std::min (chunk, job.numSamples - start);
                float* const left = job.left + start;
                float* const right = job.right + start;

                for (int i = 0; i < n; ++i)
                {
                    Dsp::advancePhase (t.lfoPhase, job.lfoIncrement);
                    sine[i] = Dsp::twoPi * static_cast<float> (t.lfoPhase);
                }

                std::fill (sine + n, sine + paddedToVectors (n), 0.0f);
                forEachVector (sine, sine, n,
                               [] (Simd::F8 x) QUORBIT_LAMBDA_INLINE { return FastMath::sinRounded (x); });

                // Write first: both sides have their input before either output lands on a mono channel.
                const int first = t.writeL + 1 >= job.length ? 0 : t.writeL + 1;

                writeRun (t.lineL.data(), job.length, t.writeL, left, n);
                writeRun (t.lineR.data(), job.length, t.writeR, right, n);

                // Each sample reads with the write position as it stood just after its own write.
                for (int i = 0; i < n; i += Simd::lanes)
                {
                    const Simd::F8 s = Simd::load (sine + i);
                    const Simd::I8 positions = positionsFrom (
                        first + i >= job.length ? first + i - job.length : first + i, job.length);
                    const Simd::F8 dL = FastMath::clamp (job.centre + job.flutter * s, 1.0f, job.longest);
                    const Simd::F8 dR = FastMath::clamp (job.centre - job.flutter * s, 1.0f, job.longest);
                    Simd::store (tapL + i, readFractional8<Avx2> (t.lineL.data(), job.length, positions, dL));
                    Simd::store (tapR + i, readFractional8<Avx2> (t.lineR.data(), job.length, positions, dR));
                }

                std::fill (tapL + n, tapL + paddedToVectors (n), 0.0f);
                std::fill (tapR + n, tapR + paddedToVectors (n), 0.0f);
                const auto saturate = [&job] (Simd::F8 x) QUORBIT_LAMBDA_INLINE
                { return FastMath::tanhRational (1.1f * x + 0.04f) - job.bias; };
                forEachVector (tapL, zL, n, saturate);
                forEachVector (tapR, zR, n, saturate);

                for (int i = 0; i < n; ++i)
                {
                    Dsp::onePole (t.lowL, zL[i], job.kl);
                    Dsp::onePole (t.lowR, zR[i], job.kl);

                    const float wL = zL[i] + 0.22f * t.lowL;
                    const float wR = zR[i] + 0.22f * t.lowR;

                    Dsp::onePole (t.toneL, wL, job.kt);
                    Dsp::onePole (t.toneR, wR, job.kt);

                    left[i] = 0.92f * (0.4f * wL + 0.6f * t.toneL);
                    right[i] = 0.92f * (0.4f * wR + 0.6f * t.toneR);
                }
            }
        }
    };

} // namespace

void TapeWarmth::process (float* left, float* right, int numSamples) noexcept
{
    if (lineL.empty() || lineR.size() != lineL.size() || left == nullptr || numSamples <= 0)
        return;

    if (right == nullptr)
        right = left;

    // The bias is taken off after the same tanh, so silence stays exactly silent.
    const float bias = FastMath::tanhRational (0.04f);
    const float kl = lowCoefficient;
    const float kt = toneCoefficient;

    const auto length = static_cast<int> (lineL.size());
    const auto longest = static_cast<float> (length - 3);

    // The line only ever holds the input, so after a line's length of silence it holds zeros; once
    // the filters have died away too, silence in is silence out and only the flutter turns.
    const bool silent = isSilent (left, right, numSamples);
    silentSamples = silent ? std::min (silentSamples + numSamples, 1 << 30) : 0;

    if (silent && silentSamples - numSamples >= length && isQuiet (lowL) && isQuiet (lowR) &&
        isQuiet (toneL) && isQuiet (toneR))
    {
        lowL = lowR = toneL = toneR = 0.0f;
        advancePhaseBy (lfoPhase, lfoIncrement, numSamples);
        advanceWrite (writeL, length, numSamples);
        advanceWrite (writeR, length, numSamples);
        return;
    }

    const TapeJob job{this,    left, right, numSamples, lfoIncrement, centre,
                      flutter, bias, kl,    kt,         length,       longest};

    FastMath::runHotLoop<TapeKernel> (job);
}
