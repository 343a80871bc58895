/*
 * Holds the processor's parameters against tables written out by hand, so a change to an id,
 * place, range, default or text fails here before a host meets it. The fixture gives each of its
 * tests a new processor, so a value moved in one test cannot reach the next. Tests look a
 * parameter up by id or index, cast it to the type they expect, then compare real values,
 * normalised values or text with a row. No audio is run. The last test covers the change count,
 * which has to move with a value and stand still without one.
 */
#include <gtest/gtest.h>

#include "app/PluginProcessor.h"

#include <functional>
#include <limits>
#include <vector>

namespace
{
    // Ranges and defaults are in the parameter's real unit, not 0..1. A skew of 1 is linear; below
    // 1 the low end of the range gets more of the travel.
    struct FloatRow
    {
        const char* id;
        const char* name;
        float min, max, skew, def;
    };

    // The float parameters as a producer sees them on the panel and in the host.
    const FloatRow floatRows[] = {
        {"pitch", "Pitch", -24, 24, 1, 0},
        {"pitchAmt", "Pitch Sweep", 0, 96, 1, 15.7f},
        {"pitchTime", "Pitch Time", 0.5f, 4000, 0.35f, 197.4f},
        {"pitchCurve", "Pitch Curve", 0.5f, 8, 0.5f, 2.16f},
        {"zapAmt", "Zap Amount", 0, 1, 1, 0.63f},
        {"zapTone", "Zap Tone", 500, 12000, 0.3f, 4750},
        {"ampAtk", "Attack", 0.1f, 50, 0.35f, 1.3f},
        {"ampDec", "Decay", 10, 4000, 0.35f, 74},
        {"drive", "Drive", 0, 1, 1, 0.68f},
        {"subLevel", "Sub Level", 0, 1, 1, 0.76f},
        {"combMix", "Comb Mix", 0, 1, 1, 0.44f},
        {"combFreq", "Comb Freq", 25, 5000, 0.3f, 190.6f},
        {"combRes", "Comb Res", 0, 1.1f, 1, 0.49f},
        {"combDamp", "Comb Damp", 0, 1, 1, 0.7f},
        {"combTrack", "Comb Track", -1, 1, 1, 0.47f},
        {"fltCut", "Cutoff", 40, 18000, 0.3f, 3170},
        {"fltRes", "Resonance", 0, 1, 1, 0.51f},
        {"fltTrack", "Filter Track", 0, 1, 1, 0.58f},
        {"modRate", "Mod Rate", 0.05f, 15, 0.4f, 2.64f},
        {"modDepth", "Mod Depth", 0, 1, 1, 0.04f},
        {"modMix", "Mod Mix", 0, 1, 1, 0.87f},
        {"dlyTime", "Delay Time", 20, 2000, 0.35f, 380},
        {"dlyFb", "Delay Feedback", 0, 1.25f, 1, 0.45f},
        {"dlyColor", "Delay Color", 500, 12000, 0.3f, 3500},
        {"dlyWow", "Delay Wow", 0, 1, 1, 0.25f},
        {"dlyMix", "Delay Mix", 0, 1, 1, 0.3f},
        {"rvbMix", "Reverb Mix", 0, 1, 1, 0.6f},
        {"rvbSize", "Reverb Size", 0, 1, 1, 0.08f},
        {"rvbDecay", "Reverb Decay", 0, 1, 1, 0.22f},
        {"rvbMetal", "Reverb Metal", 0, 1, 1, 0.73f},
        {"outGain", "Output", -24, 12, 1, 0},
    };

