#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "dsp/LaserVoice.h"
#include "state/StateBlock.h"

#include <cmath>
#include <limits>

//==============================================================================
QuorbitProcessor::QuorbitProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this), params (findParams (parameters))
{
    synth.addSound (new LaserSound());

    for (int i = 0; i < numVoices; ++i)
        synth.addLaserVoice (new LaserVoice (voiceBank, i));

    mergedMidi.ensureSize ((size_t)mergedMidiBytes);

    for (auto* parameter : parameters.all())
    {
        stateParameters.push_back (parameter);
        stateIds.push_back (parameter->paramID.toStdString());
    }

    makePrograms();
}

void QuorbitProcessor::makePrograms()
{
    const auto read = FactorySounds::parse (
        FactorySounds::builtInText(),
        [this] (const juce::String& id) { return parameters.getParameter (id); }, factorySounds);

    // The build reads the same bank and refuses a faulty one, so this holds in any built instrument.
    jassert (read.wasOk());

    if (read.failed() || factorySounds.empty() || factorySounds.front().name != "Init")
        factorySounds.insert (factorySounds.begin(),
                              FactorySound{"Init", "Init", "Every control at its default.", {}});

    for (const auto& sound : factorySounds)
    {
        // A parameter the sound leaves alone takes exactly its default, so Init is the fresh instrument;
        // a value the sound sets is settled as a saved state settles it.
        std::vector<float> values, realValues;
        for (auto* parameter : parameters.all())
        {
            auto real = parameter->getDefaultRealValue();
            for (const auto& [id, given] : sound.values)
                if (id == parameter->paramID)
                    real = parameter->convertFrom0to1 (StateBlock::settledValue (*parameter, given));
            realValues.push_back (real);
            values.push_back (parameter->convertTo0to1 (real));
        }
        programValues.push_back (std::move (values));
        programRealValues.push_back (std::move (realValues));
    }

    loadedValues = programValues.front();
}

QuorbitProcessor::~QuorbitProcessor() = default;

QuorbitProcessor::ParamRefs QuorbitProcessor::findParams (const QuorbitParameters& state)
{
    const auto get = [&state] (const char* id)
    {
        const auto* value = state.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };

    ParamRefs refs;
#define QUORBIT_FIND_PARAMETER(id) refs.id = get (ParamId::id);
    QUORBIT_PARAMETER_IDS (QUORBIT_FIND_PARAMETER)
#undef QUORBIT_FIND_PARAMETER
    return refs;
}

const juce::String QuorbitProcessor::getName() const
{
    return "Brakvoll: Quorbit!";
}
double QuorbitProcessor::getTailLengthSeconds() const
{
    return 12.0;
}
bool QuorbitProcessor::acceptsMidi() const
{
    return true;
}
bool QuorbitProcessor::producesMidi() const
{
    return false;
}
bool QuorbitProcessor::isMidiEffect() const
{
    return false;
}
juce::AudioProcessorEditor* QuorbitProcessor::createEditor()
{
    return new QuorbitEditor (*this);
}
bool QuorbitProcessor::hasEditor() const
{
    return true;
}
int QuorbitProcessor::getNumPrograms()
{
    return (int)factorySounds.size();
}
int QuorbitProcessor::getCurrentProgram()
{
    return juce::jmax (0, currentProgram.load());
}
void QuorbitProcessor::setCurrentProgram (int index)
{
    if (juce::isPositiveAndBelow (index, (int)factorySounds.size()))
    {
        const juce::ScopedLock lock (stateLock);
        applyProgram (index, true);
    }
}
const juce::String QuorbitProcessor::getProgramName (int index)
{
    if (!juce::isPositiveAndBelow (index, (int)factorySounds.size()))
        return {};

    // Hosts list programs by name alone: the category goes in front, so each sound's kind shows there.
    const auto& sound = factorySounds[(size_t)index];
    return sound.category == sound.name ? sound.name : sound.category + ": " + sound.name;
}
void QuorbitProcessor::changeProgramName (int, const juce::String&) {}

void QuorbitProcessor::applyProgram (int index, bool notify)
{
    const auto& values = programRealValues[(size_t)index];
    const auto& list = parameters.all();

    for (size_t i = 0; i < list.size(); ++i)
    {
        if (values[i] == list[i]->get())
            continue;
        if (notify)
            list[i]->setRealValueNotifyingHost (values[i]);
        else
            list[i]->setRealValue (values[i]);
    }

    currentProgram.store (index);
}

