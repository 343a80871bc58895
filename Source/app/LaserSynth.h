#pragma once

#include "dsp/LaserVoice.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The framework's synthesiser with a voice-stealing choice that never touches the heap: the stock
    one empties and refills a list on every steal, which frees and reallocates it on the audio thread.
    The choice itself is the stock one: same note first, then released, then untouched voices, the
    lowest and highest held notes protected.

    The framework still splits the block at MIDI events and starts, steals and stops the voices; for
    each piece between events the voices that play on one VoiceBank are rendered together, in one call. */
class LaserSynth : public juce::Synthesiser
{
public:
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel,
                                              int midiNoteNumber) const override;

    /** The most voices the stealing choice considers. */
    static constexpr int maxVoices = 32;

    /** Adds a laser voice. The synthesiser keeps it as one, so rendering never has to ask what kind
        of voice each one is. */
    LaserVoice* addLaserVoice (LaserVoice* voice);

    /** The laser voice at this index, or nullptr when the voice there is of another kind. */
    LaserVoice* getLaserVoice (int index) const noexcept
    {
        if (index < 0 || index >= juce::jmin (maxVoices, voices.size()))
            return nullptr;

        auto* laser = lasers[(size_t)index];
        return laser != nullptr && static_cast<juce::SynthesiserVoice*> (laser) == voices.getUnchecked (index)
                   ? laser
                   : nullptr;
    }

    /** Remembers the mod wheel of each channel for the notes it starts later, then passes the
        controller to the voices on the channel. */
    void handleController (int midiChannel, int controllerNumber, int controllerValue) override;

protected:
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

private:
    std::array<LaserVoice*, maxVoices> lasers{}; // the voice of each index, when it is a laser voice
};