    // The position in this list is the parameter's index in the host, from 0 for wave to 41 for
    // outGain. Reordering it to match changed code would hide a shift that a host addressing
    // parameters by index would notice.
    const char* const hostOrder[] = {
        "wave",    "pitch",    "pitchAmt", "pitchTime", "pitchCurve", "zapAmt",   "zapTone",
        "ampAtk",  "ampDec",   "drive",    "subOn",     "sub2On",     "subLevel", "combOn",
        "combMix", "combFreq", "combRes",  "combDamp",  "combTrack",  "fltType",  "fltCut",
        "fltRes",  "fltTrack", "modOn",    "modMode",   "modRate",    "modDepth", "modMix",
        "dlyOn",   "dlySync",  "dlyDiv",   "dlyTime",   "dlyFb",      "dlyColor", "dlyWow",
        "dlyMix",  "rvbOn",    "rvbMix",   "rvbSize",   "rvbDecay",   "rvbMetal", "outGain",
    };

    class Parameters : public ::testing::Test
    {
    protected:
        QuorbitProcessor proc;

        // The id must name an existing parameter; the check is there to put a mistyped id into the
        // test's output.
        juce::RangedAudioParameter& param (const char* id)
        {
            auto* p = proc.parameters.getParameter (id);
            EXPECT_NE (p, nullptr) << id;
            return *p;
        }

        // Takes the route a host takes: real value to normalised, then normalised to text. The
        // text therefore has to survive the rounding of that round trip through the skewed range.
        // The 64 is the longest text allowed.
        juce::String textFor (const char* id, float realValue)
        {
            auto& p = param (id);
            return p.getText (p.convertTo0to1 (realValue), 64);
        }
    };
} // namespace

TEST_F (Parameters, HostSeesFortyTwoInTableOrderWithVersionHintOne)
{
    // The 42 keep their places and version hint; the playing controls come after them.
    const auto& all = proc.getParameters();
    // An assertion rather than an expectation, because the loop below indexes the list: 42 sound
    // parameters plus the 5 playing controls make 47.
    ASSERT_EQ (all.size(), 47);

    for (int i = 0; i < 42; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), hostOrder[i]) << "index " << i;
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());
        // The texts carry their own unit, as in "15.7 st", so a label would make a host that
        // appends it show the unit twice.
        EXPECT_EQ (withId->getLabel(), "");
    }

    // Ids are matched exactly, case included.
    EXPECT_EQ (proc.parameters.getParameter ("fltcut"), nullptr);
}

// The list of ids the code reads the parameters through is the list the parameters are made from.
TEST_F (Parameters, TheIdListIsTheHostOrder)
{
    // The list macro applies the macro it is given to each id in turn, so this expands to ParamId
    // constants separated by commas. The helper macro is undefined straight after so that it
    // cannot leak into the rest of the file.
    const std::vector<juce::String> listed{
#define QUORBIT_LISTED_ID(id) ParamId::id,
        QUORBIT_PARAMETER_IDS (QUORBIT_LISTED_ID)
#undef QUORBIT_LISTED_ID
    };

    // Equal lengths are required first, since the loop uses one index for both lists.
    ASSERT_EQ (listed.size(), proc.parameters.all().size());

    for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ (proc.parameters.all()[i]->paramID, listed[i]) << "index " << i;
}

