#include "Effects.h"
#include "dsp/DspHelpers.h"
#include "dsp/simd/FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    /** Samples in a line of the given length in seconds plus 8 spare, or 0 for a rate that cannot be
        used (a zero, negative or non-finite rate leaves the stage unprepared rather than broken). */
    int lineLengthFor (double seconds, double sampleRate)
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
    bool isSilent (const float* left, const float* right, int numSamples) noexcept
    {
        for (const auto* side : { left, right })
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
    float largestWritten (const float* line, int length, int writePos, int n) noexcept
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

    /** Counts how long everything written has stayed below a level: the run grows by the block when
        the block stayed below, and starts again otherwise. */
    inline void countQuiet (int& run, float largest, float level, int numSamples) noexcept
    {
        run = largest < level ? std::min (run + numSamples, 1 << 30) : 0;
    }

    inline bool isQuiet (float x) noexcept { return std::abs (x) < Dsp::quietLevel; }

    /** Work is done in chunks of this many samples: the per-sample parts (LFO steps, line reads and
        writes, one-pole filters) run one sample at a time, the sines and saturators of a whole chunk
        run eight samples at a time in between. */
    constexpr int chunkSize = 64;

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
    QUORBIT_INLINE Simd::F8 readFractional8 (const float* line, int length, Simd::I8 writePos, Simd::F8 delay) noexcept
    {
        using namespace Simd;
        const I8 whole = __builtin_convertvector (delay, I8);
        const F8 fraction = delay - __builtin_convertvector (whole, F8);
        const I8 hasFraction = fraction > 0.0f;
        I8 j0 = writePos - whole + hasFraction;
        j0 = FastMath::select (j0 < 0, j0 + length, j0);
        I8 j1 = j0 + 1;
        j1 = FastMath::select (j1 == length, I8 {}, j1);
        const F8 frac = FastMath::select (hasFraction, 1.0f - fraction, F8 {});

        // A delay whose whole number of samples holds over the eight reads (nearly always: the delay
        // glides and wobbles slowly) reads eight neighbouring slots, two plain loads away from the
        // line's end.
        const int first = j0[0];
        const I8 steps { 0, 1, 2, 3, 4, 5, 6, 7 };

        if (first + lanes < length && ! anyLane (j0 != first + steps))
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
        const Simd::I8 steps { 0, 1, 2, 3, 4, 5, 6, 7 };
        const Simd::I8 p = first + steps;
        return FastMath::select (p >= length, p - length, p);
    }

    /** The first `count` floats from p (the rest 0), one load for a whole vector. */
    QUORBIT_INLINE Simd::F8 loadFirst (const float* p, int count) noexcept
    {
        if (count == Simd::lanes)
            return Simd::load (p);

        Simd::F8 v {};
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
    QUORBIT_INLINE void writeLine8 (float* line, int length, Simd::I8 positions, Simd::F8 v, int count) noexcept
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
} // namespace

//==============================================================================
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

    template <bool Avx2> QUORBIT_INLINE void modKernel (const ModJob& job) noexcept
    {
        using namespace Simd;
        auto& fx = *job.fx;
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

            std::fill (sineL + n, sineL + chunkSize, 0.0f);
            std::fill (sineR + n, sineR + chunkSize, 0.0f);
            const auto sine = [] (F8 x) QUORBIT_LAMBDA_INLINE { return FastMath::sinRounded (x); };
            forEachVector (sineL, sineL, n, sine);
            forEachVector (sineR, sineR, n, sine);

            const int first = fx.writeL;

            for (int i = 0; i < n; i += lanes)
            {
                const int count = std::min (lanes, n - i);
                const I8 positions = positionsFrom (first + i >= job.length ? first + i - job.length : first + i, job.length);

                const F8 dL = FastMath::clamp (((0.5f * load (sineL + i) + 0.5f) * job.widthMs + job.baseMs) * 0.001f * fx.sampleRate,
                                               1.0f, job.longest);
                const F8 dR = FastMath::clamp (((0.5f * load (sineR + i) + 0.5f) * job.widthMs + job.baseMs) * 0.001f * fx.sampleRate,
                                               1.0f, job.longest);
                const F8 tapL = readFractional8<Avx2> (fx.lineL.data(), job.length, positions, dL);
                const F8 tapR = readFractional8<Avx2> (fx.lineR.data(), job.length, positions, dR);

                const F8 inL = loadFirst (left + i, count);
                const F8 inR = loadFirst (right + i, count);

                // Both lines take their input before either output is written, so a mono channel feeds both.
                const F8 newL = FastMath::clamp (tapL * job.feedback + inL, -2.0f, 2.0f);
                const F8 newR = FastMath::clamp (tapR * job.feedback + inR, -2.0f, 2.0f);

                writeLine8 (fx.lineL.data(), job.length, positions, newL, count);
                writeLine8 (fx.lineR.data(), job.length, positions, newR, count);

                // The right side's dry signal is read after the left output is written: on a mono
                // channel it is the left output.
                storeFirst (left + i, inL * job.dryGain + tapL * job.mix, count);
                const F8 dryR = loadFirst (right + i, count);
                storeFirst (right + i, dryR * job.dryGain + tapR * job.mix, count);
            }

            advanceWrite (fx.writeL, job.length, n);
            advanceWrite (fx.writeR, job.length, n);
        }
    }

    __attribute__ ((noinline)) void modBaseline (const ModJob& job) noexcept { modKernel<false> (job); }
    __attribute__ ((noinline)) QUORBIT_TARGET_AVX2 void modAvx2 (const ModJob& job) noexcept { modKernel<true> (job); }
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
        if (! linesCleared)
        {
            std::fill (lineL.begin(), lineL.end(), 0.0f);
            std::fill (lineR.begin(), lineR.end(), 0.0f);
            linesCleared = true;
        }

        advancePhaseBy (lfoPhase, increment, numSamples);
        advanceWrite (writeL, length, numSamples);
        advanceWrite (writeR, length, numSamples);
        return;
    }

    linesCleared = false;

    const ModJob job { this, left, right, numSamples, increment, baseMs, widthMs, feedback, dryGain, mix, length, longest };

    if (FastMath::useAvx2())
        modAvx2 (job);
    else
        modBaseline (job);

    countQuiet (quietSamples,
                std::max (largestWritten (lineL.data(), length, writeL, numSamples),
                          largestWritten (lineR.data(), length, writeR, numSamples)),
                Dsp::quietLevel, numSamples);
}

