#include "VoiceBank.h"
#include "DspHelpers.h"
#include "VoiceStages.h"
#include "VoiceSweep.h"
#include "dsp/simd/FastMath.h"
#include "dsp/simd/InstructionSet.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

/** The constants of the last render call and the tuning of its settled voices, with everything they
    were worked out from. Compared and copied as bytes, so a setting that changes in any bit is seen. */
struct VoiceBank::CallCache
{
    VoiceSweep::CallConstants plain;
    VoiceSweep::Tuning settled;

    // What they were worked out from.
    VoiceParams params;
    alignas (32) float noteHz[numLanes];
    alignas (32) float sweepScale[numLanes];
    float sr = 0.0f;
    int combLength = 0;
    bool avx2 = false;
    bool valid = false;

    // The bend's glide over a chunk of glideSamples at glideRate.
    int glideSamples = -1;
    float glideRate = 0.0f, glide = 0.0f;

    // The ratios the wheels last bent each lane's pitch, comb and filter by, for bentSemitones with
    // the comb's and filter's tracking as they were: a wheel held still keeps them.
    alignas (32) float bentSemitones[numLanes];
    alignas (32) float pitchRatio[numLanes], combRatio[numLanes], filterRatio[numLanes];
    float bentCombTrack = 0.0f, bentFilterTrack = 0.0f;
    bool bentValid = false;
};

namespace
{
    using namespace Simd;
    using FastMath::select;

    /** What one render call needs, gathered so the two instruction-set copies share one signature. */
    struct RenderJob
    {
        VoiceBank::LaneState* state;
        VoiceBank::CallCache* cache;
        float* combLines;
        int combLength;
        const VoiceParams* params;
        float sr;
        float* left;
        float* right;
        int numSamples;
        uint32_t renderMask;
        uint32_t releasedMask;
    };

    /** Adds the lanes of each sample into a channel one after another, in lane order, as separate
        voices would add into it: eight samples at a time, lane by lane. The right channel (when
        not null) takes the same sums, from the same turned vectors. */
    QUORBIT_INLINE void addLanes (float* left, float* right, const F8* outs, int n) noexcept
    {
        const auto addInto = [] (float* channel, const F8* columns) QUORBIT_LAMBDA_INLINE
        {
            F8 sum = load (channel);
            for (int k = 0; k < lanes; ++k)
                sum += columns[k];
            store (channel, sum);
        };

        int i = 0;

        for (; i + lanes <= n; i += lanes)
        {
            F8 columns[lanes];
            transpose (outs + i, columns);
            addInto (left + i, columns);

            if (right != nullptr)
                addInto (right + i, columns);
        }

        for (float* channel : {left, right})
        {
            if (channel == nullptr)
                continue;

            for (int j = i; j < n; ++j)
            {
                float sum = channel[j];
                for (int k = 0; k < lanes; ++k)
                    sum += outs[j][k];
                channel[j] = sum;
            }
        }
    }

    using namespace VoiceSweep;
    using namespace VoiceStages;

    /** The settings of a render call, worked out once from the voice settings and the rate. */
    QUORBIT_INLINE CallConstants constantsFor (const VoiceParams& p, float sr, int combLength, F8 noteHz,
                                               F8 sweepScale) noexcept
    {
        CallConstants c;
        c.sr = sr;
        c.sweepLength = std::max (p.pitchTime * 0.001f, 0.0005f);
        c.perSweepLength = 1.0 / c.sweepLength;
        c.attackLength = p.ampAtk * 0.001f;
        c.attackStep = 1.0f / std::max ((float)c.attackLength * sr, 1.0f);
        c.decayFactor = std::exp (-1.0f / std::max (p.ampDec * 0.001f * sr, 1.0f));
        c.driveGain = 1.0f + 12.0f * p.drive;
        c.driveBias = 0.2f * p.drive;
        // Taken with the same tanh as every sample, so a silent oscillator drives exactly nothing.
        c.biasOffset = FastMath::tanhRational (c.driveBias * c.driveGain);
        c.driveNorm = std::tanh (std::max (0.55f * c.driveGain, 1.0f));
        c.driveScale = 0.8f / c.driveNorm;
        c.zapDecay = std::exp (-1.0f / (0.004f * sr));
        c.zapCoefficient = Dsp::clampValue (
            2.0f * std::sin (juce::MathConstants<float>::pi * std::min (p.zapTone, 0.4f * sr) / sr), 0.001f,
            0.9f);
        c.baseHz = noteHz * std::exp2 (p.pitch / 12.0f);
        c.sweepDepth = p.pitchAmt * sweepScale;
        c.combBase = splat (p.combFreq);
        c.filterBase = splat (p.fltCut);
        c.sweepSign = p.sweepUp ? -1.0f : 1.0f;
        c.maxHz = 0.45f * sr;
        c.combMaxFreq = 0.4f * sr;
        c.combLongestDelay = (float)combLength - 4.0f;
        c.combDamping =
            Dsp::onePoleCoefficient (std::min (400.0f * std::pow (40.0f, p.combDamp), 0.45f * sr), sr);
        c.filterK = 2.0f - 1.95f * p.fltRes;
        c.secondsPerSample = 1.0 / (double)sr;
        c.perSampleRate = 1.0 / (double)sr;
        return c;
    }