TEST_F (Parameters, PlayingControlsFollowTheFortyTwoWithVersionHintTwo)
{
    // Differs from the float rows in carrying an interval, where 0 means continuous and 1 means
    // whole steps, and the text shown for the default.
    struct PlayingRow
    {
        const char* id;
        const char* name;
        float min, max, interval, def;
        const char* defaultText;
    };
    const PlayingRow rows[] = {
        {"bendRange", "Bend Range", 0, 24, 1, 2, "2.0 st"},
        {"vibRate", "Vibrato Rate", 1, 12, 0, 5.5f, "5.50 Hz"},
        {"hold", "Hold", 0, 1, 0, 0, "0 %"},
        {"sweepDir", "Sweep Direction", 0, 1, 1, 0, "Down"},
        {"velSweep", "Velocity to Sweep", 0, 1, 0, 0, "0 %"},
    };

    const auto& all = proc.getParameters();
    ASSERT_EQ (all.size(), 42 + std::size (rows));

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        // Row 0 has to stand at index 42 and row 4 at 46, directly after the sound parameters. The
        // common base type is used because the rows mix continuous, stepped and choice parameters.
        auto* p = dynamic_cast<InstrumentParameter*> (all[(int)(42 + i)]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (64), row.name);
        EXPECT_EQ (p->getVersionHint(), 2);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FLOAT_EQ (p->range.start, row.min);
        EXPECT_FLOAT_EQ (p->range.end, row.max);
        // An interval of 1 is what snaps the bend range: 0.51 of the travel over 0..24 is 12.24,
        // which lands on 12.
        EXPECT_FLOAT_EQ (p->range.interval, row.interval);
        // Two separate things: the value a new processor starts with, and the default a host
        // returns to when it resets the control. They must agree.
        EXPECT_FLOAT_EQ (p->get(), row.def);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.def);
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
    }

    // The bend range moves in whole semitones; the direction is a choice of two.
    EXPECT_FLOAT_EQ (param ("bendRange").convertFrom0to1 (0.51f), 12.0f);
    // The order of the labels is the order of the indices, so Down is 0 and Up is 1, in line with
    // the default of 0 above.
    EXPECT_EQ (dynamic_cast<ChoiceParameter*> (&param ("sweepDir"))->choices,
               juce::StringArray ({"Down", "Up"}));
}

TEST_F (Parameters, FloatRangesSkewsAndDefaults)
{
    for (const auto& row : floatRows)
    {
        SCOPED_TRACE (row.id);
        // The cast checks the kind as well: a switch or choice registered under this id gives null
        // and ends the test.
        auto* p = dynamic_cast<FloatParameter*> (&param (row.id));
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (64), row.name);
        EXPECT_FLOAT_EQ (p->range.start, row.min);
        EXPECT_FLOAT_EQ (p->range.end, row.max);
        EXPECT_FLOAT_EQ (p->range.skew, row.skew);
        EXPECT_FLOAT_EQ (p->range.interval, 0.0f);
        // With a symmetric skew the curve would bend around the middle of the range instead of
        // from its low end, and the same skew number would give other values.
        EXPECT_FALSE (p->range.symmetricSkew);
        // The tolerance grows with the value but never falls below 1e-5: about 0.03 for a default
        // of 3170, and 1e-5 for one of 0.04.
        EXPECT_NEAR (p->get(), row.def, 1e-5f * std::max (1.0f, std::abs (row.def)));
        EXPECT_NEAR (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()),
                     row.def, 1e-6f * std::max (1.0f, std::abs (row.def)));
    }
}

TEST_F (Parameters, SwitchesAndChoices)
{
    struct SwitchRow
    {
        const char* id;
        const char* name;
        bool def;
    };
    const SwitchRow switches[] = {{"subOn", "Sub -1 Oct", true}, {"sub2On", "Sub -2 Oct", false},
                                  {"combOn", "Comb On", false},  {"modOn", "Mod On", false},
                                  {"dlyOn", "Delay On", false},  {"dlySync", "Delay Sync", true},
                                  {"rvbOn", "Reverb On", false}};

    for (const auto& s : switches)
    {
        auto* p = dynamic_cast<SwitchParameter*> (&param (s.id));
        ASSERT_NE (p, nullptr) << s.id;
        EXPECT_EQ (p->getName (64), s.name);
        EXPECT_EQ (p->isOn(), s.def) << s.id;
        // The text is asked for a given normalised value, so both words are checked whatever state
        // the switch is in.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (p)->getText (1.0f, 64), "On");
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (p)->getText (0.0f, 64), "Off");
    }

    struct ChoiceRow
    {
        const char* id;
        const char* name;
        juce::StringArray labels;
        // An index into labels: for dlyDiv, 4 picks "1/8", counting from "1/32" at 0. The
        // divisions run from shortest to longest, and the processor tests set them by index (7 for
        // 1/4, 8 for 1/2), so a label inserted in the middle would shift those.
        int def;
    };
    const ChoiceRow choices[] = {
        {"wave", "Wave", {"Saw", "Square", "Triangle"}, 0},
        {"fltType", "Filter Type", {"Low-Pass", "Band-Pass"}, 0},
        {"modMode", "Mod Mode", {"Chorus", "Flanger"}, 0},
        {"dlyDiv",
         "Delay Division",
         {"1/32", "1/16", "1/8T", "1/16D", "1/8", "1/4T", "1/8D", "1/4", "1/2"},
         4},
    };

    for (const auto& c : choices)
    {
        auto* p = dynamic_cast<ChoiceParameter*> (&param (c.id));
        ASSERT_NE (p, nullptr) << c.id;
        EXPECT_EQ (p->getName (64), c.name);
        EXPECT_EQ (p->choices, c.labels);
        EXPECT_EQ (p->getIndex(), c.def);
        // The stored value of a choice is its index.
        EXPECT_FLOAT_EQ (proc.parameters.getRawParameterValue (c.id)->load(), (float)c.def);
    }

    EXPECT_EQ (param ("dlyDiv").getCurrentValueAsText(), "1/8");
}