void QuorbitProcessor::takeMidiProgramChanges (const juce::MidiBuffer& midi) noexcept
{
    // The last program change of the block wins and sounds from the block's start: the voices read
    // their settings once per block.
    int chosen = -1;

    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        const auto status = data[0] & 0xf0;

        if (status == 0xb0 && metadata.numBytes >= 3 && (data[1] == 0 || data[1] == 32))
            midiBank = data[1] == 0 ? (data[2] << 7) | (midiBank & 0x7f) : (midiBank & ~0x7f) | data[2];
        else if (status == 0xc0 && metadata.numBytes >= 2)
            chosen = midiBank * 128 + data[1];
    }

    if (chosen >= 0 && chosen < (int)programValues.size())
    {
        applyProgram (chosen, false);
        midiProgramChanges.fetch_add (1, std::memory_order_release);
    }
}

namespace
{
    /** Whether two sets of normalised values are one sound. A value that went through a saved state may
        differ from the one set in its last bits; any move of a control is far larger. */
    bool sameSound (const std::vector<float>& a, const std::vector<float>& b) noexcept
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs (a[i] - b[i]) > 1.0e-6f)
                return false;
        return true;
    }
} // namespace

std::vector<float> QuorbitProcessor::currentValues() const
{
    std::vector<float> values;
    for (auto* parameter : stateParameters)
        values.push_back (parameter->getValue());
    return values;
}

SoundHistory::Snapshot QuorbitProcessor::takeSnapshot() const
{
    SoundHistory::Snapshot snapshot;
    for (auto* parameter : parameters.all())
        snapshot.values.push_back (parameter->get());

    const juce::ScopedLock lock (stateLock);
    snapshot.program = currentProgram.load();
    snapshot.label = loadedLabel;
    snapshot.loadedValues = loadedValues;
    return snapshot;
}

void QuorbitProcessor::restoreSnapshot (const SoundHistory::Snapshot& snapshot)
{
    const juce::ScopedLock lock (stateLock);
    const auto& list = parameters.all();

    for (size_t i = 0; i < list.size() && i < snapshot.values.size(); ++i)
    {
        if (list[i]->get() != snapshot.values[i])
            list[i]->setRealValueNotifyingHost (snapshot.values[i]);
    }

    loadedLabel = snapshot.label;
    loadedValues = snapshot.loadedValues;
    currentProgram.store (snapshot.program);
}

SoundLabel QuorbitProcessor::getSoundLabel() const
{
    if (const auto program = currentProgram.load(); program >= 0)
        return factorySounds[(size_t)program].label();

    const juce::ScopedLock lock (stateLock);
    return loadedLabel;
}

void QuorbitProcessor::setSoundLabel (const SoundLabel& label)
{
    const juce::ScopedLock lock (stateLock);
    loadedLabel = label;
    loadedValues = currentValues();

    // A state that is a factory sound under its own name is that program again.
    int program = -1;
    for (size_t i = 0; i < factorySounds.size(); ++i)
        if (factorySounds[i].label() == label && sameSound (programValues[i], loadedValues))
            program = (int)i;
    currentProgram.store (program);
}

bool QuorbitProcessor::isSoundEdited() const
{
    const auto values = currentValues();

    if (const auto program = currentProgram.load(); program >= 0)
        return !sameSound (values, programValues[(size_t)program]);

    const juce::ScopedLock lock (stateLock);
    return !sameSound (values, loadedValues);
}
void QuorbitProcessor::releaseResources() {}

void QuorbitProcessor::reset()
{
    // A fresh start, as after a host's deactivate and activate: every voice silenced at once, the
    // voices' and effects' lines cleared (preparing again at the same rate allocates nothing new),
    // the meters at rest.
    synth.allNotesOff (0, false);
    prepareToPlay (currentSampleRate, juce::jmax (getBlockSize(), 1));

    for (auto& level : panelFeed.meterLevel)
        level.store (0.0f, std::memory_order_relaxed);

    for (auto& level : panelFeed.voiceLevel)
        level.store (0.0f, std::memory_order_relaxed);
}

