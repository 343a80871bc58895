#include <gtest/gtest.h>

#include "app/OfflineRender.h"
#include "app/PluginProcessor.h"
#include "app/SoundVariation.h"
#include "TestHelpers.h"
#include "SoundMeasures.h"
#include "SoundRenders.h"

#include <cmath>
#include <cstring>

namespace
{
    /** The instrument's parameters, with the source sound every case varies: the defaults, with the
        effects on and a little hold so that their knobs count. */
    struct Fixture
    {
        QuorbitProcessor processor;
        const std::vector<InstrumentParameter*>& list = processor.parameters.all();
        const SoundVariation variation{processor.parameters};
        SoundVariation::Values source = defaultsWithEffects();

        SoundVariation::Values defaultsWithEffects() const
        {
            auto values = SoundVariation::read (processor.parameters);
            for (const auto* id : {ParamId::combOn, ParamId::modOn, ParamId::dlyOn, ParamId::rvbOn})
                values[indexOf (id)] = 1.0f;
            values[indexOf (ParamId::hold)] = 0.3f;
            return values;
        }

        size_t indexOf (const char* id) const
        {
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i]->paramID == id)
                    return i;
            ADD_FAILURE() << "no parameter " << id;
            return 0;
        }
    };

    bool sameBits (const SoundVariation::Values& a, const SoundVariation::Values& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
    }

    bool isEffectSwitch (const juce::String& id)
    {
        return id == "combOn" || id == "modOn" || id == "dlyOn" || id == "rvbOn";
    }
} // namespace

TEST (SoundVariation, TheSameSourceAmountAndSeedGiveTheSameValuesAndSamples)
{
    Fixture a, b;
    const auto first = a.variation.vary (a.source, 0.3f, 7);
    EXPECT_TRUE (sameBits (first, b.variation.vary (b.source, 0.3f, 7)));
    EXPECT_FALSE (sameBits (first, a.variation.vary (a.source, 0.3f, 8)));
    EXPECT_FALSE (sameBits (first, a.variation.vary (a.source, 0.31f, 7)));

    OfflineRender::Take take;
    take.seconds = 0.3;
    const auto one = OfflineRender::renderNote (first, take);
    const auto two = OfflineRender::renderNote (b.variation.vary (b.source, 0.3f, 7), take);
    ASSERT_GT (one.getNumSamples(), 0);
    ASSERT_EQ (one.getNumSamples(), two.getNumSamples());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (one.getReadPointer (c), two.getReadPointer (c),
                                sizeof (float) * (size_t)one.getNumSamples()),
                   0);
}

TEST (SoundVariation, AnAmountOfZeroIsTheSourceExactly)
{
    Fixture f;
    // A source off the parameters' own grid and outside their ranges comes back untouched as well.
    auto odd = f.source;
    for (size_t i = 0; i < odd.size(); ++i)
        odd[i] = odd[i] * 1.000123f + 0.0001f * (float)i;
    odd[f.indexOf (ParamId::fltCut)] = 1.0e6f;

    for (const auto& source : {f.source, odd})
        for (const uint32_t seed : {0u, 1u, 7u, 0xFFFFFFFFu})
            EXPECT_TRUE (sameBits (f.variation.vary (source, 0.0f, seed), source)) << seed;
}