    /** The voice's stages in signal order, set up for one render call. */
    struct VoicePath
    {
        QUORBIT_INLINE VoicePath (const VoiceParams& p, const CallConstants& c, const RenderJob& job) noexcept
        {
            oscillator.waveform = p.waveform;
            zap.coefficient = c.zapCoefficient;
            zap.decay = c.zapDecay;
            zap.level = (3.0f * p.zapAmt) * Simd::load (job.state->sweepScale);
            drive.gain = c.driveGain;
            drive.bias = c.driveBias;
            drive.biasOffset = c.biasOffset;
            drive.scale = c.driveScale;
            comb.lines = job.combLines;
            comb.length = job.combLength;
            comb.damping = c.combDamping;
            comb.resonance = 1.04f * p.combRes;
            comb.mix = p.combMix;
            comb.renderMask = job.renderMask;
            comb.rendered = maskFromBits (job.renderMask);
            subs.firstOn = p.subOn;
            subs.secondOn = p.sub2On;
            subs.firstLevel = 1.4f * p.subLevel;
            subs.secondLevel = 1.6f * p.subLevel;
            filter.lowPass = p.fltType == 0;
            envelope.attackLength = c.attackLength;
            envelope.attackStep = c.attackStep;
            envelope.decayFactor = c.decayFactor;
            envelope.holdStep =
                select (maskFromBits (~job.releasedMask), splat (p.hold * (1.0f - c.decayFactor)), F8{});
        }

        QUORBIT_INLINE void load (const VoiceBank::LaneState& s) noexcept
        {
            oscillator.load (s);
            zap.load (s);
            drive.load (s);
            comb.load (s);
            subs.load (s);
            filter.load (s);
            envelope.load (s);
        }

        QUORBIT_INLINE void store (VoiceBank::LaneState& s, I8 rendered) const noexcept
        {
            oscillator.store (s, rendered);
            zap.store (s, rendered);
            drive.store (s, rendered);
            comb.store (s, rendered);
            subs.store (s, rendered);
            filter.store (s, rendered);
            envelope.store (s, rendered);
        }

        Oscillator oscillator;
        ZapBurst zap;
        Drive drive;
        CombResonator comb;
        SubOctaves subs;
        VoiceFilter filter;
        Envelope envelope;
    };

    /** The pitch wheel and the mod wheel's vibrato, which move each voice's pitch and what tracks it
        once per chunk. While both wheels rest nothing moves and the constants stay as they were. */
    struct PitchBend
    {
        F8 wheel{}, target{}, vibratoDepth{};
        double phase = 0.0;

        QUORBIT_INLINE void load (const VoiceBank::LaneState& s) noexcept
        {
            wheel = Simd::load (s.bendNow);
            target = Simd::load (s.bendWheel);
            vibratoDepth = Simd::load (s.modWheel);
            phase = s.vibratoPhase;
        }

        QUORBIT_INLINE void store (VoiceBank::LaneState& s, I8 rendered) const noexcept
        {
            keepLanes (s.bendNow, wheel, rendered);
            s.vibratoPhase = phase;
        }

