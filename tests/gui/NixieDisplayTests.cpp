/*
 * Checks how parameter values become text on a four-tube numeric readout with a unit beside it,
 * and which parts of the panel are redrawn when that text changes. The first tests work on plain
 * values: a parameter id, value and tempo go in, and the resulting display is compared as a
 * string. The fixture tests then drive a real panel: a parameter is set on the processor, the
 * panel updates its readout, and the repaint callback records the areas it reports. Those tests
 * share the panel's state, so each expected area list depends on the value shown just before.
 */
#include "app/PluginEditor.h"
#include "PanelTestSupport.h"

// Tubes are written as text: a space is a dark tube, a '.' lights the point of the tube after it.
TEST (NixieDisplay, EachParameterFitsTheTubesInItsOwnUnit)
{
    struct Case
    {
        const char* id;
        float value;
        // Only the dlyDiv rows depend on this, as they turn a note length into milliseconds.
        double bpm;
        const char* shown;
    };

    // The number part fills four tubes and a point takes none, so "18.00" fits while 999.96 at one
    // decimal would need five digits and drops the decimal.
    const Case cases[] = {
        {"fltCut", 3170.0f, 120.0, "3170 Hz"},
        {"fltCut", 18000.0f, 120.0, "18.00 kHz"},
        {"fltCut", 40.0f, 120.0, " 40.0 Hz"},
        {"fltCut", 9999.6f, 120.0, "9999 Hz"}, // rounds to five digits: shown as the widest that fits
        {"modRate", 2.64f, 120.0, " 2.64 Hz"},
        {"combFreq", 999.96f, 120.0, "1000 Hz"}, // 1000.0 has five digits
        {"zapTone", 12000.0f, 120.0, "12.00 kHz"},
        {"pitchTime", 0.5f, 120.0, " 0.50 ms"},
        {"ampDec", 4000.0f, 120.0, "4000 ms"},
        {"dlyTime", 380.0f, 120.0, "380.0 ms"},
        {"dlyDiv", 4.0f, 120.0, "250.0 ms"}, // an eighth at 120 beats per minute
        {"dlyDiv", 8.0f, 40.0, "2400 ms"},   // 3000 ms is beyond the echo's reach
        {"dlyDiv", 2.0f, 120.0, "166.7 ms"}, // eighth triplet
        {"dlyDiv", 0.0f, 0.0, "2400 ms"},    // no tempo counts as 1 beat per minute
        {"dlyDiv", 0.0f, 999.0, " 20.0 ms"}, // the shortest echo
        {"outGain", -24.0f, 120.0, "-24.0 dB"},
        {"outGain", -0.04f, 120.0, "  0.0 dB"}, // no minus sign on a zero
        {"outGain", 12.0f, 120.0, " 12.0 dB"},
        {"pitch", -24.0f, 120.0, "-24.0 st"},
        {"pitchAmt", 15.7f, 120.0, " 15.7 st"},
        {"pitchCurve", 8.0f, 120.0, " 8.00"},
        {"wave", 0.0f, 120.0, " SAW"},
        {"wave", 1.0f, 120.0, " SQR"},
        {"wave", 2.0f, 120.0, " TRI"},
        {"combTrack", -1.0f, 120.0, "-100 %"},
        {"dlyFb", 1.25f, 120.0, " 125 %"},
        {"rvbMix", 0.6f, 120.0, "  60 %"},
        {"vibRate", 5.5f, 120.0, " 5.50 Hz"},
        {"bendRange", 24.0f, 120.0, " 24.0 st"},
        {"sweepDir", 0.0f, 120.0, "  DN"},
        {"sweepDir", 1.0f, 120.0, "  UP"},
        {"hold", 0.5f, 120.0, "  50 %"},
        {"velSweep", 1.0f, 120.0, " 100 %"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (readoutFor (c.id, c.value, c.bpm).toString(), c.shown) << c.id << " = " << c.value;
}

TEST (NixieDisplay, NumbersKeepToTheDigitBudget)
{
    struct Case
    {
        float value;
        int decimals;
        const char* text;
    };

    // A minus sign uses up one of the four tubes, so -12.345 keeps three digits and -1234 stops at
    // -999. Decimals are given up before whole digits: 123.456 asked for two shows one. Rounding
    // may add a digit, as 9.996 becomes 10.00, which still fits.
    const Case cases[] = {
        {-1234.0f, 1, "-999"},  {99999.0f, 0, "9999"}, {123.456f, 2, "123.5"},
        {-12.345f, 2, "-12.3"}, {-0.04f, 1, "0.0"},    {0.0f, 2, "0.00"},
        {9.996f, 2, "10.00"},   {1.0e12f, 0, "9999"},  {-1.0e12f, 0, "-999"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (NixieDisplay::number (c.value, c.decimals), c.text) << c.value << " / " << c.decimals;
}

TEST (NixieDisplay, TextIsRightAlignedWithPointsOnTheFollowingTube)
{
    const auto half = NixieDisplay::fromText (".5", NixieDisplay::none);
    EXPECT_EQ (half.glyphs[3], '5');
    EXPECT_TRUE (half.points[3]);
    EXPECT_EQ (half.glyphs[2], ' ');

    // A trailing point has no tube after it to light, so it vanishes from the text.
    const auto one = NixieDisplay::fromText ("1.", NixieDisplay::hertz);
    EXPECT_EQ (one.toString(), "   1 Hz");

    // Text that is too long loses its leading characters.
    EXPECT_EQ (NixieDisplay::fromText ("12345", NixieDisplay::none).toString(), "2345");
    EXPECT_EQ (NixieDisplay(), NixieDisplay::fromText ("", NixieDisplay::none));
    // The unit counts in the comparison, even with identical tubes.
    EXPECT_NE (NixieDisplay::fromText ("1", NixieDisplay::hertz),
               NixieDisplay::fromText ("1", NixieDisplay::none));
}

//==============================================================================
class NixieDisplayOnPanel : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so the tests can use the
        // panel without a null check.
        ASSERT_TRUE (PanelTest::layoutPresent()) << "panel layout tables not present";

        panel = std::make_unique<BunkerPanel> (proc.panelFeed, *art);
        // Attached after construction, so repaints made while the panel is built are not recorded.
        panel->onRepaint = [this] (juce::Rectangle<int> r) { repaints.push_back (r); };
    }

    /** Sets the cutoff and returns the areas the readout repainted. */
    std::vector<juce::Rectangle<int>> showCutoff (float hz)
    {
        PanelTest::set (proc, "fltCut", hz);
        // Cleared after the parameter change, so the list holds just what updateReadout reports.
        repaints.clear();
        panel->updateReadout();
        return repaints;
    }

    QuorbitProcessor proc;
    juce::SharedResourcePointer<PanelArt> art;
    // Declared after the processor and the art it is built from, so it is destroyed before them.
    std::unique_ptr<BunkerPanel> panel;
    std::vector<juce::Rectangle<int>> repaints;
};

TEST_F (NixieDisplayOnPanel, OpensOnTheCutoff)
{
    EXPECT_EQ (panel->getReadoutIndex(), 16);
    EXPECT_EQ (panel->getReadout().toString(), "3170 Hz");
}

TEST_F (NixieDisplayOnPanel, RepaintsOnlyTheTubesThatChange)
{
    // Sets the starting value for the comparisons below; its own repaints don't matter.
    showCutoff (3170.0f);

    using Areas = std::vector<juce::Rectangle<int>>;
    EXPECT_EQ (showCutoff (3170.0f), Areas{});
    EXPECT_EQ (showCutoff (3171.0f), Areas{BunkerPanel::tubeArea (3)});

    showCutoff (999.0f);
    EXPECT_EQ (panel->getReadout().toString(), "999.0 Hz");
    // The last tube shows 0 both times, but in 999.0 its point is lit and in 1000 it is dark, so
    // it is redrawn too. The unit stays Hz and is left alone.
    EXPECT_EQ (showCutoff (1000.0f), (Areas{BunkerPanel::tubeArea (0), BunkerPanel::tubeArea (1),
                                            BunkerPanel::tubeArea (2), BunkerPanel::tubeArea (3)}));

    // 1000 Hz to 12.00 kHz: the first and last tubes keep their digit.
    EXPECT_EQ (showCutoff (12000.0f),
               (Areas{BunkerPanel::tubeArea (1), BunkerPanel::tubeArea (2), BunkerPanel::unitArea()}));
}
