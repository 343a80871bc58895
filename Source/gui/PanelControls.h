#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "DefaultBrowser.h"
#include "app/Parameters.h"

#include <functional>

class PanelArt;

//==============================================================================
/** The wheel's turn for one event: the larger axis (horizontal reversed so that scrolling right turns
    down like scrolling down), Shift's sideways scroll read as the plain wheel, then the event's own
    reversal. */
float wheelTurn (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) noexcept;

/** Turns wheel events into whole notches: each event of a notched wheel is one, a smooth wheel's turn
    is gathered until it makes about as much as a notch, and a change of direction discards what was
    gathered the other way. */
struct WheelNotches
{
    /** +1 or -1 when the turn d (as wheelTurn gives it) completes a notch up or down, else 0. */
    int take (float d, bool isSmooth) noexcept;

    float gathered = 0.0f;
};

//==============================================================================
/** Common base of the panel's sprite-drawn controls: binds the component to one parameter through
    a ParameterAttachment, mirrors the parameter's normalised value for painting, answers with the
    parameter's own value text as tooltip, and reports every touch of the user's hand. */
class ParamControl : public juce::Component, public juce::TooltipClient
{
public:
    /** Binds the control to the parameter and takes its current value at once. */
    ParamControl (PanelArt& art, juce::RangedAudioParameter& param);

    /** Ends a host gesture the control left open: the editor may close in the middle of a drag. */
    ~ParamControl() override;

    /** Runs the touch callback: hovering a control makes it the readout's subject. */
    void mouseEnter (const juce::MouseEvent& e) override;

    /** The parameter's name and its own value text, for example "Cutoff: 3.17 kHz". */
    juce::String getTooltip() override;

    /** Called whenever the attachment delivers a new value; repaints the control. */
    virtual void valueChanged();

    /** The parameter's normalised value as last delivered by the attachment. */
    float getValue() const noexcept { return value; }

    /** The bound parameter. */
    juce::RangedAudioParameter& getParameter() const noexcept { return param; }

    /** Called when the user addresses the control (hover, press, accepted wheel step); may be empty. */
    std::function<void()> onTouch;

protected:
    /** Runs onTouch if it is set. */
    void touch();

    /** Opens a host gesture (once: a second call while one is open does nothing). */
    void beginGesture();

    /** Closes the open host gesture, if there is one. */
    void endGesture();

    /** Writes a normalised value (clamped to 0..1) as one complete host gesture. */
    void sendAsCompleteGesture (float normalised);

    /** Writes a normalised value (clamped to 0..1) inside the open gesture. */
    void sendAsPartOfGesture (float normalised);

    PanelArt& art;
    juce::RangedAudioParameter& param;
    float value = 0.0f;
    juce::ParameterAttachment attachment;

private:
    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamControl)
};

//==============================================================================
/** A rotary knob drawn from 128 pre-rendered frames: drag on both axes (Shift for fine steps),
    Alt/Command-click or double click to default, wheel steps, and a circular hit area. */
class KnobControl : public ParamControl
{
public:
    /** Creates a knob drawn from the given cap sprite row (0 to 7) with the given nominal diameter. */
    KnobControl (PanelArt& art, juce::RangedAudioParameter& param, int spriteRow, float size);

    /** Starts a drag, or sets the default with Alt or Command held. */
    void mouseDown (const juce::MouseEvent& e) override;

    /** Turns the knob by the mouse movement since the previous step. */
    void mouseDrag (const juce::MouseEvent& e) override;

    /** Ends the drag gesture. */
    void mouseUp (const juce::MouseEvent& e) override;

    /** Sets the parameter's default value. */
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    /** One wheel event is one complete step; on a control measured in semitones, a notch is one
        whole semitone (a tenth with Shift). */
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    /** True inside the knob's circle (0.34 x size around the centre). */
    bool hitTest (int x, int y) override;

    /** Draws the cap frame for the current value, with the dark veil when dimmed. */
    void paint (juce::Graphics& g) override;

    /** The frame of the 128 that shows the current value. */
    int currentFrame() const noexcept;

    /** True while a drag gesture is open. */
    bool isDragging() const noexcept { return dragging; }

    const int spriteRow;
    juce::Point<float> centre;
    juce::Point<float> spritePos;
    const float size;
    bool dimmed = false;

private:
    bool dragging = false;
    float dragValue = 0.0f;
    WheelNotches notches; // smooth scrolling gathered towards a semitone's step
    juce::Point<float> lastMousePos;
    bool doubleClickOnPress = false; // the current press was the second of a double click

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobControl)
};

