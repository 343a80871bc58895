#include "app/PluginEditor.h"
#include "PanelTestSupport.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** The panel area a lamp repaints: the integer rectangle around its sprite. */
    juce::Rectangle<int> lampArea (int lamp)
    {
        const auto& s = UiAssets::sprites[UiAssets::lampSprites[lamp]];
        return juce::Rectangle<float> (s.x, s.y, s.w, s.h).getSmallestIntegerContainer();
    }

    juce::Rectangle<int> meterArea (int meter)
    {
        const auto& s = UiAssets::sprites[UiAssets::vuSprites[meter]];
        return juce::Rectangle<float> (s.x, s.y, s.w, s.h).getSmallestIntegerContainer();
    }

    enum Lamp
    {
        voice1 = 1,
        voice3 = 3,
        noteLamp = 9,
        combOverloadLamp = 10,
        combLamp = 11,
        lfoLamp = 12,
        beatLamp = 14,
        delayLamp = 15,
        reverbLamp = 17
    };

    enum Glow
    {
        midiGlow = 0,
        syncGlow = 1,
        clipGlow = 2,
        overloadGlow = 3
    };
} // namespace

class PanelAnimationTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (PanelTest::layoutPresent()) << "panel layout tables not present"; }

    BunkerPanel& open()
    {
        panel = std::make_unique<BunkerPanel> (proc.panelFeed, *art);
        panel->onRepaint = [this] (juce::Rectangle<int> r) { repaints.push_back (r); };
        return *panel;
    }

    /** One step, with the audio feed alive (a new block each step) unless told otherwise. */
    void step (float dt, bool feedAlive = true)
    {
        if (feedAlive)
            proc.panelFeed.blockCounter.fetch_add (1);

        panel->tick (dt);
    }

    void run (float seconds, float dt, bool feedAlive = true)
    {
        for (auto n = juce::roundToInt (seconds / dt); --n >= 0;)
            step (dt, feedAlive);
    }

    QuorbitProcessor proc;
    juce::SharedResourcePointer<PanelArt> art;
    std::unique_ptr<BunkerPanel> panel;
    std::vector<juce::Rectangle<int>> repaints;
};

TEST_F (PanelAnimationTest, OpeningSetsLampsToTheirTargetsAndLeavesMetersAtRest)
{
    PanelTest::set (proc, "combOn", 1.0f);
    PanelTest::set (proc, "modOn", 1.0f);
    proc.panelFeed.modPhase = 0.25f;
    proc.panelFeed.noteOnCount = 7;
    proc.panelFeed.meterLevel[0] = 0.5f;

    auto& p = open();

    EXPECT_EQ (p.lampLevelAt (combLamp), 1.0f);
    EXPECT_EQ (p.lampLevelAt (lfoLamp), 1.0f); // sin (2 pi 0.25) x 0.5 + 0.5
    EXPECT_EQ (p.lampLevelAt (reverbLamp), 0.0f);
    EXPECT_EQ (p.lampLevelAt (noteLamp), 0.0f); // notes before the editor opened flash nothing
    EXPECT_EQ (p.needleFrameAt (0), 0);         // a step of no length moves no needle
    EXPECT_TRUE (p.getDelayTimeKnob()->dimmed); // the echo follows the tempo by default

    auto* combButton = dynamic_cast<LitButtonControl*> (p.findControl ("combOn"));
    ASSERT_NE (combButton, nullptr);
    EXPECT_EQ (combButton->glow, 1.0f);
}

