// The fast signal path (voice bank, vector kernels, silence skip) against the scalar path it replaced
// (tests/reference): on every patch, rate, block size and output width the two must sound the same,
// within 1e-4 of each other at every sample and with the difference at least 100 dB below the signal.

#include <gtest/gtest.h>

#include "dsp/simd/FastMath.h"
#include "dsp/simd/InstructionSet.h"
#include "TestHelpers.h"
#include "dsp/effects/EffectsChain.h"
#include "reference/ReferenceProcessor.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace testing_helpers;

namespace
{
    // One parameter to change before a render. Values go to setParam as they stand, so they are
    // not scaled to 0..1: a cutoff is written as 12000.
    struct Setting
    {
        const char* id;
        float value;
    };

    // How a case is played. addNotes turns each of these into events at fixed times counted from
    // the start of the render.
    enum class Notes
    {
        chordEverySecond, // eight notes struck together, again every second, released after half a second
        // No note is ever released here, so voices end only by their decay or by being stolen.
        stealing,         // twelve-note chords every 300 ms: the synthesiser steals voices all the time
        single,           // one long note, struck once
        // The second note is struck at 4 s, so a case using this must run longer than that to
        // reach it.
        apart,            // a note, four seconds of silence, another note
        staccato,         // short notes at odd positions, so blocks split at many places
        wheels            // chords under a moving pitch wheel, the mod wheel and the sustain pedal
    };

