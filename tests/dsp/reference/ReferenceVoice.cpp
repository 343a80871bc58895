/*
 * Plays one note from stored phases, envelopes and filter memories. startNote resets most of that
 * state and works out what depends on the note and its velocity; renderNextBlock then runs
 * oscillator, noise burst, drive, comb, sub-octaves, filter and envelope in that order for each
 * sample. The wheel callbacks only store positions, which the render picks up every 64 samples.
 * stopNote with a tail only sets a flag, and the render frees the voice once its envelope has
 * faded. The shared vibrato phase is read but not written here, so its owner must advance it with
 * vibratoAfter between renders.
 */
#include "ReferenceVoice.h"
#include "ReferenceDsp.h"

#include <cmath>

namespace reference
{

    namespace
    {
        using Dsp::clampValue;
        using Dsp::twoPi;

        /** The polynomial correction that takes the step out of a naive discontinuity at phase 0. */
        inline float blep (float t, float dt) noexcept
        {
            // t is the phase and dt the phase step per sample. dt must stay below 0.5 so that the
            // two windows around the step do not overlap; the render's pitch limit of 0.45 of the
            // sample rate sees to that.
            if (dt <= 0.0f)
                return 0.0f;

            if (t < dt)
            {
                // Just after the step the correction climbs from -1 to 0. With dt 0.01 and t
                // 0.005, x is 0.5 and the result -0.25, which lifts a saw from -0.99 to -0.74.
                const auto x = t / dt;
                return 2.0f * x - x * x - 1.0f;
            }

            if (t > 1.0f - dt)
            {
                // Just before the step it climbs from 0 to 1: t 0.995 gives x -0.5 and 0.25, which
                // lowers the saw from 0.99 to 0.74.
                const auto x = (t - 1.0f) / dt;
                return x * x + 2.0f * x + 1.0f;
            }

            return 0.0f;
        }
    } // namespace

    /** Comb settings that stay the same for a whole render call. */
    struct CombConstants
    {
        float sampleRate;
        float maxFreq;
        float longestDelay;
        float damping;
        float baseFreq; // the comb's tuning, bent by the wheels
    };

    LaserVoice::LaserVoice (const VoiceParams* sharedParams, const Shared* sharedState)
        : params (sharedParams), shared (sharedState)
    {
    }

    // Uses the same chunks and arithmetic as renderNextBlock, so the shared phase lands exactly
    // where the voices' own copies did; one single step could round differently. 150 samples move
    // on as 64, 64 and 22. sr must be above 0.
    double LaserVoice::vibratoAfter (double phase, int numSamples, const VoiceParams& p, float sr) noexcept
    {
        for (int done = 0; done < numSamples; done += 64)
        {
            phase += (double)std::min (64, numSamples - done) * (double)p.vibRate / (double)sr;
            phase -= std::floor (phase);
        }

        return phase;
    }

    // The base class can only be asked about one channel at a time, so this tries all 16; 0 means
    // none.
    int LaserVoice::playingChannel() const noexcept
    {
        for (int channel = 1; channel <= 16; ++channel)
            if (isPlayingChannel (channel))
                return channel;

        return 0;
    }

    namespace
    {
        float wheelPosition (int value) noexcept
        {
            // The wheel has 8191 steps above the centre and 8192 below, so each side gets its own
            // divisor and both ends reach exactly 1 and -1.
            const auto offset = (float)(juce::jlimit (0, 16383, value) - 8192);
            return offset >= 0.0f ? offset / 8191.0f : offset / 8192.0f;
        }
    } // namespace

    void LaserVoice::pitchWheelMoved (int newPitchWheelValue)
    {
        // Only the target moves; the render glides wheelNow towards it, which avoids a jump in
        // pitch.
        wheelTarget = wheelPosition (newPitchWheelValue);
    }