TEST_F (PanelAnimationTest, NeedlesSettleOnTheVuScale)
{
    struct Case
    {
        float meanSquare;
        int frame;
    };

    // Silence rests on the left stop; -8 dB RMS is 0 VU (16 degrees); a full-scale sine pins the needle.
    const Case cases[] = {{0.0f, 0}, {std::pow (10.0f, -0.8f), 58}, {0.5f, 84}};

    for (const auto& c : cases)
    {
        proc.panelFeed.meterLevel[0] = c.meanSquare;
        proc.panelFeed.meterLevel[1] = c.meanSquare;
        proc.panelFeed.blockSeconds = 0.005f;
        open();
        run (3.0f, 0.016f);

        EXPECT_EQ (panel->needleFrameAt (0), c.frame) << c.meanSquare;
        EXPECT_EQ (panel->needleFrameAt (1), c.frame) << c.meanSquare;
    }

    // At the right stop the needle stops dead.
    const auto angle = panel->needleAngleAt (0);
    step (0.016f);
    EXPECT_EQ (panel->needleAngleAt (0), 42.0f);
    EXPECT_EQ (angle, 42.0f);
}

TEST_F (PanelAnimationTest, MetersAndVoiceLampsFallWhenTheAudioStops)
{
    proc.panelFeed.meterLevel[0] = 0.5f;
    proc.panelFeed.voiceLevel[0] = 0.5f;
    proc.panelFeed.blockSeconds = 0.005f; // fresh for max (2.5 x 5 ms, 0.1 s)
    auto& p = open();
    run (1.0f, 0.016f);

    const auto lit = std::sqrt (0.5f) * 1.15f;
    EXPECT_NEAR (p.lampLevelAt (voice1), lit, 1.0e-5f);
    EXPECT_EQ (p.needleFrameAt (0), 84);

    run (0.08f, 0.016f, false);
    EXPECT_NEAR (p.lampLevelAt (voice1), lit, 1.0e-5f);

    run (1.5f, 0.016f, false);
    EXPECT_EQ (p.lampLevelAt (voice1), 0.0f);
    EXPECT_EQ (p.needleFrameAt (0), 0);

    // A new block brings them back.
    step (0.016f);
    EXPECT_GT (p.lampLevelAt (voice1), 0.0f);
}

TEST_F (PanelAnimationTest, LampsAndLitButtonsFadeInFastAndOutSlowly)
{
    auto& p = open();
    auto* reverbButton = dynamic_cast<LitButtonControl*> (p.findControl ("rvbOn"));
    ASSERT_NE (reverbButton, nullptr);

    PanelTest::set (proc, "rvbOn", 1.0f);
    step (0.016f);
    EXPECT_NEAR (p.lampLevelAt (reverbLamp), 1.0f - std::exp (-0.64f), 1.0e-5f);
    EXPECT_NEAR (reverbButton->glow, 1.0f - std::exp (-0.64f), 1.0e-5f);

    run (0.2f, 0.016f);
    EXPECT_EQ (p.lampLevelAt (reverbLamp), 1.0f);
    EXPECT_EQ (reverbButton->glow, 1.0f);

    PanelTest::set (proc, "rvbOn", 0.0f);
    step (0.016f);
    EXPECT_NEAR (p.lampLevelAt (reverbLamp), std::exp (-16.0f / 70.0f), 1.0e-5f);
    EXPECT_NEAR (reverbButton->glow, std::exp (-16.0f / 70.0f), 1.0e-5f);

    run (0.6f, 0.016f);
    EXPECT_EQ (p.lampLevelAt (reverbLamp), 0.0f);
    EXPECT_EQ (reverbButton->glow, 0.0f);
}

TEST_F (PanelAnimationTest, NoteAndMidiFlashesCountDownBySteps)
{
    auto& p = open();

    // With 0.1 s steps the 0.06 s note flash is over within the step that starts it.
    proc.panelFeed.noteOnCount += 1;
    step (0.1f);
    EXPECT_EQ (p.lampLevelAt (noteLamp), 0.0f);

    // With 16 ms steps it drives the lamp up for three steps (44, 28 and 12 ms left), then lets go.
    run (0.5f, 0.016f);
    proc.panelFeed.noteOnCount += 1;
    proc.panelFeed.midiEventCount += 2;
    std::vector<float> levels;

    for (int i = 0; i < 5; ++i)
    {
        step (0.016f);
        levels.push_back (p.lampLevelAt (noteLamp));

        if (i == 0)
        {
            EXPECT_GT (p.glowLevelAt (midiGlow), 0.4f);
        }
    }

    EXPECT_LT (levels[0], levels[1]);
    EXPECT_LT (levels[1], levels[2]);
    EXPECT_GT (levels[2], levels[3]);
    EXPECT_GT (levels[3], levels[4]);
}

