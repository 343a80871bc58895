#include "app/PluginEditor.h"
#include "PanelTestSupport.h"
#include "X11TestSupport.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

namespace
{
    /** Sets the primary display's user-area height the editor sees, for the life of the object. */
    struct ScopedDisplayHeight
    {
        explicit ScopedDisplayHeight (int height) : saved (QuorbitEditor::primaryUserAreaHeight)
        {
            QuorbitEditor::primaryUserAreaHeight = [height] { return height; };
        }

        ~ScopedDisplayHeight() { QuorbitEditor::primaryUserAreaHeight = saved; }

        std::function<int()> saved;
    };

    /** Makes the desktop report one display with the given user area, for the life of the object. */
    struct ScopedDisplays
    {
        explicit ScopedDisplays (juce::Rectangle<int> userArea)
        {
            juce::Displays::Display display{};
            display.isMain = true;
            display.totalArea = userArea.withTop (0);
            display.userArea = userArea;
            display.topLeftPhysical = display.totalArea.getTopLeft();
            display.scale = 1.0;
            display.dpi = 96.0;
            displays.displays = {display};
        }

        ~ScopedDisplays() { displays.displays = saved; }

        juce::Displays& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        const juce::Array<juce::Displays::Display> saved = displays.displays;
    };

    double storedScale (QuorbitProcessor& proc)
    {
        return proc.getUiScale();
    }

    /** Keys as the window delivers them. */
    juce::KeyPress key (int code)
    {
        return juce::KeyPress (code, juce::ModifierKeys(), (juce::juce_wchar)code);
    }

    /** Every note the keyboard queued, as (note, velocity) pairs. */
    std::vector<std::pair<int, int>> drain (QuorbitProcessor& proc)
    {
        juce::MidiBuffer midi;
        proc.keyboardNotes.popInto (midi);
        std::vector<std::pair<int, int>> notes;

        for (const auto m : midi)
        {
            const auto msg = m.getMessage();
            notes.emplace_back (msg.getNoteNumber(), msg.isNoteOn() ? (int)msg.getVelocity() : 0);
        }

        return notes;
    }
} // namespace

//==============================================================================
TEST (EditorScaleTest, OpensAtTheStoredOrDisplayDerivedScaleWithinLimits)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* what;
        int displayHeight;
        juce::var stored;
        int width, height;
        double storedAfter;
    };

    const Case cases[] = {
        {"display 1000 high", 1000, {}, 1088, 850, 0.85},
        {"display 600 high", 600, {}, 768, 600, 0.6},
        {"display 1400 high", 1400, {}, 1280, 1000, 1.0},
        {"no display", -1, {}, 1280, 1000, 1.0},
        {"stored 1.5", 1000, 1.5, 1920, 1500, 1.5},
        {"stored as text", 1000, "1.5", 1920, 1500, 1.5},
        {"stored 3.0", 1000, 3.0, 2560, 2000, 2.0},
        {"stored 0.2", 1000, 0.2, 640, 500, 0.5},
        {"stored 0", 1400, 0.0, 1280, 1000, 1.0},
        {"stored negative", 1400, -1.0, 1280, 1000, 1.0},
        {"stored NaN", 1400, nan, 1280, 1000, 1.0},
        {"stored infinity", 1400, inf, 1280, 1000, 1.0},
        {"stored non-numeric", 1400, "large", 1280, 1000, 1.0},
    };

    // A screen large enough for the largest scale, so only the scale rules themselves limit the size.
    const ScopedDisplays screen ({0, 0, 3000, 2100});

    for (const auto& c : cases)
    {
        const ScopedDisplayHeight display (c.displayHeight);
        QuorbitProcessor proc;

        if (!c.stored.isVoid())
            proc.setUiScale ((double)c.stored);

        {
            QuorbitEditor editor (proc);
            EXPECT_EQ (editor.getWidth(), c.width) << c.what;
            EXPECT_EQ (editor.getHeight(), c.height) << c.what;
            EXPECT_NEAR (storedScale (proc), c.storedAfter, 1.0e-6) << c.what;
        }

        // Reopening with the stored scale gives the same size.
        QuorbitEditor again (proc);
        EXPECT_EQ (again.getWidth(), c.width) << c.what << " reopened";
        EXPECT_EQ (again.getHeight(), c.height) << c.what << " reopened";
    }
}

