/*
 * Carries notes between two threads through a fixed ring: push stores one note, and popInto turns
 * what is waiting into MIDI messages on channel 1.
 */
#include "KeyboardNoteQueue.h"

bool KeyboardNoteQueue::push (int note, int velocity) noexcept
{
    // The FIFO keeps one slot empty, so it is full at 255 notes, not 256.
    if (fifo.getFreeSpace() < 1)
        return false;

    const auto scope = fifo.write (1);
    // The slot can lie in either block. The scope publishes it on leaving, after both bytes are
    // stored.
    const auto index = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;
    notes[(size_t)index] = (uint8_t)juce::jlimit (0, 127, note);
    velocities[(size_t)index] = (uint8_t)juce::jlimit (0, 127, velocity);
    return true;
}

int KeyboardNoteQueue::popInto (juce::MidiBuffer& midi) noexcept
{
    const auto ready = fifo.getNumReady();
    const auto scope = fifo.read (ready);

    const auto add = [&] (int start, int count)
    {
        for (int i = start; i < start + count; ++i)
        {
            const auto message =
                velocities[(size_t)i] > 0
                    ? juce::MidiMessage::noteOn (1, notes[(size_t)i], (juce::uint8)velocities[(size_t)i])
                    : juce::MidiMessage::noteOff (1, notes[(size_t)i]);
            midi.addEvent (message, 0);
        }
    };

    add (scope.startIndex1, scope.blockSize1);
    add (scope.startIndex2, scope.blockSize2);
    return ready;
}
