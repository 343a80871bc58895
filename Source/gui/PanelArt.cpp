/*
 * Decodes the panel's pictures from data built into the program and draws them from a full or a
 * small set, chosen by the physical scale of the graphics context. A sprite frame joins its own
 * colour picture with a mask shared by its row. Masks are decoded on first use and kept, while
 * finished frames go into a cache of fixed capacity that replaces the least recently used one.
 * These stores change during drawing without a lock, so calls must not overlap on different
 * threads.
 */
#include "PanelArt.h"

#include "BinaryData.h"
#include "UiAssets.h"

namespace
{
    juce::Image decodeEntry (int entryIndex, PanelArt::Set set)
    {
        if (set == PanelArt::Set::small)
        {
            // One entry index serves both sets; only the table of offsets and sizes and the data
            // differ.
            const auto& entry = UiAssets::smallEntries[entryIndex];
            return juce::ImageFileFormat::loadFrom (BinaryData::sprites_small_bin + entry.offset,
                                                    (size_t)entry.size);
        }

        const auto& entry = UiAssets::entries[entryIndex];
        return juce::ImageFileFormat::loadFrom (BinaryData::sprites_bin + entry.offset, (size_t)entry.size);
    }

    /** Grey level of a decoded mask pixel: un-premultiplied, red channel; single-channel data as is. */
    inline uint8_t coverageAt (const juce::Image::BitmapData& data, juce::Image::PixelFormat format, int x,
                               int y)
    {
        if (format == juce::Image::SingleChannel)
            return *data.getPixelPointer (x, y);

        return data.getPixelColour (x, y).getRed();
    }
} // namespace

PanelArt::Set PanelArt::setFor (juce::Graphics& g)
{
    return setForScale (g.getInternalContext().getPhysicalPixelScaleFactor());
}

PanelArt::PanelArt()
    : background (juce::ImageCache::getFromMemory (BinaryData::bg_jpg, BinaryData::bg_jpgSize)),
      masks (2 * (size_t)UiAssets::numSprites)
{
    cache.reserve (cacheCapacity);
}

const juce::Image& PanelArt::backgroundOf (Set set)
{
    if (set == Set::full)
        return background;

    if (!smallBackgroundDecoded)
    {
        // Set before decoding, so a picture that cannot be read is tried once and not again at
        // every paint.
        smallBackgroundDecoded = true;
        smallBackground =
            juce::ImageFileFormat::loadFrom (BinaryData::bg_small_jpg, (size_t)BinaryData::bg_small_jpgSize);
    }

    return smallBackground;
}

