#include <benchmark/benchmark.h>

#include "PluginProcessor.h"

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    enum class Patch
    {
        defaults,
        comb,
        full
    };

    void setParam (QuorbitProcessor& proc, const char* id, float realValue)
    {
        auto* p = proc.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
    }

    /** Renders blocks at 48 kHz with the given number of notes kept sounding, and reports the real-time
        factor: seconds of audio rendered per second of CPU time. */
    void renderVoices (benchmark::State& state, int notes, Patch patch)
    {
        QuorbitProcessor proc;
        proc.setRateAndBufferSizeDetails (sampleRate, blockSize);
        proc.prepareToPlay (sampleRate, blockSize);

        if (patch != Patch::defaults)
            setParam (proc, "combOn", 1.0f);

        if (patch == Patch::full)
            for (const auto* id : { "modOn", "dlyOn", "rvbOn" })
                setParam (proc, id, 1.0f);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi, none;
        midi.ensureSize (1024);
        int block = 0;

        for (auto _ : state)
        {
            // Strike the notes again before the default decay lets them die, so they all keep sounding.
            if (block++ % 4 == 0)
            {
                midi.clear();
                for (int n = 0; n < notes; ++n)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 40 + n * 5 + (block / 4) % 2, 0.9f), n);
                proc.processBlock (buffer, midi);
            }
            else
            {
                proc.processBlock (buffer, none);
            }

            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters["realtime_factor"] =
            benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
    }
}

BENCHMARK_CAPTURE (renderVoices, oneVoice, 1, Patch::defaults);
BENCHMARK_CAPTURE (renderVoices, eightVoicesDefaultPatch, 8, Patch::defaults);
BENCHMARK_CAPTURE (renderVoices, eightVoicesComb, 8, Patch::comb);
BENCHMARK_CAPTURE (renderVoices, eightVoicesFullPatch, 8, Patch::full);
