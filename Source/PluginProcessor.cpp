/*
 * Turns MIDI notes into sound: a parameter table feeds the synth's voices, and their output runs
 * in place through modulation, delay, reverb, gain, tape stage and clipper. For every block,
 * processBlock copies the voice settings first, renders the synth, runs the effects, then
 * publishes meters, voice levels and host timing through relaxed atomics. prepareToPlay has to
 * come before the first block, since the meters and block timing divide by the sample rate it
 * stores. Saving and loading go through StateBlock under one lock and rely on stateParameters and
 * stateIds sharing the same order.
 */
#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateBlock.h"

#include <cmath>
#include <limits>

//==============================================================================
namespace ParamText
{
    // Rounds to a whole percent and does not clamp: 0.476 reads "48 %", a feedback of 1.25 reads
    // "125 %" and a tracking of -1 reads "-100 %".
    juce::String percent (float v) { return juce::String (juce::roundToInt (v * 100.0f)) + " %"; }

    juce::String time (float ms)
    {
        // 380 ms reads "380.0 ms", while 1500 ms is divided by 1000 and reads "1.50 s".
        return ms < 1000.0f ? juce::String (ms, 1) + " ms" : juce::String (ms / 1000.0f, 2) + " s";
    }

    juce::String frequency (float hz)
    {
        return hz < 1000.0f ? juce::String (hz, 1) + " Hz" : juce::String (hz / 1000.0f, 2) + " kHz";
    }

    juce::String semitones (float st) { return juce::String (st, 1) + " st"; }
    juce::String decibels (float db) { return juce::String (db, 1) + " dB"; }
    juce::String plain (float v) { return juce::String (v, 2); }
    juce::String rate (float hz) { return juce::String (hz, 2) + " Hz"; }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Rule = juce::String (*) (float);

