#pragma once

#include "app/PluginProcessor.h"

#include <memory>
#include <vector>

/** A sound played the way a host plays it: a fresh processor at 48 kHz in 256-sample blocks, given a
    saved state, then notes on channel 1. */
namespace sound_renders
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    /** A prepared processor holding the state (a state block as the processor saves it). */
    inline std::unique_ptr<QuorbitProcessor> loaded (const juce::MemoryBlock& state)
    {
        auto proc = std::make_unique<QuorbitProcessor>();
        proc->setRateAndBufferSizeDetails (rate, blockSize);
        proc->prepareToPlay (rate, blockSize);
        proc->setStateInformation (state.getData(), (int)state.getSize());
        return proc;
    }

    /** Notes started every `every` seconds (0: together), each held for `hold`, at a MIDI velocity
        byte, rendered for `seconds`. */
    inline juce::AudioBuffer<float> play (QuorbitProcessor& proc, const std::vector<int>& notes, double every,
                                          double hold, double seconds, int velocity)
    {
        const auto total = (int)(seconds * rate);
        juce::AudioBuffer<float> out (2, total), block (2, blockSize);
        juce::MidiBuffer midi;

        for (int pos = 0; pos < total; pos += blockSize)
        {
            midi.clear();
            int n = 0;
            for (const auto note : notes)
            {
                const auto on = (int)(n++ * every * rate) - pos;
                const auto off = on + (int)(hold * rate);
                if (on >= 0 && on < blockSize)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)velocity), on);
                if (off >= 0 && off < blockSize)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), off);
            }

            const auto samples = std::min (blockSize, total - pos);
            block.setSize (2, samples, false, false, true);
            proc.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, pos, block, c, 0, samples);
        }

        return out;
    }
} // namespace sound_renders
