#include <gtest/gtest.h>

#include "FactoryBank.h"
#include "state/StateFile.h"
#include "SoundMeasures.h"
#include "SoundRenders.h"
#include "TestHelpers.h"

#include <cmath>

using namespace testing_helpers;
using sound_measures::bandLevels;
using sound_measures::spectralDistance;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    const std::vector<FactorySound>& bank()
    {
        static const auto sounds = []
        {
            std::vector<FactorySound> read;
            const auto result = FactoryBank::read (juce::File (QUORBIT_BANK_FILE), read);
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            return read;
        }();
        return sounds;
    }

    juce::File presetsFolder()
    {
        return juce::File (QUORBIT_PRESETS_DIR);
    }
    juce::File stateFileOf (const FactorySound& sound)
    {
        return presetsFolder().getChildFile (sound.name + StateFile::extension);
    }

    juce::MemoryBlock stateOf (QuorbitProcessor& proc)
    {
        juce::MemoryBlock block;
        proc.getStateInformation (block);
        return block;
    }

    /** A processor playing the sound, loaded from its file as the standalone's menu loads it. */
    std::unique_ptr<QuorbitProcessor> playing (const FactorySound& sound)
    {
        auto proc = std::make_unique<QuorbitProcessor>();
        prepare (*proc, rate, blockSize);
        const auto loaded = StateFile::loadStateFile (stateFileOf (sound), *proc);
        EXPECT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
        return proc;
    }

    /** Notes started every `every` seconds, each held for `hold`, rendered for `seconds`. */
    juce::AudioBuffer<float> play (QuorbitProcessor& proc, std::initializer_list<int> notes, double every,
                                   double hold, double seconds)
    {
        return sound_renders::play (proc, notes, every, hold, seconds, 114);
    }

    /** The phrase every sound is compared on: a low, a middle and a high note, then the tails. */
    std::vector<float> fingerprint (QuorbitProcessor& proc)
    {
        return bandLevels (play (proc, {36, 60, 84}, 0.7, 0.35, 3.0));
    }

    // A quarter turn more or less of one of the knobs that shape a sound most (sweep depth, sweep time,
    // decay, cutoff) leaves it recognisably the same patch and moves this measure by up to about 3.5 dB;
    // every two sounds of the bank must lie twice that far apart, so none is a nudged copy of another.
    constexpr float audiblyDifferent = 7.0f;
} // namespace

TEST (FactoryBank, HasAtLeastTwentyFourNamedAndDescribedSounds)
{
    ASSERT_GE (bank().size(), 24u);
    for (const auto& sound : bank())
    {
        EXPECT_LE (sound.name.length(), 24) << sound.name;
        EXPECT_GE (sound.about.length(), 20) << sound.name;
        EXPECT_LE (sound.about.length(), 140) << sound.name;
    }
}

TEST (FactoryBank, TheBuiltFilesAreTheBanksSoundsAsTheProcessorSavesThem)
{
    const auto files = presetsFolder().findChildFiles (juce::File::findFiles, false, "*");
    EXPECT_EQ (files.size(), (int)bank().size() * 2)
        << "a state file and a VST3 preset for each sound, nothing else";

    for (const auto& sound : bank())
    {
        SCOPED_TRACE (sound.name.toStdString());

        juce::MemoryBlock file, vst3;
        ASSERT_TRUE (stateFileOf (sound).loadFileAsData (file));
        ASSERT_TRUE (presetsFolder().getChildFile (sound.name + ".vstpreset").loadFileAsData (vst3));

        const auto made = FactoryBank::makeState (sound);
        EXPECT_EQ (file, made) << "the state file is older than the bank or the processor";
        EXPECT_EQ (vst3, FactoryBank::makeVst3Preset (made, sound.label()));

        // The file is exactly what a fresh instrument saves after loading it, so every host that loads it
        // holds exactly its values.
        QuorbitProcessor proc;
        proc.setStateInformation (file.getData(), (int)file.getSize());
        EXPECT_EQ (stateOf (proc), file);

        // It sets what the sound names, and every other parameter to its default.
        for (auto* parameter : proc.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto held = ranged->convertFrom0to1 (ranged->getValue());
            const auto named = std::find_if (sound.values.begin(), sound.values.end(),
                                             [&] (const auto& v) { return v.first == ranged->paramID; });
            const auto wanted = named != sound.values.end()
                                    ? named->second
                                    : ranged->convertFrom0to1 (ranged->getDefaultValue());
            const auto& range = ranged->getNormalisableRange();
            EXPECT_NEAR (held, wanted, 1.0e-5f * (range.end - range.start)) << ranged->paramID;
        }
    }
}

TEST (FactoryBank, EverySoundPlaysEveryOctaveAudiblyAndBelowHardClipping)
{
    // An output sample of 0.9 leaves the soft clipper only when about 1.64 (4.3 dB over full scale) went
    // in: beyond that a note is clipping hard. Below -20 dBFS at its peak a note is as good as silent
    // beside the others.
    for (const auto& sound : bank())
    {
        for (const auto note : {24, 36, 48, 60, 72, 84, 96})
        {
            SCOPED_TRACE (sound.name.toStdString() + ", note " + std::to_string (note));
            auto proc = playing (sound);
            const auto out = play (*proc, {note}, 0.0, 0.4, 2.0);

            ASSERT_TRUE (allFinite (out));
            EXPECT_GE (peak (out), 0.1f);
            EXPECT_LE (peak (out), 0.9f);
        }
    }
}

TEST (FactoryBank, EverySoundDiffersAudiblyFromEveryOther)
{
    std::vector<std::vector<float>> prints;
    for (const auto& sound : bank())
        prints.push_back (fingerprint (*playing (sound)));

    for (size_t a = 0; a < prints.size(); ++a)
        for (size_t b = a + 1; b < prints.size(); ++b)
            EXPECT_GT (spectralDistance (prints[a], prints[b]), audiblyDifferent)
                << bank()[a].name << " and " << bank()[b].name << " sound alike";
}

TEST (FactoryBank, TheDistanceCallsANudgedSoundTheSame)
{
    // The measure behind the test above: a quarter turn of one knob, either way, stays below the threshold.
    const auto& sound = bank().front();
    const auto reference = fingerprint (*playing (sound));
    EXPECT_EQ (spectralDistance (reference, fingerprint (*playing (sound))), 0.0f);

    for (const auto* id : {"pitchAmt", "pitchTime", "ampDec", "fltCut"})
    {
        for (const auto factor : {0.8f, 1.25f})
        {
            auto proc = playing (sound);
            auto* parameter = proc->parameters.getParameter (id);
            const auto value = parameter->convertFrom0to1 (parameter->getValue());
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value * factor));

            const auto distance = spectralDistance (reference, fingerprint (*proc));
            EXPECT_GT (distance, 0.3f) << id << " x " << factor << " changes nothing the measure sees";
            EXPECT_LT (distance, audiblyDifferent) << id << " x " << factor;
        }
    }
}
