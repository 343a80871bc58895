#pragma once

#include <cstdint>

/** Index tables of the panel art: where every sprite sits on the panel, where each of its
    images lies inside the embedded atlases (BinaryData::sprites_bin, and sprites_small_bin for the
    small set), and where every control of the panel is placed. The data lives in the generated
    UiAssets.cpp beside this file, written by tools/make_art.py from the same tables it draws the
    art from: every rectangle, centre and angle the panel's code uses comes from here. */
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

    /** A rectangle on the panel, in logical pixels. */
    struct Rect
    {
        float x, y, w, h;
    };

    /** One lit push button: its parameter, the sprite row of its lit overlay, and the button's face
        on the panel (the overlay covers the same rectangle). */
    struct Button
    {
        const char* id;
        int32_t sprite;
        float x, y, w, h;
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

    constexpr int numSprites = 49;
    constexpr int numEntries = 1468;
    constexpr int numToggles = 6;
    constexpr int numDials = 37;
    constexpr int numLamps = 18;
    constexpr int numButtons = 4;
    constexpr int numTubes = 4;
    constexpr int numGlows = 4;
    constexpr int numVuMarks = 11;

    extern const Sprite sprites[numSprites];
    extern const Entry entries[numEntries];
    /** The same images of the small set, in BinaryData::sprites_small_bin: each at the logical size of
        its row rather than twice it. */
    extern const Entry smallEntries[numEntries];
    /** The panel's size in logical pixels. */
    extern const int32_t panelWidth, panelHeight;

    /** Sprite rows of the readout: the caption strip over the tubes, the four digit tubes left to
        right, and the unit tube. */
    extern const int32_t captionSprite;

    /** The caption strip's frames are the dials' names in dial order, then this one: TEMPO, shown while
        the standalone's own tempo is set on the readout. */
    extern const int32_t tempoCaptionFrame;
    extern const int32_t tubeSprites[numTubes];
    extern const int32_t unitSprite;

    /** Sprite rows of the four tube glows: MIDI, sync, clip, overload. */
    extern const int32_t glowSprites[numGlows];

    /** Sprite rows of the left and right level meters. */
    extern const int32_t vuSprites[2];

    /** The meters' printed scale: the VU levels of its marks in dB, the needle angle of each in
        degrees clockwise from upright, and the angle that frame 0 of a meter shows (frame k shows
        this plus k degrees). */
    extern const float vuScaleDb[numVuMarks];
    extern const float vuScaleDegrees[numVuMarks];
    extern const float needleFrameZeroDegrees;

    /** Sprite rows of lamps 1 to 17 (entry 0 has no lamp). */
    extern const int32_t lampSprites[numLamps];
    extern const Toggle toggles[numToggles];
    extern const Dial dials[numDials];
    extern const Button buttons[numButtons];

    /** The maker's nameplate, a link to the maker's page. */
    extern const Rect nameplate;

    /** The window that shows the loaded sound's name, and the buttons that step to the previous and
        the next sound. */
    extern const Rect soundWindow, previousSound, nextSound;

    /** The button that makes a variation of the sound. */
    extern const Rect varyButton;
}
