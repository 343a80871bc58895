/*
 * Plays single notes through a one-voice synthesiser and checks the rendered samples by measuring
 * them: pitch from zero crossings, harmonics from single-frequency correlation, loudness from RMS.
 * A test builds a rig, changes its patch, starts a note, renders a stretch of time and measures
 * windows of the result. Rendering continues the same note, so successive renders join up in time,
 * and the order of wheel, pedal, note and render calls is part of what is tested. Many expected
 * values are relative, such as a ratio to another render or an offset in semitones, so they don't
 * depend on the absolute output gain.
 */
#include <gtest/gtest.h>

#include "dsp/LaserVoice.h"

#include <cmath>
#include <vector>

namespace
{
    /** One voice in a synthesiser, as the processor runs it, with a plain patch that is easy to measure. */
    struct VoiceRig
    {
        // Declared before the synthesiser so that it is destroyed after it: the voice inside the
        // synthesiser holds a pointer to these parameters. Tests edit them in place after
        // construction, normally before the first note.
        VoiceParams params;
        juce::Synthesiser synth;
        // Not owned here. The synthesiser deletes the voice, so this pointer is good for as long
        // as the rig lives.
        LaserVoice* voice = nullptr;
        // Converts seconds to samples in render and in the measurements. It is a separate copy of
        // the synthesiser's rate, so a test that changes one must change the other.
        double rate;

        explicit VoiceRig (double sampleRate = 48000.0) : rate (sampleRate)
        {
            // Zap, drive, sub, sweep, key tracking and resonance are turned off and the filter is
            // opened wide, so a test hears just the feature it switches back on. The long decay
            // keeps the level nearly steady over a short measurement.
            params.zapAmt = 0.0f;
            params.drive = 0.0f;
            params.subOn = false;
            params.subLevel = 0.0f;
            params.pitchAmt = 0.0f;
            params.fltCut = 18000.0f;
            params.fltTrack = 0.0f;
            params.fltRes = 0.0f;
            params.ampAtk = 0.1f;
            params.ampDec = 4000.0f;

            synth.addSound (new LaserSound());
            voice = static_cast<LaserVoice*> (synth.addVoice (new LaserVoice (&params)));
            synth.setCurrentPlaybackSampleRate (sampleRate);
        }

        void noteOn (int note, float velocity = 1.0f) { synth.noteOn (1, note, velocity); }

        /** Hands the synthesiser a MIDI message as a block would, so it keeps its record of the wheels. */
        void send (const juce::MidiMessage& message)
        {
            // The block has zero samples to render, so the synthesiser handles the event without
            // any audio being produced or time passing for the note. The one-sample buffer is
            // there because the call needs one.
            juce::AudioBuffer<float> none (1, 1);
            juce::MidiBuffer midi;
            midi.addEvent (message, 0);
            synth.renderNextBlock (none, midi, 0, 0);
        }

        // Renders the given time in blocks and returns channel 0 alone. State carries over between
        // calls: two renders of 0.5 s give the first and second half second of the same note.
        std::vector<float> render (double seconds, int blockSize = 256, int channels = 1)
        {
            const auto total = (int)std::lround (seconds * rate);
            std::vector<float> out;
            out.reserve ((size_t)total);
            juce::AudioBuffer<float> block (channels, blockSize);
            juce::MidiBuffer none;

            for (int pos = 0; pos < total; pos += blockSize)
            {
                // The last block is cut to what remains. For 0.025 s at 48 kHz and blocks of 256,
                // the 1200 samples come as four full blocks and one of 176.
                const auto n = std::min (blockSize, total - pos);
                block.setSize (channels, n, false, false, true);
                // Synthesiser voices add to what the buffer holds, so without this the previous
                // block would be mixed into the next.
                block.clear();
                synth.renderNextBlock (block, none, 0, n);
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
            }

            return out;
        }
    };

    /** Frequency from the spacing of upward zero crossings within [from, to) seconds. */
    double measuredHz (const std::vector<float>& x, double rate, double from, double to)
    {
        const auto begin = (size_t)(from * rate), end = std::min (x.size(), (size_t)(to * rate));
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (size_t i = begin + 1; i < end; ++i)
        {
            // The strict test on one side and the inclusive one on the other count a sample of
            // exactly zero once, and they keep the divisor below from being zero. Leading silence
            // gives no crossing.
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                // Places the crossing between the two samples on a straight line. With -0.2
                // followed by 0.6 it lies 0.2 / 0.8 = 0.25 of a sample after the first, which
                // gives short windows a usable resolution.
                const auto t = (double)(i - 1) + x[i - 1] / (double)(x[i - 1] - x[i]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        }

        // There is one period fewer than there are crossings. Three crossings spread over 436.4
        // samples at 48 kHz give 2 * 48000 / 436.4 = 220 Hz. With fewer than two crossings there
        // is no period, and the result is 0.
        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    /** Amplitude of one frequency over a window (Goertzel). */
    double amplitudeAt (const std::vector<float>& x, double rate, double hz, double from, double to)
    {
        // The window must hold at least one sample, and it separates neighbouring harmonics best
        // when it spans whole cycles. For example, 0.2 s holds 22 cycles of 110 Hz and 44 of 220
        // Hz, so neither leaks into the other.
        const auto begin = (size_t)(from * rate), end = std::min (x.size(), (size_t)(to * rate));
        const auto w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
        double re = 0.0, im = 0.0;

        for (size_t i = begin; i < end; ++i)
        {
            re += x[i] * std::cos (w * (double)i);
            im += x[i] * std::sin (w * (double)i);
        }

        // A sine of amplitude A correlates to A * N / 2 over N samples whatever its phase, so
        // doubling and dividing by N gives A back.
        return 2.0 * std::hypot (re, im) / (double)(end - begin);
    }

    // Takes sample indices, not seconds. The range must not be empty and must lie inside the
    // vector, as nothing here clips it.
    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double)x[i] * x[i];
        return std::sqrt (sum / (double)(to - from));
    }
} // namespace

