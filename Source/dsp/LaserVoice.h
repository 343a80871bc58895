#pragma once

#include "VoiceParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

/** The instrument's one sound: every note on every channel plays a laser voice. */
class LaserSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};

class VoiceBank;

/** One note of the instrument: a pitch sweep falling onto the note, a band-limited oscillator, the zap
    noise burst, tanh drive, a tuned comb resonator, sine sub-octaves and a resonant filter, shaped by an
    attack-decay envelope that holds at the hold level while the key (or the sustain pedal) is down. The
    pitch wheel bends it and the mod wheel (controller 1) adds vibrato. The voice is mono and adds the
    same signal to both channels.

    The voice owns its note (start, release, stop, the synthesiser's bookkeeping); its per-sample state
    lives in a lane of a VoiceBank, which renders all the voices of a chord in one loop. A voice made
    with only the settings gets a bank of its own and renders alone. */
class LaserVoice final : public juce::SynthesiserVoice
{
public:
    /** Creates a voice with a bank of its own that reads its settings from the given record (not owned). */
    explicit LaserVoice (const VoiceParams* sharedParams);

    /** Creates a voice that plays on one lane of a shared bank. */
    LaserVoice (VoiceBank& sharedBank, int laneInBank);

    ~LaserVoice() override;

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
    float getLevel() const noexcept;

    /** The note's frequency in Hz, before transposition and sweep. */
    float getNoteHz() const noexcept { return noteHz; }

    /** Length of the comb line in samples (0 before a sample rate was set). */
    int getCombLength() const noexcept;

    /** True once a note-off with tail-off has arrived for the current note. */
    bool isReleased() const noexcept { return released; }

    /** The bank and lane this voice plays on. */
    VoiceBank& getBank() const noexcept { return *bank; }
    int getLane() const noexcept { return lane; }

    /** The pitch wheel's 14-bit value as -1..1: 0 full down, 8192 centre, 16383 full up. */
    static float wheelPosition (int pitchWheelValue) noexcept;

    /** Called when the bank has rendered this voice's note to its end. */
    void noteEnded() noexcept { clearCurrentNote(); }

private:
    std::unique_ptr<VoiceBank> ownBank;
    VoiceBank* bank = nullptr;
    int lane = 0;

    /** The MIDI channel the voice plays on (1..16), or 0. */
    int playingChannel() const noexcept;

    float noteHz = 440.0f;
    float velocityGain = 1.0f;
    bool released = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LaserVoice)
};
