#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "KeyboardNoteQueue.h"
#include "LaserSynth.h"
#include "PanelFeed.h"
#include "Parameters.h"
#include "SoundHistory.h"
#include "dsp/VoiceBank.h"
#include "dsp/effects/EffectsChain.h"
#include "state/FactorySounds.h"

#include <array>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

/** The audio processor: parameters, eight laser voices, the effects chain and the values the panel reads. */
class QuorbitProcessor : public juce::AudioProcessor
{
public:
    QuorbitProcessor();
    ~QuorbitProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int expectedBlockSize) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Number of voices the synthesiser plays, one lamp each on the panel. */
    static constexpr int numVoices = PanelFeed::numVoices;

    /** The 47 parameters, found by id. */
    QuorbitParameters parameters;

    /** The sound's undo history (message thread). */
    SoundHistory history{*this};

    /** The sound as it is now, for the undo history. */
    SoundHistory::Snapshot takeSnapshot() const;

    /** Brings back a sound taken by takeSnapshot, telling the host and the panel of every value. */
    void restoreSnapshot (const SoundHistory::Snapshot&);

    /** What the panel reads: the parameters and the values published once per block. */
    PanelFeed panelFeed{parameters};

    /** Notes from the standalone window's computer keyboard, merged into the next block's MIDI. */
    KeyboardNoteQueue keyboardNotes;

    /** The player's own tempo, which the synchronised echo and the readout follow whenever no host
        gives a tempo (the standalone's); limited to 30 to 300 bpm, and 0 (or anything not a number)
        for none. Set from any thread but the audio thread (a change posts a message); read from any. */
    void setOwnTempo (double bpm);
    double getOwnTempo() const noexcept { return ownTempo.load(); }
    static constexpr double minOwnTempo = 30.0, maxOwnTempo = 300.0;

    /** Tells its listeners on the message thread that the own tempo has changed (the standalone
        saves it with its settings). */
    juce::ChangeBroadcaster ownTempoChanged;

    /** The last usable host tempo, used by the synchronised delay (audio thread). */
    double getHostBpm() const noexcept { return hostBpm; }

    /** One step of the output meter: the block's mean square through a 50 ms smoother. */
    static float smoothMeter (float old, float meanSquare, int numSamples, double sampleRate) noexcept;

    /** The synthesiser, for tests that inspect the voices. */
    const LaserSynth& getSynth() const noexcept { return synth; }

    //==============================================================================
    /** The factory sounds, Init first, in the order of the host's program list and MIDI program change
        (program number plus 128 times the bank, bank select's MSB times 128 plus its LSB). */
    const std::vector<FactorySound>& getFactorySounds() const noexcept { return factorySounds; }

    /** The factory sound loaded, or -1 when the sound is none of them. */
    int getLoadedProgram() const noexcept { return currentProgram.load(); }

    /** The sound now loaded: a factory sound's label, a file's, or an empty one for a state that carried
        none. Not for the audio thread. */
    SoundLabel getSoundLabel() const;

    /** Names the sound now loaded, as a file or a host's state brings it. Not for the audio thread. */
    void setSoundLabel (const SoundLabel&);

    /** True once any parameter has moved away from the sound as it was loaded (a move back clears it).
        Not for the audio thread. */
    bool isSoundEdited() const;

    /** Counts program changes made by MIDI on the audio thread. Those set the parameters' values without
        telling anyone, as the audio thread must; whoever watches this count on the message thread
        (the editor) tells the parameters' listeners and the host. */
    uint32_t getMidiProgramChangeCount() const noexcept
    {
        return midiProgramChanges.load (std::memory_order_acquire);
    }

    /** The editor's scale relative to the panel's design size, saved with the state; 0 until an editor
        has sized itself or a loaded state brought one. Any thread may read it. */
    double getUiScale() const noexcept { return uiScale.load(); }

    /** Records the editor's scale (message thread); anything but a positive finite number is ignored. */
    void setUiScale (double scale) noexcept;

