/*
 * Checks the stored panel artwork and the PanelArt code that decodes, composites, caches and draws
 * it. Two helpers walk the embedded JPEG and PNG bytes by hand, so the storage format is tested
 * apart from the image decoder, and others build small synthetic images or render into off-screen
 * ones for pixel comparison. The atlas tests run from byte ranges through the sprite table to
 * decoded pixels, and the later tests cover premultiplied compositing, the frame cache, opacity
 * and the choice between the two stored sets. Tests that count decodes or inspect cache slots make
 * their own PanelArt, because those results depend on every earlier request to the same object.
 */
#include <gtest/gtest.h>

#include "BinaryData.h"
#include "gui/BunkerPanel.h"
#include "gui/NixieDisplay.h"
#include "gui/PanelArt.h"
#include "app/PluginProcessor.h"
#include "UiAssets.h"

#include <cstring>
#include <set>

namespace
{
    /** One set of the art as the binary carries it: the atlas, its byte ranges, its stored pixels per
        logical pixel and its background. */
    struct StoredSet
    {
        const char* name;
        const char* atlas;
        int atlasSize;
        const UiAssets::Entry* entries;
        float scale;
        const char* background;
        int backgroundSize;
    };

    // Both sets are read through the same UiAssets::sprites rows, so a given entry index means the
    // same picture in either; the byte ranges and the pixel scale are what differ.
    const StoredSet storedSets[] = {
        {"full", BinaryData::sprites_bin, BinaryData::sprites_binSize, UiAssets::entries, 2.0f,
         BinaryData::bg_jpg, BinaryData::bg_jpgSize},
        {"small", BinaryData::sprites_small_bin, BinaryData::sprites_small_binSize, UiAssets::smallEntries,
         1.0f, BinaryData::bg_small_jpg, BinaryData::bg_small_jpgSize},
    };

    // The example quantisation tables of the JPEG standard, in natural order, and the zig-zag order
    // in which a file stores them.
    const int baseLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                              14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                              18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                              49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int baseChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    // zigzag[i] is the natural-order index of the i-th stored value. The third stored value, i =
    // 2, belongs at index 8, the start of the second row of the table.
    const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

    /** The value the usual quality scaling gives a table entry. */
    int scaledEntry (int base, int quality)
    {
        // Integer arithmetic throughout, because the result must match the stored bytes exactly.
        // At quality 88 the scale is 200 - 176 = 24, so a base of 16 gives (384 + 50) / 100 = 4;
        // at quality 90 it is 20 and the same base gives 3. Quality must not be 0, which would
        // divide by zero.
        const auto scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
        // The clamp keeps an entry within one byte and above zero: at quality 100 the scale is 0,
        // and without the lower limit every divisor would be 0.
        return juce::jlimit (1, 255, (base * scale + 50) / 100);
    }

