#include "AlienVerb.h"
#include "EffectKit.h"
#include "dsp/DspHelpers.h"
#include "dsp/simd/FastMath.h"
#include "dsp/simd/InstructionSet.h"

#include <algorithm>
#include <cmath>

using namespace EffectKit;

namespace
{
    constexpr float longLengths44k[AlienVerb::numLines] = {2111, 2531, 2903, 3343, 3727, 4211, 4691, 5197};
    constexpr float shortLengths44k[AlienVerb::numLines] = {149, 211, 263, 311, 373, 419, 461, 509};
} // namespace

void AlienVerb::prepare (double newSampleRate)
{
    sampleRate = static_cast<float> (newSampleRate);
    const float scale = sampleRate / 44100.0f;

    lineLength = lineLengthFor (0.35, newSampleRate);
    lines.assign (static_cast<size_t> (lineLength) * numLines, 0.0f);
    write = 0;

    for (size_t k = 0; k < numLines; ++k)
    {
        longLength[k] = longLengths44k[k] * scale;
        shortLength[k] = shortLengths44k[k] * scale;
        dampState[k] = 0.0f;
        lfoPhase[k] = static_cast<double> (k) * 0.125;
    }

    // The diffusers are fixed sample counts at every rate; an unusable rate leaves them empty too.
    diffuserL.assign (lineLength > 0 ? static_cast<size_t> (diffuserLengthL) : 0, 0.0f);
    diffuserR.assign (lineLength > 0 ? static_cast<size_t> (diffuserLengthR) : 0, 0.0f);
    diffuserIndexL = 0;
    diffuserIndexR = 0;
    quietSamples = 0;
    quietDiffuserSamples = 0;
    linesCleared = true;
    largestLine = 0.0f;
    largestDiffused = 0.0f;
    derived = Derived{};
}

std::array<float, AlienVerb::numLines> AlienVerb::baseDelays (float size, float metal) const noexcept
{
    const float sizeScale = 0.25f + 1.75f * size;
    std::array<float, numLines> delays{};

    for (size_t k = 0; k < numLines; ++k)
        delays[k] = std::max (32.0f, (longLength[k] * (1.0f - metal) + shortLength[k] * metal) * sizeScale);

    return delays;
}

float AlienVerb::decaySeconds (float decay) noexcept
{
    return 60.0f * (decay * decay * decay) + 0.25f;
}

namespace
{
    using namespace Simd;

    /** What one reverb block needs, gathered so the two instruction-set copies share one signature. */
    struct ReverbJob
    {
        AlienVerb* reverb;
        float* left;
        float* right;
        int numSamples;
        F8 base;
        float loopGain, damping, modDepth, wetGain;
        double modIncrement;
        int readAhead; // samples a chunk may run before a read could reach what the chunk writes
    };

    /** One Schroeder all-pass (coefficient 0.55) over n samples, adding its output into u and keeping
        in `largest` the magnitudes it writes. The buffer is read where it was written a whole buffer
        length ago, so the samples between two trips round it are independent and run eight at a time. */
    QUORBIT_INLINE void diffuse (const float* in, float* u, int n, std::vector<float>& buffer, int& index,
                                 I8& largest) noexcept
    {
        const int length = static_cast<int> (buffer.size());
        float* const data = buffer.data();

        for (int done = 0; done < n;)
        {
            const int run = std::min (n - done, length - index);
            int i = 0;

            for (; i + lanes <= run; i += lanes)
            {
                const F8 x = load (in + done + i);
                const F8 y = -0.55f * x + load (data + index + i);
                const F8 written = x + 0.55f * y;
                store (data + index + i, written);
                store (u + done + i, load (u + done + i) + y);
                keepLargest (largest, magnitudeBits (written));
            }

            for (; i < run; ++i)
            {
                const float x = in[done + i];
                const float y = -0.55f * x + data[index + i];
                data[index + i] = x + 0.55f * y;
                u[done + i] += y;
                largest[0] = std::max (largest[0], magnitudeBits (data[index + i]));
            }

            done += run;
            index += run;
            if (index >= length)
                index = 0;
        }
    }

