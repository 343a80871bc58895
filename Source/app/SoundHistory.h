#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include "state/FactorySounds.h"

#include <functional>
#include <vector>

class QuorbitProcessor;

//==============================================================================
/** The undo history of the sound, kept by the framework's undo manager: one step for every gesture on
    a control (a drag, a click, a double-click reset, a burst of wheel notches on one control), one for
    every sound loaded and one for every reset. Undoing a load brings back the sound before it as it was,
    edits, name and all.

    Message thread only: gestures on other threads (a host's) are not recorded. */
class SoundHistory : private juce::AudioProcessorParameter::Listener
{
public:
    /** Everything that makes up the sound: each parameter's value in real units (in the host's order)
        and what the instrument knows of where it came from. */
    struct Snapshot
    {
        std::vector<float> values;
        int program = -1;
        SoundLabel label;
        std::vector<float> loadedValues;
    };

    explicit SoundHistory (QuorbitProcessor& processor);
    ~SoundHistory() override;

    /** Makes one step of a change to the whole sound: `change` loads or resets it. */
    void changeWholeSound (const juce::String& what, const std::function<void()>& change);

    bool undo();
    bool redo();
    bool canUndo() const { return undoManager.canUndo(); }
    bool canRedo() const { return undoManager.canRedo(); }

    /** What undo and redo would do, for menus ("" when nothing). */
    juce::String undoDescription() const { return undoManager.getUndoDescription(); }
    juce::String redoDescription() const { return undoManager.getRedoDescription(); }

    /** Wheel notches on one control closer together than this make one step. */
    static constexpr int burstMilliseconds = 700;

private:
    struct ParameterStep;
    struct SoundStep;

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override;

    QuorbitProcessor& processor;
    juce::UndoManager undoManager;
    std::vector<float> valueAtGestureStart;
    bool applying = false;
    int lastParameter = -1;
    juce::uint32 lastGestureEnd = 0;

    JUCE_DECLARE_NON_COPYABLE (SoundHistory)
};
