#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "state/FactorySounds.h"

#include <functional>
#include <vector>

//==============================================================================
/** The panel's sound strip: the backlit window with the loaded sound's name and category (and
    "EDITED" once a control has moved since it was loaded), the buttons beside it that step to the
    previous and the next sound, and a menu of every sound by category when the window is clicked.

    It sits over the SOUND plate of the panel art and knows the instrument only through the functions
    it is given, which the editor connects to the processor. */
class SoundStrip : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    /** What the strip asks of the instrument. Every function runs on the message thread. */
    struct Source
    {
        std::function<SoundLabel()> label;                // the sound loaded now
        std::function<bool()> edited;                     // moved since it was loaded
        std::function<std::vector<SoundLabel>()> sounds;  // every sound, in browsing order
        std::function<int()> current;                     // the loaded sound's place there, or -1
        std::function<void (int)> choose;                 // loads the sound at that place
        std::function<void()> catchUp;                    // called before each refresh
        std::function<juce::String()> undoName, redoName; // what undo and redo would do, or ""
        std::function<void()> undo, redo;
        std::function<void()> save;                       // asks for a name and saves the sound
        std::function<void()> vary;                       // makes the next variation of the sound
        std::function<float()> varyAmount;                // how far a variation moves, 0 to 1
        std::function<void (float)> setVaryAmount;
    };

    explicit SoundStrip (Source source);
    ~SoundStrip() override;

    /** Reads the label and the edited mark again, repainting when either changed. */
    void refresh();

    /** Steps to the previous (-1) or the next (+1) sound, wrapping round the list. */
    void step (int direction);

    /** Opens the menu of every sound by category, the loaded one ticked. */
    void showMenu();

    /** What the window shows now, for tests. */
    const SoundLabel& shownLabel() const noexcept { return shown; }
    bool showsEdited() const noexcept { return shownEdited; }

    /** The step buttons, for tests. */
    juce::Button& previousButton() noexcept { return previous; }
    juce::Button& nextButton() noexcept { return next; }
    juce::Button& varyButton() noexcept { return varyControl; }

    /** The amounts the menu offers for a variation, in percent. */
    static constexpr int varyAmounts[] = {5, 10, 20, 35, 50, 75};

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The menu's items: the sounds by category, in the order the source lists them. Item ids are the
        sounds' places in that list plus 1. */
    static juce::PopupMenu makeMenu (const std::vector<SoundLabel>& sounds, int current);

    /** Item ids of the menu's commands, after the sounds. */
    enum Command
    {
        undoCommand = 100000,
        redoCommand,
        saveCommand,
        firstAmountCommand = 100100 // + the amount in percent

    };

private:
    /** A step button: its face is in the panel art; it only darkens while held and lightens under the
        mouse. */
    struct StepButton : juce::Button
    {
        explicit StepButton (const juce::String& name) : juce::Button (name) {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    void timerCallback() override { refresh(); }
    juce::Rectangle<float> windowArea() const;

    Source source;
    StepButton previous{"Previous sound"}, next{"Next sound"},
        varyControl{"Vary: a new take of the sound, moved at random by the amount set in the name's menu"};
    SoundLabel shown;
    bool shownEdited = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoundStrip)
};