    // One row of the patch table. Rows are filled by position and may stop early, the fields left
    // out taking the defaults below, so the order of the fields matters to the table.
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        double rate = 48000.0;
        // Used in turn, starting again after the last: {256, 77} renders 256, 77, 256, 77 and so
        // on. The list must not be empty and its sizes must be above zero, or the render could not
        // advance.
        std::vector<int> blockSizes{256};
        int channels = 2;
        double seconds = 2.5;
        Notes notes = Notes::chordEverySecond;
    };

    // The difference between the two renders, gathered over the samples of each channel.
    struct Comparison
    {
        double maxAbs = 0.0;
        double errorPower = 0.0;
        double signalPower = 0.0;
        // Kept apart because the other figures can hide a NaN: std::max keeps the old maximum when
        // compared with one, and an error power of NaN fails the test in errorDb, which then
        // returns -400.
        bool finite = true;

        // The error's power relative to the reference's, in dB: a ratio of 1e-10 gives 10 * log10
        // (1e-10) = -100. Identical renders have no logarithm to take and give -400; the floor of
        // 1e-30 avoids dividing by zero when the reference is silent.
        double errorDb() const
        {
            return errorPower > 0.0 ? 10.0 * std::log10 (errorPower / std::max (signalPower, 1e-30)) : -400.0;
        }
    };

    // Adds the events that fall within one block. It keeps no state: each call walks the schedule
    // again from time zero and drops what lies outside the block, so an event lands on the same
    // absolute sample whatever the block sizes are.
    void addNotes (juce::MidiBuffer& midi, Notes notes, int blockStart, int numSamples, double rate)
    {
        // The range is half open, so an event on a block boundary goes into the later block, once.
        // At 48 kHz a release at 0.5 s is sample 24000; in the block starting at 23808 it gets
        // offset 192.
        const auto at = [&] (double seconds, const juce::MidiMessage& m)
        {
            const auto sample = (int)std::lround (seconds * rate);
            if (sample >= blockStart && sample < blockStart + numSamples)
                midi.addEvent (m, sample - blockStart);
        };

        // Bounds the loops below. Events are only ever placed at or after their loop's time, so
        // stopping here loses none that belong to this block.
        const double end = (blockStart + numSamples) / rate;

        switch (notes)
        {
        case Notes::chordEverySecond:
            for (double t = 0.0; t < end; t += 1.0)
                for (int n = 0; n < 8; ++n)
                {
                    at (t, juce::MidiMessage::noteOn (1, 36 + n * 5, (juce::uint8) (70 + n * 7)));
                    at (t + 0.5, juce::MidiMessage::noteOff (1, 36 + n * 5));
                }
            break;

        // Each chord is spread over 7.7 ms, about 370 samples at 48 kHz, so it can straddle
        // blocks. The notes stay within 30 to 99. As 10 * 7 wraps round the 70, the last two notes
        // repeat the first two: chord 0 strikes 30 and 37 twice.
        case Notes::stealing:
            for (int chord = 0; chord * 0.3 < end; ++chord)
                for (int n = 0; n < 12; ++n)
                    at (chord * 0.3 + n * 0.0007, juce::MidiMessage::noteOn (1, 30 + (chord * 5 + n * 7) % 70,
                                                                             (juce::uint8) (40 + n * 7)));
            break;

        case Notes::single:
            at (0.0, juce::MidiMessage::noteOn (1, 57, (juce::uint8)100));
            break;

        case Notes::apart:
            at (0.0, juce::MidiMessage::noteOn (1, 57, (juce::uint8)100));
            at (4.0, juce::MidiMessage::noteOn (1, 64, (juce::uint8)100));
            break;

        // Notes alternate between channels 1 and 2, while the wheel, mod wheel and pedal messages
        // go to channel 1 only.
        case Notes::wheels:
            for (double t = 0.0; t < end; t += 1.0)
            {
                for (int n = 0; n < 8; ++n)
                {
                    at (t + n * 0.0011,
                        juce::MidiMessage::noteOn (1 + n % 2, 40 + n * 5, (juce::uint8) (20 + n * 15)));
                    at (t + 0.3, juce::MidiMessage::noteOff (1 + n % 2, 40 + n * 5));
                }

                // The wheel swings up and down and back to the centre; the mod wheel comes in on channel 1.
                for (int k = 0; k <= 20; ++k)
                    at (t + 0.05 + k * 0.017,
                        juce::MidiMessage::pitchWheel (1, 8192 + (int)(8191 * std::sin (k * 0.6))));
                // The swing ends at k = 20 on sin (12), about -0.54, which leaves the wheel near
                // 3797. This puts it back to the centre before the next chord.
                at (t + 0.5, juce::MidiMessage::pitchWheel (1, 8192));
                at (t + 0.1, juce::MidiMessage::controllerEvent (1, 1, 127));
                at (t + 0.7, juce::MidiMessage::controllerEvent (1, 1, 0));
                // The pedal goes down before the notes are let go at 0.3 s and comes up at 0.6 s,
                // so the releases on channel 1 arrive while it is held.
                at (t + 0.2, juce::MidiMessage::controllerEvent (1, 64, 127));
                at (t + 0.6, juce::MidiMessage::controllerEvent (1, 64, 0));
            }
            break;

        // Neither the spacing nor the length is a whole number of blocks: at 48 kHz the first
        // release is sample 1502, offset 222 in a block of 256, and the second note is sample
        // 3509, offset 181.
        case Notes::staccato:
            for (int k = 0; k * 0.0731 < end; ++k)
            {
                at (k * 0.0731, juce::MidiMessage::noteOn (1, 40 + (k * 11) % 50, (juce::uint8)100));
                at (k * 0.0731 + 0.0313, juce::MidiMessage::noteOff (1, 40 + (k * 11) % 50));
            }
            break;
        }
    }

    // Renders one case through both paths in step, block by block with the same events, and
    // gathers their difference as it goes, so neither render is stored whole.
    Comparison compare (const Case& c)
    {
        QuorbitProcessor fast;
        // The reference is handed the parameters of the fast processor, which is why the settings
        // below are made on that one alone. It has to be declared after it.
        reference::Processor slow (fast.parameters);

        for (const auto& s : c.settings)
            setParam (fast, s.id, s.value);

        // Both paths are prepared for the largest block they will get; the loop never exceeds it,
        // since the last block can only be cut shorter.
        const auto largest = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());
        prepare (fast, c.rate, largest);
        slow.prepare (c.rate, largest);

        const auto total = (int)std::lround (c.seconds * c.rate);
        juce::AudioBuffer<float> a (c.channels, largest), b (c.channels, largest);
        juce::MidiBuffer midi;
        Comparison result;
        size_t next = 0;

        for (int pos = 0; pos < total;)
        {
            const auto n = std::min (c.blockSizes[next++ % c.blockSizes.size()], total - pos);
            // The final argument reuses the memory allocated for the largest block. Nothing is
            // cleared, so each buffer goes in holding what the block before left there.
            a.setSize (c.channels, n, false, false, true);
            b.setSize (c.channels, n, false, false, true);
            midi.clear();
            addNotes (midi, c.notes, pos, n, c.rate);

            // Both calls take the same MIDI buffer, so the comparison relies on the first leaving
            // the events in it for the second.
            fast.processBlock (a, midi);
            slow.processBlock (b, midi);

            for (int ch = 0; ch < c.channels; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    // x is the fast path and y the reference; the signal power is taken from the
                    // reference, so a fault in the fast path cannot shift the level it is judged
                    // against.
                    const double x = a.getSample (ch, i), y = b.getSample (ch, i);
                    result.finite = result.finite && std::isfinite (x);
                    result.maxAbs = std::max (result.maxAbs, std::abs (x - y));
                    result.errorPower += (x - y) * (x - y);
                    result.signalPower += y * y;
                }
            }

            pos += n;
        }

        return result;
    }

    // Each row names only the parameters that depart from the defaults. A row that needs a later
    // field has to spell out those before it: the delay feedback row gives rate, block sizes and
    // channels to reach its 4 seconds, and then plays the default chords.
    const std::vector<Case>& patchTable()
    {
        static const std::vector<Case> table{
            {"default saw", {}},
            {"square", {{"wave", 1}}},
            {"triangle", {{"wave", 2}}},
            {"no zap, no drive, both subs", {{"zapAmt", 0}, {"drive", 0}, {"sub2On", 1}, {"subLevel", 1}}},
            {"full zap and drive", {{"zapAmt", 1}, {"zapTone", 12000}, {"drive", 1}}},
            {"comb low, tracking down, dark",
             {{"combOn", 1},
              {"combMix", 1},
              {"combFreq", 25},
              {"combTrack", -1},
              {"combDamp", 0},
              {"combRes", 1}}},
            {"comb high, tracking up, bright",
             {{"combOn", 1},
              {"combMix", 1},
              {"combFreq", 5000},
              {"combTrack", 1},
              {"combDamp", 1},
              {"combRes", 0.9f}}},
            {"comb resonance 1.1 (feedback)",
             {{"combOn", 1}, {"combMix", 1}, {"combRes", 1.1f}, {"combFreq", 300}, {"ampDec", 2000}}},
            {"comb without resonance", {{"combOn", 1}, {"combRes", 0}, {"combTrack", 0}}},
            {"low-pass, full resonance, full tracking", {{"fltRes", 1}, {"fltTrack", 1}, {"fltCut", 800}}},
            {"band-pass, full resonance", {{"fltType", 1}, {"fltRes", 1}, {"fltCut", 2000}}},
            {"band-pass, open", {{"fltType", 1}, {"fltCut", 18000}, {"fltTrack", 0}}},
            {"long sweep, deep and high",
             {{"pitchTime", 4000}, {"pitchAmt", 96}, {"pitch", 24}, {"pitchCurve", 0.5f}, {"ampDec", 4000}},
             48000.0,
             {256},
             2,
             5.0,
             Notes::single},
            {"sweep curve 8, short attack and decay", {{"pitchCurve", 8}, {"ampAtk", 0.1f}, {"ampDec", 10}}},
            {"slow attack, released early",
             {{"ampAtk", 50}, {"ampDec", 300}},
             48000.0,
             {256},
             2,
             2.0,
             Notes::staccato},
            {"hold half", {{"hold", 0.5f}, {"ampDec", 300}}, 48000.0, {256}, 2, 2.5, Notes::staccato},
            {"sweep up, long and curved",
             {{"sweepDir", 1}, {"pitchAmt", 36}, {"pitchTime", 600}, {"combOn", 1}}},
            {"velocity to sweep, full", {{"velSweep", 1}, {"zapAmt", 1}, {"pitchAmt", 30}}},
            {"wheels, pedal and hold",
             {{"hold", 0.4f}, {"bendRange", 12}, {"vibRate", 9}, {"combOn", 1}, {"combTrack", 1}},
             48000.0,
             {256, 77},
             2,
             2.5,
             Notes::wheels},
            {"wheels while sweeping up, velocity to sweep",
             {{"sweepDir", 1}, {"pitchTime", 900}, {"velSweep", 0.7f}, {"bendRange", 24}, {"fltTrack", 1}},
             44100.0,
             {333},
             2,
             2.5,
             Notes::wheels},
            {"chorus", {{"modOn", 1}, {"modDepth", 1}, {"modRate", 0.05f}}},
            {"flanger", {{"modOn", 1}, {"modMode", 1}, {"modDepth", 1}, {"modRate", 15}, {"modMix", 1}}},
            {"delay, free time, full wow",
             {{"dlyOn", 1}, {"dlySync", 0}, {"dlyTime", 250}, {"dlyWow", 1}, {"dlyMix", 1}}},
            {"delay feedback 1.25 (feedback)",
             {{"dlyOn", 1}, {"dlyFb", 1.25f}, {"dlyColor", 12000}, {"dlyMix", 1}, {"dlyDiv", 0}},
             48000.0,
             {256},
             2,
             4.0},
            {"reverb long and large",
             {{"rvbOn", 1}, {"rvbSize", 1}, {"rvbDecay", 1}, {"rvbMetal", 0}, {"rvbMix", 1}}},
            {"reverb full metal", {{"rvbOn", 1}, {"rvbMetal", 1}, {"rvbSize", 0}, {"rvbMix", 1}}},
            {"full patch",
             {{"ampDec", 4000}, {"combOn", 1}, {"modOn", 1}, {"dlyOn", 1}, {"rvbOn", 1}},
             48000.0,
             {256},
             2,
             4.0},
            {"full patch, mono",
             {{"ampDec", 4000}, {"combOn", 1}, {"modOn", 1}, {"dlyOn", 1}, {"rvbOn", 1}},
             48000.0,
             {256},
             1,
             3.0},
            {"full patch at 44.1 kHz, odd blocks",
             {{"combOn", 1}, {"modOn", 1}, {"dlyOn", 1}, {"rvbOn", 1}},
             44100.0,
             {1, 37, 333, 2048, 5},
             2,
             2.5},
            {"full patch at 96 kHz",
             {{"combOn", 1}, {"modOn", 1}, {"dlyOn", 1}, {"rvbOn", 1}},
             96000.0,
             {480},
             2,
             2.0},
            {"full patch at 192 kHz, mono",
             {{"combOn", 1}, {"modOn", 1}, {"dlyOn", 1}, {"rvbOn", 1}, {"wave", 1}},
             192000.0,
             {1024, 77},
             1,
             1.5},
            {"voice stealing", {{"ampDec", 4000}, {"combOn", 1}}, 48000.0, {256}, 2, 2.5, Notes::stealing},
            {"loud: output gain up, clipping",
             {{"outGain", 12}, {"drive", 1}, {"sub2On", 1}, {"subLevel", 1}}},
            {"quiet tail: long decay, then silence",
             {{"ampDec", 50}, {"rvbOn", 1}, {"dlyOn", 1}, {"modOn", 1}, {"rvbDecay", 0}},
             48000.0,
             {512},
             2,
             3.0,
             Notes::single},
            {"silence between notes (stages skip, then resume)",
             {{"ampDec", 50}, {"rvbOn", 1}, {"modOn", 1}, {"rvbDecay", 0}, {"dlyOn", 1}, {"dlyFb", 0}},
             48000.0,
             {256, 77},
             2,
             5.0,
             Notes::apart},
        };
        return table;
    }
} // namespace

