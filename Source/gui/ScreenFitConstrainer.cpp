#include "ScreenFitConstrainer.h"

#include <cmath>
#include <utility>

ScreenFitConstrainer::ScreenFitConstrainer (juce::Component& constrained) : component (constrained) {}

juce::Rectangle<int> ScreenFitConstrainer::displayUserArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    auto* top = component.getTopLevelComponent();
    const auto* display = top->isOnDesktop() ? displays.getDisplayForRect (top->getScreenBounds())
                                             : displays.getPrimaryDisplay();

    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

juce::BorderSize<int> ScreenFitConstrainer::windowSurroundings()
{
    juce::BorderSize<int> around;
    auto* inner = &component;

    for (auto* outer = inner->getParentComponent(); outer != nullptr;
         inner = std::exchange (outer, outer->getParentComponent()))
    {
        // A window knows its own title bar and borders; any other holder adds what it shows above and
        // left of what it holds (the standalone's notice bar). Not what lies beyond: a holder that is
        // being resized has its new size while what it holds still has the old one, and counting the
        // difference as a border would stop the editor short of the size the holder is giving it.
        auto* window = dynamic_cast<juce::ResizableWindow*> (outer);

        if (window != nullptr && window->getContentComponent() == inner)
            around = around.addedTo (window->getContentComponentBorder());
        else
            around = around.addedTo (
                juce::BorderSize<int> (juce::jmax (0, inner->getY()), juce::jmax (0, inner->getX()), 0, 0));
    }

    if (auto* peer = inner->getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            around = around.addedTo (*frame);

    return around;
}

juce::Rectangle<int> ScreenFitConstrainer::fitWithin (int width, int height) const
{
    const auto smallest = juce::Rectangle<int> (getMinimumWidth(), getMinimumHeight());
    width = juce::jmin (width, getMaximumWidth());
    height = juce::jmin (height, getMaximumHeight());

    if (const auto aspect = getFixedAspectRatio(); aspect > 0.0)
    {
        // Rounded down on both sides, so that rounding the other side to the aspect never overshoots.
        height = juce::jmin (height, (int)std::floor ((double)width / aspect));
        width = (int)std::floor ((double)height * aspect);
    }

    if (width < smallest.getWidth() || height < smallest.getHeight())
        return smallest;

    return {width, height};
}

juce::Rectangle<int> ScreenFitConstrainer::largestFittingSize()
{
    const auto area = displayUserArea();

    if (area.isEmpty())
        return fitWithin (getMaximumWidth(), getMaximumHeight());

    const auto around = windowSurroundings();
    return fitWithin (area.getWidth() - around.getLeftAndRight(),
                      area.getHeight() - around.getTopAndBottom());
}

juce::Rectangle<int> ScreenFitConstrainer::largestFittingSize (bool top, bool left, bool bottom, bool right)
{
    const auto whole = largestFittingSize();

    if (!component.isShowing())
        return whole;

    const auto area = displayUserArea();
    const auto around = windowSurroundings();
    const auto now = component.getScreenBounds();
    auto width = whole.getWidth(), height = whole.getHeight();

    // In its fixed proportions a drag of the top or bottom edge alone also moves the right edge, and a
    // drag of a side alone the bottom edge: the window keeps its top left corner there.
    if (getFixedAspectRatio() > 0.0)
    {
        if ((top || bottom) && !(left || right))
            right = true;
        else if ((left || right) && !(top || bottom))
            bottom = true;
    }

    // The edge that moves may go as far as the screen's edge, less the window's own border there, and
    // no further; an edge already past the screen's edge (the window was moved partly off it) stays
    // where it is, so the window neither grows further off the screen nor jumps smaller.
    if (right && !left)
        width =
            juce::jmin (width, juce::jmax (now.getWidth(), area.getRight() - around.getRight() - now.getX()));
    else if (left && !right)
        width =
            juce::jmin (width, juce::jmax (now.getWidth(), now.getRight() - area.getX() - around.getLeft()));

    if (bottom && !top)
        height = juce::jmin (
            height, juce::jmax (now.getHeight(), area.getBottom() - around.getBottom() - now.getY()));
    else if (top && !bottom)
        height = juce::jmin (height,
                             juce::jmax (now.getHeight(), now.getBottom() - area.getY() - around.getTop()));

    return fitWithin (width, height);
}

void ScreenFitConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                        const juce::Rectangle<int>& previousBounds,
                                        const juce::Rectangle<int>& limits, bool isStretchingTop,
                                        bool isStretchingLeft, bool isStretchingBottom,
                                        bool isStretchingRight)
{
    // The screen's limit applies for this one check only; the configured maximum stays as it was.
    const auto configuredWidth = getMaximumWidth(), configuredHeight = getMaximumHeight();
    const auto fit =
        largestFittingSize (isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);
    setMaximumSize (fit.getWidth(), fit.getHeight());
    ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop,
                                             isStretchingLeft, isStretchingBottom, isStretchingRight);
    setMaximumSize (configuredWidth, configuredHeight);
}