    /** Reads one line for eight consecutive samples, `delay` samples behind write positions
        `firstWrite` onwards (round the line's end): readFractional8, two plain loads where the
        eight reads are neighbours, lane by lane where the delay's whole number of samples steps or
        the reads come round the line. */
    QUORBIT_INLINE F8 readLine8 (const float* line, int length, int firstWrite, F8 delay) noexcept
    {
        return readFractional8<false> (line, length, positionsFrom (firstWrite, length), delay);
    }

    /** Lines whose delay keeps its whole number of samples through a chunk (and always has a
        fraction): their reads lie a fixed `offset` behind the write position. Nearly always, as the
        LFOs are slow. */
    struct SteadyLines
    {
        I8 on, offset;
    };

    /** Which lines are steady through a chunk, from the shortest and longest delay of each. */
    QUORBIT_INLINE SteadyLines steadyLines (F8 shortest, F8 longest) noexcept
    {
        const I8 low = __builtin_convertvector(shortest, I8);
        const I8 high = __builtin_convertvector(longest, I8);
        // The read position write - delay splits into the slot one further back than the delay's
        // whole samples and the fraction's way forward (readFractional8).
        return {(low == high) & (__builtin_convertvector(low, F8) < shortest), low + 1};
    }

    /** Steps the lines' LFOs through n samples, writing each sample's read delays (one vector per
        sample, a lane per line), and tells which lines stay steady through them. */
    QUORBIT_INLINE SteadyLines stepModulation (D8& phase, const ReverbJob& job, int n, float longest,
                                               F8* delays) noexcept
    {
        const D8 one = splat (1.0);
        F8 shortest = splat (longest), longestRead = splat (1.0f);

        for (int i = 0; i < n; ++i)
        {
            phase += job.modIncrement;
            phase = FastMath::select (phase > one, phase - one, phase);
            const F8 sine = FastMath::sinFast (Dsp::twoPi * toFloat (phase));
            delays[i] = FastMath::clamp (job.base + job.modDepth * sine, 1.0f, longest);
            shortest = FastMath::minOf (shortest, delays[i]);
            longestRead = FastMath::maxOf (longestRead, delays[i]);
        }

        return steadyLines (shortest, longestRead);
    }

    /** readFractional8 for eight neighbouring reads of a steady line from `slots` on. */
    QUORBIT_INLINE F8 readSteady8 (const float* slots, F8 delay) noexcept
    {
        const F8 fraction = delay - __builtin_convertvector(__builtin_convertvector(delay, I8), F8);
        const F8 a = load (slots);
        const F8 b = load (slots + 1);
        return a + (b - a) * (1.0f - fraction);
    }

