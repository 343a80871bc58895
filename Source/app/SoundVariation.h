#pragma once

#include "Parameters.h"

#include <cstdint>
#include <vector>

/** Variations of a sound: every knob that shapes it turned a seeded random way by up to a chosen share of
    its travel, the way a designer makes ten takes of one laser.

    A sound here is the value of each of the instrument's parameters in real units, in the host's order
    (as QuorbitParameters::all() lists them). The same source, amount and seed give the same variation on
    every machine and in every build: the random numbers come from a small generator written out below, one
    stream per parameter keyed by its id, so a parameter added later changes no other parameter's move.

    - Continuous controls move by a random share of their range within plus or minus the amount; those
      whose range is skewed (frequencies and times, the knobs that turn in octaves) move on a logarithmic
      scale between their ends. A move past an end is folded back from it.
    - Switches and choices change only from an amount of 0.4 on, the more likely the larger the amount;
      the effects' on/off switches only from 0.8.
    - The output level and the playing controls (bend range, vibrato rate) never move, and a sound that
      does not hold (hold at 0: it decays whether or not the key is down, as a zap does) keeps not holding.

    Nothing here renders: OfflineRender::matchLoudness brings a variation's loudness back to its source's. */
class SoundVariation
{
public:
    /** The value of each parameter in real units, in the host's order. */
    using Values = std::vector<float>;

    /** Reads each parameter's range and kind once. */
    explicit SoundVariation (const QuorbitParameters& parameters);

    /** The variation of `source` by `amount` (0 to 1, clamped) with `seed`. An amount of 0 gives the
        source exactly. `source` must hold one value per parameter. */
    Values vary (const Values& source, float amount, uint32_t seed) const;

    /** The current value of each parameter. */
    static Values read (const QuorbitParameters& parameters);

    /** Sets each parameter to its value, as a host's change (each inside a gesture, so hosts record it);
        parameters already at their value are left alone. */
    static void apply (const QuorbitParameters& parameters, const Values& values);

    /** The name a variation of the sound called `sourceName` goes by: "Ray Gun" with seed 7 is
        "Ray Gun ~v7". */
    static juce::String nameOf (const juce::String& sourceName, uint32_t seed);

    /** Amounts from which switches and choices, and then the effects' on/off switches, may change. */
    static constexpr float switchAmount = 0.4f;
    static constexpr float effectSwitchAmount = 0.8f;

private:
    enum class Kind
    {
        fixed,           // never moves
        linear,          // moves evenly across its range
        logarithmic,     // moves in octaves between its ends
        linearUnlessOff, // moves evenly across its range, except from 0, where it stays
        choice,          // a switch or a choice among positions
        effectSwitch,    // an effect's on/off
    };

    struct Rule
    {
        Kind kind = Kind::fixed;
        float start = 0.0f, end = 1.0f, interval = 0.0f;
        int positions = 0;      // for switches and choices
        uint64_t streamKey = 0; // from the parameter's id
    };

    std::vector<Rule> rules;
};
