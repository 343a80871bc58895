#pragma once

#include "app/KeyboardNoteQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

//==============================================================================
/** The computer keyboard as a small piano for the standalone window: two rows of letter keys give
    two octaves (Z S X D C V G B H N J M, then Q 2 W 3 E R 5 T 6 Y 7 U I), minus and equals move the
    octave, every note plays at a fixed velocity and stops when its key is released.

    A held key must stay one note however long it is held. Where the X server is asked for it (see
    setKeyUpsAreReal), auto-repeat sends only key-downs while a key is held, and a key-up is the key
    let go. Otherwise each repeat is a key-up immediately followed by a key-down, and a key counts as
    released only once it has stayed up for a moment, counted in looks that came on time: while the
    message thread was held up, the key-down may still wait unread behind the key-up. A note-off that
    finds the note queue full is kept and sent later, so no note is left hanging. */
class ComputerKeyboard
{
public:
    /** Plays into the processor's keyboard queue. */
    explicit ComputerKeyboard (KeyboardNoteQueue& queue);

    /** Handles a key press; true when the key belongs to the keyboard (a note or an octave key). A
        press of a key that is already held (a repeat) keeps its note sounding. */
    bool keyPressed (const juce::KeyPress& key);

    /** Looks at the held keys at the time nowMs (milliseconds of any steady clock): a key found up
        is let go at once when key-ups are real, otherwise once it has stayed up for releaseDelayMs,
        of which a late look (after a gap longer than lateLookMs) counts only lateLookMs; note-offs
        still waiting for room in the queue are sent. */
    void releaseKeysUp (const std::function<bool (int keyCode)>& isKeyDown, double nowMs);

    /** True when every key-up is a key let go (the X server sends none for auto-repeats), false
        (the default) when auto-repeat sends a key-up before every repeated key-down. */
    void setKeyUpsAreReal (bool real) noexcept { keyUpsAreReal = real; }

    /** True when key-ups are taken as real, without the release delay. */
    bool areKeyUpsReal() const noexcept { return keyUpsAreReal; }

    /** Stops every held note at once (the window lost the focus). */
    void releaseAll();

    /** True while a key is held or a note-off waits for room: keep calling releaseKeysUp. */
    bool needsWatching() const noexcept { return !held.empty(); }

    /** The note a key plays at the current octave, or -1. */
    int noteForKey (int keyCode) const noexcept;

    /** The note of the Z key. */
    int getBaseNote() const noexcept { return baseNote; }

    /** Number of keys held, counting released keys whose note-off still waits for room. */
    int numHeld() const noexcept { return (int)held.size(); }

    static constexpr int velocity = 100;

    /** How long a key must stay up before its note stops, in milliseconds. An auto-repeat's key-up
        and key-down arrive together, so this only has to outlast the gap between them. */
    static constexpr double releaseDelayMs = 50.0;

    /** Looks at the keys come every few milliseconds while any is held; one that comes longer than
        this after the previous was held up, and counts for no more than this towards the release. */
    static constexpr double lateLookMs = 35.0;

private:
    struct HeldKey
    {
        int keyCode;
        int note;
        std::optional<double> upForMs; // how long the key has been seen up, while it stays up
        bool released = false;         // let go, its note-off not yet in the queue
    };

    /** Sends the note-offs of released keys while the queue takes them; false when one still waits. */
    bool sendOwedNoteOffs();

    KeyboardNoteQueue& queue;
    int baseNote = 48;
    std::vector<HeldKey> held;
    bool keyUpsAreReal = false;
    std::optional<double> lastLookMs;
};

//==============================================================================
/** The computer keyboard wired to the editor of the standalone window: it hears the keys of the
    whole window, whichever of its parts has the focus, looks at the held keys on a timer only while
    any is held, lets go of every note when the window loses the focus, and takes the focus for the
    editor when the editor appears. */
class WindowKeyboard : private juce::Timer
{
public:
    /** Plays into the queue from the keys that reach the given editor or its window. */
    WindowKeyboard (juce::Component& editor, KeyboardNoteQueue& queue);

    /** Stops listening to the window and lets go of every held note. */
    ~WindowKeyboard() override;

    /** Plays a note or moves the octave; true when the key belongs to the keyboard. */
    bool keyPressed (const juce::KeyPress& key);

    /** Stops the notes of keys that stay released. Always false: the key state is for others too. */
    bool keyStateChanged (bool isKeyDown);

    /** Lets go of every note (the editor lost the keyboard focus). */
    void focusLost();

    /** Hears the keys of the window that now holds the editor, and asks for the focus. */
    void windowChanged();

    /** Asks for the keyboard focus for the editor, once the message loop has shown it. */
    void grabFocus();

    /** Whether the key state is read from the window system (the default) or, for tests, from the
        given function of a key code. */
    void readKeysWith (std::function<bool (int keyCode)> isKeyDown);

    /** The keyboard itself. */
    ComputerKeyboard& getKeyboard() noexcept { return keyboard; }

    /** How often held keys are looked at while any is held: the release delay is measured in steps
        of this. */
    static constexpr int keyWatchIntervalMs = 15;

private:
    /** Hears the keys of the whole window, whichever of its components has the focus. */
    struct WindowKeys : juce::KeyListener
    {
        explicit WindowKeys (WindowKeyboard& owner) : keys (owner) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            return keys.keyPressed (key);
        }
        bool keyStateChanged (bool isKeyDown, juce::Component*) override
        {
            return keys.keyStateChanged (isKeyDown);
        }
        WindowKeyboard& keys;
    };

    void listenToWindow (juce::Component* window);
    void watchKeys();
    void timerCallback() override;

    juce::Component& editor;
    ComputerKeyboard keyboard;
    std::function<bool (int)> keyIsDown;
    WindowKeys windowKeys{*this};
    juce::Component::SafePointer<juce::Component> listenedWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowKeyboard)
};
