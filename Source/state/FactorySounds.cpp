/*
 * Turns the bank's JSON into sounds, stopping at the first fault. parse() hands each entry to
 * readSound(), which hands each setting to readValue(); errors travel back as juce::Result and a
 * bad setting's message gains the sound's name on the way. The accepted labels and ranges come
 * from the parameters that the caller's find returns, so the bank is checked against those.
 */
#include "FactorySounds.h"

#include <set>

namespace FactoryBankText
{
    // The bank's JSON, written into a source file by the build (cmake/EmbedText.cmake).
    extern const char* const json;
} // namespace FactoryBankText

namespace
{
    // A switch can count as discrete in JUCE too, so it is ruled out here.
    bool isChoice (const juce::RangedAudioParameter& parameter)
    {
        return parameter.isDiscrete() && !parameter.isBoolean();
    }

    juce::Result readValue (const juce::RangedAudioParameter& parameter, const juce::var& given, float& value)
    {
        const auto id = parameter.getParameterID();

        if (isChoice (parameter))
        {
            // A choice becomes its label's index, so the third label gives 2. The match is case
            // sensitive, and a bare number is refused even where a label reads the same.
            const auto labels = parameter.getAllValueStrings();
            const auto index = labels.indexOf (given.toString());
            if (!given.isString() || index < 0)
                return juce::Result::fail (id + " must be one of \"" + labels.joinIntoString ("\", \"") + "\"");
            value = (float)index;
            return juce::Result::ok();
        }

        if (parameter.isBoolean())
        {
            if (!given.isBool())
                return juce::Result::fail (id + " must be true or false");
            value = (bool)given ? 1.0f : 0.0f;
            return juce::Result::ok();
        }

        const auto& range = parameter.getNormalisableRange();
        if (!(given.isInt() || given.isInt64() || given.isDouble()))
            return juce::Result::fail (id + " must be a number");

        // Narrowed before the test because the limits are floats: 0.1 as a double lies just under
        // a start of 0.1f and would be refused. The negated test makes NaN fail too.
        value = (float)(double)given;
        if (!(value >= range.start && value <= range.end))
            return juce::Result::fail (id + " " + given.toString() + " is outside " + juce::String (range.start) +
                                       " to " + juce::String (range.end));
        return juce::Result::ok();
    }

    juce::Result readSound (const juce::var& entry, const FactorySounds::FindParameter& find, FactorySound& sound)
    {
        // A missing property reads as an empty string, so it fails the same tests as a blank one.
        sound.name = entry["name"].toString().trim();
        sound.category = entry["category"].toString().trim();
        sound.about = entry["about"].toString().trim();

        if (sound.name.isEmpty())
            return juce::Result::fail ("a sound has no name");
        // createLegalFileName drops characters it does not allow, so a name with a slash comes
        // back changed and is refused.
        if (juce::File::createLegalFileName (sound.name) != sound.name)
            return juce::Result::fail ("the name \"" + sound.name + "\" cannot be a file name");
        if (sound.category.isEmpty() || juce::File::createLegalFileName (sound.category) != sound.category)
            return juce::Result::fail ("\"" + sound.name + "\" needs a category that can be a folder name");
        if (sound.about.isEmpty() || sound.about.containsAnyOf ("\r\n"))
            return juce::Result::fail ("\"" + sound.name + "\" needs one line saying what it is for");

        // An empty params object is accepted and leaves the sound with no values.
        auto* params = entry["params"].getDynamicObject();
        if (params == nullptr)
            return juce::Result::fail ("\"" + sound.name + "\" has no params");

        for (const auto& [id, given] : params->getProperties())
        {
            auto* parameter = find (id.toString());
            if (parameter == nullptr)
                return juce::Result::fail ("\"" + sound.name + "\" sets " + id.toString() + ", which is no parameter");

            float value = 0.0f;
            if (const auto result = readValue (*parameter, given, value); result.failed())
                return juce::Result::fail ("\"" + sound.name + "\": " + result.getErrorMessage());

            sound.values.emplace_back (id.toString(), value);
        }

        return juce::Result::ok();
    }
} // namespace

juce::Result FactorySounds::parse (const juce::String& json, const FindParameter& find, std::vector<FactorySound>& sounds)
{
    // After a later failure the list can hold the sounds read before it, so use it only when the
    // result is ok.
    sounds.clear();

    juce::var document;
    if (const auto parsed = juce::JSON::parse (json, document); parsed.failed())
        return parsed;

    const auto* list = document["sounds"].getArray();
    if (list == nullptr || list->isEmpty())
        return juce::Result::fail ("the bank has no \"sounds\" list");

    // Slugs must differ as well: Warm Pad and Warm-Pad are two names, but both become warm-pad.
    std::set<juce::String> names, slugs;

    for (const auto& entry : *list)
    {
        FactorySound sound;
        if (const auto result = readSound (entry, find, sound); result.failed())
            return result;

        // File systems that ignore letter case must still keep every sound apart.
        if (!names.insert (sound.name.toLowerCase()).second || !slugs.insert (slug (sound.name)).second)
            return juce::Result::fail ("the name \"" + sound.name + "\" is used twice");

        sounds.push_back (std::move (sound));
    }

    return juce::Result::ok();
}

juce::String FactorySounds::builtInText()
{
    return juce::String::fromUTF8 (FactoryBankText::json);
}

// Warm Pad (2) becomes warm-pad--2-, then warm-pad-2- and at last warm-pad-2. Letters beyond ASCII
// turn into dashes too, so a name without an ASCII letter or digit gives an empty slug.
juce::String FactorySounds::slug (const juce::String& name)
{
    juce::String slug;
    for (auto c : name.toLowerCase())
        slug << (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128 ? juce::String::charToString (c) : "-");
    // One pass may not be enough, as three dashes first become two.
    while (slug.contains ("--"))
        slug = slug.replace ("--", "-");
    return slug.trimCharactersAtStart ("-").trimCharactersAtEnd ("-");
}
