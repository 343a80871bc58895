/*
 * Drives a QuorbitProcessor straight from a test, with no host around it. A test prepares the
 * processor, sets parameters in their own units, renders blocks into one long buffer and then
 * reduces that buffer to a finite check or a peak. Preparing has to come before rendering, because
 * the render length is worked out from the sample rate the processor holds. The play head stands
 * apart: the test attaches it to the processor itself.
 */
#pragma once

#include "app/PluginProcessor.h"

#include <cmath>
#include <optional>

namespace testing_helpers
{
    /** A host play head whose answers the test chooses. */
    struct FakePlayHead : juce::AudioPlayHead
    {
        // False makes getPosition() return no position at all, which differs from a position whose
        // tempo or ppq is left unset.
        bool hasPosition = true;
        std::optional<double> bpm;
        std::optional<double> ppq;
        bool playing = false;

        juce::Optional<PositionInfo> getPosition() const override
        {
            if (!hasPosition)
                return {};

            PositionInfo info;
            if (bpm)
                info.setBpm (*bpm);
            if (ppq)
                info.setPpqPosition (*ppq);
            info.setIsPlaying (playing);
            return info;
        }
    };

    inline void prepare (QuorbitProcessor& proc, double sampleRate, int blockSize = 512)
    {
        // prepareToPlay() alone does not store the rate in the base class, and render() reads it
        // back through getSampleRate().
        proc.setRateAndBufferSizeDetails (sampleRate, blockSize);
        proc.prepareToPlay (sampleRate, blockSize);
    }

    inline void setParam (QuorbitProcessor& proc, const char* id, float realValue)
    {
        // The id must name an existing parameter, as the pointer is used unchecked.
        auto* p = proc.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
    }

    inline bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (!std::isfinite (buffer.getSample (c, i)))
                    return false;
        return true;
    }

    inline float peak (const juce::AudioBuffer<float>& buffer)
    {
        // Magnitudes are absolute, so negative peaks count too; an empty buffer gives 0.
        float p = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            p = std::max (p, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
        return p;
    }

    /** Renders `seconds` of audio in blocks, with a note-on at the start if a note is given. */
    inline juce::AudioBuffer<float> render (QuorbitProcessor& proc, double seconds, int blockSize = 512,
                                            int note = -1, int channels = 2, float velocity = 1.0f)
    {
        const auto total = (int)std::lround (seconds * proc.getSampleRate());
        juce::AudioBuffer<float> out (channels, total);
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;

        for (int pos = 0; pos < total; pos += blockSize)
        {
            // The last block may be shorter: 48000 samples in blocks of 512 make 93 full blocks
            // and one of 384.
            const auto n = std::min (blockSize, total - pos);
            block.setSize (channels, n, false, false, true);
            midi.clear();
            // Note 0 is a valid MIDI note, so only negative numbers mean no note. No note-off
            // follows, so the note stays held to the end.
            if (pos == 0 && note >= 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), 0);
            proc.processBlock (block, midi);
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, pos, block, c, 0, n);
        }

        return out;
    }
} // namespace testing_helpers