//==============================================================================
float BbdDelay::resolveSeconds (float dlySync, float dlyTime, float dlyDiv, double& hostBpm,
                                double reportedBpm) noexcept
{
    if (dlySync < 0.5f)
        return 0.001f * dlyTime;

    // A tempo of 1 bpm or less (or none at all, passed as 0) leaves the last usable tempo in charge.
    if (reportedBpm > 1.0 && std::isfinite (reportedBpm))
        hostBpm = reportedBpm;

    const int division = dlyDiv > 0.0f ? (dlyDiv < 8.0f ? static_cast<int> (dlyDiv) : 8) : 0;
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

    template <bool Avx2> QUORBIT_INLINE void delayKernel (const DelayJob& job) noexcept
    {
        auto& d = *job.delay;
        alignas (32) float smoothed[chunkSize], sine[chunkSize], tapL[chunkSize], tapR[chunkSize],
            inL[chunkSize], inR[chunkSize], newL[chunkSize], newR[chunkSize];

        for (int start = 0; start < job.numSamples;)
        {
            // A chunk reads only what was written before it: its taps lie further back than the
            // chunk is long (the delay is at least 20 ms less 2.5 % of wow; shorter only at rates
            // of a few hundred Hz, where the chunks shrink to single samples).
            const double shortest = std::min (d.smoothedDelay, job.target) * (1.0 - job.wowDepth) - 2.0;
            const int n = std::min ({ chunkSize, job.numSamples - start, std::max (1, static_cast<int> (shortest)) });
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
            std::fill (sine + n, sine + chunkSize, 0.0f);
            forEachVector (sine, sine, n, [] (Simd::F8 x) QUORBIT_LAMBDA_INLINE { return FastMath::sinLikeLibrary (x); });

            std::fill (smoothed + n, smoothed + chunkSize, 1.0f);
            const int first = d.writeL;

            for (int i = 0; i < n; i += Simd::lanes)
            {
                const Simd::F8 dL = Simd::load (smoothed + i) * (1.0f + job.wowDepth * Simd::load (sine + i));
                const Simd::F8 dR = 1.013f * dL;
                const Simd::I8 positions = positionsFrom (first + i >= job.length ? first + i - job.length : first + i, job.length);
                Simd::store (tapL + i, readFractional8<Avx2> (d.lineL.data(), job.length, positions, FastMath::clamp (dL, 1.0f, job.longest)));
                Simd::store (tapR + i, readFractional8<Avx2> (d.lineR.data(), job.length, positions, FastMath::clamp (dR, 1.0f, job.longest)));
            }

            for (int i = 0; i < n; ++i)
            {
                // Only the repeats pass the colour filter and the saturator; the wet output is the raw tap.
                Dsp::onePole (d.colourL, tapL[i], job.colour);
                Dsp::onePole (d.colourR, tapR[i], job.colour);
                inL[i] = 0.9f * (job.feedback * d.colourL + left[i]);
                inR[i] = 0.9f * (job.feedback * d.colourR + right[i]);
            }

            std::fill (inL + n, inL + chunkSize, 0.0f);
            std::fill (inR + n, inR + chunkSize, 0.0f);
            const auto saturate = [] (Simd::F8 x) QUORBIT_LAMBDA_INLINE { return FastMath::tanhRational (x); };
            forEachVector (inL, newL, n, saturate);
            forEachVector (inR, newR, n, saturate);

            writeRun (d.lineL.data(), job.length, d.writeL, newL, n);
            writeRun (d.lineR.data(), job.length, d.writeR, newR, n);

            // Each sample hears the left repeat and then the right one (the same array when mono).
            for (int i = 0; i < n; ++i)
                left[i] += job.mix * tapL[i];

            for (int i = 0; i < n; ++i)
                right[i] += job.mix * tapR[i];

            start += n;
        }
    }

    __attribute__ ((noinline)) void delayBaseline (const DelayJob& job) noexcept { delayKernel<false> (job); }
    __attribute__ ((noinline)) QUORBIT_TARGET_AVX2 void delayAvx2 (const DelayJob& job) noexcept { delayKernel<true> (job); }
} // namespace

