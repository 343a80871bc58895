/*
 * Drives SelectorControl directly with made-up mouse and wheel events and reads the outcome back
 * from the processor's parameters. No panel or window is involved, so the fixture gives each
 * control its bounds and pivot by hand. The tests separate the gestures that share the mouse: a
 * click steps or jumps, a drag follows the angle, and the wheel moves one position at a time.
 * Since parameters keep their value between gestures, each test sets its starting position first.
 */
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

// The processor is declared before the parameter references and the selectors because they are
// initialised from it in that order, and destroyed in reverse.
class SelectorTest : public testing::Test
{
protected:
    static std::unique_ptr<SelectorControl> makeSelector (PanelArt& art, juce::RangedAudioParameter& p,
                                                          float step)
    {
        auto c = std::make_unique<SelectorControl> (art, p, 46, 104.0f, step);
        c->setBounds (0, 0, 156, 156);
        // The pivot is the middle of the 156-pixel bounds; angles and distances in the tests are
        // measured from it.
        c->centre = {78.0f, 78.0f};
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
    // Positions are spread evenly around 0 degrees. Three wave positions 50 degrees apart lie at
    // -50, 0 and 50; nine divisions 30 degrees apart run from -120 to 120.
    std::unique_ptr<SelectorControl> wave = makeSelector (art, waveParam, 50.0f);
    std::unique_ptr<SelectorControl> division = makeSelector (art, divisionParam, 30.0f);
};

TEST_F (SelectorTest, ClicksStepOnHubAndPointerAndJumpElsewhere)
{
    struct Case
    {
        const char* what;
        // The distance is a fraction of the selector's size of 104, so 0.3 is 31.2 pixels from the
        // pivot.
        float degrees, distance;
        int expected;
    };

    // The wave selector starts at position 0, its pointer at -50 degrees.
    const Case cases[] = {
        {"hub", 120.0f, 0.1f, 1},
        {"pointer bar", -50.0f, 0.3f, 1},
        {"towards +50", 50.0f, 0.4f, 2},
        {"towards the middle", 0.0f, 0.4f, 1},
        {"beyond the pointer's tip", -50.0f, 0.5f, 0},
    };

    for (const auto& c : cases)
    {
        // Set before the counter exists, so that only the click's gestures are counted.
        PanelTest::set (proc, "wave", 0.0f);
        PanelTest::GestureCounter gestures (waveParam);
        click (*wave, polar (wave->centre, c.degrees, c.distance * 104.0f));

        EXPECT_EQ (position ("wave"), c.expected) << c.what;
        // One complete gesture is expected even in the last case, where the click jumps to the
        // position already selected.
        EXPECT_EQ (gestures.begins, 1) << c.what;
        EXPECT_EQ (gestures.ends, 1) << c.what;
    }
}

TEST_F (SelectorTest, StepsWrapOnClickButStopAtTheEndsOnTheWheel)
{
    // Position 8 is the last, so a step on from it wraps to 0, whereas the wheel below must stay
    // at 8.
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
    // Pressed on the hub, where a release without a drag would step on.
    division->mouseDown (mouseAt (*division, start));

    struct Step
    {
        float degrees, distance;
        int expected;
    };

    // The position is the angle plus 120, divided by 30 and rounded: 95 degrees gives 7.17, so 7,
    // and -170 gives -1.67, held at 0. The fourth step is 10 pixels out, under the limit of 12.48,
    // so its 90 degrees does not select 7.
    const Step steps[] = {
        {60.0f, 50.0f, 6},   {95.0f, 50.0f, 7}, // nearest to 90 degrees
        {-170.0f, 60.0f, 0},                    // beyond the first position: clamped
        {90.0f, 10.0f, 0},                      // within 0.12 x size of the pivot: no change
        {120.0f, 40.0f, 8},
    };

    for (const auto& s : steps)
    {
        division->mouseDrag (mouseAt (*division, polar (start, s.degrees, s.distance), {}, 1, true, start));
        EXPECT_EQ (position ("dlyDiv"), s.expected) << s.degrees;
    }

    // A drag never steps on at the release.
    division->mouseUp (mouseAt (*division, polar (start, 120.0f, 40.0f), {}, 1, true, start));
    // A step at the release would wrap from 8 to 0, so it could not go unnoticed.
    EXPECT_EQ (position ("dlyDiv"), 8);
}

TEST_F (SelectorTest, ASlowClickStillStepsOn)
{
    // The framework flags a press held for 300 ms as dragged even when the mouse never moved.
    PanelTest::set (proc, "wave", 0.0f);
    wave->mouseDown (mouseAt (*wave, wave->centre));
    // The event is flagged as dragged although it moved one pixel, so that flag alone must not
    // cancel the click. The point is also too near the pivot to choose an angle.
    wave->mouseDrag (
        mouseAt (*wave, wave->centre + juce::Point<float> (1.0f, 0.0f), {}, 1, true, wave->centre));
    wave->mouseUp (
        mouseAt (*wave, wave->centre + juce::Point<float> (1.0f, 0.0f), {}, 1, true, wave->centre));
    EXPECT_EQ (position ("wave"), 1);
}

TEST_F (SelectorTest, DoubleClickOnThePointerStepsTwice)
{
    PanelTest::set (proc, "wave", 0.0f);
    const auto onPointer = polar (wave->centre, -50.0f, 0.3f * 104.0f);

    click (*wave, onPointer, 1);
    // The first click has turned the pointer to 0 degrees, so this point is no longer on it. Taken
    // as a fresh click it would jump back to position 0; as the second of a double click it must
    // step on to 2.
    click (*wave, onPointer, 2);

    EXPECT_EQ (position ("wave"), 2);
}

TEST_F (SelectorTest, SmoothScrollingGathersTowardsOneStep)
{
    PanelTest::set (proc, "dlyDiv", 4.0f);
    // Sends one smooth wheel event and returns the position after it. Two events of 0.1 in the
    // same direction make a step, one does not.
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
    // After each turn the count starts afresh, so 7 is reached only with the second 0.1 upwards.
    EXPECT_EQ (scroll (-0.1f), 6);
    EXPECT_EQ (scroll (0.1f), 6);
    EXPECT_EQ (scroll (0.1f), 7);

    // Momentum events are ignored.
    auto inertial = wheel (0.0f, 1.0f);
    // From 7 there is still room to move up, so an unchanged position comes from ignoring the
    // event and not from the stop at 8.
    inertial.isInertial = true;
    division->mouseWheelMove (mouseAt (*division, division->centre), inertial);
    EXPECT_EQ (position ("dlyDiv"), 7);
}

TEST_F (SelectorTest, HitAreaIsACircleAroundThePivot)
{
    // This point is about 63 pixels from the pivot and the next about 65, on either side of the
    // radius. The last is inside the control's square bounds but some 107 pixels out, so corners
    // do not take clicks.
    EXPECT_TRUE (wave->hitTest (78 + 64 - 1, 77)); // 0.62 x 104 = 64.48
    EXPECT_FALSE (wave->hitTest (78 + 65, 77));
    EXPECT_FALSE (wave->hitTest (2, 2));
}