TEST (EditorScaleTest, ResizeStoresTheFittingScaleAndLetterboxesInBlack)
{
    const ScopedDisplays screen ({0, 0, 3000, 2000});
    const ScopedDisplayHeight display (1400);
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);

    editor.setSize (1920, 1500);
    EXPECT_DOUBLE_EQ (storedScale (proc), 1.5);

    // A host forcing a wider window: the panel keeps scale 1, centred between black bands.
    editor.setSize (1600, 1000);
    EXPECT_DOUBLE_EQ (storedScale (proc), 1.0);

    const auto& panelTransform = editor.getPanel().getTransform();
    auto x = 0.0f, y = 0.0f;
    panelTransform.transformPoint (x, y);
    EXPECT_FLOAT_EQ (x, 160.0f);
    EXPECT_FLOAT_EQ (y, 0.0f);

    const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (80, 430), juce::Colours::black);
    EXPECT_EQ (snapshot.getPixelAt (1520, 430), juce::Colours::black);

    if (PanelTest::layoutPresent())
    {
        EXPECT_NE (snapshot.getPixelAt (800, 430), juce::Colours::black);
    }

    // The scale travels with the saved state.
    juce::MemoryBlock state;
    proc.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("uiScale"), 1.0);
}

TEST (EditorScaleTest, NeverOpensOrGrowsPastTheScreen)
{
    // A 1366 x 768 screen with a 28-pixel task bar.
    const juce::Rectangle<int> userArea (0, 0, 1366, 740);
    const ScopedDisplays screen (userArea);

    struct Case
    {
        const char* what;
        juce::var stored;
        int width, height;
    };

    const Case cases[] = {
        {"stored 1.0", 1.0, 947, 740}, // 740 / 1000 of the panel: the whole height of the user area
        {"stored 2.0", 2.0, 947, 740},
        {"stored 0.6 fits", 0.6, 768, 600},
        {"display-derived", {}, 805, 629},
    };

    for (const auto& c : cases)
    {
        QuorbitProcessor proc;

        if (!c.stored.isVoid())
            proc.setUiScale ((double)c.stored);

        QuorbitEditor editor (proc);
        EXPECT_EQ (editor.getWidth(), c.width) << c.what;
        EXPECT_EQ (editor.getHeight(), c.height) << c.what;
        EXPECT_NEAR (storedScale (proc), (double)c.height / 1000.0, 0.002) << c.what;

        // Dragging the resize corner far beyond the screen stops at its edge, aspect kept.
        editor.getConstrainer()->setBoundsForComponent (&editor, {0, 0, 2400, 1612}, false, false, true,
                                                        true);
        EXPECT_LE (editor.getWidth(), userArea.getWidth()) << c.what;
        EXPECT_LE (editor.getHeight(), userArea.getHeight()) << c.what;
        EXPECT_GE (editor.getHeight(), userArea.getHeight() - 2) << c.what;
        EXPECT_NEAR ((double)editor.getWidth() / editor.getHeight(), 1280.0 / 1000.0, 0.003) << c.what;
    }

    // A screen smaller than the smallest scale: the smallest scale it is.
    const ScopedDisplays tiny ({0, 0, 600, 400});
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);
    EXPECT_EQ (editor.getWidth(), 640);
    EXPECT_EQ (editor.getHeight(), 500);
}

TEST (EditorScaleTest, AWindowAroundTheEditorFitsTheScreenWithItsTitleBar)
{
    const juce::Rectangle<int> userArea (0, 0, 1366, 740);
    const ScopedDisplays screen (userArea);
    QuorbitProcessor proc;
    proc.setUiScale (1.0);

    // A window like the standalone's: a title bar of its own above the editor, and a border. (It stays
    // off the desktop: what the window adds is known without it.)
    juce::DocumentWindow window ("Brakvoll Quorbit", juce::Colours::black, juce::DocumentWindow::closeButton,
                                 false);
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (30);
    window.setResizable (true, false);
    auto* editor = new QuorbitEditor (proc);
    window.setContentOwned (editor, true);

    EXPECT_LE (window.getWidth(), userArea.getWidth());
    EXPECT_LE (window.getHeight(), userArea.getHeight());
    EXPECT_GE (window.getHeight(), userArea.getHeight() - 3);

    editor->getConstrainer()->setBoundsForComponent (editor, {0, 0, 2400, 1612}, false, false, true, true);
    EXPECT_LE (window.getWidth(), userArea.getWidth());
    EXPECT_LE (window.getHeight(), userArea.getHeight());
}

