#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "state/FactorySounds.h"

#include <vector>

class QuorbitProcessor;

/** The player's own sounds: `.quorbit` files in the user's sound folder, which the panel's menu and
    its previous/next buttons list after the factory sounds. */
namespace UserSounds
{
    /** "$XDG_DATA_HOME/Brakvoll Quorbit/Sounds", or "~/.local/share/Brakvoll Quorbit/Sounds" without it. */
    juce::File folder();

    /** One of the player's sounds: its label as its file names it (the file's name when it carries none)
        and the file. */
    struct Sound
    {
        SoundLabel label;
        juce::File file;
    };

    /** The sounds in the folder, by name; files that are not the instrument's states are left out. */
    std::vector<Sound> list (const QuorbitProcessor& processor);

    /** The file a sound of this name is saved as: the name made fit for a file name, in the folder. */
    juce::File fileFor (const juce::String& name);

    /** Names the processor's sound with the label and writes its state to the file, replacing one
        there only once the new one is written whole. */
    juce::Result save (QuorbitProcessor& processor, const SoundLabel& label, const juce::File& file);

    /** Loads a sound file into the processor (checked as a whole first), naming it by its file when it
        carries no name of its own. */
    juce::Result load (QuorbitProcessor& processor, const juce::File& file);
} // namespace UserSounds