TEST (LaserVoice, SweepFallsFromTheRaisedPitchOntoTheNote)
{
    VoiceRig rig;
    // With a curve of 1 the offset falls in a straight line in semitones: 24 at the start, 12
    // after 100 ms and 0 from 200 ms. Over note 57 that is 880, 440 and 220 Hz, the three values
    // checked below.
    rig.params.pitchAmt = 24.0f;
    rig.params.pitchTime = 200.0f;
    rig.params.pitchCurve = 1.0f;
    rig.noteOn (57); // 220 Hz
    const auto out = rig.render (0.4);

    // The pitch is already falling inside this window. At its middle, 3 ms, the offset is 24 * (1
    // - 3 / 200) = 23.64 semitones, or about 862 Hz, hence the wider tolerance.
    EXPECT_NEAR (measuredHz (out, rig.rate, 0.0, 0.006), 880.0, 880.0 * 0.06);
    EXPECT_NEAR (measuredHz (out, rig.rate, 0.095, 0.105), 440.0, 440.0 * 0.05);
    EXPECT_NEAR (measuredHz (out, rig.rate, 0.22, 0.4), 220.0, 220.0 * 0.01);

    // Transposition moves the note, and no sweep means the note from the first cycle.
    VoiceRig flat;
    flat.params.pitch = 12.0f;
    flat.noteOn (57);
    EXPECT_NEAR (measuredHz (flat.render (0.1), flat.rate, 0.0, 0.1), 440.0, 440.0 * 0.01);
}

TEST (LaserVoice, WaveformsHaveTheirOwnHarmonics)
{
    struct Case
    {
        int waveform;
        double secondOverFirst;
        double thirdOverFirst;
        bool evenStrong;
    };

    // Returns the second and third harmonics as fractions of the first, so the voice's gain and
    // its slow decay cancel. The window skips the first 100 ms.
    const auto harmonics = [] (int waveform)
    {
        VoiceRig rig;
        rig.params.waveform = waveform;
        rig.noteOn (45); // 110 Hz
        const auto out = rig.render (0.3);
        const auto h1 = amplitudeAt (out, rig.rate, 110.0, 0.1, 0.3);
        return std::pair{amplitudeAt (out, rig.rate, 220.0, 0.1, 0.3) / h1,
                         amplitudeAt (out, rig.rate, 330.0, 0.1, 0.3) / h1};
    };

    const auto [saw2, saw3] = harmonics (0);
    const auto [square2, square3] = harmonics (1);
    const auto [triangle2, triangle3] = harmonics (2);

    // Ideal shapes give the limits. A saw has harmonics of 1/2 and 1/3, a square has 0 and 1/3,
    // and a triangle has 0 and 1/9. The limits leave room for the filter and for band limiting.
    EXPECT_GT (saw2, 0.3);
    EXPECT_GT (saw3, 0.2);
    EXPECT_LT (square2, 0.05);
    EXPECT_GT (square3, 0.2);
    EXPECT_LT (triangle2, 0.05);
    EXPECT_LT (triangle3, 0.2);
    EXPECT_LT (triangle3, square3);
}

TEST (LaserVoice, HighNotesStayBandLimited)
{
    // A 4.19 kHz saw: everything that is not a harmonic is aliasing.
    VoiceRig rig;
    rig.noteOn (108);
    const auto out = rig.render (0.2);
    const auto f0 = 440.0 * std::pow (2.0, (108 - 69) / 12.0);

    double harmonic = 0.0, alias = 0.0;
    // Scans in 25 Hz steps to just below the 24 kHz Nyquist limit and sorts the power at each step
    // into two sums.
    for (double hz = 50.0; hz < 23900.0; hz += 25.0)
    {
        const auto a = amplitudeAt (out, rig.rate, hz, 0.05, 0.2);
        // Distance in Hz to the nearest multiple of the fundamental. At 8400 Hz the nearest is 2 *
        // 4186 = 8372, which is 28 Hz away, so that step counts as harmonic; at 6000 Hz the
        // distance is over 1800 and it counts as aliasing.
        const auto distance = std::abs (hz / f0 - std::round (hz / f0)) * f0;
        (distance < 60.0 ? harmonic : alias) += a * a;
    }

    // A naive saw measures about 0.3 here; the corrected one about 0.05.
    EXPECT_LT (alias / harmonic, 0.1);
}