private:
    /** Atomic parameter values, looked up once at construction: one member per id, named as the id. */
    struct ParamRefs
    {
#define QUORBIT_PARAMETER_REF(id) const std::atomic<float>* id = nullptr;
        QUORBIT_PARAMETER_IDS (QUORBIT_PARAMETER_REF)
#undef QUORBIT_PARAMETER_REF
    };

    static ParamRefs findParams (const QuorbitParameters&);
    void fillVoiceParams() noexcept;

    /** Reads the parameters into the voice and effect settings when any of them changed since the
        last look (audio thread): a block in which no control moved reads one counter. */
    void readSettingsIfChanged() noexcept;
    /** What the host says of its transport this block, with anything that is not a usable number left out. */
    struct HostPosition
    {
        double bpm = 0.0; // 0 when the host gives no usable tempo
        double ppq = 0.0;
        bool playing = false;
    };

    HostPosition readHostPosition() const noexcept;
    float resolveDelaySeconds (const HostPosition&) noexcept;
    void publishHostPosition (const HostPosition&) noexcept;
    void countMidi (const juce::MidiBuffer&) noexcept;

    /** The effects' settings for this block, read from the parameters. */
    EffectsChain::Settings effectSettings() const noexcept;

    const ParamRefs params;

    // The saved state: every parameter with its id, in the host's order, and the editor's scale. The
    // scale lives outside the parameter tree so that the editor and a host saving or loading on another
    // thread share nothing but this atomic; the lock keeps saves and loads from interleaving.
    std::vector<juce::RangedAudioParameter*> stateParameters;
    std::vector<std::string> stateIds;
    std::atomic<double> uiScale{0.0};
    juce::CriticalSection stateLock;

    // The factory sounds, and each one's normalised parameter values (in the state's order), made once
    // so that a program change on the audio thread only copies numbers.
    std::vector<FactorySound> factorySounds;
    std::vector<std::vector<float>> programValues;     // normalised, for comparing
    std::vector<std::vector<float>> programRealValues; // in real units, for setting
    std::atomic<int> currentProgram{0};                // the factory sound loaded, or -1
    std::atomic<uint32_t> midiProgramChanges{0};
    int midiBank = 0; // audio thread: the bank select last received

    // The label and values of a sound that is not a factory sound (guarded by stateLock).
    SoundLabel loadedLabel;
    std::vector<float> loadedValues;

    void makePrograms();
    void applyProgram (int index, bool notify);
    void takeMidiProgramChanges (const juce::MidiBuffer&) noexcept;
    std::vector<float> currentValues() const;

    VoiceParams voiceParams;
    EffectsChain::Settings blockEffects; // the effects' settings, read with the voices'
    uint32_t settingsChangeCount = 0;    // the parameters' change count they were read at
    bool settingsRead = false;
    int meterBlockSamples = -1; // the block length blockSeconds and meterSmoothing are for
    float meterSmoothing = 0.0f;
    VoiceBank voiceBank{&voiceParams};
    LaserSynth synth;
    EffectsChain effects;
    double hostBpm = 120.0;
    std::atomic<double> ownTempo{0.0};
    double tempoOf (const HostPosition&) const noexcept;
    double currentSampleRate = 44100.0;

    /** Works out the block's length in seconds and the meters' 50 ms smoothing over it, again only
        when the block length or the rate changed. */
    void noteBlockLength (int numSamples) noexcept;
    float blockSeconds = 0.0f; // the length of a block of meterBlockSamples, in seconds

    /** Moves on a count the panel reads, written by the audio thread alone. */
    static void publishCount (std::atomic<int32_t>& counter, int32_t more) noexcept;

    // Room for the host's events plus the computer keyboard's, sized once so merging never allocates;
    // in the rare block with more host MIDI than that, the keyboard's notes wait for the next block.
    static constexpr int mergedMidiBytes = 8192;
    static constexpr int maxHostMidiBytesToMerge = mergedMidiBytes - 256 * 16;
    juce::MidiBuffer mergedMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorbitProcessor)
};
