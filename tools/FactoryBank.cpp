#include "FactoryBank.h"
#include "app/PluginProcessor.h"

#include <set>

namespace
{
    juce::Result readValue (const juce::RangedAudioParameter& parameter, const juce::var& given, float& value)
    {
        const auto id = parameter.getParameterID();

        if (auto* choice = dynamic_cast<const ChoiceParameter*> (&parameter))
        {
            const auto index = choice->choices.indexOf (given.toString());
            if (!given.isString() || index < 0)
                return juce::Result::fail (id + " must be one of \"" +
                                           choice->choices.joinIntoString ("\", \"") + "\"");
            value = (float)index;
            return juce::Result::ok();
        }

        if (dynamic_cast<const SwitchParameter*> (&parameter) != nullptr)
        {
            if (!given.isBool())
                return juce::Result::fail (id + " must be true or false");
            value = (bool)given ? 1.0f : 0.0f;
            return juce::Result::ok();
        }

        const auto& range = parameter.getNormalisableRange();
        if (!(given.isInt() || given.isInt64() || given.isDouble()))
            return juce::Result::fail (id + " must be a number");

        value = (float)(double)given;
        if (value < range.start || value > range.end)
            return juce::Result::fail (id + " " + given.toString() + " is outside " +
                                       juce::String (range.start) + " to " + juce::String (range.end));
        return juce::Result::ok();
    }

    juce::Result readSound (const juce::var& entry, QuorbitProcessor& reference, FactorySound& sound)
    {
        sound.name = entry["name"].toString().trim();
        sound.about = entry["about"].toString().trim();

        if (sound.name.isEmpty())
            return juce::Result::fail ("a sound has no name");
        if (juce::File::createLegalFileName (sound.name) != sound.name)
            return juce::Result::fail ("the name \"" + sound.name + "\" cannot be a file name");
        if (sound.about.isEmpty() || sound.about.containsAnyOf ("\r\n"))
            return juce::Result::fail ("\"" + sound.name + "\" needs one line saying what it is for");

        auto* params = entry["params"].getDynamicObject();
        if (params == nullptr)
            return juce::Result::fail ("\"" + sound.name + "\" has no params");

        for (const auto& [id, given] : params->getProperties())
        {
            auto* parameter = reference.parameters.getParameter (id.toString());
            if (parameter == nullptr)
                return juce::Result::fail ("\"" + sound.name + "\" sets " + id.toString() +
                                           ", which is no parameter");

            float value = 0.0f;
            if (const auto result = readValue (*parameter, given, value); result.failed())
                return juce::Result::fail ("\"" + sound.name + "\": " + result.getErrorMessage());

            sound.values.emplace_back (id.toString(), value);
        }

        return juce::Result::ok();
    }
} // namespace

juce::Result FactoryBank::read (const juce::File& source, std::vector<FactorySound>& sounds)
{
    sounds.clear();

    juce::var document;
    if (const auto parsed = juce::JSON::parse (source.loadFileAsString(), document); parsed.failed())
        return juce::Result::fail (source.getFileName() + ": " + parsed.getErrorMessage());

    const auto* list = document["sounds"].getArray();
    if (list == nullptr || list->isEmpty())
        return juce::Result::fail (source.getFileName() + " has no \"sounds\" list");

    QuorbitProcessor reference;
    std::set<juce::String> names, slugs;

    for (const auto& entry : *list)
    {
        FactorySound sound;
        if (const auto result = readSound (entry, reference, sound); result.failed())
            return juce::Result::fail (source.getFileName() + ": " + result.getErrorMessage());

        // File systems that ignore letter case must still keep every sound apart.
        if (!names.insert (sound.name.toLowerCase()).second || !slugs.insert (slug (sound)).second)
            return juce::Result::fail (source.getFileName() + ": the name \"" + sound.name +
                                       "\" is used twice");

        sounds.push_back (std::move (sound));
    }

    return juce::Result::ok();
}

juce::MemoryBlock FactoryBank::makeState (const FactorySound& sound)
{
    juce::MemoryBlock state;
    {
        QuorbitProcessor processor;
        for (const auto& [id, value] : sound.values)
            if (auto* parameter = processor.parameters.getParameter (id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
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

juce::MemoryBlock FactoryBank::makeVst3Preset (const juce::MemoryBlock& state)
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

    // The preset file: "VST3", format version 1, the class id, the offset of the chunk list; the chunks;
    // the list, naming each chunk with its offset and size. All numbers are little-endian.
    constexpr juce::int64 headerBytes = 4 + 4 + 32 + 8;
    const auto componentBytes = (juce::int64)component.getDataSize();

    juce::MemoryOutputStream file;
    file.write ("VST3", 4);
    file.writeInt (1);
    file.write (vst3ClassId().toRawUTF8(), 32);
    file.writeInt64 (headerBytes + componentBytes);
    file.write (component.getData(), component.getDataSize());

    // The controller keeps no state of its own; hosts still write its chunk, empty.
    file.write ("List", 4);
    file.writeInt (2);
    file.write ("Comp", 4);
    file.writeInt64 (headerBytes);
    file.writeInt64 (componentBytes);
    file.write ("Cont", 4);
    file.writeInt64 (headerBytes + componentBytes);
    file.writeInt64 (0);

    return file.getMemoryBlock();
}

juce::String FactoryBank::slug (const FactorySound& sound)
{
    juce::String slug;
    for (auto c : sound.name.toLowerCase())
        slug << (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128 ? juce::String::charToString (c)
                                                                          : "-");
    while (slug.contains ("--"))
        slug = slug.replace ("--", "-");
    return slug.trimCharactersAtStart ("-").trimCharactersAtEnd ("-");
}