        /** True when a wheel is off centre for a lane in the mask, or the bend still glides home. */
        QUORBIT_INLINE bool moves (I8 alive) const noexcept
        {
            return anyLane (alive & ((wheel != 0.0f) | (target != 0.0f) | (vibratoDepth > 0.0f)));
        }

        /** Steps the glide over n samples and bends the constants of the unbent call into `c`: the
            pitch, and the comb and filter by their tracking. Returns whether any lane is bent. */
        QUORBIT_INLINE bool apply (const CallConstants& plain, CallConstants& c, const VoiceParams& p, int n,
                                   VoiceBank::CallCache& cache) noexcept
        {
            // A glide of 3 ms, so that a fast wheel slides rather than steps; it lands exactly on
            // the wheel, so a wheel back at centre leaves the pitch exactly as it was.
            if (n != cache.glideSamples || plain.sr != cache.glideRate)
            {
                cache.glideSamples = n;
                cache.glideRate = plain.sr;
                cache.glide = 1.0f - std::exp (-(float)n / (0.003f * plain.sr));
            }

            const float glide = cache.glide;
            const F8 stepped = wheel + (target - wheel) * glide;
            const F8 distance = target - stepped;
            wheel = select ((distance < 1.0e-5f) & (distance > -1.0e-5f), target, stepped);

            // The vibrato moves every chunk while the mod wheel is up; a wheel held still bends by
            // the ratios of the last chunk.
            const float vibrato =
                anyLane (vibratoDepth != 0.0f) ? (float)std::sin (Dsp::twoPi * phase) : 0.0f;
            const F8 semitones = wheel * p.bendRange + vibratoDepth * vibrato;

            if (!cache.bentValid || anyLane (semitones != Simd::load (cache.bentSemitones)) ||
                p.combTrack != cache.bentCombTrack || p.fltTrack != cache.bentFilterTrack)
            {
                for (int k = 0; k < lanes; ++k)
                {
                    const float st = semitones[k];
                    cache.pitchRatio[k] = st != 0.0f ? std::exp2 (st / 12.0f) : 1.0f;
                    cache.combRatio[k] = st != 0.0f ? std::exp2 (st * p.combTrack / 12.0f) : 1.0f;
                    cache.filterRatio[k] = st != 0.0f ? std::exp2 (st * p.fltTrack / 12.0f) : 1.0f;
                }

                Simd::store (cache.bentSemitones, semitones);
                cache.bentCombTrack = p.combTrack;
                cache.bentFilterTrack = p.fltTrack;
                cache.bentValid = true;
            }

            c.baseHz = plain.baseHz * Simd::load (cache.pitchRatio);
            c.combBase = plain.combBase * Simd::load (cache.combRatio);
            c.filterBase = plain.filterBase * Simd::load (cache.filterRatio);
            return anyLane (semitones != 0.0f);
        }

        /** Moves the vibrato on by n samples. */
        QUORBIT_INLINE void advance (int n, const VoiceParams& p, float sr) noexcept
        {
            phase += (double)n * (double)p.vibRate / (double)sr;
            phase -= std::floor (phase);
        }
    };

    /** True when a per-lane constant holds one value in every lane of the mask. */
    QUORBIT_INLINE bool alike (F8 value, I8 mask, int first) noexcept
    {
        return !anyLane (mask & (value != value[first]));
    }

    /** What the lanes are doing as a chunk starts, which picks the sample loop that runs it. */
    struct ChunkOutlook
    {
        bool sweeping, zapping, anyAttacking, allPastGuard, inStep;
        int firstAlive;
    };

    QUORBIT_INLINE ChunkOutlook outlookFor (I8 alive, I8 notReleased, D8 time, F8 zapEnv, bool useZap,
                                            const CallConstants& c) noexcept
    {
        ChunkOutlook o;
        // The sweep's functions are needed only while some lane is still sweeping; afterwards every
        // lane sits at the tuning of a finished sweep.
        o.sweeping = bits (alive & narrowMask (time < c.sweepLength)) != 0;
        o.zapping = useZap && bits (alive & (zapEnv > 0.001f)) != 0;
        // Time only grows: once every lane is past its attack or past the 10 ms guard of the end test,
        // it stays past for the rest of the chunk.
        o.anyAttacking = bits (alive & notReleased & narrowMask (time < c.attackLength)) != 0;
        o.allPastGuard = bits (alive & narrowMask (time > 0.01)) == bits (alive);
        // The notes of a chord start together and sweep alike: when every sounding lane stands at the
        // same moment with the same sweep and tracking, the sweep is worked out once per sample (eight
        // samples at a time) instead of once per lane.
        o.firstAlive = __builtin_ctz (bits (alive) | (1u << lanes));
        o.inStep = o.sweeping && lanesInStep (time, alive) && alike (c.sweepDepth, alive, o.firstAlive) &&
                   alike (c.combBase, alive, o.firstAlive) && alike (c.filterBase, alive, o.firstAlive);
        return o;
    }