    /** The eight lines run side by side for the LFOs and the damping (one vector per sample, a lane
        per line) and one line at a time for the reads and the mix (one vector per line, a lane per
        sample), turning between the two eight samples at a time. Each line lies in one piece, so a
        line's eight reads are neighbours and take two plain loads. A chunk reads only what was
        written before it. */
    struct ReverbKernel
    {
        template <bool Avx2> static QUORBIT_INLINE void run (const ReverbJob& job) noexcept
        {
            auto& v = *job.reverb;
            const int length = v.lineLength;
            const float longest = static_cast<float> (length - 3);
            float* const lines = v.lines.data();

            D8 phase = load (v.lfoPhase.data());
            F8 damp = load (v.dampState.data());
            int write = v.write;
            I8 largestWritten{};
            I8 largestDiffused{};
            alignas (32) float diffused[chunkSize];
            alignas (32) F8 delays[chunkSize];

            for (int start = 0; start < job.numSamples;)
            {
                // The chunk ends before the lines' write position comes round, and before a read could
                // reach a slot the chunk itself writes.
                const int n = std::min ({chunkSize, job.numSamples - start, length - write, job.readAhead});
                float* const left = job.left + start;
                float* const right = job.right + start;

                // Schroeder all-pass diffusion of each input; the network hears their mono sum. Both
                // read the chunk's input before any output lands on it (one array for a mono output).
                std::fill (diffused, diffused + n, 0.0f);
                diffuse (left, diffused, n, v.diffuserL, v.diffuserIndexL, largestDiffused);
                diffuse (right, diffused, n, v.diffuserR, v.diffuserIndexR, largestDiffused);

                const SteadyLines steady = stepModulation (phase, job, n, longest, delays);

                // A short last group repeats the last delay and hears silence; what it works out is
                // never used.
                for (int i = n; i < (n + lanes - 1) / lanes * lanes; ++i)
                {
                    delays[i] = delays[n - 1];
                    diffused[i] = 0.0f;
                }

                for (int group = 0; group < n; group += lanes)
                {
                    const int count = std::min (lanes, n - group);
                    F8 delay[lanes], taps[lanes];
                    transpose (delays + group, delay);

                    for (size_t k = 0; k < AlienVerb::numLines; ++k)
                    {
                        const float* const line = lines + k * static_cast<size_t> (length);
                        int first = write + group - steady.offset[k];
                        first = first < 0 ? first + length : first;

                        if (steady.on[k] != 0 && first + lanes < length)
                            taps[k] = readSteady8 (line + first, delay[k]);
                        else
                            taps[k] = readLine8 (line, length, write + group, delay[k]);
                    }

                    // Householder reflection I - (2/8) J: every line gets its own tap minus a quarter of
                    // the sum, the sum taken in pairs.
                    const F8 sum = ((taps[0] + taps[4]) + (taps[2] + taps[6])) +
                                   ((taps[1] + taps[5]) + (taps[3] + taps[7]));
                    const F8 injection = 0.175f * load (diffused + group);
                    F8 x[lanes];

                    for (int k = 0; k < lanes; ++k)
                        x[k] = (taps[k] - 0.25f * sum) * job.loopGain + injection;

                    // The left output from the even lines (+ + - -), the right from the odd ones (- - + +).
                    const F8 wetL = (taps[0] + taps[2]) + (-taps[4] + -taps[6]);
                    const F8 wetR = (-taps[1] + -taps[3]) + (taps[5] + taps[7]);

                    // Damping runs sample by sample, all lines at once.
                    F8 xs[lanes], damped[lanes];
                    transpose (x, xs);

                    for (int i = 0; i < count; ++i)
                    {
                        damp += job.damping * (xs[i] - damp);
                        damped[i] = damp;
                    }

                    for (int i = count; i < lanes; ++i)
                        damped[i] = damp;

                    F8 written[lanes];
                    transpose (damped, written);

                    // Only the samples stored count towards the largest written.
                    const I8 storedLanes = count == lanes ? ~I8{} : maskFromBits ((1u << count) - 1u);

                    for (size_t k = 0; k < AlienVerb::numLines; ++k)
                    {
                        float* const slot = lines + k * static_cast<size_t> (length) + write + group;

                        if (count == lanes)
                            store (slot, written[k]);
                        else
                            for (int i = 0; i < count; ++i)
                                slot[i] = written[k][i];

                        keepLargest (largestWritten, magnitudeBits (written[k]) & storedLanes);
                    }

                    for (int i = 0; i < count; ++i)
                    {
                        left[group + i] += job.wetGain * wetL[i];
                        right[group + i] += job.wetGain * wetR[i];
                    }
                }

                write += n;

                if (write >= length)
                    write = 0;

                start += n;
            }

            store (v.lfoPhase.data(), phase);
            store (v.dampState.data(), damp);
            v.write = write;
            v.largestLine = largestOf (largestWritten);
            v.largestDiffused = largestOf (largestDiffused);
        }
    };

} // namespace

