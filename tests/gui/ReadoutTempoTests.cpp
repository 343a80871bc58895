#include "app/PluginEditor.h"
#include "PanelTestSupport.h"

namespace
{
    const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier);
    const juce::ModifierKeys alt (juce::ModifierKeys::altModifier);
    const juce::ModifierKeys ctrlShift (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);

    /** An editor at three quarters of the panel's size, its mouse events delivered as the framework
        delivers them: to the component under the point, in that component's coordinates. Points are
        given in panel coordinates. */
    class TempoOnTheReadout : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (PanelTest::layoutPresent()) << "panel layout tables not present";
            proc.setOwnTempo (120.0);
            proc.ownTempoChanged.dispatchPendingMessages();
            editor.setSize (960, 750);
            editor.setVisible (true); // as a host shows it: an invisible component is under no point
            panel().onRepaint = [this] (juce::Rectangle<int> r) { repaints.push_back (r); };
        }

        BunkerPanel& panel() { return editor.getPanel(); }

        /** The component under a panel point, and the point in its coordinates. */
        std::pair<juce::Component*, juce::Point<float>> under (juce::Point<float> onPanel)
        {
            const auto inEditor = editor.getLocalPoint (&panel(), onPanel);
            auto* c = editor.getComponentAt (inEditor.roundToInt());
            return {c, c->getLocalPoint (&editor, inEditor)};
        }

        void wheel (juce::Point<float> at, juce::ModifierKeys mods, float dy, bool smooth = false)
        {
            auto [c, p] = under (at);
            c->mouseWheelMove (PanelTest::mouseAt (*c, p, mods), PanelTest::wheel (0.0f, dy, false, smooth));
        }

        /** Presses, drags by dy panel pixels in moves of 5 and releases. */
        void drag (juce::Point<float> from, juce::ModifierKeys mods, float dy)
        {
            auto [c, start] = under (from);
            const auto mouseMods = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
            c->mouseDown (PanelTest::mouseAt (*c, start, mouseMods));

            for (float moved = 0.0f; std::abs (moved) < std::abs (dy);)
            {
                moved = dy < 0.0f ? juce::jmax (dy, moved - 5.0f) : juce::jmin (dy, moved + 5.0f);
                const auto p = c->getLocalPoint (&panel(), from.translated (0.0f, moved));
                c->mouseDrag (PanelTest::mouseAt (*c, p, mouseMods, 1, true, start));
            }

            c->mouseUp (
                PanelTest::mouseAt (*c, c->getLocalPoint (&panel(), from.translated (0.0f, dy)), mods));
        }

        /** The caption strip as the panel paints it (above the tubes, which overlap its last rows). */
        juce::Image caption (int frame = -1)
        {
            const auto area = BunkerPanel::captionArea().withBottom (BunkerPanel::tubeArea (0).getY());
            juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
            juce::Graphics g (image);
            g.setOrigin (-area.getPosition());

            if (frame < 0)
            {
                panel().paint (g);
            }
            else
            {
                // The background with the given frame of the strip over it, straight from the art.
                g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                art->drawBackground (g);
                const auto origin = PanelLayout::spriteOrigin (UiAssets::captionSprite);
                art->drawFrame (g, UiAssets::captionSprite, frame, origin.x, origin.y, 1.0f);
            }

            return image;
        }

        static bool same (const juce::Image& a, const juce::Image& b)
        {
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return false;
            return true;
        }

        bool repainted (juce::Rectangle<int> area) const
        {
            return std::find (repaints.begin(), repaints.end(), area) != repaints.end();
        }

        const juce::Point<float> readout = BunkerPanel::readoutArea().getCentre().toFloat();
        const juce::Point<float> caption0 = BunkerPanel::captionArea().getCentre().toFloat();
        const juce::Point<float> beside =
            BunkerPanel::readoutArea().getTopRight().toFloat().translated (8.0f, 20.0f);

        QuorbitProcessor proc;
        QuorbitEditor editor{proc};
        juce::SharedResourcePointer<PanelArt> art;
        std::vector<juce::Rectangle<int>> repaints;
    };
} // namespace

