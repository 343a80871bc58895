#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

/** What a sound designer reads off a render: its loudness as the EBU R128 meter gives it (libebur128),
    the offset it starts on, the part of it under 20 Hz, how long it rings, and what sets it apart from
    another sound. Every measure takes the
    render as the instrument wrote it, channel 0 first. */
namespace sound_measures
{
    /** The largest momentary loudness (K-weighted, over 400 ms windows) of a render, in LUFS, read
        every 10 ms. A render quieter than the meter's floor gives -HUGE_VAL. */
    inline double maxMomentaryLoudness (const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto channels = (unsigned)std::min (audio.getNumChannels(), 2);
        const std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> meter (
            ebur128_init (channels, (unsigned long)rate, EBUR128_MODE_M),
            [] (ebur128_state* m) { ebur128_destroy (&m); });

        if (meter == nullptr)
            return -HUGE_VAL;

        const auto hop = (int)(rate / 100.0);
        std::vector<float> frames;
        double loudest = -HUGE_VAL;

        for (int start = 0; start < audio.getNumSamples(); start += hop)
        {
            const auto n = std::min (hop, audio.getNumSamples() - start);
            frames.resize ((size_t)n * channels);
            for (int i = 0; i < n; ++i)
                for (unsigned c = 0; c < channels; ++c)
                    frames[(size_t)i * channels + c] = audio.getSample ((int)c, start + i);

            ebur128_add_frames_float (meter.get(), frames.data(), (size_t)n);

            // The meter answers once it has a full 400 ms window.
            double momentary = -HUGE_VAL;
            if ((start + n) >= (int)(0.4 * rate) &&
                ebur128_loudness_momentary (meter.get(), &momentary) == EBUR128_SUCCESS)
                loudest = std::max (loudest, momentary);
        }

        return loudest;
    }

    /** The mean of channel 0 over the first `seconds`: the offset a render starts on. */
    inline double onsetMean (const juce::AudioBuffer<float>& audio, double rate, double seconds = 0.05)
    {
        const auto n = std::min (audio.getNumSamples(), (int)(seconds * rate));
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += audio.getSample (0, i);
        return n > 0 ? sum / n : 0.0;
    }

    /** How far the peak of channel 0's content under 20 Hz (an eighth-order low-pass: four 20 Hz
        sections, 33 dB down at 32 Hz) lies under its full-band peak, in dB (negative: under). */
    inline double subSonicPeakBelowPeak (const juce::AudioBuffer<float>& audio, double rate)
    {
        juce::IIRFilter sections[4];
        for (auto& section : sections)
            section.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, 20.0, 0.7071));

        double full = 0.0, low = 0.0;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            auto x = audio.getSample (0, i);
            full = std::max (full, (double)std::abs (x));
            for (auto& section : sections)
                x = section.processSingleSampleRaw (x);
            low = std::max (low, (double)std::abs (x));
        }

        return full > 0.0 ? 20.0 * std::log10 (std::max (low, 1.0e-12) / full) : 0.0;
    }

    /** Seconds from the start to the last sample of any channel within `belowPeakDb` of the render's
        peak: how long the sound rings before it is gone. */
    inline double ringTime (const juce::AudioBuffer<float>& audio, double rate, double belowPeakDb = 60.0)
    {
        float peak = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            peak = std::max (peak, audio.getMagnitude (c, 0, audio.getNumSamples()));

        const auto floor = peak * (float)std::pow (10.0, -belowPeakDb / 20.0);
        int last = 0;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = audio.getNumSamples() - 1; i > last; --i)
                if (std::abs (audio.getSample (c, i)) > floor)
                {
                    last = i;
                    break;
                }

        return (double)last / rate;
    }
    /** In-place radix-2 FFT of a power-of-two length. */
    inline void fft (std::vector<std::complex<float>>& x)
    {
        const auto n = x.size();
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (x[i], x[j]);
        }

        for (size_t len = 2; len <= n; len <<= 1)
        {
            const auto step = std::polar (1.0f, -2.0f * juce::MathConstants<float>::pi / (float)len);
            for (size_t i = 0; i < n; i += len)
            {
                std::complex<float> w (1.0f);
                for (size_t k = 0; k < len / 2; ++k, w *= step)
                {
                    const auto a = x[i + k], b = x[i + k + len / 2] * w;
                    x[i + k] = a + b;
                    x[i + k + len / 2] = a - b;
                }
            }
        }
    }

    /** What a listener compares: the level of 20 bands from 50 Hz to 20 kHz (each about 0.43 octave)
        in frames of 43 ms, in dB below the loudest band of the whole render (so loudness alone does not
        count), floored 60 dB down (so inaudible residue does not count). */
    inline std::vector<float> bandLevels (const juce::AudioBuffer<float>& audio, double rate = 48000.0)
    {
        constexpr int frame = 2048, bands = 20;
        std::vector<float> levels;
        std::vector<std::complex<float>> x (frame);

        for (int start = 0; start + frame <= audio.getNumSamples(); start += frame)
        {
            for (int i = 0; i < frame; ++i)
            {
                const auto window =
                    0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float)i / frame);
                x[(size_t)i] = audio.getSample (0, start + i) * window;
            }
            fft (x);

            for (int b = 0; b < bands; ++b)
            {
                const auto low = 50.0 * std::pow (400.0, b / (double)bands);
                const auto high = 50.0 * std::pow (400.0, (b + 1) / (double)bands);
                double energy = 1.0e-12;
                for (auto k = (int)std::ceil (low * frame / rate); k < high * frame / rate && k < frame / 2;
                     ++k)
                    energy += std::norm (x[(size_t)k]);
                levels.push_back ((float)(10.0 * std::log10 (energy)));
            }
        }

        const auto loudest = *std::max_element (levels.begin(), levels.end());
        for (auto& level : levels)
            level = std::max (level - loudest, -60.0f);
        return levels;
    }

    /** The mean difference in dB between two renders' band levels, over the bands and frames where at
        least one of them is heard (so that two short sounds are not made alike by the silence after them). */
    inline float spectralDistance (const std::vector<float>& a, const std::vector<float>& b)
    {
        double sum = 0.0;
        int heard = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            if (std::max (a[i], b[i]) > -60.0f)
            {
                sum += std::abs (a[i] - b[i]);
                ++heard;
            }
        }
        return heard > 0 ? (float)(sum / heard) : 0.0f;
    }

} // namespace sound_measures