    /** The chunk's constants with the sweep and tracking of one lane in every lane. */
    QUORBIT_INLINE CallConstants sharedBy (const CallConstants& c, int lane) noexcept
    {
        CallConstants shared = c;
        shared.sweepDepth = splat (c.sweepDepth[lane]);
        shared.combBase = splat (c.combBase[lane]);
        shared.filterBase = splat (c.filterBase[lane]);
        return shared;
    }

    /** The call's constants and the settled voices' tuning (left in the job's cache), worked out again
        only when the settings, the rate, a note or the instruction set changed since the last call. */
    template <bool Avx2>
    QUORBIT_INLINE const CallConstants& cachedConstants (const RenderJob& job, bool useComb) noexcept
    {
        auto& cache = *job.cache;
        const auto& s = *job.state;

        if (cache.valid && cache.sr == job.sr && cache.combLength == job.combLength && cache.avx2 == Avx2 &&
            std::memcmp (&cache.params, job.params, sizeof (VoiceParams)) == 0 &&
            std::memcmp (cache.noteHz, s.noteHz, sizeof (s.noteHz)) == 0 &&
            std::memcmp (cache.sweepScale, s.sweepScale, sizeof (s.sweepScale)) == 0)
            return cache.plain;

        std::memcpy (&cache.params, job.params, sizeof (VoiceParams));
        std::memcpy (cache.noteHz, s.noteHz, sizeof (s.noteHz));
        std::memcpy (cache.sweepScale, s.sweepScale, sizeof (s.sweepScale));
        cache.sr = job.sr;
        cache.combLength = job.combLength;
        cache.avx2 = Avx2;
        cache.plain =
            constantsFor (*job.params, job.sr, job.combLength, load (s.noteHz), load (s.sweepScale));
        cache.settled = tuningFor (shapeFor (F8{}, cache.plain, *job.params, useComb), cache.plain);
        cache.valid = true;
        return cache.plain;
    }

