#pragma once

#include <cstdint>

/** Index tables of the panel art: where every sprite sits on the panel, where each of its
    images lies inside the embedded atlas (BinaryData::sprites_bin), and where every control
    of the panel is placed. The data lives in the generated UiAssets.cpp beside this file. */
namespace UiAssets
{
    /** One image of the atlas: a byte range of the atlas resource, header included. */
    struct Entry
    {
        int32_t offset;
        int32_t size;
    };

    /** One sprite row: its logical rectangle on the panel (rows 0 to 7 relative to the knob
        centre) and the atlas entries of its frames and mask. */
    struct Sprite
    {
        float x, y, w, h;
        int32_t firstEntry;
        int32_t frameCount;
        int32_t maskEntry;
    };

    /** One toggle lever of the panel. */
    struct Toggle
    {
        const char* id;
        int32_t frameZeroValue;
        float pivotX, pivotY;
        int32_t sprite;
    };

    /** One dial (knob or chicken-head selector) of the panel; the row index is the dial index. */
    struct Dial
    {
        const char* id;
        float centreX, centreY;
        float size;
        int32_t isSelector;
        int32_t sprite;
        float stepDegrees;
    };

    constexpr int numSprites = 48;
    constexpr int numEntries = 1415;
    constexpr int numToggles = 5;
    constexpr int numDials = 33;
    constexpr int numLamps = 18;

    extern const Sprite sprites[numSprites];
    extern const Entry entries[numEntries];
    extern const int32_t vuSprites[2];
    extern const int32_t lampSprites[numLamps];
    extern const Toggle toggles[numToggles];
    extern const Dial dials[numDials];
}
