/*
 * Plays one note through a private processor, without an audio device, then measures, levels and
 * saves the result. renderNote is the base: the loudness functions meter its output, matchLoudness
 * repeats it while moving the output gain, and renderAtLoudness scales the last render by what is
 * still missing. normalise and writeWav work on a finished buffer. No state is kept here between
 * calls, since a render builds its own processor and play head.
 */
#include "OfflineRender.h"
#include "PluginProcessor.h"
#include "dsp/effects/EchoTime.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace
{
    constexpr int blockSize = 256;

    /** A host that plays at a steady tempo, so the synchronised echo has a tempo to lock to. */
    struct SteadyTempo final : juce::AudioPlayHead
    {
        explicit SteadyTempo (double bpmToUse) : bpm (bpmToUse) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            // Tempo and the playing flag are all that is filled in; the song position stays unset.
            PositionInfo info;
            info.setBpm (bpm);
            info.setIsPlaying (true);
            return info;
        }

        const double bpm;
    };

    int indexOf (const QuorbitParameters& parameters, const char* id)
    {
        // The index found here is also used as the sound's index into its list of values, so both
        // must keep the same order. An unknown id gives -1.
        const auto& list = parameters.all();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->paramID == id)
                return (int)i;
        return -1;
    }
} // namespace

namespace OfflineRender
{
    juce::AudioBuffer<float> renderNote (const SoundVariation::Values& sound, const Take& take)
    {
        const auto rate = take.sampleRate;
        // Declared before the processor, so that it is destroyed after it and the play head
        // pointer stays valid throughout.
        SteadyTempo tempo{take.bpm};
        QuorbitProcessor processor;
        SoundVariation::apply (processor.parameters, sound);
        processor.setPlayHead (&tempo);
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        // The tail is over once it has stayed below the silence level for longer than the longest echo
        // takes to come back.
        const auto held = (int)std::lround (take.seconds * rate);
        const auto quiet = (int)std::lround ((EchoTime::maxSeconds + 0.6) * rate);
        // With the default take, held is 48000 samples and the limit is 48000 + 1440000 = 1488000.
        const auto longest = held + (int)std::lround (maxTailSeconds * rate);
        const auto threshold = juce::Decibels::decibelsToGain (silenceDb);

        juce::AudioBuffer<float> out (2, longest), block (2, blockSize);
        juce::MidiBuffer midi;
        int lastHeard = -1, pos = 0;

        for (; pos < longest; pos += blockSize)
        {
            // The last block holds what is left: 1488000 samples make 5812 blocks of 256 and one
            // of 128.
            const auto n = std::min (blockSize, longest - pos);
            midi.clear();
            if (pos == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, take.note, (juce::uint8)take.velocity), 0);
            // The key comes up at its exact sample: for held = 48000 that is the block starting at
            // 47872, at offset 128.
            if (held >= pos && held < pos + n)
                midi.addEvent (juce::MidiMessage::noteOff (1, take.note), held - pos);

            // Shrinks the block for a short last round without reallocating it.
            block.setSize (2, n, false, false, true);
            processor.processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
            {
                out.copyFrom (c, pos, block, c, 0, n);
                const auto* data = block.getReadPointer (c);
                // Searches backwards, so the first sample above the threshold is the block's last
                // audible one; the later of the two channels counts.
                for (int i = n; --i >= 0;)
                    if (std::abs (data[i]) > threshold)
                    {
                        lastHeard = std::max (lastHeard, pos + i);
                        break;
                    }
            }

            // Silence alone does not stop the render: the key must be up as well, because a sound
            // may start late. lastHeard begins at -1, so a note that is not heard counts its
            // silence from the start.
            if (pos + n > held && pos + n - lastHeard > quiet)
            {
                pos += n;
                break;
            }
        }

        // A loop that ran to the limit steps in whole blocks and can leave pos beyond the end of
        // the buffer.
        pos = std::min (pos, longest);
        const auto fade = (int)std::lround (fadeSeconds * rate);
        // The fade follows the last audible sample: with lastHeard = 95999 at 48 kHz, 480 samples
        // are added and the length is 96480, so the fade covers what is already below the
        // threshold. If the render stopped sooner, the fade reaches back into the sound instead.
        const auto length = std::min (pos, lastHeard + 1 + fade);
        const auto fadeStart = std::max (0, length - fade);

        if (length <= 0)
            return juce::AudioBuffer<float> (2, 0);

