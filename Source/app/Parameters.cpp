/*
 * Defines the instrument's parameters: ranges, defaults, texts and the storage behind them. A
 * parameter holds its real value (ms, Hz, dB or a list position) in an atomic and converts to the
 * host's 0..1 on the way in and out. Changes from the host and from the program meet in store,
 * which advances a counter when the value differs. QuorbitParameters builds the set, connects it
 * to one counter, gives ownership to the processor and keeps plain pointers for lookup by id.
 */
#include "Parameters.h"

#include <cmath>
#include <cstring>

//==============================================================================
namespace ParamText
{
    juce::String percent (float v)
    {
        // The text is rounded to whole percent: 0.63 gives "63 %", and values outside 0..1 are
        // shown as they are.
        return juce::String (juce::roundToInt (v * 100.0f)) + " %";
    }

    juce::String time (float ms)
    {
        // Changes unit at one second: 197.4 gives "197.4 ms" and 1500 gives "1.50 s".
        return ms < 1000.0f ? juce::String (ms, 1) + " ms" : juce::String (ms / 1000.0f, 2) + " s";
    }

    juce::String frequency (float hz)
    {
        // Changes unit at 1000 Hz: 190.6 gives "190.6 Hz" and 4750 gives "4.75 kHz".
        return hz < 1000.0f ? juce::String (hz, 1) + " Hz" : juce::String (hz / 1000.0f, 2) + " kHz";
    }

    juce::String semitones (float st)
    {
        return juce::String (st, 1) + " st";
    }
    juce::String decibels (float db)
    {
        return juce::String (db, 1) + " dB";
    }
    juce::String plain (float v)
    {
        return juce::String (v, 2);
    }
    juce::String rate (float hz)
    {
        return juce::String (hz, 2) + " Hz";
    }
} // namespace ParamText

//==============================================================================
InstrumentParameter::InstrumentParameter (const char* id, const juce::String& parameterName,
                                          juce::NormalisableRange<float> rangeToUse, float defaultValueToUse,
                                          int versionHint)
    : juce::RangedAudioParameter (juce::ParameterID{id, versionHint}, parameterName),
      range (std::move (rangeToUse)), value (defaultValueToUse), defaultValue (defaultValueToUse)
{
}

float InstrumentParameter::getValue() const
{
    // The stored value is the real one, so the host's 0..1 is worked out at every call.
    return convertTo0to1 (get());
}

void InstrumentParameter::setValue (float normalised)
{
    // A value that is not finite is dropped and the old one stays. The conversion clamps to 0..1
    // and snaps to a legal value, so what reaches store is within the range.
    if (std::isfinite (normalised))
        store (convertFrom0to1 (normalised));
}

void InstrumentParameter::setRealValue (float v) noexcept
{
    // Takes the real unit and skips the trip through 0..1. Snapping also clamps: 20 dB for Output
    // becomes 12, and 2.6 for Bend Range becomes 3.
    if (std::isfinite (v))
        store (range.snapToLegalValue (v));
}

// The exchange gives the writer exactly the value it replaced, even when two threads write at
// once, so no change between them is missed. The counter is advanced after the value, with release
// order: a reader that sees the new count through an acquire load also sees the new value.
// Swapping the two steps would lose that. Until countChangesOn has been called there is no
// counter, and writes go uncounted.
void InstrumentParameter::store (float v) noexcept
{
    // Compared bit for bit, so even a move between 0 and -0 is seen.
    const auto old = value.exchange (v, std::memory_order_relaxed);

    if (std::memcmp (&old, &v, sizeof (v)) != 0 && changes != nullptr)
        changes->fetch_add (1, std::memory_order_release);
}

void InstrumentParameter::setRealValueNotifyingHost (float v)
{
    setRealValue (v);
    // Sends the value read back after snapping, not the argument, so listeners hear what was
    // really stored. It is sent even when nothing changed.
    sendValueChangedMessageToListeners (getValue());
}

float InstrumentParameter::getDefaultValue() const
{
    return convertTo0to1 (defaultValue);
}