TEST (EditorScaleTest, AnEdgeDraggedWhileTheWindowHangsOffTheScreenNeitherPushesItFurtherNorCollapsesIt)
{
    const juce::Rectangle<int> userArea (0, 0, 1366, 740);
    const ScopedDisplays screen (userArea);

    struct Case
    {
        const char* what;
        juce::Point<int> windowAt;
        int drag; // how far the bottom edge is pulled down, per event
        int events;
    };

    // The editor opens at 0.65 (832 x 650): the window's right edge is past the screen's in every case.
    const Case cases[] = {
        {"small drags with room below", {600, 0}, 3, 6},
        {"a pull to the screen's bottom from low on it", {600, 400}, 400, 1},
        {"small drags with the bottom past the screen too", {600, 200}, 3, 6},
    };

    for (const auto& c : cases)
    {
        QuorbitProcessor proc;
        proc.setUiScale (0.65);
        QuorbitEditor editor (proc);

        // The standalone's window: its own title bar and border, its top left corner staying put while
        // the editor inside changes size.
        juce::DocumentWindow window ("Brakvoll Quorbit", juce::Colours::black,
                                     juce::DocumentWindow::closeButton, false);
        window.setUsingNativeTitleBar (false);
        window.setTitleBarHeight (30);
        window.setResizable (true, false);
        window.setContentNonOwned (&editor, true);
        window.setTopLeftPosition (c.windowAt);
        X11Test::tolerateErrors();
        window.addToDesktop();
        window.setVisible (true);

        const auto opened = editor.getScreenBounds();
        ASSERT_GT (opened.getRight(), userArea.getRight()) << c.what;

        for (int i = 0; i < c.events; ++i)
        {
            const auto before = editor.getScreenBounds();
            auto asked = before.withHeight (before.getHeight() + c.drag);
            editor.getConstrainer()->checkBounds (asked, before, userArea, false, false, true, false);
            editor.setSize (asked.getWidth(), asked.getHeight());
        }

        const auto after = editor.getScreenBounds();
        EXPECT_LE (after.getRight(), opened.getRight()) << c.what << ": grew further off the screen";
        EXPECT_GE (after.getHeight(), opened.getHeight() - 1)
            << c.what << ": shrank to " << after.getHeight();
        window.setContentNonOwned (nullptr, false);
    }
}

TEST (EditorScaleTest, AnEditorInAHolderFollowsItToTheScreensEdgeAndReopensAtThatSize)
{
    const juce::Rectangle<int> userArea (0, 0, 1366, 740);
    const ScopedDisplays screen (userArea);
    X11Test::tolerateErrors();

    /** Holds the editor inside the window and gives it its own new size, as the standalone's content
        does when the window's corner is dragged: the holder is resized first, the editor after. */
    struct Holder : juce::Component
    {
        void resized() override
        {
            if (editor != nullptr)
                editor->setBoundsConstrained (getLocalBounds());
        }

        juce::AudioProcessorEditor* editor = nullptr;
    };

    QuorbitProcessor proc;
    proc.setUiScale (0.6);
    int grownTo = 0;

    for (const auto* what : {"opened and dragged to the screen's bottom", "reopened"})
    {
        QuorbitEditor editor (proc);
        Holder holder;
        holder.setSize (editor.getWidth(), editor.getHeight());
        holder.addAndMakeVisible (editor);
        holder.editor = &editor;

        juce::DocumentWindow window ("Brakvoll Quorbit", juce::Colours::black,
                                     juce::DocumentWindow::closeButton, false);
        window.setUsingNativeTitleBar (false);
        window.setTitleBarHeight (30);
        window.setResizable (true, false);
        window.setContentNonOwned (&holder, true);
        window.setTopLeftPosition (0, 0);
        window.addToDesktop();
        window.setVisible (true);

        if (grownTo == 0)
        {
            // The window's bottom edge dragged to the screen's: the holder takes the whole height left.
            const auto room =
                userArea.getBottom() - window.getContentComponentBorder().getBottom() - editor.getScreenY();
            holder.setSize (juce::roundToInt (room * 1280.0 / 1000.0), room);
            EXPECT_GE (editor.getHeight(), room - 1) << what;
            EXPECT_LE (editor.getHeight(), room) << what;
            grownTo = editor.getHeight();
        }
        else
        {
            EXPECT_EQ (editor.getHeight(), grownTo) << what;
        }

        EXPECT_NEAR (storedScale (proc), grownTo / 1000.0, 0.002) << what;
        holder.editor = nullptr;
        holder.removeChildComponent (&editor);
        window.setContentNonOwned (nullptr, false);
    }
}