    // Adapts one of the plain text functions to the signature JUCE expects. The ignored int is the
    // maximum text length. The rule is captured by value because the attributes outlive this call.
    const auto textAttributes = [] (Rule rule)
    {
        return juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [rule] (float value, int) { return rule (value); });
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The interval of 0 leaves the range continuous. A skew below 1 gives the low end more of the
    // travel: Cutoff, 40 to 18000 with skew 0.3, sits at about 1822 Hz at half travel, as 40 +
    // 17960 * 0.5^(1/0.3).
    const auto addFloat = [&] (const char* id, const char* name, float min, float max, float skew, float def, Rule rule)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                                 juce::NormalisableRange<float> (min, max, 0.0f, skew),
                                                                 def, textAttributes (rule)));
    };

    const auto addSwitch = [&] (const char* id, const char* name, bool def)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, def));
    };

    // The parameter's value is the index into the labels, so inserting or reordering labels
    // changes what an already saved index selects.
    const auto addChoice = [&] (const char* id, const char* name, const juce::StringArray& labels, int def)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, labels, def));
    };

    using namespace ParamText;

    // The ids from here on are looked up again by text in findParams and are also the names used
    // in saved state, so renaming one means changing findParams too and leaves old saves without a
    // match.
    addChoice ("wave", "Wave", { "Saw", "Square", "Triangle" }, 0);
    addFloat ("pitch", "Pitch", -24.0f, 24.0f, 1.0f, 0.0f, semitones);
    addFloat ("pitchAmt", "Pitch Sweep", 0.0f, 96.0f, 1.0f, 15.7f, semitones);
    addFloat ("pitchTime", "Pitch Time", 0.5f, 4000.0f, 0.35f, 197.4f, time);
    addFloat ("pitchCurve", "Pitch Curve", 0.5f, 8.0f, 0.5f, 2.16f, plain);
    addFloat ("zapAmt", "Zap Amount", 0.0f, 1.0f, 1.0f, 0.63f, percent);
    addFloat ("zapTone", "Zap Tone", 500.0f, 12000.0f, 0.3f, 4750.0f, frequency);
    addFloat ("ampAtk", "Attack", 0.1f, 50.0f, 0.35f, 1.3f, time);
    addFloat ("ampDec", "Decay", 10.0f, 4000.0f, 0.35f, 74.0f, time);
    addFloat ("drive", "Drive", 0.0f, 1.0f, 1.0f, 0.68f, percent);
    addSwitch ("subOn", "Sub -1 Oct", true);
    addSwitch ("sub2On", "Sub -2 Oct", false);
    addFloat ("subLevel", "Sub Level", 0.0f, 1.0f, 1.0f, 0.76f, percent);
    addSwitch ("combOn", "Comb On", false);
    addFloat ("combMix", "Comb Mix", 0.0f, 1.0f, 1.0f, 0.44f, percent);
    addFloat ("combFreq", "Comb Freq", 25.0f, 5000.0f, 0.3f, 190.6f, frequency);
    addFloat ("combRes", "Comb Res", 0.0f, 1.1f, 1.0f, 0.49f, percent);
    addFloat ("combDamp", "Comb Damp", 0.0f, 1.0f, 1.0f, 0.7f, percent);
    addFloat ("combTrack", "Comb Track", -1.0f, 1.0f, 1.0f, 0.47f, percent);
    addChoice ("fltType", "Filter Type", { "Low-Pass", "Band-Pass" }, 0);
    addFloat ("fltCut", "Cutoff", 40.0f, 18000.0f, 0.3f, 3170.0f, frequency);
    addFloat ("fltRes", "Resonance", 0.0f, 1.0f, 1.0f, 0.51f, percent);
    addFloat ("fltTrack", "Filter Track", 0.0f, 1.0f, 1.0f, 0.58f, percent);
    addSwitch ("modOn", "Mod On", false);
    addChoice ("modMode", "Mod Mode", { "Chorus", "Flanger" }, 0);
    addFloat ("modRate", "Mod Rate", 0.05f, 15.0f, 0.4f, 2.64f, rate);
    addFloat ("modDepth", "Mod Depth", 0.0f, 1.0f, 1.0f, 0.04f, percent);
    addFloat ("modMix", "Mod Mix", 0.0f, 1.0f, 1.0f, 0.87f, percent);
    addSwitch ("dlyOn", "Delay On", false);
    addSwitch ("dlySync", "Delay Sync", true);
    // The labels run from shortest to longest note length; default index 4 is "1/8".
    addChoice ("dlyDiv", "Delay Division", { "1/32", "1/16", "1/8T", "1/16D", "1/8", "1/4T", "1/8D", "1/4", "1/2" }, 4);
    addFloat ("dlyTime", "Delay Time", 20.0f, 2000.0f, 0.35f, 380.0f, time);
    addFloat ("dlyFb", "Delay Feedback", 0.0f, 1.25f, 1.0f, 0.45f, percent);
    addFloat ("dlyColor", "Delay Color", 500.0f, 12000.0f, 0.3f, 3500.0f, frequency);
    addFloat ("dlyWow", "Delay Wow", 0.0f, 1.0f, 1.0f, 0.25f, percent);
    addFloat ("dlyMix", "Delay Mix", 0.0f, 1.0f, 1.0f, 0.3f, percent);
    addSwitch ("rvbOn", "Reverb On", false);
    addFloat ("rvbMix", "Reverb Mix", 0.0f, 1.0f, 1.0f, 0.6f, percent);
    addFloat ("rvbSize", "Reverb Size", 0.0f, 1.0f, 1.0f, 0.08f, percent);
    addFloat ("rvbDecay", "Reverb Decay", 0.0f, 1.0f, 1.0f, 0.22f, percent);
    addFloat ("rvbMetal", "Reverb Metal", 0.0f, 1.0f, 1.0f, 0.73f, percent);
    addFloat ("outGain", "Output", -24.0f, 12.0f, 1.0f, 0.0f, decibels);

    return layout;
}