    /** Walks a JPEG's marker segments up to the scan, checking it is a baseline 4:4:4 colour frame whose
        quantisation tables are the standard's at the given quality. */
    ::testing::AssertionResult isBaseline444 (const uint8_t* data, size_t size, int quality)
    {
        // The minimum of four bytes also keeps the reads at size - 2 and size - 1 below inside the
        // buffer.
        if (size < 4 || data[0] != 0xff || data[1] != 0xd8)
            return ::testing::AssertionFailure() << "no start of image";

        bool sawFrame = false;
        // The first segment starts right after the two-byte start-of-image marker, which has no
        // length field.
        size_t pos = 2;

        while (pos + 4 <= size)
        {
            if (data[pos] != 0xff)
                return ::testing::AssertionFailure() << "lost the markers at " << pos;

            const auto marker = data[pos + 1];
            // The big-endian length counts its own two bytes but not the two marker bytes, which
            // is why the walk advances by 2 + length.
            const auto length = (size_t)(data[pos + 2] << 8 | data[pos + 3]);

            if (marker == 0xdd)
                return ::testing::AssertionFailure() << "restart markers";

            // The range 0xc1 to 0xcf holds the other frame types, but 0xc4, 0xc8 and 0xcc inside
            // it are not frame headers. 0xc4 in particular defines Huffman tables, which a
            // baseline file needs, so it must pass.
            if (marker >= 0xc1 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
                return ::testing::AssertionFailure() << "not baseline (SOF " << (int)marker << ")";

            // After the length come one byte of precision, two of height, two of width and the
            // component count at pos + 9. Three bytes per component follow from pos + 10: id,
            // sampling factors, table number.
            if (marker == 0xc0)
            {
                sawFrame = true;
                if (data[pos + 4] != 8 || data[pos + 9] != 3)
                    return ::testing::AssertionFailure() << "not 8-bit three-component";
                // The sampling byte holds the horizontal and vertical factors in its two halves.
                // 0x11 for all three components means colour is stored at the same resolution as
                // brightness.
                for (int c = 0; c < 3; ++c)
                    if (data[pos + 11 + (size_t)c * 3] != 0x11)
                        return ::testing::AssertionFailure() << "chroma subsampled";
            }

            if (marker == 0xdb)
            {
                // One segment may carry several tables, each an id byte plus 64 values, hence the
                // step of 65. A length of 67 gives one pass, and a length of 132 gives two.
                for (size_t t = pos + 4; t < pos + 2 + length; t += 65)
                {
                    // The low half of the byte is the table number and the high half the
                    // precision, where 0 means one byte per value. Wider values would break the
                    // step of 65.
                    const auto id = data[t] & 0x0f;
                    if ((data[t] >> 4) != 0 || id > 1)
                        return ::testing::AssertionFailure() << "unexpected quantisation table";
                    for (int i = 0; i < 64; ++i)
                        if (data[t + 1 + (size_t)i] !=
                            scaledEntry ((id == 0 ? baseLuma : baseChroma)[zigzag[i]], quality))
                            return ::testing::AssertionFailure()
                                   << "table " << id << " is not quality " << quality;
                }
            }

            // Compressed data follows the scan header without a length of its own, so the walk
            // cannot go on past this point. Tables and the frame header have to come before it to
            // be checked.
            if (marker == 0xda)
                break;

            pos += 2 + length;
        }

        // Reached from the break at the scan or by running out of bytes, so a file without a frame
        // header has to be rejected here.
        if (!sawFrame)
            return ::testing::AssertionFailure() << "no baseline frame header";

        if (data[size - 2] != 0xff || data[size - 1] != 0xd9)
            return ::testing::AssertionFailure() << "does not end with the end-of-image marker";

        return ::testing::AssertionSuccess();
    }

    /** Checks a mask is an 8-bit grey PNG made of IHDR, IDAT and IEND only. */
    ::testing::AssertionResult isPlainGreyPng (const uint8_t* data, size_t size)
    {
        static const uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

        if (size < 8 || std::memcmp (data, signature, 8) != 0)
            return ::testing::AssertionFailure() << "no PNG signature";

        size_t pos = 8;
        std::string chunks;

        while (pos + 8 <= size)
        {
            // A chunk is a four-byte big-endian length, a four-byte type, the data and a four-byte
            // checksum. The length covers the data alone, so the next chunk is 12 + length further
            // on.
            const auto length = (size_t)juce::ByteOrder::bigEndianInt (data + pos);
            const std::string type (reinterpret_cast<const char*> (data + pos + 4), 4);

            if (type != "IHDR" && type != "IDAT" && type != "IEND")
                return ::testing::AssertionFailure() << "extra chunk " << type;

            // The header's data starts at pos + 8 with width and height, four bytes each. That
            // puts the bit depth at pos + 16, the colour type at pos + 17 (0 is grey) and the
            // interlace method at pos + 20.
            if (type == "IHDR" && (data[pos + 16] != 8 || data[pos + 17] != 0 || data[pos + 20] != 0))
                return ::testing::AssertionFailure() << "not 8-bit grey, not interlaced";

            // The second letter tells the three allowed types apart: H, D and E. A mask with a
            // single data chunk is recorded as "HDE".
            chunks += type[1];
            pos += 12 + length;
        }

        // The walk must land exactly on the end of the data; a chunk that claims too much, or
        // bytes after the last one, leaves pos different from size.
        if (pos != size || chunks.front() != 'H' || chunks.back() != 'E')
            return ::testing::AssertionFailure() << "chunks out of order or trailing bytes";

        return ::testing::AssertionSuccess();
    }

    // Uses RGB, which has no alpha channel, so the alpha found after compositing can come from the
    // mask alone.
    juce::Image solidColour (int w, int h, juce::Colour c)
    {
        juce::Image image (juce::Image::RGB, w, h, false);
        image.clear (image.getBounds(), c);
        return image;
    }

    // Builds a mask with the same coverage everywhere. A single-channel image stores one byte per
    // pixel, so the value is written straight through the pixel pointer.
    juce::Image coverage (int w, int h, uint8_t value)
    {
        juce::Image image (juce::Image::SingleChannel, w, h, false);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                *data.getPixelPointer (x, y) = value;
        return image;
    }

    /** Paints the logical area `area` into an image of that area at `scale` device pixels per logical
        pixel. */
    template <typename Paint> juce::Image paintAt (float scale, juce::Rectangle<int> area, Paint&& paint)
    {
        // Cleared to transparent at creation, so pixels the callback leaves alone compare equal
        // between two renderings.
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float)area.getWidth() * scale),
                           juce::roundToInt ((float)area.getHeight() * scale), true);
        juce::Graphics g (image);
        // The translation applies first, moving the corner of the area to the origin, and the
        // scaling second. For an area at (10, 20) and a scale of 2, the logical point (12, 25)
        // goes to (2, 5) and then to device pixel (4, 10).
        g.addTransform (
            juce::AffineTransform::translation ((float)-area.getX(), (float)-area.getY()).scaled (scale));
        paint (g);
        return image;
    }

    // Compares exactly, without a tolerance, so both images have to be produced by the same
    // drawing steps. Images of different size are unequal, which also keeps the pixel loop inside
    // both.
    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    // Returns the stored premultiplied value, which getPixelAt would convert back to a plain
    // colour. The cast is valid for ARGB images alone; the pixel is copied out before the bitmap
    // access ends.
    juce::PixelARGB pixelOf (const juce::Image& image, int x, int y)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
    }
} // namespace

