#include "FactoryBank.h"
#include "app/PluginProcessor.h"

#include <set>

juce::Result FactoryBank::read (const juce::File& source, std::vector<FactorySound>& sounds)
{
    QuorbitProcessor reference;
    const auto result = FactorySounds::parse (
        source.loadFileAsString(), [&reference] (const juce::String& id) { return reference.parameters.getParameter (id); },
        sounds);

    if (result.failed())
        return juce::Result::fail (source.getFileName() + ": " + result.getErrorMessage());
    return result;
}

juce::MemoryBlock FactoryBank::makeState (const FactorySound& sound)
{
    juce::MemoryBlock state;
    {
        QuorbitProcessor processor;
        for (const auto& [id, value] : sound.values)
            if (auto* parameter = processor.parameters.getParameter (id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        processor.setSoundLabel (sound.label());
        processor.getStateInformation (state);
    }

    // A loaded value passes through the parameter's normalised form, which can move its last bits. Load
    // and save until nothing moves, so that every host that loads the sound holds exactly these values.
    for (int round = 0; round < 16; ++round)
    {
        QuorbitProcessor processor;
        processor.setStateInformation (state.getData(), (int)state.getSize());

        juce::MemoryBlock again;
        processor.getStateInformation (again);
        if (again == state)
            break;
        state = again;
    }

    return state;
}

juce::String FactoryBank::vst3ClassId()
{
    // The framework's VST3 wrapper names its component by these four numbers, written out most
    // significant byte first.
    const uint32_t parts[] = {0xABCDEF01, 0x9182FAEB, (uint32_t)JucePlugin_ManufacturerCode,
                              (uint32_t)JucePlugin_PluginCode};
    juce::String id;
    for (const auto part : parts)
        id << juce::String::toHexString ((juce::int64)part).paddedLeft ('0', 8).toUpperCase();
    return id;
}

juce::String FactoryBank::vst3MetaInfo (const SoundLabel& label)
{
    // The preset's meta information as VST3 hosts keep it beside the state, so that a preset browser
    // shows the sound's name, category and description without loading it. The plug-in's own attributes
    // are write-protected; the sound's are the user's to edit.
    juce::String text ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n");
    const auto attribute = [&text] (const char* id, const juce::String& value, bool ours)
    {
        juce::XmlElement a ("Attribute");
        a.setAttribute ("id", id);
        a.setAttribute ("value", value);
        a.setAttribute ("type", "string");
        a.setAttribute ("flags", ours ? "writeProtected" : "");
        text << "  " << a.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()) << "\n";
    };

    attribute ("MediaType", "VstPreset", true);
    attribute ("PlugInName", JucePlugin_Name, true);
    attribute ("PlugInCategory", "Instrument|Synth", true);
    attribute ("Name", label.name, false);
    attribute ("MusicalCategory", label.category, false);
    attribute ("MusicalInstrument", "Sound FX|Synthetic", false);
    attribute ("MediaComment", label.about, false);
    return text << "</MetaInfo>\n";
}

juce::MemoryBlock FactoryBank::makeVst3Preset (const juce::MemoryBlock& state, const SoundLabel& label)
{
    // The component state: the processor's block, then the trailer the framework's VST3 wrapper adds and
    // reads back (eight zero bytes, its private tree with the bypass switch, that tree's size, a marker).
    juce::MemoryOutputStream component;
    component.write (state.getData(), state.getSize());
    {
        juce::MemoryOutputStream trailer;
        trailer.writeInt64 (0);
        juce::ValueTree privateData ("JUCEPrivateData");
        privateData.setProperty ("Bypass", juce::var (false), nullptr);
        privateData.writeToStream (trailer);
        trailer.writeInt64 ((juce::int64)trailer.getDataSize() - (juce::int64)sizeof (juce::int64));
        trailer << "JUCEPrivateData";
        component.write (trailer.getData(), trailer.getDataSize());
    }

    const auto meta = vst3MetaInfo (label).toStdString();

    // The preset file: "VST3", format version 1, the class id, the offset of the chunk list; the chunks;
    // the list, naming each chunk with its offset and size. All numbers are little-endian.
    constexpr juce::int64 headerBytes = 4 + 4 + 32 + 8;
    const auto componentBytes = (juce::int64)component.getDataSize();
    const auto metaBytes = (juce::int64)meta.size();

    juce::MemoryOutputStream file;
    file.write ("VST3", 4);
    file.writeInt (1);
    file.write (vst3ClassId().toRawUTF8(), 32);
    file.writeInt64 (headerBytes + componentBytes + metaBytes);
    file.write (component.getData(), component.getDataSize());
    file.write (meta.data(), meta.size());

    // The controller keeps no state of its own; hosts still write its chunk, empty, before the meta
    // information.
    file.write ("List", 4);
    file.writeInt (3);
    file.write ("Comp", 4);
    file.writeInt64 (headerBytes);
    file.writeInt64 (componentBytes);
    file.write ("Cont", 4);
    file.writeInt64 (headerBytes + componentBytes);
    file.writeInt64 (0);
    file.write ("Info", 4);
    file.writeInt64 (headerBytes + componentBytes);
    file.writeInt64 (metaBytes);

    return file.getMemoryBlock();
}

juce::String FactoryBank::presetLabel (const FactorySound& sound)
{
    return sound.category.isEmpty() || sound.category == sound.name ? sound.name
                                                                    : sound.category + ": " + sound.name;
}

juce::String FactoryBank::slug (const FactorySound& sound)
{
    return FactorySounds::slug (sound.name);
}
