#include "SoundVariation.h"

#include <cmath>

namespace
{
    /** SplitMix64 (Steele, Lea and Flood, 2014): 64 bits of state, one add and three xor-shift-multiplies a
        draw. Written out here, with no library distribution on top, so every build draws the same numbers. */
    struct SplitMix64
    {
        uint64_t state;

        uint64_t next() noexcept
        {
            auto z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            return z ^ (z >> 31);
        }

        /** Uniform in [0, 1), from the top 53 bits of a draw. */
        double uniform() noexcept { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
    };

    /** FNV-1a of the id's bytes: a key that stays with the parameter whatever its place in the list. */
    uint64_t keyOf (const juce::String& id) noexcept
    {
        uint64_t hash = 0xCBF29CE484222325ull;
        for (auto* c = id.toRawUTF8(); *c != 0; ++c)
        {
            hash ^= (uint64_t)(uint8_t)*c;
            hash *= 0x100000001B3ull;
        }
        return hash;
    }

    /** A position past either end of 0..1 folded back from that end. */
    double fold (double t) noexcept
    {
        if (t < 0.0)
            t = -t;
        if (t > 1.0)
            t = 2.0 - t;
        return juce::jlimit (0.0, 1.0, t);
    }

    /** How likely a switch is to change at this amount: never below the threshold, one in ten at it,
        rising to one in two (a coin toss, as random as a switch gets) at the full amount. */
    double changeChance (double amount, double threshold) noexcept
    {
        return amount < threshold ? 0.0 : 0.1 + 0.4 * (amount - threshold) / (1.0 - threshold);
    }

    bool isOneOf (const juce::String& id, std::initializer_list<const char*> ids)
    {
        for (const auto* candidate : ids)
            if (id == candidate)
                return true;
        return false;
    }
} // namespace

SoundVariation::SoundVariation (const QuorbitParameters& parameters)
{
    for (const auto* parameter : parameters.all())
    {
        const auto& range = parameter->range;
        const auto& id = parameter->paramID;
        Rule rule;
        rule.start = range.start;
        rule.end = range.end;
        rule.interval = range.interval;
        rule.streamKey = keyOf (id);

        // The output level is the player's, not the sound's, and bend range and vibrato rate are how the
        // sound is played; an effect switched on or off changes a sound more than any knob does.
        if (isOneOf (id, {ParamId::outGain, ParamId::bendRange, ParamId::vibRate}))
            rule.kind = Kind::fixed;
        else if (isOneOf (id, {ParamId::combOn, ParamId::modOn, ParamId::dlyOn, ParamId::rvbOn}))
            rule.kind = Kind::effectSwitch;
        else if (id == ParamId::hold)
            rule.kind = Kind::linearUnlessOff; // from 0, any hold would turn a one-shot into a held tone
        else if (parameter->isDiscrete())
            rule.kind = Kind::choice;
        else if (range.skew < 1.0f && range.start > 0.0f)
            rule.kind = Kind::logarithmic; // a skewed knob over positive values: a frequency, a time, a ratio
        else
            rule.kind = Kind::linear;

        if (rule.kind == Kind::choice || rule.kind == Kind::effectSwitch)
            rule.positions = juce::roundToInt (range.end - range.start) + 1;

        rules.push_back (rule);
    }
}

SoundVariation::Values SoundVariation::vary (const Values& source, float amountToUse, uint32_t seed) const
{
    jassert (source.size() == rules.size());
    const auto amount = (double)juce::jlimit (0.0f, 1.0f, std::isfinite (amountToUse) ? amountToUse : 0.0f);
    auto varied = source;

    if (amount <= 0.0)
        return varied;

    for (size_t i = 0; i < rules.size() && i < source.size(); ++i)
    {
        const auto& rule = rules[i];

        // Every parameter draws the same three numbers whatever its kind and the amount, so the same seed
        // at a larger amount moves each knob the same way, only further.
        SplitMix64 random{rule.streamKey ^ ((uint64_t)seed * 0xD1B54A32D192ED03ull)};
        const auto draw = random.uniform() * 2.0 - 1.0;
        // Each knob moves by at least half the amount, one way or the other: two variations then differ in
        // every knob either by little or by more than the amount, never all by little.
        const auto move = (draw < 0.0 ? -1.0 : 1.0) * (0.5 + 0.5 * std::abs (draw));
        const auto change = random.uniform();
        const auto pick = random.uniform();

        const auto value = juce::jlimit ((double)rule.start, (double)rule.end, (double)source[i]);
        const auto span = (double)rule.end - rule.start;

        switch (rule.kind)
        {
        case Kind::fixed:
            break;

        case Kind::linearUnlessOff:
        case Kind::linear:
        {
            if (rule.kind == Kind::linearUnlessOff && value <= rule.start)
                break;

            const auto t = fold ((value - rule.start) / span + move * amount);
            auto result = rule.start + t * span;
            if (rule.interval > 0.0f)
                result = rule.start + std::round ((result - rule.start) / rule.interval) * rule.interval;
            varied[i] = (float)juce::jlimit ((double)rule.start, (double)rule.end, result);
            break;
        }

        case Kind::logarithmic:
        {
            const auto octaves = std::log ((double)rule.end / rule.start);
            const auto t = fold (std::log (value / rule.start) / octaves + move * amount);
            varied[i] = (float)juce::jlimit ((double)rule.start, (double)rule.end,
                                             rule.start * std::exp (t * octaves));
            break;
        }

        case Kind::choice:
        case Kind::effectSwitch:
        {
            const auto threshold = rule.kind == Kind::choice ? switchAmount : effectSwitchAmount;
            if (change < changeChance (amount, threshold) && rule.positions > 1)
            {
                // Any other position, each as likely.
                const auto current = juce::roundToInt (value - rule.start);
                const auto step = 1 + juce::jmin (rule.positions - 2, (int)(pick * (rule.positions - 1)));
                varied[i] = rule.start + (float)((current + step) % rule.positions);
            }
            break;
        }
        }
    }

    return varied;
}

SoundVariation::Values SoundVariation::read (const QuorbitParameters& parameters)
{
    Values values;
    for (const auto* parameter : parameters.all())
        values.push_back (parameter->get());
    return values;
}

void SoundVariation::apply (const QuorbitParameters& parameters, const Values& values)
{
    const auto& list = parameters.all();
    jassert (values.size() == list.size());

    for (size_t i = 0; i < list.size() && i < values.size(); ++i)
    {
        auto* parameter = list[i];
        const auto normalised = parameter->convertTo0to1 (values[i]);
        if (parameter->getValue() == normalised)
            continue;

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}

juce::String SoundVariation::nameOf (const juce::String& sourceName, uint32_t seed)
{
    return sourceName.trimEnd() + " ~v" + juce::String ((juce::uint64)seed);
}
