#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

/** The one place the editor gets its pictures from: the decoded panel background and every sprite
    frame of the embedded atlases, composited with its row's alpha mask and kept in a small cache.

    The art comes in two sets with the same rows and frames. The full set is stored at twice the
    panel's logical size and drawn wherever the panel shows at smallSetBelow of its size or more. The
    small set is stored at the logical size, filtered for the panel shown at half to smallSetBelow of
    its size, with heavier marks: sampling the full set down that far smears its figures and makes
    the knurled skirts shimmer. Each drawing picks its set from the device pixels per logical pixel of
    the context it draws into.

    One instance is shared by all open editors through juce::SharedResourcePointer<PanelArt>.
    Message thread only. */
class PanelArt
{
public:
    /** The two sets of art. */
    enum class Set
    {
        full,
        small
    };

    /** Device pixels per logical pixel below which the panel draws the small set. */
    static constexpr float smallSetBelow = 0.8f;

    /** The set that a drawing at `scale` device pixels per logical pixel uses. A scale within a
        thousandth below smallSetBelow counts as that scale itself, so that a panel shown at exactly 0.8
        keeps the full set however its transform rounds. */
    static Set setForScale (float scale) noexcept
    {
        return scale < smallSetBelow - 0.001f ? Set::small : Set::full;
    }

    /** The set that a drawing into this context uses, from the context's transform. */
    static Set setFor (juce::Graphics& g);

    /** Stored pixels per logical pixel of a set: 2 for the full set, 1 for the small one. */
    static constexpr float pixelsPerUnit (Set set) noexcept { return set == Set::full ? 2.0f : 1.0f; }

    /** The transform that draws an image of the set at logical size with its top-left at (x, y). */
    static juce::AffineTransform placement (Set set, float x, float y) noexcept
    {
        return juce::AffineTransform::scale (1.0f / pixelsPerUnit (set)).translated (x, y);
    }

    PanelArt();

    /** The row's alpha mask in the given set, decoded on first use and kept; row must be 0 to 47. */
    const juce::Image& mask (int row, Set set = Set::full);

    /** Frame `index` of sprite row `row` (0 to 47) of the given set with its mask applied; the index is
        clamped to the row's frames. The returned handle shares pixels with the cache and may be null. */
    juce::Image frame (int row, int index, Set set = Set::full);

    /** The decoded background of the given set (the small one decoded on first use; null if it could
        not be decoded). */
    const juce::Image& backgroundOf (Set set);

    /** Draws an image of the given set at logical size with its top-left at (x, y), at the given
        opacity; leaves the context's opacity at 1 afterwards. */
    static void draw (juce::Graphics& g, const juce::Image& image, float x, float y, float opacity,
                      Set set = Set::full);

    /** Draws a frame of a sprite row from the set that suits the context, its top-left at (x, y). */
    void drawFrame (juce::Graphics& g, int row, int index, float x, float y, float opacity);

    /** Fills a sprite row's mask, from the set that suits the context, with the context's colour; its
        top-left at (x, y). */
    void fillMask (juce::Graphics& g, int row, float x, float y);

    /** Draws the background, from the set that suits the context, over the whole panel. */
    void drawBackground (juce::Graphics& g);

    /** Number of composited frames the cache keeps. */
    static constexpr size_t cacheCapacity = 192;

    /** One composited frame in the cache. */
    struct Cached
    {
        int32_t row;
        int32_t frame;
        Set set;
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

    /** The decoded background of the full set, 2560 x 2000 (null if it could not be decoded). */
    juce::Image background;

private:
    juce::Image smallBackground;
    bool smallBackgroundDecoded = false;
    std::vector<juce::Image> masks;
    std::vector<Cached> cache;
    uint32_t useClock = 0;
    int decodes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelArt)
};
