#include "ReadoutTempo.h"

#include <cmath>

bool ReadoutTempo::isSettable() const
{
    // A host tempo of 1 BPM or less is none, as the processor reads it.
    return get != nullptr && set != nullptr && get() > 0.0 &&
           !(hostBpm.load (std::memory_order_relaxed) > 1.0);
}

bool ReadoutTempo::isTempoGesture (juce::ModifierKeys mods) noexcept
{
    // Cmd on a Mac, Ctrl elsewhere; Alt everywhere, and Ctrl on a Mac too.
    return mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown();
}

double ReadoutTempo::stepped (double bpm, int steps, bool fine) noexcept
{
    // Counted in tenths, so that steps never gather the binary fractions of 0.1.
    return std::round (bpm * 10.0 + (double)steps * (fine ? 1.0 : 10.0)) / 10.0;
}

void ReadoutTempo::step (int steps, bool fine)
{
    if (steps != 0)
        set (stepped (get(), steps, fine));
}

bool ReadoutTempo::wheelMoved (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!isTempoGesture (e.mods) || !isSettable())
        return false;

    if (!wheel.isInertial)
        step (notches.take (wheelTurn (e, wheel), wheel.isSmooth), e.mods.isShiftDown());

    return true;
}

bool ReadoutTempo::pressed (const juce::MouseEvent& e)
{
    dragging = isTempoGesture (e.mods) && isSettable();
    lastY = e.position.y;
    travel = 0.0f;
    return dragging;
}

bool ReadoutTempo::dragged (const juce::MouseEvent& e)
{
    if (!dragging || !isSettable())
        return false;

    // Whole steps of the travel so far; the rest waits for the next movement. Each step starts from the
    // tempo as the instrument holds it, so a drag back from past an end of its range responds at once.
    travel += lastY - e.position.y;
    lastY = e.position.y;
    const auto steps = (int)(travel / pixelsPerStep);
    travel -= (float)steps * pixelsPerStep;
    step (steps, e.mods.isShiftDown());
    return true;
}

juce::String ReadoutTempo::tooltip() const
{
    if (!isSettable())
        return {};

#if JUCE_MAC
    const juce::String key ("Cmd");
#else
    const juce::String key ("Ctrl");
#endif

    return "Tempo " + juce::String (get(), 1) + " BPM: " + key + "-drag or " + key +
           "-wheel here to set it, with Shift in tenths";
}