TEST (SpriteAtlas, HeaderEntriesAndRowsFitTogether)
{
    for (const auto& set : storedSets)
    {
        // The file header is 16 bytes long, so the first entry has to begin at offset 16.
        EXPECT_EQ (std::memcmp (set.atlas, "QRBT sprites v1\n", 16), 0) << set.name;
        EXPECT_EQ (set.entries[0].offset, 16) << set.name;

        // Each entry starts where the one before it ends. Together with the check on the last
        // entry below, this leaves no gap, overlap or unlisted byte in the atlas.
        for (int i = 0; i + 1 < UiAssets::numEntries; ++i)
            ASSERT_EQ (set.entries[i + 1].offset, set.entries[i].offset + set.entries[i].size)
                << set.name << i;

        const auto& last = set.entries[UiAssets::numEntries - 1];
        EXPECT_EQ (last.offset + last.size, set.atlasSize) << set.name;
    }

    // A row owns its frames followed by one mask, so n frames take n + 1 entries. Row 0 has 128
    // frames in entries 0 to 127 and its mask at 128, and row 1 must start at 129.
    int expectedFirst = 0, frames = 0;
    for (const auto& row : UiAssets::sprites)
    {
        EXPECT_EQ (row.firstEntry, expectedFirst);
        EXPECT_GE (row.frameCount, 1);
        EXPECT_EQ (row.maskEntry, row.firstEntry + row.frameCount);
        expectedFirst = row.maskEntry + 1;
        frames += row.frameCount;
    }
    // The two totals agree: 1419 frames and one mask for each of 49 rows make 1468 entries, the
    // last of which has index 1467.
    EXPECT_EQ (UiAssets::sprites[48].maskEntry, 1467);
    EXPECT_EQ (frames, 1419);

    // A digit tube: ten digits and the minus sign, each without and with the point, then the letters.
    const int tube = 22 + (int)std::strlen (NixieDisplay::tubeLetters);
    // The caption strip: every dial's name, then TEMPO.
    const int captions = UiAssets::numDials + 1;
    EXPECT_EQ (UiAssets::tempoCaptionFrame, captions - 1);
    const int frameCounts[] = {128,      128,  128,  128,  128,  128, 128, 128,
                               captions, tube, tube, tube, tube, 6,   85,  85};
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ (UiAssets::sprites[r].frameCount, frameCounts[r]) << "row " << r;
    EXPECT_EQ (UiAssets::sprites[46].frameCount, 3);
    EXPECT_EQ (UiAssets::sprites[47].frameCount, 9);
    EXPECT_EQ (UiAssets::sprites[48].frameCount, 2);

    EXPECT_EQ (UiAssets::vuSprites[0], 14);
    EXPECT_EQ (UiAssets::vuSprites[1], 15);
    // Lamp 0 has no sprite row, marked by -1, so loops that use lampSprites as a row number start
    // at lamp 1. The others take consecutive rows from 16.
    EXPECT_EQ (UiAssets::lampSprites[0], -1);
    for (int i = 1; i < UiAssets::numLamps; ++i)
        EXPECT_EQ (UiAssets::lampSprites[i], 15 + i);

    // Knob caps are placed around their dial's centre: the pitch knob's cap covers 278, 264, 84 x 84.
    EXPECT_EQ (juce::String (UiAssets::dials[1].id), "pitch");
    // The x and y of a cap's row are offsets from the dial's centre, so one row can serve dials in
    // different places; adding the centre gives the position on the panel.
    EXPECT_FLOAT_EQ (UiAssets::dials[1].centreX + UiAssets::sprites[0].x, 278.0f);
    EXPECT_FLOAT_EQ (UiAssets::dials[1].centreY + UiAssets::sprites[0].y, 264.0f);
    EXPECT_FLOAT_EQ (UiAssets::sprites[24].x, 369.5f);
}

