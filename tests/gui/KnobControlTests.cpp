#include "gui/PanelControls.h"
#include "PanelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <dirent.h>
#include <unistd.h>

using PanelTest::alt;
using PanelTest::command;
using PanelTest::mouseAt;
using PanelTest::polar;
using PanelTest::shift;
using PanelTest::wheel;

class KnobTest : public testing::Test
{
protected:
    KnobTest()
    {
        knob.setBounds (0, 0, 84, 84);
        knob.centre = {42.0f, 42.0f};
        knob.onTouch = [this] { ++touches; };
    }

    void setNormalised (float v) { pitch.setValueNotifyingHost (v); }
    float normalised() const { return pitch.getValue(); }

    /** Presses at the centre, moves by (dx, dy) in ten drag events, releases. */
    void dragBy (float dx, float dy, juce::ModifierKeys mods = {})
    {
        const auto start = knob.centre;
        knob.mouseDown (mouseAt (knob, start, mods));

        for (int i = 1; i <= 10; ++i)
            knob.mouseDrag (mouseAt (knob, start + juce::Point<float> (dx, dy) * ((float)i / 10.0f), mods, 1,
                                     true, start));

        knob.mouseUp (mouseAt (knob, start + juce::Point<float> (dx, dy), mods, 1, true, start));
    }

    QuorbitProcessor proc;
    PanelArt art;
    juce::RangedAudioParameter& pitch = PanelTest::param (proc, "pitch");
    KnobControl knob{art, pitch, 0, 100.0f};
    int touches = 0;
};

