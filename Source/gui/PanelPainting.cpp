#include "PanelPainting.h"

#include "NixieDisplay.h"
#include "PanelAnimation.h"
#include "PanelArt.h"
#include "PanelLayout.h"
#include "UiAssets.h"

#include <cstring>

namespace
{
    /** Below this brightness a lamp or a glow is dark, and not drawn. */
    constexpr float darkLevel = 0.004f;

    /** Draws a frame of a sprite row at the row's place on the panel. */
    void drawAtPlace (juce::Graphics& g, PanelArt& art, int row, int frame, float opacity)
    {
        const auto origin = PanelLayout::spriteOrigin (row);
        art.drawFrame (g, row, frame, origin.x, origin.y, opacity);
    }
} // namespace

int PanelPainting::glyphFrame (char glyph, bool point)
{
    if (glyph >= '0' && glyph <= '9')
        return 2 * (glyph - '0') + (point ? 1 : 0);

    if (glyph == '-')
        return 20 + (point ? 1 : 0);

    // Letters have no point.
    if (glyph != 0)
        if (const auto* letter = std::strchr (NixieDisplay::tubeLetters, glyph))
            return 22 + (int)(letter - NixieDisplay::tubeLetters);

    return -1;
}

void PanelPainting::paint (juce::Graphics& g, PanelArt& art, int captionFrame, const NixieDisplay& readout,
                           const PanelAnimation& animation)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    art.drawBackground (g);

    // The readout: caption strip, digit tubes, unit tube. A dark tube is the background's unlit tube.
    if (g.clipRegionIntersects (PanelLayout::captionArea()))
        drawAtPlace (g, art, UiAssets::captionSprite, captionFrame, 1.0f);

    for (int k = 0; k < UiAssets::numTubes; ++k)
    {
        const auto frame = glyphFrame (readout.glyphs[(size_t)k], readout.points[(size_t)k]);

        if (frame >= 0 && g.clipRegionIntersects (PanelLayout::tubeArea (k)))
            drawAtPlace (g, art, UiAssets::tubeSprites[k], frame, 1.0f);
    }

    if (readout.unit >= 0 && g.clipRegionIntersects (PanelLayout::unitArea()))
        drawAtPlace (g, art, UiAssets::unitSprite, readout.unit, 1.0f);

    for (int i = 0; i < 2; ++i)
        if (g.clipRegionIntersects (PanelLayout::meterArea (i)))
            drawAtPlace (g, art, UiAssets::vuSprites[i], animation.needleFrameAt (i), 1.0f);

    for (int j = 0; j < PanelGlow::count; ++j)
        if (animation.glowLevelAt (j) > darkLevel && g.clipRegionIntersects (PanelLayout::glowArea (j)))
            drawAtPlace (g, art, UiAssets::glowSprites[j], 0, animation.glowLevelAt (j));

    for (int k = 1; k < PanelLamp::count; ++k)
        if (animation.lampLevelAt (k) > darkLevel && g.clipRegionIntersects (PanelLayout::lampArea (k)))
            drawAtPlace (g, art, UiAssets::lampSprites[k], 0, animation.lampLevelAt (k));
}
