/*
 * Builds the panel's controls from the layout tables, then keeps its picture in step with values
 * the processor publishes in the feed. The constructor makes a control for each table row whose
 * parameter exists and runs one zero-length step. After that animate() limits the step rate and
 * calls tick(), which refreshes the readout, the animation, the lit buttons and the delay knob's
 * veil. Changes go through markDirty() as small areas, and painting draws only from the state the
 * last step left. Touching a dial or setting the tempo switches what the readout shows, through
 * state that the next step also reads.
 */
#include "BunkerPanel.h"

#include "PanelPainting.h"
#include "PanelVignette.h"
#include "app/PanelFeed.h"
#include "UiAssets.h"

#include <cmath>
#include <limits>

namespace
{
    /** The ids that the animation reads every step, looked up once. */
    enum Watched
    {
        combOnId,
        modOnId,
        dlyOnId,
        rvbOnId,
        dlySyncId,
        dlyDivId,
        combResId,
        dlyFbId,
        driveId,
        numWatched
    };

    // Listed in the order of Watched, because the enum value is the index into both this table and
    // the watched array. Swapping two names here would feed one parameter's value to another's
    // lamp logic without any compile error.
    constexpr const char* watchedIds[numWatched] = {"combOn", "modOn",   "dlyOn", "rvbOn", "dlySync",
                                                    "dlyDiv", "combRes", "dlyFb", "drive"};

    // Catches a change in the enum that the header's constant, which sizes the watched array, does
    // not follow.
    static_assert (numWatched == BunkerPanel::numWatchedParameters);

    /** A parameter's value in real units, 0 for an id the processor does not know. */
    float valueOf (const std::atomic<float>* value) noexcept
    {
        return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
    }
} // namespace

//==============================================================================
BunkerPanel::BunkerPanel (PanelFeed& panelFeed, PanelArt& artToUse)
    : tempo (panelFeed.reportedBpm), feed (panelFeed), art (artToUse)
{
    // The pointers are kept for the panel's life, so the feed and its parameters must outlive it.
    // An unknown id leaves a null entry, which valueOf() reads as 0.
    for (int w = 0; w < numWatched; ++w)
        watched[(size_t)w] = feed.parameters.getRawParameterValue (watchedIds[w]);

    // An opaque component gets nothing drawn behind it, so paint() has to cover the whole area.
    setOpaque (true);
    setBounds (getX(), getY(), panelWidth, panelHeight);

    for (const auto& row : UiAssets::toggles)
    {
        // A row without an id, or with one the processor does not know, gets no control; the same
        // holds for the button and dial tables below.
        auto* parameter = row.id != nullptr ? feed.parameters.getParameter (row.id) : nullptr;

        if (parameter == nullptr)
            continue;

        auto toggle = std::make_unique<ToggleControl> (art, *parameter, row.sprite, row.frameZeroValue);
        PanelLayout::place (*toggle, row);
        toggles.push_back (std::move (toggle));
    }

    for (const auto& row : UiAssets::buttons)
    {
        auto* parameter = row.id != nullptr ? feed.parameters.getParameter (row.id) : nullptr;

        if (parameter == nullptr)
            continue;

        auto button = std::make_unique<LitButtonControl> (art, *parameter, row.sprite);
        PanelLayout::place (*button, row);
        // The glow starts at its end value, so a button that is already on does not fade in when
        // the editor opens.
        button->glow = button->getValue() > 0.5f ? 1.0f : 0.0f;
        litButtons.push_back (std::move (button));
    }

    for (int i = 0; i < UiAssets::numDials; ++i)
    {
        const auto& row = UiAssets::dials[i];
        auto* parameter = row.id != nullptr ? feed.parameters.getParameter (row.id) : nullptr;

        if (parameter == nullptr)
            continue;

        const juce::String id (row.id);

        // The readout starts on this dial; without such a row it stays on row 0.
        if (id == "fltCut")
            readoutIndex = i;

        if (row.isSelector == 1)
        {
            auto selector =
                std::make_unique<SelectorControl> (art, *parameter, row.sprite, row.size, row.stepDegrees);
            PanelLayout::place (*selector, row);
            // The captured i is the row in the dial table, not a position in selectors or knobs.
            // Those differ as soon as a row is skipped or the other kind of dial comes before it.
            selector->onTouch = [this, i] { touchDial (i); };
            selectors.push_back (std::move (selector));
        }
        else
        {
            auto knob = std::make_unique<KnobControl> (art, *parameter, row.sprite, row.size);
            PanelLayout::place (*knob, row);
            knob->onTouch = [this, i] { touchDial (i); };

            // Taken before the move below empties the local pointer. The knobs vector owns the
            // object, whose address stays the same when the vector grows.
            if (id == "dlyTime")
                delayTimeKnob = knob.get();

            knobs.push_back (std::move (knob));
        }
    }

    forEachControl ([this] (ParamControl& c) { addAndMakeVisible (c); });

    addAndMakeVisible (nameplate);

    vignette = PanelVignette::make();

    // Opening the editor must not flash the note and MIDI lamps for events that came before it.
    animation.startCountingFrom (feed.noteOnCount.load (std::memory_order_relaxed),
                                 feed.midiEventCount.load (std::memory_order_relaxed));
    // A step of no length fills the tubes and the knob's veil before the first paint, without
    // moving any button's fade.
    tick (0.0f);
    lastTickMs = juce::Time::getMillisecondCounterHiRes();
}