TEST (EditorScaleTest, TooltipsAndVignette)
{
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);

    const auto& lf = editor.getLookAndFeel();
    EXPECT_EQ (lf.findColour (juce::TooltipWindow::backgroundColourId), juce::Colour (0xf0202419));
    EXPECT_EQ (lf.findColour (juce::TooltipWindow::textColourId), juce::Colour (0xffdcd6be));
    EXPECT_EQ (lf.findColour (juce::TooltipWindow::outlineColourId), juce::Colour (0xff4b5240));

    const auto tooltipWindows = [&editor]
    {
        int n = 0;

        for (auto* child : editor.getChildren())
            n += dynamic_cast<juce::TooltipWindow*> (child) != nullptr ? 1 : 0;

        return n;
    };

    // The panel's typeface, embedded in the program, loads.
    EXPECT_NE (PanelLookAndFeel::panelTypeface(), nullptr);

    // The tooltip window, which polls the mouse, exists only while the mouse is over the editor.
    EXPECT_EQ (tooltipWindows(), 0);
    editor.mouseEnter (PanelTest::mouseAt (editor, {300, 300}));
    EXPECT_EQ (tooltipWindows(), 1);
    ASSERT_NE (editor.getTooltipWindow(), nullptr);
    EXPECT_EQ (&editor.getTooltipWindow()->getLookAndFeel(), &lf);
    editor.mouseEnter (PanelTest::mouseAt (editor, {310, 300}));
    EXPECT_EQ (tooltipWindows(), 1);
    editor.mouseExit (PanelTest::mouseAt (editor, {400, 300})); // onto another part of the editor
    EXPECT_EQ (tooltipWindows(), 1);
    editor.mouseExit (PanelTest::mouseAt (editor, {-5.0f, 300})); // out of it
    EXPECT_EQ (tooltipWindows(), 0);

    // The vignette leaves the middle clear and darkens the corners to alpha 37.
    const auto& vignette = editor.getPanel().getVignette();
    ASSERT_EQ (vignette.getWidth(), 320);
    ASSERT_EQ (vignette.getHeight(), 215);
    EXPECT_EQ (vignette.getPixelAt (160, 107).getAlpha(), 0);
    EXPECT_EQ (vignette.getPixelAt (0, 0).getAlpha(), 37);
    EXPECT_EQ (vignette.getPixelAt (319, 214).getAlpha(), 37);
}