//==============================================================================
juce::SynthesiserVoice* LaserSynth::findVoiceToSteal (juce::SynthesiserSound* sound, int, int midiNoteNumber) const
{
    // Chooses the voice that gives way to a new note. One pass sorts the usable voices by age and
    // finds the lowest and highest notes still held; the searches below then go from the least to
    // the most noticeable loss, taking the oldest match each time.
    std::array<juce::SynthesiserVoice*, maxVoices> usable {};
    int count = 0;
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        // The count check keeps the writes below inside the fixed array.
        if (count == maxVoices || ! voice->canPlaySound (sound))
            continue;

        // Keep the candidates oldest first.
        int position = count++;
        // Insertion step: younger voices move up one slot until the new one fits. Start times 5,
        // 2, 8 give [5], then [2, 5], then [2, 5, 8]. Voices of equal age keep the order they were
        // met in.
        while (position > 0 && voice->wasStartedBefore (*usable[(size_t) position - 1]))
        {
            usable[(size_t) position] = usable[(size_t) position - 1];
            --position;
        }
        usable[(size_t) position] = voice;

        // A note kept by its key or by a pedal counts as held here; a voice in its release tail
        // can become neither low nor top. On equal notes the first one met stays.
        if (! voice->isPlayingButReleased())
        {
            const auto note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    // With one note held, the lowest note is the one protected.
    if (top == low)
        top = nullptr;

    // The list is sorted by age, so the first match is also the oldest; null means that no
    // candidate fits and the next rule is tried.
    const auto oldestWhere = [&] (auto&& wanted) -> juce::SynthesiserVoice*
    {
        for (int i = 0; i < count; ++i)
            if (wanted (usable[(size_t) i]))
                return usable[(size_t) i];
        return nullptr;
    };

    // With top cleared to null, the second test is true for any voice and only low is shielded.
    const auto unprotected = [&] (juce::SynthesiserVoice* v) { return v != low && v != top; };

    // A repeated note replaces its own earlier voice, even if that is the lowest or highest one,
    // so the same pitch does not pile up.
    if (auto* found = oldestWhere ([&] (auto* v) { return v->getCurrentlyPlayingNote() == midiNoteNumber; }))
        return found;

    if (auto* found = oldestWhere ([&] (auto* v) { return unprotected (v) && v->isPlayingButReleased(); }))
        return found;

    // Released voices were ruled out just above, so a sounding voice found here has its key up and
    // is held by a pedal.
    if (auto* found = oldestWhere ([&] (auto* v) { return unprotected (v) && ! v->isKeyDown(); }))
        return found;

    if (auto* found = oldestWhere (unprotected))
        return found;

    // Reached when only protected voices are left. With 40 and 64 held on two voices, 64 is given
    // up and the bass note stays. The result is null if no voice can play the sound.
    return top != nullptr ? top : low;
}

void LaserSynth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // The synth calls this for each stretch between MIDI events, so it can run several times per
    // block with different start samples. It sorts the voices by lane, renders them with one call
    // to the bank and then ends the notes the bank reports as finished.
    if (buffer.getNumChannels() < 1 || numSamples <= 0)
        return;

    // Every sounding voice of one bank renders in the same call; the bank is the first voice's.
    std::array<LaserVoice*, VoiceBank::numLanes> byLane {};
    VoiceBank* bank = nullptr;
    uint32_t sounding = 0, released = 0;

    for (auto* voice : voices)
    {
        auto* laser = dynamic_cast<LaserVoice*> (voice);

        // A voice that cannot join the shared call renders by itself: another voice class, another
        // bank, or a lane that is already taken.
        if (laser == nullptr || (bank != nullptr && &laser->getBank() != bank) || byLane[(size_t) laser->getLane()] != nullptr)
        {
            voice->renderNextBlock (buffer, startSample, numSamples);
            continue;
        }

        // Idle voices are entered as well; they fix the bank and fill their lane but set no bit
        // below.
        bank = &laser->getBank();
        byLane[(size_t) laser->getLane()] = laser;

        if (laser->isVoiceActive() && laser->getSampleRate() > 0.0)
        {
            // Bit n stands for lane n. With lanes 0 and 2 sounding and lane 2 released, sounding
            // is 5 (binary 101) and released is 4 (binary 100), so released is always a subset of
            // sounding.
            sounding |= 1u << laser->getLane();

            if (laser->isReleased())
                released |= 1u << laser->getLane();
        }
    }

    if (bank == nullptr || sounding == 0)
        return;

    sounded = true;
    auto* left = buffer.getWritePointer (0, startSample);
    // Null tells the bank that there is no second channel to write.
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, startSample) : nullptr;
    const auto ended = bank->render (left, right, numSamples, sounding, released);

    // The returned mask uses the same lane bits. A lane without a voice has a null entry in
    // byLane, so render may report only lanes that were passed as sounding.
    for (int lane = 0; lane < VoiceBank::numLanes; ++lane)
        if ((ended & (1u << lane)) != 0)
            byLane[(size_t) lane]->noteEnded();
}