//==============================================================================
/** A chicken-head selector for a choice parameter: a click jumps to the nearest position, a click
    on the hub or the pointer steps on (wrapping), a drag follows the mouse angle, the wheel steps. */
class SelectorControl : public ParamControl
{
public:
    /** Creates a selector drawn from sprite row 46 or 47, with its size and angle between positions. */
    SelectorControl (PanelArt& art, juce::RangedAudioParameter& param, int spriteRow, float size,
                     float stepDegrees);

    /** Opens a gesture; jumps unless the press lands on the hub or the pointer bar. */
    void mouseDown (const juce::MouseEvent& e) override;

    /** Follows the mouse angle once the mouse has moved. */
    void mouseDrag (const juce::MouseEvent& e) override;

    /** Steps on after a click that changed nothing, then closes the gesture. */
    void mouseUp (const juce::MouseEvent& e) override;

    /** Steps one position per wheel notch, or per 0.19 of gathered smooth scrolling. */
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    /** True within 0.62 x size of the pivot. */
    bool hitTest (int x, int y) override;

    /** Draws the pointer at the current position. */
    void paint (juce::Graphics& g) override;

    /** Moves to a position (clamped to the ends); writes only when the position changes. */
    void select (int index, bool asPartOfGesture);

    /** The position the parameter is at, 0 to the last position. */
    int currentPosition() const noexcept;

    /** The last position (number of positions - 1). */
    int maxIndex() const noexcept;

    const int spriteRow;
    juce::Point<float> centre;
    juce::Point<float> spritePos;
    const float size;
    const float stepDegrees;

private:
    int nearestPosition (juce::Point<float> p) const noexcept;
    int numChoices() const noexcept;

    bool pressed = false;
    bool changed = false;
    bool onPointer = false;
    WheelNotches notches;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectorControl)
};

//==============================================================================
/** A two-position lever switch that flips on press. */
class ToggleControl : public ParamControl
{
public:
    /** Creates a lever drawn from sprite row 41 to 45; frame 0 shows the given parameter value. */
    ToggleControl (PanelArt& art, juce::RangedAudioParameter& param, int spriteRow, int frameZeroValue);

    /** Flips the switch. */
    void mouseDown (const juce::MouseEvent& e) override;

    /** True within 27 pixels of the pivot. */
    bool hitTest (int x, int y) override;

    /** Draws the lever in its current position. */
    void paint (juce::Graphics& g) override;

    /** The switch state, 0 or 1. */
    int currentState() const noexcept;

    /** The sprite frame the lever shows, 0 or 1. */
    int currentFrame() const noexcept;

    const int spriteRow;
    const int frameZeroValue;
    juce::Point<float> centre;
    juce::Point<float> spritePos;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleControl)
};

//==============================================================================
/** An illuminated push button for a section's on/off switch; its lamp fades with the panel. */
class LitButtonControl : public ParamControl
{
public:
    /** Creates a button drawn from lit-overlay sprite row 37 to 40. */
    LitButtonControl (PanelArt& art, juce::RangedAudioParameter& param, int spriteRow);

    /** Flips the switch. */
    void mouseDown (const juce::MouseEvent& e) override;

    /** True inside the button face. */
    bool hitTest (int x, int y) override;

    /** Draws the lit overlay at the brightness `glow`. */
    void paint (juce::Graphics& g) override;

    const int spriteRow;
    juce::Rectangle<float> pressArea;
    juce::Point<float> spritePos;

    /** Brightness of the lit overlay, 0 to 1; written by the panel's animation. */
    float glow = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LitButtonControl)
};

//==============================================================================
/** The maker's nameplate as a link: a click opens the maker's web page in the default browser;
    hovering shows the page's host name. Draws nothing. */
class NameplateLink : public juce::Component, public juce::TooltipClient
{
public:
    /** Places itself over the nameplate with the pointing-hand cursor and the host name as title. */
    NameplateLink();

    /** Opens the page on a release inside the plate without a drag. */
    void mouseUp (const juce::MouseEvent& e) override;

    /** The host name of the maker's page. */
    juce::String getTooltip() override;

    /** The maker's page. */
    static juce::URL makerPage();

    /** The host name of the maker's page, without scheme or path. */
    static juce::String makerHost();

    /** Opens a page; the default browser by default, replaceable so tests open nothing. */
    std::function<void (const juce::URL&)> openPage = [] (const juce::URL& url)
    { openInDefaultBrowser (url); };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameplateLink)
};
