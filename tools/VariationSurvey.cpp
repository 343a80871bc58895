// Measures variations across the factory bank: for every sound, ten variations (seeds 1 to 10) at an
// amount (20 % unless given), each on middle C held for a second as the renderer plays it. Prints how far
// each sound's variations stray from its loudness before and after their output level is matched (EBU
// R128; after: as the renderer writes them), their highest peak, and the spectral distance of the two most
// alike (the factory bank tests' measure: a quarter turn of one main knob moves it by about 1 to 3.5 dB, two
// sounds of the bank lie more than 7 dB apart). Usage: quorbit_variation_survey [amount in percent]
#include "app/OfflineRender.h"
#include "app/PluginProcessor.h"
#include "SoundMeasures.h"
#include "SoundRenders.h"

#include <cstdio>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto amount = argc > 1 ? juce::String (argv[1]).getFloatValue() / 100.0f : 0.2f;

    QuorbitProcessor processor;
    const auto& bank = processor.getFactorySounds();
    const SoundVariation variation (processor.parameters);
    const auto take = OfflineRender::loudnessTake();
    double worstMatched = 0.0;
    float highestPeak = 0.0f, closest = 1.0e9f;

    std::printf ("%-20s %-20s %9s %9s %6s %9s\n", "sound", "category", "LU before", "LU after", "peak",
                 "closest");
    for (size_t s = 0; s < bank.size(); ++s)
    {
        processor.setCurrentProgram ((int)s);
        const auto source = SoundVariation::read (processor.parameters);
        const auto target = OfflineRender::loudnessOf (source, take);
        std::vector<std::vector<float>> prints;
        double before = 0.0, after = 0.0;
        float peak = 0.0f, nearest = 1.0e9f;

        for (uint32_t seed = 1; seed <= 10; ++seed)
        {
            const auto varied = variation.vary (source, amount, seed);
            before = std::max (before, std::abs (OfflineRender::loudnessOf (varied, take) - target));
            const auto matched = OfflineRender::matchLoudness (target, varied, processor.parameters, take);
            const auto audio = OfflineRender::renderAtLoudness (target, varied, processor.parameters, take);
            after = std::max (after, std::abs (OfflineRender::loudnessOf (audio, take.sampleRate) - target));
            peak = std::max (peak, audio.getMagnitude (0, audio.getNumSamples()));

            // The phrase the factory bank's sounds are compared on.
            QuorbitProcessor player;
            SoundVariation::apply (player.parameters, matched);
            player.setRateAndBufferSizeDetails (sound_renders::rate, sound_renders::blockSize);
            player.prepareToPlay (sound_renders::rate, sound_renders::blockSize);
            prints.push_back (
                sound_measures::bandLevels (sound_renders::play (player, {36, 60, 84}, 0.7, 0.35, 3.0, 114)));
        }

        for (size_t a = 0; a < prints.size(); ++a)
            for (size_t b = a + 1; b < prints.size(); ++b)
                nearest = std::min (nearest, sound_measures::spectralDistance (prints[a], prints[b]));

        std::printf ("%-20s %-20s %9.2f %9.2f %6.3f %6.2f dB\n", bank[s].name.toRawUTF8(),
                     bank[s].category.toRawUTF8(), before, after, peak, nearest);
        worstMatched = std::max (worstMatched, after);
        highestPeak = std::max (highestPeak, peak);
        closest = std::min (closest, nearest);
    }

    std::printf (
        "whole bank: loudness within %.2f LU of the source, peaks up to %.3f, closest pair %.2f dB apart\n",
        worstMatched, highestPeak, closest);
    return 0;
}