//==============================================================================
FloatParameter::FloatParameter (const char* id, const juce::String& parameterName, float min, float max,
                                float skew, float defaultToUse, TextRule textRule, float interval,
                                int versionHint)
    : InstrumentParameter (id, parameterName, juce::NormalisableRange<float> (min, max, interval, skew),
                           defaultToUse, versionHint),
      rule (textRule)
{
}

juce::String FloatParameter::getText (float normalised, int) const
{
    // Snaps before formatting, so the text shows the value the parameter would take at this
    // position.
    return rule (convertFrom0to1 (normalised));
}

float FloatParameter::getValueForText (const juce::String& text) const
{
    return convertTo0to1 (text.getFloatValue());
}

//==============================================================================
SwitchParameter::SwitchParameter (const char* id, const juce::String& parameterName, bool defaultToUse)
    : InstrumentParameter (id, parameterName, juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f),
                           defaultToUse ? 1.0f : 0.0f)
{
}

juce::String SwitchParameter::getText (float normalised, int) const
{
    // The midpoint counts as on, and the text does not depend on the current value.
    return normalised >= 0.5f ? "On" : "Off";
}

float SwitchParameter::getValueForText (const juce::String& text) const
{
    const auto lower = text.trim().toLowerCase();

    if (lower == "on" || lower == "yes" || lower == "true")
        return 1.0f;

    if (lower == "off" || lower == "no" || lower == "false")
        return 0.0f;

    // Text that is none of the words above is read as a whole number: "1" is on, while "0" or an
    // unknown word, which reads as 0, is off.
    return text.getIntValue() != 0 ? 1.0f : 0.0f;
}

//==============================================================================
namespace
{
    /** Positions 0 to n - 1 spread evenly over the normalised range, snapped to whole positions; a value
        that is not a number snaps to the first position rather than to an undefined integer. */
    juce::NormalisableRange<float> choiceRange (int numChoices)
    {
        // The conversions leave out the start because it is 0. With three choices the end is 2, so
        // position 1 maps to 0.5 and back; a normalised 0.4 becomes 0.8 and snaps to 1.
        juce::NormalisableRange<float> range{
            0.0f, (float)numChoices - 1.0f,
            [] (float, float end, float v) { return juce::jlimit (0.0f, end, v * end); },
            [] (float, float end, float v) { return juce::jlimit (0.0f, 1.0f, v / end); },
            [] (float start, float end, float v)
            { return std::isfinite (v) ? (float)juce::roundToInt (juce::jlimit (start, end, v)) : start; }};
        // Snapping is done by the function above and does not need this. The framework's ranged
        // parameter derives its number of steps from the interval: (2 - 0) / 1 + 1 = 3 for three
        // choices.
        range.interval = 1.0f;
        return range;
    }
} // namespace

ChoiceParameter::ChoiceParameter (const char* id, const juce::String& parameterName,
                                  const juce::StringArray& labels, int defaultIndex, int versionHint)
    : InstrumentParameter (id, parameterName, choiceRange (labels.size()), (float)defaultIndex, versionHint),
      choices (labels)
{
    // A single label would make the range's end 0, and the conversion to 0..1 divides by it.
    jassert (labels.size() > 1);
}

juce::String ChoiceParameter::getText (float normalised, int) const
{
    // The conversion has already snapped to a whole position, so the cast drops no fraction.
    return choices[(int)convertFrom0to1 (normalised)];
}

float ChoiceParameter::getValueForText (const juce::String& text) const
{
    // The match is exact, including case. Unknown text gives -1, which the range raises to the
    // first choice.
    return convertTo0to1 ((float)choices.indexOf (text));
}