const juce::Image& PanelArt::mask (int row, Set set)
{
    // The full set's masks fill the first numSprites slots and the small set's follow, so row 3 of
    // the small set is slot numSprites + 3. The row is not checked.
    auto& slot = masks[(set == Set::small ? (size_t)UiAssets::numSprites : 0) + (size_t)row];

    if (slot.isValid())
        return slot;

    const auto decoded = decodeEntry (UiAssets::sprites[row].maskEntry, set);

    // A mask that cannot be read becomes one transparent pixel, so its frames draw as nothing.
    if (!decoded.isValid())
    {
        slot = juce::Image (juce::Image::SingleChannel, 1, 1, true);
        return slot;
    }

    // Reduced to one channel so that fillMask can use the grey level directly as opacity.
    slot = juce::Image (juce::Image::SingleChannel, decoded.getWidth(), decoded.getHeight(), true);

    const juce::Image::BitmapData source (decoded, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dest (slot, juce::Image::BitmapData::writeOnly);
    const auto format = decoded.getFormat();

    for (int y = 0; y < decoded.getHeight(); ++y)
        for (int x = 0; x < decoded.getWidth(); ++x)
            *dest.getPixelPointer (x, y) = coverageAt (source, format, x, y);

    return slot;
}

juce::Image PanelArt::composite (const juce::Image& colour, const juce::Image& coverage)
{
    // Only the area common to both pictures is joined. An unreadable picture counts as size 0 and
    // gives a null image, which draw skips.
    const auto width =
        juce::jmin (colour.isValid() ? colour.getWidth() : 0, coverage.isValid() ? coverage.getWidth() : 0);
    const auto height =
        juce::jmin (colour.isValid() ? colour.getHeight() : 0, coverage.isValid() ? coverage.getHeight() : 0);

    if (width <= 0 || height <= 0)
        return {};

    // Cleared to transparent, which the loop relies on when it skips pixels with no coverage.
    juce::Image result (juce::Image::ARGB, width, height, true);

    const juce::Image::BitmapData source (colour, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData alpha (coverage, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dest (result, juce::Image::BitmapData::writeOnly);
    const auto coverageFormat = coverage.getFormat();

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto m = (uint32_t)coverageAt (alpha, coverageFormat, x, y);

            if (m == 0)
                continue;

            const auto c = source.getPixelColour (x, y);
            auto r = (uint32_t)c.getRed(), g = (uint32_t)c.getGreen(), b = (uint32_t)c.getBlue();

            // Full coverage keeps its colour untouched, as the shift below would turn 255 into
            // 254.
            if (m != 255)
            {
                // The ARGB format holds colours already multiplied by alpha. Dividing by 256
                // approximates 255: 200 at coverage 128 gives 25727 >> 8 = 100. The result never
                // exceeds m, as the format requires.
                r = (r * m + 127) >> 8;
                g = (g * m + 127) >> 8;
                b = (b * m + 127) >> 8;
            }

            reinterpret_cast<juce::PixelARGB*> (dest.getPixelPointer (x, y))
                ->setARGB ((juce::uint8)m, (juce::uint8)r, (juce::uint8)g, (juce::uint8)b);
        }
    }

    return result;
}

juce::Image PanelArt::frame (int row, int index, Set set)
{
    const auto& sprite = UiAssets::sprites[row];

    if (sprite.frameCount < 1)
        return {};

    // Limited before the lookup, so an index out of range shares the cache entry of the first or
    // last frame.
    index = juce::jlimit (0, sprite.frameCount - 1, index);

    for (auto& entry : cache)
    {
        // The set is part of the key, since the same frame has different pixels in each set.
        if (entry.row == row && entry.frame == index && entry.set == set)
        {
            entry.lastUse = ++useClock;
            return entry.image;
        }
    }

    ++decodes;
    // A frame that fails to decode is cached as a null image too, so it is not decoded again while
    // its entry lasts.
    auto image = composite (decodeEntry (sprite.firstEntry + index, set), mask (row, set));

    if (cache.size() >= cacheCapacity)
    {
        auto oldest = cache.begin();

        // The clock rises with every hit and every insertion, so the smallest value marks the
        // entry unused for longest.
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->lastUse < oldest->lastUse)
                oldest = it;

        *oldest = {row, index, set, image, ++useClock};
    }
    else
    {
        cache.push_back ({row, index, set, image, ++useClock});
    }

    // Images share their pixels by reference count, so the returned one stays valid after its
    // cache entry is replaced.
    return image;
}

void PanelArt::draw (juce::Graphics& g, const juce::Image& image, float x, float y, float opacity, Set set)
{
    if (opacity <= 0.0f || !image.isValid())
        return;

    g.setOpacity (juce::jmin (opacity, 1.0f));
    g.drawImageTransformed (image, placement (set, x, y), false);
    // Later drawing starts at full opacity, whatever the caller had set before.
    g.setOpacity (1.0f);
}

void PanelArt::drawFrame (juce::Graphics& g, int row, int index, float x, float y, float opacity)
{
    // Tested before frame is called, so a dark lamp neither costs a decode nor pushes another
    // frame out of the cache.
    if (opacity <= 0.0f)
        return;

    const auto set = setFor (g);
    draw (g, frame (row, index, set), x, y, opacity, set);
}

void PanelArt::fillMask (juce::Graphics& g, int row, float x, float y)
{
    const auto set = setFor (g);
    const auto& coverage = mask (row, set);

    if (coverage.isValid())
        g.drawImageTransformed (coverage, placement (set, x, y), true);
}

void PanelArt::drawBackground (juce::Graphics& g)
{
    const auto set = setFor (g);
    const auto& image = backgroundOf (set);

    // Without a readable background nothing is painted here, and the context keeps what it already
    // shows.
    if (image.isValid())
        g.drawImageTransformed (image, placement (set, 0.0f, 0.0f));
}