TEST (SpriteAtlas, EveryParameterHasExactlyOneControl)
{
    QuorbitProcessor proc;
    // A multiset keeps duplicates, so a parameter given two controls shows up as a count of 2
    // instead of vanishing. The four ids put in first are counted next to those from the toggle
    // and dial tables.
    std::multiset<juce::String> ids{"combOn", "modOn", "dlyOn", "rvbOn"};

    for (const auto& toggle : UiAssets::toggles)
    {
        ids.insert (toggle.id);
        EXPECT_TRUE ((toggle.sprite >= 41 && toggle.sprite <= 45) || toggle.sprite == 48) << toggle.id;
    }

    for (const auto& dial : UiAssets::dials)
    {
        ids.insert (dial.id);
        // Rows 46 and 47 are the selectors. A dial must use one of them exactly when it is flagged
        // as a selector, and the same flag must go with a positive step angle.
        EXPECT_EQ (dial.isSelector != 0, dial.sprite == 46 || dial.sprite == 47) << dial.id;
        EXPECT_EQ (dial.stepDegrees > 0.0f, dial.isSelector != 0) << dial.id;
    }

    // Every parameter has its picture, the playing controls too, and nothing else has one.
    EXPECT_EQ (ids.size(), (size_t)proc.getParameters().size());
    // Equal totals plus a count of one for each parameter also rule out an id in the tables that
    // no parameter has.
    for (auto* p : proc.getParameters())
    {
        const auto* withId = dynamic_cast<juce::RangedAudioParameter*> (p);
        EXPECT_EQ (ids.count (withId->paramID), 1u) << withId->paramID;
    }
}