//==============================================================================
QuorbitProcessor::QuorbitProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout()),
      params (findParams (apvts))
{
    // The synth takes ownership of the sound and the voices. The voices share one voiceBank, which
    // is what lets renderVoices handle them in a single call.
    synth.addSound (new LaserSound());

    for (int i = 0; i < numVoices; ++i)
        synth.addVoice (new LaserVoice (voiceBank, i));

    // Reserved here so that merging keyboard notes does not have to allocate on the audio thread.
    mergedMidi.ensureSize ((size_t) mergedMidiBytes);
    // The scratch needs a length even before prepareToPlay: its size is the step of the mono loop
    // in processBlock, and a step of zero would never end.
    monoScratch.resize (minimumMonoScratch);

    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            // Both lists grow together, so index i means the same parameter in each; saving and
            // loading depend on it.
            stateParameters.push_back (ranged);
            stateIds.push_back (ranged->paramID.toStdString());
        }
    }
}

QuorbitProcessor::~QuorbitProcessor() = default;

QuorbitProcessor::ParamRefs QuorbitProcessor::findParams (juce::AudioProcessorValueTreeState& state)
{
    // Looks each id up once, so that the audio thread only loads atomics and compares no strings.
    // The pointers belong to the parameter tree, which must be constructed before this runs and
    // must outlive them.
    const auto get = [&state] (const char* id)
    {
        auto* value = state.getRawParameterValue (id);
        // Catches a misspelt id in debug builds only; in a release build the null would surface at
        // the first load.
        jassert (value != nullptr);
        return value;
    };

    // The values are matched to the fields of ParamRefs by position. They all have the same type,
    // so two swapped entries would compile and quietly cross two controls.
    return { get ("wave"),     get ("pitch"),     get ("pitchAmt"), get ("pitchTime"), get ("pitchCurve"),
             get ("zapAmt"),   get ("zapTone"),   get ("ampAtk"),   get ("ampDec"),    get ("drive"),
             get ("subOn"),    get ("sub2On"),    get ("subLevel"), get ("combOn"),    get ("combMix"),
             get ("combFreq"), get ("combRes"),   get ("combDamp"), get ("combTrack"), get ("fltType"),
             get ("fltCut"),   get ("fltRes"),    get ("fltTrack"), get ("modOn"),     get ("modMode"),
             get ("modRate"),  get ("modDepth"),  get ("modMix"),   get ("dlyOn"),     get ("dlySync"),
             get ("dlyDiv"),   get ("dlyTime"),   get ("dlyFb"),    get ("dlyColor"),  get ("dlyWow"),
             get ("dlyMix"),   get ("rvbOn"),     get ("rvbMix"),   get ("rvbSize"),   get ("rvbDecay"),
             get ("rvbMetal"), get ("outGain") };
}

