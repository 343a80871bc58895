#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "PanelControls.h"

#include <atomic>
#include <functional>

//==============================================================================
/** The instrument's own tempo (the standalone's), set on the nixie readout: with Ctrl held (or Alt, or
    Cmd on a Mac), each notch of the wheel or each six pixels of an upward drag over the readout raise
    it by a beat per minute, downward lower it, a tenth of that with Shift (the instrument keeps it
    within its range, 30 to 300 BPM).

    Only an instrument that has a tempo of its own and hears none from a host takes the gesture; the
    panel leaves everything else (a plain click, drag or wheel, or any gesture in a plug-in) to what it
    did before. The panel owns this and forwards the readout's mouse events. */
class ReadoutTempo
{
public:
    /** Reads the host's tempo from the panel feed (0 or 1 and below for none). */
    explicit ReadoutTempo (const std::atomic<double>& reportedHostBpm) noexcept : hostBpm (reportedHostBpm) {}

    /** The instrument's own tempo, 0 for none, and its setter, which the editor connects to the
        processor (message thread). Left empty, the readout sets no tempo. */
    std::function<double()> get;
    std::function<void (double)> set;

    /** True while the tempo can be set here: the instrument has its own and no host gives one. */
    bool isSettable() const;

    /** True when the keys held make a drag or a wheel over the readout set the tempo. */
    static bool isTempoGesture (juce::ModifierKeys mods) noexcept;

    /** A turn of the wheel over the readout: steps the tempo and returns true, or returns false when
        the gesture is not the tempo's (the panel then passes the wheel on). */
    bool wheelMoved (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel);

    /** A press over the readout: starts a drag of the tempo and returns true, or returns false. */
    bool pressed (const juce::MouseEvent& e);

    /** Steps the tempo by the vertical travel of a drag that pressed() started; false without one. */
    bool dragged (const juce::MouseEvent& e);

    /** Ends the drag. */
    void released() noexcept { dragging = false; }

    /** The tip over the readout while the tempo can be set there: the tempo and how to set it. */
    juce::String tooltip() const;

    /** The pixels of vertical drag (panel pixels) that make one step. */
    static constexpr float pixelsPerStep = 6.0f;

    /** The tempo some steps away from bpm: a whole BPM each, a tenth with fine, rounded to tenths. */
    static double stepped (double bpm, int steps, bool fine) noexcept;

private:
    void step (int steps, bool fine);

    const std::atomic<double>& hostBpm;
    WheelNotches notches;
    bool dragging = false;
    float lastY = 0.0f;
    float travel = 0.0f; // upward drag not yet taken as whole steps

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadoutTempo)
};