TEST_F (TempoOnTheReadout, CtrlWheelAndCtrlDragSetTheTempoAndTheReadoutShowsIt)
{
    ASSERT_EQ (under (readout).first, &panel());
    const auto dialCaption = caption();
    ASSERT_TRUE (same (dialCaption, caption (16)));

    int broadcasts = 0;
    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& n) : count (n) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (broadcasts);
    proc.ownTempoChanged.addChangeListener (&counter);

    // A notch of the wheel with Ctrl held: a whole BPM, shown with its caption, the unit tube dark.
    wheel (readout, ctrl, 50.0f / 256.0f);
    EXPECT_EQ (proc.getOwnTempo(), 121.0);
    EXPECT_TRUE (panel().showsTempo());
    EXPECT_EQ (panel().getReadout().toString(), "121.0");
    EXPECT_TRUE (repainted (BunkerPanel::captionArea()));
    EXPECT_TRUE (repainted (BunkerPanel::unitArea()));
    EXPECT_TRUE (same (caption(), caption (UiAssets::tempoCaptionFrame)));
    EXPECT_FALSE (same (caption(), dialCaption));
    proc.ownTempoChanged.dispatchPendingMessages();
    EXPECT_EQ (broadcasts, 1);

    // Alt too, over the caption as over the tubes; Shift steps tenths; a smooth wheel steps once it has
    // turned as far as a notch.
    const struct
    {
        juce::Point<float> at;
        juce::ModifierKeys mods;
        float dy;
        bool smooth;
        double tempo;
    } wheels[] = {
        {caption0, alt, -1.0f, false, 120.0},     {readout, ctrlShift, -1.0f, false, 119.9},
        {readout, ctrlShift, 1.0f, false, 120.0}, {readout, ctrl, 0.1f, true, 120.0},
        {readout, ctrl, 0.1f, true, 121.0},
    };
    for (const auto& w : wheels)
    {
        wheel (w.at, w.mods, w.dy, w.smooth);
        EXPECT_DOUBLE_EQ (proc.getOwnTempo(), w.tempo) << w.dy << (w.smooth ? " smooth" : "");
    }

    // A drag up with Ctrl: a BPM each six pixels; with Shift a tenth; down lowers it.
    drag (readout, ctrl, -30.0f);
    EXPECT_DOUBLE_EQ (proc.getOwnTempo(), 126.0);
    drag (readout, ctrlShift, -12.0f);
    EXPECT_DOUBLE_EQ (proc.getOwnTempo(), 126.2);
    drag (readout, ctrl, 17.0f);
    EXPECT_DOUBLE_EQ (proc.getOwnTempo(), 124.2);
    panel().tick (0.016f);
    EXPECT_EQ (panel().getReadout().toString(), "124.2");
    EXPECT_EQ (panel().tooltipAt (readout.roundToInt()),
               "Tempo 124.2 BPM: Ctrl-drag or Ctrl-wheel here to set it, with Shift in tenths");
    EXPECT_EQ (panel().tooltipAt (beside.roundToInt()), "");

    // The tempo is not the sound's: no edited mark, nothing to undo.
    EXPECT_FALSE (proc.isSoundEdited());
    EXPECT_FALSE (proc.history.canUndo());

    // A change from elsewhere (the standalone's Tempo dialog) reaches the tubes at the next step.
    proc.setOwnTempo (98.5);
    panel().tick (0.016f);
    EXPECT_EQ (panel().getReadout().toString(), " 98.5");

    // Touching a dial, even the one shown before, brings its caption and value back.
    auto* cutoff = panel().findControl ("fltCut");
    cutoff->mouseEnter (PanelTest::mouseAt (*cutoff, {43, 43}));
    EXPECT_FALSE (panel().showsTempo());
    EXPECT_EQ (panel().getReadout().toString(), "3170 Hz");
    EXPECT_TRUE (same (caption(), dialCaption));

    proc.ownTempoChanged.removeChangeListener (&counter);
}

TEST_F (TempoOnTheReadout, LeavesTheTempoAloneWithoutItsKeysOrWithoutATempoOfItsOwn)
{
    const auto untouched = [this] (const char* what, double tempo)
    {
        EXPECT_EQ (proc.getOwnTempo(), tempo) << what;
        EXPECT_FALSE (panel().showsTempo()) << what;
        EXPECT_EQ (panel().getReadout().toString(), "3170 Hz") << what;
    };

    // Plain and Shift wheels and drags over the readout, and Ctrl beside it, do nothing.
    for (const auto mods : {juce::ModifierKeys(), PanelTest::shift})
    {
        wheel (readout, mods, 1.0f);
        drag (readout, mods, -30.0f);
    }
    wheel (beside, ctrl, 1.0f);
    drag (beside, ctrl, -30.0f);
    untouched ("no Ctrl", 120.0);

    // A host's tempo rules: the readout offers none of its own.
    proc.panelFeed.reportedBpm = 128.0;
    wheel (readout, ctrl, 1.0f);
    drag (readout, ctrl, -30.0f);
    untouched ("host tempo", 120.0);
    EXPECT_EQ (panel().tooltipAt (readout.roundToInt()), "");
    proc.panelFeed.reportedBpm = 0.0;

    // An instrument without a tempo of its own (a plug-in's) neither.
    proc.setOwnTempo (0.0);
    wheel (readout, ctrl, 1.0f);
    drag (readout, ctrl, -30.0f);
    untouched ("no own tempo", 0.0);
    EXPECT_EQ (panel().tooltipAt (readout.roundToInt()), "");
}

TEST_F (TempoOnTheReadout, StopsAt30And300AndTurnsBackAtOnce)
{
    proc.setOwnTempo (299.5);
    wheel (readout, ctrl, 1.0f);
    wheel (readout, ctrl, 1.0f);
    EXPECT_EQ (proc.getOwnTempo(), 300.0);
    EXPECT_EQ (panel().getReadout().toString(), "300.0");

    drag (readout, ctrl, 2000.0f);
    EXPECT_EQ (proc.getOwnTempo(), 30.0);
    EXPECT_EQ (panel().getReadout().toString(), " 30.0");

    // Pushed past the end, one step back is one step.
    drag (readout, ctrl, 60.0f);
    drag (readout, ctrl, -6.0f);
    EXPECT_EQ (proc.getOwnTempo(), 31.0);
    wheel (readout, ctrlShift, -1.0f);
    wheel (readout, ctrlShift, -20.0f);
    EXPECT_DOUBLE_EQ (proc.getOwnTempo(), 30.8);
}