TEST (FastPath, SoundsLikeTheScalarPathOnEveryPatch)
{
    // EXPECT rather than ASSERT lets the run go on after a failing patch, so one run shows the
    // figures of the whole table.
    for (const auto& c : patchTable())
    {
        const auto r = compare (c);
        std::printf ("  %-42s max |error| %.2e   error level %7.1f dB\n", c.name, r.maxAbs, r.errorDb());

        EXPECT_TRUE (r.finite) << c.name;
        // Two silent renders would agree perfectly; this makes sure there was something to
        // compare.
        EXPECT_GT (r.signalPower, 0.0) << c.name;
        // The two limits catch different errors. This one finds a single click that an average
        // would bury; the next finds a small steady error under a quiet sound: 5e-5 against a
        // signal of 0.001 passes here but is only 26 dB down.
        EXPECT_LT (r.maxAbs, 1e-4) << c.name;
        EXPECT_LT (r.errorDb(), -100.0) << c.name;
    }
}

TEST (FastPath, BaselineAndAvx2CopiesRenderTheSameSamples)
{
    // This has to come before the AVX2 set is chosen, as running those instructions on a machine
    // without them would crash the test program.
    if (!FastMath::machineHasAvx2())
        GTEST_SKIP() << "this machine has no AVX2";

    const auto renderWith = [] (FastMath::InstructionSet set)
    {
        // Chosen before the processor is made, so that its construction, preparation and rendering
        // all run under the same set.
        FastMath::chooseInstructionSet (set);
        QuorbitProcessor proc;
        for (const auto* id : {"combOn", "modOn", "dlyOn", "rvbOn"})
            setParam (proc, id, 1.0f);
        setParam (proc, "ampDec", 2000.0f);
        setParam (proc, "wave", 2.0f);
        prepare (proc, 44100.0, 300);

        juce::AudioBuffer<float> out (2, 44100), block (2, 300);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < 44100; pos += 300)
        {
            const auto n = std::min (300, 44100 - pos);
            block.setSize (2, n, false, false, true);
            midi.clear();
            addNotes (midi, Notes::stealing, pos, n, 44100.0);
            proc.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, pos, block, ch, 0, n);
        }
        return out;
    };

    // The two renders differ in nothing but the instruction set, and are compared for equality,
    // with no tolerance: the kernels must do their arithmetic in a way that rounds alike in both
    // copies.
    const auto baseline = renderWith (FastMath::InstructionSet::baseline);
    const auto avx2 = renderWith (FastMath::InstructionSet::avx2);
    // The choice outlives the processors made under it, so this settles what later tests in the
    // same run use, whichever render came last.
    FastMath::chooseInstructionSet (FastMath::InstructionSet::avx2);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < baseline.getNumSamples(); ++i)
            ASSERT_EQ (baseline.getSample (ch, i), avx2.getSample (ch, i))
                << "channel " << ch << ", sample " << i;
}