TEST (SpriteAtlas, EveryImageDecodesAtItsSetsSizeInItsFormat)
{
    // The full set at twice each row's logical size, the small set at the logical size.
    for (const auto& set : storedSets)
    {
        for (int r = 0; r < UiAssets::numSprites; ++r)
        {
            const auto& row = UiAssets::sprites[r];
            const auto width = juce::roundToInt (row.w * set.scale),
                       height = juce::roundToInt (row.h * set.scale);
            // The scaled width must already be a whole number. Row 0 is 84 logical units wide,
            // which gives 168 pixels in the full set and 84 in the small one.
            EXPECT_FLOAT_EQ (row.w * set.scale, (float)width) << set.name << " row " << r;

            // The range includes maskEntry, the last entry of the row. The mask must have the same
            // pixel size as the frames, since the two are combined pixel by pixel.
            for (int e = row.firstEntry; e <= row.maskEntry; ++e)
            {
                const auto* bytes = reinterpret_cast<const uint8_t*> (set.atlas) + set.entries[e].offset;
                const auto size = (size_t)set.entries[e].size;

                if (e < row.maskEntry)
                    ASSERT_TRUE (isBaseline444 (bytes, size, 88))
                        << set.name << " row " << r << " frame " << e - row.firstEntry;
                else
                    ASSERT_TRUE (isPlainGreyPng (bytes, size)) << set.name << " row " << r << " mask";

                const auto image = juce::ImageFileFormat::loadFrom (bytes, size);
                ASSERT_TRUE (image.isValid()) << set.name << " entry " << e;
                ASSERT_EQ (image.getWidth(), width) << set.name << " entry " << e;
                ASSERT_EQ (image.getHeight(), height) << set.name << " entry " << e;
            }
        }

        EXPECT_TRUE (
            isBaseline444 (reinterpret_cast<const uint8_t*> (set.background), (size_t)set.backgroundSize, 90))
            << set.name;
        const auto background = juce::ImageFileFormat::loadFrom (set.background, (size_t)set.backgroundSize);
        // The panel measures 1280 by 1000 logical units, so the full background is 2560 by 2000
        // pixels.
        EXPECT_EQ (background.getWidth(), juce::roundToInt (1280 * set.scale)) << set.name;
        EXPECT_EQ (background.getHeight(), juce::roundToInt (1000 * set.scale)) << set.name;
    }
}

TEST (SpriteAtlas, LitLampsLightTheLensButLeaveTheBezel)
{
    PanelArt art;

    // Lamps 1 to 8 have a lens of radius 5.2, the others 4.6; the chrome bezel is the 2.2 wide ring
    // round it, which belongs to the background and must stay visible when the lamp is lit.
    for (int lamp = 1; lamp < UiAssets::numLamps; ++lamp)
    {
        const auto row = UiAssets::lampSprites[lamp];
        const auto& mask = art.mask (row);
        const auto lens = lamp <= 8 ? 5.2f : 4.6f;
        const auto cx = (float)mask.getWidth() / 2.0f, cy = (float)mask.getHeight() / 2.0f;

        EXPECT_EQ (mask.getPixelAt ((int)cx, (int)cy).getAlpha(), 255) << "lamp " << lamp;

        // The highest coverage among 64 directions is kept for both radii, so one bright spot on
        // the bezel is enough to fail, while the glow needs to show in one direction.
        int onBezel = 0, outside = 0;
        for (int k = 0; k < 64; ++k)
        {
            const auto a = juce::MathConstants<float>::twoPi * (float)k / 64.0f;
            // Takes a radius in logical units. The mask comes from the full set at two pixels per
            // unit, hence the factor 2.
            const auto at = [&] (float r)
            {
                return (int)mask
                    .getPixelAt ((int)(cx + std::cos (a) * r * 2.0f), (int)(cy + std::sin (a) * r * 2.0f))
                    .getAlpha();
            };
            // Adding 1.1 lands in the middle of the 2.2 wide bezel. For lamp 1 that is a radius of
            // 6.3 units, or 12.6 pixels, and the glow is sampled at 9.2 units, or 18.4 pixels.
            onBezel = juce::jmax (onBezel, at (lens + 1.1f));
            outside = juce::jmax (outside, at (lens + 4.0f));
        }

        EXPECT_LT (onBezel, 24) << "lamp " << lamp << " paints over its bezel";
        EXPECT_GT (outside, 0) << "lamp " << lamp << " has no glow round it";
        EXPECT_LT (outside, 100) << "lamp " << lamp << " glows too strongly outside";
    }
}