TEST_F (PanelAnimationTest, DelayLampFlashesWithTheFreeRunningEcho)
{
    PanelTest::set (proc, "dlyOn", 1.0f);
    PanelTest::set (proc, "dlySync", 0.0f);

    for (auto [seconds, flashLength] : {std::pair{0.4f, 0.072f}, {0.1f, 0.03f}})
    {
        proc.panelFeed.delaySeconds = seconds;
        auto& p = open();
        const auto dt = 0.001f;
        std::vector<double> onsets;
        int runningSteps = 0;
        bool wasRunning = false;

        for (int i = 1; i <= 1950; ++i)
        {
            step (dt);
            const auto running = p.delayFlashLeft() > 0.0f;

            if (running && !wasRunning)
                onsets.push_back (i * (double)dt);

            runningSteps += running ? 1 : 0;
            wasRunning = running;
        }

        const auto expectedFlashes = (size_t)(1.95f / seconds);
        ASSERT_EQ (onsets.size(), expectedFlashes) << seconds;

        for (size_t k = 0; k < onsets.size(); ++k)
            EXPECT_NEAR (onsets[k], (double)seconds * (double)(k + 1), 0.002) << seconds;

        EXPECT_NEAR ((float)runningSteps * dt / (float)onsets.size(), flashLength, 0.002f) << seconds;
    }
}

TEST_F (PanelAnimationTest, DelayLampFollowsTheHostBeatWhenSynchronised)
{
    PanelTest::set (proc, "dlyOn", 1.0f);
    PanelTest::set (proc, "dlyDiv", 4.0f); // an eighth: half a quarter note
    proc.panelFeed.reportedBpm = 120.0;
    proc.panelFeed.isPlaying = true;
    proc.panelFeed.ppqPosition = 0.01;
    proc.panelFeed.delaySeconds = 0.25f;
    auto& p = open();

    const auto dt = 0.002f;
    std::vector<double> onsetPositions;
    bool wasRunning = false;

    for (int i = 0; i < 500; ++i)
    {
        proc.panelFeed.ppqPosition = proc.panelFeed.ppqPosition.load() + dt * 2.0; // two beats a second
        step (dt);
        const auto running = p.delayFlashLeft() > 0.0f;

        if (running && !wasRunning)
            onsetPositions.push_back (proc.panelFeed.ppqPosition.load());

        wasRunning = running;
    }

    ASSERT_EQ (onsetPositions.size(), 4u);

    for (size_t k = 0; k < onsetPositions.size(); ++k)
        EXPECT_NEAR (onsetPositions[k], 0.5 * (double)(k + 1), 0.0041);

    EXPECT_EQ (p.glowLevelAt (syncGlow), 1.0f);

    // The host stops: the lamp falls back to the echo's own period, the sync glow stays with the tempo.
    proc.panelFeed.isPlaying = false;
    int onsets = 0;

    for (int i = 0; i < 510; ++i)
    {
        step (dt);
        const auto running = p.delayFlashLeft() > 0.0f;
        onsets += running && !wasRunning ? 1 : 0;
        wasRunning = running;
    }

    EXPECT_EQ (onsets, 4);
    EXPECT_EQ (p.glowLevelAt (syncGlow), 1.0f);
}