TEST (SoundVariation, EachKnobMovesWithinTheAmountOfItsRangeAndSwitchesOnlyAtLargeAmounts)
{
    Fixture f;
    struct Row
    {
        float amount;
        bool switchesMayChange, effectsMayChange;
    };

    for (const auto row : {Row{0.05f, false, false}, Row{0.2f, false, false}, Row{0.39f, false, false},
                           Row{0.5f, true, false}, Row{0.79f, true, false}, Row{1.0f, true, true}})
    {
        SCOPED_TRACE ("amount " + std::to_string (row.amount));
        std::vector<float> largestMove (f.list.size(), 0.0f);
        std::vector<int> changes (f.list.size(), 0);

        for (uint32_t seed = 0; seed < 300; ++seed)
        {
            const auto varied = f.variation.vary (f.source, row.amount, seed);
            for (size_t i = 0; i < f.list.size(); ++i)
            {
                const auto& range = f.list[i]->range;
                const auto id = f.list[i]->paramID;
                ASSERT_GE (varied[i], range.start) << id;
                ASSERT_LE (varied[i], range.end) << id;

                // The share of its travel the knob moved: in octaves for the skewed (frequencies and times).
                const auto logarithmic = range.skew < 1.0f && range.start > 0.0f;
                const auto moved =
                    logarithmic
                        ? std::abs (std::log (varied[i] / f.source[i])) / std::log (range.end / range.start)
                        : std::abs (varied[i] - f.source[i]) / (range.end - range.start);
                largestMove[i] = std::max (largestMove[i], moved);
                changes[i] += varied[i] != f.source[i] ? 1 : 0;
            }
        }

        for (size_t i = 0; i < f.list.size(); ++i)
        {
            const auto id = f.list[i]->paramID;
            if (id == "outGain" || id == "bendRange" || id == "vibRate")
                EXPECT_EQ (changes[i], 0) << id << " is the player's, never the variation's";
            else if (f.list[i]->isDiscrete())
            {
                const auto mayChange = isEffectSwitch (id) ? row.effectsMayChange : row.switchesMayChange;
                if (mayChange)
                {
                    EXPECT_GT (changes[i], 0) << id;
                    EXPECT_LT (changes[i], 200) << id << " changes more often than a coin toss would";
                }
                else
                    EXPECT_EQ (changes[i], 0) << id;
            }
            else
            {
                EXPECT_LE (largestMove[i], row.amount * 1.0001f) << id;
                // (A knob half-way can move at most half its travel before it folds back from an end.)
                EXPECT_GT (largestMove[i], std::min (row.amount, 0.5f) * 0.5f) << id << " hardly moves";
            }
        }
    }

    // A sound that does not hold stays a one-shot.
    auto zap = f.source;
    zap[f.indexOf (ParamId::hold)] = 0.0f;
    for (uint32_t seed = 0; seed < 100; ++seed)
        EXPECT_EQ (f.variation.vary (zap, 1.0f, seed)[f.indexOf (ParamId::hold)], 0.0f);
}

TEST (SoundVariation, EveryBuildDrawsTheSameVariation)
{
    // Pinned values of one variation: a change of the generator, of how a parameter's draws are keyed, or
    // of the mapping of a move onto a range shows here (and would change every variation users have noted).
    Fixture f;
    const auto varied = f.variation.vary (f.source, 0.2f, 7);
    struct Pin
    {
        const char* id;
        float value;
    };
    for (const auto pin : {Pin{"pitch", 5.5613155f}, Pin{"drive", 0.50552875f}, Pin{"fltCut", 1154.6061f},
                           Pin{"pitchTime", 80.163033f}})
        EXPECT_FLOAT_EQ (varied[f.indexOf (pin.id)], pin.value) << pin.id;
}

