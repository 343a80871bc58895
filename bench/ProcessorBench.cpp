#include <benchmark/benchmark.h>

#include "FastMath.h"
#include "PluginProcessor.h"

// The processor as a host runs it: 48 kHz, 256-sample blocks. Every case reports its real-time
// factor, seconds of audio rendered per second of CPU time.

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    void setParam (QuorbitProcessor& proc, const char* id, float realValue)
    {
        auto* p = proc.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
    }

    enum class Patch
    {
        longNotes, // the default sound with a four-second decay, so every struck note keeps sounding
        full,      // the same with the comb, modulation, delay and reverb switched on
        effectsOff,
        effectsOn
    };

    /** Renders blocks with `notes` notes struck together every second (and released after half a
        second); with four-second decays that many voices sound all the time. */
    void render (benchmark::State& state, int notes, Patch patch)
    {
        QuorbitProcessor proc;
        proc.setRateAndBufferSizeDetails (sampleRate, blockSize);
        proc.prepareToPlay (sampleRate, blockSize);

        if (patch == Patch::longNotes || patch == Patch::full)
            setParam (proc, "ampDec", 4000.0f);

        if (patch == Patch::full || patch == Patch::effectsOn)
            for (const auto* id : { "combOn", "modOn", "dlyOn", "rvbOn" })
                setParam (proc, id, 1.0f);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        const auto blocksPerSecond = (int) (sampleRate / blockSize);
        int block = 0;

        for (auto _ : state)
        {
            midi.clear();
            const auto inSecond = block % blocksPerSecond;

            for (int n = 0; n < notes; ++n)
            {
                if (inSecond == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + n * 4, 0.9f), 0);
                else if (inSecond == blocksPerSecond / 2)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 48 + n * 4), 0);
            }

            proc.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            ++block;
        }

        state.counters["realtime_factor"] =
            benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
    }

    void renderBaseline (benchmark::State& state, int notes, Patch patch)
    {
        FastMath::chooseInstructionSet (FastMath::InstructionSet::baseline);
        render (state, notes, patch);
        FastMath::chooseInstructionSet (FastMath::InstructionSet::avx2);
    }
}

BENCHMARK_CAPTURE (render, voices1, 1, Patch::longNotes);
BENCHMARK_CAPTURE (render, voices2, 2, Patch::longNotes);
BENCHMARK_CAPTURE (render, voices4, 4, Patch::longNotes);
BENCHMARK_CAPTURE (render, voices8, 8, Patch::longNotes);
BENCHMARK_CAPTURE (render, fullPatch, 8, Patch::full);
BENCHMARK_CAPTURE (renderBaseline, fullPatchBaselineInstructionSet, 8, Patch::full);
BENCHMARK_CAPTURE (render, idleEffectsOff, 0, Patch::effectsOff);
BENCHMARK_CAPTURE (render, idleEffectsOn, 0, Patch::effectsOn);