TEST (FastPath, StagesSkipSilenceAndResumeWhereRunningWouldHave)
{
    // A burst, then a long silence, then another burst, through each stage and through its scalar
    // reference. In the silence every stage must take its skip (its lines end up cleared), and when
    // the sound comes back both must agree: the LFOs, positions and glides moved on as if they ran.
    constexpr int rate = 48000, block = 256;
    // The loop below passes whole blocks only, so the length must be a multiple of the block:
    // 576000 samples are exactly 2250 blocks of 256.
    std::vector<float> input ((size_t)rate * 12, 0.0f);
    for (int i = 0; i < rate / 4; ++i)
    {
        input[(size_t)i] = 0.5f * std::sin (0.05f * (float)i) * std::sin (0.0031f * (float)i);
        // The second burst starts at 10 s, sample 480000, which is the start of block 1875. It is
        // the first one inverted and scaled by 0.7.
        input[(size_t)(rate * 10 + i)] = input[(size_t)i] * -0.7f;
    }

    ModFx mod;
    BbdDelay delay;
    AlienVerb reverb;
    TapeWarmth tape;
    reference::ModFx refMod;
    reference::BbdDelay refDelay;
    reference::AlienVerb refReverb;
    reference::TapeWarmth refTape;

    mod.prepare (rate), delay.prepare (rate), reverb.prepare (rate), tape.prepare (rate);
    refMod.prepare (rate), refDelay.prepare (rate), refReverb.prepare (rate), refTape.prepare (rate);

    // The stages work in place, so each path gets its own copy of both channels.
    std::vector<float> l = input, r = input, refL = input, refR = input;
    bool allSkipped = false;
    // Covers both paths for the whole loop: decaying feedback would otherwise linger in denormal
    // values, where it is slow and not quite zero.
    const juce::ScopedNoDenormals noDenormals;

    for (size_t pos = 0; pos < input.size(); pos += block)
    {
        auto* a = l.data() + pos;
        auto* b = r.data() + pos;
        auto* c = refL.data() + pos;
        auto* d = refR.data() + pos;

        // Each stage feeds the next, so a later one hears silence only after the tails of those
        // before it have died away. The settings must match those given to the references below.
        mod.process (a, b, block, {1, 0.3f, 0.8f, 0.7f});
        delay.process (a, b, block, 0.3f, {0.3f, 3500.0f, 0.5f, true, 0.5f});
        reverb.process (a, b, block, {0.4f, 0.1f, 0.5f, 0.6f});
        tape.process (a, b, block);
        refMod.process (c, d, block, {1, 0.3f, 0.8f, 0.7f});
        refDelay.process (c, d, block, 0.3f, {0.3f, 3500.0f, 0.5f, true, 0.5f});
        refReverb.process (c, d, block, {0.4f, 0.1f, 0.5f, 0.6f});
        refTape.process (c, d, block);

        // Looks once, in block 468000 / 256 = 1828, about 9.75 s in: as late as the tails can be
        // given while still ahead of the second burst, which would wake the stages again.
        if (pos / block == (size_t)rate * 39 / 4 / block)
            allSkipped =
                mod.linesCleared && delay.linesCleared && reverb.linesCleared && tape.silentSamples > rate;
    }

    EXPECT_TRUE (allSkipped) << "every stage skips once its tail has died away: " << mod.linesCleared
                             << delay.linesCleared << reverb.linesCleared << (tape.silentSamples > rate);
    // Compared exactly at the end of the run: a skip has to leave the phases, the glide and the
    // write positions on the very values that running sample by sample gives.
    EXPECT_EQ (mod.lfoPhase, refMod.lfoPhase);
    EXPECT_EQ (delay.wowPhase, refDelay.wowPhase);
    EXPECT_EQ (delay.smoothedDelay, refDelay.smoothedDelay);
    EXPECT_EQ (reverb.lfoPhase[5], refReverb.lfoPhase[5]);
    EXPECT_EQ (tape.lfoPhase, refTape.lfoPhase);
    EXPECT_EQ (tape.writeL, refTape.writeL);
    // The fast reverb has one write position where the reference keeps one in each line, so the
    // first line's stands for it here.
    EXPECT_EQ (reverb.write, refReverb.lines[0].write);

    double worst = 0.0;
    // Only the second burst and what follows it are measured, on both channels. A stage that
    // resumed with a wrong phase or stale lines would show up here.
    for (size_t i = (size_t)rate * 10; i < input.size(); ++i)
        worst = std::max ({worst, (double)std::abs (l[i] - refL[i]), (double)std::abs (r[i] - refR[i])});
    EXPECT_LT (worst, 1e-5) << "the second burst sounds as it would have without the skips";
}