    void LaserVoice::controllerMoved (int controllerNumber, int newControllerValue)
    {
        if (controllerNumber == 1)
            modWheel = (float)juce::jlimit (0, 127, newControllerValue) / 127.0f;
    }

    bool LaserVoice::canPlaySound (juce::SynthesiserSound* sound)
    {
        return dynamic_cast<::LaserSound*> (sound) != nullptr;
    }

    void LaserVoice::startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*,
                                int pitchWheelPosition)
    {
        // Setting both values starts the note already bent, without a glide from the last note's
        // wheel.
        wheelTarget = wheelNow = wheelPosition (pitchWheelPosition);
        const auto channel = playingChannel();
        modWheel = shared != nullptr && channel >= 1 ? shared->channelModWheels[channel - 1] : 0.0f;

        // Velocity byte v scales the sweep depth and the zap by (v - 1) / 63, blended with 1 by the amount.
        const auto byte = (float)juce::jlimit (1, 127, juce::roundToInt (velocity * 127.0f));
        // At full amount, byte 127 gives 2, byte 64 gives 1 and byte 1 gives 0; at amount 0 the
        // result is 1 for any velocity.
        sweepScale = 1.0f + params->velSweep * ((byte - 1.0f) / 63.0f - 1.0f);

        // Note 69 is 440 Hz and each 12 notes double it, so note 81 is 880 Hz.
        noteHz = (float)(440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0));
        // A raw note-on can carry a velocity byte above 127; it plays as 127, never louder.
        velocityGain = 0.25f + 0.75f * juce::jlimit (0.0f, 1.0f, velocity);

        timeSec = 0.0;
        oscPhase = 0.0;
        subPhase1 = 0.0;
        subPhase2 = 0.0;
        ampEnv = 0.0f;
        // A driven note starts with the DC blocker where it settles and the triangle at the foot of its
        // swing, so the biased drive adds no offset at the note-on.
        const bool driven = params->drive > 0.0f;
        triangleState = driven ? -1.0f : 0.0f;
        // The gain and bias repeat the formulas in renderNextBlock and must change together with
        // them.
        dcState = driven
                      ? Dsp::drivenMean (params->waveform, 1.0f + 12.0f * params->drive, 0.2f * params->drive)
                      : 0.0f;
        released = false;

        // Every note number has its own repeatable burst; the burst's filter keeps its state.
        zapEnv = 1.0f;
        noiseSeed = (uint32_t)midiNoteNumber * 7919u + 22222u;

        // Clearing the line stops the last note's ringing from leaking into this one.
        std::fill (combLine.begin(), combLine.end(), 0.0f);
        combWrite = 0;
        combLowpass = 0.0f;
        // A negative delay means not set yet: comb then jumps straight to its first target instead
        // of gliding there.
        combDelay = -1.0f;
        filterIc1 = 0.0f;
        filterIc2 = 0.0f;
    }

    // With a tail, the note fades under renderNextBlock, which frees the voice later. Without one,
    // the voice is free at once and its sound stops dead.
    void LaserVoice::stopNote (float, bool allowTailOff)
    {
        if (allowTailOff)
        {
            released = true;
            return;
        }

        clearCurrentNote();
        ampEnv = 0.0f;
    }

    void LaserVoice::setCurrentPlaybackSampleRate (double newRate)
    {
        juce::SynthesiserVoice::setCurrentPlaybackSampleRate (newRate);

        if (newRate > 0.0)
        {
            // 50 ms of line: room for the lowest comb tuning at any rate.
            combLine.assign ((size_t)std::ceil (newRate / 20.0) + 8, 0.0f);
            // The new line may be shorter than the old one, so the write position must return
            // inside it.
            combWrite = 0;
            ampEnv = 0.0f;
            zapBand = 0.0f;
            zapLow = 0.0f;
            filterIc1 = 0.0f;
            filterIc2 = 0.0f;
        }
    }

    // A feedback delay one period of its tuning long. At 48000 Hz a base of 240 Hz gives 200
    // samples; with tracking 0.5 and sweep 1 the tuning rises by 2^3 to 1920 Hz, or 25 samples.
    // The line must not be empty, which the caller checks.
    float LaserVoice::comb (float x, float sweep, const CombConstants& k) noexcept
    {
        const auto& p = *params;
        const auto length = (int)combLine.size();

        const auto fc = clampValue (k.baseFreq * std::exp2 (6.0f * p.combTrack * sweep), 20.0f, k.maxFreq);
        const auto target = clampValue (k.sampleRate / fc, 2.0f, k.longestDelay);

        if (combDelay < 0.0f)
            combDelay = target;

        // Closing 0.5 % of the gap per sample lets the tuning slide instead of clicking.
        combDelay += 0.005f * (target - combDelay);

        // The tap is read before this sample is stored, so the feedback comes from earlier
        // samples.
        const auto tap = Dsp::readFractional (combLine.data(), length, combWrite, combDelay);
        Dsp::onePole (combLowpass, tap, k.damping);

        // 1.8182 gives the saturator unity slope at rest; above a loop gain of 1 it rings at a bounded level.
        const auto v = 1.8182f * std::tanh (0.55f * (1.04f * p.combRes * combLowpass + x));
        combLine[(size_t)combWrite] = v;
        combWrite = (combWrite + 1) % length;

        return x + p.combMix * (v - x);
    }

    // A state-variable filter that solves its feedback within the sample, so the loop needs no
    // extra delay. Full tracking at sweep 1 lifts the cutoff by four octaves, a factor of 16.
    float LaserVoice::filter (float x, float sweep, float sr, float baseCut) noexcept
    {
        const auto& p = *params;

        const auto fc = baseCut * std::exp2 (4.0f * p.fltTrack * sweep);
        // The tangent grows without bound towards half the sample rate; the limit of 0.45 keeps g
        // finite.
        const auto g = std::tan (juce::MathConstants<float>::pi * clampValue (fc, 20.0f, 0.45f * sr) / sr);
        // Resonance 1 leaves a damping of 0.05 rather than 0.
        const auto k = 2.0f - 1.95f * p.fltRes;

        const auto a1 = 1.0f / (1.0f + g * (g + k));
        const auto a2 = g * a1;
        const auto a3 = g * a2;

        // Band and low both need the old integrator states, so they are worked out before either
        // state is updated.
        const auto d = x - filterIc2;
        const auto band = a1 * filterIc1 + a2 * d;
        const auto low = filterIc2 + a2 * filterIc1 + a3 * d;

        // The saturated first integrator keeps the resonant peak bounded at any setting.
        filterIc1 = 1.6667f * std::tanh (0.6f * (2.0f * band - filterIc1));
        filterIc2 = 2.0f * low - filterIc2;

        return p.fltType == 0 ? low : band;
    }

    void LaserVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
    {
        const auto sr = (float)getSampleRate();

        // Written as a negated comparison so that a rate that is not a number is turned away too.
        if (!isVoiceActive() || !(sr > 0.0f) || params == nullptr || output.getNumChannels() < 1)
            return;

        const auto& p = *params;

        // The floor of 0.5 ms keeps the division by the sweep length defined.
        const double sweepLength = std::max (p.pitchTime * 0.001f, 0.0005f);
        const double attackLength = p.ampAtk * 0.001f;
        // An attack of 2 ms at 48000 Hz is 96 samples, so the level rises by 1/96 each.
        const auto attackStep = 1.0f / std::max ((float)attackLength * sr, 1.0f);
        const auto decayFactor = std::exp (-1.0f / std::max (p.ampDec * 0.001f * sr, 1.0f));

        const auto driveGain = 1.0f + 12.0f * p.drive;
        const auto driveBias = 0.2f * p.drive;
        // What the biased drive gives for silence; taking it off brings a zero input back to zero.
        const auto biasOffset = std::tanh (driveBias * driveGain);
        const auto driveNorm = std::tanh (std::max (0.55f * driveGain, 1.0f));

        // The burst has a time constant of 4 ms, so it drops below the 0.001 cut-off after about
        // 28 ms.
        const auto zapDecay = std::exp (-1.0f / (0.004f * sr));
        const auto zc = clampValue (
            2.0f * std::sin (juce::MathConstants<float>::pi * std::min (p.zapTone, 0.4f * sr) / sr), 0.001f,
            0.9f);

        const auto plainHz = noteHz * std::exp2 (p.pitch / 12.0f);
        auto baseHz = plainHz;
        auto baseCut = p.fltCut;
        const auto maxHz = 0.45f * sr;

        CombConstants combConstants{
            sr, 0.4f * sr, (float)combLine.size() - 4.0f,
            Dsp::onePoleCoefficient (std::min (400.0f * std::pow (40.0f, p.combDamp), 0.45f * sr), sr),
            p.combFreq};
        // Depth is in semitones. An upward sweep starts below the note, hence the negative sign.
        const auto depth = p.pitchAmt * sweepScale;
        const auto sign = p.sweepUp ? -1.0f : 1.0f;
        // A release takes effect from the next render call, as the flag is read once here.
        const auto holdLevel = released ? 0.0f : p.hold;
        auto vibratoPhase = shared != nullptr ? shared->vibratoPhase : 0.0;
        const auto useComb = p.combMix > 0.0001f && !combLine.empty();
        const auto useSubs = p.subLevel > 0.0001f;
        const auto wasReleased = released;

        auto* left = output.getWritePointer (0);
        auto* right = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

        auto time = timeSec;
        auto phase = oscPhase;
        const double secondsPerSample = 1.0 / (double)sr;

        for (int i = 0; i < numSamples; ++i)
        {
            // Every 64 samples the wheels bend the pitch, the comb and the filter by their tracking.
            if (i % 64 == 0)
            {
                // A last chunk shorter than 64 glides and moves the vibrato by its own length
                // only. At 48000 Hz a full chunk closes about 36 % of the gap, and the wheel snaps
                // to its target once it is within 0.00001.
                const auto n = std::min (64, numSamples - i);
                const float glide = 1.0f - std::exp (-(float)n / (0.003f * sr));
                const auto stepped = wheelNow + (wheelTarget - wheelNow) * glide;
                wheelNow = std::abs (wheelTarget - stepped) < 1.0e-5f ? wheelTarget : stepped;
                // The bend in semitones: wheel 0.5 with a range of 2 gives 1, and a full mod wheel
                // adds a vibrato of up to 1 either way. At 0 the base values are used unchanged.
                const auto st =
                    wheelNow * p.bendRange + modWheel * (float)std::sin (Dsp::twoPi * vibratoPhase);
                baseHz = plainHz * (st != 0.0f ? std::exp2 (st / 12.0f) : 1.0f);
                combConstants.baseFreq =
                    p.combFreq * (st != 0.0f ? std::exp2 (st * p.combTrack / 12.0f) : 1.0f);
                baseCut = p.fltCut * (st != 0.0f ? std::exp2 (st * p.fltTrack / 12.0f) : 1.0f);
                vibratoPhase += (double)n * (double)p.vibRate / (double)sr;
                vibratoPhase -= std::floor (vibratoPhase);
            }

            // Runs from 1 or -1 at the note's start to 0 at the sweep's end. Halfway with curve 2
            // it is 0.25, so a depth of 24 still shifts the pitch by 6 semitones. The comb and the
            // filter track the same value.
            const auto sweep =
                sign * std::pow (std::max (0.0f, 1.0f - (float)(time / sweepLength)), p.pitchCurve);

            const auto freq = clampValue (baseHz * std::exp2 (depth * sweep / 12.0f), 1.0f, maxHz);
            const auto dt = freq / sr;
            const auto ph = (float)phase;

            float value;

            if (p.waveform == 0)
            {
                value = 2.0f * ph - 1.0f - blep (ph, dt);
            }
            else
            {
                // Shifts the phase by half a cycle so that the square's falling edge also sits at
                // 0 for its correction: 0.7 becomes 0.2.
                auto half = ph + 0.5f;
                half -= std::floor (half);
                const auto square = (ph < 0.5f ? 1.0f : -1.0f) + blep (ph, dt) - blep (half, dt);

                if (p.waveform == 1)
                {
                    value = square;
                }
                else
                {
                    // The triangle is the running sum of the square. Half a cycle adds 4 * dt over
                    // 0.5 / dt samples, a swing of 2; the factor 0.999 lets any offset drain away.
                    triangleState = 0.999f * triangleState + 4.0f * dt * square;
                    value = clampValue (0.9f * triangleState, -1.0f, 1.0f);
                }
            }

            if (zapEnv > 0.001f && p.zapAmt > 0.0f)
            {
                // Unsigned overflow wraps and is part of the generator. The scale is 1 / 2^31, so
                // the noise spans -1 to 1.
                noiseSeed = noiseSeed * 196314165u + 907633515u;
                const auto white = (float)(int32_t)noiseSeed * 4.656612873077393e-10f;
                zapBand += zc * (white - zapLow - 0.15f * zapBand);
                zapLow += zc * zapBand;
                value += 3.0f * p.zapAmt * sweepScale * zapEnv * zapBand;
                zapEnv *= zapDecay;
            }

            const auto driven = std::tanh (driveGain * (value + driveBias)) - biasOffset;
            // A slow average of the driven signal, taken off below to block DC.
            dcState += 0.0008f * (driven - dcState);
            auto signal = 0.8f * (driven - dcState) / driveNorm;

            if (useComb)
                signal = comb (signal, sweep, combConstants);

            if (useSubs)
            {
                // The subs run at a half and a quarter of the swept pitch and join after drive and
                // comb, so only the filter shapes them.
                if (p.subOn)
                {
                    subPhase1 += 0.5 * freq / sr;
                    if (subPhase1 > 1.0)
                        subPhase1 -= 1.0;
                    signal += 1.4f * p.subLevel * std::sin (twoPi * (float)subPhase1);
                }

                if (p.sub2On)
                {
                    subPhase2 += 0.25 * freq / sr;
                    if (subPhase2 > 1.0)
                        subPhase2 -= 1.0;
                    signal += 1.6f * p.subLevel * std::sin (twoPi * (float)subPhase2);
                }
            }

            const auto filtered = filter (signal, sweep, sr, baseCut);

            // After the attack the level decays towards the hold level while the key is down, towards
            // nothing once it is up; at hold 0 the decay starts when the attack is over either way.
            if (!wasReleased && ampEnv < 1.0f && time < attackLength)
                ampEnv = std::min (ampEnv + attackStep, 1.0f);
            else
                ampEnv = ampEnv * decayFactor + holdLevel * (1.0f - decayFactor);

            const auto out = filtered * ampEnv * velocityGain * 0.7f;
            const auto index = startSample + i;
            left[index] += out;
            if (right != nullptr)
                right[index] += out;

            // The step is below 1, so one subtraction is enough to wrap the phase.
            phase += dt;
            if (phase > 1.0)
                phase -= 1.0;
            time += secondsPerSample;

            // The wait of 10 ms keeps a note from being ended while its envelope is still leaving
            // 0. Once it ends, the voice is free and the rest of the buffer is left as it was.
            if (ampEnv < 0.0005f && time > 0.01)
            {
                timeSec = time;
                oscPhase = phase;
                clearCurrentNote();
                return;
            }
        }

        // The loop worked on local copies; storing them lets the next call go on without a jump.
        timeSec = time;
        oscPhase = phase;
    }
} // namespace reference