TEST (SpriteAtlas, MetersAreBacklitOnlyOffTheirRestStop)
{
    PanelArt art;

    // Mean brightness of a patch of bare card below the scale, right of where the needle can be.
    const auto cardBrightness = [&] (int frame)
    {
        const auto image = art.frame (UiAssets::vuSprites[0], frame);
        float sum = 0.0f;
        int n = 0;
        for (int y = 105; y < 120; ++y)
            for (int x = 150; x < 175; ++x, ++n)
                sum += image.getPixelAt (x, y).getBrightness();
        return sum / (float)n;
    };

    // A meter has 85 frames, so 0 is the rest position and 84 the far end. Frames 58 and 84 must
    // be equally bright, which shows the backlight is on or off and does not grow with the needle.
    const auto rest = cardBrightness (0), playing = cardBrightness (58), pinned = cardBrightness (84);
    EXPECT_GT (playing, rest + 0.1f);
    EXPECT_NEAR (playing, pinned, 0.02f);
}

TEST (PanelArtCompositing, MaskBecomesPremultipliedAlpha)
{
    const auto colour = solidColour (4, 4, juce::Colour (200, 100, 50));

    const auto opaque = PanelArt::composite (colour, coverage (4, 4, 255));
    const auto clear = PanelArt::composite (colour, coverage (4, 4, 0));
    const auto half = PanelArt::composite (colour, coverage (4, 4, 128));

    const auto full = pixelOf (opaque, 1, 1);
    EXPECT_EQ ((int)full.getAlpha(), 255);
    EXPECT_EQ ((int)full.getRed(), 200);
    EXPECT_EQ ((int)full.getGreen(), 100);
    EXPECT_EQ ((int)full.getBlue(), 50);

    // Uncovered pixels must be zero in the colour channels as well, since premultiplied colour
    // cannot exceed its alpha.
    EXPECT_EQ (pixelOf (clear, 2, 2).getNativeARGB(), 0u);

    const auto mid = pixelOf (half, 3, 3);
    // The colour is scaled by 128 / 255: 200 becomes 100.4, 100 becomes 50.2 and 50 becomes 25.1,
    // stored as 100, 50 and 25.
    EXPECT_EQ ((int)mid.getAlpha(), 128);
    EXPECT_EQ ((int)mid.getRed(), 100);
    EXPECT_EQ ((int)mid.getGreen(), 50);
    EXPECT_EQ ((int)mid.getBlue(), 25);

    // Only the region both share is kept; nothing shared gives nothing.
    const auto overlap = PanelArt::composite (solidColour (6, 3, juce::Colours::white), coverage (4, 5, 255));
    EXPECT_EQ (overlap.getWidth(), 4);
    EXPECT_EQ (overlap.getHeight(), 3);
    EXPECT_FALSE (PanelArt::composite ({}, coverage (4, 4, 255)).isValid());
}

TEST (PanelArtCache, ClampsFrameNumbersAndDecodesOnce)
{
    PanelArt art;

    // A frame number below the range gives frame 0. The request for frame 0 that follows must then
    // find it in the cache, which the unchanged decode count shows.
    const auto first = art.frame (0, -5);
    EXPECT_EQ (art.decodeCount(), 1);
    // Comparing juce::Image objects tests whether they share the same pixel data, not whether they
    // look alike, so equality here means the cached image itself came back.
    EXPECT_EQ (art.frame (0, 0), first);
    EXPECT_EQ (art.decodeCount(), 1);

    // Row 0 ends at frame 127. Both requests resolve to it, so together they add a single decode.
    EXPECT_EQ (art.frame (0, 1000), art.frame (0, 127));
    EXPECT_EQ (art.decodeCount(), 2);

    EXPECT_EQ (art.frame (30, 7), art.frame (30, 0));
    // The cache records the clamped frame number, not the requested 7; otherwise one picture could
    // occupy several slots.
    EXPECT_EQ (art.cachedFrames().back().frame, 0);

    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getWidth(), 168);
    EXPECT_EQ (first.getFormat(), juce::Image::ARGB);

    // The composite is the frame under its mask: transparent corners, an opaque middle.
    EXPECT_EQ ((int)pixelOf (first, 0, 0).getAlpha(), 0);
    EXPECT_EQ ((int)pixelOf (first, 84, 84).getAlpha(), 255);
    EXPECT_EQ (art.mask (0).getFormat(), juce::Image::SingleChannel);
    EXPECT_TRUE (art.background.isValid());
}

