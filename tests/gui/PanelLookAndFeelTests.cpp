#include <gtest/gtest.h>

#include "gui/PanelLookAndFeel.h"
#include "X11TestSupport.h"

#include <cmath>

// A message box (the standalone's error on a damaged state file, the framework's own boxes) drawn in
// the panel's look: its sign whole inside the box, and its text clear of the sign.
TEST (PanelLookAndFeel, AMessageBoxDrawsItsSignWholeAndItsTextBesideIt)
{
    X11Test::tolerateErrors(); // a message box is a window of its own
    PanelLookAndFeel lookAndFeel;

    struct Case
    {
        juce::MessageBoxIconType icon;
        const char* message;
        int buttons;
    };

    const juce::String longReason =
        "The file is not a saved state of this instrument: its header names another program, and the "
        "sound playing stays as it was. Choose a file saved by Options > Save current state.";

    const Case cases[] = {
        {juce::MessageBoxIconType::WarningIcon, "The file could not be read.", 1},
        {juce::MessageBoxIconType::WarningIcon, longReason.toRawUTF8(), 1},
        {juce::MessageBoxIconType::InfoIcon, "Saved.", 1},
        {juce::MessageBoxIconType::QuestionIcon, longReason.toRawUTF8(), 3},
    };

    for (const auto& c : cases)
    {
        juce::AlertWindow alert ("Error whilst loading", c.message, c.icon);
        alert.setLookAndFeel (&lookAndFeel);

        for (int b = 0; b < c.buttons; ++b)
            alert.addButton ("Button " + juce::String (b + 1), b + 1);

        const auto image = alert.createComponentSnapshot (alert.getLocalBounds(), true, 1.0f);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        // The sign is the only warm colour of the box, the text its only light one.
        juce::Rectangle<int> sign;
        int signPixels = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = pixels.getPixelColour (x, y);

                if (p.getRed() > 120 && p.getRed() - p.getBlue() > 80)
                {
                    sign =
                        signPixels++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : sign.getUnion ({x, y, 1, 1});
                }
            }

        ASSERT_GT (signPixels, 300) << c.message;
        EXPECT_TRUE (image.getBounds().reduced (4).contains (sign))
            << c.message << ": the sign at " << sign.toString() << " is cut by the box's edge";

        int textOverSign = 0;

        for (int y = sign.getY(); y < sign.getBottom(); ++y)
            for (int x = sign.getX(); x < sign.getRight(); ++x)
            {
                const auto p = pixels.getPixelColour (x, y);
                textOverSign +=
                    p.getRed() > 150 && p.getGreen() > 140 && std::abs (p.getRed() - p.getGreen()) < 30;
            }

        EXPECT_EQ (textOverSign, 0) << c.message << ": text drawn over the sign at " << sign.toString();
        alert.setLookAndFeel (nullptr);
    }
}
