#include <gtest/gtest.h>

#include "BankMeasures.h"
#include "FactoryBank.h"

#include <map>

namespace
{
    struct Measured
    {
        juce::String name;
        bank_measures::Loudness loudness;
    };

    /** The designed sounds: the bank without Init, whose settings are every default by definition. */
    const std::vector<FactorySound>& bank()
    {
        static const auto sounds = []
        {
            std::vector<FactorySound> read, designed;
            const auto result = FactoryBank::read (juce::File (QUORBIT_BANK_FILE), read);
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            for (const auto& sound : read)
                if (sound.category != "Init")
                    designed.push_back (sound);
            return designed;
        }();
        return sounds;
    }

    /** Every sound's loudness, measured once for the tests that compare them. */
    const std::vector<Measured>& loudnesses()
    {
        static const auto measured = []
        {
            std::vector<Measured> all;
            for (const auto& sound : bank())
                all.push_back ({sound.name, bank_measures::loudnessOf (FactoryBank::makeState (sound))});
            return all;
        }();
        return measured;
    }
} // namespace

TEST (FactoryBankLevels, EverySoundAtC4IsWithinTwoLUOfTheBanksMedian)
{
    std::vector<double> middles;
    for (const auto& m : loudnesses())
        middles.push_back (m.loudness.c4);
    const auto median = bank_measures::median (middles);

    for (const auto& m : loudnesses())
        EXPECT_NEAR (m.loudness.c4, median, 2.0) << m.name << " against the median " << median << " LUFS";
}

TEST (FactoryBankLevels, EachSoundsC3AndC5AreWithinFourLUOfItsC4)
{
    for (const auto& m : loudnesses())
    {
        EXPECT_NEAR (m.loudness.c3, m.loudness.c4, 4.0) << m.name << " at C3";
        EXPECT_NEAR (m.loudness.c5, m.loudness.c4, 4.0) << m.name << " at C5";
    }
}

TEST (FactoryBankLevels, TheMeterReadsAFullScaleSineAsTheStandardSays)
{
    // EBU R128: a 997 Hz sine at 0 dBFS in one of two channels reads -3.01 LUFS. A hand-made meter would
    // fail here first; this pins that the figures above come from the standard's meter, read as meant.
    juce::AudioBuffer<float> sine (2, (int)sound_renders::rate);
    sine.clear();
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (
            0, i, (float)std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / sound_renders::rate));
    EXPECT_NEAR (sound_measures::maxMomentaryLoudness (sine, sound_renders::rate), -3.01, 0.05);
}

TEST (FactoryBankOnsets, EverySoundStartsCentredWithNothingUnder20Hz)
{
    // A note that starts on an offset thumps, and its offset is headroom spent on nothing: the mean of
    // the first 50 ms stays within 0.03 of zero, and what lies under 20 Hz peaks 24 dB under the peak.
    for (const auto& sound : bank())
    {
        const auto onset = bank_measures::onsetOf (FactoryBank::makeState (sound));
        EXPECT_LE (std::abs (onset.worstMean), 0.03) << sound.name;
        EXPECT_LE (onset.leastSubSonicMargin, -24.0) << sound.name;
    }
}

TEST (FactoryBankShape, TheSoundsFillEveryCategory)
{
    // What a sci-fi bank is expected to cover, in the categories a browser shows.
    const std::map<juce::String, int> wanted{{"Weapons", 6},       {"Impacts", 4},
                                             {"Alarms and UI", 5}, {"Machines and Fields", 4},
                                             {"Transitions", 5},   {"Ambience", 3}};
    std::map<juce::String, int> found;
    for (const auto& sound : bank())
    {
        EXPECT_EQ (wanted.count (sound.category), 1u) << sound.name << " is in " << sound.category;
        ++found[sound.category];
    }

    EXPECT_GE (bank().size(), 36u);
    for (const auto& [category, least] : wanted)
        EXPECT_GE (found[category], least) << category;
}

TEST (FactoryBankShape, OneShotsEndWithinFiveSeconds)
{
    // A weapon, an impact or a transition is placed on a timeline as one event; ringing on for 15 s
    // it would smear into the next. Alarms repeat, fields hum and ambiences may ring.
    for (const auto& sound : bank())
    {
        if (sound.category != "Weapons" && sound.category != "Impacts" && sound.category != "Transitions")
            continue;

        EXPECT_LE (bank_measures::ringTimeOf (FactoryBank::makeState (sound)), 5.0) << sound.name;
    }
}