bool QuorbitProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void QuorbitProcessor::prepareToPlay (double sampleRate, int expectedBlockSize)
{
    currentSampleRate = sampleRate;
    meterBlockSamples = -1;
    synth.setCurrentPlaybackSampleRate (sampleRate);
    effects.prepare (sampleRate, expectedBlockSize);
}

//==============================================================================
void QuorbitProcessor::readSettingsIfChanged() noexcept
{
    const auto count = parameters.changeCount();

    if (settingsRead && count == settingsChangeCount)
        return;

    settingsRead = true;
    settingsChangeCount = count;
    fillVoiceParams();
    blockEffects = effectSettings();
}

void QuorbitProcessor::fillVoiceParams() noexcept
{
    auto& v = voiceParams;
    const auto& p = params;

    v.waveform = (int32_t)p.wave->load();
    v.fltType = (int32_t)p.fltType->load();
    v.subOn = p.subOn->load() > 0.5f;
    v.sub2On = p.sub2On->load() > 0.5f;
    v.combMix = p.combOn->load() > 0.5f ? p.combMix->load() : 0.0f;

    v.pitch = p.pitch->load();
    v.pitchAmt = p.pitchAmt->load();
    v.pitchTime = p.pitchTime->load();
    v.pitchCurve = p.pitchCurve->load();
    v.zapAmt = p.zapAmt->load();
    v.zapTone = p.zapTone->load();
    v.ampAtk = p.ampAtk->load();
    v.ampDec = p.ampDec->load();
    v.drive = p.drive->load();
    v.subLevel = p.subLevel->load();
    v.combFreq = p.combFreq->load();
    v.combRes = p.combRes->load();
    v.combDamp = p.combDamp->load();
    v.combTrack = p.combTrack->load();
    v.fltCut = p.fltCut->load();
    v.fltRes = p.fltRes->load();
    v.fltTrack = p.fltTrack->load();
    v.bendRange = p.bendRange->load();
    v.vibRate = p.vibRate->load();
    v.hold = p.hold->load();
    v.sweepUp = p.sweepDir->load() > 0.5f;
    v.velSweep = p.velSweep->load();
}

QuorbitProcessor::HostPosition QuorbitProcessor::readHostPosition() const noexcept
{
    HostPosition host;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            // A host's tempo or position that is not a finite number is no tempo or position at all.
            if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm))
                host.bpm = *bpm;

            if (const auto quarterNotes = position->getPpqPosition();
                quarterNotes.hasValue() && std::isfinite (*quarterNotes))
                host.ppq = *quarterNotes;

            host.playing = position->getIsPlaying();
        }
    }

    return host;
}

void QuorbitProcessor::setOwnTempo (double bpm)
{
    const auto next = std::isfinite (bpm) && bpm > 0.0 ? juce::jlimit (minOwnTempo, maxOwnTempo, bpm) : 0.0;

    if (ownTempo.exchange (next) != next)
        ownTempoChanged.sendChangeMessage();
}

double QuorbitProcessor::tempoOf (const HostPosition& host) const noexcept
{
    // A host's usable tempo rules; without one, the player's own, if set.
    return host.bpm > 1.0 ? host.bpm : ownTempo.load (std::memory_order_relaxed);
}

float QuorbitProcessor::resolveDelaySeconds (const HostPosition& host) noexcept
{
    return BbdDelay::resolveSeconds (params.dlySync->load(), params.dlyTime->load(), params.dlyDiv->load(),
                                     hostBpm, tempoOf (host));
}

void QuorbitProcessor::publishHostPosition (const HostPosition& host) noexcept
{
    panelFeed.reportedBpm.store (host.bpm, std::memory_order_relaxed);
    const auto tempo = tempoOf (host);
    panelFeed.effectiveBpm.store (tempo > 1.0 ? tempo : hostBpm, std::memory_order_relaxed);
    panelFeed.ppqPosition.store (host.ppq, std::memory_order_relaxed);
    panelFeed.isPlaying.store (host.playing, std::memory_order_relaxed);
}