TEST (SoundVariation, TenVariationsOfAFactoryLaserDifferAudiblyAtTheLoudnessOfTheirSource)
{
    // The first of the bank's weapons, whatever it is called now.
    QuorbitProcessor processor;
    const auto& bank = processor.getFactorySounds();
    const auto laser =
        std::find_if (bank.begin(), bank.end(), [] (const auto& s) { return s.category == "Weapons"; });
    ASSERT_NE (laser, bank.end());
    processor.setCurrentProgram ((int)(laser - bank.begin()));
    SCOPED_TRACE (laser->name.toStdString());

    const auto source = SoundVariation::read (processor.parameters);
    const SoundVariation variation (processor.parameters);
    const auto take = OfflineRender::loudnessTake();
    const auto loudness = OfflineRender::loudnessOf (source, take);

    std::vector<std::vector<float>> prints;
    for (uint32_t seed = 1; seed <= 10; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        const auto varied = variation.vary (source, 0.2f, seed);
        const auto audio = OfflineRender::renderAtLoudness (loudness, varied, processor.parameters, take);

        // An output sample of 0.9 leaves the output clipper only when it is clipping hard.
        EXPECT_NEAR (OfflineRender::loudnessOf (audio, take.sampleRate), loudness, 3.0);
        EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 0.9f);

        // The phrase the factory bank's sounds are compared on: a low, a middle and a high note, then the
        // tails.
        QuorbitProcessor player;
        SoundVariation::apply (player.parameters, varied);
        testing_helpers::prepare (player, sound_renders::rate, sound_renders::blockSize);
        prints.push_back (
            sound_measures::bandLevels (sound_renders::play (player, {36, 60, 84}, 0.7, 0.35, 3.0, 114)));
    }

    // A quarter turn of one of the knobs that shape a sound most moves the bank's measure by about 1 to
    // 3.5 dB (FactoryBank.TheDistanceCallsANudgedSoundTheSame): two takes of a sound must lie further apart
    // than most such turns, though not as far as two different sounds of the bank.
    constexpr float differentTakes = 2.5f;
    for (size_t a = 0; a < prints.size(); ++a)
        for (size_t b = a + 1; b < prints.size(); ++b)
            EXPECT_GT (sound_measures::spectralDistance (prints[a], prints[b]), differentTakes)
                << "seeds " << a + 1 << " and " << b + 1 << " sound alike";
}

TEST (SoundVariation, AVariationIsNamedAfterItsSourceAndSeed)
{
    EXPECT_EQ (SoundVariation::nameOf ("Ray Gun", 7), "Ray Gun ~v7");
    EXPECT_EQ (SoundVariation::nameOf ("Ray Gun ", 0), "Ray Gun ~v0");
    EXPECT_EQ (SoundVariation::nameOf ("Ray Gun ~v7", 4294967295u), "Ray Gun ~v7 ~v4294967295");
}

TEST (OfflineRender, TheTailEndsWhereItFallsSilentWithAShortFade)
{
    Fixture f;
    auto sound = f.source;
    sound[f.indexOf (ParamId::ampDec)] = 200.0f;
    OfflineRender::Take take;
    take.seconds = 0.2;
    const auto audio = OfflineRender::renderNote (sound, take);

    const auto threshold = juce::Decibels::decibelsToGain (OfflineRender::silenceDb);
    const auto fade = (int)std::lround (OfflineRender::fadeSeconds * take.sampleRate);
    const auto n = audio.getNumSamples();
    ASSERT_GT (n, fade);
    EXPECT_GT (n, (int)(take.seconds * take.sampleRate)) << "the tail is kept";

    // Just before the fade the sound is still heard, and the file ends at zero.
    float beforeFade = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        beforeFade = std::max (beforeFade, audio.getMagnitude (c, n - 2 * fade, fade + 1));
        EXPECT_EQ (audio.getSample (c, n - 1), 0.0f);
    }
    EXPECT_GT (beforeFade, threshold * 0.5f);
    EXPECT_LT (beforeFade, threshold * 100.0f) << "the tail was cut while still well above silence";
}

TEST (OfflineRender, ASoundShorterThanTheMetersBlockIsMeasuredAsInALongerFile)
{
    // The meter gates in blocks of 400 ms: a 100 ms burst weighs a quarter of the 400 ms one (-6 dB).
    const auto burst = [] (double seconds)
    {
        juce::AudioBuffer<float> audio (2, (int)(seconds * 48000.0));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (
                    c, i,
                    0.1f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float)i / 48000.0f));
        return OfflineRender::loudnessOf (audio, 48000.0);
    };

    const auto full = burst (0.4), quarter = burst (0.1);
    ASSERT_TRUE (std::isfinite (full));
    EXPECT_NEAR (quarter - full, -6.02, 0.1);
}