TEST (PanelArtCache, EvictsTheLeastRecentlyUsedAndHeldImagesSurvive)
{
    PanelArt art;

    // Fill the cache: 128 pitch knob frames and 64 cutoff knob frames.
    const auto held = art.frame (0, 0);
    // With frame 0 already held, this makes 128 entries, and the 64 that follow bring the cache to
    // 192, its capacity. From here on a miss has to evict.
    for (int k = 1; k < 128; ++k)
        art.frame (0, k);
    for (int k = 0; k < 64; ++k)
        art.frame (1, k);
    ASSERT_EQ (art.cachedFrames().size(), PanelArt::cacheCapacity);

    // Touch the oldest entry; the next miss must then replace the second oldest, in place.
    art.frame (0, 0);
    const auto decodes = art.decodeCount();
    art.frame (2, 5);
    EXPECT_EQ (art.decodeCount(), decodes + 1);
    EXPECT_EQ (art.cachedFrames().size(), PanelArt::cacheCapacity);
    // Slot 1 held frame 1 of row 0, the oldest entry once frame 0 had been touched. Slots are
    // reused in place, so their order says nothing about how recently they were used.
    EXPECT_EQ (art.cachedFrames()[1].row, 2);
    EXPECT_EQ (art.cachedFrames()[1].frame, 5);
    EXPECT_EQ (art.cachedFrames()[0].frame, 0);

    // Evicting everything of row 0 leaves the image a caller kept intact.
    for (int k = 0; k < 128; ++k)
        art.frame (3, k);
    // These two loops ask for 192 new frames, as many as the cache holds, so the earlier entries
    // are all pushed out. The held image is a reference-counted handle and keeps its pixels alive.
    for (int k = 0; k < 64; ++k)
        art.frame (4, k);
    for (const auto& entry : art.cachedFrames())
        EXPECT_NE (entry.row, 0);
    EXPECT_TRUE (held.isValid());
    EXPECT_EQ ((int)pixelOf (held, 84, 84).getAlpha(), 255);
}

TEST (PanelArtDrawing, OpacityRules)
{
    juce::Image target (juce::Image::ARGB, 40, 40, true);
    const auto white =
        PanelArt::composite (solidColour (40, 40, juce::Colours::white), coverage (40, 40, 255));

    {
        juce::Graphics g (target);
        // Half-transparent red acts as a probe: a fill after the draw calls shows which opacity
        // they left in the context.
        g.setColour (juce::Colours::red.withAlpha (0.5f));

        // Opacity 0 draws nothing and leaves the context's opacity alone.
        PanelArt::draw (g, white, 0.0f, 0.0f, 0.0f);
        PanelArt::draw (g, {}, 0.0f, 0.0f, 1.0f);
        EXPECT_EQ (target.getPixelAt (5, 5).getAlpha(), 0);
        g.fillRect (30, 30, 10, 10);
        EXPECT_NEAR (target.getPixelAt (35, 35).getAlpha(), 128, 1);

        // Above 1 is fully opaque, half scale, at a fractional position; afterwards the opacity is 1.
        PanelArt::draw (g, white, 2.0f, 2.0f, 1.5f);
        g.fillRect (0, 30, 10, 10);
    }

    EXPECT_EQ (target.getPixelAt (10, 10), juce::Colours::white);
    // Without a set argument an image counts as two pixels per unit, so the 40 pixel square covers
    // 20 units from 2 to 22. Pixel 21 lies inside and pixel 23 outside.
    EXPECT_EQ (target.getPixelAt (21, 21).getAlpha(), 255);
    EXPECT_EQ (target.getPixelAt (23, 23).getAlpha(), 0);
    // Solid red shows that the draw call left the context at opacity 1 and not at the 0.5 set
    // earlier.
    EXPECT_EQ (target.getPixelAt (5, 35), juce::Colours::red);
}

