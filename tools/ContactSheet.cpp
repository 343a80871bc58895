// Draws the panel art through the renderer into one PNG, for looking at the art as a whole:
// the background with every lit overlay on and every control in place, then a spread of frames
// of every sprite row on a grey ground.
// Usage: quorbit_contact_sheet out.png [scale]   (scale 1 or 2; default 1)
#include "gui/PanelArt.h"
#include "UiAssets.h"

#include <iostream>

namespace
{
    const int panelWidth = UiAssets::panelWidth;
    const int panelHeight = UiAssets::panelHeight;
    constexpr int framesPerStrip = 9;

    juce::Rectangle<float> placeOf (int row, juce::Point<float> knobCentre = {})
    {
        // For a dial, the sprite's x and y are offsets from the knob's centre; with the default
        // centre they are used as panel coordinates.
        const auto& s = UiAssets::sprites[row];
        return {knobCentre.x + s.x, knobCentre.y + s.y, s.w, s.h};
    }

    void drawPanel (juce::Graphics& g, PanelArt& art)
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Drawn at half its pixel size, so at sheet scale 2 one background pixel lands on one
        // sheet pixel.
        g.drawImageTransformed (art.background, juce::AffineTransform::scale (0.5f));

        // Everything with a single frame is a lit overlay: lamps, tube glows and lit buttons.
        for (int row = 8; row < UiAssets::numSprites; ++row)
        {
            const auto& s = UiAssets::sprites[row];
            const auto isMeter = row == UiAssets::vuSprites[0] || row == UiAssets::vuSprites[1];
            // Rows with several frames show their middle one, for example 64 of 128, except the
            // two meters, which use a fixed frame.
            const auto frame = s.frameCount == 1 ? 0 : (isMeter ? 58 : s.frameCount / 2);
            PanelArt::draw (g, art.frame (row, frame), s.x, s.y, 1.0f);
        }

        for (const auto& dial : UiAssets::dials)
        {
            if (dial.isSelector != 0)
                continue;

            const auto place = placeOf (dial.sprite, {dial.centreX, dial.centreY});
            // Deriving the frame from the position turns knobs to differing angles, yet gives the
            // same sheet on each run. A centre at (100, 50) gives 750 % 128 = frame 110.
            PanelArt::draw (g, art.frame (dial.sprite, (int)(dial.centreX * 7 + dial.centreY) % 128),
                            place.getX(), place.getY(), 1.0f);
        }
    }

    // Lays the strips out from left to right like words in a line, starting a new line at `top`
    // and whenever the next strip would not fit.
    void drawStrips (juce::Graphics& g, PanelArt& art, int top)
    {
        int y = top;
        int x = 10;
        int rowHeight = 0;

        for (int row = 0; row < UiAssets::numSprites; ++row)
        {
            const auto& s = UiAssets::sprites[row];
            // Each frame takes its rounded-up width plus a gap of 6. The 60 held back covers the
            // row number and margins, so even the widest strip fits on a fresh line.
            const auto fits = (int)((float)(panelWidth - 60) / (std::ceil (s.w) + 6.0f));
            const auto count = juce::jmin (s.frameCount, framesPerStrip, fits);
            const auto stripWidth = (int)std::ceil (s.w + 6.0f) * count + 40;

            if (x + stripWidth > panelWidth)
            {
                x = 10;
                // Moves down by the tallest sprite of the finished line, then starts measuring
                // afresh.
                y += rowHeight + 22;
                rowHeight = 0;
            }

            g.setColour (juce::Colours::white);
            g.setFont (12.0f);
            g.drawText (juce::String (row), x, y, 34, 16, juce::Justification::left);

            for (int i = 0; i < count; ++i)
            {
                // Spreads the picks from the first frame to the last: 9 out of 128 gives 0, 15, 31
                // and so on up to 127. A single pick is handled apart, as count - 1 would divide
                // by zero.
                const auto frame = count == 1 ? 0 : i * (s.frameCount - 1) / (count - 1);
                PanelArt::draw (g, art.frame (row, frame),
                                (float)x + 36.0f + (float)i * (std::ceil (s.w) + 6.0f), (float)y, 1.0f);
            }

            x += stripWidth;
            rowHeight = juce::jmax (rowHeight, (int)std::ceil (s.h));
        }
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: quorbit_contact_sheet out.png [scale]\n";
        return 2;
    }

    // Declared before the art so that the framework outlives the images and fonts used below.
    const juce::ScopedJuceInitialiser_GUI juce;
    // Text that is not a number reads as 0 and is clamped to 1; fractions such as 1.5 are
    // accepted.
    const auto scale = argc > 2 ? juce::jlimit (1.0f, 2.0f, (float)std::atof (argv[2])) : 1.0f;
    PanelArt art;

    // A fixed allowance in unscaled units; strips that run past it are clipped by the image edge.
    const int stripsHeight = 2000;
    juce::Image sheet (juce::Image::RGB, (int)(panelWidth * scale),
                       (int)((panelHeight + stripsHeight) * scale), true);

    {
        // The scope ends the drawing context before the sheet is encoded, so all drawing has
        // reached the image.
        juce::Graphics g (sheet);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (juce::Colour (0xff5a5a5a));
        drawPanel (g, art);
        drawStrips (g, art, panelHeight + 16);
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // FileOutputStream appends to an existing file, so without this the new PNG would follow the
    // old one's bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    // The open check comes first, so nothing is encoded into a stream that failed to open.
    if (!out.openedOk() || !png.writeImageToStream (sheet, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }

    std::cout << file.getFullPathName() << "\n";
    return 0;
}