const juce::String QuorbitProcessor::getName() const { return "Brakvoll: Quorbit!"; }
double QuorbitProcessor::getTailLengthSeconds() const { return 12.0; }
bool QuorbitProcessor::acceptsMidi() const { return true; }
bool QuorbitProcessor::producesMidi() const { return false; }
bool QuorbitProcessor::isMidiEffect() const { return false; }
// The caller owns and deletes the editor.
juce::AudioProcessorEditor* QuorbitProcessor::createEditor() { return new QuorbitEditor (*this); }
bool QuorbitProcessor::hasEditor() const { return true; }
// Some hosts cope badly with a program count of zero, so one fixed program is reported, and
// selecting or renaming it does nothing.
int QuorbitProcessor::getNumPrograms() { return 1; }
int QuorbitProcessor::getCurrentProgram() { return 0; }
void QuorbitProcessor::setCurrentProgram (int) {}
const juce::String QuorbitProcessor::getProgramName (int) { return "Default"; }
void QuorbitProcessor::changeProgramName (int, const juce::String&) {}
void QuorbitProcessor::releaseResources() {}

bool QuorbitProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A disabled output equals neither set and is refused as well.
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void QuorbitProcessor::prepareToPlay (double sampleRate, int expectedBlockSize)
{
    // smoothMeter and the block length published by processBlock divide by this rate.
    currentSampleRate = sampleRate;

    // The right side of a mono output's stereo run, sized here so that no block ever allocates it.
    monoScratch.assign ((size_t) juce::jmax (minimumMonoScratch, expectedBlockSize), 0.0f);

    // JUCE's synthesiser stops the sounding notes when the rate changes.
    synth.setCurrentPlaybackSampleRate (sampleRate);
    modFx.prepare (sampleRate);
    delay.prepare (sampleRate);
    reverb.prepare (sampleRate);
    tape.prepare (sampleRate);
}

//==============================================================================
void QuorbitProcessor::fillVoiceParams() noexcept
{
    // Runs once per block before the synth renders, so the voices work with values that hold for
    // the whole block and automation moves in block-sized steps. Each value is loaded separately;
    // the set as a whole is not one atomic snapshot.
    auto& v = voiceParams;
    const auto& p = params;

    // Choice values are stored as floats holding a whole index, so the cast loses nothing.
    v.waveform = (int32_t) p.wave->load();
    v.fltType = (int32_t) p.fltType->load();
    v.subOn = p.subOn->load() > 0.5f;
    v.sub2On = p.sub2On->load() > 0.5f;
    // The comb's switch is folded into its mix: at a mix of 0.44 the voices get 0.44 when it is on
    // and 0 when it is off.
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
}

float QuorbitProcessor::resolveDelaySeconds() noexcept
{
    // Stays 0 when sync is off or when the play head, its position or its tempo is missing;
    // hostBpm is handed over beside it. JUCE allows the play head to be asked only during
    // processBlock, so this must be called from there.
    double tempo = 0.0;

    // The play head is asked only while the delay follows the host.
    if (params.dlySync->load() >= 0.5f)
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
                if (const auto bpm = position->getBpm())
                    tempo = *bpm;

    return BbdDelay::resolveSeconds (params.dlySync->load(), params.dlyTime->load(), params.dlyDiv->load(), hostBpm,
                                     tempo);
}

void QuorbitProcessor::publishHostPosition() noexcept
{
    // Copies the host's timing into atomics, because the play head may not be queried outside the
    // audio callback. Whatever the host leaves out is published as 0 or as not playing.
    double reported = 0.0, ppq = 0.0;
    bool playing = false;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                reported = *bpm;

            if (const auto quarterNotes = position->getPpqPosition())
                ppq = *quarterNotes;

            playing = position->getIsPlaying();
        }
    }

    // The four stores are independent, so a reader on another thread can catch values from two
    // neighbouring blocks.
    reportedBpm.store (reported, std::memory_order_relaxed);
    // A reported 120 is used as it is; 0, which also stands for no report, falls back to hostBpm.
    effectiveBpm.store (reported > 1.0 ? reported : hostBpm, std::memory_order_relaxed);
    ppqPosition.store (ppq, std::memory_order_relaxed);
    isPlaying.store (playing, std::memory_order_relaxed);
}

