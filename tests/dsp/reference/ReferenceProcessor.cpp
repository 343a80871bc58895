/*
 * Turns a block of MIDI into finished audio with a polyphonic synthesiser and a fixed chain of
 * effects. Each block first copies the parameter tree into one settings record, which the voices
 * read through a pointer while they render into the cleared buffer; the effects then work on that
 * buffer in place. The synthesiser keeps one vibrato phase for its voices and moves it on after
 * they have rendered, so they stay in step. It also picks which voice gives way to a new note.
 * prepare has to run before the first block, because it sizes the mono scratch and gives the
 * stages their sample rate.
 */
#include "ReferenceProcessor.h"

namespace reference
{
    // Orders the voices by age, then tries one rule after another and takes the oldest match. The
    // lowest and highest notes still held are spared until nothing else is left, unless the new
    // note repeats one of them. With 40, 47, 52 and 64 held, a new 60 takes the older of 47 and
    // 52.
    juce::SynthesiserVoice* Synth::findVoiceToSteal (juce::SynthesiserSound* sound, int,
                                                     int midiNoteNumber) const
    {
        std::array<juce::SynthesiserVoice*, maxVoices> usable{};
        int count = 0;
        juce::SynthesiserVoice* low = nullptr;
        juce::SynthesiserVoice* top = nullptr;

        for (auto* voice : voices)
        {
            if (count == maxVoices || !voice->canPlaySound (sound))
                continue;

            // Insertion sort, oldest first: a voice moves down past those that started after it.
            int position = count++;
            while (position > 0 && voice->wasStartedBefore (*usable[(size_t)position - 1]))
            {
                usable[(size_t)position] = usable[(size_t)position - 1];
                --position;
            }
            usable[(size_t)position] = voice;

            // A note kept by a pedal still counts as held here, so it can be the protected low or
            // top.
            if (!voice->isPlayingButReleased())
            {
                const auto note = voice->getCurrentlyPlayingNote();

                if (low == nullptr || note < low->getCurrentlyPlayingNote())
                    low = voice;

                if (top == nullptr || note > top->getCurrentlyPlayingNote())
                    top = voice;
            }
        }

        // A single held note is protected as low alone.
        if (top == low)
            top = nullptr;

        const auto oldestWhere = [&] (auto&& wanted) -> juce::SynthesiserVoice*
        {
            for (int i = 0; i < count; ++i)
                if (wanted (usable[(size_t)i]))
                    return usable[(size_t)i];
            return nullptr;
        };

        const auto unprotected = [&] (juce::SynthesiserVoice* v) { return v != low && v != top; };

        if (auto* found =
                oldestWhere ([&] (auto* v) { return v->getCurrentlyPlayingNote() == midiNoteNumber; }))
            return found;

        if (auto* found =
                oldestWhere ([&] (auto* v) { return unprotected (v) && v->isPlayingButReleased(); }))
            return found;

        // A voice that gets this far with its key up is held by a pedal, so it goes before a note
        // still under a finger.
        if (auto* found = oldestWhere ([&] (auto* v) { return unprotected (v) && !v->isKeyDown(); }))
            return found;

        if (auto* found = oldestWhere (unprotected))
            return found;

        // The top note goes before the bass; the result is null when no voice can play the sound.
        return top != nullptr ? top : low;
    }

    void Synth::handleController (int midiChannel, int controllerNumber, int controllerValue)
    {
        // The channel test keeps the index inside the 16 entries. A value of 127 is stored as 1,
        // and the base class then passes the message on to the voices.
        if (controllerNumber == 1 && midiChannel >= 1 && midiChannel <= 16)
            shared.channelModWheels[midiChannel - 1] = (float)juce::jlimit (0, 127, controllerValue) / 127.0f;

        juce::Synthesiser::handleController (midiChannel, controllerNumber, controllerValue);
    }

    void Synth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
    {
        // Asked before rendering, because a voice can end its note inside the block and would no
        // longer count afterwards.
        bool anySounding = false;
        for (auto* voice : voices)
            anySounding = anySounding || (voice->isVoiceActive() && voice->getSampleRate() > 0.0);

        juce::Synthesiser::renderVoices (buffer, startSample, numSamples);

        // Moved on only after the voices have read the same starting phase. While none sounds, the
        // phase stands still.
        if (anySounding && shared.params != nullptr && getSampleRate() > 0.0)
            shared.vibratoPhase = LaserVoice::vibratoAfter (shared.vibratoPhase, numSamples, *shared.params,
                                                            (float)getSampleRate());
    }

    Processor::Processor (const QuorbitParameters& parameters) : tree (parameters)
    {
        // The synthesiser owns the sound and the voices. The voices keep pointers to voiceParams
        // and synth.shared, so both must stay at the same address while the voices exist.
        synth.addSound (new ::LaserSound());
        synth.shared.params = &voiceParams;

        for (int i = 0; i < 8; ++i)
            synth.addVoice (new LaserVoice (&voiceParams, &synth.shared));
    }

