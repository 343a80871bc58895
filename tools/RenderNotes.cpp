// Renders a few notes of the instrument into a WAV file, for listening and for spectrograms.
// Usage: quorbit_render out.wav [id=value ...]   (values in the parameters' own units)
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: quorbit_render out.wav [id=value ...]\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    QuorbitProcessor proc;
    proc.setRateAndBufferSizeDetails (rate, blockSize);
    proc.prepareToPlay (rate, blockSize);

    for (int i = 2; i < argc; ++i)
    {
        const juce::String setting (argv[i]);
        auto* p = proc.apvts.getParameter (setting.upToFirstOccurrenceOf ("=", false, false));
        if (p == nullptr)
        {
            std::cerr << "no parameter " << setting << "\n";
            return 2;
        }
        p->setValueNotifyingHost (p->convertTo0to1 (setting.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
    }

    // Four notes, one every 0.6 s, then a tail.
    const int notes[] = { 48, 60, 67, 72 };
    const auto total = (int) (4.0 * rate);
    juce::AudioBuffer<float> out (2, total), block (2, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        midi.clear();
        for (int n = 0; n < 4; ++n)
        {
            const auto at = (int) (n * 0.6 * rate) - pos;
            if (at >= 0 && at < blockSize)
                midi.addEvent (juce::MidiMessage::noteOn (1, notes[n], 0.9f), at);
            const auto off = at + (int) (0.3 * rate);
            if (off >= 0 && off < blockSize)
                midi.addEvent (juce::MidiMessage::noteOff (1, notes[n]), off);
        }

        const auto n = std::min (blockSize, total - pos);
        block.setSize (2, n, false, false, true);
        proc.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, block, c, 0, n);
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (out, 0, total))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }

    std::cout << file.getFullPathName() << ": peak " << out.getMagnitude (0, total) << "\n";
    return 0;
}