TEST (LaserVoice, ZapIsTheSameForTheSameNoteAndFadesQuickly)
{
    // Builds a new rig for each render, so no state from an earlier note can reach the next one.
    auto renderZap = [] (int note, float amount)
    {
        VoiceRig rig;
        rig.params.zapAmt = amount;
        rig.noteOn (note);
        return rig.render (0.1);
    };

    const auto a = renderZap (60, 1.0f);
    // Compared sample for sample. The burst may depend on the note but not on a clock or on a
    // random source shared between voices.
    EXPECT_EQ (a, renderZap (60, 1.0f));
    EXPECT_NE (a, renderZap (61, 1.0f));

    const auto clean = renderZap (60, 0.0f);
    // Subtracting the same note without zap leaves what the zap added, so its level can be
    // followed even though the oscillator is much longer.
    std::vector<float> difference (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        difference[i] = a[i] - clean[i];

    const auto crackle = rms (difference, 0, 480);
    EXPECT_GT (crackle, 0.05);                                // the first 10 ms crackle
    EXPECT_LT (rms (difference, 2400, 4800), 0.02 * crackle); // and 50 ms later the burst is gone

    // The burst's filter carries on from the voice's previous note, so a repeat is not a copy.
    VoiceRig rig;
    rig.params.zapAmt = 1.0f;
    rig.noteOn (60);
    rig.render (0.05);
    // Without tail-off the voice is freed at once, so the next note starts on it from an idle
    // state and what differs is what the voice kept.
    rig.synth.noteOff (1, 60, 0.0f, false);
    rig.noteOn (60);
    const auto repeat = rig.render (0.1);
    EXPECT_NE (std::vector<float> (repeat.begin(), repeat.begin() + 100),
               std::vector<float> (a.begin(), a.begin() + 100));
}

TEST (LaserVoice, DrivenNoteStartsWithoutAnOffset)
{
    // The biased drive shifts a loud waveform far more than it shifts silence; the note must start
    // centred rather than leave that offset to the slow DC blocker. Measured as the mean of the first
    // 50 ms against the note's level there, and against the same mean once the blocker has settled.
    for (const auto waveform : {0, 1, 2})
    {
        for (const auto drive : {0.3f, 0.68f, 1.0f})
        {
            SCOPED_TRACE ("waveform " + std::to_string (waveform) + ", drive " + std::to_string (drive));
            VoiceRig rig;
            rig.params.waveform = waveform;
            rig.params.drive = drive;
            rig.noteOn (60);
            const auto out = rig.render (0.6);

            // Returns the mean, which is the offset, and the RMS of the same window. Dividing one
            // by the other in the checks makes the 2 % limit independent of drive, waveform and
            // decay.
            const auto meanAndLevel = [&] (double from, double to)
            {
                double sum = 0.0, power = 0.0;
                const auto begin = (size_t)(from * rig.rate), end = (size_t)(to * rig.rate);
                for (auto i = begin; i < end; ++i)
                {
                    sum += out[i];
                    power += (double)out[i] * out[i];
                }
                const auto n = (double)(end - begin);
                return std::make_pair (sum / n, std::sqrt (power / n));
            };

            const auto [onsetMean, onsetLevel] = meanAndLevel (0.0, 0.05);
            const auto [settledMean, settledLevel] = meanAndLevel (0.45, 0.55);
            EXPECT_LT (std::abs (onsetMean), 0.02 * onsetLevel);
            EXPECT_LT (std::abs (settledMean), 0.02 * settledLevel);
        }
    }
}

TEST (LaserVoice, EnvelopeRisesDecaysAndEndsWithoutSustain)
{
    VoiceRig rig;
    rig.params.ampAtk = 50.0f;
    rig.params.ampDec = 100.0f;
    rig.noteOn (60, 1.0f);

    // The attack is a straight line: 25 ms of a 50 ms attack reaches 0.5, and the next 25 ms reach
    // the peak. The decay then falls by a factor e in each decay time, so 100 ms later the level
    // is 0.368.
    rig.render (0.025, 48);
    EXPECT_NEAR (rig.voice->getLevel(), 0.5f, 0.01f);
    rig.render (0.025, 48);
    EXPECT_NEAR (rig.voice->getLevel(), 1.0f, 0.01f);
    rig.render (0.1, 48);
    EXPECT_NEAR (rig.voice->getLevel(), std::exp (-1.0f), 0.01f);

    // The key is still held, yet the note decays to silence and frees the voice.
    rig.render (1.0, 48);
    EXPECT_FALSE (rig.voice->isVoiceActive());

    // A note-off during the attack turns it into the decay from the next render call.
    rig.noteOn (60, 0.0f);
    rig.render (0.02, 48);
    const auto reached = rig.voice->getLevel();
    EXPECT_NEAR (reached, 0.25f * 0.4f, 0.01f);
    rig.synth.noteOff (1, 60, 0.0f, true);
    rig.render (0.001, 48);
    EXPECT_LT (rig.voice->getLevel(), reached);
    EXPECT_TRUE (rig.voice->isVoiceActive());

    // A note-off without tail-off stops at once.
    rig.synth.noteOff (1, 60, 0.0f, false);
    rig.noteOn (62);
    rig.render (0.01);
    // Called on the voice itself and checked with no render in between, so both the level and the
    // active state must be reset inside the call.
    rig.voice->stopNote (0.0f, false);
    EXPECT_FALSE (rig.voice->isVoiceActive());
    EXPECT_EQ (rig.voice->getLevel(), 0.0f);
}

TEST (LaserVoice, AttackShorterThanASampleIsFullAfterOneSample)
{
    // At 8 kHz one sample lasts 0.125 ms, longer than the 0.1 ms attack. An unlimited
    // straight-line step would reach 0.125 / 0.1 = 1.25, so the level has to be capped at the
    // peak.
    VoiceRig rig (8000.0);
    rig.params.ampAtk = 0.1f;
    rig.noteOn (60);
    rig.render (1.0 / 8000.0, 1);
    EXPECT_FLOAT_EQ (rig.voice->getLevel(), 1.0f);
}

TEST (LaserVoice, OneChannelOutputGetsTheVoiceOnChannelZero)
{
    VoiceRig rig;
    rig.noteOn (60);

    // One held note is rendered into the three layouts in turn. Stereo must carry the same signal
    // on both sides, mono must still sound, and with three channels the last must stay silent.
    juce::AudioBuffer<float> stereo (2, 256), mono (1, 256), wide (3, 256);
    stereo.clear();
    wide.clear();
    juce::MidiBuffer none;
    rig.synth.renderNextBlock (stereo, none, 0, 256);
    EXPECT_GT (stereo.getMagnitude (0, 0, 256), 0.0f);
    // Asserts instead of expecting, so the first mismatch ends the test rather than reporting up
    // to 256 of them.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (stereo.getSample (0, i), stereo.getSample (1, i));

    mono.clear();
    rig.synth.renderNextBlock (mono, none, 0, 256);
    EXPECT_GT (mono.getMagnitude (0, 0, 256), 0.0f);

    rig.synth.renderNextBlock (wide, none, 0, 256);
    EXPECT_EQ (wide.getMagnitude (2, 0, 256), 0.0f);
}

TEST (LaserVoice, NewSampleRateResizesTheCombAndKeepsThePitch)
{
    VoiceRig rig (44100.0);
    // The expected lengths at both rates equal 50 ms of samples plus eight: 44100 * 0.05 + 8 =
    // 2213 and 96000 * 0.05 + 8 = 4808.
    EXPECT_EQ (rig.voice->getCombLength(), 2213);

    rig.noteOn (57);
    rig.render (0.05);
    rig.synth.setCurrentPlaybackSampleRate (96000.0);
    // Must follow the synthesiser's new rate by hand. Otherwise render would produce too few
    // samples and the pitch would be worked out with the old rate.
    rig.rate = 96000.0;
    EXPECT_EQ (rig.voice->getCombLength(), 4808);
    // The synthesiser stops its notes without tail-off when its rate changes, so the pitch check
    // needs a new note.
    EXPECT_FALSE (rig.voice->isVoiceActive());

    rig.noteOn (57);
    const auto out = rig.render (0.2);
    EXPECT_NEAR (measuredHz (out, rig.rate, 0.05, 0.2), 220.0, 220.0 * 0.05);
}

TEST (LaserVoiceComb, RingsAtItsTuning)
{
    // A near-silent 2 Hz oscillator and the zap burst excite the comb, which then rings on its own.
    VoiceRig rig;
    // Note 0 is 8.18 Hz, and 24 semitones down is a quarter of that, about 2 Hz. With comb
    // tracking at 0 the comb stays at 200 Hz, which is 48000 / 200 = 240 samples per period.
    rig.params.pitch = -24.0f;
    rig.params.zapAmt = 1.0f;
    rig.params.combMix = 1.0f;
    rig.params.combFreq = 200.0f;
    rig.params.combRes = 1.05f;
    rig.params.combDamp = 1.0f;
    rig.params.combTrack = 0.0f;
    rig.noteOn (0);
    const auto raw = rig.render (0.3);

    // The strongest period between 2 and 8 ms is the comb's 240 samples (the slope of the signal is
    // compared, so the slow oscillator does not count).
    std::vector<float> out (raw.size(), 0.0f);
    for (size_t i = 1; i < raw.size(); ++i)
        out[i] = raw[i] - raw[i - 1];

    int bestLag = 0;
    double best = -1.0;
    // Autocorrelation: the lag with the largest sum is the strongest period. The range stops short
    // of 480, so two periods of the comb cannot win over one.
    for (int lag = 96; lag < 384; ++lag)
    {
        double sum = 0.0;
        // Starts 50 ms in, when the zap burst has faded and the comb rings without it.
        for (size_t i = 2400; i + (size_t)lag < out.size(); ++i)
            sum += (double)out[i] * out[i + (size_t)lag];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }

    EXPECT_NEAR (bestLag, 240, 3);
    EXPECT_GT (rms (raw, 9600, 14400), 0.01); // still ringing 200 ms in
}

TEST (LaserVoiceComb, ExtremeSettingsStayFiniteAndBounded)
{
    struct Case
    {
        double rate;
        float freq, res, damp, track, cut, fltRes;
        int type;
    };
    // The rows pair the ends of the ranges. Several ask for the impossible: at 8 kHz the 5 kHz
    // comb and the 18 kHz cutoff are both above the 4 kHz Nyquist limit. A comb resonance above 1
    // must not make the level grow without end.
    const Case cases[] = {
        {44100.0, 25.0f, 1.1f, 0.0f, -1.0f, 40.0f, 1.0f, 0},
        {44100.0, 5000.0f, 1.1f, 1.0f, 1.0f, 18000.0f, 1.0f, 1},
        {8000.0, 5000.0f, 1.1f, 1.0f, 1.0f, 18000.0f, 1.0f, 1},
        {32000.0, 25.0f, 0.0f, 0.5f, 0.0f, 18000.0f, 0.0f, 0},
        {192000.0, 25.0f, 1.1f, 0.0f, -1.0f, 40.0f, 1.0f, 1},
    };

    for (const auto& c : cases)
    {
        VoiceRig rig (c.rate);
        rig.params.combMix = 1.0f;
        rig.params.combFreq = c.freq;
        rig.params.combRes = c.res;
        rig.params.combDamp = c.damp;
        rig.params.combTrack = c.track;
        rig.params.fltCut = c.cut;
        rig.params.fltRes = c.fltRes;
        rig.params.fltType = c.type;
        rig.params.fltTrack = 1.0f;
        rig.params.drive = 1.0f;
        rig.params.zapAmt = 1.0f;
        // Note 127 is 12.5 kHz. With 24 semitones of transposition and 96 of sweep it is ten
        // octaves higher, about 12.8 MHz before any velocity scaling, far beyond what these rates
        // can hold.
        rig.params.pitchAmt = 96.0f;
        rig.params.pitch = 24.0f;
        rig.params.subLevel = 1.0f;
        rig.params.subOn = rig.params.sub2On = true;
        rig.noteOn (127);
        const auto out = rig.render (1.0, 333);

        float biggest = 0.0f;
        for (const auto x : out)
        {
            // Needed apart from the peak check: std::max keeps its first argument when the second
            // is NaN, so a NaN would not show in the peak.
            ASSERT_TRUE (std::isfinite (x)) << c.rate;
            biggest = std::max (biggest, std::abs (x));
        }
        EXPECT_LT (biggest, 8.0f) << c.rate;
    }
}

TEST (LaserVoiceFilter, LowPassDarkensAndBandPassIsolates)
{
    const auto harmonicRatio = [] (float cutoff, int type, float res)
    {
        VoiceRig rig;
        rig.params.fltCut = cutoff;
        rig.params.fltType = type;
        rig.params.fltRes = res;
        rig.noteOn (45); // 110 Hz saw
        const auto out = rig.render (0.3);
        // 1980 Hz is the 18th harmonic of 110 Hz, about 1/18 of the fundamental in an ideal saw.
        // Key tracking is off in the rig, so the cutoff stays where it is set.
        return amplitudeAt (out, rig.rate, 1980.0, 0.1, 0.3) / amplitudeAt (out, rig.rate, 110.0, 0.1, 0.3);
    };

    EXPECT_LT (harmonicRatio (400.0f, 0, 0.0f), 0.1 * harmonicRatio (18000.0f, 0, 0.0f));
    // A resonant band-pass on the 18th harmonic must lift it above the fundamental, although it
    // starts out far weaker.
    EXPECT_GT (harmonicRatio (1980.0f, 1, 0.9f), 1.0);
}

//==============================================================================
namespace
{
    /** Semitones from one frequency to another. */
    double semitonesBetween (double fromHz, double toHz)
    {
        // Positive upwards: 220 to 440 Hz gives 12. If no pitch was measured, toHz is 0 and the
        // result is minus infinity, which fails a tolerance check instead of passing unnoticed.
        return 12.0 * std::log2 (toHz / fromHz);
    }

    /** The frequency of each cycle (upward zero crossing to the next) within [from, to) seconds, with the
        time of its middle. */
    std::vector<std::pair<double, double>> cycleHz (const std::vector<float>& x, double rate, double from,
                                                    double to)
    {
        std::vector<std::pair<double, double>> cycles;
        const auto begin = (size_t)(from * rate), end = std::min (x.size(), (size_t)(to * rate));
        double last = -1.0;

        for (size_t i = begin + 1; i < end; ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const auto t = (double)(i - 1) + x[i - 1] / (double)(x[i - 1] - x[i]);
                // A cycle needs a crossing on both sides, so the first crossing just sets the
                // start. Crossing positions are never negative, which lets -1 stand for none so
                // far.
                if (last >= 0.0)
                    cycles.emplace_back ((t + last) * 0.5 / rate, rate / (t - last));
                last = t;
            }
        }

        return cycles;
    }
} // namespace

