#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

/** Notes played on the computer keyboard of the standalone window, handed from the message thread to
    the audio thread without a lock. One writer (the editor), one reader (the block frame). */
class KeyboardNoteQueue
{
public:
    /** Queues a note-on (velocity 1..127) or a note-off (velocity 0). Returns false when full. */
    bool push (int note, int velocity) noexcept;

    /** Adds every queued note to the buffer at sample 0; returns how many were added. */
    int popInto (juce::MidiBuffer& midi) noexcept;

    /** True when no note is waiting. */
    bool isEmpty() const noexcept { return fifo.getNumReady() == 0; }

private:
    static constexpr int capacity = 256;
    juce::AbstractFifo fifo{capacity};
    std::array<uint8_t, capacity> notes{};
    std::array<uint8_t, capacity> velocities{};
};