void BbdDelay::process (float* left, float* right, int numSamples, float delaySeconds,
                        const Settings& settings) noexcept
{
    if (lineL.empty() || lineR.size() != lineL.size() || left == nullptr || numSamples <= 0)
        return;

    if (right == nullptr)
        right = left;

    const auto length = static_cast<int> (lineL.size());

    if (!(settings.on && settings.mix > 0.0001f))
    {
        // Switched off, the lines keep filling with the dry signal, unsaturated; nothing else moves.
        for (int i = 0; i < numSamples; ++i)
        {
            lineL[static_cast<size_t> (writeL)] = left[i];
            advanceWrite (writeL, length);
            lineR[static_cast<size_t> (writeR)] = right[i];
            advanceWrite (writeR, length);
        }

        const auto largest = std::max (largestWritten (lineL.data(), length, writeL, numSamples),
                                       largestWritten (lineR.data(), length, writeR, numSamples));
        countQuiet (quietSamples, largest, Dsp::quietLevel, numSamples);
        countQuiet (silentSamples, largest, std::numeric_limits<float>::min(), numSamples);
        linesCleared = false;
        return;
    }

    const double target = static_cast<double> (limitSeconds (delaySeconds) * sampleRate);

    if (smoothedDelay < 0.0)
        smoothedDelay = target;

    const float k = Dsp::onePoleCoefficient (settings.colour, sampleRate);
    const double wowIncrement = static_cast<double> (0.3f + 4.0f * settings.wow) / sampleRate;
    const float wowDepth = 0.025f * (settings.wow * settings.wow);
    const float feedback = settings.feedback;
    const float mix = settings.mix;
    const auto longest = static_cast<float> (length - 3);

    // Silent input and lines that have died away: only the glide, the wow and the write positions
    // move. Where the loop gain can exceed 1 (0.9 x feedback of 1.12 or more) even a trace would
    // grow back, so then only lines of exact zeros count as silent.
    const bool loopCanGrow = 0.9f * feedback >= 1.0f;

    if ((loopCanGrow ? silentSamples : quietSamples) >= length && isQuiet (colourL) && isQuiet (colourR)
        && isSilent (left, right, numSamples))
    {
        if (! linesCleared)
        {
            std::fill (lineL.begin(), lineL.end(), 0.0f);
            std::fill (lineR.begin(), lineR.end(), 0.0f);
            linesCleared = true;
        }

        colourL = colourR = 0.0f;

        for (int i = 0; i < numSamples && smoothedDelay != target; ++i)
            Dsp::glide (smoothedDelay, target, 0.0004);

        advancePhaseBy (wowPhase, wowIncrement, numSamples);
        advanceWrite (writeL, length, numSamples);
        advanceWrite (writeR, length, numSamples);
        return;
    }

    linesCleared = false;

    const DelayJob job { this, left, right, numSamples, target, wowIncrement, wowDepth, k, feedback, mix, length, longest };

    if (FastMath::useAvx2())
        delayAvx2 (job);
    else
        delayBaseline (job);

    const auto largest = std::max (largestWritten (lineL.data(), length, writeL, numSamples),
                                   largestWritten (lineR.data(), length, writeR, numSamples));
    countQuiet (quietSamples, largest, Dsp::quietLevel, numSamples);
    countQuiet (silentSamples, largest, std::numeric_limits<float>::min(), numSamples);
}

