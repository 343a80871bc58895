/*
 * Audio runs through these stages in place, block by block, while delay lines, filter states and
 * LFO phases carry over between calls in each struct's members. Each prepare() sizes its lines
 * through lineLengthFor() and resets that state, and it must come first, because process() returns
 * at once on empty lines. Inside a process() loop the LFO sets a fractional delay, the tap is
 * read, the line is fed and the output is mixed. The order of those steps matters when left and
 * right are the same array. The clipper at the end keeps no state.
 */
#include "ReferenceEffects.h"
#include "ReferenceDsp.h"

#include <algorithm>
#include <cmath>

namespace reference
{

    namespace
    {
        /** Samples in a line of the given length in seconds plus 8 spare, or 0 for a rate that cannot be
            used (a zero, negative or non-finite rate leaves the stage unprepared rather than broken). */
        int lineLengthFor (double seconds, double sampleRate)
        {
            // Written as a negated test so that a NaN rate, which fails both conditions, is
            // refused as well.
            if (!(sampleRate > 0.0 && std::isfinite (sampleRate)))
                return 0;

            // At 48 kHz a 2.5 s line gets 120000 + 8 = 120008 slots, so the longest permitted
            // read, length - 3, is still beyond the nominal time.
            return static_cast<int> (std::ceil (seconds * sampleRate)) + 8;
        }

        /** Moves a write position one slot on, round the line. */
        inline void advanceWrite (int& position, int length) noexcept
        {
            if (++position >= length)
                position = 0;
        }
    } // namespace

    //==============================================================================
    void ModFx::prepare (double newSampleRate)
    {
        sampleRate = static_cast<float> (newSampleRate);

        // A length of 0 leaves both vectors empty, which is the state process() tests for before
        // it touches them.
        const auto length = lineLengthFor (0.06, newSampleRate);
        lineL.assign (static_cast<size_t> (length), 0.0f);
        lineR.assign (static_cast<size_t> (length), 0.0f);
        writeL = 0;
        writeR = 0;
        lfoPhase = 0.0;
    }

    void ModFx::process (float* left, float* right, int numSamples, const Settings& settings) noexcept
    {
        // The size comparison matters because one length, taken from the left line, bounds the
        // indices of both lines.
        if (lineL.empty() || lineR.size() != lineL.size() || left == nullptr || numSamples <= 0)
            return;

        if (right == nullptr)
            right = left;

        const bool flanger = settings.mode == 1;
        // Over the 0..1 depth range the chorus sweeps from 12 ms up to at most 22 ms and the
        // flanger from 1.2 ms up to at most 2.35 ms. Feedback tops out at 0.25 and 0.95, so the
        // recirculating signal dies away.
        const float baseMs = flanger ? 1.2f : 12.0f;
        const float widthMs = flanger ? 1.15f * settings.depth : 10.0f * settings.depth;
        const float feedback = flanger ? 0.45f + 0.5f * settings.depth : 0.25f * settings.depth;
        const double increment = static_cast<double> (settings.rate) / sampleRate;
        // At full mix the dry signal is still present at half level, under a tap at gain 1.
        const float dryGain = 1.0f - 0.5f * settings.mix;
        const float mix = settings.mix;

        const auto length = static_cast<int> (lineL.size());
        const auto longest = static_cast<float> (length - 3);

        for (int i = 0; i < numSamples; ++i)
        {
            // The taps use the phase from before this sample's step.
            const double ph = lfoPhase;
            Dsp::advancePhase (lfoPhase, increment);

            const float sL = std::sin (Dsp::twoPi * static_cast<float> (ph));
            // The quarter-cycle lead may push the phase past 1; it needs no wrap because the sine
            // is periodic.
            const float sR = std::sin (Dsp::twoPi * static_cast<float> (ph + 0.25));

            // The sine is mapped from -1..1 to 0..1, so the delay swings from the base to base
            // plus width: chorus at depth 1 and 48 kHz moves between 576 and 1056 samples.
            const float dL = Dsp::clampValue (((0.5f * sL + 0.5f) * widthMs + baseMs) * 0.001f * sampleRate,
                                              1.0f, longest);
            const float dR = Dsp::clampValue (((0.5f * sR + 0.5f) * widthMs + baseMs) * 0.001f * sampleRate,
                                              1.0f, longest);

            // Read before the write below, so a delay of d reaches the input from exactly d
            // samples ago.
            const float tapL = Dsp::readFractional (lineL.data(), length, writeL, dL);
            const float tapR = Dsp::readFractional (lineR.data(), length, writeR, dR);

            // Both lines take their input before either output is written, so a mono channel feeds both.
            lineL[static_cast<size_t> (writeL)] = Dsp::clampValue (tapL * feedback + left[i], -2.0f, 2.0f);
            advanceWrite (writeL, length);
            // Both line inputs are held to -2..2, and clampValue turns a NaN into -2, so a bad
            // sample cannot circulate in the feedback for good.
            lineR[static_cast<size_t> (writeR)] = Dsp::clampValue (tapR * feedback + right[i], -2.0f, 2.0f);
            advanceWrite (writeR, length);

            // With one shared array the right step starts from the left step's result, so the dry
            // signal is scaled by dryGain twice and both taps are mixed in.
            left[i] = left[i] * dryGain + tapL * mix;
            right[i] = right[i] * dryGain + tapR * mix;
        }
    }