TEST (LaserVoicePlaying, PitchWheelBendsByTheRangeAndGlidesWithoutAStep)
{
    struct Case
    {
        int wheel;
        float range;
        bool beforeTheNote;
        double semitones;
    };
    // The wheel has 14 bits with its centre at 8192, leaving 8191 steps up and 8192 down, and both
    // ends must reach the full range. Position 12288 is 4096 steps up: 2 * 4096 / 8191 = 1.0001
    // semitones.
    const Case cases[] = {
        {16383, 2.0f, false, 2.0},
        {0, 2.0f, false, -2.0},
        {16383, 12.0f, true, 12.0},
        {0, 24.0f, true, -24.0},
        {12288, 2.0f, false, 2.0 * 4096.0 / 8191.0},
        {8192, 24.0f, false, 0.0},
        {16383, 0.0f, false, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "wheel " << c.wheel << ", range " << c.range);
        VoiceRig rig;
        rig.params.bendRange = c.range;

        // Sent with no note playing, the position is remembered by the synthesiser and given to
        // the voice when the note starts.
        if (c.beforeTheNote)
            rig.send (juce::MidiMessage::pitchWheel (1, c.wheel));

        rig.noteOn (57); // 220 Hz
        const auto atRest = rig.render (0.1);

        if (!c.beforeTheNote)
        {
            EXPECT_NEAR (semitonesBetween (220.0, measuredHz (atRest, rig.rate, 0.02, 0.1)), 0.0, 0.02);
            rig.send (juce::MidiMessage::pitchWheel (1, c.wheel));
        }

        // The average is taken from 50 ms on, when the glide is over, while the cycles at the
        // start of the same render show the glide itself.
        const auto bent = rig.render (0.4);
        EXPECT_NEAR (semitonesBetween (220.0, measuredHz (bent, rig.rate, 0.05, 0.4)), c.semitones, 0.02);

        // The wheel slides the pitch over a few milliseconds: no cycle jumps the whole way at once.
        const auto cycles = cycleHz (bent, rig.rate, 0.0, 0.1);
        // Also guards the use of front below, which needs at least one cycle. The slowest case, 55
        // Hz, has about five in 100 ms.
        ASSERT_GT (cycles.size(), 3u);
        if (!c.beforeTheNote && std::abs (c.semitones) > 1.0)
            EXPECT_LT (std::abs (semitonesBetween (220.0, cycles.front().second)),
                       std::abs (c.semitones) * 0.9);
    }

    // Back at the centre the note plays exactly as one never bent.
    VoiceRig bentAndBack, never;
    bentAndBack.noteOn (57);
    never.noteOn (57);
    bentAndBack.send (juce::MidiMessage::pitchWheel (1, 16383));
    bentAndBack.render (0.1);
    never.render (0.1);
    bentAndBack.send (juce::MidiMessage::pitchWheel (1, 8192));
    EXPECT_NEAR (semitonesBetween (220.0, measuredHz (bentAndBack.render (0.3), bentAndBack.rate, 0.05, 0.3)),
                 0.0, 0.02);
}