void AlienVerb::process (float* left, float* right, int numSamples, const Settings& settings) noexcept
{
    if (lineLength <= 0 || diffuserL.empty() || diffuserR.empty() || left == nullptr || numSamples <= 0)
        return;

    if (right == nullptr)
        right = left;

    auto& d = derived;

    if (settings.size != d.settings.size || settings.decay != d.settings.decay ||
        settings.metal != d.settings.metal || sampleRate != d.rate)
    {
        d.settings = settings;
        d.rate = sampleRate;
        d.base = baseDelays (settings.size, settings.metal);

        float meanLength = 0.0f;

        for (const auto b : d.base)
            meanLength += b;

        meanLength *= 0.125f;

        // Decay is held to its 0..1 range: the loop gain stays below 1 only while T60 is at least 0.25 s.
        const float t60 = decaySeconds (Dsp::clampValue (settings.decay, 0.0f, 1.0f));
        d.loopGain = std::pow (10.0f, -3.0f * (meanLength / sampleRate) / t60);
        const float dampCutoff = 2500.0f + 6000.0f * (1.0f - settings.metal);
        d.damping = Dsp::onePoleCoefficient (dampCutoff, sampleRate);
        d.modDepth = 1.0f + 24.0f * (settings.metal * settings.metal);
        d.modIncrement = static_cast<double> (0.35f + 1.6f * settings.metal) / sampleRate;

        // The nearest any read comes to the write position, less a margin for the rounding of the
        // sine: a chunk of the kernel can run that far before reading what it writes itself.
        const float nearest = *std::min_element (d.base.begin(), d.base.end()) - d.modDepth;
        d.readAhead = std::max (1, static_cast<int> (std::max (nearest, 1.0f)) - 3);
    }

    const auto& base = d.base;
    const float loopGain = d.loopGain, a = d.damping, modDepth = d.modDepth;
    const double modIncrement = d.modIncrement;
    const int readAhead = d.readAhead;
    const float wetGain = 0.5f * settings.mix;

    // A silent input meeting a tail that has died away: only the LFOs and positions move.
    const bool dampQuiet =
        std::all_of (dampState.begin(), dampState.end(), [] (float x) { return isQuiet (x); });

    if (quietSamples >= lineLength && quietDiffuserSamples >= diffuserLengthR && dampQuiet &&
        isSilent (left, right, numSamples))
    {
        clearLinesOnce (linesCleared, lines, diffuserL, diffuserR);

        dampState.fill (0.0f);

        for (auto& phase : lfoPhase)
            advancePhaseBy (phase, modIncrement, numSamples);

        advanceWrite (write, lineLength, numSamples);
        advanceWrite (diffuserIndexL, diffuserLengthL, numSamples);
        advanceWrite (diffuserIndexR, diffuserLengthR, numSamples);
        return;
    }

    linesCleared = false;

    const ReverbJob job{this, left,     right,   numSamples,   load (base.data()), loopGain,
                        a,    modDepth, wetGain, modIncrement, readAhead};

    FastMath::runHotLoop<ReverbKernel> (job);

    // The kernel kept the largest it wrote. A block longer than a line or a diffuser came round it
    // and wrote over some of its own samples: then only what the line still holds counts, scanned.
    float largest = largestLine;

    if (numSamples > lineLength)
    {
        largest = 0.0f;

        for (size_t k = 0; k < numLines; ++k)
        {
            const float* const line = lines.data() + k * static_cast<size_t> (lineLength);
            largest = std::max (largest, largestWritten (line, lineLength, write, numSamples));
        }
    }

    const float largestInDiffusers =
        numSamples > diffuserLengthL
            ? std::max (largestWritten (diffuserL.data(), diffuserLengthL, diffuserIndexL, numSamples),
                        largestWritten (diffuserR.data(), diffuserLengthR, diffuserIndexR, numSamples))
            : largestDiffused;

    countQuiet (quietSamples, largest, Dsp::quietLevel, numSamples);
    countQuiet (quietDiffuserSamples, largestInDiffusers, Dsp::quietLevel, numSamples);
}