//==============================================================================
TEST (EditorLayoutTest, EveryParameterHasOneControlInItsPlace)
{
    ASSERT_TRUE (PanelTest::layoutPresent()) << "panel layout tables not present";

    QuorbitProcessor proc;
    QuorbitEditor editor (proc);
    auto& panel = editor.getPanel();

    // Every parameter has its control, the playing controls of the bottom strip too.
    for (auto* p : proc.getParameters())
    {
        const auto* withId = dynamic_cast<juce::RangedAudioParameter*> (p);
        EXPECT_NE (panel.findControl (withId->getParameterID()), nullptr) << withId->getParameterID();
    }

    // The controls, the nameplate, and the sound strip the editor lays over the SOUND plate.
    EXPECT_EQ (panel.getNumChildComponents(), proc.getParameters().size() + 2);
    EXPECT_EQ (panel.getChildComponent (panel.getNumChildComponents() - 2)->getBounds(),
               juce::Rectangle<int> (62, 34, 264, 116));
    EXPECT_EQ (panel.getChildComponent (panel.getNumChildComponents() - 1), &editor.getSoundStrip());

    struct Case
    {
        const char* id;
        juce::Rectangle<int> bounds;
    };

    const Case cases[] = {
        {"subOn", {222, 713, 80, 80}},   {"dlySync", {824, 421, 80, 80}}, {"combOn", {672, 168, 102, 68}},
        {"rvbOn", {1134, 669, 104, 68}}, {"wave", {76, 233, 156, 156}},   {"dlyDiv", {920, 383, 156, 156}},
        {"pitch", {278, 264, 84, 84}},   {"pitchAmt", {82, 421, 73, 73}}, {"fltCut", {619, 555, 86, 86}},
        {"modRate", {934, 233, 72, 72}}, {"outGain", {1122, 38, 76, 76}}, {"zapAmt", {62, 715, 69, 69}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (panel.findControl (c.id)->getBounds(), c.bounds) << c.id;

    // A press within the lit button's 20-pixel border reaches no control; inside its face it does.
    EXPECT_EQ (panel.getComponentAt (juce::Point<int> (675, 200)), &panel);
    EXPECT_EQ (panel.getComponentAt (juce::Point<int> (720, 200)), panel.findControl ("combOn"));

    // The knob's corners fall through to the panel.
    EXPECT_EQ (panel.getComponentAt (juce::Point<int> (279, 265)), &panel);
    EXPECT_EQ (panel.getComponentAt (juce::Point<int> (320, 306)), panel.findControl ("pitch"));
}

TEST (EditorLayoutTest, TouchingADialMakesItTheReadoutsSubject)
{
    ASSERT_TRUE (PanelTest::layoutPresent()) << "panel layout tables not present";

    QuorbitProcessor proc;
    QuorbitEditor editor (proc);
    auto& panel = editor.getPanel();
    std::vector<juce::Rectangle<int>> repaints;
    panel.onRepaint = [&repaints] (juce::Rectangle<int> r) { repaints.push_back (r); };

    EXPECT_EQ (panel.getReadoutIndex(), 16);

    auto* pitch = panel.findControl ("pitch");
    pitch->mouseEnter (PanelTest::mouseAt (*pitch, {42, 42}));
    EXPECT_EQ (panel.getReadoutIndex(), 1);
    EXPECT_EQ (panel.getReadout().toString(), "  0.0 st");
    EXPECT_NE (std::find (repaints.begin(), repaints.end(), BunkerPanel::captionArea()), repaints.end());

    repaints.clear();
    pitch->mouseEnter (PanelTest::mouseAt (*pitch, {42, 42}));
    EXPECT_TRUE (repaints.empty());

    for (const auto* id : {"subOn", "rvbOn"})
    {
        auto* c = panel.findControl (id);
        c->mouseEnter (PanelTest::mouseAt (*c, {40, 34}));
        c->mouseDown (PanelTest::mouseAt (*c, {40, 34}));
        EXPECT_EQ (panel.getReadoutIndex(), 1) << id;
    }

    // A selector touched by the wheel takes over, and the tubes change at once.
    auto* division = panel.findControl ("dlyDiv");
    division->mouseWheelMove (PanelTest::mouseAt (*division, {78, 78}), PanelTest::wheel (0.0f, 1.0f));
    EXPECT_EQ (panel.getReadoutIndex(), 22);
    panel.tick (0.016f);
    EXPECT_EQ (panel.getReadout().toString(), "333.3 ms"); // 1/4T at 120 beats per minute
}

//==============================================================================
class EditorKeyboardTest : public testing::Test
{
protected:
    /** Makes the next processor believe it runs in the standalone, as the standalone wrapper does. */
    struct AsStandalone
    {
        AsStandalone()
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        }
        ~AsStandalone()
        {
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        }
    };

    AsStandalone asStandalone;
    QuorbitProcessor proc;
    QuorbitEditor editor{proc};
};

TEST_F (EditorKeyboardTest, KeysPlayNotesUntilReleased)
{
    auto* keyboard = editor.getComputerKeyboard();
    ASSERT_NE (keyboard, nullptr);
    EXPECT_TRUE (editor.getWantsKeyboardFocus());

    struct Case
    {
        int key, note;
    };

    const Case cases[] = {{'z', 48}, {'S', 49}, {'m', 59}, {'q', 60}, {'2', 61}, {'i', 72}, {'a', -1}};

    for (const auto& c : cases)
        EXPECT_EQ (keyboard->noteForKey (c.key), c.note) << (char)c.key;

    EXPECT_TRUE (editor.keyPressed (key ('z')));
    EXPECT_TRUE (editor.keyPressed (key ('z'))); // auto-repeat: still one note
    EXPECT_TRUE (editor.keyPressed (key ('e')));
    EXPECT_FALSE (editor.keyPressed (key ('a')));
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('x', juce::ModifierKeys::commandModifier, 'x')));
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z'))); // undo, no note

    using Notes = std::vector<std::pair<int, int>>;
    EXPECT_EQ (drain (proc), (Notes{{48, 100}, {64, 100}}));

    // Releasing Z stops only its note, once the key has stayed up for a moment (the timer looking
    // every 15 ms).
    const auto onlyE = [] (int code) { return code == 'E'; };

    for (double t = 1000.0; t < 1000.0 + ComputerKeyboard::releaseDelayMs; t += 15.0)
        keyboard->releaseKeysUp (onlyE, t);

    EXPECT_TRUE (drain (proc).empty());
    keyboard->releaseKeysUp (onlyE, 1060.0);
    EXPECT_EQ (drain (proc), (Notes{{48, 0}}));

    // Moving the octave up while E is held: the held note still stops with its own number.
    EXPECT_TRUE (editor.keyPressed (key ('=')));
    EXPECT_TRUE (editor.keyPressed (key ('z')));
    editor.focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_EQ (drain (proc), (Notes{{60, 100}, {64, 0}, {60, 0}}));
    EXPECT_EQ (keyboard->numHeld(), 0);

    // The octave keys stop at the ends of the MIDI range.
    for (int i = 0; i < 12; ++i)
        editor.keyPressed (key ('-'));

    EXPECT_EQ (keyboard->getBaseNote(), 12);
}

