#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

/** The one place the editor gets its pictures from: the decoded panel background and every sprite
    frame of the embedded atlas, composited with its row's alpha mask and kept in a small cache.
    One instance is shared by all open editors through juce::SharedResourcePointer<PanelArt>.
    Message thread only. */
class PanelArt
{
public:
    PanelArt();

    /** The row's alpha mask, decoded on first use and kept; row must be 0 to 47. */
    const juce::Image& mask (int row);

    /** Frame `index` of sprite row `row` (0 to 47) with its mask applied; the index is clamped to
        the row's frames. The returned handle shares pixels with the cache and may be null. */
    juce::Image frame (int row, int index);

    /** Draws a 2x-resolution image at half scale with its top-left at (x, y), at the given opacity;
        leaves the context's opacity at 1 afterwards. */
    static void draw (juce::Graphics& g, const juce::Image& image, float x, float y, float opacity);

    /** Number of composited frames the cache keeps. */
    static constexpr size_t cacheCapacity = 192;

    /** One composited frame in the cache. */
    struct Cached
    {
        int32_t row;
        int32_t frame;
        juce::Image image;
        uint32_t lastUse;
    };

    /** The cache as it stands, front to back (for inspection). */
    const std::vector<Cached>& cachedFrames() const noexcept { return cache; }

    /** How many frames have been decoded since construction (for inspection). */
    int decodeCount() const noexcept { return decodes; }

    /** Composites a colour frame with a mask by the panel's rule (premultiplied, rounded); the
        result covers the top-left region both images share, or is null when they share none. */
    static juce::Image composite (const juce::Image& colour, const juce::Image& coverage);

    /** The decoded background, 2560 x 1720 (null if it could not be decoded). */
    juce::Image background;

private:
    std::vector<juce::Image> masks;
    std::vector<Cached> cache;
    uint32_t useClock = 0;
    int decodes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelArt)
};
