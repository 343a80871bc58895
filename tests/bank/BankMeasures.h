#pragma once

#include "SoundMeasures.h"
#include "SoundRenders.h"

#include <algorithm>
#include <vector>

/** The figures a factory sound is held to, from renders of it as a host plays it. */
namespace bank_measures
{
    /** A C3, a C4 and a C5 held for half a second at velocity 100, each rendered for four seconds: their
        largest momentary loudness in LUFS. */
    struct Loudness
    {
        double c3, c4, c5;
    };

    inline Loudness loudnessOf (const juce::MemoryBlock& state)
    {
        const auto at = [&] (int note)
        {
            auto proc = sound_renders::loaded (state);
            return sound_measures::maxMomentaryLoudness (
                sound_renders::play (*proc, {note}, 0.0, 0.5, 4.0, 100), sound_renders::rate);
        };
        return {at (48), at (60), at (72)};
    }

    /** The start of C3, C4, C5 and the C major chord on C4 at velocity 127, held for half a second: the
        largest offset of their first 50 ms, and the smallest distance between the peak of their content
        under 20 Hz and their full-band peak (in dB, negative). */
    struct Onset
    {
        double worstMean, leastSubSonicMargin;
    };

    inline Onset onsetOf (const juce::MemoryBlock& state)
    {
        Onset onset{0.0, 0.0};
        const std::vector<std::vector<int>> playings{{48}, {60}, {72}, {60, 64, 67}};
        bool first = true;

        for (const auto& notes : playings)
        {
            auto proc = sound_renders::loaded (state);
            const auto out = sound_renders::play (*proc, notes, 0.0, 0.5, 3.0, 127);
            const auto mean = sound_measures::onsetMean (out, sound_renders::rate);
            const auto margin = sound_measures::subSonicPeakBelowPeak (out, sound_renders::rate);
            onset.worstMean = std::abs (mean) > std::abs (onset.worstMean) ? mean : onset.worstMean;
            onset.leastSubSonicMargin = first ? margin : std::max (onset.leastSubSonicMargin, margin);
            first = false;
        }

        return onset;
    }

    /** How long a C4 struck at velocity 100 and let go after 0.3 s rings, in seconds, until it is 60 dB
        under its peak (rendered for up to 12 s). */
    inline double ringTimeOf (const juce::MemoryBlock& state)
    {
        auto proc = sound_renders::loaded (state);
        return sound_measures::ringTime (sound_renders::play (*proc, {60}, 0.0, 0.3, 12.0, 100),
                                         sound_renders::rate);
    }

    /** The middle of a set of figures (the mean of the middle two for an even count). */
    inline double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
    }
} // namespace bank_measures