//==============================================================================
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

    /** One Schroeder all-pass (coefficient 0.55) over n samples, adding its output into u. The
        buffer is read where it was written a whole buffer length ago, so the samples between two
        trips round it are independent and run eight at a time. */
    QUORBIT_INLINE void diffuse (const float* in, float* u, int n, std::vector<float>& buffer, int& index) noexcept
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
                store (data + index + i, x + 0.55f * y);
                store (u + done + i, load (u + done + i) + y);
            }

            for (; i < run; ++i)
            {
                const float x = in[done + i];
                const float y = -0.55f * x + data[index + i];
                data[index + i] = x + 0.55f * y;
                u[done + i] += y;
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
        const I8 low = __builtin_convertvector (shortest, I8);
        const I8 high = __builtin_convertvector (longest, I8);
        // The read position write - delay splits into the slot one further back than the delay's
        // whole samples and the fraction's way forward (readFractional8).
        return { (low == high) & (__builtin_convertvector (low, F8) < shortest), low + 1 };
    }

    /** readFractional8 for eight neighbouring reads of a steady line from `slots` on. */
    QUORBIT_INLINE F8 readSteady8 (const float* slots, F8 delay) noexcept
    {
        const F8 fraction = delay - __builtin_convertvector (__builtin_convertvector (delay, I8), F8);
        const F8 a = load (slots);
        const F8 b = load (slots + 1);
        return a + (b - a) * (1.0f - fraction);
    }

    /** The eight lines run side by side for the LFOs and the damping (one vector per sample, a lane
        per line) and one line at a time for the reads and the mix (one vector per line, a lane per
        sample), turning between the two eight samples at a time. Each line lies in one piece, so a
        line's eight reads are neighbours and take two plain loads. A chunk reads only what was
        written before it. */
    template <bool Avx2> QUORBIT_INLINE void reverbKernel (const ReverbJob& job) noexcept
    {
        auto& v = *job.reverb;
        const int length = v.lineLength;
        const float longest = static_cast<float> (length - 3);
        float* const lines = v.lines.data();

        D8 phase = load (v.lfoPhase.data());
        F8 damp = load (v.dampState.data());
        int write = v.write;
        const D8 one = splat (1.0);
        alignas (32) float diffused[chunkSize];
        alignas (32) F8 delays[chunkSize];

        for (int start = 0; start < job.numSamples;)
        {
            // The chunk ends before the lines' write position comes round, and before a read could
            // reach a slot the chunk itself writes.
            const int n = std::min ({ chunkSize, job.numSamples - start, length - write, job.readAhead });
            float* const left = job.left + start;
            float* const right = job.right + start;

            // Schroeder all-pass diffusion of each input; the network hears their mono sum. Both
            // read the chunk's input before any output lands on it (one array for a mono output).
            std::fill (diffused, diffused + n, 0.0f);
            diffuse (left, diffused, n, v.diffuserL, v.diffuserIndexL);
            diffuse (right, diffused, n, v.diffuserR, v.diffuserIndexR);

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

            const SteadyLines steady = steadyLines (shortest, longestRead);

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
                const F8 sum = ((taps[0] + taps[4]) + (taps[2] + taps[6]))
                               + ((taps[1] + taps[5]) + (taps[3] + taps[7]));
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

                for (size_t k = 0; k < AlienVerb::numLines; ++k)
                {
                    float* const slot = lines + k * static_cast<size_t> (length) + write + group;

                    if (count == lanes)
                        store (slot, written[k]);
                    else
                        for (int i = 0; i < count; ++i)
                            slot[i] = written[k][i];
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
    }

    __attribute__ ((noinline)) void reverbBaseline (const ReverbJob& job) noexcept { reverbKernel<false> (job); }
    __attribute__ ((noinline)) QUORBIT_TARGET_AVX2 void reverbAvx2 (const ReverbJob& job) noexcept { reverbKernel<true> (job); }
} // namespace

void AlienVerb::process (float* left, float* right, int numSamples, const Settings& settings) noexcept
{
    if (lineLength <= 0 || diffuserL.empty() || diffuserR.empty() || left == nullptr || numSamples <= 0)
        return;

    if (right == nullptr)
        right = left;

    const auto base = baseDelays (settings.size, settings.metal);

    float meanLength = 0.0f;

    for (const auto b : base)
        meanLength += b;

    meanLength *= 0.125f;

    // Decay is held to its 0..1 range: the loop gain stays below 1 only while T60 is at least 0.25 s.
    const float t60 = decaySeconds (Dsp::clampValue (settings.decay, 0.0f, 1.0f));
    const float loopGain = std::pow (10.0f, -3.0f * (meanLength / sampleRate) / t60);
    const float dampCutoff = 2500.0f + 6000.0f * (1.0f - settings.metal);
    const float a = Dsp::onePoleCoefficient (dampCutoff, sampleRate);
    const float modDepth = 1.0f + 24.0f * (settings.metal * settings.metal);
    const double modIncrement = static_cast<double> (0.35f + 1.6f * settings.metal) / sampleRate;
    const float wetGain = 0.5f * settings.mix;

    // A silent input meeting a tail that has died away: only the LFOs and positions move.
    const bool dampQuiet = std::all_of (dampState.begin(), dampState.end(), [] (float x) { return isQuiet (x); });

    if (quietSamples >= lineLength && quietDiffuserSamples >= diffuserLengthR && dampQuiet
        && isSilent (left, right, numSamples))
    {
        if (! linesCleared)
        {
            std::fill (lines.begin(), lines.end(), 0.0f);
            std::fill (diffuserL.begin(), diffuserL.end(), 0.0f);
            std::fill (diffuserR.begin(), diffuserR.end(), 0.0f);
            linesCleared = true;
        }

        dampState.fill (0.0f);

        for (auto& phase : lfoPhase)
            advancePhaseBy (phase, modIncrement, numSamples);

        advanceWrite (write, lineLength, numSamples);
        advanceWrite (diffuserIndexL, diffuserLengthL, numSamples);
        advanceWrite (diffuserIndexR, diffuserLengthR, numSamples);
        return;
    }

    linesCleared = false;

    // The nearest any read comes to the write position, less a margin for the rounding of the
    // sine: a chunk of the kernel can run that far before reading what it writes itself.
    const float nearest = *std::min_element (base.begin(), base.end()) - modDepth;
    const int readAhead = std::max (1, static_cast<int> (std::max (nearest, 1.0f)) - 3);

    const ReverbJob job { this,     left,     right,   numSamples,   load (base.data()), loopGain,
                          a,        modDepth, wetGain, modIncrement, readAhead };

    if (FastMath::useAvx2())
        reverbAvx2 (job);
    else
        reverbBaseline (job);

    float largest = 0.0f;

    for (size_t k = 0; k < numLines; ++k)
    {
        const float* const line = lines.data() + k * static_cast<size_t> (lineLength);
        largest = std::max (largest, largestWritten (line, lineLength, write, numSamples));
    }

    countQuiet (quietSamples, largest, Dsp::quietLevel, numSamples);
    countQuiet (quietDiffuserSamples,
                std::max (largestWritten (diffuserL.data(), diffuserLengthL, diffuserIndexL, numSamples),
                          largestWritten (diffuserR.data(), diffuserLengthR, diffuserIndexR, numSamples)),
                Dsp::quietLevel, numSamples);
}

//==============================================================================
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

    template <bool Avx2> QUORBIT_INLINE void tapeKernel (const TapeJob& job) noexcept
    {
        auto& t = *job.tape;
        alignas (32) float sine[chunkSize], tapL[chunkSize], tapR[chunkSize], zL[chunkSize], zR[chunkSize];

        // A chunk writes all its input before reading, so it must not come round the line onto
        // what its own reads still need.
        const int chunk = std::min (chunkSize, std::max (1, job.length - static_cast<int> (job.centre + job.flutter) - 3));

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

            std::fill (sine + n, sine + chunkSize, 0.0f);
            forEachVector (sine, sine, n, [] (Simd::F8 x) QUORBIT_LAMBDA_INLINE { return FastMath::sinRounded (x); });

            // Write first: both sides have their input before either output lands on a mono channel.
            const int first = t.writeL + 1 >= job.length ? 0 : t.writeL + 1;

            writeRun (t.lineL.data(), job.length, t.writeL, left, n);
            writeRun (t.lineR.data(), job.length, t.writeR, right, n);

            // Each sample reads with the write position as it stood just after its own write.
            for (int i = 0; i < n; i += Simd::lanes)
            {
                const Simd::F8 s = Simd::load (sine + i);
                const Simd::I8 positions = positionsFrom (first + i >= job.length ? first + i - job.length : first + i, job.length);
                const Simd::F8 dL = FastMath::clamp (job.centre + job.flutter * s, 1.0f, job.longest);
                const Simd::F8 dR = FastMath::clamp (job.centre - job.flutter * s, 1.0f, job.longest);
                Simd::store (tapL + i, readFractional8<Avx2> (t.lineL.data(), job.length, positions, dL));
                Simd::store (tapR + i, readFractional8<Avx2> (t.lineR.data(), job.length, positions, dR));
            }

            std::fill (tapL + n, tapL + chunkSize, 0.0f);
            std::fill (tapR + n, tapR + chunkSize, 0.0f);
            const auto saturate = [&job] (Simd::F8 x) QUORBIT_LAMBDA_INLINE { return FastMath::tanhRational (1.1f * x + 0.04f) - job.bias; };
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

    __attribute__ ((noinline)) void tapeBaseline (const TapeJob& job) noexcept { tapeKernel<false> (job); }
    __attribute__ ((noinline)) QUORBIT_TARGET_AVX2 void tapeAvx2 (const TapeJob& job) noexcept { tapeKernel<true> (job); }
} // namespace

void TapeWarmth::process (float* left, float* right, int numSamples) noexcept
{
    if (lineL.empty() || lineR.size() != lineL.size() || left == nullptr || numSamples <= 0)
        return;

    if (right == nullptr)
        right = left;

    const double lfoIncrement = 0.4 / sampleRate;
    const float centre = 0.0015f * sampleRate;
    const float flutter = 0.00012f * sampleRate;
    // The bias is taken off after the same tanh, so silence stays exactly silent.
    const float bias = FastMath::tanhRational (0.04f);
    const float kl = Dsp::onePoleCoefficient (90.0f, sampleRate);
    const float kt = Dsp::onePoleCoefficient (13000.0f, sampleRate);

    const auto length = static_cast<int> (lineL.size());
    const auto longest = static_cast<float> (length - 3);

    // The line only ever holds the input, so after a line's length of silence it holds zeros; once
    // the filters have died away too, silence in is silence out and only the flutter turns.
    const bool silent = isSilent (left, right, numSamples);
    silentSamples = silent ? std::min (silentSamples + numSamples, 1 << 30) : 0;

    if (silent && silentSamples - numSamples >= length && isQuiet (lowL) && isQuiet (lowR) && isQuiet (toneL)
        && isQuiet (toneR))
    {
        lowL = lowR = toneL = toneR = 0.0f;
        advancePhaseBy (lfoPhase, lfoIncrement, numSamples);
        advanceWrite (writeL, length, numSamples);
        advanceWrite (writeR, length, numSamples);
        return;
    }

    const TapeJob job { this, left, right, numSamples, lfoIncrement, centre, flutter, bias, kl, kt, length, longest };

    if (FastMath::useAvx2())
        tapeAvx2 (job);
    else
        tapeBaseline (job);
}

//==============================================================================
namespace
{
    /** Shapes n samples in place and returns true when any arrived beyond full scale. */
    QUORBIT_INLINE bool clipKernel (float* samples, int numSamples) noexcept
    {
        using namespace Simd;
        I8 over = I8 {};
        int i = 0;

        for (; i + lanes <= numSamples; i += lanes)
        {
            // The test looks at the sample as it arrived, before shaping.
            const F8 x = load (samples + i);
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

    __attribute__ ((noinline)) bool clipBaseline (float* samples, int n) noexcept { return clipKernel (samples, n); }
    __attribute__ ((noinline)) QUORBIT_TARGET_AVX2 bool clipAvx2 (float* samples, int n) noexcept { return clipKernel (samples, n); }
} // namespace

bool clipOutput (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (channels == nullptr)
        return false;

    bool over = false;
    const bool avx2 = FastMath::useAvx2();

    for (int ch = 0; ch < numChannels; ++ch)
        if (auto* samples = channels[ch]; samples != nullptr && numSamples > 0)
            over = (avx2 ? clipAvx2 (samples, numSamples) : clipBaseline (samples, numSamples)) || over;

    return over;
}
