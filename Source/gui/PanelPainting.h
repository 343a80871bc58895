#pragma once

#include <juce_graphics/juce_graphics.h>

struct NixieDisplay;
class PanelAnimation;
class PanelArt;

/** Painting the panel's own pictures, those that are not controls: the background, the nixie
    readout with its caption, the meters, the tube glows and the lamps, each from the art's sprites
    at its place in the layout tables, and only where the clip region reaches. */
namespace PanelPainting
{
    /** The sprite frame of a digit tube: 2 d for a digit, 20 for the minus sign, plus one with the point
        lit; 22 on for the letters of NixieDisplay::tubeLetters; -1 for anything the tubes cannot show
        (a dark tube). */
    int glyphFrame (char glyph, bool point);

    /** Paints the background and, over it, the readout (the caption strip's frame with the given index,
        which is a dial's index or UiAssets::tempoCaptionFrame, the digits and the unit), the meter
        needles, the glows and the lamps as the animation left them. */
    void paint (juce::Graphics& g, PanelArt& art, int captionFrame, const NixieDisplay& readout,
                const PanelAnimation& animation);
} // namespace PanelPainting