BunkerPanel::~BunkerPanel() = default;

// Searches the controls in stacking order and keeps the first match; forEachControl() cannot stop
// early, so the null check guards against a later one replacing it.
ParamControl* BunkerPanel::findControl (const juce::String& id) const
{
    ParamControl* found = nullptr;

    forEachControl (
        [&] (ParamControl& c)
        {
            if (found == nullptr && c.getParameter().getParameterID() == id)
                found = &c;
        });

    return found;
}

void BunkerPanel::markDirty (juce::Rectangle<int> area)
{
    if (onRepaint)
        onRepaint (area);

    repaint (area);
}

// Points the readout at a row of the dial table. Touching the dial already shown does nothing,
// unless the tempo has taken its place.
void BunkerPanel::touchDial (int index)
{
    if (index == readoutIndex && !showingTempo)
        return;

    readoutIndex = index;
    showingTempo = false;
    readoutSourceIndex = -1; // the tubes show the dial again, even the one they showed before the tempo
    markDirty (captionArea());
    updateReadout();
}

void BunkerPanel::showTempo()
{
    if (!showingTempo)
    {
        showingTempo = true;
        // No tempo of 0 or more equals -1, so updateReadout() is sure to build the tempo text even
        // if the tempo is the same as when it was last shown.
        readoutTempo = -1.0;
        markDirty (captionArea());
    }

    updateReadout();
}

void BunkerPanel::updateReadout()
{
    if (showingTempo)
    {
        const auto bpm = tempo.get != nullptr ? tempo.get() : 0.0;

        if (bpm != readoutTempo)
        {
            readoutTempo = bpm;
            show (NixieDisplay::tempo (bpm));
        }

        return;
    }

    const auto* id = UiAssets::dials[readoutIndex].id;

    // A table row may have no id; the tubes then keep what they show.
    if (id == nullptr)
        return;

    if (readoutSourceIndex != readoutIndex)
    {
        readoutSourceIndex = readoutIndex;
        readoutSource = feed.parameters.getRawParameterValue (id);
        // NaN is unequal to everything, so the comparison below fails and the new dial is shown
        // even if its value equals the previous dial's.
        readoutValue = std::numeric_limits<float>::quiet_NaN();
    }

    // The tubes change only when the value (or, for a tempo division, the tempo) does, so a resting
    // readout costs two loads per step rather than a formatted text.
    const auto value = valueOf (readoutSource);
    const auto bpm = feed.effectiveBpm.load (std::memory_order_relaxed);

    if (value == readoutValue && bpm == readoutBpm)
        return;

    readoutValue = value;
    readoutBpm = bpm;
    show (readoutFor (id, value, bpm));
}

// Compares the new text with the shown one tube by tube, so going from 120 to 121 repaints just
// the tubes whose glyph or point differs. The old text must stay in readout until those
// comparisons are done.
void BunkerPanel::show (const NixieDisplay& next)
{
    if (next == readout)
        return;

    for (int k = 0; k < 4; ++k)
        if (next.glyphs[(size_t)k] != readout.glyphs[(size_t)k] ||
            next.points[(size_t)k] != readout.points[(size_t)k])
            markDirty (tubeArea (k));

    if (next.unit != readout.unit)
        markDirty (unitArea());

    readout = next;
}

//==============================================================================
void BunkerPanel::animate()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // At 60 Hz blanks come about 16.7 ms apart and each one steps; at 120 Hz they come 8.3 ms
    // apart, so every second one does. A clock that has gone backwards steps too, rather than
    // blocking the animation until it catches up.
    if (now - lastTickMs < animationStepMs && now >= lastTickMs)
        return;

    // A gap of 250 ms counts as 0.1 s, so fades do not jump after a stall, and a negative gap
    // counts as 0.
    const auto dt = juce::jlimit (0.0, 0.1, (now - lastTickMs) * 0.001);
    lastTickMs = now;
    tick ((float)dt);
}

