#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <utility>
#include <vector>

/** What a sound is called: its name, its category and one line saying what it is for. */
struct SoundLabel
{
    juce::String name;
    juce::String category;
    juce::String about;

    bool operator== (const SoundLabel& other) const
    {
        return name == other.name && category == other.category && about == other.about;
    }
    bool operator!= (const SoundLabel& other) const { return !operator== (other); }
};

/** One factory sound as the bank describes it: its label and the parameters it sets, in real units
    (switches 0 or 1, choices as their index). Every parameter it does not name keeps its default. */
struct FactorySound
{
    juce::String name;
    juce::String category;
    juce::String about;
    std::vector<std::pair<juce::String, float>> values;

    SoundLabel label() const { return {name, category, about}; }
};

/** The factory bank, written as JSON in Presets/FactoryBank.json and built into the instrument, so the
    panel, the host's program list, MIDI program change and the renderer all offer the same sounds. */
namespace FactorySounds
{
    /** Finds a parameter by id, or gives nullptr. */
    using FindParameter = std::function<juce::RangedAudioParameter* (const juce::String& id)>;

    /** Reads a bank. Fails, naming the sound and the setting, on anything a designer may have
        mistyped: an unknown id, a value outside its range, an unknown choice label, a missing
        category, a name used twice or unfit for a file name. */
    juce::Result parse (const juce::String& json, const FindParameter& find, std::vector<FactorySound>& sounds);

    /** The bank's text as built into the instrument. */
    juce::String builtInText();

    /** A name in lower case with dashes, for preset URIs and file names. */
    juce::String slug (const juce::String& name);
} // namespace FactorySounds