TEST_F (EditorKeyboardTest, AutoRepeatNeverRetriggersAHeldKey)
{
    auto* keyboard = editor.getComputerKeyboard();
    ASSERT_NE (keyboard, nullptr);
    using Notes = std::vector<std::pair<int, int>>;

    // Key events as the window sees them, in milliseconds: 'd' the key goes down, 'u' it comes up,
    // 't' the editor looks at the keys (its timer, or any key change).
    struct Event
    {
        double ms;
        char what;
    };

    std::vector<Event> events{{0.0, 'd'}};

    // X auto-repeat: after 660 ms, 25 times a second, an up immediately followed by a down, with the
    // editor sometimes looking in between.
    for (double t = 660.0; t < 3000.0; t += 40.0)
        events.insert (events.end(), {{t, 'u'}, {t + 0.5, 't'}, {t + 1.0, 'd'}, {t + 20.0, 't'}});

    std::set<int> down;
    const auto isDown = [&down] (int code) { return down.count (code) > 0; };

    for (const auto& e : events)
    {
        if (e.what == 'd')
        {
            down.insert ('Z');
            editor.keyPressed (key ('z'));
        }
        else if (e.what == 'u')
        {
            down.erase ('Z');
        }

        keyboard->releaseKeysUp (isDown, e.ms);
    }

    EXPECT_EQ (drain (proc), (Notes{{48, 100}})) << "a held key is one note";
    EXPECT_EQ (keyboard->numHeld(), 1);

    // Letting go, the timer looking every 15 ms: the note stops once the key has stayed up for the
    // release delay, not before.
    down.erase ('Z');

    for (double t = 3000.0; t < 3000.0 + ComputerKeyboard::releaseDelayMs; t += 15.0)
        keyboard->releaseKeysUp (isDown, t);

    EXPECT_TRUE (drain (proc).empty());
    keyboard->releaseKeysUp (isDown, 3060.0);
    EXPECT_EQ (drain (proc), (Notes{{48, 0}}));
    EXPECT_EQ (keyboard->numHeld(), 0);

    // Playing the key again after that is a new note.
    down.insert ('Z');
    editor.keyPressed (key ('z'));
    EXPECT_EQ (drain (proc), (Notes{{48, 100}}));
}