void QuorbitProcessor::countMidi (const juce::MidiBuffer& midi) noexcept
{
    // Sums in locals first, so each atomic is touched at most once per block and not at all when
    // there is nothing to add.
    int32_t events = 0, noteOns = 0;

    for (const auto metadata : midi)
    {
        ++events;

        // Masking off the low four bits accepts any channel. A note-on with velocity 0 means
        // note-off in MIDI: 90 3C 64 counts as a note, 95 3C 00 does not.
        if (metadata.numBytes >= 3 && (metadata.data[0] & 0xf0) == 0x90 && metadata.data[2] != 0)
            ++noteOns;
    }

    if (events > 0)
        midiEventCount.fetch_add (events, std::memory_order_relaxed);

    if (noteOns > 0)
        noteOnCount.fetch_add (noteOns, std::memory_order_relaxed);
}

void QuorbitProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi)
{
    // Decaying tails sink into denormal numbers, which are very slow on many processors; they are
    // flushed to zero for the length of this call.
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    // There is no input bus, so whatever the host left in the buffer must not reach the output.
    buffer.clear();
    fillVoiceParams();

    // Notes from the standalone window's keyboard join the host's events, in a buffer sized in advance.
    auto* midi = &hostMidi;

    // If the host's events take up too much of the reserved space, the keyboard notes stay queued
    // for a later block, so the merge does not outgrow its buffer.
    if (! keyboardNotes.isEmpty() && hostMidi.data.size() <= maxHostMidiBytesToMerge)
    {
        mergedMidi.clear();
        // A length of -1 takes the events through to the end of the host's buffer, with their
        // positions unchanged.
        mergedMidi.addEvents (hostMidi, 0, -1, 0);
        keyboardNotes.popInto (mergedMidi);  // fits: room for a full queue is kept free
        midi = &mergedMidi;
    }

    synth.renderNextBlock (buffer, *midi, 0, numSamples);

    // The delay time is resolved every block, whether or not anything runs.
    const auto delayTime = resolveDelaySeconds();

    if (numSamples > 0 && numChannels > 0)
    {
        if (numChannels > 1)
        {
            if (runEffects (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples, delayTime))
                clipFlag.store (true, std::memory_order_relaxed);

            // Channels past the first two carry nothing, but still pass the clipper.
            if (numChannels > 2 && clipOutput (buffer.getArrayOfWritePointers() + 2, numChannels - 2, numSamples))
                clipFlag.store (true, std::memory_order_relaxed);
        }
        else
        {
            // A mono output hears the stereo instrument folded down: the chain runs in stereo on a
            // scratch right channel (the voices put the same signal on both sides), and the output
            // is the mean of the two sides after the clipper. Blocks longer than the scratch run in
            // pieces, which gives the same samples as one long run.
            auto* mono = buffer.getWritePointer (0);
            // With a scratch of 4096, a block of 10000 runs as 4096, 4096 and 1808 samples.
            const auto piece = (int) monoScratch.size();

            for (int start = 0; start < numSamples; start += piece)
            {
                const auto n = juce::jmin (piece, numSamples - start);
                auto* right = monoScratch.data();
                std::copy (mono + start, mono + start + n, right);

                if (runEffects (mono + start, right, n, delayTime))
                    clipFlag.store (true, std::memory_order_relaxed);

                for (int i = 0; i < n; ++i)
                    mono[start + i] = 0.5f * (mono[start + i] + right[i]);
            }
        }

        // Stereo and wider outputs meter channels 0 and 1; mono gives { 0, 0 }, so both meters
        // show the same signal.
        const int channelFor[2] = { 0, juce::jmin (numChannels, 2) - 1 };

        for (int side = 0; side < 2; ++side)
        {
            const auto* data = buffer.getReadPointer (channelFor[side]);
            float sum = 0.0f;

            for (int i = 0; i < numSamples; ++i)
                sum += data[i] * data[i];

            // The meters hold mean squares, not amplitudes: a constant 0.5 settles at 0.25. The
            // sample count cannot be zero here because of the enclosing check.
            const auto meanSquare = sum / (float) numSamples;
            const auto old = meterLevel[(size_t) side].load (std::memory_order_relaxed);
            meterLevel[(size_t) side].store (smoothMeter (old, meanSquare, numSamples, currentSampleRate),
                                             std::memory_order_relaxed);
        }
    }

    // The limit keeps the index valid for both the synth's voices and the voiceLevel array. An
    // idle voice publishes 0 and not its last level.
    for (int i = 0; i < juce::jmin (synth.getNumVoices(), numVoices); ++i)
    {
        if (auto* voice = dynamic_cast<LaserVoice*> (synth.getVoice (i)))
            voiceLevel[(size_t) i].store (voice->isVoiceActive() ? voice->getLevel() : 0.0f,
                                          std::memory_order_relaxed);
    }

    // Counts the buffer that was actually played, so merged keyboard notes are included.
    countMidi (*midi);

    modPhase.store ((float) modFx.lfoPhase, std::memory_order_relaxed);
    // The published time goes through limitSeconds, while the delay itself was given the unlimited
    // value.
    delaySeconds.store (BbdDelay::limitSeconds (delayTime), std::memory_order_relaxed);
    publishHostPosition();

    blockSeconds.store ((float) (numSamples / currentSampleRate), std::memory_order_relaxed);
    // Advances for empty blocks too. The relaxed order means that a new count does not guarantee a
    // reader the other values of the same block.
    blockCounter.fetch_add (1, std::memory_order_relaxed);
}

