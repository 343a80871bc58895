// Soaks the instrument the way years of hosts would: for a set wall time it plays random blocks of 0 to
// 8192 samples, changes the sample rate (8 to 192 kHz, prepared again) and the output between mono and
// stereo, sends random MIDI (notes, velocity 0, over-range velocities, all-notes-off, pitch bend,
// sustain, SysEx, garbage bytes), automates every parameter and switch, reports odd host tempos and
// loads saved, damaged and foreign state blocks between blocks. Every sample must be finite and
// within the clipper's +-0.95; after all-notes-off with the effects switched off the instrument must
// fall silent. Prints how much audio it covered.
//
// Usage: quorbit_soak <seconds of wall time> [seed]     exit status 0 clean, 1 on the first fault
#include "app/PluginProcessor.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <vector>

namespace
{
    /** A host play head that reports whatever tempo the soak chooses, sensible or not. */
    struct SoakPlayHead : juce::AudioPlayHead
    {
        // Empty means a position without a tempo, which differs from hasPosition being false,
        // where the host gives no position at all.
        std::optional<double> bpm;
        double ppq = 0.0;
        bool hasPosition = true;
        bool playing = false;

        juce::Optional<PositionInfo> getPosition() const override
        {
            if (!hasPosition)
                return {};

            PositionInfo info;
            if (bpm)
                info.setBpm (*bpm);
            info.setPpqPosition (ppq);
            info.setIsPlaying (playing);
            return info;
        }
    };

    // Owns the processor and everything fed to it. run() alternates disturbances with playBlock(),
    // which does the checking. All random choices draw from rng, so a seed repeats the same
    // sequence with the same standard library; the wall time only decides how far it gets.
    class Soak
    {
    public:
        // The processor keeps this pointer, so tempoRandomly() changes what it sees by editing
        // playHead in place.
        explicit Soak (uint64_t seed) : rng (seed) { proc.setPlayHead (&playHead); }

        /** Runs until the wall time is spent; false on the first fault, which has then been reported. */
        bool run (double wallSeconds)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto elapsed = [&]
            { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };

            // Both steps must come before the loop: blocks need a prepared processor, and
            // loadRandomState() needs at least one entry in saved to pick from.
            prepareRandomly();
            saved.push_back (save());

            while (elapsed() < wallSeconds)
            {
                const auto choice = uniform (0, 999);

                // Out of 1000 passes, about 4 prepare again, 30 load a state and 2 save one; the
                // rest go straight on. A save captures whatever automation and earlier loads have
                // left behind, so later loads can build on odd states.
                if (choice < 4)
                    prepareRandomly();
                else if (choice < 34)
                    loadRandomState();
                else if (choice < 36)
                    saved.push_back (save());

                if (chance (0.002) && !fallsSilent())
                    return false;

                // Parameters and tempo change before the block is played, so their effect is
                // checked in this same pass.
                automateRandomly();
                tempoRandomly();

                if (!playBlock (blockSizeRandomly(), true))
                    return false;

                // A pass adds at most one state, so dropping the oldest one is enough to hold the
                // list at 64.
                if (saved.size() > 64)
                    saved.erase (saved.begin());
            }

            return true;
        }

        void report (double wallSeconds) const
        {
            std::cout << "soak: " << blocks << " blocks, " << preparations << " preparations, " << stateLoads
                      << " state loads, " << midiEvents << " MIDI events, " << silenceChecks
                      << " silence checks\n"
                      << "soak: " << audioSeconds << " s of audio (" << audioSeconds / 3600.0 << " hours) in "
                      << wallSeconds << " s of wall time\n";
        }

    private:
        QuorbitProcessor proc;
        SoakPlayHead playHead;
        std::mt19937_64 rng;
        std::vector<juce::MemoryBlock> saved;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        double sampleRate = 48000.0;
        int channels = 2;
        long blocks = 0, preparations = 0, stateLoads = 0, midiEvents = 0, silenceChecks = 0;
        double audioSeconds = 0.0;

