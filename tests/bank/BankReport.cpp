// Prints the figures the bank's tests hold every factory sound to, one line per sound, from renders of a
// bank file (the factory bank by default): loudness against the bank's median and across the octaves,
// the onset's offset and sub-20 Hz margin, how long a struck C4 rings, and the nearest other sound.
// Usage: quorbit_bank_report [bank.json] [sound name: its four onset renders one by one]
#include "BankMeasures.h"
#include "FactoryBank.h"

#include <cstdio>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<FactorySound> sounds;
    const auto result = FactoryBank::read (juce::File (argc > 1 ? argv[1] : QUORBIT_BANK_FILE), sounds);
    if (result.failed())
    {
        std::fprintf (stderr, "%s\n", result.getErrorMessage().toRawUTF8());
        return 2;
    }

    if (argc > 2)
    {
        for (const auto& sound : sounds)
        {
            if (sound.name != argv[2])
                continue;

            for (const auto& notes : std::vector<std::vector<int>>{{48}, {60}, {72}, {60, 64, 67}})
            {
                auto proc = sound_renders::loaded (FactoryBank::makeState (sound));
                const auto out = sound_renders::play (*proc, notes, 0.0, 0.5, 3.0, 127);
                std::printf ("notes from %d (%d): onset %+.3f, under 20 Hz %.1f dB\n", notes.front(),
                             (int)notes.size(), sound_measures::onsetMean (out, sound_renders::rate),
                             sound_measures::subSonicPeakBelowPeak (out, sound_renders::rate));
            }
        }
        return 0;
    }

    struct Row
    {
        bank_measures::Loudness loudness;
        bank_measures::Onset onset;
        double ring;
        std::vector<float> print;
    };
    std::vector<Row> rows;
    std::vector<double> middles;

    for (const auto& sound : sounds)
    {
        const auto state = FactoryBank::makeState (sound);
        auto proc = sound_renders::loaded (state);
        rows.push_back (
            {bank_measures::loudnessOf (state), bank_measures::onsetOf (state),
             bank_measures::ringTimeOf (state),
             sound_measures::bandLevels (sound_renders::play (*proc, {36, 60, 84}, 0.7, 0.35, 3.0, 114))});
        if (sound.category != "Init")
            middles.push_back (rows.back().loudness.c4);
    }

    const auto median = bank_measures::median (middles);
    std::printf ("bank median at C4, velocity 100 (Init aside): %.1f LUFS\n", median);
    std::printf ("%-22s %-20s %8s %7s %7s %8s %7s %6s  %s\n", "sound", "category", "LU-med", "C3-C4", "C5-C4",
                 "onset", "sub20", "ring", "nearest");

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& r = rows[i];
        float nearest = 1.0e9f;
        size_t other = i;
        for (size_t j = 0; j < rows.size(); ++j)
            if (j != i)
                if (const auto d = sound_measures::spectralDistance (r.print, rows[j].print); d < nearest)
                    nearest = d, other = j;

        std::printf ("%-22s %-20s %+8.1f %+7.1f %+7.1f %+8.3f %7.1f %6.2f  %.1f %s\n",
                     sounds[i].name.toRawUTF8(), sounds[i].category.toRawUTF8(), r.loudness.c4 - median,
                     r.loudness.c3 - r.loudness.c4, r.loudness.c5 - r.loudness.c4, r.onset.worstMean,
                     r.onset.leastSubSonicMargin, r.ring, (double)nearest,
                     other != i ? sounds[other].name.toRawUTF8() : "");
    }

    return 0;
}
