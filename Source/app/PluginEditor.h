#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/BunkerPanel.h"
#include "gui/ComputerKeyboard.h"
#include "gui/PanelArt.h"
#include "gui/PanelLookAndFeel.h"
#include "gui/ScreenFitConstrainer.h"
#include "gui/SoundStrip.h"

#include <functional>
#include <memory>

class QuorbitProcessor;

//==============================================================================
/** The editor: the panel at a user-chosen scale (0.5 to 2), centred in black when the window's
    proportions differ, and never larger than the screen; the scale is kept in the processor's
    state. In the standalone, the computer keyboard plays the instrument. */
class QuorbitEditor : public juce::AudioProcessorEditor
{
public:
    /** Builds the panel and opens at the stored scale, or at a scale that suits the primary display. */
    explicit QuorbitEditor (QuorbitProcessor& proc);

    /** Releases held keyboard notes and the look and feel. */
    ~QuorbitEditor() override;

    /** Fills the letterbox bands black. */
    void paint (juce::Graphics& g) override;

    /** Scales and centres the panel and stores the scale. */
    void resized() override;

    /** Plays and moves the octave from the computer keyboard (standalone only). */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Stops the notes of keys that stay released (standalone only). */
    bool keyStateChanged (bool isKeyDown) override;

    /** Stops all keyboard notes when the window loses focus. */
    void focusLost (FocusChangeType cause) override;

    /** Takes the keyboard focus when the editor appears on screen (standalone only). */
    void visibilityChanged() override;

    /** Fits the editor with its new window on the screen, and takes the keyboard focus when the
        window appears (standalone only). */
    void parentHierarchyChanged() override;

    /** Shows tooltips while the mouse is over the editor or any of its parts. */
    void mouseEnter (const juce::MouseEvent& e) override;

    /** Stops the tooltips once the mouse has left the editor. */
    void mouseExit (const juce::MouseEvent& e) override;

    /** The tooltip window, while the mouse is over the editor; null otherwise. */
    juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }

    /** The panel, for tests and benchmarks. */
    BunkerPanel& getPanel() noexcept { return panel; }

    /** The category under which the menu lists the player's own sounds. */
    static constexpr const char* userCategory = "My Sounds";

    /** Makes the next variation of the sound (what the vary button does), for tests. */
    void makeVariation() { vary(); }

    /** The sound strip, for tests. */
    SoundStrip& getSoundStrip() noexcept { return soundStrip; }

    /** The computer keyboard, or null outside the standalone. */
    ComputerKeyboard* getComputerKeyboard() noexcept
    {
        return keyboard != nullptr ? &keyboard->getKeyboard() : nullptr;
    }

    /** The scale the editor opens at without a stored one, for a primary display whose user area is
        the given height in pixels (or has none: -1). */
    static double defaultScaleFor (int userAreaHeight);

    /** Height of the primary display's user area, or -1 without a display; replaceable for tests. */
    static std::function<int()> primaryUserAreaHeight;

private:
    /** Hears the mouse come over and leave the editor and every part of it (and nothing else, so that
        no other mouse event reaches the editor twice). */
    struct HoverWatch : juce::MouseListener
    {
        explicit HoverWatch (QuorbitEditor& owner) : editor (owner) {}
        void mouseEnter (const juce::MouseEvent& e) override { editor.mouseEnter (e); }
        void mouseExit (const juce::MouseEvent& e) override { editor.mouseExit (e); }
        QuorbitEditor& editor;
    };

    QuorbitProcessor& proc;
    juce::SharedResourcePointer<PanelArt> art;
    PanelLookAndFeel panelLookAndFeel;
    BunkerPanel panel;
    SoundStrip soundStrip;
    uint32_t programChangesSeen = 0;

    std::unique_ptr<juce::AlertWindow> saveWindow;

    SoundStrip::Source soundSource();
    std::vector<SoundLabel> browsingList() const;
    void askToSaveSound();
    void saveSound (const SoundLabel& label, const juce::File& file);
    void vary();

    // What the vary button varies: the sound as it was before the first of a run of variations, and
    // the seed of the last one made from it.
    std::vector<float> varySource;
    SoundLabel varySourceLabel, lastVariation;
    uint32_t varySeed = 0;
    float varyAmount = 0.2f;
    void catchUpWithMidiProgramChanges();

    // Made when the mouse comes over the editor and dropped when it leaves: the tooltip window and the
    // desktop's mouse watch that it needs both poll on timers of their own.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    bool persistScale = false;
    ScreenFitConstrainer screenFit{*this};
    std::unique_ptr<WindowKeyboard> keyboard;
    HoverWatch hoverWatch{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorbitEditor)
};