TEST (LaserVoicePlaying, BentNoteSoundsLikeTheNoteAWholeToneUpWithItsCombAndFilterRetuned)
{
    // A bend of +2 semitones at full tracking moves the note, the comb and the filter's cutoff together,
    // so it sounds as the note a whole tone up with the comb and cutoff tuned a whole tone up.
    const auto play = [] (int note, float combHz, float cutoffHz, int wheel)
    {
        VoiceRig rig;
        rig.params.combMix = 1.0f;
        rig.params.combRes = 0.9f;
        rig.params.combTrack = 1.0f;
        rig.params.combFreq = combHz;
        rig.params.fltTrack = 1.0f;
        rig.params.fltRes = 0.6f;
        rig.params.fltCut = cutoffHz;
        // Sent before the note, so the bend applies from the first sample and the oscillator
        // phases of the two renders can line up. The bend range is left at its default, which must
        // be two semitones for note 57 to match 59.
        rig.send (juce::MidiMessage::pitchWheel (1, wheel));
        rig.noteOn (note);
        const auto out = rig.render (0.5);
        // Drops the first 100 ms, so the comparison covers the settled sound and not the onset.
        return std::vector<float> (out.begin() + (long)(0.1 * rig.rate), out.end());
    };

    // Energy of the sample-by-sample difference relative to the second signal, in dB. At -40 dB
    // the error has a ten-thousandth of the energy, or 1 % in amplitude. Both signals must have
    // the same length.
    const auto difference = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        double error = 0.0, signal = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            error += (a[i] - b[i]) * (double)(a[i] - b[i]);
            signal += (double)b[i] * b[i];
        }
        return 10.0 * std::log10 (error / signal);
    };

    // Two semitones are a factor of 1.1225, so the comb goes from 300 to about 337 Hz and the
    // cutoff from 1000 to about 1122 Hz.
    const auto up = (float)std::exp2 (2.0 / 12.0);
    const auto bent = play (57, 300.0f, 1000.0f, 16383);

    EXPECT_LT (difference (bent, play (59, 300.0f * up, 1000.0f * up, 8192)), -40.0);
    // The measure is sharp: a comb or a cutoff left where it was sounds clearly different.
    EXPECT_GT (difference (bent, play (59, 300.0f, 1000.0f * up, 8192)), -20.0);
    EXPECT_GT (difference (bent, play (59, 300.0f * up, 1000.0f, 8192)), -30.0);
}

