/*
 * Drives the panel's controls by calling their mouse handlers directly with made-up events, so no
 * window is needed. Results are read back from the processor's parameters, from counters of
 * gesture begins and ends, and from the frame or pixels a control shows. The nameplate is tested
 * first with a callback in place of the page launch, then with a real child process that is
 * followed through /proc, which ties that test to Linux. The last test destroys controls at
 * different points of a gesture, since a begin without an end would leave the host believing the
 * parameter is still being moved.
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

//==============================================================================
TEST (ToggleTest, FlipsOnPressAndShowsFrameByFrameZeroValue)
{
    QuorbitProcessor proc;
    PanelArt art;
    auto& subOn = PanelTest::param (proc, "subOn");
    // With 1 as the last argument, frame 0 stands for the value 1. The switch therefore shows
    // frame 0 while on and frame 1 after the press turns it off.
    ToggleControl toggle (art, subOn, 41, 1);
    toggle.setBounds (0, 0, 80, 80);
    toggle.centre = {40.0f, 40.0f};

    EXPECT_EQ (toggle.currentFrame(), 0); // on, and frame 0 shows "on"

    PanelTest::GestureCounter gestures (subOn);
    toggle.mouseDown (mouseAt (toggle, {40, 40}));
    EXPECT_LT (PanelTest::get (proc, "subOn"), 0.5f);
    EXPECT_EQ (toggle.currentFrame(), 1);
    // The begin and the end both come from mouseDown, so a toggle has no gesture open while the
    // button stays down.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    toggle.mouseDown (mouseAt (toggle, {40, 40}));
    EXPECT_GT (PanelTest::get (proc, "subOn"), 0.5f);

    // The edge of the sensitive area lies between 26 and 27 units to the right of the centre, well
    // inside the 80 unit wide component.
    EXPECT_TRUE (toggle.hitTest (40 + 26, 39));
    EXPECT_FALSE (toggle.hitTest (40 + 27, 39));
}

TEST (LitButtonTest, PressFlipsInsideTheFaceOnlyAndGlowGatesDrawing)
{
    QuorbitProcessor proc;
    PanelArt art;
    LitButtonControl button (art, PanelTest::param (proc, "rvbOn"), 40);
    button.setBounds (0, 0, 104, 68);
    // Taking 20 off each side of 104 by 68 leaves x from 20 to 84 and y from 20 to 48. The far
    // edges are exclusive, so 83 and 47 hit while 84 and 48 miss.
    button.pressArea = button.getLocalBounds().toFloat().reduced (20.0f);

    EXPECT_FALSE (button.hitTest (19, 30));
    EXPECT_TRUE (button.hitTest (20, 30));
    EXPECT_TRUE (button.hitTest (83, 47));
    EXPECT_FALSE (button.hitTest (84, 30));
    EXPECT_FALSE (button.hitTest (50, 48));

    button.mouseDown (mouseAt (button, {50, 34}));
    EXPECT_GT (PanelTest::get (proc, "rvbOn"), 0.5f);
    button.mouseDown (mouseAt (button, {50, 34}));
    EXPECT_LT (PanelTest::get (proc, "rvbOn"), 0.5f);

    // Counts the pixels the button touches on a transparent image. The inner scope ends the
    // graphics context before the pixels are read.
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
    // The parameter is on, yet nothing may be drawn: the glow level decides, and 0.003 is less
    // than one step of an 8-bit alpha.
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
    // Replacing the callback records the address instead of starting a browser, so the test can
    // count how often the page would open.
    plate.openPage = [&opened] (const juce::URL& url) { opened.push_back (url); };

    EXPECT_EQ (plate.getBounds(), juce::Rectangle<int> (62, 34, 264, 116));
    EXPECT_EQ (plate.getTooltip(), juce::URL (QUORBIT_MAKER_URL).getDomain());
    EXPECT_EQ (plate.getTitle(), plate.getTooltip());
    EXPECT_FALSE (plate.getTooltip().containsChar ('/'));
    EXPECT_EQ (plate.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    const juce::Point<float> inside (100, 50);

    plate.mouseDown (mouseAt (plate, inside));
    // The release point, x = 130, is still on the plate, so it is the movement of 30 units that
    // has to cancel the click.
    plate.mouseUp (mouseAt (plate, inside + juce::Point<float> (30, 0), {}, 1, true, inside));
    EXPECT_TRUE (opened.empty()) << "dragged";

    plate.mouseDown (mouseAt (plate, inside));
    // The plate is 264 units wide, so a release at x = 300 is off it.
    plate.mouseUp (mouseAt (plate, {300, 50}, {}, 1, false, inside));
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
        const auto self = (int)getpid();

        if (auto* proc = opendir ("/proc"))
        {
            // Numeric names in /proc are processes. One may end between being listed and being
            // read; its text is then empty, yields fewer than two fields and is skipped.
            while (auto* entry = readdir (proc))
            {
                const juce::String name (entry->d_name);

                if (!name.containsOnly ("0123456789"))
                    continue;

                // The files of /proc report no length, so they are read as streams.
                std::ifstream file (("/proc/" + name + "/stat").toStdString());
                const juce::String stat (std::string (std::istreambuf_iterator<char> (file), {}));

                // pid (name) state ppid ...: the name may hold spaces and brackets, so read after the last
                // ')'.
                const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
                // For "812 (a b) S 700 ..." the text after the last bracket splits into "S", the
                // state, and "700", the parent's pid, which is compared with this process.
                const auto fields = juce::StringArray::fromTokens (afterName, true);

                if (fields.size() >= 2 && fields[1].getIntValue() == self)
                    children.emplace_back (name.getIntValue(), fields[0][0]);
            }

            closedir (proc);
        }

        return children;
    }
} // namespace

TEST (NameplateTest, TheBrowserLaunchLeavesNoDefunctChildBehind)
{
    // A browser that notes the page it was asked for and exits at once, first on the search path.
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto browser = folder.getFile().getChildFile ("xdg-open");
    const auto opened = folder.getFile().getChildFile ("opened");
    const auto script = "#!/bin/sh\necho \"$1\" > '" + opened.getFullPathName() + "'\n";
    // The explicit "\n" matters: a carriage return at the end of the first line would become part
    // of the interpreter's name and the script would not start.
    ASSERT_TRUE (browser.replaceWithText (script, false, false, "\n"));
    ASSERT_TRUE (browser.setExecutePermission (true));

    const juce::String savedPath (getenv ("PATH"));
    // The folder goes first so that its xdg-open is found before an installed one. The system
    // directories stay on the path for the commands a launch may need.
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

    // Polls for at most 500 rounds of 10 ms, about five seconds. Both conditions are needed, since
    // the child list may be empty before the launch has got going.
    for (int i = 0; i < 500 && (!opened.existsAsFile() || !childProcesses().empty()); ++i)
        juce::Thread::sleep (10);

    // Restored before the checks, so later tests in the same process get the original search path
    // whatever the outcome here.
    setenv ("PATH", savedPath.toRawUTF8(), 1);

    EXPECT_EQ (opened.loadFileAsString().trim(), QUORBIT_MAKER_URL);
    // Running children and zombies are checked separately, so a failure tells a process that is
    // still busy from one that ended without being reaped.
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

    // Builds a fresh knob for each case, with the bounds and centre set by hand as no panel lays
    // it out. The unique_ptr lets a test choose the exact moment of destruction through reset().
    const auto makeKnob = [&]
    {
        auto knob = std::make_unique<KnobControl> (art, decay, 5, 92.0f);
        knob->setBounds (0, 0, 73, 73);
        knob->centre = {36.5f, 36.5f};
        return knob;
    };

    const auto makeSelector = [&]
    {
        auto selector = std::make_unique<SelectorControl> (art, wave, 46, 104.0f, 50.0f);
        selector->setBounds (0, 0, 156, 156);
        selector->centre = {78.0f, 77.0f};
        return selector;
    };

    {
        // The editor closes while a knob is being dragged.
        PanelTest::GestureCounter gestures (decay);
        auto knob = makeKnob();
        knob->mouseDown (mouseAt (*knob, knob->centre));
        knob->mouseDrag (
            mouseAt (*knob, knob->centre + juce::Point<float> (0, -20), {}, 1, true, knob->centre));
        EXPECT_EQ (gestures.begins, 1);
        // The drag must leave the gesture open, otherwise the end counted after reset() would not
        // come from the destructor.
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
        // The press with alt begins and ends its own gesture at once, which makes two of each in
        // total. No mouseUp follows, so a destructor that ended it again would raise the count to
        // 3.
        knob->mouseDown (mouseAt (*knob, knob->centre, alt));
        knob.reset();
        EXPECT_EQ (gestures.begins, 2);
        EXPECT_EQ (gestures.ends, 2);
    }
}