//==============================================================================
namespace
{
    // The order of this list is the order in which the processor receives the parameters and in
    // which values are looked up by index. Inserting or moving an entry shifts the ones after it,
    // so new ones belong at the end.
    std::vector<std::unique_ptr<InstrumentParameter>> createParameters()
    {
        std::vector<std::unique_ptr<InstrumentParameter>> list;
        using namespace ParamText;

        // The helpers leave interval and version hint at their declared defaults; parameters that
        // need others are built directly further down.
        const auto addFloat = [&] (const char* id, const char* name, float min, float max, float skew,
                                   float def, FloatParameter::TextRule rule)
        { list.push_back (std::make_unique<FloatParameter> (id, name, min, max, skew, def, rule)); };

        const auto addSwitch = [&] (const char* id, const char* name, bool def)
        { list.push_back (std::make_unique<SwitchParameter> (id, name, def)); };

        const auto addChoice =
            [&] (const char* id, const char* name, const juce::StringArray& labels, int def)
        { list.push_back (std::make_unique<ChoiceParameter> (id, name, labels, def)); };

        addChoice (ParamId::wave, "Wave", {"Saw", "Square", "Triangle"}, 0);
        addFloat (ParamId::pitch, "Pitch", -24.0f, 24.0f, 1.0f, 0.0f, semitones);
        addFloat (ParamId::pitchAmt, "Pitch Sweep", 0.0f, 96.0f, 1.0f, 15.7f, semitones);
        // A skew below 1 gives the low end more of the control's travel: here the midpoint is
        // about 550 ms, not 2000.
        addFloat (ParamId::pitchTime, "Pitch Time", 0.5f, 4000.0f, 0.35f, 197.4f, time);
        addFloat (ParamId::pitchCurve, "Pitch Curve", 0.5f, 8.0f, 0.5f, 2.16f, plain);
        addFloat (ParamId::zapAmt, "Zap Amount", 0.0f, 1.0f, 1.0f, 0.63f, percent);
        addFloat (ParamId::zapTone, "Zap Tone", 500.0f, 12000.0f, 0.3f, 4750.0f, frequency);
        addFloat (ParamId::ampAtk, "Attack", 0.1f, 50.0f, 0.35f, 1.3f, time);
        addFloat (ParamId::ampDec, "Decay", 10.0f, 4000.0f, 0.35f, 74.0f, time);
        addFloat (ParamId::drive, "Drive", 0.0f, 1.0f, 1.0f, 0.68f, percent);
        addSwitch (ParamId::subOn, "Sub -1 Oct", true);
        addSwitch (ParamId::sub2On, "Sub -2 Oct", false);
        addFloat (ParamId::subLevel, "Sub Level", 0.0f, 1.0f, 1.0f, 0.76f, percent);
        addSwitch (ParamId::combOn, "Comb On", false);
        addFloat (ParamId::combMix, "Comb Mix", 0.0f, 1.0f, 1.0f, 0.44f, percent);
        addFloat (ParamId::combFreq, "Comb Freq", 25.0f, 5000.0f, 0.3f, 190.6f, frequency);
        // Goes past 1, so its text reaches 110 %; Delay Feedback likewise reaches 125 %.
        addFloat (ParamId::combRes, "Comb Res", 0.0f, 1.1f, 1.0f, 0.49f, percent);
        addFloat (ParamId::combDamp, "Comb Damp", 0.0f, 1.0f, 1.0f, 0.7f, percent);
        addFloat (ParamId::combTrack, "Comb Track", -1.0f, 1.0f, 1.0f, 0.47f, percent);
        addChoice (ParamId::fltType, "Filter Type", {"Low-Pass", "Band-Pass"}, 0);
        addFloat (ParamId::fltCut, "Cutoff", 40.0f, 18000.0f, 0.3f, 3170.0f, frequency);
        addFloat (ParamId::fltRes, "Resonance", 0.0f, 1.0f, 1.0f, 0.51f, percent);
        addFloat (ParamId::fltTrack, "Filter Track", 0.0f, 1.0f, 1.0f, 0.58f, percent);
        addSwitch (ParamId::modOn, "Mod On", false);
        addChoice (ParamId::modMode, "Mod Mode", {"Chorus", "Flanger"}, 0);
        addFloat (ParamId::modRate, "Mod Rate", 0.05f, 15.0f, 0.4f, 2.64f, rate);
        addFloat (ParamId::modDepth, "Mod Depth", 0.0f, 1.0f, 1.0f, 0.04f, percent);
        addFloat (ParamId::modMix, "Mod Mix", 0.0f, 1.0f, 1.0f, 0.87f, percent);
        addSwitch (ParamId::dlyOn, "Delay On", false);
        addSwitch (ParamId::dlySync, "Delay Sync", true);
        // A choice is stored as its position, so the labels' order gives the values their meaning:
        // 4 is "1/8", at 0.5 of the normalised range. Another label would shift the normalised
        // place of the present ones.
        addChoice (ParamId::dlyDiv, "Delay Division",
                   {"1/32", "1/16", "1/8T", "1/16D", "1/8", "1/4T", "1/8D", "1/4", "1/2"}, 4);
        addFloat (ParamId::dlyTime, "Delay Time", 20.0f, 2000.0f, 0.35f, 380.0f, time);
        addFloat (ParamId::dlyFb, "Delay Feedback", 0.0f, 1.25f, 1.0f, 0.45f, percent);
        addFloat (ParamId::dlyColor, "Delay Color", 500.0f, 12000.0f, 0.3f, 3500.0f, frequency);
        addFloat (ParamId::dlyWow, "Delay Wow", 0.0f, 1.0f, 1.0f, 0.25f, percent);
        addFloat (ParamId::dlyMix, "Delay Mix", 0.0f, 1.0f, 1.0f, 0.3f, percent);
        addSwitch (ParamId::rvbOn, "Reverb On", false);
        addFloat (ParamId::rvbMix, "Reverb Mix", 0.0f, 1.0f, 1.0f, 0.6f, percent);
        addFloat (ParamId::rvbSize, "Reverb Size", 0.0f, 1.0f, 1.0f, 0.08f, percent);
        addFloat (ParamId::rvbDecay, "Reverb Decay", 0.0f, 1.0f, 1.0f, 0.22f, percent);
        addFloat (ParamId::rvbMetal, "Reverb Metal", 0.0f, 1.0f, 1.0f, 0.73f, percent);
        addFloat (ParamId::outGain, "Output", -24.0f, 12.0f, 1.0f, 0.0f, decibels);

        // The playing controls came later, after the 42 above, with version hint 2. At their defaults the
        // instrument sounds as it did before them.
        constexpr int playingVersion = 2;
        // The interval of 1 keeps the range in whole semitones; an interval of 0, as for the
        // vibrato rate, means no steps.
        list.push_back (std::make_unique<FloatParameter> (ParamId::bendRange, "Bend Range", 0.0f, 24.0f, 1.0f,
                                                          2.0f, semitones, 1.0f, playingVersion));
        list.push_back (std::make_unique<FloatParameter> (ParamId::vibRate, "Vibrato Rate", 1.0f, 12.0f, 1.0f,
                                                          5.5f, rate, 0.0f, playingVersion));
        list.push_back (std::make_unique<FloatParameter> (ParamId::hold, "Hold", 0.0f, 1.0f, 1.0f, 0.0f,
                                                          percent, 0.0f, playingVersion));
        list.push_back (std::make_unique<ChoiceParameter> (
            ParamId::sweepDir, "Sweep Direction", juce::StringArray{"Down", "Up"}, 0, playingVersion));
        list.push_back (std::make_unique<FloatParameter> (ParamId::velSweep, "Velocity to Sweep", 0.0f, 1.0f,
                                                          1.0f, 0.0f, percent, 0.0f, playingVersion));

        return list;
    }
} // namespace

QuorbitParameters::QuorbitParameters (juce::AudioProcessor& processor)
{
    for (auto& parameter : createParameters())
    {
        // Connected before the processor gets the parameter, so that no later write goes
        // uncounted.
        parameter->countChangesOn (changes);
        list.push_back (parameter.get());
        // The processor owns the parameter from here on. The pointer must be in the list before
        // release, which empties the unique_ptr, and the list is valid only as long as the
        // processor keeps its parameters.
        processor.addParameter (parameter.release());
    }
}

InstrumentParameter* QuorbitParameters::getParameter (juce::StringRef id) const noexcept
{
    // Compares ids one after another, so code that runs often should look a parameter up once and
    // keep the pointer.
    for (auto* parameter : list)
        if (parameter->paramID == id)
            return parameter;

    return nullptr;
}

const std::atomic<float>* QuorbitParameters::getRawParameterValue (juce::StringRef id) const noexcept
{
    auto* parameter = getParameter (id);
    // Hands out the live atomic with the real value, not the normalised one, so later changes show
    // through the same pointer. An unknown id gives null, which callers must check.
    return parameter != nullptr ? parameter->getRawValue() : nullptr;
}
