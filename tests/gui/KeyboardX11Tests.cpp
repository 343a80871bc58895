// The computer keyboard driven through the test's X server, as a person at the keyboard would drive it:
// keys go down and up through XTest, and the server's own auto-repeat makes the repeats.

#include "app/PluginEditor.h"
#include "app/PluginProcessor.h"
#include "gui/DetectableAutoRepeat.h"
#include "PanelTestSupport.h"
#include "X11TestSupport.h"

#include <chrono>
#include <thread>

namespace
{
    /** Counts the key presses of one key that reach a window. */
    struct PressCounter : juce::KeyListener
    {
        explicit PressCounter (int code) : keyCode (code) {}

        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            presses += key.getKeyCode() == keyCode || key.getKeyCode() == keyCode - 'A' + 'a' ? 1 : 0;
            return false;
        }

        int keyCode;
        int presses = 0;
    };
} // namespace

// Last, as the X headers define names (KeyPress, None, Bool) that the framework's own headers use.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace juce
{
    // The framework's own step of its message loop, so the test can let the window's events run.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    /** The test's own connection to the X server, open for the rest of the run: the server resets
        when its last client leaves. */
    ::Display* testDisplay()
    {
        static ::Display* const display = XOpenDisplay (nullptr);
        return display;
    }

    /** Runs the message loop for the given time. */
    void runMessages (int ms)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (!juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
} // namespace

TEST (KeyboardThroughX, AHeldKeyIsOneNoteWhileTheMessageThreadIsBusy)
{
    auto* x = testDisplay();

    if (x == nullptr)
        GTEST_SKIP() << "no X server";

    X11Test::tolerateErrors();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    QuorbitProcessor proc;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto* editor = new QuorbitEditor (proc);

    juce::DocumentWindow window ("Brakvoll Quorbit", juce::Colours::black, juce::DocumentWindow::closeButton,
                                 false);
    window.setUsingNativeTitleBar (false);
    window.setContentOwned (editor, true);
    window.setTopLeftPosition (20, 20);
    window.addToDesktop();
    window.setVisible (true);
    window.toFront (true);
    runMessages (300);
    editor->grabKeyboardFocus();
    runMessages (200);
    ASSERT_TRUE (editor->hasKeyboardFocus (true));

    // The window asked the server for auto-repeat without key-ups, and the keyboard relies on it.
    EXPECT_TRUE (isDetectableAutoRepeatOn());
    ASSERT_NE (editor->getComputerKeyboard(), nullptr);
    EXPECT_TRUE (editor->getComputerKeyboard()->areKeyUpsReal());

    PressCounter presses ('Z');
    window.addKeyListener (&presses);

    // The server repeats quickly for the test: after 150 ms, every 20 ms.
    unsigned int oldDelay = 0, oldInterval = 0;
    XkbGetAutoRepeatRate (x, XkbUseCoreKbd, &oldDelay, &oldInterval);
    XkbSetAutoRepeatRate (x, XkbUseCoreKbd, 150, 20);
    XAutoRepeatOn (x);
    const auto z = XKeysymToKeycode (x, XK_z);

    juce::MidiBuffer midi;
    proc.keyboardNotes.popInto (midi);
    midi.clear();
    XTestFakeKeyEvent (x, z, True, CurrentTime);
    XSync (x, False);

    // Held for over a second while the message thread is busy most of the time, as with the effects on
    // and the machine loaded.
    for (int i = 0; i < 12; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (80));
        runMessages (15);
    }

    XTestFakeKeyEvent (x, z, False, CurrentTime);
    XSync (x, False);
    runMessages (100);
    XkbSetAutoRepeatRate (x, XkbUseCoreKbd, oldDelay, oldInterval);
    window.removeKeyListener (&presses);

    EXPECT_GT (presses.presses, 10) << "the server repeated the key";

    proc.keyboardNotes.popInto (midi);
    std::vector<std::pair<int, int>> notes;

    for (const auto m : midi)
        notes.emplace_back (m.getMessage().getNoteNumber(), m.getMessage().isNoteOn() ? 1 : 0);

    EXPECT_EQ (notes, (std::vector<std::pair<int, int>>{{48, 1}, {48, 0}}));
}