// Calls the formatting functions directly, without a processor; the next test checks that each
// parameter is wired to the right one.
TEST (ParameterText, RulesFormatValuesAsTheHostShowsThem)
{
    using Rule = juce::String (*) (float);
    struct Case
    {
        Rule rule;
        float value;
        const char* text;
    };
    // The edge cases matter most. The unit is chosen before rounding, so 999.97 is still below
    // 1000 and prints as "1000.0 ms", while 1000 itself prints as "1.00 s". Percentages are not
    // clamped (1.25 gives 125 %), and a small negative keeps its sign, as -0.04 does in "-0.0 st".
    const Case cases[] = {
        {ParamText::percent, 0.63f, "63 %"},           {ParamText::percent, -1.0f, "-100 %"},
        {ParamText::percent, -0.47f, "-47 %"},         {ParamText::percent, 1.1f, "110 %"},
        {ParamText::percent, 1.25f, "125 %"},          {ParamText::time, 380.0f, "380.0 ms"},
        {ParamText::time, 1500.0f, "1.50 s"},          {ParamText::time, 999.9f, "999.9 ms"},
        {ParamText::time, 999.97f, "1000.0 ms"},       {ParamText::time, 1000.0f, "1.00 s"},
        {ParamText::frequency, 190.6f, "190.6 Hz"},    {ParamText::frequency, 4750.0f, "4.75 kHz"},
        {ParamText::frequency, 18000.0f, "18.00 kHz"}, {ParamText::frequency, 40.0f, "40.0 Hz"},
        {ParamText::semitones, 15.7f, "15.7 st"},      {ParamText::semitones, -0.04f, "-0.0 st"},
        {ParamText::decibels, -24.0f, "-24.0 dB"},     {ParamText::decibels, 0.0f, "0.0 dB"},
        {ParamText::decibels, -6.0f, "-6.0 dB"},       {ParamText::plain, 2.16f, "2.16"},
        {ParamText::rate, 2.64f, "2.64 Hz"},           {ParamText::rate, 15.0f, "15.00 Hz"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.rule (c.value), c.text) << "value " << c.value;
}

TEST_F (Parameters, EachFloatShowsItsOwnRule)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        {"zapAmt", 0.63f, "63 %"},        {"combTrack", -1.0f, "-100 %"},   {"combRes", 1.1f, "110 %"},
        {"dlyFb", 1.25f, "125 %"},        {"dlyTime", 1500.0f, "1.50 s"},   {"ampAtk", 1.3f, "1.3 ms"},
        {"combFreq", 190.6f, "190.6 Hz"}, {"zapTone", 4750.0f, "4.75 kHz"}, {"fltCut", 18000.0f, "18.00 kHz"},
        {"pitchAmt", 15.7f, "15.7 st"},   {"pitch", -24.0f, "-24.0 st"},    {"outGain", -24.0f, "-24.0 dB"},
        {"pitchCurve", 2.16f, "2.16"},    {"modRate", 15.0f, "15.00 Hz"},   {"dlyColor", 3500.0f, "3.50 kHz"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (textFor (c.id, c.value), c.text) << c.id << " at " << c.value;

    // These two read the current value of an untouched processor, so they tie the default to its
    // text: 3170 shows as 3.17 kHz.
    EXPECT_EQ (param ("fltCut").getCurrentValueAsText(), "3.17 kHz");
    EXPECT_EQ (param ("outGain").getCurrentValueAsText(), "0.0 dB");
}

TEST_F (Parameters, SkewPutsTheMiddleOfTheTravelLow)
{
    struct Case
    {
        const char* id;
        float middle;
        float tolerance;
    };
    // The middle is min + (max - min) * 0.5^(1 / skew). For fltCut that is 40 + 17960 * 0.5^(1 /
    // 0.3), about 1822, where a linear range would give 9020.
    const Case cases[] = {{"fltCut", 1822.0f, 2.0f}, {"dlyTime", 293.0f, 1.0f}, {"modRate", 2.69f, 0.01f}};

    for (const auto& c : cases)
        EXPECT_NEAR (param (c.id).convertFrom0to1 (0.5f), c.middle, c.tolerance) << c.id;
}

TEST_F (Parameters, ValuesOutsideTheRangeStoreTheNearestEnd)
{
    auto& cutoff = param ("fltCut");
    // The target is far outside 40..18000, and the check reads the stored real value, so it shows
    // what is kept and not what was asked for.
    cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (99999.0f));
    EXPECT_FLOAT_EQ (proc.parameters.getRawParameterValue ("fltCut")->load(), 18000.0f);

    cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (-5.0f));
    EXPECT_FLOAT_EQ (proc.parameters.getRawParameterValue ("fltCut")->load(), 40.0f);
}