TEST (LaserVoicePlaying, ModWheelSwingsThePitchBySemitoneAtTheVibratoRate)
{
    struct Case
    {
        int wheel;
        float rate;
        double depth;
    };
    const Case cases[] = {
        {127, 5.5f, 1.0}, {127, 2.0f, 1.0}, {127, 12.0f, 1.0}, {64, 5.5f, 64.0 / 127.0}, {0, 5.5f, 0.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "wheel " << c.wheel << ", " << c.rate << " Hz");
        VoiceRig rig;
        rig.params.vibRate = c.rate;
        // The pitch is read once per cycle, so a high note samples the vibrato finely: at 880 Hz a
        // 12 Hz swing still gets about 73 readings.
        rig.noteOn (81); // 880 Hz
        rig.send (juce::MidiMessage::controllerEvent (1, 1, c.wheel));
        const auto out = rig.render (2.0);

        double low = 1e9, high = -1e9;
        std::vector<double> upwardCrossings;
        double previous = 0.0;

        for (const auto& [time, hz] : cycleHz (out, rig.rate, 0.0, 2.0))
        {
            const auto st = semitonesBetween (880.0, hz);
            low = std::min (low, st);
            high = std::max (high, st);

            // Times at which the pitch rises through the note, one per vibrato swing. Starting
            // previous at 0 keeps the first reading from counting as a crossing.
            if (previous < 0.0 && st >= 0.0)
                upwardCrossings.push_back (time);
            previous = st;
        }

        EXPECT_NEAR (high, c.depth, 0.03);
        EXPECT_NEAR (low, -c.depth, 0.03);

        if (c.depth > 0.0)
        {
            // At 2 Hz the two seconds hold just four swings, so a shorter render would leave too
            // few crossings to time.
            ASSERT_GT (upwardCrossings.size(), 2u);
            const auto measuredRate =
                (double)(upwardCrossings.size() - 1) / (upwardCrossings.back() - upwardCrossings.front());
            EXPECT_NEAR (measuredRate, c.rate, c.rate * 0.03);
        }
    }
}

