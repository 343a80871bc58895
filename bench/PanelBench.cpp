// The panel's message-thread cost: one 16 ms animation step followed by painting exactly the areas that
// step asked to repaint, into an image at the editor's scale, as the window would. Idle (nothing moves,
// nothing is painted) and with eight voices sounding (voice lamps, meters, note and MIDI flashes move).

#include <benchmark/benchmark.h>

#include "app/PluginEditor.h"
#include "app/PluginProcessor.h"

#include <cmath>

namespace
{
    /** The framework as a host has it: message manager, desktop, fonts. Set up once for all runs. */
    void ensureFramework()
    {
        static const juce::ScopedJuceInitialiser_GUI framework;
    }

    struct PanelRig
    {
        explicit PanelRig (float scaleToUse) : scale (scaleToUse)
        {
            panel.onRepaint = [this] (juce::Rectangle<int> area) { dirty.add (area); };

            // Fill the art's cache the way an opened window would, and settle every fade.
            paint (panel.getLocalBounds());
            for (int i = 0; i < 120; ++i)
                panel.tick (0.016f);
            dirty.clear();
        }

        /** Paints the given panel areas (with their children and the vignette) at the rig's scale. */
        void paint (const juce::RectangleList<int>& areas)
        {
            if (areas.isEmpty())
                return;

            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            g.reduceClipRegion (areas);
            panel.paintEntireComponent (g, false);
        }

        /** Moves the published values as eight ringing voices would, one block per step. */
        void playEightVoices (int step)
        {
            for (int v = 0; v < QuorbitProcessor::numVoices; ++v)
                proc.panelFeed.voiceLevel[(size_t)v] =
                    0.35f + 0.3f * std::sin (0.21f * (float)step + (float)v);

            const auto ms = 0.12f + 0.1f * std::sin (0.05f * (float)step);
            proc.panelFeed.meterLevel[0] = ms;
            proc.panelFeed.meterLevel[1] = ms * 0.8f;
            proc.panelFeed.blockCounter += 1;
            proc.panelFeed.blockSeconds = 0.0053f;

            if (step % 8 == 0)
            {
                proc.panelFeed.noteOnCount += 1;
                proc.panelFeed.midiEventCount += 2;
            }
        }

        const float scale;
        QuorbitProcessor proc;
        juce::SharedResourcePointer<PanelArt> art;
        BunkerPanel panel{proc.panelFeed, *art};
        juce::Image image{juce::Image::ARGB, juce::roundToInt (1280 * scale), juce::roundToInt (860 * scale),
                          true};
        juce::RectangleList<int> dirty;
    };

    void stepAndPaint (benchmark::State& state, bool playing)
    {
        ensureFramework();
        PanelRig rig ((float)state.range (0));
        int step = 0;
        int64_t paintedPixels = 0;

        for (auto _ : state)
        {
            if (playing)
                rig.playEightVoices (step++);

            rig.panel.tick (0.016f);
            rig.paint (rig.dirty);
            for (const auto& r : rig.dirty)
                paintedPixels += (int64_t)r.getWidth() * r.getHeight();

            rig.dirty.clear();
        }

        // Seconds of panel animation (16 ms per step) done per CPU second.
        state.counters["realtime_factor"] =
            benchmark::Counter (0.016 * (double)state.iterations(), benchmark::Counter::kIsRate);
        state.counters["dirtyPx/step"] =
            benchmark::Counter ((double)paintedPixels / (double)state.iterations());
    }

    void BM_PanelStepIdle (benchmark::State& state)
    {
        stepAndPaint (state, false);
    }
    void BM_PanelStepEightVoices (benchmark::State& state)
    {
        stepAndPaint (state, true);
    }

    /** For comparison: repainting the whole panel, as a window without per-element repaints would. */
    void BM_PanelPaintWhole (benchmark::State& state)
    {
        ensureFramework();
        PanelRig rig ((float)state.range (0));
        const juce::RectangleList<int> whole (rig.panel.getLocalBounds());

        for (auto _ : state)
            rig.paint (whole);
    }
} // namespace

BENCHMARK (BM_PanelStepIdle)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PanelStepEightVoices)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PanelPaintWhole)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