void QuorbitProcessor::countMidi (const juce::MidiBuffer& midi) noexcept
{
    int32_t events = 0, noteOns = 0;

    for (const auto metadata : midi)
    {
        ++events;

        if (metadata.numBytes >= 3 && (metadata.data[0] & 0xf0) == 0x90 && metadata.data[2] != 0)
            ++noteOns;
    }

    if (events > 0)
        publishCount (panelFeed.midiEventCount, events);

    if (noteOns > 0)
        publishCount (panelFeed.noteOnCount, noteOns);
}

namespace
{
    // The meters: a 50 ms one-pole advanced once per block by the block's length, so a meter moves the
    // same whatever block size the host uses.
    float meterFactor (int numSamples, double sampleRate) noexcept
    {
        return (float)std::exp (-numSamples / (0.05 * sampleRate));
    }

    float stepMeter (float old, float meanSquare, float factor) noexcept
    {
        return meanSquare + (old - meanSquare) * factor;
    }
} // namespace

void QuorbitProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    buffer.clear();
    noteBlockLength (numSamples);

    if (!hostMidi.isEmpty())
        takeMidiProgramChanges (hostMidi);

    readSettingsIfChanged();

    // Notes from the standalone window's keyboard join the host's events, in a buffer sized in advance.
    auto* midi = &hostMidi;

    if (!keyboardNotes.isEmpty() && hostMidi.data.size() <= maxHostMidiBytesToMerge)
    {
        mergedMidi.clear();
        mergedMidi.addEvents (hostMidi, 0, -1, 0);
        keyboardNotes.popInto (mergedMidi); // fits: room for a full queue is kept free
        midi = &mergedMidi;
    }

    synth.renderNextBlock (buffer, *midi, 0, numSamples);

    // The delay time is resolved every block, whether or not anything runs.
    const auto host = readHostPosition();
    const auto delayTime = resolveDelaySeconds (host);

    if (numSamples > 0 && numChannels > 0)
    {
        if (effects.process (buffer.getArrayOfWritePointers(), numChannels, numSamples, delayTime,
                             blockEffects))
            panelFeed.clipFlag.store (true, std::memory_order_relaxed);

        const int channelFor[2] = {0, juce::jmin (numChannels, 2) - 1};
        const auto smoothing = meterSmoothing;

        for (int side = 0; side < 2; ++side)
        {
            const auto* data = buffer.getReadPointer (channelFor[side]);
            float sum = 0.0f;

            for (int i = 0; i < numSamples; ++i)
                sum += data[i] * data[i];

            const auto meanSquare = sum / (float)numSamples;
            const auto old = panelFeed.meterLevel[(size_t)side].load (std::memory_order_relaxed);
            panelFeed.meterLevel[(size_t)side].store (stepMeter (old, meanSquare, smoothing),
                                                      std::memory_order_relaxed);
        }
    }

    for (int i = 0; i < juce::jmin (synth.getNumVoices(), numVoices); ++i)
    {
        // (A voice is active while it plays a note.)
        if (auto* voice = synth.getLaserVoice (i))
            panelFeed.voiceLevel[(size_t)i].store (
                voice->getCurrentlyPlayingNote() >= 0 ? voice->getLevel() : 0.0f, std::memory_order_relaxed);
    }

    countMidi (*midi);

    panelFeed.modPhase.store ((float)effects.modFx.lfoPhase, std::memory_order_relaxed);
    panelFeed.delaySeconds.store (BbdDelay::limitSeconds (delayTime), std::memory_order_relaxed);
    publishHostPosition (host);

    panelFeed.blockSeconds.store (blockSeconds, std::memory_order_relaxed);
    publishCount (panelFeed.blockCounter, 1);
}

EffectsChain::Settings QuorbitProcessor::effectSettings() const noexcept
{
    EffectsChain::Settings settings;
    settings.modOn = params.modOn->load() > 0.5f;
    settings.mod = {(int)params.modMode->load(), params.modRate->load(), params.modDepth->load(),
                    params.modMix->load()};
    settings.delay.feedback = params.dlyFb->load();
    settings.delay.colour = params.dlyColor->load();
    settings.delay.wow = params.dlyWow->load();
    settings.delay.on = params.dlyOn->load() > 0.5f;
    settings.delay.mix = settings.delay.on ? params.dlyMix->load() : 0.0f;
    settings.reverbOn = params.rvbOn->load() > 0.5f;
    settings.reverb = {params.rvbSize->load(), params.rvbDecay->load(), params.rvbMetal->load(),
                       params.rvbMix->load()};
    settings.outputGain = juce::Decibels::decibelsToGain (params.outGain->load());
    return settings;
}

