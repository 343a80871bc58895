/*
 * Plays the whole processor as a host does: parameters are set, MIDI and buffers go through
 * processBlock, and the results are read from the audio, from the getters and from panelFeed, the
 * atomics the audio side publishes for the panel. The fixture prepares its processor at 48 kHz
 * before each test; tests that compare two renderings build processors of their own, so that both
 * start from the same state. Order matters throughout: a published value describes the blocks
 * already run, so each check follows the block it is about. The last part covers programs and
 * changes made between blocks.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"

#include <functional>

using namespace testing_helpers;

namespace
{
    class Processor : public ::testing::Test
    {
    protected:
        QuorbitProcessor proc;
        // Declared after the processor, so it is destroyed before it. Tests that attach it
        // therefore detach it again at their end.
        FakePlayHead playHead;

        void SetUp() override { prepare (proc, 48000.0); }

        // At least one sample is allocated and the buffer then shrunk without reallocating, so a
        // block of 0 samples still has real channel memory behind it. The samples are not cleared
        // first. The MIDI buffer is passed on by reference, and callers clear it before using it
        // again.
        void runBlock (int numSamples, juce::MidiBuffer& midi, int channels = 2)
        {
            juce::AudioBuffer<float> buffer (channels, std::max (numSamples, 1));
            buffer.setSize (channels, numSamples, false, false, true);
            proc.processBlock (buffer, midi);
        }

        void runBlock (int numSamples = 256)
        {
            juce::MidiBuffer none;
            runBlock (numSamples, none);
        }
    };
} // namespace

TEST_F (Processor, AnswersTheHost)
{
    EXPECT_EQ (proc.getName(), "Brakvoll: Quorbit!");
    EXPECT_DOUBLE_EQ (proc.getTailLengthSeconds(), 12.0);
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_EQ (proc.getNumPrograms(), (int)proc.getFactorySounds().size());
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_EQ (proc.getProgramName (0), "Init");
    // One past the last program: the answer is an empty name, not a read beyond the list.
    EXPECT_EQ (proc.getProgramName (proc.getNumPrograms()), "");
    EXPECT_EQ (proc.getTotalNumInputChannels(), 0);
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (proc.supportsDoublePrecisionProcessing());

    juce::AudioProcessor::BusesLayout layout;
    for (const auto& [set, supported] :
         {std::pair{juce::AudioChannelSet::stereo(), true}, std::pair{juce::AudioChannelSet::mono(), true},
          std::pair{juce::AudioChannelSet::create5point1(), false},
          std::pair{juce::AudioChannelSet::disabled(), false}})
    {
        // Only the outputs are filled in, since the instrument has no inputs. Mono and stereo are
        // the accepted layouts; a disabled output is refused as firmly as a surround one.
        layout.outputBuses = {set};
        EXPECT_EQ (proc.checkBusesLayoutSupported (layout), supported) << set.getDescription();
    }
}

TEST_F (Processor, EveryBlockPublishesItsLengthAndCount)
{
    runBlock (480);
    EXPECT_EQ (proc.panelFeed.blockCounter.load(), 1);
    // 480 samples at 48 kHz are 0.01 s.
    EXPECT_FLOAT_EQ (proc.panelFeed.blockSeconds.load(), 0.01f);

    // A block of no samples still plays its MIDI and is counted, but runs no stage.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // Kept to show that the empty block leaves the meter untouched, instead of letting it fall or
    // setting it to zero.
    const auto meterBefore = proc.panelFeed.meterLevel[0].load();
    runBlock (0, midi);

    EXPECT_EQ (proc.panelFeed.blockCounter.load(), 2);
    EXPECT_FLOAT_EQ (proc.panelFeed.blockSeconds.load(), 0.0f);
    EXPECT_EQ (proc.panelFeed.noteOnCount.load(), 1);
    EXPECT_EQ (proc.panelFeed.midiEventCount.load(), 1);
    EXPECT_EQ (proc.panelFeed.meterLevel[0].load(), meterBefore);
    // The voice has started although not one sample was rendered; the next block then makes it
    // heard, which the level checks below rely on.
    EXPECT_TRUE (proc.getSynth().getVoice (0)->isVoiceActive());

    runBlock (480);
    EXPECT_GT (proc.panelFeed.voiceLevel[0].load(), 0.0f);
    EXPECT_GT (proc.panelFeed.meterLevel[0].load(), 0.0f);
}

TEST_F (Processor, CountsMidiEventsAndRealNoteOns)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8)0), 10); // a note-off in disguise
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 20);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 30);
    midi.addEvent (juce::MidiMessage::noteOn (16, 72, (juce::uint8)1), 40);
    runBlock (256, midi);

    // Each of the five messages counts as an event. Only the first and the last are real note-ons:
    // velocity 0 means note-off, while velocity 1 on channel 16 is still a note.
    EXPECT_EQ (proc.panelFeed.midiEventCount.load(), 5);
    EXPECT_EQ (proc.panelFeed.noteOnCount.load(), 2);

    // A block without MIDI adds nothing, and the count is a running total that is not cleared
    // between blocks.
    runBlock (256);
    EXPECT_EQ (proc.panelFeed.midiEventCount.load(), 5);
}

TEST_F (Processor, MeterSmoothingIsTheSameWhateverTheBlockSize)
{
    // A steady full-scale sine has a mean square of 0.5; after 50 ms the meter is at 1 - 1/e of it.
    for (const int blockSize : {1, 32, 100, 480, 2400})
    {
        // The block sizes all divide 2400, so each run covers exactly 50 ms, be it 2400 steps or
        // one. The smoothing has to depend on the block's length: five blocks of 480 each leave
        // exp(-0.2) of the distance, together exp(-1), giving about 0.316. A fixed factor per
        // block would fail.
        float level = 0.0f;
        for (int done = 0; done < 2400; done += blockSize)
            level = QuorbitProcessor::smoothMeter (level, 0.5f, blockSize, 48000.0);

        EXPECT_NEAR (level, 0.5f * (1.0f - std::exp (-1.0f)), 1e-4f) << "block size " << blockSize;
    }
}

TEST_F (Processor, ClippingIsFlaggedAndTheOutputStaysInsideTheClipper)
{
    // Output gain, drive and both sub-octaves are turned up so that eight notes at full velocity
    // are certain to reach the clipper.
    setParam (proc, "outGain", 12.0f);
    setParam (proc, "drive", 1.0f);
    setParam (proc, "subLevel", 1.0f);
    setParam (proc, "sub2On", 1.0f);

    juce::MidiBuffer chord;
    for (const int note : {36, 43, 48, 55, 60, 67, 72, 79})
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);

    juce::AudioBuffer<float> buffer (2, 4800);
    proc.processBlock (buffer, chord);

    EXPECT_TRUE (proc.panelFeed.clipFlag.load());
    // The clipper's ceiling is 0.95; the extra 1e-6 only allows for float rounding.
    EXPECT_LT (peak (buffer), 0.95f + 1e-6f);

    // The flag latches until the panel takes it.
    EXPECT_TRUE (proc.panelFeed.clipFlag.exchange (false));
    // The notes are still held, so it is the lower gain that keeps the next block below clipping.
    // Had the exchange above not cleared the flag, it would still read true here.
    setParam (proc, "outGain", -24.0f);
    runBlock (4800);
    EXPECT_FALSE (proc.panelFeed.clipFlag.load());
}

TEST_F (Processor, SwitchedOffCombIgnoresItsMix)
{
    // Each rendering gets a new processor, so the two differ in nothing but combMix and can be
    // compared sample by sample without a tolerance.
    auto renderWithMix = [] (float mix)
    {
        QuorbitProcessor p;
        prepare (p, 48000.0);
        setParam (p, "combOn", 0.0f);
        setParam (p, "combMix", mix);
        return render (p, 0.2, 512, 60);
    };

    const auto a = renderWithMix (0.0f);
    const auto b = renderWithMix (1.0f);
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << "sample " << i;
}

TEST_F (Processor, DelayTimeFollowsTheKnobOrTheHostTempo)
{
    // Synchronised with no play head: 120 bpm, an eighth note.
    runBlock();
    // A quarter note at 120 bpm lasts 0.5 s, so the default division of an eighth gives 0.25 s.
    // The reported tempo of 0 stands for no tempo from the host.
    EXPECT_FLOAT_EQ (proc.panelFeed.delaySeconds.load(), 0.25f);
    EXPECT_DOUBLE_EQ (proc.panelFeed.effectiveBpm.load(), 120.0);
    EXPECT_DOUBLE_EQ (proc.panelFeed.reportedBpm.load(), 0.0);

    proc.setPlayHead (&playHead);
    playHead.bpm = 90.0;
    playHead.ppq = 12.5;
    playHead.playing = true;
    runBlock();
    // An eighth at 90 bpm: 60 / 90 / 2 = 0.333 s.
    EXPECT_NEAR (proc.panelFeed.delaySeconds.load(), 1.0f / 3.0f, 1e-6f);
    EXPECT_DOUBLE_EQ (proc.getHostBpm(), 90.0);
    EXPECT_DOUBLE_EQ (proc.panelFeed.reportedBpm.load(), 90.0);
    EXPECT_DOUBLE_EQ (proc.panelFeed.ppqPosition.load(), 12.5);
    EXPECT_TRUE (proc.panelFeed.isPlaying.load());

    // The host stops reporting a tempo, then reports a useless one: 90 stays in use.
    playHead.bpm.reset();
    playHead.ppq.reset();
    playHead.playing = false;
    // Three tempos part ways from here on: reportedBpm is what the host says now (0 if nothing),
    // getHostBpm is the last usable tempo taken up, and effectiveBpm is the one in force.
    runBlock();
    EXPECT_DOUBLE_EQ (proc.getHostBpm(), 90.0);
    EXPECT_DOUBLE_EQ (proc.panelFeed.reportedBpm.load(), 0.0);
    EXPECT_DOUBLE_EQ (proc.panelFeed.effectiveBpm.load(), 90.0);
    EXPECT_DOUBLE_EQ (proc.panelFeed.ppqPosition.load(), 0.0);
    EXPECT_FALSE (proc.panelFeed.isPlaying.load());

    playHead.bpm = 1.0;
    runBlock();
    EXPECT_DOUBLE_EQ (proc.getHostBpm(), 90.0);
    // The tempo of 1 is still shown as reported, but it is too low to be taken up and so does not
    // replace the 90.
    EXPECT_DOUBLE_EQ (proc.panelFeed.reportedBpm.load(), 1.0);
    EXPECT_DOUBLE_EQ (proc.panelFeed.effectiveBpm.load(), 90.0);

    // A half note at 40 bpm is three seconds, published at the 2.4 s ceiling.
    playHead.bpm = 40.0;
    // Index 8 is the half note: 60 / 40 * 2 = 3 s, which is above the ceiling.
    setParam (proc, "dlyDiv", 8.0f);
    runBlock();
    EXPECT_FLOAT_EQ (proc.panelFeed.delaySeconds.load(), 2.4f);

    // Free running, the knob rules and the host tempo is not taken up.
    setParam (proc, "dlySync", 0.0f);
    setParam (proc, "dlyTime", 20.0f);
    playHead.bpm = 150.0;
    runBlock();
    EXPECT_FLOAT_EQ (proc.panelFeed.delaySeconds.load(), 0.02f);
    // With sync off the 150 is shown as effective but not remembered, so the last tempo taken up
    // is still 40.
    EXPECT_DOUBLE_EQ (proc.getHostBpm(), 40.0);
    EXPECT_DOUBLE_EQ (proc.panelFeed.effectiveBpm.load(), 150.0);

    // A host without any position reads as no tempo at all.
    playHead.hasPosition = false;
    runBlock();
    EXPECT_DOUBLE_EQ (proc.panelFeed.reportedBpm.load(), 0.0);
    // Falls back to the remembered 40 and not to the 150 seen while free running.
    EXPECT_DOUBLE_EQ (proc.panelFeed.effectiveBpm.load(), 40.0);
    proc.setPlayHead (nullptr);
}

TEST_F (Processor, WithoutAHostTempoTheEchoFollowsThePlayersOwn)
{
    // A short click of a note, echoed once a quarter note later at full mix.
    setParam (proc, "ampDec", 5.0f);
    setParam (proc, "dlyOn", 1.0f);
    setParam (proc, "dlyDiv", 7.0f); // 1/4
    setParam (proc, "dlyFb", 0.0f);
    setParam (proc, "dlyMix", 1.0f);

    // A hostTempo of 0 means that no play head is attached. beatSeconds is where the echo should
    // land.
    struct Case
    {
        double ownTempo, hostTempo, beatSeconds;
    };
    // An own tempo above 300 is held at 300, so 1000 gives the same 0.2 s as 300. In the last case
    // the host's 150 wins over the player's 90. It stands last so that no host tempo has been seen
    // while the player's own is being tested.
    const Case cases[] = {{90.0, 0.0, 60.0 / 90.0}, {300.0, 0.0, 0.2}, {1000.0, 0.0, 0.2}, {90.0, 150.0, 0.4}};

    for (const auto& c : cases)
    {
        proc.setOwnTempo (c.ownTempo);
        playHead.bpm = c.hostTempo;
        proc.setPlayHead (c.hostTempo > 0.0 ? &playHead : nullptr);
        // Clears the notes and echoes of the case before, which would otherwise be taken for this
        // one's.
        proc.reset();

        // Where the echo's energy peaks, after the note itself has died away.
        juce::AudioBuffer<float> block (2, 240);
        double best = 0.0, bestAt = 0.0;
        // 200 blocks of 240 samples make one second in steps of 5 ms, long enough for the slowest
        // echo at 0.667 s. The loudest block after 0.1 s is the echo, because by then the click is
        // gone and no feedback repeats it. The tolerance of 0.02 s is four blocks.
        for (int b = 0; b < 200; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8)120), 0);
            proc.processBlock (block, midi);
            const auto at = b * 240 / 48000.0;
            const auto energy = block.getRMSLevel (0, 0, 240);
            if (at > 0.1 && energy > best)
            {
                best = energy;
                bestAt = at;
            }
        }

        EXPECT_NEAR (bestAt, c.beatSeconds, 0.02) << c.ownTempo << " own, " << c.hostTempo << " host";
        EXPECT_NEAR (proc.panelFeed.effectiveBpm.load(), c.hostTempo > 0.0 ? c.hostTempo : juce::jmin (c.ownTempo, 300.0), 1e-9);
    }

    proc.setOwnTempo (std::numeric_limits<double>::quiet_NaN());
    // A tempo that is not a number is stored as 0, that is, as none set.
    EXPECT_EQ (proc.getOwnTempo(), 0.0);
    proc.setPlayHead (nullptr);
}

TEST_F (Processor, MonoOutputCarriesTheWholeInstrument)
{
    for (const auto& id : {"modOn", "dlyOn", "rvbOn", "combOn"})
        setParam (proc, id, 1.0f);

    const auto mono = render (proc, 0.5, 256, 64, 1);
    EXPECT_TRUE (allFinite (mono));
    EXPECT_GT (peak (mono), 0.01f);
    // There is one channel of sound, yet both meter values must be filled, and with the same
    // number, so the panel does not show one side dead.
    EXPECT_EQ (proc.panelFeed.meterLevel[0].load(), proc.panelFeed.meterLevel[1].load());
}

TEST_F (Processor, MonoOutputIsTheStereoInstrumentFoldedDown)
{
    // Every two-sided stage, with the sides apart (the echo's right side is longer, the chorus's right
    // tap runs ahead): a mono track must hear one echo and the chorus at its stereo balance, that is
    // the mean of the stereo sides, in blocks that are longer than the mono scratch and odd.
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
    };

    const Case cases[] = {
        {"echo", {{"dlyOn", 1.0f}, {"dlySync", 0.0f}, {"dlyTime", 100.0f}, {"dlyMix", 1.0f}}},
        {"chorus", {{"modOn", 1.0f}, {"modMix", 1.0f}, {"modDepth", 0.6f}}},
        {"flanger and reverb", {{"modOn", 1.0f}, {"modMode", 1.0f}, {"rvbOn", 1.0f}}},
        {"everything, loud",
         {{"modOn", 1.0f}, {"dlyOn", 1.0f}, {"rvbOn", 1.0f}, {"combOn", 1.0f}, {"outGain", 12.0f}}},
    };

    // Both processors get the same settings and notes and differ only in the number of channels
    // rendered.
    for (const auto& c : cases)
    {
        QuorbitProcessor stereoProc, monoProc;

        for (auto* p : {&stereoProc, &monoProc})
        {
            prepare (*p, 48000.0, 256);
            for (const auto& [id, value] : c.settings)
                setParam (*p, id, value);
        }

        // Prepared for 256 samples but given 3001, so the block has to be cut up: 11 pieces of 256
        // and a remainder of 185.
        const auto stereo = render (stereoProc, 0.6, 3001, 60, 2);
        const auto mono = render (monoProc, 0.6, 3001, 60, 1);

        // Each mono sample must be the mean of the finished stereo sides. Folding before the
        // clipper would break this in the loud case, since clipping a mean is not the mean of two
        // clipped sides.
        for (int i = 0; i < mono.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (mono.getSample (0, i),
                             0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i)))
                << c.what << " at sample " << i;

        EXPECT_EQ (monoProc.panelFeed.clipFlag.load(), stereoProc.panelFeed.clipFlag.load()) << c.what;
        EXPECT_EQ (monoProc.panelFeed.meterLevel[0].load(), monoProc.panelFeed.meterLevel[1].load())
            << c.what;
    }
}

TEST_F (Processor, VelocityBeyondTheMidiRangePlaysAsFullVelocity)
{
    // A raw note-on whose velocity byte is above 127 plays exactly like velocity 127.
    const auto play = [] (juce::uint8 velocityByte)
    {
        QuorbitProcessor p;
        prepare (p, 48000.0, 256);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        // Built from raw bytes, because the velocity byte has to reach the processor as it is:
        // 0x90 is a note-on on channel 1 and 0x3c is note 60.
        midi.addEvent (juce::MidiMessage (0x90, 0x3c, velocityByte), 0);
        p.processBlock (block, midi);
        return std::pair{block, p.panelFeed.voiceLevel[0].load()};
    };

    const auto [full, fullLevel] = play (0x7f);
    const auto [over, overLevel] = play (0xff);

    EXPECT_LE (overLevel, 1.0f);
    // Compared exactly: 0xff must be brought down to 0x7f before it shapes anything, be it the
    // published level or the sound.
    EXPECT_EQ (overLevel, fullLevel);

    for (int i = 0; i < full.getNumSamples(); ++i)
        ASSERT_EQ (over.getSample (0, i), full.getSample (0, i)) << "at sample " << i;
}

TEST_F (Processor, AnyRateBlockSizeAndSettingGivesFiniteBoundedOutput)
{
    const char* const extremes[] = {"pitch",    "pitchAmt", "drive",   "combRes",  "combTrack",
                                    "fltRes",   "zapAmt",   "dlyFb",   "rvbDecay", "rvbSize",
                                    "modDepth", "outGain",  "subLevel"};

    for (const double rate : {8000.0, 11025.0, 44100.0, 96000.0, 192000.0})
    {
        // The low pass puts every parameter at the bottom of its range, which also switches the
        // effects off; the high pass puts every one at the top, with all switches on.
        for (const bool top : {false, true})
        {
            QuorbitProcessor p;
            // 8192 is the largest block used below, so every block stays within the prepared size.
            prepare (p, rate, 8192);

            for (auto* param : p.getParameters())
                param->setValueNotifyingHost (top ? 1.0f : 0.0f);
            for (const auto& id : extremes)
                p.parameters.getParameter (id)->setValueNotifyingHost (top ? 1.0f : 0.0f);

            juce::MidiBuffer midi;
            // The sizes run on one processor without a reset, so each starts from the filters and
            // echoes the last one left. The note starts again in each block.
            for (const int blockSize : {1, 7, 333, 8192})
            {
                juce::AudioBuffer<float> buffer (2, blockSize);
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (1, top ? 127 : 0, 1.0f), 0);
                p.processBlock (buffer, midi);
                ASSERT_TRUE (allFinite (buffer)) << rate << " Hz, block " << blockSize;
                ASSERT_LT (peak (buffer), 0.95f + 1e-6f);
            }

            const auto tail = render (p, 0.3, 777, 100);
            ASSERT_TRUE (allFinite (tail)) << rate << " Hz";
            ASSERT_LT (peak (tail), 0.95f + 1e-6f);
        }
    }
}

TEST_F (Processor, NinthNoteStealsTheOldestUnprotectedVoice)
{
    juce::MidiBuffer midi;
    // One sample apart, so that the notes have a clear order of age: 48 is the oldest and 55 the
    // youngest. Together they occupy all the voices, and the next note has to steal.
    for (int i = 0; i < 8; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + i, 0.8f), i);
    runBlock (64, midi);

    // The lowest and the highest held notes are protected; the oldest of the rest gives way.
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, 0.8f), 0);
    runBlock (64, midi);

    juce::Array<int> playing;
    for (int i = 0; i < proc.getSynth().getNumVoices(); ++i)
        playing.add (proc.getSynth().getVoice (i)->getCurrentlyPlayingNote());

    // 48 is the oldest of all but also the lowest, and 55 is the highest, so both stay. That makes
    // 49 the oldest voice free to go, and 70 takes its place.
    EXPECT_TRUE (playing.contains (48));
    EXPECT_TRUE (playing.contains (55));
    EXPECT_FALSE (playing.contains (49));
    EXPECT_TRUE (playing.contains (70));
}

TEST_F (Processor, ModulationStandsStillUnlessItRuns)
{
    setParam (proc, "modRate", 10.0f);
    runBlock (480);
    EXPECT_EQ (proc.panelFeed.modPhase.load(), 0.0f); // switched off

    setParam (proc, "modOn", 1.0f);
    setParam (proc, "modMix", 0.0f);
    runBlock (480);
    EXPECT_EQ (proc.panelFeed.modPhase.load(), 0.0f); // on, but mixed out

    setParam (proc, "modMix", 0.5f);
    runBlock (480);
    EXPECT_NEAR (proc.panelFeed.modPhase.load(), 0.1f, 1e-3f); // 480 samples of a 10 Hz LFO at 48 kHz

    setParam (proc, "modOn", 0.0f);
    runBlock (480);
    // Switching off freezes the phase where it was; it neither runs on nor returns to zero.
    EXPECT_NEAR (proc.panelFeed.modPhase.load(), 0.1f, 1e-3f);
}

TEST_F (Processor, DelayRecordsWhileOffAndEchoesOnceSwitchedOn)
{
    // A free-running time and no wow keep the echo at exactly 500 ms, and the short decay makes
    // the note a click whose start is easy to find.
    setParam (proc, "dlySync", 0.0f);
    setParam (proc, "dlyTime", 500.0f);
    setParam (proc, "dlyMix", 1.0f);
    setParam (proc, "dlyWow", 0.0f);
    setParam (proc, "ampDec", 10.0f);

    // A short note with the delay off, then silence, then the delay switched on.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    juce::AudioBuffer<float> buffer (2, 4800);
    proc.processBlock (buffer, midi);
    const auto dry = peak (buffer);
    ASSERT_GT (dry, 0.05f);

    // The start of the note is the first sample above 5 % of its peak. The echo is found with the
    // same threshold, so a lag common to both drops out of the comparison.
    int noteAt = 0;
    while (std::abs (buffer.getSample (0, noteAt)) <= 0.05f * dry)
        ++noteAt;

    const auto quiet = render (proc, 0.2, 480); // 100..300 ms: the note has died
    EXPECT_LT (peak (quiet), 0.01f * dry);

    setParam (proc, "dlyOn", 1.0f);
    const auto echoes = render (proc, 0.3, 480); // 300..600 ms: the echo of the note arrives at 500 ms
    // Gives -1 when no echo is found, which is far enough from the expected position to fail the
    // check.
    const auto firstEchoAt = [&]
    {
        for (int i = 0; i < echoes.getNumSamples(); ++i)
            if (std::abs (echoes.getSample (0, i)) > 0.05f * dry)
                return i;
        return -1;
    }();

    // This rendering begins 300 ms after the first block did, so an echo due at 500 ms arrives 200
    // ms in: 9600 samples plus the note's own offset, give or take 8.
    EXPECT_NEAR (firstEchoAt, 0.2 * 48000 + noteAt, 8);
}

TEST_F (Processor, WheelsActOnTheirOwnChannelAndOnNotesStartedAfterThem)
{
    // A plain patch whose pitch is easy to measure: no sweep, zap, drive, sub-octaves or filter colour.
    for (const auto& [id, value] : {std::pair{"pitchAmt", 0.0f},
                                    {"zapAmt", 0.0f},
                                    {"drive", 0.0f},
                                    {"subLevel", 0.0f},
                                    {"fltCut", 18000.0f},
                                    {"fltRes", 0.0f},
                                    {"fltTrack", 0.0f},
                                    {"ampDec", 4000.0f}})
        setParam (proc, id, value);

    // The wheel is the 14-bit MIDI value with its centre at 8192, the mod wheel runs from 0 to
    // 127, and bend and vibrato are the expected results in semitones. Full bend is 2 because that
    // is the default bend range.
    struct Case
    {
        int noteChannel;
        int wheelChannel;
        int wheel;
        int modWheel;
        double bend, vibrato;
    };
    const Case cases[] = {
        {1, 1, 16383, 0, 2.0, 0.0}, // the wheel set before the note bends it from its start
        {1, 2, 16383, 0, 0.0, 0.0}, // another channel's wheel leaves it alone
        {2, 2, 0, 0, -2.0, 0.0},
        {1, 1, 8192, 127, 0.0, 1.0}, // the mod wheel set before the note swings it a semitone
        {3, 1, 8192, 127, 0.0, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note on " << c.noteChannel << ", wheels on " << c.wheelChannel);
        proc.reset();
        juce::MidiBuffer midi;

        // The wheels stay where the last case left them, as a keyboard's do: centre them first.
        for (int channel = 1; channel <= 3; ++channel)
        {
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, 8192), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 1, 0), 0);
        }

        // Same sample position as the centring events, but added later. The buffer keeps that
        // order, so these values are the ones that stand.
        midi.addEvent (juce::MidiMessage::pitchWheel (c.wheelChannel, c.wheel), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (c.wheelChannel, 1, c.modWheel), 0);
        // The wheels get a block of their own, so they are already in place when the note starts
        // in the next one.
        runBlock (256, midi);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (c.noteChannel, 69, (juce::uint8)100), 0);

        std::vector<float> out;
        juce::AudioBuffer<float> block (1, 512);
        for (int pos = 0; pos < 48000; pos += 512)
        {
            block.clear();
            proc.processBlock (block, midi);
            // Emptied after the first block, or the note would start again with every one.
            midi.clear();
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }

        // The pitch of each cycle from its upward zero crossings on the saw's rising ramp, in semitones
        // from A 440. A crossing counts only after the ramp's low half, so the ringing at the saw's drop,
        // which can brush zero, is not taken for a cycle.
        double low = 1e9, high = -1e9, last = -1.0;
        bool armed = false;
        // The first 4800 samples (100 ms) are skipped, leaving the note's start out of the
        // measurement. What is left, about 0.9 s, holds several swings of the 5.5 Hz vibrato,
        // enough to meet both extremes.
        for (size_t i = 4800; i < out.size(); ++i)
        {
            armed = armed || out[i] < -0.2f;

            if (armed && out[i - 1] < 0.0f && out[i] >= 0.0f)
            {
                armed = false;
                // Places the crossing between two samples by a straight line: from -0.1 to 0.3 it
                // lies -0.1 / -0.4 = 0.25 of a sample after the first. Without this, whole-sample
                // periods of about 109 would be too coarse for the 0.03 tolerance.
                const auto t = (double)(i - 1) + out[i - 1] / (double)(out[i - 1] - out[i]);
                if (last >= 0.0)
                {
                    // Turns the period into a frequency and that into semitones from 440 Hz:
                    // 109.09 samples give 0, and half as many give 12.
                    const auto st = 12.0 * std::log2 (48000.0 / (t - last) / 440.0);
                    low = std::min (low, st);
                    high = std::max (high, st);
                }
                last = t;
            }
        }

        // The middle of the lowest and highest pitch is the bend, and half their distance is the
        // vibrato: -1 and 1 give 0 and 1. If no cycle were found, half the distance would be -1e9
        // and the second check would fail.
        EXPECT_NEAR ((high + low) * 0.5, c.bend, 0.03);
        EXPECT_NEAR ((high - low) * 0.5, c.vibrato, 0.05);
    }
}

//==============================================================================
// Programs: Init and the factory sounds, chosen by the host or by MIDI program change.

namespace
{
    // Renders 180 blocks of 256 samples, 0.96 s. The messages in first go in ahead of the chord at
    // the same sample, so a program change among them has to take effect before the notes start.
    juce::AudioBuffer<float> renderChord (QuorbitProcessor& proc, juce::MidiBuffer first)
    {
        juce::AudioBuffer<float> out (2, 256 * 180), block (2, 256);
        for (int pos = 0; pos < out.getNumSamples(); pos += 256)
        {
            juce::MidiBuffer midi;
            if (pos == 0)
            {
                midi = first;
                for (const int note : {60, 64, 67})
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8)100), 0);
            }
            proc.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, pos, block, c, 0, 256);
        }
        return out;
    }

    // Compares the bits of two stereo buffers, so even 0.0 and -0.0 count as different. Both must
    // have the same length, because the size is taken from the first.
    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < 2; ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t)a.getNumSamples()) != 0)
                return false;
        return true;
    }
} // namespace

TEST_F (Processor, ProgramsAreInitAndTheFactorySoundsWithTheirValues)
{
    const auto& sounds = proc.getFactorySounds();
    // Later lines use sounds[1], and the last sound must be another than Init for the checks to
    // mean anything.
    ASSERT_GE (sounds.size(), 2u);
    EXPECT_EQ (sounds.front().name, "Init");
    // Init lists no values: choosing it means the defaults, which is checked parameter by
    // parameter further down.
    EXPECT_TRUE (sounds.front().values.empty());

    const auto last = (int)sounds.size() - 1;
    proc.setCurrentProgram (last);
    EXPECT_EQ (proc.getCurrentProgram(), last);
    EXPECT_EQ (proc.getSoundLabel(), sounds.back().label());
    EXPECT_EQ (proc.getProgramName (last), sounds.back().category + ": " + sounds.back().name);
    EXPECT_FALSE (proc.isSoundEdited());

    // The tolerance leaves room for the conversion to a normalised value and back, and grows with
    // the value: about 0.002 at 1 and 1 at 1000.
    for (const auto& [id, value] : sounds.back().values)
        EXPECT_NEAR (proc.parameters.getParameter (id)->get(), value, 1.0e-3f * (1.0f + std::abs (value))) << id;

    // Moving a control marks the sound edited; moving it back clears the mark.
    auto* cutoff = proc.parameters.getParameter (ParamId::fltCut);
    const auto was = cutoff->getValue();
    // Jumps to the other half of the travel, so the control really moves wherever the sound had
    // set it.
    cutoff->setValueNotifyingHost (was < 0.5f ? 0.9f : 0.1f);
    EXPECT_TRUE (proc.isSoundEdited());
    cutoff->setValueNotifyingHost (was);
    EXPECT_FALSE (proc.isSoundEdited());

    // Out-of-range numbers change nothing; Init puts every parameter back to its default.
    proc.setCurrentProgram (-1);
    proc.setCurrentProgram (last + 1);
    EXPECT_EQ (proc.getCurrentProgram(), last);
    proc.setCurrentProgram (0);
    for (auto* parameter : proc.parameters.all())
        EXPECT_EQ (parameter->get(), parameter->getDefaultRealValue()) << parameter->paramID;
    EXPECT_FALSE (proc.isSoundEdited());

    // A state holding exactly a factory sound names that sound again when it is loaded.
    proc.setCurrentProgram (1);
    juce::MemoryBlock saved;
    proc.getStateInformation (saved);
    QuorbitProcessor other;
    other.setStateInformation (saved.getData(), (int)saved.getSize());
    // The second processor never chose a program; it can only have found the name by matching the
    // loaded values.
    EXPECT_EQ (other.getSoundLabel().name, sounds[1].name);
}

TEST_F (Processor, MidiProgramChangeSoundsLikeTheChosenProgram)
{
    const auto& sounds = proc.getFactorySounds();
    const auto chosen = (int)sounds.size() - 1;

    // The yardstick: the same sound chosen directly before playing, so a MIDI program change must
    // end in identical samples.
    QuorbitProcessor reference;
    prepare (reference, 48000.0);
    reference.setCurrentProgram (chosen);
    const auto expected = renderChord (reference, {});

    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> messages;
    };
    // Program 127 lies past the last sound and must be ignored without spoiling the valid change
    // that follows it at the same sample.
    const Case cases[] = {
        {"program change", {juce::MidiMessage::programChange (1, chosen)}},
        {"bank select LSB 0 then program change",
         {juce::MidiMessage::controllerEvent (1, 0, 0), juce::MidiMessage::controllerEvent (1, 32, 0),
          juce::MidiMessage::programChange (1, chosen)}},
        {"an out-of-range program first, then the chosen one",
         {juce::MidiMessage::programChange (1, 127), juce::MidiMessage::programChange (1, chosen)}},
    };

    for (const auto& c : cases)
    {
        QuorbitProcessor played;
        prepare (played, 48000.0);
        juce::MidiBuffer midi;
        for (const auto& message : c.messages)
            midi.addEvent (message, 0);

        const auto before = played.getMidiProgramChangeCount();
        EXPECT_TRUE (sameSamples (renderChord (played, midi), expected)) << c.what;
        EXPECT_EQ (played.getCurrentProgram(), chosen) << c.what;
        // Up by exactly one, even in the case that sends two program changes: only the one that
        // selects a sound is counted.
        EXPECT_EQ (played.getMidiProgramChangeCount(), before + 1) << c.what;
    }

    // A bank past the bank's end selects nothing: the sound stays as it was.
    QuorbitProcessor played;
    prepare (played, 48000.0);
    juce::MidiBuffer midi;
    // Controller 32 is the low byte of the MIDI bank select, so this asks for bank 1, where
    // nothing is stored.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 32, 1), 0);
    midi.addEvent (juce::MidiMessage::programChange (1, 0), 0);
    juce::AudioBuffer<float> block (2, 256);
    played.processBlock (block, midi);
    EXPECT_EQ (played.getCurrentProgram(), 0);
    // Program 0 was current from the start, so the check above would pass even if the message had
    // been obeyed; the count shows that it was refused.
    EXPECT_EQ (played.getMidiProgramChangeCount(), 0u);
}

// The processor reads its parameters only when one changed; a change made between two blocks, by any
// route a host or the panel takes, is heard from the very next block.
TEST_F (Processor, AChangeBetweenBlocksIsHeardInTheNextBlock)
{
    struct Route
    {
        const char* what;
        std::function<void (QuorbitProcessor&)> change;
    };

    const Route routes[] = {
        {"the host moves the cutoff",
         [] (QuorbitProcessor& p) { p.parameters.getParameter ("fltCut")->setValue (0.1f); }},
        {"the panel moves the output",
         [] (QuorbitProcessor& p) { p.parameters.getParameter ("outGain")->setValueNotifyingHost (0.2f); }},
        {"a sound sets the drive",
         [] (QuorbitProcessor& p) { p.parameters.getParameter ("drive")->setRealValue (0.0f); }},
        {"the chorus is switched on",
         [] (QuorbitProcessor& p) { p.parameters.getParameter ("modOn")->setValue (1.0f); }},
        {"a program is chosen", [] (QuorbitProcessor& p) { p.setCurrentProgram (3); }},
    };

    for (const auto& route : routes)
    {
        // Blocks longer than the tape's 1.5 ms delay (72 samples), so the change reaches the output
        // within the block.
        constexpr int blockSize = 128;
        // Two processors play the same notes in step, and only one of them is changed. Any
        // difference in sound then comes from the change.
        QuorbitProcessor changed, kept;
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);

        for (auto* p : {&changed, &kept})
        {
            prepare (*p, 48000.0, blockSize);
            setParam (*p, "hold", 1.0f);
        }

        // Three identical blocks let the note get going; the change comes directly before the
        // fourth and has that one block in which to be heard.
        for (int block = 0; block < 4; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);

            if (block == 3)
                route.change (changed);

            // Copied before either run, since processBlock gets a buffer it may alter and both
            // processors need the same events.
            juce::MidiBuffer copy (midi);
            changed.processBlock (a, midi);
            kept.processBlock (b, copy);
        }

        float difference = 0.0f;
        // Each block overwrites the buffers, so this looks at the fourth block only, the first one
        // after the change.
        for (int i = 0; i < blockSize; ++i)
            difference = std::max (difference, std::abs (a.getSample (0, i) - b.getSample (0, i)));

        EXPECT_GT (difference, 1.0e-4f) << route.what;
    }
}
