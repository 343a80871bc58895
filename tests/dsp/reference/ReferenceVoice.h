#pragma once

// The instrument's scalar signal path as it was before the voice bank and the vector kernels: one voice
// at a time, one sample at a time, the platform's own tanh, sin, exp2, pow and tan. Kept in the test tree,
// in its own namespace, as the measure of the fast path: the two must sound the same.

#include "dsp/LaserVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace reference
{
    /** What the voices of one synthesiser share: one vibrato, and each channel's mod wheel. */
    struct Shared
    {
        const VoiceParams* params = nullptr;
        double vibratoPhase = 0.0;
        float channelModWheels[16]{};
    };

    /** One note of the instrument: a pitch sweep falling onto (or rising onto) the note, a band-limited
        oscillator, the zap noise burst, tanh drive, a tuned comb resonator, sine sub-octaves and a resonant
        filter, shaped by an attack-decay envelope with a hold level. The pitch wheel and the mod wheel's
        vibrato move the pitch, the comb and the filter once every 64 samples of a render call. The voice is
        mono and adds the same signal to both channels. */
    class LaserVoice : public juce::SynthesiserVoice
    {
    public:
        /** Creates a voice that reads its settings from the given record (not owned), and the shared
            vibrato and mod wheels from `shared` when given. */
        explicit LaserVoice (const VoiceParams* sharedParams, const Shared* shared = nullptr);

        /** The vibrato's phase after n more samples, moved on a chunk of 64 at a time. */
        static double vibratoAfter (double phase, int numSamples, const VoiceParams& p, float sr) noexcept;

        bool canPlaySound (juce::SynthesiserSound*) override;
        void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*,
                        int pitchWheelPosition) override;
        void stopNote (float velocity, bool allowTailOff) override;
        void pitchWheelMoved (int newPitchWheelValue) override;
        void controllerMoved (int controllerNumber, int newControllerValue) override;
        void renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
        using juce::SynthesiserVoice::renderNextBlock;
        void setCurrentPlaybackSampleRate (double newRate) override;

        /** The level the panel's voice lamp shows: envelope times velocity gain. */
        float getLevel() const noexcept { return ampEnv * velocityGain; }

        /** The note's frequency in Hz, before transposition and sweep. */
        float getNoteHz() const noexcept { return noteHz; }

        /** Length of the comb line in samples (0 before a sample rate was set). */
        int getCombLength() const noexcept { return (int)combLine.size(); }

    private:
        float comb (float x, float sweep, const struct CombConstants& k) noexcept;
        float filter (float x, float sweep, float sr, float baseCut) noexcept;
        int playingChannel() const noexcept;

        const VoiceParams* params = nullptr;
        const Shared* shared = nullptr;
        float wheelTarget = 0.0f;
        float wheelNow = 0.0f;
        float modWheel = 0.0f;
        float sweepScale = 1.0f;

        float noteHz = 440.0f;
        float velocityGain = 1.0f;
        double timeSec = 0.0;
        double oscPhase = 0.0;
        double subPhase1 = 0.0;
        double subPhase2 = 0.0;
        float triangleState = 0.0f;
        float ampEnv = 0.0f;
        bool released = false;
        float dcState = 0.0f;
        float zapEnv = 0.0f;
        float zapBand = 0.0f;
        float zapLow = 0.0f;
        uint32_t noiseSeed = 22222;

        std::vector<float> combLine;
        int combWrite = 0;
        float combLowpass = 0.0f;
        float combDelay = -1.0f;

        float filterIc1 = 0.0f;
        float filterIc2 = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaserVoice)
    };
} // namespace reference