TEST_F (KnobTest, DragMovesByMouseTravelOnBothAxes)
{
    struct Case
    {
        float start, dx, dy;
        bool fine;
        float expected;
    };

    const Case cases[] = {
        {0.0f, 250.0f, 0.0f, false, 1.0f},    // full range in 250 pixels
        {0.0f, 125.0f, -125.0f, false, 1.0f}, // right and up add
        {0.0f, 1500.0f, 0.0f, true, 1.0f},    // Shift: six times finer
        {0.0f, 250.0f, 0.0f, true, 1.0f / 6.0f}, {0.5f, 100.0f, 100.0f, false, 0.5f}, // right and down cancel
        {0.5f, 0.0f, 50.0f, false, 0.3f},                                             // down lowers
    };

    for (const auto& c : cases)
    {
        setNormalised (c.start);
        PanelTest::GestureCounter gestures (pitch);
        dragBy (c.dx, c.dy, c.fine ? shift : juce::ModifierKeys());

        EXPECT_NEAR (normalised(), c.expected, 1.0e-4f) << c.dx << ", " << c.dy << (c.fine ? " fine" : "");
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (KnobTest, DragPastTheEndRespondsAtOnceWhenReversed)
{
    setNormalised (0.9f);
    knob.mouseDown (mouseAt (knob, {42, 42}));
    knob.mouseDrag (mouseAt (knob, {142, 42}, {}, 1, true));
    EXPECT_FLOAT_EQ (normalised(), 1.0f);

    knob.mouseDrag (mouseAt (knob, {117, 42}, {}, 1, true));
    EXPECT_NEAR (normalised(), 0.9f, 1.0e-4f);
    knob.mouseUp (mouseAt (knob, {117, 42}, {}, 1, true));
}

TEST_F (KnobTest, AltOrCommandClickSetsTheDefaultWithoutADrag)
{
    for (const auto& mods : {alt, command})
    {
        setNormalised (0.9f);
        PanelTest::GestureCounter gestures (pitch);

        knob.mouseDown (mouseAt (knob, {42, 42}, mods));
        EXPECT_FLOAT_EQ (normalised(), 0.5f);
        EXPECT_FALSE (knob.isDragging());

        knob.mouseDrag (mouseAt (knob, {142, 42}, mods, 1, true));
        knob.mouseUp (mouseAt (knob, {142, 42}, mods, 1, true));

        EXPECT_FLOAT_EQ (normalised(), 0.5f);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (KnobTest, DoubleClickSetsTheDefaultAndADragContinuesFromIt)
{
    setNormalised (0.9f);
    knob.mouseDoubleClick (mouseAt (knob, {42, 42}, {}, 2));
    EXPECT_FLOAT_EQ (normalised(), 0.5f);

    // The second press of a double click opens a drag: the default is written inside it at once, and
    // the framework's late report of the double click, after the release, leaves the drag's result.
    setNormalised (0.9f);
    PanelTest::GestureCounter gestures (pitch);
    knob.mouseDown (mouseAt (knob, {42, 42}, {}, 2));
    EXPECT_FLOAT_EQ (normalised(), 0.5f);
    knob.mouseDrag (mouseAt (knob, {67, 42}, {}, 2, true));
    knob.mouseUp (mouseAt (knob, {67, 42}, {}, 2, true));
    knob.mouseDoubleClick (mouseAt (knob, {67, 42}, {}, 2, true));

    EXPECT_NEAR (normalised(), 0.6f, 1.0e-4f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // A plain double click: press, release, press, release, then the report.
    setNormalised (0.9f);
    knob.mouseDown (mouseAt (knob, {42, 42}));
    knob.mouseUp (mouseAt (knob, {42, 42}));
    knob.mouseDown (mouseAt (knob, {42, 42}, {}, 2));
    knob.mouseUp (mouseAt (knob, {42, 42}, {}, 2));
    knob.mouseDoubleClick (mouseAt (knob, {42, 42}, {}, 2));
    EXPECT_FLOAT_EQ (normalised(), 0.5f);
}

TEST_F (KnobTest, WheelStepsFollowAxisShiftAndReversal)
{
    struct Case
    {
        float dx, dy;
        bool reversed, fine;
        float change;
    };

    const Case cases[] = {
        {0.0f, 0.1f, false, false, 0.02f}, {0.0f, 0.1f, false, true, 0.004f},
        {0.0f, 0.1f, true, false, -0.02f}, {0.1f, 0.0f, false, false, -0.02f}, // scrolling right turns down
        {0.1f, 0.0f, false, true, 0.004f}, // Shift's sideways scroll turns like the plain wheel
        {0.1f, 0.1f, false, false, 0.02f}, // ties take the vertical delta
    };

    // A control in percent steps by the wheel's own delta.
    auto& drive = PanelTest::param (proc, "drive");
    KnobControl driveKnob{art, drive, 6, 100.0f};
    driveKnob.setBounds (0, 0, 84, 84);

    for (const auto& c : cases)
    {
        drive.setValueNotifyingHost (0.5f);
        PanelTest::GestureCounter gestures (drive);
        driveKnob.mouseWheelMove (mouseAt (driveKnob, {42, 42}, c.fine ? shift : juce::ModifierKeys()),
                                  wheel (c.dx, c.dy, c.reversed));

        EXPECT_NEAR (drive.getValue(), 0.5f + c.change, 1.0e-5f) << c.dx << ", " << c.dy;
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (KnobTest, WheelNotchIsOneSemitoneOnSemitoneControls)
{
    // One notch of a Linux wheel is 50/256 of a turn; a trackpad's smooth scroll comes in small parts.
    constexpr auto notch = 50.0f / 256.0f;

    struct Case
    {
        const char* id;
        float start;
        float dy;
        bool fine, smooth;
        int events;
        float expected;
    };

    const Case cases[] = {
        {"pitch", 0.0f, notch, false, false, 1, 1.0f},
        {"pitch", 0.0f, -notch, false, false, 3, -3.0f},
        {"pitch", 23.5f, notch, false, false, 1, 24.0f}, // stops at the end of the range
        {"pitch", 0.0f, notch, true, false, 1, 0.1f},    // Shift: a tenth
        {"pitch", 0.0f, 0.05f, false, true, 3, 0.0f},    // smooth scroll short of a notch
        {"pitch", 0.0f, 0.05f, false, true, 4, 1.0f},    // ... and then a notch's worth
        {"pitchAmt", 15.7f, notch, false, false, 1, 16.7f},
        {"pitchAmt", 15.7f, -notch, false, false, 2, 13.7f},
        {"bendRange", 2.0f, notch, false, false, 1, 3.0f},
        {"bendRange", 2.0f, -1.0f, false, false, 1, 1.0f}, // a large delta is still one step
    };

    for (const auto& c : cases)
    {
        auto& p = PanelTest::param (proc, c.id);
        KnobControl control{art, p, 0, 100.0f};
        control.setBounds (0, 0, 84, 84);
        p.setValueNotifyingHost (p.convertTo0to1 (c.start));

        for (int i = 0; i < c.events; ++i)
            control.mouseWheelMove (mouseAt (control, {42, 42}, c.fine ? shift : juce::ModifierKeys()),
                                    wheel (0.0f, c.dy, false, c.smooth));

        EXPECT_NEAR (p.convertFrom0to1 (p.getValue()), c.expected, 1.0e-3f)
            << c.id << " from " << c.start << ", " << c.events << " x " << c.dy;
    }
}

TEST_F (KnobTest, TouchCallbackOnHoverPressAndAcceptedWheel)
{
    knob.mouseEnter (mouseAt (knob, {42, 42}));
    knob.mouseDown (mouseAt (knob, {42, 42}));
    EXPECT_EQ (touches, 2);

    // While dragging, the wheel is ignored and does not touch.
    const auto before = normalised();
    knob.mouseWheelMove (mouseAt (knob, {42, 42}), wheel (0.0f, 0.5f));
    EXPECT_EQ (touches, 2);
    EXPECT_FLOAT_EQ (normalised(), before);

    knob.mouseUp (mouseAt (knob, {42, 42}));
    knob.mouseWheelMove (mouseAt (knob, {42, 42}), wheel (0.0f, 0.5f));
    EXPECT_EQ (touches, 3);
}

TEST_F (KnobTest, FrameHitAreaAndTooltip)
{
    for (auto [v, frame] : {std::pair{0.0f, 0}, {0.5f, 64}, {1.0f, 127}})
    {
        setNormalised (v);
        EXPECT_EQ (knob.currentFrame(), frame) << v;
    }

    // Radius 0.34 x 100: a pixel centred 33 pixels right is inside, 35 pixels right is outside.
    EXPECT_TRUE (knob.hitTest (42 + 33 - 1, 41));
    EXPECT_FALSE (knob.hitTest (42 + 35 - 1, 41));
    EXPECT_FALSE (knob.hitTest (0, 0));

    auto& output = PanelTest::param (proc, "outGain");
    KnobControl gain (art, output, 7, 96.0f);
    EXPECT_EQ (gain.getTooltip(), "Output: 0.0 dB");

    KnobControl cutoff (art, PanelTest::param (proc, "fltCut"), 1, 112.0f);
    EXPECT_EQ (cutoff.getTooltip(), "Cutoff: 3.17 kHz");
    EXPECT_EQ (cutoff.getTitle(), "Cutoff");
}

TEST_F (KnobTest, DimmedKnobDrawsItsVeilOverTheCapOnly)
{
    ASSERT_TRUE (PanelTest::layoutPresent()) << "panel art not present";

    const auto& sprite = UiAssets::sprites[0];
    knob.spritePos = knob.centre + juce::Point<float> (sprite.x, sprite.y);
    const auto render = [this]
    {
        juce::Image image (juce::Image::ARGB, 84, 84, true);
        juce::Graphics g (image);
        knob.paint (g);
        return image;
    };

    const auto bright = render();
    knob.dimmed = true;
    const auto dark = render();

    const auto centre = knob.centre.toInt();
    EXPECT_LT (dark.getPixelAt (centre.x, centre.y).getBrightness(),
               bright.getPixelAt (centre.x, centre.y).getBrightness());

    // Where the cap draws nothing, the veil draws nothing either.
    int uncovered = 0;

    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 84; ++x)
            if (bright.getPixelAt (x, y).getAlpha() == 0)
            {
                ++uncovered;
                EXPECT_EQ (dark.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
            }

    EXPECT_GT (uncovered, 0);
}
