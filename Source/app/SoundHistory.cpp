/*
 * Turns edits to the sound into undoable steps on one juce::UndoManager. A control's gesture
 * arrives through the parameter listener and becomes a ParameterStep holding its values before and
 * after; a load or reset runs inside changeWholeSound and becomes a SoundStep holding two
 * snapshots. Both kinds are recorded after the change has been made. While a step or
 * changeWholeSound is altering parameters, the shared applying flag is set, so the gestures this
 * raises are not recorded as new edits.
 */
#include "SoundHistory.h"

#include "PluginProcessor.h"

#include <utility>

//==============================================================================
/** A control moved from one value to another. */
struct SoundHistory::ParameterStep : juce::UndoableAction
{
    ParameterStep (SoundHistory& h, int i, float from, float to) : history (h), index (i), before (from), after (to) {}

    // The move has happened when the step is recorded; only a redo makes it again.
    bool perform() override { return std::exchange (recorded, false) || set (after); }
    bool undo() override { return set (before); }
    int getSizeInUnits() override { return 1; }

    // Wheel notches on one control in a burst merge into one move.
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        if (auto* step = dynamic_cast<ParameterStep*> (next); step != nullptr && step->index == index)
            return new ParameterStep (history, index, before, step->after);
        return nullptr;
    }

    bool set (float real)
    {
        auto* parameter = history.processor.parameters.all()[(size_t)index];
        const juce::ScopedValueSetter<bool> applying (history.applying, true);
        // The value in real units exactly as it was, not as it comes back from its normalised form.
        parameter->beginChangeGesture();
        parameter->setRealValueNotifyingHost (real);
        parameter->endChangeGesture();
        return true;
    }

    SoundHistory& history;
    const int index;
    const float before, after;
    bool recorded = true;
};

/** The whole sound changed: a load or a reset. */
struct SoundHistory::SoundStep : juce::UndoableAction
{
    SoundStep (SoundHistory& h, Snapshot from, Snapshot to) : history (h), before (std::move (from)), after (std::move (to)) {}

    bool perform() override { return std::exchange (recorded, false) || restore (after); }
    bool undo() override { return restore (before); }
    // Counts towards the manager's limit of 30000 units, so long snapshots use it up faster than
    // single moves; the 200 newest transactions stay even beyond it.
    int getSizeInUnits() override { return (int)before.values.size(); }

    bool restore (const Snapshot& snapshot)
    {
        const juce::ScopedValueSetter<bool> applying (history.applying, true);
        history.processor.restoreSnapshot (snapshot);
        return true;
    }

    SoundHistory& history;
    const Snapshot before, after;
    bool recorded = true;
};

//==============================================================================
SoundHistory::SoundHistory (QuorbitProcessor& p) : processor (p), undoManager (30000, 200)
{
    for (auto* parameter : processor.parameters.all())
    {
        valueAtGestureStart.push_back (parameter->get());
        parameter->addListener (this);
    }
}

SoundHistory::~SoundHistory()
{
    for (auto* parameter : processor.parameters.all())
        parameter->removeListener (this);
}

void SoundHistory::parameterGestureChanged (int index, bool starting)
{
    // Gestures raised by set() or a snapshot being restored end here.
    if (applying || !juce::MessageManager::existsAndIsCurrentThread())
        return;

    const auto& all = processor.parameters.all();
    if (!juce::isPositiveAndBelow (index, (int)all.size()))
        return;

    const auto value = all[(size_t)index]->get();

    if (starting)
    {
        // Kept per control, so overlapping gestures on two controls don't mix their starting
        // values.
        valueAtGestureStart[(size_t)index] = value;
        return;
    }

    const auto before = valueAtGestureStart[(size_t)index];
    if (before == value)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    // Measured from the end of one gesture to the end of the next: ends at 1000 and 1600 ms are
    // 600 apart and make a burst, 1000 and 1700 don't. The unsigned subtraction stays right when
    // the counter wraps.
    const auto burst = index == lastParameter && now - lastGestureEnd < (juce::uint32)burstMilliseconds;

    if (!burst)
        undoManager.beginNewTransaction (all[(size_t)index]->getName (64));

    undoManager.perform (new ParameterStep (*this, index, before, value));
    lastParameter = index;
    lastGestureEnd = now;
}

void SoundHistory::changeWholeSound (const juce::String& what, const std::function<void()>& change)
{
    auto before = processor.takeSnapshot();
    {
        const juce::ScopedValueSetter<bool> changing (applying, true);
        change();
    }
    auto after = processor.takeSnapshot();

    // Without a new transaction the step would join the previous one and be undone with it.
    undoManager.beginNewTransaction (what);
    undoManager.perform (new SoundStep (*this, std::move (before), std::move (after)));
    // A gesture straight after this must open its own transaction, even on the control moved last.
    lastParameter = -1;
}

bool SoundHistory::undo()
{
    lastParameter = -1;
    return undoManager.undo();
}

bool SoundHistory::redo()
{
    // As in undo(), no later gesture may join a burst from before this call.
    lastParameter = -1;
    return undoManager.redo();
}
