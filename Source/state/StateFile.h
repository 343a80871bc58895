#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The instrument's state files: the block that "Save current state..." writes, which is also what every
    factory sound is made of. Before a file reaches the processor it is checked as a whole, so that a
    damaged or foreign file is refused with a reason a person can act on and the sound playing stays as
    it was. */
namespace StateFile
{
    /** The extension the instrument gives its state files. */
    inline const juce::String extension{".quorbit"};

    /** Checks that the bytes are one whole, readable state of the instrument whose parameters `processor`
        has, without loading anything. On failure the message says what is wrong, in words. */
    juce::Result checkState (const void* data, size_t size, const juce::AudioProcessor& processor);

    /** Reads a state file and hands it to the processor when it passes `checkState`; otherwise the
        processor is left untouched and the message names the file and says why it was refused. */
    juce::Result loadStateFile (const juce::File& file, juce::AudioProcessor& processor);
} // namespace StateFile