        // Both ends are included, and lo must not exceed hi; callers with a possibly empty range
        // have to guard against that.
        int uniform (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }
        double real (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); }
        bool chance (double p) { return real (0.0, 1.0) < p; }

        void prepareRandomly()
        {
            static const double usual[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
            sampleRate = chance (0.5) ? usual[uniform (0, 5)] : std::round (real (8000.0, 192000.0));
            channels = chance (0.8) ? 2 : 1;
            // Only the size announced to the processor. blockSizeRandomly() does not look at it,
            // so a block can be far longer than announced, for example 8192 samples after
            // preparing for 1.
            const auto expected = uniform (1, 4096);

            proc.setRateAndBufferSizeDetails (sampleRate, expected);
            proc.prepareToPlay (sampleRate, expected);
            // Reserves the longest block there is, so that the resizing in playBlock() can reuse
            // this memory.
            buffer.setSize (channels, 8192);
            ++preparations;
        }

        int blockSizeRandomly()
        {
            // One block in ten is empty, one is tiny and one is very long; the other seven have 17
            // to 1024 samples.
            switch (uniform (0, 9))
            {
            case 0:
                return 0;
            case 1:
                return uniform (1, 16);
            case 2:
                return uniform (4096, 8192);
            default:
                return uniform (17, 1024);
            }
        }

        juce::MemoryBlock save()
        {
            juce::MemoryBlock block;
            proc.getStateInformation (block);
            return block;
        }

        void loadRandomState()
        {
            // A copy, so the damage done below never reaches the saved list.
            auto block = saved[(size_t)uniform (0, (int)saved.size() - 1)];
            auto* bytes = static_cast<uint8_t*> (block.getData());

            switch (uniform (0, 5))
            {
            case 0: // as saved
                break;
            case 1: // cut short
                // The new size can be anything from 0 to the full length, so both an empty and an
                // undamaged block can result.
                block.setSize ((size_t)uniform (0, (int)block.getSize()));
                break;
            case 2: // bytes damaged
                for (int n = uniform (1, 8); --n >= 0;)
                    bytes[uniform (0, (int)block.getSize() - 1)] = (uint8_t)uniform (0, 255);
                break;
            case 3: // a value changed to something odd
            {
                static const char* odd[] = {"nan", "inf", "-inf", "1e999", "-99999", "abc", ""};
                // JUCE's binary form of XML is an 8-byte header, the text and a closing zero byte,
                // hence the offset of 8 and the 9 bytes taken off.
                auto text = juce::String::fromUTF8 ((const char*)bytes + 8, (int)block.getSize() - 9);
                // The search starts at a random character so that different values get hit. If
                // none follows, the text stays as it was.
                const auto at = text.indexOf (uniform (0, 2000), "value=\"");
                if (at >= 0)
                {
                    // 7 is the length of value=" itself. With a match at 100 and the value 0.5,
                    // the old text spans 107 to 109 and end is 110, so the closing quote is kept.
                    const auto end = text.indexOf (at + 7, "\"");
                    text = text.substring (0, at + 7) + odd[uniform (0, 6)] + text.substring (end);
                }
                // Encoding the text again gives a header that fits its new length, so the odd
                // value arrives in a well-formed block. If the text does not parse, the block is
                // loaded as saved.
                const auto xml = juce::parseXML (text);
                if (xml != nullptr)
                    juce::AudioProcessor::copyXmlToBinary (*xml, block);
                break;
            }
            case 4: // a foreign document
            {
                // The framing and the XML are valid here; only the content is not the
                // instrument's.
                juce::XmlElement foreign ("SOMETHING_ELSE");
                foreign.setAttribute ("value", real (-1e6, 1e6));
                juce::AudioProcessor::copyXmlToBinary (foreign, block);
                break;
            }
            default: // noise
                block.setSize ((size_t)uniform (0, 512));
                // The data pointer is fetched again because resizing may have moved the memory,
                // which leaves bytes out of date.
                for (size_t i = 0; i < block.getSize(); ++i)
                    static_cast<uint8_t*> (block.getData())[i] = (uint8_t)uniform (0, 255);
                // These four characters open JUCE's binary XML blocks, so half of the noise that
                // is long enough starts like a real one.
                if (block.getSize() >= 4 && chance (0.5))
                    block.copyFrom ("VC2!", 0, 4);
                break;
            }

            // Nothing is checked at this point; a bad effect of the load shows up in the samples
            // of the blocks that follow.
            proc.setStateInformation (block.getData(), (int)block.getSize());
            ++stateLoads;
        }

        void automateRandomly()
        {
            const auto& parameters = proc.getParameters();

            // About 30 % of passes change 1 to 6 parameters. The same one can come up twice, and
            // then the later value stands.
            for (int n = chance (0.3) ? uniform (1, 6) : 0; --n >= 0;)
            {
                auto* p = parameters[uniform (0, parameters.size() - 1)];

                // Hosts send the whole normalised range, its ends most of all.
                const auto v = chance (0.3) ? (float)uniform (0, 1) : (float)real (0.0, 1.0);
                p->setValueNotifyingHost (v);
            }
        }

        void tempoRandomly()
        {
            // A change comes about once in 100 blocks, and between changes the reported tempo and
            // position stand still, even while playing is true.
            if (!chance (0.01))
                return;

            playHead.hasPosition = chance (0.9);
            playHead.playing = chance (0.5);
            playHead.ppq = real (0.0, 1e5);

            // One draw in five gives no tempo, one gives a negative or very slow tempo, one gives
            // NaN and two give a usual tempo.
            switch (uniform (0, 4))
            {
            case 0:
                playHead.bpm.reset();
                break;
            case 1:
                playHead.bpm = real (-10.0, 1.0);
                break;
            case 2:
                playHead.bpm = std::numeric_limits<double>::quiet_NaN();
                break;
            default:
                playHead.bpm = real (20.0, 400.0);
                break;
            }
        }

        void addRandomMidi (int numSamples)
        {
            for (int n = chance (0.2) ? uniform (1, 24) : 0; --n >= 0;)
            {
                // An empty block still gets events, all at position 0; the guard avoids asking
                // uniform() for the range 0 to -1.
                const auto at = numSamples > 0 ? uniform (0, numSamples - 1) : 0;
                const auto channel = uniform (1, 16);
                const auto note = uniform (0, 127);

                switch (uniform (0, 11))
                {
                case 0:
                case 1:
                case 2:
                    midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8)uniform (1, 127)),
                                   at);
                    break;
                case 3:
                case 4:
                    midi.addEvent (juce::MidiMessage::noteOff (channel, note), at);
                    break;
                case 5:
                    // The cast selects the overload that takes a velocity byte, as a plain 0 would
                    // be ambiguous with the float one. MIDI reads velocity 0 as a note-off.
                    midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8)0), at);
                    break;
                case 6:
                    midi.addEvent (juce::MidiMessage::allNotesOff (channel), at);
                    break;
                case 7:
                    midi.addEvent (juce::MidiMessage::pitchWheel (channel, uniform (0, 16383)), at);
                    break;
                case 8:
                    // Controller 64 is the sustain pedal, sent either fully up (0) or fully down
                    // (127).
                    midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, uniform (0, 1) * 127),
                                   at);
                    break;
                case 9:
                {
                    uint8_t sysex[64];
                    // At most 60 bytes, within the array, and each below 128 because higher values
                    // are status bytes in MIDI. JUCE adds the start and end bytes itself.
                    const auto length = uniform (0, 60);
                    for (int i = 0; i < length; ++i)
                        sysex[i] = (uint8_t)uniform (0, 127);
                    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, length), at);
                    break;
                }
                case 10: // a note-on whose velocity byte is out of range
                {
                    // Built by hand because JUCE's noteOn() limits the velocity to 127. The status
                    // byte carries the channel counted from 0, so channel 10 gives 0x99.
                    const uint8_t raw[] = {(uint8_t)(0x90 | (channel - 1)), (uint8_t)note,
                                           (uint8_t)uniform (128, 255)};
                    midi.addEvent (raw, 3, at);
                    break;
                }
                default: // garbage
                {
                    uint8_t raw[3];
                    for (auto& b : raw)
                        b = (uint8_t)uniform (0, 255);
                    // One or two bytes can cut a message short. JUCE adds nothing when the first
                    // byte is below 0x80, so midiEvents counts attempts rather than delivered
                    // events.
                    midi.addEvent (raw, uniform (1, 3), at);
                    break;
                }
                }

                ++midiEvents;
            }
        }

        /** Plays one block; false (after a report) when a sample is not finite or beyond the ceiling. */
        bool playBlock (int numSamples, bool withMidi, float* peakOut = nullptr)
        {
            // Resizes without clearing, so the processor receives the samples of earlier blocks
            // and has to overwrite them.
            buffer.setSize (channels, numSamples, false, false, true);
            midi.clear();

            if (withMidi)
                addRandomMidi (numSamples);

            proc.processBlock (buffer, midi);
            ++blocks;
            audioSeconds += numSamples / sampleRate;

            float peak = 0.0f;

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto x = buffer.getSample (c, i);

                    // The finite test is needed on its own: NaN compares false with everything and
                    // would pass the limit. Exactly 0.95 is allowed.
                    if (!std::isfinite (x) || std::abs (x) > 0.95f)
                    {
                        std::cout << "FAULT: sample " << x << " at channel " << c << ", index " << i
                                  << " of block " << blocks << " (" << numSamples << " samples at "
                                  << sampleRate << " Hz, " << channels << " channel(s))\n";
                        return false;
                    }

                    peak = std::max (peak, std::abs (x));
                }
            }

            // Written only when the whole block passed. An empty block reports a peak of 0.
            if (peakOut != nullptr)
                *peakOut = peak;

            return true;
        }

        /** All notes off on every channel with the effects switched off: within a minute of audio the
            last notes have ended and the output is silent. */
        bool fallsSilent()
        {
            ++silenceChecks;
            midi.clear();

            // The switches are not restored afterwards; the effects stay off until automation or a
            // loaded state turns them on again.
            for (auto* id : {"modOn", "dlyOn", "rvbOn"})
                proc.parameters.getParameter (id)->setValueNotifyingHost (0.0f);

            buffer.setSize (channels, 512, false, false, true);
            for (int channel = 1; channel <= 16; ++channel)
            {
                // The pedal is released before the notes, as a held pedal would keep them
                // sounding. Events at the same position stay in the order they were added.
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);
                midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
            }
            // Called directly because playBlock() clears midi first. This block is therefore
            // neither checked nor counted in the report.
            proc.processBlock (buffer, midi);

            // Rounded up to cover the full minute: 5626 blocks at 48 kHz and 938 at 8 kHz.
            const auto blocksPerMinute = (int)(60.0 * sampleRate / 512.0) + 1;
            int quiet = 0;

            for (int b = 0; b < blocksPerMinute && quiet < 8; ++b)
            {
                float peak = 0.0f;

                if (!playBlock (512, false, &peak))
                    return false;

                // Silence means eight blocks in a row below 1e-6 (-120 dB), or 4096 samples. One
                // louder block starts the count again, so a short gap in the sound does not pass.
                quiet = peak < 1.0e-6f ? quiet + 1 : 0;
            }

            if (quiet < 8)
            {
                std::cout << "FAULT: still sounding a minute after all notes off (block " << blocks << ", "
                          << sampleRate << " Hz)\n";
                return false;
            }

            return true;
        }
    };
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: quorbit_soak <seconds of wall time> [seed]\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    // Text that is not a number reads as 0, which ends the run before its first block.
    const auto wallSeconds = std::atof (argv[1]);
    // Printed whether given or drawn, so that a run can be repeated by passing the number back.
    const auto seed = argc > 2 ? std::strtoull (argv[2], nullptr, 10) : (uint64_t)std::random_device()();
    std::cout << "soak: seed " << seed << "\n";

    const auto start = std::chrono::steady_clock::now();
    Soak soak (seed);
    const auto clean = soak.run (wallSeconds);
    // Reported before the result is looked at, so a failed run also shows how much it covered.
    soak.report (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());

    if (!clean)
    {
        std::cout << "soak: FAILED (seed " << seed << ")\n";
        return 1;
    }

    std::cout << "soak: clean\n";
    return 0;
}
