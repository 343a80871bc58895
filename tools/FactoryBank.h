#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "state/FactorySounds.h"

#include <utility>
#include <vector>

/** The factory bank: read from its readable source, and turned into the files each kind of host loads.
    Every file is made by the instrument's own code, so it always follows the processor's state format. */
namespace FactoryBank
{
    /** Reads the bank's source (a JSON file) against the instrument's parameters; see
        FactorySounds::parse for what it refuses. */
    juce::Result read (const juce::File& source, std::vector<FactorySound>& sounds);

    /** The sound's state block, exactly as the processor saves it. Its values are settled so that loading
        the block into a fresh instrument and saving again gives the same bytes. */
    juce::MemoryBlock makeState (const FactorySound& sound);

    /** The sound as a VST3 preset file: the header with the instrument's class id, the component state
        as the framework's VST3 wrapper writes it, an empty controller chunk, the meta information with
        the sound's label and the chunk list, the same bytes a host writes when it saves the sound with
        that meta information. */
    juce::MemoryBlock makeVst3Preset (const juce::MemoryBlock& state, const SoundLabel& label);

    /** The VST3 preset's meta information for a sound (the "Info" chunk): an XML document of attributes,
        the sound's Name, MusicalCategory and MediaComment (its description) among them. */
    juce::String vst3MetaInfo (const SoundLabel& label);

    /** The instrument's VST3 component class id as the 32 hexadecimal characters a preset file carries. */
    juce::String vst3ClassId();

    /** How an LV2 host lists the sound: "Category: Name", so that the category shows wherever the host
        shows a preset's label (lv2info, jalv, a host's preset menu); Init is just "Init". */
    juce::String presetLabel (const FactorySound& sound);

    /** The sound's name in lower case with dashes, for LV2 preset URIs and file names. */
    juce::String slug (const FactorySound& sound);
} // namespace FactoryBank