TEST_F (PanelAnimationTest, OverloadWarningsBlinkAtTwoAndAHalfHertz)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        bool combLampBlinks;
    };

    const Case cases[] = {
        {"comb resonance past 1", {{"combOn", 1.0f}, {"combRes", 1.05f}}, true},
        {"drive past 0.8", {{"drive", 0.9f}}, false},
        {"echo feedback past 1", {{"dlyOn", 1.0f}, {"dlyFb", 1.2f}}, false},
    };

    for (const auto& c : cases)
    {
        for (auto [id, v] : c.settings)
            PanelTest::set (proc, id, v);

        auto& p = open();

        // 0.1 s into each 0.2 s half: the glow is near full in the on half and has faded in the off half.
        for (int half = 0; half < 4; ++half)
        {
            run (half == 0 ? 0.1f : 0.2f, 0.01f);
            const auto on = half % 2 == 0;

            const auto glow = p.glowLevelAt (overloadGlow);
            const auto lamp = p.lampLevelAt (combOverloadLamp);
            EXPECT_TRUE (on ? glow > 0.9f : glow < 0.3f) << c.what << " half " << half << ": " << glow;

            if (c.combLampBlinks)
            {
                EXPECT_TRUE (on ? lamp > 0.9f : lamp < 0.3f) << c.what << " half " << half << ": " << lamp;
            }
            else
            {
                EXPECT_EQ (lamp, 0.0f) << c.what;
            }
        }

        for (auto [id, v] : c.settings)
            PanelTest::set (
                proc, id,
                PanelTest::param (proc, id).convertFrom0to1 (PanelTest::param (proc, id).getDefaultValue()));
    }
}

TEST_F (PanelAnimationTest, ClipGlowHoldsForThreeTenthsAfterTheLastClip)
{
    auto& p = open();
    proc.panelFeed.clipFlag = true;
    step (0.016f);
    EXPECT_FALSE (proc.panelFeed.clipFlag.load());
    EXPECT_NEAR (p.glowLevelAt (clipGlow), 1.0f - std::exp (-0.64f), 1.0e-5f);

    run (0.272f, 0.016f); // 0.288 s after the clip
    EXPECT_EQ (p.glowLevelAt (clipGlow), 1.0f);
    run (0.032f, 0.016f);
    EXPECT_LT (p.glowLevelAt (clipGlow), 1.0f);

    // Clips in consecutive blocks keep it lit.
    for (int i = 0; i < 60; ++i)
    {
        proc.panelFeed.clipFlag = true;
        step (0.016f);
    }

    EXPECT_EQ (p.glowLevelAt (clipGlow), 1.0f);
}

TEST_F (PanelAnimationTest, EachStepRepaintsOnlyWhatChanged)
{
    auto& p = open();
    run (1.0f, 0.016f);

    // Nothing moves: nothing is repainted.
    repaints.clear();
    step (0.016f);
    EXPECT_TRUE (repaints.empty());

    // One voice sounds: only its lamp.
    proc.panelFeed.voiceLevel[2] = 0.25f;
    step (0.016f);
    EXPECT_EQ (repaints, std::vector<juce::Rectangle<int>>{lampArea (voice3)});

    // The left meter moves: only the left meter (and the still-rising lamp).
    proc.panelFeed.meterLevel[0] = 0.1f;
    repaints.clear();
    step (0.016f);
    EXPECT_EQ (std::count (repaints.begin(), repaints.end(), meterArea (0)), 1);
    EXPECT_EQ (std::count (repaints.begin(), repaints.end(), meterArea (1)), 0);

    // Switching the sync off lifts the delay-time knob's veil with one repaint of the knob.
    PanelTest::set (proc, "dlySync", 0.0f);
    proc.panelFeed.voiceLevel[2] = 0.0f;
    proc.panelFeed.meterLevel[0] = 0.0f;
    run (2.0f, 0.016f);
    EXPECT_FALSE (p.getDelayTimeKnob()->dimmed);

    PanelTest::set (proc, "dlySync", 1.0f);
    repaints.clear();
    step (0.016f);
    EXPECT_TRUE (p.getDelayTimeKnob()->dimmed);
    EXPECT_EQ (repaints, std::vector<juce::Rectangle<int>>{p.getDelayTimeKnob()->getBounds()});

    repaints.clear();
    step (0.016f);
    EXPECT_TRUE (repaints.empty());
}
