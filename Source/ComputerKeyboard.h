#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class KeyboardNoteQueue;

//==============================================================================
/** The computer keyboard as a small piano for the standalone window: two rows of letter keys give
    two octaves (Z S X D C V G B H N J M, then Q 2 W 3 E R 5 T 6 Y 7 U I), minus and equals move the
    octave, every note plays at a fixed velocity and stops when its key is released.

    A key counts as released only once it has stayed up for a moment: the X server's auto-repeat
    sends each repeat as a key-up immediately followed by a key-down, and a held key must stay one
    note however long it is held. A note-off that finds the note queue full is kept and sent later,
    so no note is left hanging. */
class ComputerKeyboard
{
public:
    /** Plays into the processor's keyboard queue. */
    explicit ComputerKeyboard (KeyboardNoteQueue& queue);

    /** Handles a key press; true when the key belongs to the keyboard (a note or an octave key). A
        press of a key that is already held (a repeat) keeps its note sounding. */
    bool keyPressed (const juce::KeyPress& key);

    /** Looks at the held keys at the time nowMs (milliseconds of any steady clock): a key found up
        is let go once it has stayed up for releaseDelayMs; note-offs still waiting for room in the
        queue are sent. */
    void releaseKeysUp (const std::function<bool (int keyCode)>& isKeyDown, double nowMs);

    /** Stops every held note at once (the window lost the focus). */
    void releaseAll();

    /** True while a key is held or a note-off waits for room: keep calling releaseKeysUp. */
    bool needsWatching() const noexcept { return ! held.empty(); }

    /** The note a key plays at the current octave, or -1. */
    int noteForKey (int keyCode) const noexcept;

    /** The note of the Z key. */
    int getBaseNote() const noexcept { return baseNote; }

    /** Number of keys held, counting released keys whose note-off still waits for room. */
    int numHeld() const noexcept { return (int) held.size(); }

    static constexpr int velocity = 100;

    /** How long a key must stay up before its note stops, in milliseconds. An auto-repeat's key-up
        and key-down arrive together, so this only has to outlast the gap between them. */
    static constexpr double releaseDelayMs = 50.0;

private:
    struct HeldKey
    {
        int keyCode;
        int note;
        std::optional<double> upSinceMs;   // when the key was first seen up, while it stays up
        bool released = false;             // let go, its note-off not yet in the queue
    };

    /** Sends the note-offs of released keys while the queue takes them; false when one still waits. */
    bool sendOwedNoteOffs();

    KeyboardNoteQueue& queue;
    int baseNote = 48;
    std::vector<HeldKey> held;
};