    //==============================================================================
    float BbdDelay::resolveSeconds (float dlySync, float dlyTime, float dlyDiv, double& hostBpm,
                                    double reportedBpm) noexcept
    {
        // Free time returns before the tempo is looked at, so hostBpm keeps its value while sync
        // is off.
        if (dlySync < 0.5f)
            return 0.001f * dlyTime;

        // A tempo of 1 bpm or less (or none at all, passed as 0) leaves the last usable tempo in charge.
        if (reportedBpm > 1.0 && std::isfinite (reportedBpm))
            hostBpm = reportedBpm;

        // The range is limited before the cast, since converting an out-of-range float to int is
        // undefined. A NaN fails the first comparison and selects division 0.
        const int division = dlyDiv > 0.0f ? (dlyDiv < 8.0f ? static_cast<int> (dlyDiv) : 8) : 0;
        const auto beatSeconds = static_cast<float> (60.0 / hostBpm);

        // Division 7 at 120 bpm gives 0.5 s. The result is not limited here: a half note at 40 bpm
        // gives 3 s, which process() later cuts to 2.4 s.
        return beatSeconds * static_cast<float> (divisionBeats[division]);
    }

    float BbdDelay::limitSeconds (float seconds) noexcept
    {
        return Dsp::clampValue (seconds, minSeconds, maxSeconds);
    }

    void BbdDelay::prepare (double newSampleRate)
    {
        sampleRate = static_cast<float> (newSampleRate);

        // The 2.5 s cover the worst case: 2.4 s, stretched 2.5 % by full wow and 1.3 % on the
        // right side, comes to about 2.492 s.
        const auto length = lineLengthFor (2.5, newSampleRate);
        lineL.assign (static_cast<size_t> (length), 0.0f);
        lineR.assign (static_cast<size_t> (length), 0.0f);
        writeL = 0;
        writeR = 0;
        // A negative value marks the delay as unset, so the first active block takes its target
        // directly.
        smoothedDelay = -1.0;
        colourL = 0.0f;
        colourR = 0.0f;
        wowPhase = 0.0;
    }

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