// The audio thread reads the parameters again only when their change count moved, so every way a
// value changes must move it, and a value set again unchanged need not.
TEST_F (Parameters, EveryWayAValueChangesMovesTheChangeCount)
{
    auto& cutoff = *proc.parameters.getParameter ("fltCut");
    auto& reverb = *proc.parameters.getParameter ("rvbOn");
    auto& mix = *proc.parameters.getParameter ("rvbMix"); // linear 0..1: its normalised value is exact

    using Change = std::function<void()>;
    // Run in order on one processor, so each entry must differ from what the entries before it
    // left behind. The switch entry flips whatever state it finds for the same reason. An entry
    // that set the current value again would rightly leave the count alone.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"host setValue", [&] { cutoff.setValue (0.2f); }},
        {"setValueNotifyingHost", [&] { cutoff.setValueNotifyingHost (0.7f); }},
        {"setRealValue", [&] { cutoff.setRealValue (1234.0f); }},
        {"setRealValueNotifyingHost", [&] { cutoff.setRealValueNotifyingHost (987.0f); }},
        {"a switch", [&] { reverb.setValue (reverb.getValue() > 0.5f ? 0.0f : 1.0f); }},
        {"a program", [&] { proc.setCurrentProgram (1); }},
    };

    for (const auto& [how, change] : changes)
    {
        const auto before = proc.parameters.changeCount();
        change();
        // Only inequality is required: a program may move many parameters at once, so the size of
        // the step is left open.
        EXPECT_NE (proc.parameters.changeCount(), before) << how;
    }

    // These run after the changes above, on whatever values those left. The real value is read
    // back and set unconverted, and the value that is not a number has to be dropped without
    // counting as a change.
    const std::vector<std::pair<const char*, Change>> sameValues = {
        {"the same normalised value", [&] { mix.setValue (mix.getValue()); }},
        {"the same real value", [&] { cutoff.setRealValue (cutoff.get()); }},
        {"a value that is not a number", [&] { cutoff.setValue (std::numeric_limits<float>::quiet_NaN()); }},
    };

    for (const auto& [how, change] : sameValues)
    {
        const auto before = proc.parameters.changeCount();
        change();
        EXPECT_EQ (proc.parameters.changeCount(), before) << how;
    }
}
