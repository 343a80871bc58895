#include <gtest/gtest.h>

#include "dsp/LaserVoice.h"

#include <cmath>
#include <vector>

namespace
{
    /** One voice in a synthesiser, as the processor runs it, with a plain patch that is easy to measure. */
    struct VoiceRig
    {
        VoiceParams params;
        juce::Synthesiser synth;
        LaserVoice* voice = nullptr;
        double rate;

        explicit VoiceRig (double sampleRate = 48000.0) : rate (sampleRate)
        {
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

        std::vector<float> render (double seconds, int blockSize = 256, int channels = 1)
        {
            const auto total = (int) std::lround (seconds * rate);
            std::vector<float> out;
            out.reserve ((size_t) total);
            juce::AudioBuffer<float> block (channels, blockSize);
            juce::MidiBuffer none;

            for (int pos = 0; pos < total; pos += blockSize)
            {
                const auto n = std::min (blockSize, total - pos);
                block.setSize (channels, n, false, false, true);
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
        const auto begin = (size_t) (from * rate), end = std::min (x.size(), (size_t) (to * rate));
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (size_t i = begin + 1; i < end; ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const auto t = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        }

        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    /** Amplitude of one frequency over a window (Goertzel). */
    double amplitudeAt (const std::vector<float>& x, double rate, double hz, double from, double to)
    {
        const auto begin = (size_t) (from * rate), end = std::min (x.size(), (size_t) (to * rate));
        const auto w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
        double re = 0.0, im = 0.0;

        for (size_t i = begin; i < end; ++i)
        {
            re += x[i] * std::cos (w * (double) i);
            im += x[i] * std::sin (w * (double) i);
        }

        return 2.0 * std::hypot (re, im) / (double) (end - begin);
    }

    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) (to - from));
    }
}

TEST (LaserVoice, SweepFallsFromTheRaisedPitchOntoTheNote)
{
    VoiceRig rig;
    rig.params.pitchAmt = 24.0f;
    rig.params.pitchTime = 200.0f;
    rig.params.pitchCurve = 1.0f;
    rig.noteOn (57);  // 220 Hz
    const auto out = rig.render (0.4);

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
    struct Case { int waveform; double secondOverFirst; double thirdOverFirst; bool evenStrong; };

    const auto harmonics = [] (int waveform)
    {
        VoiceRig rig;
        rig.params.waveform = waveform;
        rig.noteOn (45);  // 110 Hz
        const auto out = rig.render (0.3);
        const auto h1 = amplitudeAt (out, rig.rate, 110.0, 0.1, 0.3);
        return std::pair { amplitudeAt (out, rig.rate, 220.0, 0.1, 0.3) / h1, amplitudeAt (out, rig.rate, 330.0, 0.1, 0.3) / h1 };
    };

    const auto [saw2, saw3] = harmonics (0);
    const auto [square2, square3] = harmonics (1);
    const auto [triangle2, triangle3] = harmonics (2);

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
    for (double hz = 50.0; hz < 23900.0; hz += 25.0)
    {
        const auto a = amplitudeAt (out, rig.rate, hz, 0.05, 0.2);
        const auto distance = std::abs (hz / f0 - std::round (hz / f0)) * f0;
        (distance < 60.0 ? harmonic : alias) += a * a;
    }

    // A naive saw measures about 0.3 here; the corrected one about 0.05.
    EXPECT_LT (alias / harmonic, 0.1);
}

TEST (LaserVoice, ZapIsTheSameForTheSameNoteAndFadesQuickly)
{
    auto renderZap = [] (int note, float amount)
    {
        VoiceRig rig;
        rig.params.zapAmt = amount;
        rig.noteOn (note);
        return rig.render (0.1);
    };

    const auto a = renderZap (60, 1.0f);
    EXPECT_EQ (a, renderZap (60, 1.0f));
    EXPECT_NE (a, renderZap (61, 1.0f));

    const auto clean = renderZap (60, 0.0f);
    std::vector<float> difference (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        difference[i] = a[i] - clean[i];

    const auto crackle = rms (difference, 0, 480);
    EXPECT_GT (crackle, 0.05);                                  // the first 10 ms crackle
    EXPECT_LT (rms (difference, 2400, 4800), 0.02 * crackle);  // and 50 ms later the burst is gone

    // The burst's filter carries on from the voice's previous note, so a repeat is not a copy.
    VoiceRig rig;
    rig.params.zapAmt = 1.0f;
    rig.noteOn (60);
    rig.render (0.05);
    rig.synth.noteOff (1, 60, 0.0f, false);
    rig.noteOn (60);
    const auto repeat = rig.render (0.1);
    EXPECT_NE (std::vector<float> (repeat.begin(), repeat.begin() + 100), std::vector<float> (a.begin(), a.begin() + 100));
}

TEST (LaserVoice, EnvelopeRisesDecaysAndEndsWithoutSustain)
{
    VoiceRig rig;
    rig.params.ampAtk = 50.0f;
    rig.params.ampDec = 100.0f;
    rig.noteOn (60, 1.0f);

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
    rig.voice->stopNote (0.0f, false);
    EXPECT_FALSE (rig.voice->isVoiceActive());
    EXPECT_EQ (rig.voice->getLevel(), 0.0f);
}

TEST (LaserVoice, AttackShorterThanASampleIsFullAfterOneSample)
{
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

    juce::AudioBuffer<float> stereo (2, 256), mono (1, 256), wide (3, 256);
    stereo.clear();
    wide.clear();
    juce::MidiBuffer none;
    rig.synth.renderNextBlock (stereo, none, 0, 256);
    EXPECT_GT (stereo.getMagnitude (0, 0, 256), 0.0f);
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
    EXPECT_EQ (rig.voice->getCombLength(), 2213);

    rig.noteOn (57);
    rig.render (0.05);
    rig.synth.setCurrentPlaybackSampleRate (96000.0);
    rig.rate = 96000.0;
    EXPECT_EQ (rig.voice->getCombLength(), 4808);
    EXPECT_FALSE (rig.voice->isVoiceActive());

    rig.noteOn (57);
    const auto out = rig.render (0.2);
    EXPECT_NEAR (measuredHz (out, rig.rate, 0.05, 0.2), 220.0, 220.0 * 0.05);
}

TEST (LaserVoiceComb, RingsAtItsTuning)
{
    // A near-silent 2 Hz oscillator and the zap burst excite the comb, which then rings on its own.
    VoiceRig rig;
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
    for (int lag = 96; lag < 384; ++lag)
    {
        double sum = 0.0;
        for (size_t i = 2400; i + (size_t) lag < out.size(); ++i)
            sum += (double) out[i] * out[i + (size_t) lag];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }

    EXPECT_NEAR (bestLag, 240, 3);
    EXPECT_GT (rms (raw, 9600, 14400), 0.01);  // still ringing 200 ms in
}

TEST (LaserVoiceComb, ExtremeSettingsStayFiniteAndBounded)
{
    struct Case { double rate; float freq, res, damp, track, cut, fltRes; int type; };
    const Case cases[] = {
        { 44100.0, 25.0f, 1.1f, 0.0f, -1.0f, 40.0f, 1.0f, 0 },
        { 44100.0, 5000.0f, 1.1f, 1.0f, 1.0f, 18000.0f, 1.0f, 1 },
        { 8000.0, 5000.0f, 1.1f, 1.0f, 1.0f, 18000.0f, 1.0f, 1 },
        { 32000.0, 25.0f, 0.0f, 0.5f, 0.0f, 18000.0f, 0.0f, 0 },
        { 192000.0, 25.0f, 1.1f, 0.0f, -1.0f, 40.0f, 1.0f, 1 },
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
        rig.params.pitchAmt = 96.0f;
        rig.params.pitch = 24.0f;
        rig.params.subLevel = 1.0f;
        rig.params.subOn = rig.params.sub2On = true;
        rig.noteOn (127);
        const auto out = rig.render (1.0, 333);

        float biggest = 0.0f;
        for (const auto x : out)
        {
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
        rig.noteOn (45);  // 110 Hz saw
        const auto out = rig.render (0.3);
        return amplitudeAt (out, rig.rate, 1980.0, 0.1, 0.3) / amplitudeAt (out, rig.rate, 110.0, 0.1, 0.3);
    };

    EXPECT_LT (harmonicRatio (400.0f, 0, 0.0f), 0.1 * harmonicRatio (18000.0f, 0, 0.0f));
    EXPECT_GT (harmonicRatio (1980.0f, 1, 0.9f), 1.0);
}
