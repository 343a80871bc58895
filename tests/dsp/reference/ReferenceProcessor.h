#pragma once

// The instrument's block frame as it was before the voice bank, the vector kernels and the silence
// skip, driven by the parameters of a live processor so that both render the same patch. Kept in the
// test tree, in its own namespace, as the measure of the fast path.

#include "ReferenceEffects.h"
#include "ReferenceVoice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "app/Parameters.h"

namespace reference
{
    /** The framework's synthesiser with the instrument's heap-free stealing choice. */
    class Synth : public juce::Synthesiser
    {
    public:
        juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel,
                                                  int midiNoteNumber) const override;
        static constexpr int maxVoices = 32;

        /** Remembers each channel's mod wheel for the notes it starts later. */
        void handleController (int midiChannel, int controllerNumber, int controllerValue) override;

        /** The vibrato every voice shares, and the channels' mod wheels, for the voices to read. */
        Shared shared;

    protected:
        /** Renders the voices, then moves the shared vibrato on by the block, as far as the voices moved
         * theirs.
         */
        void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
        using juce::Synthesiser::renderVoices;
    };

    /** Eight scalar voices and the scalar effects chain, reading the parameters of the given tree. */
    class Processor
    {
    public:
        explicit Processor (const QuorbitParameters& parameters);

        void prepare (double sampleRate, int expectedBlockSize);

        /** Renders one block in place: voices, effects, output gain, tape, clipper, mono fold-down. No
            play head: a synchronised delay runs at 120 bpm. Returns true when the clipper saw an overload. */
        bool processBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

        const juce::Synthesiser& getSynth() const noexcept { return synth; }

    private:
        float value (const char* id) const { return tree.getRawParameterValue (id)->load(); }
        void fillVoiceParams() noexcept;
        bool runEffects (float* left, float* right, int numSamples, float delayTime) noexcept;

        const QuorbitParameters& tree;
        ::VoiceParams voiceParams;
        Synth synth;
        ModFx modFx;
        BbdDelay delay;
        AlienVerb reverb;
        TapeWarmth tape;
        double hostBpm = 120.0;
        std::vector<float> monoScratch;
    };
} // namespace reference