    /** Renders the lanes of a job through the voice's stages, a chunk at a time: between chunks it
        looks at which lanes still sweep, zap, attack or sound, and picks the sample loop to match. */
    struct RenderKernel
    {
        template <bool Avx2> static QUORBIT_INLINE uint32_t run (const RenderJob& job) noexcept
        {
            const auto& p = *job.params;
            auto& s = *job.state;
            const int length = job.combLength;
            const bool useComb = p.combMix > 0.0001f && length > 0;
            const CallConstants& plain = cachedConstants<Avx2> (job, useComb);
            CallConstants bentConstants = plain;

            const bool useSubs = p.subLevel > 0.0001f;
            const bool useZap = p.zapAmt > 0.0f;

            const I8 rendered = maskFromBits (job.renderMask);
            const I8 notReleased = maskFromBits (~job.releasedMask);
            I8 alive = rendered;
            I8 ended = I8{};

            D8 time = load (s.timeSec);
            const F8 velocity = load (s.velocityGain);

            VoicePath path (p, plain, job);
            path.load (s);
            path.envelope.notReleased = notReleased;

            Tuning bentSettled = job.cache->settled;
            PitchBend bend;
            bend.load (s);
            bool bent = false;

            F8 outs[chunk];
            ShapeTable shapes;

            for (int done = 0; done < job.numSamples; done += chunk)
            {
                const int n = std::min (chunk, job.numSamples - done);

                // The wheels move the chunk's constants and its settled tuning; at rest they stay.
                if (bent || bend.moves (alive))
                {
                    bent = bend.apply (plain, bentConstants, p, n, *job.cache);
                    bentSettled = tuningFor (shapeFor (F8{}, bentConstants, p, useComb), bentConstants);
                }

                // Fixed for the chunk, so the sample loops keep them in registers.
                const CallConstants c = bentConstants;
                const Tuning settled = bentSettled;

                bend.advance (n, p, job.sr);

                const ChunkOutlook look = outlookFor (alive, notReleased, time, path.zap.env, useZap, c);
                const bool sweeping = look.sweeping, zapping = look.zapping, inStep = look.inStep;

                // After the sweep the comb's delay glides onto its tuning and then stays there.
                const CombAtRest combRest =
                    useComb && !sweeping ? path.comb.atRest (settled.combTarget) : CombAtRest{};

                if (inStep)
                    shapes.fill (laneOf (time, look.firstAlive), n, sharedBy (c, look.firstAlive), p,
                                 useComb);

                // The voice's path in stages, run either sample by sample or, for settled chunks without
                // the zap, as passes over the chunk: the oscillator and drive of every sample, then the
                // comb and sub-octaves, then the filter and path.envelope. Each pass then has a short body,
                // and the processor overlaps many samples of the first two instead of waiting on the filter's
                // feedback.
                const auto resonate = [&] (F8 signal, const Tuning& t) QUORBIT_LAMBDA_INLINE
                {
                    if (useComb)
                        signal = path.comb.step<Avx2> (signal, t, combRest);

                    if (useSubs)
                        signal = path.subs.step (signal, t);

                    return signal;
                };

                const auto finish = [&] (F8 signal, const Tuning& t, int i) QUORBIT_LAMBDA_INLINE
                {
                    const F8 filtered = path.filter.step (signal, t);
                    path.envelope.step (alive, time, look.anyAttacking);
                    outs[i] = select (alive, filtered * path.envelope.level * velocity * 0.7f, F8{});

                    time += c.secondsPerSample;

                    const I8 ending = alive & (path.envelope.level < 0.0005f) &
                                      (look.allPastGuard ? ~I8{} : narrowMask (time > 0.01));
                    ended |= ending;
                    alive &= ending == 0;
                };

                // One copy of the sample loop for settled chunks, one for chunks where the voices sweep
                // in step and one for voices at different points of their sweeps, so the settled one
                // keeps its tuning in registers.
                const auto runSamples = [&] (auto modeTag) QUORBIT_LAMBDA_INLINE
                {
                    constexpr auto mode = decltype (modeTag)::value;

                    for (int i = 0; i < n; ++i)
                    {
                        Tuning t;

                        if constexpr (mode == Sweep::settled)
                            t = settled;
                        else if constexpr (mode == Sweep::inStep)
                            t = tuningFor (shapes.at (i), c);
                        else
                            t = tuningFor (shapeFor (sweepValue (time, c, p.pitchCurve), c, p, useComb), c);

                        F8 value = path.oscillator.step (t);

                        if (zapping)
                            value = path.zap.step (value, alive);

                        finish (resonate (path.drive.step (value), t), t, i);
                    }
                };

                if (!sweeping && !zapping)
                {
                    // The signal waits in the output vectors between the passes.
                    for (int i = 0; i < n; ++i)
                        outs[i] = path.drive.step (path.oscillator.step (settled));

                    for (int i = 0; i < n; ++i)
                        outs[i] = resonate (outs[i], settled);

                    for (int i = 0; i < n; ++i)
                        finish (outs[i], settled, i);
                }
                else if (!sweeping)
                    runSamples (std::integral_constant<Sweep, Sweep::settled>{});
                else if (inStep)
                    runSamples (std::integral_constant<Sweep, Sweep::inStep>{});
                else
                    runSamples (std::integral_constant<Sweep, Sweep::eachLane>{});

                // The voices join the buffer one after another, in voice order, as separate voices would.
                addLanes (job.left + done, job.right != nullptr ? job.right + done : nullptr, outs, n);
            }

            // Lanes outside the render keep every value; the ones that ended keep what they had.
            keepLanes (s.timeSec, time, rendered);
            path.store (s, rendered);
            bend.store (s, rendered);

            return bits (ended);
        }
    };

} // namespace

