/*
 * Computes a small black picture whose alpha grows with distance from the centre; drawing only
 * scales it, each axis by its own factor, so the per-pixel maths stays in make().
 */
#include "PanelVignette.h"

#include <cmath>

juce::Image PanelVignette::make()
{
    juce::Image image (juce::Image::ARGB, 320, 215, true);

    for (int y = 0; y < 215; ++y)
    {
        for (int x = 0; x < 320; ++x)
        {
            const auto nx = ((float)x + 0.5f) / 320.0f * 2.0f - 1.0f;
            const auto ny = ((float)y + 0.5f) / 215.0f * 2.0f - 1.0f;
            // Dividing by the square root of 2 puts the corners near 1, so after the subtraction
            // they reach about 0.75, an alpha near 0.15. The clamp keeps negative values out of
            // pow, which would give NaN.
            const auto d = juce::jlimit (0.0f, 1.0f, std::hypot (nx, ny) / 1.4142135f - 0.25f);
            const auto a = std::pow (d, 1.4f) * 0.1f * 2.2f;

            if (a > 0.0f)
                image.setPixelAt (x, y, juce::Colours::black.withAlpha (a));
        }
    }

    return image;
}

void PanelVignette::draw (juce::Graphics& g, const juce::Image& vignette, int panelWidth, int panelHeight)
{
    if (!vignette.isValid())
        return;

    const auto transform =
        vignette.getWidth() > 0 && vignette.getHeight() > 0
            ? juce::AffineTransform::scale ((float)panelWidth / (float)vignette.getWidth(),
                                            (float)panelHeight / (float)vignette.getHeight())
            : juce::AffineTransform();
    g.drawImageTransformed (vignette, transform);
}
