/*
 * Turns the float rectangles of the UiAssets tables into whole-pixel component bounds and repaint
 * areas. Areas are rounded outwards, so no edge of a picture is cut off. The place overloads set a
 * control's bounds first, then store its picture offset, and for all but buttons its centre,
 * relative to that rounded corner as floats, which keeps the fraction the rounding dropped.
 * Nothing is cached and no index is checked, so callers must pass valid rows.
 */
#include "PanelLayout.h"

#include "PanelControls.h"

#include <cmath>

namespace
{
    /** The smallest integer rectangle containing a rectangle of the tables. */
    juce::Rectangle<int> enclosing (float x, float y, float w, float h)
    {
        const auto left = (int)std::floor (x);
        const auto top = (int)std::floor (y);
        // The size comes from the rounded far edge, not from rounding w itself: x = 10.6 with w =
        // 20 spans 10 to 31, so 21 wide, where 20 would lose the last 0.6.
        return {left, top, (int)std::ceil (x + w) - left, (int)std::ceil (y + h) - top};
    }

    /** The bevel of a lit button's face that does not press it. */
    constexpr float buttonBezel = 20.0f;

    /** Places a lever or a selector on its sprite, turning about `pivot` (panel coordinates). */
    template <typename Control> void placeOnSprite (Control& control, int sprite, juce::Point<float> pivot)
    {
        const auto area = PanelLayout::spriteArea (sprite);
        control.setBounds (area);
        control.centre = pivot - area.getPosition().toFloat();
        // A sprite at x = 10.6 gets bounds from 10 and is drawn at local 0.6, so it stays exactly
        // over its place on the panel.
        control.spritePos = PanelLayout::spriteOrigin (sprite) - area.getPosition().toFloat();
    }
} // namespace

juce::Rectangle<int> PanelLayout::spriteArea (int row, juce::Point<float> offset)
{
    const auto& s = UiAssets::sprites[row];
    return enclosing (s.x + offset.x, s.y + offset.y, s.w, s.h);
}

juce::Point<float> PanelLayout::spriteOrigin (int row)
{
    return {UiAssets::sprites[row].x, UiAssets::sprites[row].y};
}

juce::Rectangle<int> PanelLayout::captionArea()
{
    return spriteArea (UiAssets::captionSprite);
}

juce::Rectangle<int> PanelLayout::tubeArea (int tube)
{
    return spriteArea (UiAssets::tubeSprites[tube]);
}

juce::Rectangle<int> PanelLayout::unitArea()
{
    return spriteArea (UiAssets::unitSprite);
}

juce::Rectangle<int> PanelLayout::readoutArea()
{
    auto area = captionArea().getUnion (unitArea());

    for (int tube = 0; tube < UiAssets::numTubes; ++tube)
        area = area.getUnion (tubeArea (tube));

    return area;
}

juce::Rectangle<int> PanelLayout::glowArea (int glow)
{
    return spriteArea (UiAssets::glowSprites[glow]);
}

juce::Rectangle<int> PanelLayout::lampArea (int lamp)
{
    return spriteArea (UiAssets::lampSprites[lamp]);
}

juce::Rectangle<int> PanelLayout::meterArea (int meter)
{
    return spriteArea (UiAssets::vuSprites[meter]);
}

juce::Rectangle<int> PanelLayout::nameplateArea()
{
    const auto& r = UiAssets::nameplate;
    return enclosing (r.x, r.y, r.w, r.h);
}

void PanelLayout::place (ToggleControl& toggle, const UiAssets::Toggle& row)
{
    placeOnSprite (toggle, row.sprite, {row.pivotX, row.pivotY});
}

void PanelLayout::place (LitButtonControl& button, const UiAssets::Button& row)
{
    const auto area = enclosing (row.x, row.y, row.w, row.h);
    button.setBounds (area);
    // Reads the bounds set just above, so it must follow setBounds. The bezel comes off all four
    // sides: a 100 x 60 face leaves 60 x 20 to press.
    button.pressArea = button.getLocalBounds().toFloat().reduced (buttonBezel);
    button.spritePos = spriteOrigin (row.sprite) - area.getPosition().toFloat();
}

void PanelLayout::place (SelectorControl& selector, const UiAssets::Dial& row)
{
    placeOnSprite (selector, row.sprite, {row.centreX, row.centreY});
}

void PanelLayout::place (KnobControl& knob, const UiAssets::Dial& row)
{
    const juce::Point<float> centre (row.centreX, row.centreY);
    const auto area = spriteArea (row.sprite, centre);
    knob.setBounds (area);
    knob.centre = centre - area.getPosition().toFloat();
    // The row is relative to the dial's centre, so the centre is added back: x = -30.5 about
    // 100.25 is 69.75, the bounds start at 69 and the cap is drawn at 0.75.
    knob.spritePos = spriteOrigin (row.sprite) + centre - area.getPosition().toFloat();
}
