// Renders a few notes of the instrument into a WAV file, for listening and for spectrograms.
// Usage: quorbit_render out.wav [option ...] [id=value ...]   (values in the parameters' own units)
// Options:
//   --state=FILE        start from a saved state (a factory sound, or a file the standalone saved)
//   --notes=48,60,67,72 the notes, in order
//   --every=0.6         seconds from one note to the next (0 plays them together as a chord)
//   --hold=0.3          seconds each key is held
//   --seconds=4         length of the file
//   --velocity=0.9      note-on velocity, 0..1
//   --bpm=120           a host tempo for the synchronised echo (none by default)
#include "app/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
    // Reports a transport that is always playing at one tempo, with no song position. main
    // attaches it only when --bpm is given.
    struct SteadyTempo : juce::AudioPlayHead
    {
        double bpm = 120.0;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setIsPlaying (true);
            return info;
        }
    };

    // Returns the exit status so that main can print the text and leave in one statement. Status 2
    // also marks an unreadable state or an unknown parameter, while 1 means the WAV could not be
    // written.
    int usage()
    {
        std::cerr << "usage: quorbit_render out.wav [--state=FILE] [--notes=48,60,67,72] [--every=0.6] "
                     "[--hold=0.3]\n"
                     "                      [--seconds=4] [--velocity=0.9] [--bpm=120] [id=value ...]\n";
        return 2;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    // Declared ahead of the processor so that JUCE's message system exists before it is built and
    // outlives it.
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    QuorbitProcessor proc;
    proc.setRateAndBufferSizeDetails (rate, blockSize);
    proc.prepareToPlay (rate, blockSize);

    juce::Array<int> notes{48, 60, 67, 72};
    double every = 0.6, hold = 0.3, seconds = 4.0;
    float velocity = 0.9f;
    SteadyTempo tempo;

    // Settings take effect from left to right: an id=value after --state changes the loaded sound,
    // while one before it can be replaced by the load.
    for (int i = 2; i < argc; ++i)
    {
        const juce::String setting (argv[i]);
        // Splits at the first = only, so a value may contain another. Without any = the value is
        // empty and reads as 0: a bare --hold gives 0 s, and a bare --seconds is raised to 0.01.
        const auto key = setting.upToFirstOccurrenceOf ("=", false, false);
        const auto value = setting.fromFirstOccurrenceOf ("=", false, false);

        if (key == "--state")
        {
            juce::MemoryBlock data;
            if (!juce::File::getCurrentWorkingDirectory().getChildFile (value).loadFileAsData (data))
            {
                std::cerr << "cannot read " << value << "\n";
                return 2;
            }
            proc.setStateInformation (data.getData(), (int)data.getSize());
        }
        else if (key == "--notes")
        {
            notes.clear();
            for (const auto& n : juce::StringArray::fromTokens (value, ",", {}))
                notes.add (juce::jlimit (0, 127, n.getIntValue()));
        }
        else if (key == "--every")
            every = juce::jmax (0.0, value.getDoubleValue());
        else if (key == "--hold")
            hold = juce::jmax (0.0, value.getDoubleValue());
        else if (key == "--seconds")
            seconds = juce::jlimit (0.01, 600.0, value.getDoubleValue());
        else if (key == "--velocity")
            velocity = juce::jlimit (0.0f, 1.0f, value.getFloatValue());
        else if (key == "--bpm")
        {
            tempo.bpm = value.getDoubleValue();
            proc.setPlayHead (&tempo);
        }
        else if (key.startsWith ("--"))
            return usage();
        else if (auto* p = proc.parameters.getParameter (key))
            p->setValueNotifyingHost (p->convertTo0to1 (value.getFloatValue()));
        else
        {
            std::cerr << "no parameter " << setting << "\n";
            return 2;
        }
    }

    const auto total = (int)(seconds * rate);
    juce::AudioBuffer<float> out (2, total), block (2, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        midi.clear();
        for (int n = 0; n < notes.size(); ++n)
        {
            // Each note's start is worked out from the beginning of the file and made relative to
            // this block, so no event list is kept. With the defaults, note 1 starts at sample
            // 28800; in the block at 28672 that is offset 128. Its release, 14400 samples later,
            // falls in the block at 43008, at offset 192.
            const auto at = (int)(n * every * rate) - pos;
            if (at >= 0 && at < blockSize)
                midi.addEvent (juce::MidiMessage::noteOn (1, notes[n], velocity), at);
            const auto off = at + (int)(hold * rate);
            if (off >= 0 && off < blockSize)
                midi.addEvent (juce::MidiMessage::noteOff (1, notes[n]), off);
        }

        // The last block is cut to what is left: 480 samples go out as 256 and then 224. Without
        // this the copy would run past the end of out.
        const auto n = std::min (blockSize, total - pos);
        block.setSize (2, n, false, false, true);
        proc.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, block, c, 0, n);
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // JUCE's FileOutputStream appends to an existing file, so an old render has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer (out, 0, total))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }

    std::cout << file.getFullPathName() << ": peak " << out.getMagnitude (0, total) << "\n";
    return 0;
}