        // The fade reaches zero on the last sample.
        out.setSize (2, length, true, false, true);
        const auto fadeLength = length - fadeStart;
        for (int c = 0; c < 2; ++c)
        {
            auto* data = out.getWritePointer (c, fadeStart);
            for (int i = 0; i < fadeLength; ++i)
                data[i] *= (float)(fadeLength - 1 - i) / (float)fadeLength;
        }
        return out;
    }

    double loudnessOf (const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        const auto frames = audio.getNumSamples();
        auto* state = ebur128_init (2, (unsigned long)sampleRate, EBUR128_MODE_I);
        if (state == nullptr || frames == 0)
        {
            ebur128_destroy (&state);
            return -std::numeric_limits<double>::infinity();
        }

        // The meter takes interleaved frames. It measures in blocks of 400 ms, so a shorter sound is measured
        // with silence after it, as it would be in a longer file.
        const auto blockFrames = (int)std::ceil (0.4 * sampleRate);
        // At 48 kHz a block is 19200 frames, so a sound of 4800 frames is followed by 14400 frames
        // of zeros.
        std::vector<float> interleaved ((size_t)std::max (frames, blockFrames) * 2, 0.0f);
        // The meter is set up for two channels, so a mono buffer is read into both.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t)i * 2 + (size_t)c] =
                    audio.getSample (std::min (c, audio.getNumChannels() - 1), i);

        double loudness = -std::numeric_limits<double>::infinity();
        if (ebur128_add_frames_float (state, interleaved.data(), interleaved.size() / 2) != EBUR128_SUCCESS ||
            ebur128_loudness_global (state, &loudness) != EBUR128_SUCCESS)
            loudness = -std::numeric_limits<double>::infinity();

        ebur128_destroy (&state);
        // Turns every result that is not finite into minus infinity, which lets callers test for
        // silence with isfinite alone.
        return std::isfinite (loudness) ? loudness : -std::numeric_limits<double>::infinity();
    }

    Take loudnessTake()
    {
        return {};
    }

    double loudnessOf (const SoundVariation::Values& sound, const Take& take)
    {
        return loudnessOf (renderNote (sound, take), take.sampleRate);
    }

    SoundVariation::Values matchLoudness (double targetLufs, SoundVariation::Values varied,
                                          const QuorbitParameters& parameters, const Take& take)
    {
        const auto gainIndex = indexOf (parameters, ParamId::outGain);
        // Without an output level to move, the variation is returned as it came.
        if (gainIndex < 0 || (size_t)gainIndex >= varied.size())
            return varied;

        const auto& range = parameters.all()[(size_t)gainIndex]->range;

        // The output clipper makes level and loudness part ways near full scale, so the level is set again
        // from where the first step landed.
        for (int step = 0; step < 3 && std::isfinite (targetLufs); ++step)
        {
            // One full render per step, three at most. A silent variation, or one within 0.25 LU
            // of the target, ends the loop before its gain is touched.
            const auto loudness = loudnessOf (varied, take);
            if (!std::isfinite (loudness) || std::abs (loudness - targetLufs) < 0.25)
                break;

            auto& gain = varied[(size_t)gainIndex];
            // The gain is in dB, so the missing LU are added directly: at gain 0, -20 LUFS against
            // a target of -14 gives 6. A target of -5 would ask for 15 and get the range's end,
            // 12; the next step then wants 12 again and stops.
            const auto wanted = juce::jlimit (range.start, range.end, gain + (float)(targetLufs - loudness));
            if (wanted == gain)
                break;
            gain = wanted;
        }

        return varied;
    }

    SoundVariation::Values matchLoudness (const SoundVariation::Values& source, SoundVariation::Values varied,
                                          const QuorbitParameters& parameters, const Take& take)
    {
        // A silent source gives a target of minus infinity, and the variation then passes through
        // unchanged.
        return matchLoudness (loudnessOf (source, take), std::move (varied), parameters, take);
    }

    juce::AudioBuffer<float> renderAtLoudness (double targetLufs, const SoundVariation::Values& varied,
                                               const QuorbitParameters& parameters, const Take& take,
                                               float maxPeakDb)
    {
        // The matched values are rendered once more, because matchLoudness returns settings and
        // not audio.
        auto audio = renderNote (matchLoudness (targetLufs, varied, parameters, take), take);
        const auto loudness = loudnessOf (audio, take.sampleRate);
        const auto peak = audio.getMagnitude (0, audio.getNumSamples());

        if (std::isfinite (targetLufs) && std::isfinite (loudness) && peak > 0.0f)
        {
            // A boost stops where the peak would pass maxPeakDb; a cut is always taken whole.
            const auto wanted = juce::Decibels::decibelsToGain ((float)(targetLufs - loudness));
            const auto room = juce::Decibels::decibelsToGain (maxPeakDb) / peak;
            // With a peak of 0.5 and a ceiling of -1 dB (0.891), a wanted gain of 2 is held to
            // 1.78. With a peak of 0.95 the room is below 1, and the outer max leaves the audio as
            // it is instead of turning a boost into a cut.
            audio.applyGain (wanted <= 1.0f ? wanted : std::max (1.0f, std::min (wanted, room)));
        }
        return audio;
    }

    void normalise (juce::AudioBuffer<float>& audio, float peakDb)
    {
        const auto peak = audio.getMagnitude (0, audio.getNumSamples());
        // The test keeps a silent or empty buffer from dividing by zero.
        if (peak > 0.0f)
            audio.applyGain (juce::Decibels::decibelsToGain (peakDb) / peak);
    }

    juce::Result writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, Format format,
                           const juce::File& file)
    {
        // A file output stream opens an existing file at its end, so without the delete the new
        // data would follow the old. Deleting a file that does not exist succeeds.
        if (!file.deleteFile())
            return juce::Result::fail ("cannot replace " + file.getFullPathName());

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (stream->failedToOpen())
            return juce::Result::fail ("cannot write " + file.getFullPathName() + ": " +
                                       stream->getStatus().getErrorMessage());

        // 32 bits in a WAV file are written as floating point.
        const auto bits = format == Format::wav16 ? 16 : format == Format::wav24 ? 24 : 32;
        juce::WavAudioFormat wav;
        // The writer takes the stream over only when it is created. On failure the unique_ptr
        // still owns the stream and closes it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            stream.get(), sampleRate, (unsigned int)audio.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail ("cannot write a WAV file at " + juce::String (sampleRate) + " Hz");
        stream.release(); // the writer owns it now

        const auto written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        writer.reset(); // finishes the header
        const auto dataBytes = (juce::int64)audio.getNumSamples() * audio.getNumChannels() * (bits / 8);
        // The size is checked after the writer has gone and its data is flushed. One second of
        // 24-bit stereo at 48 kHz needs at least 288000 bytes, and the header comes on top, so a
        // smaller file was cut short.
        if (!written || file.getSize() < dataBytes)
            return juce::Result::fail ("could not write all of " + file.getFullPathName());

        return juce::Result::ok();
    }
} // namespace OfflineRender