TEST (LaserVoicePlaying, HoldLevelHoldsWhileTheKeyOrPedalIsDownAndFallsWithTheDecayAfter)
{
    struct Case
    {
        float hold;
        bool pedal;
    };
    const Case cases[] = {{0.5f, false}, {0.25f, false}, {1.0f, false}, {0.5f, true}};

    const auto window = [] (const std::vector<float>& x, double rate, double from)
    { return rms (x, (size_t)(from * rate), (size_t)((from + 0.05) * rate)); };

    // Full hold never decays while the key is down: it is the 0 dB the others are measured against.
    VoiceRig full;
    full.params.ampDec = 100.0f;
    full.params.hold = 1.0f;
    // The same note and velocity as in the cases below, so the waveform cancels in the ratio and
    // what remains is the hold level.
    full.noteOn (57);
    const auto fullLevel = window (full.render (1.0), full.rate, 0.9);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "hold " << c.hold << (c.pedal ? ", pedal" : ""));
        VoiceRig rig;
        rig.params.ampDec = 100.0f;
        rig.params.hold = c.hold;

        if (c.pedal)
            rig.synth.handleSustainPedal (1, true);

        rig.noteOn (57);
        auto out = rig.render (0.5);

        // With the pedal down the key comes up early and the note holds all the same.
        if (c.pedal)
            rig.synth.noteOff (1, 57, 0.0f, true);

        const auto held = rig.render (0.5);
        // Joined to the first half second so that the window times below count from the start of
        // the note.
        out.insert (out.end(), held.begin(), held.end());
        const auto expectedDb = 20.0 * std::log10 (c.hold);
        // A hold of 0.5 is -6.02 dB and 0.25 is -12.04 dB. Checking at both 0.6 and 0.9 s shows a
        // level that stands still, not one passing through the right value.
        EXPECT_NEAR (20.0 * std::log10 (window (out, rig.rate, 0.6) / fullLevel), expectedDb, 0.1);
        EXPECT_NEAR (20.0 * std::log10 (window (out, rig.rate, 0.9) / fullLevel), expectedDb, 0.1);

        // Lifting the pedal releases the note because its key is already up. Without the pedal,
        // the key itself does it.
        if (c.pedal)
            rig.synth.handleSustainPedal (1, false);
        else
            rig.synth.noteOff (1, 57, 0.0f, true);

        // Released, it falls with the decay time: 100 ms takes it down by a factor e.
        const auto after = rig.render (0.5);
        const auto level = [&] (double from) { return window (after, rig.rate, from) / fullLevel; };
        // The ratio of two windows 100 ms apart cancels the level at which the release began, so
        // the hold levels share one expected value, 0.368.
        EXPECT_NEAR (level (0.1) / level (0.0), std::exp (-1.0), 0.02);
        rig.render (1.0);
        EXPECT_FALSE (rig.voice->isVoiceActive());
    }
}

TEST (LaserVoicePlaying, AtHoldZeroTheSustainPedalLeavesTheDecayAsItWas)
{
    const auto play = [] (bool pedal)
    {
        VoiceRig rig;
        rig.params.ampDec = 100.0f;
        if (pedal)
            rig.synth.handleSustainPedal (1, true);
        rig.noteOn (57);
        auto out = rig.render (0.1);
        // With the pedal down the synthesiser holds this release back, and without it the voice is
        // told at once. The outputs must still match exactly, so a release must not disturb a
        // decay that is already running.
        rig.synth.noteOff (1, 57, 0.0f, true);
        const auto rest = rig.render (1.0);
        out.insert (out.end(), rest.begin(), rest.end());
        return std::make_pair (out, rig.voice->isVoiceActive());
    };

    const auto [withPedal, pedalVoiceActive] = play (true);
    const auto [without, voiceActive] = play (false);
    EXPECT_EQ (withPedal, without);
    EXPECT_FALSE (pedalVoiceActive);
    EXPECT_FALSE (voiceActive);
}

