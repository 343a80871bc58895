#include "gui/PanelControls.h"
#include "PanelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <dirent.h>
#include <unistd.h>

using PanelTest::mouseAt;
using PanelTest::wheel;

namespace
{
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys alt (juce::ModifierKeys::altModifier);
    const juce::ModifierKeys command (juce::ModifierKeys::commandModifier);

    /** A point at an angle (degrees clockwise from 12 o'clock) and a distance from a centre. */
    juce::Point<float> polar (juce::Point<float> centre, float degrees, float distance)
    {
        const auto r = juce::degreesToRadians (degrees);
        return centre + juce::Point<float> (std::sin (r), -std::cos (r)) * distance;
    }
}

//==============================================================================
class KnobTest : public testing::Test
{
protected:
    KnobTest()
    {
        knob.setBounds (0, 0, 84, 84);
        knob.centre = { 42.0f, 42.0f };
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
            knob.mouseDrag (mouseAt (knob, start + juce::Point<float> (dx, dy) * ((float) i / 10.0f), mods, 1, true, start));

        knob.mouseUp (mouseAt (knob, start + juce::Point<float> (dx, dy), mods, 1, true, start));
    }

    QuorbitProcessor proc;
    PanelArt art;
    juce::RangedAudioParameter& pitch = PanelTest::param (proc, "pitch");
    KnobControl knob { art, pitch, 0, 100.0f };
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
        { 0.0f, 250.0f, 0.0f, false, 1.0f },             // full range in 250 pixels
        { 0.0f, 125.0f, -125.0f, false, 1.0f },          // right and up add
        { 0.0f, 1500.0f, 0.0f, true, 1.0f },             // Shift: six times finer
        { 0.0f, 250.0f, 0.0f, true, 1.0f / 6.0f },
        { 0.5f, 100.0f, 100.0f, false, 0.5f },           // right and down cancel
        { 0.5f, 0.0f, 50.0f, false, 0.3f },              // down lowers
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
    knob.mouseDown (mouseAt (knob, { 42, 42 }));
    knob.mouseDrag (mouseAt (knob, { 142, 42 }, {}, 1, true));
    EXPECT_FLOAT_EQ (normalised(), 1.0f);

    knob.mouseDrag (mouseAt (knob, { 117, 42 }, {}, 1, true));
    EXPECT_NEAR (normalised(), 0.9f, 1.0e-4f);
    knob.mouseUp (mouseAt (knob, { 117, 42 }, {}, 1, true));
}

