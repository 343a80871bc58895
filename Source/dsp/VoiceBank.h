#pragma once

#include "VoiceParams.h"

#include <cstdint>
#include <memory>
#include <vector>

/** The per-sample state of up to eight laser voices, kept side by side in lane arrays, and the one
    render loop that advances every sounding voice together.

    Each voice is a lane. The loop works on all eight lanes at once, so each step of a voice's signal
    path (sweep, oscillator, zap, drive, comb, sub-octaves, filter, envelope) is a handful of vector
    instructions for the whole chord instead of one call per voice and sample. The voice objects still
    own their notes (start, stop, release, the synthesiser's bookkeeping); they write a lane's start
    values here and ask the bank to render.

    The comb lines are interleaved, eight floats per line position, so the lanes' reads and writes for
    one sample land on the same few cache lines (after the sweep every voice's comb sits at the same
    tuning, and the lanes read the very same rows).

    Lanes that are not rendered keep every value; lanes that end part-way through a render keep what
    outlives a note (the zap filter and the envelope level at the end). */
class VoiceBank
{
public:
    static constexpr int numLanes = 8;

    explicit VoiceBank (const VoiceParams* sharedParams);
    ~VoiceBank();

    /** Sizes the comb lines for the rate (50 ms plus 8 samples) and clears the lane, as a voice
        receiving this rate does: envelope, zap filter, voice filter and the lane's comb line. */
    void setSampleRate (int lane, double newRate);

    /** The start values of a note on a lane: `velocity` is the note-on's (0..1), `wheel` the pitch
        wheel (-1..1) and `modWheel` the mod wheel (0..1) of its channel as the note starts. */
    void startNote (int lane, float noteHz, float velocityGain, int midiNoteNumber, float velocity = 1.0f,
                    float wheel = 0.0f, float modWheel = 0.0f) noexcept;

    /** Moves the pitch wheel a lane glides to (-1..1, full bend down to full bend up). */
    void setPitchWheel (int lane, float wheel) noexcept { state.bendWheel[lane] = wheel; }

    /** Sets how far a lane's vibrato swings (0..1 of a semitone, the mod wheel). */
    void setModWheel (int lane, float amount) noexcept { state.modWheel[lane] = amount; }

    /** Remembers a MIDI channel's mod wheel (1..16), for the notes it starts later. */
    void setChannelModWheel (int channel, float amount) noexcept
    {
        if (channel >= 1 && channel <= 16)
            channelModWheels[channel - 1] = amount;
    }

    /** The mod wheel last set on a MIDI channel (1..16), 0 until it moves. */
    float channelModWheel (int channel) const noexcept
    {
        return channel >= 1 && channel <= 16 ? channelModWheels[channel - 1] : 0.0f;
    }

    /** How far a note-on's velocity (0..1) scales the sweep depth and the zap, for an amount of
        velocity-to-sweep (0..1). The velocity byte v gives (v - 1) / 63: 64 plays the set depth, 127
        twice it and 1 none, blended with 1 by the amount, so amount 0 leaves the depth as it is. */
    static float sweepScaleFor (float velocity, float amount) noexcept;

    /** Puts the lane's envelope to 0 (a note stopped without tail-off). */
    void silence (int lane) noexcept { state.ampEnv[lane] = 0.0f; }

    /** Adds the lanes in `renderMask` into left (and right when not null) for numSamples samples.
        Lanes in `releasedMask` are treated as released (their attack is over). Returns the lanes
        whose note ended during the call (their envelope fell below the end level). */
    uint32_t render (float* left, float* right, int numSamples, uint32_t renderMask,
                     uint32_t releasedMask) noexcept;

    float envelope (int lane) const noexcept { return state.ampEnv[lane]; }
    float sampleRate() const noexcept { return rate; }
    int combLength() const noexcept { return combLineLength; }

    /** The per-lane state, public for the render kernels. */
    struct LaneState
    {
        alignas (64) double timeSec[numLanes]{};
        alignas (64) double oscPhase[numLanes]{};
        alignas (64) double subPhase1[numLanes]{};
        alignas (64) double subPhase2[numLanes]{};
        alignas (32) float noteHz[numLanes]{440.0f, 440.0f, 440.0f, 440.0f, 440.0f, 440.0f, 440.0f, 440.0f};
        alignas (32) float velocityGain[numLanes]{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        alignas (32) float triangleState[numLanes]{};
        alignas (32) float ampEnv[numLanes]{};
        alignas (32) float dcState[numLanes]{};
        alignas (32) float zapEnv[numLanes]{};
        alignas (32) float zapBand[numLanes]{};
        alignas (32) float zapLow[numLanes]{};
        alignas (32) uint32_t noiseSeed[numLanes]{22222, 22222, 22222, 22222, 22222, 22222, 22222, 22222};
        alignas (32) int32_t combWrite[numLanes]{};
        alignas (32) float combLowpass[numLanes]{};
        alignas (32) float combDelay[numLanes]{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
        alignas (32) float filterIc1[numLanes]{};
        alignas (32) float filterIc2[numLanes]{};
        alignas (32) float bendWheel[numLanes]{}; // where the pitch wheel stands, -1..1
        alignas (32) float bendNow[numLanes]{};   // the wheel as the voice hears it, gliding after it
        alignas (32) float modWheel[numLanes]{};  // vibrato depth in semitones, 0..1
        alignas (32) float sweepScale[numLanes]{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        double vibratoPhase = 0.0; // one vibrato for every voice, in cycles
    };

    /** What a render call works out from the settings, the rate and the notes before its first sample
        (the call's constants and the tuning of settled voices), kept while none of them changes. */
    struct CallCache;

private:
    const VoiceParams* params = nullptr;
    std::unique_ptr<CallCache> callCache;
    float rate = 0.0f;
    LaneState state;
    std::vector<float> combLines; // combLineLength rows of numLanes floats
    int combLineLength = 0;
    int combRowInStep = 0; // where the lanes rendered last write their comb lines next
    float channelModWheels[16]{};
};