TEST (LaserVoicePlaying, RisingSweepMirrorsTheFallingOneInTimeAndCurve)
{
    struct Case
    {
        float curve;
    };
    const Case cases[] = {{1.0f}, {2.16f}, {0.5f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "curve " << c.curve);
        const auto play = [&] (bool up)
        {
            VoiceRig rig;
            rig.params.pitchAmt = 12.0f;
            rig.params.pitchTime = 300.0f;
            rig.params.pitchCurve = c.curve;
            rig.params.sweepUp = up;
            rig.noteOn (81); // 880 Hz
            return rig.render (0.5);
        };

        const auto down = play (false), up = play (true);

        // At each moment the rise is as far below the note as the fall is above it.
        for (const double at : {0.03, 0.1, 0.2, 0.26})
        {
            SCOPED_TRACE (at);
            const auto fallSt = semitonesBetween (880.0, measuredHz (down, 48000.0, at, at + 0.01));
            const auto riseSt = semitonesBetween (880.0, measuredHz (up, 48000.0, at, at + 0.01));
            // Pitch offset at the middle of the 10 ms window, as the remaining fraction of the
            // sweep raised to the curve. At 0.1 s a curve of 1 gives 12 * (1 - 0.105 / 0.3) = 7.8
            // semitones, and 2.16 gives about 4.7.
            const auto expected = 12.0 * std::pow (1.0 - (at + 0.005) / 0.3, (double)c.curve);
            // The tolerance grows with the offset, since a short window measures a large and
            // moving offset less exactly.
            EXPECT_NEAR (fallSt, expected, 0.05 + 0.05 * expected);
            EXPECT_NEAR (riseSt, -expected, 0.05 + 0.05 * expected);
        }

        // Both land on the note when the sweep time is over.
        EXPECT_NEAR (semitonesBetween (880.0, measuredHz (up, 48000.0, 0.31, 0.5)), 0.0, 0.02);
        EXPECT_NEAR (semitonesBetween (880.0, measuredHz (down, 48000.0, 0.31, 0.5)), 0.0, 0.02);
    }
}

TEST (LaserVoicePlaying, VelocityScalesTheSweepDepthByTheAmount)
{
    struct Case
    {
        float amount;
        int hardVelocity, softVelocity;
        double depthRatio;
    };
    // At full amount velocities 1, 64 and 127 scale the depth by 0, 1 and 2, which fits (velocity
    // - 1) / 63. Half the amount moves it half as far from 1, so 127 gives 1.5. The 1e9 marks the
    // row whose soft depth is zero.
    const Case cases[] = {
        {1.0f, 127, 64, 2.0}, {0.0f, 127, 64, 1.0}, {0.5f, 127, 64, 1.5}, {1.0f, 64, 1, 1e9}};

    const auto sweepDepth = [] (float amount, int velocity)
    {
        VoiceRig rig;
        rig.params.pitchAmt = 12.0f;
        // Over four seconds the sweep hardly moves: at 35 ms, the middle of the window, 1 - 0.035
        // / 4 = 0.99125 of the depth is left, which the division below takes out.
        rig.params.pitchTime = 4000.0f;
        rig.params.pitchCurve = 1.0f;
        rig.params.velSweep = amount;
        rig.noteOn (57, (float)velocity / 127.0f);
        // The sweep barely moves within the window: its offset there is the depth times 0.99.
        return semitonesBetween (220.0, measuredHz (rig.render (0.05), rig.rate, 0.02, 0.05)) / 0.99125;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message()
                      << "amount " << c.amount << ", " << c.hardVelocity << " vs " << c.softVelocity);
        const auto hard = sweepDepth (c.amount, c.hardVelocity), soft = sweepDepth (c.amount, c.softVelocity);

        // Dividing by a depth near zero would mean nothing, so this row checks the two depths
        // themselves.
        if (c.depthRatio > 100.0)
        {
            EXPECT_NEAR (hard, 12.0, 0.1); // velocity 64 sweeps the set depth
            EXPECT_NEAR (soft, 0.0, 0.02); // velocity 1, none
        }
        else
        {
            EXPECT_NEAR (hard / soft, c.depthRatio, 0.02 * c.depthRatio);
        }
    }

    // The zap cracks louder in proportion: its burst at 127 is twice that at 64 (the output gain of
    // velocity taken out).
    const auto zapBurst = [] (float amount, int velocity)
    {
        const auto play = [&] (float zap)
        {
            VoiceRig rig;
            rig.params.zapAmt = zap;
            rig.params.velSweep = amount;
            rig.params.waveform = 2;
            rig.noteOn (33, (float)velocity / 127.0f);
            return rig.render (0.02);
        };
        // The same note with and without zap, so the difference is the burst alone. The rig's
        // sweep depth is 0, so velocity reaches the burst through the zap and the output gain.
        const auto with = play (0.02f), without = play (0.0f);
        std::vector<float> burst (with.size());
        for (size_t i = 0; i < with.size(); ++i)
            burst[i] = with[i] - without[i];
        // Velocity sets the output gain to 0.25 + 0.75 * velocity / 127, which is 1 at 127 and
        // about 0.63 at 64. Undoing it leaves the scaling of the zap itself, a ratio of 2 at full
        // amount and 1 at none.
        return rms (burst, 0, burst.size()) / (0.25 + 0.75 * velocity / 127.0);
    };

    EXPECT_NEAR (zapBurst (1.0f, 127) / zapBurst (1.0f, 64), 2.0, 0.1);
    EXPECT_NEAR (zapBurst (0.0f, 127) / zapBurst (0.0f, 64), 1.0, 0.05);
}
