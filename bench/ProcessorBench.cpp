#include <benchmark/benchmark.h>

#include "dsp/simd/InstructionSet.h"
#include "app/PluginProcessor.h"

// The processor as a host runs it: 48 kHz, in 256-sample blocks and in the 32-sample blocks a player
// sets for low latency (the benchmark's argument). Every case reports its real-time factor, seconds of
// audio rendered per second of CPU time.

namespace
{
    constexpr double sampleRate = 48000.0;

    void setParam (QuorbitProcessor& proc, const char* id, float realValue)
    {
        auto* p = proc.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
    }

    enum class Patch
    {
        longNotes, // the default sound with a 250 ms decay: a struck note sounds for 1.9 s
        full,      // four-second decays with the comb, modulation, delay and reverb switched on
        effectsOff,
        effectsOn
    };

    /** Renders blocks with `notes` notes struck together and released after half a second.

        With the long-notes patch the chord comes every two seconds and each note has ended (after
        1.9 s) before it is struck again, so exactly that many voices sound, 95 % of the time: a
        note struck again while it still rings takes a further voice, which would fill all eight.
        The full patch is the eight-note chord every second with four-second decays: every voice
        sounds all the time, each new chord taking over the voices of the last. */
    void render (benchmark::State& state, int notes, Patch patch)
    {
        const auto blockSize = (int)state.range (0);
        QuorbitProcessor proc;
        proc.setRateAndBufferSizeDetails (sampleRate, blockSize);
        proc.prepareToPlay (sampleRate, blockSize);

        setParam (proc, "ampDec", patch == Patch::full ? 4000.0f : 250.0f);

        if (patch == Patch::full || patch == Patch::effectsOn)
            for (const auto* id : {"combOn", "modOn", "dlyOn", "rvbOn"})
                setParam (proc, id, 1.0f);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        const auto blocksPerChord = (int)((patch == Patch::full ? 1.0 : 2.0) * sampleRate / blockSize);
        const auto blocksHeld = (int)(0.5 * sampleRate / blockSize);
        int block = 0;

        for (auto _ : state)
        {
            midi.clear();
            const auto inChord = block % blocksPerChord;

            for (int n = 0; n < notes; ++n)
            {
                if (inChord == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + n * 4, 0.9f), 0);
                else if (inChord == blocksHeld)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 48 + n * 4), 0);
            }

            proc.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            ++block;
        }

        state.counters["realtime_factor"] = benchmark::Counter (
            (double)state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
    }

    void renderBaseline (benchmark::State& state, int notes, Patch patch)
    {
        FastMath::chooseInstructionSet (FastMath::InstructionSet::baseline);
        render (state, notes, patch);
        FastMath::chooseInstructionSet (FastMath::InstructionSet::avx2);
    }
} // namespace

BENCHMARK_CAPTURE (render, voices1, 1, Patch::longNotes)->Arg (256)->Arg (32);
BENCHMARK_CAPTURE (render, voices2, 2, Patch::longNotes)->Arg (256)->Arg (32);
BENCHMARK_CAPTURE (render, voices4, 4, Patch::longNotes)->Arg (256)->Arg (32);
BENCHMARK_CAPTURE (render, voices8, 8, Patch::longNotes)->Arg (256)->Arg (32);
BENCHMARK_CAPTURE (render, fullPatch, 8, Patch::full)->Arg (256)->Arg (32);
BENCHMARK_CAPTURE (renderBaseline, fullPatchBaselineInstructionSet, 8, Patch::full)->Arg (256)->Arg (32);
BENCHMARK_CAPTURE (render, idleEffectsOff, 0, Patch::effectsOff)->Arg (256)->Arg (32);
BENCHMARK_CAPTURE (render, idleEffectsOn, 0, Patch::effectsOn)->Arg (256)->Arg (32);
