#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "NixieDisplay.h"
#include "PanelAnimation.h"
#include "PanelArt.h"
#include "PanelControls.h"
#include "PanelLayout.h"
#include "ReadoutTempo.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct PanelFeed;

//==============================================================================
/** The panel: the 1280 x 860 picture of the unit with every control in its place, its lamps,
    meters and tube glows animated from the processor's published values, and the nixie readout
    of the last touched dial, or of the instrument's own tempo while and after it is set there (see
    ReadoutTempo) until a dial is touched again.

    The animation steps with the vertical blank of the window that shows the panel (at most one step
    in animationStepMs), the rhythm in which the window repaints anyway: an idle panel adds no timer
    and no wake-ups of its own, and repaints nothing. */
class BunkerPanel : public juce::Component, public juce::TooltipClient
{
public:
    /** Builds every control from the layout tables and starts the animation. */
    BunkerPanel (PanelFeed& feed, PanelArt& art);

    /** Stops the animation before anything is taken down. */
    ~BunkerPanel() override;

    /** Draws the background, the readout, the meters, the glows and the lamps. */
    void paint (juce::Graphics& g) override;

    /** Draws the vignette over everything, controls included. */
    void paintOverChildren (juce::Graphics& g) override;

    /** Over the readout, Ctrl with the wheel or a drag sets the instrument's own tempo; anything else
        does what it did before (the wheel goes on to the parent). */
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** The tip where the mouse is (see tooltipAt). */
    juce::String getTooltip() override;

    /** The tip at a point of the panel: over the readout, the tempo and how to set it while it can be
        set there; elsewhere nothing. */
    juce::String tooltipAt (juce::Point<int> position) const;

    /** The instrument's own tempo as the readout sets it; the editor connects it to the processor. */
    ReadoutTempo tempo;

    /** One animation step covering dt seconds. */
    void tick (float dt);

    /** Brings the nixie tubes up to date, repainting only the tubes that change. */
    void updateReadout();

    /** One animation step for the time passed since the previous one (at most 0.1 s), unless that
        was less than animationStepMs ago. Called at every vertical blank of the panel's window. */
    void animate();

    /** The shortest time between two animation steps, in milliseconds: about sixty steps a second
        on a 60 Hz display, every other blank of a faster one. */
    static constexpr double animationStepMs = 12.0;

    /** Observes every area the panel asks to be repainted, in panel coordinates. */
    std::function<void (juce::Rectangle<int>)> onRepaint;

    /** Brightness of lamp 1 to 17 (entry 0 has no lamp; see PanelLamp). */
    float lampLevelAt (int lamp) const noexcept { return animation.lampLevelAt (lamp); }

    /** Brightness of tube glow 0 to 3 (MIDI, sync, clip, overload; see PanelGlow). */
    float glowLevelAt (int glow) const noexcept { return animation.glowLevelAt (glow); }

    /** Sprite frame of the left (0) or right (1) meter. */
    int needleFrameAt (int meter) const noexcept { return animation.needleFrameAt (meter); }

    /** Needle angle of the left (0) or right (1) meter, in degrees. */
    float needleAngleAt (int meter) const noexcept { return animation.needleAngleAt (meter); }

    /** Seconds left of the delay lamp's beat flash; the flash is running while this is above 0. */
    float delayFlashLeft() const noexcept { return animation.delayFlashLeft(); }

    /** What the tubes show. */
    const NixieDisplay& getReadout() const noexcept { return readout; }

    /** The dial index (row of the dial table) the readout shows, or showed before the tempo. */
    int getReadoutIndex() const noexcept { return readoutIndex; }

    /** True while the readout shows the instrument's own tempo rather than a dial. */
    bool showsTempo() const noexcept { return showingTempo; }

    /** The control bound to a parameter id, or null. */
    ParamControl* findControl (const juce::String& id) const;

    /** The knob bound to the delay time, or null. */
    KnobControl* getDelayTimeKnob() const noexcept { return delayTimeKnob; }

    /** The vignette overlay. */
    const juce::Image& getVignette() const noexcept { return vignette; }

    /** The panel's size in logical pixels (the layout tables' panel size; a test holds them equal). */
    static constexpr int panelWidth = 1280, panelHeight = 1000;

    /** Areas of the panel, in panel coordinates (see PanelLayout). */
    static juce::Rectangle<int> captionArea() { return PanelLayout::captionArea(); }
    static juce::Rectangle<int> tubeArea (int tube) { return PanelLayout::tubeArea (tube); }
    static juce::Rectangle<int> unitArea() { return PanelLayout::unitArea(); }
    static juce::Rectangle<int> readoutArea() { return PanelLayout::readoutArea(); }
    static juce::Rectangle<int> glowArea (int glow) { return PanelLayout::glowArea (glow); }

    /** How many ids the animation reads at every step. */
    static constexpr int numWatchedParameters = 9;

private:
    void markDirty (juce::Rectangle<int> area);
    void touchDial (int index);
    void showTempo();
    void show (const NixieDisplay& next);
    PanelAnimation::Inputs takeInputs();
    void fadeLitButtons (float dt);

    /** Calls f with every control, in the order they stack: levers, lit buttons, selectors, knobs. */
    template <typename Function> void forEachControl (Function&& f) const
    {
        for (auto& c : toggles)
            f (*c);

        for (auto& c : litButtons)
            f (*c);

        for (auto& c : selectors)
            f (*c);

        for (auto& c : knobs)
            f (*c);
    }

    PanelFeed& feed;
    PanelArt& art;

    std::vector<std::unique_ptr<KnobControl>> knobs;
    std::vector<std::unique_ptr<SelectorControl>> selectors;
    std::vector<std::unique_ptr<ToggleControl>> toggles;
    std::vector<std::unique_ptr<LitButtonControl>> litButtons;
    NameplateLink nameplate;
    KnobControl* delayTimeKnob = nullptr;

    int32_t readoutIndex = 0;
    bool showingTempo = false;
    NixieDisplay readout;

    // The values the readout was last made from: the tubes are worked out again only when one changes.
    int32_t readoutSourceIndex = -1;
    const std::atomic<float>* readoutSource = nullptr;
    float readoutValue = 0.0f;
    double readoutBpm = 0.0;
    double readoutTempo = 0.0;

    std::array<const std::atomic<float>*, numWatchedParameters> watched{};

    PanelAnimation animation;

    juce::Image vignette;
    double lastTickMs = 0.0;

    // Last, so that it is taken down first: no step can run on a half-destroyed panel.
    juce::VBlankAttachment vblank{this, [this] { animate(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BunkerPanel)
};
