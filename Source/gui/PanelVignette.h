#pragma once

#include <juce_graphics/juce_graphics.h>

/** The darkening towards the panel's edges and corners, laid over everything the panel shows, its
    controls included: a small picture stretched over the whole panel. */
namespace PanelVignette
{
    /** The vignette's picture, 320 x 215: transparent in the middle, darker towards the corners. */
    juce::Image make();

    /** Stretches the picture over a panel of the given size (nothing for a null picture). */
    void draw (juce::Graphics& g, const juce::Image& vignette, int panelWidth, int panelHeight);
} // namespace PanelVignette
