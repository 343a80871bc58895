#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "UiAssets.h"

class SelectorControl;
class KnobControl;
class LitButtonControl;
class ToggleControl;

//==============================================================================
/** Where everything sits on the panel, in panel coordinates (logical pixels), all of it read from
    the tables that the art generator writes beside the art (UiAssets): the areas that the readout,
    the meters, the lamps and the glows repaint, and each control's bounds, hit centre and picture. */
namespace PanelLayout
{
    /** The smallest integer rectangle containing a sprite row's rectangle, moved by an offset (the
        knob rows are stored relative to the knob centre). */
    juce::Rectangle<int> spriteArea (int row, juce::Point<float> offset = {});

    /** The top-left corner of a sprite row's rectangle (relative to the knob centre for rows 0 to 7). */
    juce::Point<float> spriteOrigin (int row);

    /** The caption strip over the nixie tubes, which names the readout's dial. */
    juce::Rectangle<int> captionArea();

    /** Digit tube 0 to 3, left to right. */
    juce::Rectangle<int> tubeArea (int tube);

    /** The unit tube right of the digits. */
    juce::Rectangle<int> unitArea();

    /** The whole readout: the caption strip, the digit tubes and the unit tube. */
    juce::Rectangle<int> readoutArea();

    /** Tube glow 0 to 3 (MIDI, sync, clip, overload). */
    juce::Rectangle<int> glowArea (int glow);

    /** Lamp 1 to 17. */
    juce::Rectangle<int> lampArea (int lamp);

    /** The left (0) or right (1) level meter. */
    juce::Rectangle<int> meterArea (int meter);

    /** The maker's nameplate. */
    juce::Rectangle<int> nameplateArea();

    /** Puts a lever on the panel: its bounds around its sprite, its pivot and its picture. */
    void place (ToggleControl& toggle, const UiAssets::Toggle& row);

    /** Puts a lit button on the panel: its bounds are its face, pressed anywhere but the bezel. */
    void place (LitButtonControl& button, const UiAssets::Button& row);

    /** Puts a selector on the panel: its bounds around its sprite, its pivot and its picture. */
    void place (SelectorControl& selector, const UiAssets::Dial& row);

    /** Puts a knob on the panel: its cap sprite drawn around the dial's centre. */
    void place (KnobControl& knob, const UiAssets::Dial& row);
} // namespace PanelLayout