//==============================================================================
VoiceBank::VoiceBank (const VoiceParams* sharedParams)
    : params (sharedParams), callCache (std::make_unique<CallCache>())
{
}

VoiceBank::~VoiceBank() = default;

void VoiceBank::setSampleRate (int lane, double newRate)
{
    if (!(newRate > 0.0) || lane < 0 || lane >= numLanes)
        return;

    rate = (float)newRate;

    // 50 ms of line: room for the lowest comb tuning at any rate.
    const auto length = (int)std::ceil (newRate / 20.0) + 8;

    if (length != combLineLength)
    {
        combLines.assign ((size_t)length * numLanes, 0.0f);
        combLineLength = length;
    }
    else
    {
        for (int row = 0; row < length; ++row)
            combLines[(size_t)(row * numLanes + lane)] = 0.0f;
    }

    state.combWrite[lane] = 0;
    state.ampEnv[lane] = 0.0f;
    state.zapBand[lane] = 0.0f;
    state.zapLow[lane] = 0.0f;
    state.filterIc1[lane] = 0.0f;
    state.filterIc2[lane] = 0.0f;
}

float VoiceBank::sweepScaleFor (float velocity, float amount) noexcept
{
    const auto byte = (float)juce::jlimit (1, 127, juce::roundToInt (velocity * 127.0f));
    return 1.0f + amount * ((byte - 1.0f) / 63.0f - 1.0f);
}

void VoiceBank::startNote (int lane, float noteHz, float velocityGain, int midiNoteNumber, float velocity,
                           float wheel, float modWheel) noexcept
{
    auto& s = state;
    s.sweepScale[lane] = params != nullptr ? sweepScaleFor (velocity, params->velSweep) : 1.0f;
    s.bendWheel[lane] = wheel;
    s.bendNow[lane] = wheel;
    s.modWheel[lane] = modWheel;
    s.noteHz[lane] = noteHz;
    s.velocityGain[lane] = velocityGain;
    s.timeSec[lane] = 0.0;
    s.oscPhase[lane] = 0.0;
    s.subPhase1[lane] = 0.0;
    s.subPhase2[lane] = 0.0;
    s.ampEnv[lane] = 0.0f;

    // A driven note starts with the drive's DC blocker where it settles for the note's waveform, so the
    // biased drive adds no offset at the note-on that the blocker would take 100 ms to remove; and with
    // the triangle at the foot of its swing, as it stands at phase 0 once running, instead of swinging
    // above 0 for its first 20 ms. Without drive a note starts as it always has.
    const bool driven = params != nullptr && params->drive > 0.0f;
    s.triangleState[lane] = driven ? -1.0f : 0.0f;
    s.dcState[lane] =
        driven ? Dsp::drivenMean (params->waveform, 1.0f + 12.0f * params->drive, 0.2f * params->drive)
               : 0.0f;

    // Every note number has its own repeatable burst; the burst's filter keeps its state.
    s.zapEnv[lane] = 1.0f;
    s.noiseSeed[lane] = (uint32_t)midiNoteNumber * 7919u + 22222u;

    // A cleared line reads the same from any position, so the lane starts writing where the other
    // lanes write: the lanes then move through the lines in step.
    for (int row = 0; row < combLineLength; ++row)
        combLines[(size_t)(row * numLanes + lane)] = 0.0f;

    s.combWrite[lane] = combRowInStep < combLineLength ? combRowInStep : 0;
    s.combLowpass[lane] = 0.0f;
    s.combDelay[lane] = -1.0f;
    s.filterIc1[lane] = 0.0f;
    s.filterIc2[lane] = 0.0f;
}

uint32_t VoiceBank::render (float* left, float* right, int numSamples, uint32_t renderMask,
                            uint32_t releasedMask) noexcept
{
    renderMask &= (1u << numLanes) - 1;

    if (renderMask == 0 || numSamples <= 0 || !(rate > 0.0f) || params == nullptr || left == nullptr)
        return 0;

    const RenderJob job{&state, callCache.get(), combLines.data(), combLineLength, params,      rate,
                        left,   right,           numSamples,       renderMask,     releasedMask};
    const auto ended = FastMath::runHotLoop<RenderKernel> (job);

    combRowInStep = state.combWrite[__builtin_ctz (renderMask)];
    return ended;
}
