#include "EffectsChain.h"
#include "EffectKit.h"

#include <algorithm>

void EffectsChain::prepare (double sampleRate, int expectedBlockSize)
{
    // The right side of a mono output's stereo run, sized here so that no block ever allocates it.
    monoScratch.assign ((size_t)std::max (minimumMonoScratch, expectedBlockSize), 0.0f);

    modFx.prepare (sampleRate);
    delay.prepare (sampleRate);
    reverb.prepare (sampleRate);
    tape.prepare (sampleRate);
}

bool EffectsChain::process (float* const* channels, int numChannels, int numSamples, float delaySeconds,
                            const Settings& settings) noexcept
{
    if (numSamples <= 0 || numChannels <= 0)
        return false;

    if (numChannels > 1)
    {
        const bool clipped = processStereo (channels[0], channels[1], numSamples, delaySeconds, settings);

        // Channels past the first two carry nothing, but still pass the clipper.
        return (numChannels > 2 && clipOutput (channels + 2, numChannels - 2, numSamples)) || clipped;
    }

    // Blocks longer than the scratch run in pieces, which gives the same samples as one long run.
    auto* mono = channels[0];
    const auto piece = (int)monoScratch.size();
    bool clipped = false;

    for (int start = 0; start < numSamples; start += piece)
    {
        const auto n = std::min (piece, numSamples - start);
        auto* right = monoScratch.data();
        std::copy (mono + start, mono + start + n, right);

        if (processStereo (mono + start, right, n, delaySeconds, settings))
            clipped = true;

        for (int i = 0; i < n; ++i)
            mono[start + i] = 0.5f * (mono[start + i] + right[i]);
    }

    return clipped;
}

bool EffectsChain::processStereo (float* left, float* right, int numSamples, float delaySeconds,
                                  const Settings& settings) noexcept
{
    // Modulation: its state stands still unless it runs.
    if (settings.modOn && EffectKit::audible (settings.mod.mix))
        modFx.process (left, right, numSamples, settings.mod);

    // Delay: while switched off the lines keep recording.
    delay.process (left, right, numSamples, delaySeconds, settings.delay);

    // Reverb: while it does not run, its tail freezes.
    if (settings.reverbOn && EffectKit::audible (settings.reverb.mix))
        reverb.process (left, right, numSamples, settings.reverb);

    for (int i = 0; i < numSamples; ++i)
        left[i] *= settings.outputGain;

    for (int i = 0; i < numSamples; ++i)
        right[i] *= settings.outputGain;

    tape.process (left, right, numSamples);

    float* const sides[2] = {left, right};
    return clipOutput (sides, 2, numSamples);
}
