#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Size rules for a resizable component that must stay on screen: the usual limits and fixed aspect
    ratio, and never larger than the user area of the display that shows it (the primary display's
    while it is not shown yet), counting what its window adds around it: title bar, borders and the
    window manager's frame. While it is on screen, an edge being dragged also stops at the edge of
    the user area. Every resize path (the resize corner, the window's edges, a host's request)
    passes through checkBounds, so the limit holds however the size is asked for. */
class ScreenFitConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    /** Constrains the given component, which must outlive the constrainer's use. */
    explicit ScreenFitConstrainer (juce::Component& constrained);

    /** The largest size within the limits, aspect ratio kept, at which the component and its window
        fit the display; never smaller than the minimum size. */
    juce::Rectangle<int> largestFittingSize();

    /** The same, when the given edges move and the others stay where they are on screen: the moving
        edges stop at the user area's edges. Without a window on screen, largestFittingSize(). */
    juce::Rectangle<int> largestFittingSize (bool top, bool left, bool bottom, bool right);

    /** What the component's window adds around it, in pixels: the window's title bar and borders,
        the window manager's frame, and what any holder in between shows above and left of it. */
    juce::BorderSize<int> windowSurroundings();

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;

private:
    juce::Rectangle<int> displayUserArea() const;
    juce::Rectangle<int> fitWithin (int width, int height) const;

    juce::Component& component;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenFitConstrainer)
};
