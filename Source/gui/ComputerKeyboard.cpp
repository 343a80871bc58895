#include "ComputerKeyboard.h"

#include "DetectableAutoRepeat.h"

#include <cstring>

namespace
{
    const char* const lowerRow = "ZSXDCVGBHNJM";
    const char* const upperRow = "Q2W3ER5T6Y7UI";

    int normalisedKeyCode (int keyCode)
    {
        return keyCode >= 'a' && keyCode <= 'z' ? keyCode - 'a' + 'A' : keyCode;
    }
} // namespace

ComputerKeyboard::ComputerKeyboard (KeyboardNoteQueue& noteQueue) : queue (noteQueue) {}

int ComputerKeyboard::noteForKey (int keyCode) const noexcept
{
    keyCode = normalisedKeyCode (keyCode);

    if (keyCode <= 0 || keyCode > 127)
        return -1;

    int note = -1;

    if (auto* p = std::strchr (lowerRow, keyCode))
        note = baseNote + (int)(p - lowerRow);
    else if (auto* q = std::strchr (upperRow, keyCode))
        note = baseNote + 12 + (int)(q - upperRow);

    return note >= 0 && note <= 127 ? note : -1;
}

bool ComputerKeyboard::keyPressed (const juce::KeyPress& key)
{
    // Shortcuts with Command or Alt belong to the window, not to the piano.
    if (key.getModifiers().isCommandDown() || key.getModifiers().isAltDown())
        return false;

    const auto code = normalisedKeyCode (key.getKeyCode());

    if (code == '-' || code == '=')
    {
        baseNote = juce::jlimit (12, 96, baseNote + (code == '-' ? -12 : 12));
        return true;
    }

    const auto note = noteForKey (code);

    if (note < 0)
        return false;

    // A repeat, or the key pressed again before its release counted: its note is still sounding
    // (a note-off not yet sent never reached the instrument), so it simply stays held.
    for (auto& h : held)
    {
        if (h.keyCode == code)
        {
            h.upForMs.reset();
            h.released = false;
            return true;
        }
    }

    // Owed note-offs go first, so a note never arrives ahead of an older note-off for the same pitch.
    if (sendOwedNoteOffs() && queue.push (note, velocity))
        held.push_back ({code, note, std::nullopt, false});

    return true;
}

void ComputerKeyboard::releaseKeysUp (const std::function<bool (int)>& isKeyDown, double nowMs)
{
    // A look that comes late followed a busy message thread, with window events perhaps still unread:
    // the key-down of a repeat may be among them, so that time cannot all count as the key being up.
    const auto sinceLastLook =
        lastLookMs.has_value() ? juce::jlimit (0.0, lateLookMs, nowMs - *lastLookMs) : 0.0;
    lastLookMs = nowMs;

    for (auto& h : held)
    {
        if (h.released)
            continue;

        if (isKeyDown (h.keyCode))
        {
            h.upForMs.reset();
            continue;
        }

        h.upForMs = h.upForMs.has_value() ? *h.upForMs + sinceLastLook : 0.0;
        h.released = keyUpsAreReal || *h.upForMs >= releaseDelayMs;
    }

    sendOwedNoteOffs();
}

void ComputerKeyboard::releaseAll()
{
    for (auto& h : held)
        h.released = true;

    sendOwedNoteOffs();
}

bool ComputerKeyboard::sendOwedNoteOffs()
{
    for (auto it = held.begin(); it != held.end();)
    {
        if (!it->released)
        {
            ++it;
            continue;
        }

        // A full queue keeps the key on the list; the owner calls again until it is empty.
        if (!queue.push (it->note, 0))
            return false;

        it = held.erase (it);
    }

    return true;
}

//==============================================================================
WindowKeyboard::WindowKeyboard (juce::Component& editorToServe, KeyboardNoteQueue& queue)
    : editor (editorToServe), keyboard (queue)
{
    readKeysWith (nullptr);
}

void WindowKeyboard::readKeysWith (std::function<bool (int)> isKeyDown)
{
    keyIsDown = isKeyDown != nullptr ? std::move (isKeyDown) : [] (int keyCode) {
        return juce::KeyPress::isKeyCurrentlyDown (keyCode);
    };
}

WindowKeyboard::~WindowKeyboard()
{
    stopTimer();
    listenToWindow (nullptr);
    keyboard.releaseAll();
}

bool WindowKeyboard::keyPressed (const juce::KeyPress& key)
{
    if (!keyboard.keyPressed (key))
        return false;

    watchKeys();
    return true;
}

bool WindowKeyboard::keyStateChanged (bool isKeyDown)
{
    if (isKeyDown)
        return false;

    // A key that came up is let go at once when the X server sends no key-ups for its auto-repeat;
    // otherwise only if it is still up a moment later, as each repeat is an up and a down.
    keyboard.releaseKeysUp (keyIsDown, juce::Time::getMillisecondCounterHiRes());
    watchKeys();
    return false;
}

void WindowKeyboard::focusLost()
{
    keyboard.releaseAll();
    watchKeys();
}

void WindowKeyboard::watchKeys()
{
    // The timer runs only while keys are held, so a resting keyboard costs nothing.
    if (keyboard.needsWatching())
    {
        if (!isTimerRunning())
            startTimer (keyWatchIntervalMs);
    }
    else
    {
        stopTimer();
    }
}

void WindowKeyboard::windowChanged()
{
    // Keys reach the editor even while another part of the window (its options button) has the focus.
    auto* window = editor.getTopLevelComponent();
    listenToWindow (window != &editor ? window : nullptr);

    // Once there is a window there is a connection to the window system to ask.
    if (!keyboard.areKeyUpsReal() && editor.getPeer() != nullptr)
        keyboard.setKeyUpsAreReal (requestDetectableAutoRepeat());

    grabFocus();
}

void WindowKeyboard::listenToWindow (juce::Component* window)
{
    if (listenedWindow == window)
        return;

    if (listenedWindow != nullptr)
        listenedWindow->removeKeyListener (&windowKeys);

    listenedWindow = window;

    if (window != nullptr)
        window->addKeyListener (&windowKeys);
}

void WindowKeyboard::timerCallback()
{
    // Key releases go to whichever window has the focus, so a note held while the window lost it
    // would sound for ever: let go of everything then.
    auto* peer = editor.getPeer();

    if (peer == nullptr || !peer->isFocused())
        keyboard.releaseAll();

    keyboard.releaseKeysUp (keyIsDown, juce::Time::getMillisecondCounterHiRes());
    watchKeys();
}

void WindowKeyboard::grabFocus()
{
    // The window may not be on screen yet when the editor is placed in it, so ask again once the
    // message loop has shown it.
    juce::Component::SafePointer<juce::Component> safe (&editor);
    juce::MessageManager::callAsync (
        [safe]
        {
            if (safe != nullptr && safe->isShowing() && !safe->hasKeyboardFocus (false))
                safe->grabKeyboardFocus();
        });
}