float QuorbitProcessor::smoothMeter (float old, float meanSquare, int numSamples, double sampleRate) noexcept
{
    return stepMeter (old, meanSquare, meterFactor (numSamples, sampleRate));
}

void QuorbitProcessor::noteBlockLength (int numSamples) noexcept
{
    if (numSamples != meterBlockSamples)
    {
        meterBlockSamples = numSamples;
        meterSmoothing = meterFactor (numSamples, currentSampleRate);
        blockSeconds = (float)(numSamples / currentSampleRate);
    }
}

void QuorbitProcessor::publishCount (std::atomic<int32_t>& counter, int32_t more) noexcept
{
    // Only the audio thread writes the counts, so a plain load and store moves them, without the
    // locked read-modify-write of a fetch_add.
    // Added as unsigned, so that after two billion blocks the count wraps as a fetch_add would.
    const auto next = (uint32_t)counter.load (std::memory_order_relaxed) + (uint32_t)more;
    counter.store ((int32_t)next, std::memory_order_relaxed);
}

//==============================================================================
void QuorbitProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);
    std::vector<std::pair<std::string, double>> values;

    // The value each parameter holds is the one the audio thread reads: its normalised form in real units.
    for (size_t i = 0; i < stateParameters.size(); ++i)
        values.emplace_back (stateIds[i],
                             (double)stateParameters[i]->convertFrom0to1 (stateParameters[i]->getValue()));

    // The sound's label goes with it, so a file or a host's project names what it holds.
    const auto label = getSoundLabel();
    StateBlock::write (destData, uiScale.load(),
                       {label.name.toStdString(), label.category.toStdString(), label.about.toStdString()},
                       std::move (values));
}

void QuorbitProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;

    const auto document = StateBlock::read (data, (size_t)sizeInBytes, stateIds);

    if (!document.has_value())
        return;

    const juce::ScopedLock lock (stateLock);

    for (size_t i = 0; i < stateParameters.size(); ++i)
    {
        auto& parameter = *stateParameters[i];
        const auto& entry = document->entries[i];

        // A parameter the document leaves out keeps its value, and so does one whose value is not a
        // number (which would reach the sound as NaN); one named without a value returns to its default.
        auto target = (double)parameter.convertFrom0to1 (parameter.getValue());

        if (entry.named && !entry.hasValue)
            target = parameter.convertFrom0to1 (parameter.getDefaultValue());
        else if (entry.named && !std::isnan (entry.value))
            target = entry.value;

        // Every parameter is settled, the kept ones too, so that the next save reloads to exactly this.
        const auto normalised = StateBlock::settledValue (parameter, target);

        if (normalised != parameter.getValue())
            parameter.setValueNotifyingHost (normalised);
    }

    // A state names its sound. One that holds exactly a factory sound under that sound's label, or
    // under none (a state from before labels), is that sound; anything else is a sound of its own, not
    // edited as loaded.
    const auto& stored = document->label;
    const auto utf8 = [] (const std::string& text)
    { return juce::String::fromUTF8 (text.data(), (int)text.size()); };
    loadedLabel = {utf8 (stored.name), utf8 (stored.category), utf8 (stored.about)};
    loadedValues = currentValues();
    int program = -1;
    for (size_t i = 0; i < programValues.size() && program < 0; ++i)
        if ((stored.empty() || factorySounds[i].label() == loadedLabel) &&
            sameSound (programValues[i], loadedValues))
            program = (int)i;
    currentProgram.store (program);

    // The scale of an open editor, or one already set, wins over a stored one: a stored scale applies
    // only until the first editor has sized itself. It is kept at the precision the editor stores.
    if (document->scale.has_value())
    {
        const auto storedScale =
            (double)(float)juce::jlimit ((double)std::numeric_limits<float>::min(),
                                         (double)std::numeric_limits<float>::max(), *document->scale);
        auto none = 0.0;
        uiScale.compare_exchange_strong (none, storedScale);
    }
}

void QuorbitProcessor::setUiScale (double scale) noexcept
{
    if (std::isfinite (scale) && scale > 0.0)
        uiScale.store (scale);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorbitProcessor();
}