    void Processor::prepare (double sampleRate, int expectedBlockSize)
    {
        // The floor of 1024 leaves a usable scratch even when the expected block size is 0.
        monoScratch.assign ((size_t)juce::jmax (1024, expectedBlockSize), 0.0f);
        synth.setCurrentPlaybackSampleRate (sampleRate);
        modFx.prepare (sampleRate);
        delay.prepare (sampleRate);
        reverb.prepare (sampleRate);
        tape.prepare (sampleRate);
    }

    void Processor::fillVoiceParams() noexcept
    {
        // Switches arrive as floats and count as on above 0.5.
        auto& v = voiceParams;
        v.waveform = (int32_t)value ("wave");
        v.fltType = (int32_t)value ("fltType");
        v.subOn = value ("subOn") > 0.5f;
        v.sub2On = value ("sub2On") > 0.5f;
        // The comb has no switch of its own in the record: off becomes a mix of 0, which makes the
        // voice skip it.
        v.combMix = value ("combOn") > 0.5f ? value ("combMix") : 0.0f;
        v.pitch = value ("pitch");
        v.pitchAmt = value ("pitchAmt");
        v.pitchTime = value ("pitchTime");
        v.pitchCurve = value ("pitchCurve");
        v.zapAmt = value ("zapAmt");
        v.zapTone = value ("zapTone");
        v.ampAtk = value ("ampAtk");
        v.ampDec = value ("ampDec");
        v.drive = value ("drive");
        v.subLevel = value ("subLevel");
        v.combFreq = value ("combFreq");
        v.combRes = value ("combRes");
        v.combDamp = value ("combDamp");
        v.combTrack = value ("combTrack");
        v.fltCut = value ("fltCut");
        v.fltRes = value ("fltRes");
        v.fltTrack = value ("fltTrack");
        v.bendRange = value ("bendRange");
        v.vibRate = value ("vibRate");
        v.hold = value ("hold");
        v.sweepUp = value ("sweepDir") > 0.5f;
        v.velSweep = value ("velSweep");
    }

    bool Processor::processBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = buffer.getNumChannels();
        bool over = false;

        // The voices add to the buffer, so anything left in it would be heard.
        buffer.clear();
        fillVoiceParams();
        synth.renderNextBlock (buffer, midi, 0, numSamples);

        const auto delayTime =
            BbdDelay::resolveSeconds (value ("dlySync"), value ("dlyTime"), value ("dlyDiv"), hostBpm, 0.0);

        if (numSamples > 0 && numChannels > 0)
        {
            if (numChannels > 1)
            {
                over = runEffects (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples,
                                   delayTime);

                // Voices and effects write to the first two channels only; the others are just
                // clipped. The call stands before the "or" so that it runs even when an overload
                // was already seen.
                if (numChannels > 2)
                    over = clipOutput (buffer.getArrayOfWritePointers() + 2, numChannels - 2, numSamples) ||
                           over;
            }
            else
            {
                // A mono block borrows the scratch as its right channel and goes through in pieces
                // of at most that size: 2500 samples with a scratch of 1024 make 1024, 1024 and
                // 452. The scratch size is also the loop's stride, so it must not be 0.
                auto* mono = buffer.getWritePointer (0);
                const auto piece = (int)monoScratch.size();

                for (int start = 0; start < numSamples; start += piece)
                {
                    const auto n = juce::jmin (piece, numSamples - start);
                    auto* right = monoScratch.data();
                    std::copy (mono + start, mono + start + n, right);
                    over = runEffects (mono + start, right, n, delayTime) || over;

                    // Averaging keeps the level when both sides are equal.
                    for (int i = 0; i < n; ++i)
                        mono[start + i] = 0.5f * (mono[start + i] + right[i]);
                }
            }
        }

        return over;
    }

    bool Processor::runEffects (float* left, float* right, int numSamples, float delayTime) noexcept
    {
        if (value ("modOn") > 0.5f)
        {
            const ModFx::Settings settings{(int)value ("modMode"), value ("modRate"), value ("modDepth"),
                                           value ("modMix")};

            if (settings.mix > 0.0001f)
                modFx.process (left, right, numSamples, settings);
        }

        {
            // Unlike the modulation and the reverb, the delay is called even when switched off,
            // then with a mix of 0.
            BbdDelay::Settings settings;
            settings.feedback = value ("dlyFb");
            settings.colour = value ("dlyColor");
            settings.wow = value ("dlyWow");
            settings.on = value ("dlyOn") > 0.5f;
            settings.mix = settings.on ? value ("dlyMix") : 0.0f;
            delay.process (left, right, numSamples, delayTime, settings);
        }

        if (value ("rvbOn") > 0.5f)
        {
            const AlienVerb::Settings settings{value ("rvbSize"), value ("rvbDecay"), value ("rvbMetal"),
                                               value ("rvbMix")};

            if (settings.mix > 0.0001f)
                reverb.process (left, right, numSamples, settings);
        }

        const auto gain = juce::Decibels::decibelsToGain (value ("outGain"));
        juce::FloatVectorOperations::multiply (left, gain, numSamples);
        juce::FloatVectorOperations::multiply (right, gain, numSamples);

        tape.process (left, right, numSamples);

        // Clipping comes last, so it also catches what the gain and the tape stage add.
        float* const sides[2] = {left, right};
        return clipOutput (sides, 2, numSamples);
    }
} // namespace reference