TEST_F (KnobTest, AltOrCommandClickSetsTheDefaultWithoutADrag)
{
    for (const auto& mods : { alt, command })
    {
        setNormalised (0.9f);
        PanelTest::GestureCounter gestures (pitch);

        knob.mouseDown (mouseAt (knob, { 42, 42 }, mods));
        EXPECT_FLOAT_EQ (normalised(), 0.5f);
        EXPECT_FALSE (knob.isDragging());

        knob.mouseDrag (mouseAt (knob, { 142, 42 }, mods, 1, true));
        knob.mouseUp (mouseAt (knob, { 142, 42 }, mods, 1, true));

        EXPECT_FLOAT_EQ (normalised(), 0.5f);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (KnobTest, DoubleClickSetsTheDefaultAndADragContinuesFromIt)
{
    setNormalised (0.9f);
    knob.mouseDoubleClick (mouseAt (knob, { 42, 42 }, {}, 2));
    EXPECT_FLOAT_EQ (normalised(), 0.5f);

    // The second press of a double click opens a drag: the default is written inside it at once, and
    // the framework's late report of the double click, after the release, leaves the drag's result.
    setNormalised (0.9f);
    PanelTest::GestureCounter gestures (pitch);
    knob.mouseDown (mouseAt (knob, { 42, 42 }, {}, 2));
    EXPECT_FLOAT_EQ (normalised(), 0.5f);
    knob.mouseDrag (mouseAt (knob, { 67, 42 }, {}, 2, true));
    knob.mouseUp (mouseAt (knob, { 67, 42 }, {}, 2, true));
    knob.mouseDoubleClick (mouseAt (knob, { 67, 42 }, {}, 2, true));

    EXPECT_NEAR (normalised(), 0.6f, 1.0e-4f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // A plain double click: press, release, press, release, then the report.
    setNormalised (0.9f);
    knob.mouseDown (mouseAt (knob, { 42, 42 }));
    knob.mouseUp (mouseAt (knob, { 42, 42 }));
    knob.mouseDown (mouseAt (knob, { 42, 42 }, {}, 2));
    knob.mouseUp (mouseAt (knob, { 42, 42 }, {}, 2));
    knob.mouseDoubleClick (mouseAt (knob, { 42, 42 }, {}, 2));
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
        { 0.0f, 0.1f, false, false, 0.02f },
        { 0.0f, 0.1f, false, true, 0.004f },
        { 0.0f, 0.1f, true, false, -0.02f },
        { 0.1f, 0.0f, false, false, -0.02f },  // scrolling right turns down
        { 0.1f, 0.0f, false, true, 0.004f },   // Shift's sideways scroll turns like the plain wheel
        { 0.1f, 0.1f, false, false, 0.02f },   // ties take the vertical delta
    };

    for (const auto& c : cases)
    {
        setNormalised (0.5f);
        PanelTest::GestureCounter gestures (pitch);
        knob.mouseWheelMove (mouseAt (knob, { 42, 42 }, c.fine ? shift : juce::ModifierKeys()),
                             wheel (c.dx, c.dy, c.reversed));

        EXPECT_NEAR (normalised(), 0.5f + c.change, 1.0e-5f) << c.dx << ", " << c.dy;
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (KnobTest, TouchCallbackOnHoverPressAndAcceptedWheel)
{
    knob.mouseEnter (mouseAt (knob, { 42, 42 }));
    knob.mouseDown (mouseAt (knob, { 42, 42 }));
    EXPECT_EQ (touches, 2);

    // While dragging, the wheel is ignored and does not touch.
    const auto before = normalised();
    knob.mouseWheelMove (mouseAt (knob, { 42, 42 }), wheel (0.0f, 0.5f));
    EXPECT_EQ (touches, 2);
    EXPECT_FLOAT_EQ (normalised(), before);

    knob.mouseUp (mouseAt (knob, { 42, 42 }));
    knob.mouseWheelMove (mouseAt (knob, { 42, 42 }), wheel (0.0f, 0.5f));
    EXPECT_EQ (touches, 3);
}

TEST_F (KnobTest, FrameHitAreaAndTooltip)
{
    for (auto [v, frame] : { std::pair { 0.0f, 0 }, { 0.5f, 64 }, { 1.0f, 127 } })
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
    EXPECT_LT (dark.getPixelAt (centre.x, centre.y).getBrightness(), bright.getPixelAt (centre.x, centre.y).getBrightness());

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

//==============================================================================
class SelectorTest : public testing::Test
{
protected:
    static std::unique_ptr<SelectorControl> makeSelector (PanelArt& art, juce::RangedAudioParameter& p, float step)
    {
        auto c = std::make_unique<SelectorControl> (art, p, 46, 104.0f, step);
        c->setBounds (0, 0, 156, 156);
        c->centre = { 78.0f, 78.0f };
        return c;
    }

    void click (SelectorControl& c, juce::Point<float> p, int clicks = 1)
    {
        c.mouseDown (mouseAt (c, p, {}, clicks));
        c.mouseUp (mouseAt (c, p, {}, clicks));
    }

    int position (const char* id) { return juce::roundToInt (PanelTest::get (proc, id)); }

    QuorbitProcessor proc;
    PanelArt art;
    juce::RangedAudioParameter& waveParam = PanelTest::param (proc, "wave");
    juce::RangedAudioParameter& divisionParam = PanelTest::param (proc, "dlyDiv");
    std::unique_ptr<SelectorControl> wave = makeSelector (art, waveParam, 50.0f);
    std::unique_ptr<SelectorControl> division = makeSelector (art, divisionParam, 30.0f);
};

TEST_F (SelectorTest, ClicksStepOnHubAndPointerAndJumpElsewhere)
{
    struct Case
    {
        const char* what;
        float degrees, distance;
        int expected;
    };

    // The wave selector starts at position 0, its pointer at -50 degrees.
    const Case cases[] = {
        { "hub", 120.0f, 0.1f, 1 },
        { "pointer bar", -50.0f, 0.3f, 1 },
        { "towards +50", 50.0f, 0.4f, 2 },
        { "towards the middle", 0.0f, 0.4f, 1 },
        { "beyond the pointer's tip", -50.0f, 0.5f, 0 },
    };

    for (const auto& c : cases)
    {
        PanelTest::set (proc, "wave", 0.0f);
        PanelTest::GestureCounter gestures (waveParam);
        click (*wave, polar (wave->centre, c.degrees, c.distance * 104.0f));

        EXPECT_EQ (position ("wave"), c.expected) << c.what;
        EXPECT_EQ (gestures.begins, 1) << c.what;
        EXPECT_EQ (gestures.ends, 1) << c.what;
    }
}

TEST_F (SelectorTest, StepsWrapOnClickButStopAtTheEndsOnTheWheel)
{
    PanelTest::set (proc, "dlyDiv", 8.0f);
    click (*division, division->centre);
    EXPECT_EQ (position ("dlyDiv"), 0);

    PanelTest::set (proc, "dlyDiv", 8.0f);
    division->mouseWheelMove (mouseAt (*division, division->centre), wheel (0.0f, 1.0f));
    EXPECT_EQ (position ("dlyDiv"), 8);
    division->mouseWheelMove (mouseAt (*division, division->centre), wheel (0.0f, -1.0f));
    EXPECT_EQ (position ("dlyDiv"), 7);
}

TEST_F (SelectorTest, DragFollowsTheMouseAngleAwayFromThePivot)
{
    PanelTest::set (proc, "dlyDiv", 4.0f);
    const auto start = division->centre;
    division->mouseDown (mouseAt (*division, start));

    struct Step
    {
        float degrees, distance;
        int expected;
    };

    const Step steps[] = {
        { 60.0f, 50.0f, 6 },
        { 95.0f, 50.0f, 7 },     // nearest to 90 degrees
        { -170.0f, 60.0f, 0 },   // beyond the first position: clamped
        { 90.0f, 10.0f, 0 },     // within 0.12 x size of the pivot: no change
        { 120.0f, 40.0f, 8 },
    };

    for (const auto& s : steps)
    {
        division->mouseDrag (mouseAt (*division, polar (start, s.degrees, s.distance), {}, 1, true, start));
        EXPECT_EQ (position ("dlyDiv"), s.expected) << s.degrees;
    }

    // A drag never steps on at the release.
    division->mouseUp (mouseAt (*division, polar (start, 120.0f, 40.0f), {}, 1, true, start));
    EXPECT_EQ (position ("dlyDiv"), 8);
}

TEST_F (SelectorTest, ASlowClickStillStepsOn)
{
    // The framework flags a press held for 300 ms as dragged even when the mouse never moved.
    PanelTest::set (proc, "wave", 0.0f);
    wave->mouseDown (mouseAt (*wave, wave->centre));
    wave->mouseDrag (mouseAt (*wave, wave->centre + juce::Point<float> (1.0f, 0.0f), {}, 1, true, wave->centre));
    wave->mouseUp (mouseAt (*wave, wave->centre + juce::Point<float> (1.0f, 0.0f), {}, 1, true, wave->centre));
    EXPECT_EQ (position ("wave"), 1);
}

TEST_F (SelectorTest, DoubleClickOnThePointerStepsTwice)
{
    PanelTest::set (proc, "wave", 0.0f);
    const auto onPointer = polar (wave->centre, -50.0f, 0.3f * 104.0f);

    click (*wave, onPointer, 1);
    click (*wave, onPointer, 2);

    EXPECT_EQ (position ("wave"), 2);
}

TEST_F (SelectorTest, SmoothScrollingGathersTowardsOneStep)
{
    PanelTest::set (proc, "dlyDiv", 4.0f);
    const auto scroll = [this] (float dy)
    {
        division->mouseWheelMove (mouseAt (*division, division->centre), wheel (0.0f, dy, false, true));
        return position ("dlyDiv");
    };

    EXPECT_EQ (scroll (0.1f), 4);
    EXPECT_EQ (scroll (0.1f), 5);
    EXPECT_EQ (scroll (0.1f), 5);
    EXPECT_EQ (scroll (0.1f), 6);

    // Turning back discards what was gathered the other way.
    EXPECT_EQ (scroll (0.1f), 6);
    EXPECT_EQ (scroll (-0.1f), 6);
    EXPECT_EQ (scroll (0.1f), 6);
    EXPECT_EQ (scroll (0.1f), 7);

    // Momentum events are ignored.
    auto inertial = wheel (0.0f, 1.0f);
    inertial.isInertial = true;
    division->mouseWheelMove (mouseAt (*division, division->centre), inertial);
    EXPECT_EQ (position ("dlyDiv"), 7);
}

TEST_F (SelectorTest, HitAreaIsACircleAroundThePivot)
{
    EXPECT_TRUE (wave->hitTest (78 + 64 - 1, 77));   // 0.62 x 104 = 64.48
    EXPECT_FALSE (wave->hitTest (78 + 65, 77));
    EXPECT_FALSE (wave->hitTest (2, 2));
}

//==============================================================================
TEST (ToggleTest, FlipsOnPressAndShowsFrameByFrameZeroValue)
{
    QuorbitProcessor proc;
    PanelArt art;
    auto& subOn = PanelTest::param (proc, "subOn");
    ToggleControl toggle (art, subOn, 41, 1);
    toggle.setBounds (0, 0, 80, 80);
    toggle.centre = { 40.0f, 40.0f };

    EXPECT_EQ (toggle.currentFrame(), 0);  // on, and frame 0 shows "on"

    PanelTest::GestureCounter gestures (subOn);
    toggle.mouseDown (mouseAt (toggle, { 40, 40 }));
    EXPECT_LT (PanelTest::get (proc, "subOn"), 0.5f);
    EXPECT_EQ (toggle.currentFrame(), 1);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    toggle.mouseDown (mouseAt (toggle, { 40, 40 }));
    EXPECT_GT (PanelTest::get (proc, "subOn"), 0.5f);

    EXPECT_TRUE (toggle.hitTest (40 + 26, 39));
    EXPECT_FALSE (toggle.hitTest (40 + 27, 39));
}

TEST (LitButtonTest, PressFlipsInsideTheFaceOnlyAndGlowGatesDrawing)
{
    QuorbitProcessor proc;
    PanelArt art;
    LitButtonControl button (art, PanelTest::param (proc, "rvbOn"), 40);
    button.setBounds (0, 0, 104, 68);
    button.pressArea = button.getLocalBounds().toFloat().reduced (20.0f);

    EXPECT_FALSE (button.hitTest (19, 30));
    EXPECT_TRUE (button.hitTest (20, 30));
    EXPECT_TRUE (button.hitTest (83, 47));
    EXPECT_FALSE (button.hitTest (84, 30));
    EXPECT_FALSE (button.hitTest (50, 48));

    button.mouseDown (mouseAt (button, { 50, 34 }));
    EXPECT_GT (PanelTest::get (proc, "rvbOn"), 0.5f);
    button.mouseDown (mouseAt (button, { 50, 34 }));
    EXPECT_LT (PanelTest::get (proc, "rvbOn"), 0.5f);

    const auto drawnPixels = [&button]
    {
        juce::Image image (juce::Image::ARGB, 104, 68, true);
        {
            juce::Graphics g (image);
            button.paint (g);
        }
        int count = 0;
        for (int y = 0; y < 68; ++y)
            for (int x = 0; x < 104; ++x)
                count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return count;
    };

    PanelTest::set (proc, "rvbOn", 1.0f);
    button.glow = 0.003f;
    EXPECT_EQ (drawnPixels(), 0);

    if (PanelTest::layoutPresent())
    {
        button.glow = 1.0f;
        EXPECT_GT (drawnPixels(), 0);
    }
}

//==============================================================================
TEST (NameplateTest, OpensTheMakersPageOnAReleaseInsideWithoutADrag)
{
    NameplateLink plate;
    std::vector<juce::URL> opened;
    plate.openPage = [&opened] (const juce::URL& url) { opened.push_back (url); };

    EXPECT_EQ (plate.getBounds(), juce::Rectangle<int> (62, 34, 264, 116));
    EXPECT_EQ (plate.getTooltip(), juce::URL (QUORBIT_MAKER_URL).getDomain());
    EXPECT_EQ (plate.getTitle(), plate.getTooltip());
    EXPECT_FALSE (plate.getTooltip().containsChar ('/'));
    EXPECT_EQ (plate.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    const juce::Point<float> inside (100, 50);

    plate.mouseDown (mouseAt (plate, inside));
    plate.mouseUp (mouseAt (plate, inside + juce::Point<float> (30, 0), {}, 1, true, inside));
    EXPECT_TRUE (opened.empty()) << "dragged";

    plate.mouseDown (mouseAt (plate, inside));
    plate.mouseUp (mouseAt (plate, { 300, 50 }, {}, 1, false, inside));
    EXPECT_TRUE (opened.empty()) << "released outside";

    plate.mouseDown (mouseAt (plate, inside));
    plate.mouseUp (mouseAt (plate, inside));
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_EQ (opened.front().toString (true), QUORBIT_MAKER_URL);

    // A slow click, which the framework flags as dragged without any movement, still opens.
    plate.mouseDown (mouseAt (plate, inside));
    plate.mouseUp (mouseAt (plate, inside, {}, 1, true, inside));
    EXPECT_EQ (opened.size(), 2u);
}

//==============================================================================
namespace
{
    /** Children of this process, as (pid, state) pairs read from /proc. */
    std::vector<std::pair<int, char>> childProcesses()
    {
        std::vector<std::pair<int, char>> children;
        const auto self = (int) getpid();

        if (auto* proc = opendir ("/proc"))
        {
            while (auto* entry = readdir (proc))
            {
                const juce::String name (entry->d_name);

                if (! name.containsOnly ("0123456789"))
                    continue;

                // The files of /proc report no length, so they are read as streams.
                std::ifstream file (("/proc/" + name + "/stat").toStdString());
                const juce::String stat (std::string (std::istreambuf_iterator<char> (file), {}));

                // pid (name) state ppid ...: the name may hold spaces and brackets, so read after the last ')'.
                const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
                const auto fields = juce::StringArray::fromTokens (afterName, true);

                if (fields.size() >= 2 && fields[1].getIntValue() == self)
                    children.emplace_back (name.getIntValue(), fields[0][0]);
            }

            closedir (proc);
        }

        return children;
    }
}

TEST (NameplateTest, TheBrowserLaunchLeavesNoDefunctChildBehind)
{
    // A browser that notes the page it was asked for and exits at once, first on the search path.
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto browser = folder.getFile().getChildFile ("xdg-open");
    const auto opened = folder.getFile().getChildFile ("opened");
    const auto script = "#!/bin/sh\necho \"$1\" > '" + opened.getFullPathName() + "'\n";
    ASSERT_TRUE (browser.replaceWithText (script, false, false, "\n"));
    ASSERT_TRUE (browser.setExecutePermission (true));

    const juce::String savedPath (getenv ("PATH"));
    setenv ("PATH", (folder.getFile().getFullPathName() + ":/usr/bin:/bin").toRawUTF8(), 1);

    NameplateLink plate;
    const juce::Point<float> inside (100, 50);
    plate.mouseDown (mouseAt (plate, inside));
    plate.mouseUp (mouseAt (plate, inside));

    // Wait for the page to reach the browser and for every process the launch started to be gone,
    // reaped as well as finished; a child the launch never reaps stays as a zombie past the deadline.
    const auto living = []
    {
        const auto children = childProcesses();
        return std::count_if (children.begin(), children.end(), [] (auto c) { return c.second != 'Z'; });
    };

    for (int i = 0; i < 500 && (! opened.existsAsFile() || ! childProcesses().empty()); ++i)
        juce::Thread::sleep (10);

    setenv ("PATH", savedPath.toRawUTF8(), 1);

    EXPECT_EQ (opened.loadFileAsString().trim(), QUORBIT_MAKER_URL);
    EXPECT_EQ (living(), 0);

    for (const auto& [pid, state] : childProcesses())
        EXPECT_NE (state, 'Z') << "defunct child " << pid;
}

//==============================================================================
TEST (ControlLifetimeTest, AControlTakenDownMidGestureEndsIt)
{
    QuorbitProcessor proc;
    PanelArt art;
    auto& decay = PanelTest::param (proc, "ampDec");
    auto& wave = PanelTest::param (proc, "wave");

    const auto makeKnob = [&]
    {
        auto knob = std::make_unique<KnobControl> (art, decay, 5, 92.0f);
        knob->setBounds (0, 0, 73, 73);
        knob->centre = { 36.5f, 36.5f };
        return knob;
    };

    const auto makeSelector = [&]
    {
        auto selector = std::make_unique<SelectorControl> (art, wave, 46, 104.0f, 50.0f);
        selector->setBounds (0, 0, 156, 156);
        selector->centre = { 78.0f, 77.0f };
        return selector;
    };

    {
        // The editor closes while a knob is being dragged.
        PanelTest::GestureCounter gestures (decay);
        auto knob = makeKnob();
        knob->mouseDown (mouseAt (*knob, knob->centre));
        knob->mouseDrag (mouseAt (*knob, knob->centre + juce::Point<float> (0, -20), {}, 1, true, knob->centre));
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 0);
        knob.reset();
        EXPECT_EQ (gestures.ends, 1) << "knob";
    }

    {
        // ... while a selector is held down.
        PanelTest::GestureCounter gestures (wave);
        auto selector = makeSelector();
        selector->mouseDown (mouseAt (*selector, selector->centre));
        selector.reset();
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1) << "selector";
    }

    {
        // A gesture that ended normally is not ended again, and a one-shot change opens none.
        PanelTest::GestureCounter gestures (decay);
        auto knob = makeKnob();
        knob->mouseDown (mouseAt (*knob, knob->centre));
        knob->mouseUp (mouseAt (*knob, knob->centre));
        knob->mouseDown (mouseAt (*knob, knob->centre, alt));
        knob.reset();
        EXPECT_EQ (gestures.begins, 2);
        EXPECT_EQ (gestures.ends, 2);
    }
}