TEST_F (EditorKeyboardTest, AutoRepeatThroughABusyMessageThreadStaysOneNoteAndALetGoKeyStillStops)
{
    auto* keyboard = editor.getComputerKeyboard();
    ASSERT_NE (keyboard, nullptr);
    using Notes = std::vector<std::pair<int, int>>;

    // 'd' the key's down event is read, 'u' its up event, 't' the editor looks at the keys. Times in ms.
    struct Event
    {
        double ms;
        char what;
    };

    struct Case
    {
        const char* what;
        bool keyUpsAreReal;
        std::vector<Event> events;
        Notes notes;
    };

    // The timer's looks every 15 ms from..to.
    const auto looks = [] (double from, double to)
    {
        std::vector<Event> e;

        for (auto t = from; t < to; t += 15.0)
            e.push_back ({t, 't'});

        return e;
    };

    const auto join = [] (std::initializer_list<std::vector<Event>> parts)
    {
        std::vector<Event> all;

        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());

        return all;
    };

    const Case cases[] = {
        // A repeat's up is read, then the message thread is busy for 200 ms: the repeat's down waits
        // unread behind the timer's late look.
        {"busy between a repeat's up and down",
         false,
         join ({{{0.0, 'd'}},
                looks (1.0, 700.0),
                {{700.0, 'u'}, {900.0, 't'}, {900.5, 'd'}},
                looks (915.0, 1200.0)}),
         {{48, 100}}},
        // Let go while the thread is steadily busy, looking only every 100 ms: the note still stops.
        {"let go with every look late",
         false,
         join ({{{0.0, 'd'}}, looks (1.0, 700.0), {{700.0, 'u'}, {800.0, 't'}, {900.0, 't'}}}),
         {{48, 100}, {48, 0}}},
        // Where the X server sends no key-ups for its repeats, a key-up is the key let go.
        {"real key-ups", true, {{0.0, 'd'}, {660.0, 'd'}, {700.0, 'd'}, {700.5, 'u'}}, {{48, 100}, {48, 0}}},
    };

    for (const auto& c : cases)
    {
        keyboard->releaseAll();
        drain (proc);
        keyboard->setKeyUpsAreReal (c.keyUpsAreReal);
        bool zDown = false;
        const auto isDown = [&zDown] (int code) { return code == 'Z' && zDown; };

        for (const auto& e : c.events)
        {
            if (e.what == 'd')
            {
                zDown = true;
                editor.keyPressed (key ('z'));
            }
            else if (e.what == 'u')
            {
                zDown = false;
            }

            keyboard->releaseKeysUp (isDown, e.ms);
        }

        EXPECT_EQ (drain (proc), c.notes) << c.what;
    }
}

TEST_F (EditorKeyboardTest, ANoteOffThatFindsTheQueueFullIsSentLater)
{
    auto* keyboard = editor.getComputerKeyboard();
    ASSERT_NE (keyboard, nullptr);
    using Notes = std::vector<std::pair<int, int>>;
    const auto noneDown = [] (int) { return false; };

    /** Fills the keyboard's queue as a stalled audio thread would leave it; returns how many it took. */
    const auto fillQueue = [this]
    {
        int n = 0;

        while (proc.keyboardNotes.push (1, 0))
            ++n;

        return n;
    };

    const auto notesOf = [] (const Notes& notes, int note)
    {
        Notes found;
        std::copy_if (notes.begin(), notes.end(), std::back_inserter (found),
                      [note] (auto n) { return n.first == note; });
        return found;
    };

    // A released key whose note-off does not fit stays held, and its note-off follows later.
    editor.keyPressed (key ('z'));
    drain (proc);
    const auto filled = fillQueue();
    EXPECT_GT (filled, 0);
    keyboard->releaseKeysUp (noneDown, 0.0);
    keyboard->releaseKeysUp (noneDown, ComputerKeyboard::releaseDelayMs);
    EXPECT_EQ (keyboard->numHeld(), 1);
    EXPECT_EQ ((int)drain (proc).size(), filled);

    keyboard->releaseKeysUp (noneDown, ComputerKeyboard::releaseDelayMs + 20.0);
    EXPECT_EQ (drain (proc), (Notes{{48, 0}}));
    EXPECT_EQ (keyboard->numHeld(), 0);

    // The same when the window loses the focus with keys held.
    editor.keyPressed (key ('z'));
    editor.keyPressed (key ('e'));
    drain (proc);
    fillQueue();
    editor.focusLost (juce::Component::focusChangedByMouseClick);
    const auto whileFull = drain (proc);
    EXPECT_TRUE (notesOf (whileFull, 48).empty() && notesOf (whileFull, 64).empty());

    keyboard->releaseKeysUp (noneDown, 5000.0);
    EXPECT_EQ (drain (proc), (Notes{{48, 0}, {64, 0}}));
    EXPECT_EQ (keyboard->numHeld(), 0);
}

TEST (EditorKeyboardPluginTest, PluginEditorsLeaveTheKeyboardToTheHost)
{
    QuorbitProcessor proc;
    QuorbitEditor editor (proc);
    EXPECT_EQ (editor.getComputerKeyboard(), nullptr);
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('z', {}, 'z')));
}