bool QuorbitProcessor::runEffects (float* left, float* right, int numSamples, float delayTime) noexcept
{
    // Modulation: its state stands still unless it runs.
    if (params.modOn->load() > 0.5f)
    {
        const ModFx::Settings settings { (int) params.modMode->load(), params.modRate->load(),
                                         params.modDepth->load(), params.modMix->load() };

        // A mix this close to zero counts as off, so the modulation's phase pauses just as it does
        // with the switch off.
        if (settings.mix > 0.0001f)
            modFx.process (left, right, numSamples, settings);
    }

    // Delay: while switched off the lines keep recording.
    {
        // Unlike modulation and reverb, the delay is processed without any condition; a gate here
        // would leave gaps in what its lines record.
        BbdDelay::Settings settings;
        settings.feedback = params.dlyFb->load();
        settings.colour = params.dlyColor->load();
        settings.wow = params.dlyWow->load();
        settings.on = params.dlyOn->load() > 0.5f;
        settings.mix = settings.on ? params.dlyMix->load() : 0.0f;

        delay.process (left, right, numSamples, delayTime, settings);
    }

    if (params.rvbOn->load() > 0.5f)
    {
        // Filled by position with four floats: size, decay, metal, mix. A wrong order would still
        // compile.
        const AlienVerb::Settings settings { params.rvbSize->load(), params.rvbDecay->load(),
                                             params.rvbMetal->load(), params.rvbMix->load() };

        if (settings.mix > 0.0001f)
            reverb.process (left, right, numSamples, settings);
    }

    // 0 dB gives 1, -24 dB about 0.063 and +12 dB about 3.98. The gain comes before the tape stage
    // and the clipper, so raising Output also pushes both harder.
    const auto gain = juce::Decibels::decibelsToGain (params.outGain->load());
    juce::FloatVectorOperations::multiply (left, gain, numSamples);
    juce::FloatVectorOperations::multiply (right, gain, numSamples);

    tape.process (left, right, numSamples);

    float* const sides[2] = { left, right };
    // The returned flag is what makes processBlock raise clipFlag.
    return clipOutput (sides, 2, numSamples);
}