            return;
        }

        // The glide below covers 0.0004 of the remaining distance per sample, a time constant of
        // about 2500 samples. That is 52 ms at 48 kHz and proportionally shorter at higher rates.
        const double target = static_cast<double> (limitSeconds (delaySeconds) * sampleRate);

        // Only an unset delay jumps. After a spell switched off, the glide carries on from the
        // value it had then.
        if (smoothedDelay < 0.0)
            smoothedDelay = target;

        const float k = Dsp::onePoleCoefficient (settings.colour, sampleRate);
        // Wow raises the LFO speed from 0.3 to 4.3 Hz, while the depth follows its square: a
        // setting of 0.25 bends the time by only 0.16 %, a setting of 1 by 2.5 %.
        const double wowIncrement = static_cast<double> (0.3f + 4.0f * settings.wow) / sampleRate;
        const float wowDepth = 0.025f * (settings.wow * settings.wow);
        const float feedback = settings.feedback;
        const float mix = settings.mix;
        const auto longest = static_cast<float> (length - 3);

        for (int i = 0; i < numSamples; ++i)
        {
            // Time changes glide, bending the pitch of the repeats while they do.
            Dsp::glide (smoothedDelay, target, 0.0004);
            Dsp::advancePhase (wowPhase, wowIncrement);

            const float dL = static_cast<float> (smoothedDelay) *
                             (1.0f + wowDepth * std::sin (Dsp::twoPi * static_cast<float> (wowPhase)));
            const float dR = 1.013f * dL;

            const float tapL =
                Dsp::readFractional (lineL.data(), length, writeL, Dsp::clampValue (dL, 1.0f, longest));
            const float tapR =
                Dsp::readFractional (lineR.data(), length, writeR, Dsp::clampValue (dR, 1.0f, longest));

            // Only the repeats pass the colour filter and the saturator; the wet output is the raw tap.
            Dsp::onePole (colourL, tapL, k);
            Dsp::onePole (colourR, tapR, k);

            // The tanh keeps what enters the line within -1..1. Feedback of 1.25 gives a
            // small-signal loop gain of up to 0.9 x 1.25 = 1.125, so quiet repeats can grow, but
            // saturation stops them from running away.
            const float newL = std::tanh (0.9f * (feedback * colourL + left[i]));
            const float newR = std::tanh (0.9f * (feedback * colourR + right[i]));

            lineL[static_cast<size_t> (writeL)] = newL;
            advanceWrite (writeL, length);
            lineR[static_cast<size_t> (writeR)] = newR;
            advanceWrite (writeR, length);

            // Both inputs were read above, so a shared array ends up with the dry signal once plus
            // both taps.
            left[i] += mix * tapL;
            right[i] += mix * tapR;
        }
    }

    //==============================================================================
    namespace
    {
        // Delays in samples at 44.1 kHz, about 48 to 118 ms here and 3 to 12 ms in the short set;
        // prepare() scales them so the times hold at other rates.
        constexpr float longLengths44k[AlienVerb::numLines] = {2111, 2531, 2903, 3343,
                                                               3727, 4211, 4691, 5197};
        constexpr float shortLengths44k[AlienVerb::numLines] = {149, 211, 263, 311, 373, 419, 461, 509};
    } // namespace

    void AlienVerb::prepare (double newSampleRate)
    {
        sampleRate = static_cast<float> (newSampleRate);
        const float scale = sampleRate / 44100.0f;

        // Size 1 with metal 0 doubles the longest line to 10394 samples at 44.1 kHz, about 0.236
        // s, so 0.35 s leaves room for the modulation.
        const auto length = lineLengthFor (0.35, newSampleRate);

        for (size_t k = 0; k < numLines; ++k)
        {
            lines[k].data.assign (static_cast<size_t> (length), 0.0f);
            lines[k].write = 0;
            longLength[k] = longLengths44k[k] * scale;
            shortLength[k] = shortLengths44k[k] * scale;
            dampState[k] = 0.0f;
            // The phases start an eighth of a cycle apart and advance by the same increment, so
            // the lines never all lengthen together.
            lfoPhase[k] = static_cast<double> (k) * 0.125;
        }

        // The diffusers are fixed sample counts at every rate; an unusable rate leaves them empty too.
        diffuserL.assign (length > 0 ? static_cast<size_t> (diffuserLengthL) : 0, 0.0f);
        diffuserR.assign (length > 0 ? static_cast<size_t> (diffuserLengthR) : 0, 0.0f);
        diffuserIndexL = 0;
        diffuserIndexR = 0;
    }

    std::array<float, AlienVerb::numLines> AlienVerb::baseDelays (float size, float metal) const noexcept
    {
        const float sizeScale = 0.25f + 1.75f * size;
        std::array<float, numLines> delays{};

        for (size_t k = 0; k < numLines; ++k)
            delays[k] =
                std::max (32.0f, (longLength[k] * (1.0f - metal) + shortLength[k] * metal) * sizeScale);

        return delays;
    }

    float AlienVerb::decaySeconds (float decay) noexcept
    {
        // The cube gives fine control over short tails: 0.22 yields about 0.89 s, 1 yields 60.25
        // s.
        return 60.0f * (decay * decay * decay) + 0.25f;
    }

    void AlienVerb::process (float* left, float* right, int numSamples, const Settings& settings) noexcept
    {
        if (lines[0].data.empty() || diffuserL.empty() || diffuserR.empty() || left == nullptr ||
            numSamples <= 0)
            return;

        if (right == nullptr)
            right = left;

        const auto base = baseDelays (settings.size, settings.metal);

        float meanLength = 0.0f;

        for (const auto b : base)
            meanLength += b;

        // One eighth stands for the eight lines. A change to numLines also needs new values here,
        // in the quarter-sum mix and in the output taps.
        meanLength *= 0.125f;

        // Decay is held to its 0..1 range: the loop gain stays below 1 only while T60 is at least 0.25 s.
        const float t60 = decaySeconds (Dsp::clampValue (settings.decay, 0.0f, 1.0f));
        // Gain for one pass through a line of mean length, chosen so that the passes in one T60
        // multiply to 0.001. With a mean of 0.1 s and a T60 of 1 s it is 10^-0.3, about 0.5, and
        // ten passes give -60 dB.
        const float loopGain = std::pow (10.0f, -3.0f * (meanLength / sampleRate) / t60);
        const float dampCutoff = 2500.0f + 6000.0f * (1.0f - settings.metal);
        const float a = Dsp::onePoleCoefficient (dampCutoff, sampleRate);
        // The depth is in samples, from 1 to 25, and does not scale with the sample rate.
        const float modDepth = 1.0f + 24.0f * (settings.metal * settings.metal);
        const double modIncrement = static_cast<double> (0.35f + 1.6f * settings.metal) / sampleRate;
        const float wetGain = 0.5f * settings.mix;

        const auto length = static_cast<int> (lines[0].data.size());
        const auto longest = static_cast<float> (length - 3);

        for (int i = 0; i < numSamples; ++i)
        {
            // Schroeder all-pass diffusion of each input; the network hears their mono sum.
            const float inL = left[i];
            // The slot read here is the one overwritten next, which makes the delay exactly the
            // diffuser's length. An impulse of 1 leaves at once as -0.55 and returns 512 samples
            // later as 1 - 0.55 x 0.55 = 0.6975.
            const float uL = -0.55f * inL + diffuserL[static_cast<size_t> (diffuserIndexL)];
            diffuserL[static_cast<size_t> (diffuserIndexL)] = inL + 0.55f * uL;

            const float inR = right[i];
            const float uR = -0.55f * inR + diffuserR[static_cast<size_t> (diffuserIndexR)];
            diffuserR[static_cast<size_t> (diffuserIndexR)] = inR + 0.55f * uR;

            const float u = uL + uR;

            // All eight taps are collected before any line is written, because the mix needs the
            // complete set.
            float taps[numLines];

            for (size_t k = 0; k < numLines; ++k)
            {
                Dsp::advancePhase (lfoPhase[k], modIncrement);
                const float d = Dsp::clampValue (
                    base[k] + modDepth * std::sin (Dsp::twoPi * static_cast<float> (lfoPhase[k])), 1.0f,
                    longest);
                taps[k] = Dsp::readFractional (lines[k].data.data(), length, lines[k].write, d);
            }

            advanceWrite (diffuserIndexL, diffuserLengthL);
            advanceWrite (diffuserIndexR, diffuserLengthR);

            // Householder reflection I - (2/8) J: every line gets its own tap minus a quarter of the sum.
            const float injection = 0.175f * u;
            // The reflection preserves energy: a lone tap of 1 becomes 0.75 in its own line and
            // -0.25 in the other seven, and 0.5625 + 7 x 0.0625 = 1. Decay therefore comes only
            // from loopGain and the damping.
            const float m =
                0.25f * (taps[0] + taps[1] + taps[2] + taps[3] + taps[4] + taps[5] + taps[6] + taps[7]);

            for (size_t k = 0; k < numLines; ++k)
            {
                const float x = (taps[k] - m) * loopGain + injection;
                auto& line = lines[k];
                line.data[static_cast<size_t> (line.write)] = Dsp::onePole (dampState[k], x, a);
                advanceWrite (line.write, length);
            }

            // Even lines feed the left side and odd lines the right, each with two plus and two
            // minus signs, so whatever is equal in all taps cancels.
            const float wetL = taps[0] + taps[2] - taps[4] - taps[6];
            const float wetR = -taps[1] - taps[3] + taps[5] + taps[7];

            left[i] += wetGain * wetL;
            right[i] += wetGain * wetR;
        }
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
    }

    void TapeWarmth::process (float* left, float* right, int numSamples) noexcept
    {
        if (lineL.empty() || lineR.size() != lineL.size() || left == nullptr || numSamples <= 0)
            return;

        if (right == nullptr)
            right = left;

        const double lfoIncrement = 0.4 / sampleRate;
        // At 48 kHz the delay is 72 samples, give or take 5.76, with the two sides moving in
        // opposite directions.
        const float centre = 0.0015f * sampleRate;
        const float flutter = 0.00012f * sampleRate;
        // The bias is taken off after the tanh in the same precision, so silence stays exactly silent.
        const float bias = std::tanh (0.04f);
        const float kl = Dsp::onePoleCoefficient (90.0f, sampleRate);
        const float kt = Dsp::onePoleCoefficient (13000.0f, sampleRate);

        const auto length = static_cast<int> (lineL.size());
        const auto longest = static_cast<float> (length - 3);

        for (int i = 0; i < numSamples; ++i)
        {
            Dsp::advancePhase (lfoPhase, lfoIncrement);
            const float s = std::sin (Dsp::twoPi * static_cast<float> (lfoPhase));

            // Write first: both sides have their input before either output lands on a mono channel.
            lineL[static_cast<size_t> (writeL)] = left[i];
            advanceWrite (writeL, length);
            lineR[static_cast<size_t> (writeR)] = right[i];
            advanceWrite (writeR, length);

            const float dL = Dsp::clampValue (centre + flutter * s, 1.0f, longest);
            const float dR = Dsp::clampValue (centre - flutter * s, 1.0f, longest);

            // The write positions have already moved on, so a delay of 1 returns the sample just
            // stored and a delay of d lags the input by d - 1.
            const float tapL = Dsp::readFractional (lineL.data(), length, writeL, dL);
            const float tapR = Dsp::readFractional (lineR.data(), length, writeR, dR);

            // The offset makes the curve lopsided: a tap of 1 comes out near 0.774, a tap of -1
            // near -0.826.
            const float zL = std::tanh (1.1f * tapL + 0.04f) - bias;
            const float zR = std::tanh (1.1f * tapR + 0.04f) - bias;

            Dsp::onePole (lowL, zL, kl);
            Dsp::onePole (lowR, zR, kl);

            // Adding back 0.22 of the 90 Hz low-pass lifts the deepest lows by a factor of up to
            // 1.22 and leaves the mids nearly alone.
            const float wL = zL + 0.22f * lowL;
            const float wR = zR + 0.22f * lowR;

            Dsp::onePole (toneL, wL, kt);
            Dsp::onePole (toneR, wR, kt);

            // The unfiltered 0.4 share keeps some treble, so the roll-off levels out like a shelf.
            // For quiet mids the gain is about 1.1 x 0.92 = 1.01. On a shared array the right-hand
            // result replaces this one.
            left[i] = 0.92f * (0.4f * wL + 0.6f * toneL);
            right[i] = 0.92f * (0.4f * wR + 0.6f * toneR);
        }
    }

    //==============================================================================
    bool clipOutput (float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (channels == nullptr)
            return false;

        bool over = false;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = channels[ch];

            // A null channel is skipped; the others are still shaped and can still set the flag.
            if (samples == nullptr)
                continue;

            for (int i = 0; i < numSamples; ++i)
            {
                const float x = samples[i];

                // The test looks at the sample as it arrived, before shaping.
                if (std::abs (x) > 1.0f)
                    over = true;

                // Shaping applies below full scale too: an input of 1 leaves at about 0.76, and an
                // infinite one at 0.95.
                samples[i] = 0.95f * std::tanh (1.1f * x);
            }
        }

        return over;
    }
} // namespace reference
