// placeholder until the art lands
#include "UiAssets.h"
namespace UiAssets
{
    const Sprite sprites[numSprites] = {};
    const Entry entries[numEntries] = {};
    const int32_t vuSprites[2] = { 14, 15 };
    // Lamp k uses sprite row 15 + k, so lamp 17 is row 32; loops start at 1 to skip -1.
    const int32_t lampSprites[numLamps] = { -1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };
    const Toggle toggles[numToggles] = {};
    const Dial dials[numDials] = {};
}