float QuorbitProcessor::smoothMeter (float old, float meanSquare, int numSamples, double sampleRate) noexcept
{
    // A 50 ms one-pole advanced once per block by the block's length, so the meter moves the same
    // whatever block size the host uses.
    const auto k = (float) std::exp (-numSamples / (0.05 * sampleRate));
    // k is the share of the old distance that remains. At 48000 Hz a block of 480 samples gives
    // exp(-0.2), about 0.819, so a meter at 0 facing a mean square of 0.25 rises to about 0.045.
    // Two blocks of 240 end at the same value.
    return meanSquare + (old - meanSquare) * k;
}

//==============================================================================
void QuorbitProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Shared with setStateInformation, so a save cannot record a state that is only half loaded.
    const juce::ScopedLock lock (stateLock);
    std::vector<std::pair<std::string, double>> values;

    // The value each parameter holds is the one the audio thread reads: its normalised form in real units.
    for (size_t i = 0; i < stateParameters.size(); ++i)
        values.emplace_back (stateIds[i], (double) stateParameters[i]->convertFrom0to1 (stateParameters[i]->getValue()));

    StateBlock::write (destData, uiScale.load(), std::move (values));
}

void QuorbitProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // This also keeps a negative size from turning into a huge one in the cast below.
    if (sizeInBytes <= 0)
        return;

    // Parsing happens before the lock is taken and before anything changes, so a rejected document
    // leaves the current sound as it was.
    const auto document = StateBlock::read (data, (size_t) sizeInBytes, stateIds);

    if (! document.has_value())
        return;

    const juce::ScopedLock lock (stateLock);

    for (size_t i = 0; i < stateParameters.size(); ++i)
    {
        auto& parameter = *stateParameters[i];
        // Entries are matched by index, in the order of the stateIds passed to read.
        const auto& entry = document->entries[i];

        // A parameter the document leaves out keeps its value, and so does one whose value is not a
        // number (which would reach the sound as NaN); one named without a value returns to its default.
        auto target = (double) parameter.convertFrom0to1 (parameter.getValue());

        // Take Drive, default 0.68, currently at 0.2: left out or NaN it stays at 0.2, named
        // without a value it becomes 0.68, and named with 0.5 it becomes 0.5.
        if (entry.named && ! entry.hasValue)
            target = parameter.convertFrom0to1 (parameter.getDefaultValue());
        else if (entry.named && ! std::isnan (entry.value))
            target = entry.value;

        // Every parameter is settled, the kept ones too, so that the next save reloads to exactly this.
        const auto normalised = StateBlock::settledValue (parameter, target);

        // The host is notified only of real changes, so reloading an identical state causes no
        // automation traffic.
        if (normalised != parameter.getValue())
            parameter.setValueNotifyingHost (normalised);
    }

    // The scale of an open editor, or one already set, wins over a stored one: a stored scale applies
    // only until the first editor has sized itself. It is kept at the precision the editor stores.
    if (document->scale.has_value())
    {
        // The lower limit is the smallest normal positive float, so a stored 0 or negative scale
        // cannot end up as 0, which stands for "not set". The trip through float turns 1.1 into
        // about 1.10000002.
        const auto stored = (double) (float) juce::jlimit ((double) std::numeric_limits<float>::min(),
                                                           (double) std::numeric_limits<float>::max(), *document->scale);
        auto none = 0.0;
        // Stores only if uiScale is still exactly 0, in one atomic step, so a scale set by an
        // editor at the same moment is not overwritten.
        uiScale.compare_exchange_strong (none, stored);
    }
}

void QuorbitProcessor::setUiScale (double scale) noexcept
{
    // Zero, negative, infinite and NaN scales are ignored, which keeps 0 free to mean that no
    // scale has been set. Unlike a loaded scale, a valid one replaces whatever is there.
    if (std::isfinite (scale) && scale > 0.0)
        uiScale.store (scale);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plugin wrapper that calls this takes ownership of the processor.
    return new QuorbitProcessor();
}