TEST (PanelArtSets, BelowPointEightThePanelDrawsTheSmallSetAndFromThereTheFullSet)
{
    using Set = PanelArt::Set;
    QuorbitProcessor proc;
    // The panel is handed this same object, so the reference renderings below use the images the
    // panel itself draws. Being declared after it and the processor, the panel is destroyed first.
    juce::SharedResourcePointer<PanelArt> art;
    BunkerPanel panel (proc.panelFeed, *art);
    auto* knob = dynamic_cast<KnobControl*> (panel.findControl ("pitch"));
    ASSERT_NE (knob, nullptr);

    // The pitch knob with the numbers at the ends of its scale, which the two sets print differently.
    const auto area = knob->getBounds().expanded (20);
    // The knob's paint is called directly, without its parent moving the origin, so this
    // translation puts the knob's own coordinates at its place on the panel.
    const auto inKnob = juce::AffineTransform::translation (knob->getPosition().toFloat());

    const struct
    {
        float scale;
        Set expected;
    } cases[] = {{0.5f, Set::small}, {0.76f, Set::small}, {0.79f, Set::small}, {0.8f, Set::full},
                 {1.0f, Set::full},  {1.5f, Set::full},   {2.0f, Set::full}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        EXPECT_EQ (PanelArt::setForScale (c.scale), c.expected);

        // Renders the reference for a given set. The resampling quality has to match the panel's
        // own, because samePixels accepts no rounding differences.
        const auto background = [&] (Set set)
        {
            return paintAt (c.scale, area,
                            [&] (juce::Graphics& g)
                            {
                                g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                                g.drawImageTransformed (art->backgroundOf (set),
                                                        PanelArt::placement (set, 0, 0));
                            });
        };
        const auto cap = [&] (Set set)
        {
            return paintAt (c.scale, area,
                            [&] (juce::Graphics& g)
                            {
                                g.addTransform (inKnob);
                                PanelArt::draw (g, art->frame (knob->spriteRow, knob->currentFrame(), set),
                                                knob->spritePos.x, knob->spritePos.y, 1.0f, set);
                            });
        };
        // The other set must give a different picture; if both looked the same here, matching the
        // expected one would prove nothing.
        const auto other = c.expected == Set::small ? Set::full : Set::small;

        // The panel's own painting (the background; the knob is a child, not painted here) and the
        // knob's cap come from the expected set, and differ from what the other set would draw.
        const auto panelDrawn = paintAt (c.scale, area, [&] (juce::Graphics& g) { panel.paint (g); });
        EXPECT_TRUE (samePixels (panelDrawn, background (c.expected)));
        EXPECT_FALSE (samePixels (panelDrawn, background (other)));

        const auto capDrawn = paintAt (c.scale, area,
                                       [&] (juce::Graphics& g)
                                       {
                                           g.addTransform (inKnob);
                                           knob->paint (g);
                                       });
        EXPECT_TRUE (samePixels (capDrawn, cap (c.expected)));
        EXPECT_FALSE (samePixels (capDrawn, cap (other)));
    }

    // The small set's frames are at the logical size, the full set's at twice it.
    EXPECT_EQ (art->frame (0, 0, Set::small).getWidth(), 84);
    EXPECT_EQ (art->frame (0, 0, Set::full).getWidth(), 168);
    EXPECT_EQ (art->backgroundOf (Set::small).getWidth(), 1280);
}