// Gathers one step's inputs. Call it once per step, since it also clears the clip flag. The values
// are loaded one by one, so they need not all stem from the same moment.
PanelAnimation::Inputs BunkerPanel::takeInputs()
{
    PanelAnimation::Inputs in;
    in.blockCounter = feed.blockCounter.load (std::memory_order_relaxed);
    in.blockSeconds = feed.blockSeconds.load (std::memory_order_relaxed);

    for (size_t i = 0; i < in.meterLevel.size(); ++i)
        in.meterLevel[i] = feed.meterLevel[i].load (std::memory_order_relaxed);

    static_assert (PanelFeed::numVoices == PanelLamp::voice8 - PanelLamp::voice1 + 1, "one lamp per voice");

    for (size_t v = 0; v < in.voiceLevel.size(); ++v)
        in.voiceLevel[v] = feed.voiceLevel[v].load (std::memory_order_relaxed);

    in.noteOnCount = feed.noteOnCount.load (std::memory_order_relaxed);
    in.midiEventCount = feed.midiEventCount.load (std::memory_order_relaxed);
    // Reading and clearing in one operation means a clip reported in between is not lost: it shows
    // up either now or in the next step.
    in.clipped = feed.clipFlag.exchange (false);
    in.modPhase = feed.modPhase.load (std::memory_order_relaxed);
    in.reportedBpm = feed.reportedBpm.load (std::memory_order_relaxed);
    in.delaySeconds = feed.delaySeconds.load (std::memory_order_relaxed);
    in.ppqPosition = feed.ppqPosition.load (std::memory_order_relaxed);
    in.isPlaying = feed.isPlaying.load (std::memory_order_relaxed);

    std::array<float, numWatched> values{};

    for (size_t w = 0; w < values.size(); ++w)
        values[w] = valueOf (watched[w]);

    in.combOn = values[combOnId] > 0.5f;
    in.modOn = values[modOnId] > 0.5f;
    in.delayOn = values[dlyOnId] > 0.5f;
    in.reverbOn = values[rvbOnId] > 0.5f;
    in.delaySync = values[dlySyncId] > 0.5f;
    in.delayDivision = values[dlyDivId];
    in.combResonance = values[combResId];
    in.delayFeedback = values[dlyFbId];
    in.drive = values[driveId];
    return in;
}

void BunkerPanel::tick (float dt)
{
    updateReadout();

    for (const auto& area : animation.step (takeInputs(), dt))
        markDirty (area);

    fadeLitButtons (dt);

    // The delay time does nothing while the echo follows the tempo, so its knob is veiled.
    const auto dlySync = valueOf (watched[dlySyncId]) > 0.5f;

    // Compared with the stored state, so the knob is repainted only when sync switches. The
    // pointer is null if the delay time has no knob.
    if (delayTimeKnob != nullptr && delayTimeKnob->dimmed != dlySync)
    {
        delayTimeKnob->dimmed = dlySync;
        markDirty (delayTimeKnob->getBounds());
    }
}

void BunkerPanel::fadeLitButtons (float dt)
{
    // Lit buttons fade like the lamps, but a step of no length leaves them where they are.
    for (auto& button : litButtons)
    {
        const auto t = button->getValue() > 0.5f ? 1.0f : 0.0f;
        const auto old = button->glow;

        if (old == t)
            continue;

        // The glow is stored even when the change is too small to draw. A move of more than 0.002
        // repaints, and so does arriving at the end value, so the last drawn state is exactly on
        // or off.
        const auto next = PanelAnimation::fade (old, t, dt);
        button->glow = next;

        if (std::abs (next - old) > 0.002f || next == t)
            markDirty (button->getBounds());
    }
}

//==============================================================================
void BunkerPanel::paint (juce::Graphics& g)
{
    // While the tempo is shown, its own caption frame replaces the dial's row number.
    PanelPainting::paint (g, art, showingTempo ? UiAssets::tempoCaptionFrame : readoutIndex, readout,
                          animation);
}

void BunkerPanel::paintOverChildren (juce::Graphics& g)
{
    PanelVignette::draw (g, vignette, panelWidth, panelHeight);
}

//==============================================================================
void BunkerPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The tempo is offered the wheel only over the readout; if it declines, the base class passes
    // the event on to the parent.
    if (readoutArea().contains (e.getPosition()) && tempo.wheelMoved (e, wheel))
        showTempo();
    else
        juce::Component::mouseWheelMove (e, wheel);
}

void BunkerPanel::mouseDown (const juce::MouseEvent& e)
{
    if (readoutArea().contains (e.getPosition()) && tempo.pressed (e))
        showTempo();
}

void BunkerPanel::mouseDrag (const juce::MouseEvent& e)
{
    // The position is not checked here, so a drag begun on the readout can go on after the mouse
    // has left it.
    if (tempo.dragged (e))
        showTempo();
}

void BunkerPanel::mouseUp (const juce::MouseEvent&)
{
    tempo.released();
}

juce::String BunkerPanel::getTooltip()
{
    return tooltipAt (getMouseXYRelative());
}

juce::String BunkerPanel::tooltipAt (juce::Point<int> position) const
{
    return readoutArea().contains (position) ? tempo.tooltip() : juce::String();
}
