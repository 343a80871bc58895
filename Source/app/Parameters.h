#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

/** The ids of the 42 parameters, as hosts and saved states know them, in the order hosts see them:
    X (id) for each. This is the one place an id is written; the code names a parameter through
    ParamId, and the processor builds its references from this list. */
#define QUORBIT_PARAMETER_IDS(X)                                                                             \
    X (wave)                                                                                                 \
    X (pitch)                                                                                                \
    X (pitchAmt) X (pitchTime) X (pitchCurve) X (zapAmt) X (zapTone) X (ampAtk) X (ampDec) X (drive)         \
        X (subOn) X (sub2On) X (subLevel) X (combOn) X (combMix) X (combFreq) X (combRes) X (combDamp)       \
            X (combTrack) X (fltType) X (fltCut) X (fltRes) X (fltTrack) X (modOn) X (modMode) X (modRate)   \
                X (modDepth) X (modMix) X (dlyOn) X (dlySync) X (dlyDiv) X (dlyTime) X (dlyFb) X (dlyColor)  \
                    X (dlyWow) X (dlyMix) X (rvbOn) X (rvbMix) X (rvbSize) X (rvbDecay) X (rvbMetal)         \
                        X (outGain) X (bendRange) X (vibRate) X (hold) X (sweepDir) X (velSweep)

/** The parameters' ids by name. */
namespace ParamId
{
#define QUORBIT_PARAMETER_ID(id) inline constexpr const char* id = #id;
    QUORBIT_PARAMETER_IDS (QUORBIT_PARAMETER_ID)
#undef QUORBIT_PARAMETER_ID
} // namespace ParamId

/** The value-to-text rules that hosts and tooltips show for the float parameters. */
namespace ParamText
{
    juce::String percent (float v);
    juce::String time (float ms);
    juce::String frequency (float hz);
    juce::String semitones (float st);
    juce::String decibels (float db);
    juce::String plain (float v);
    juce::String rate (float hz);
} // namespace ParamText

/** One of the instrument's parameters: its value in real units lives in one atomic, which the audio
    thread reads directly.

    Hosts and wrappers hand values in through setValue, and a host's automation bug can hand in NaN or
    an infinity. Such a value is ignored: the parameter keeps its last good value, so nothing that is
    not a number ever reaches the sound, the panel or a saved state. */
class InstrumentParameter : public juce::RangedAudioParameter
{
public:
    InstrumentParameter (const char* id, const juce::String& name, juce::NormalisableRange<float> range,
                         float defaultValue, int versionHint = 1);

    /** The value in real units (any thread). */
    float get() const noexcept { return value.load (std::memory_order_relaxed); }

    /** The atomic the value lives in, for the audio thread's reads. */
    const std::atomic<float>* getRawValue() const noexcept { return &value; }

    /** Sets the value in real units as it is, clamped to the range: a default or a factory sound's value
        is then held exactly, not as it comes back from its normalised form. Tells nobody; any thread. */
    void setRealValue (float v) noexcept;

    /** Sets the value in real units as setRealValue does, then tells the listeners (the host's wrapper
        and the panel) of it. Message thread, or a host's thread that loads a state. */
    void setRealValueNotifyingHost (float v);

    /** The default in real units. */
    float getDefaultRealValue() const noexcept { return defaultValue; }

    float getValue() const override;
    void setValue (float normalised) override;
    float getDefaultValue() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    const juce::NormalisableRange<float> range;

    /** Counts every change of the value on the given counter (which outlives the parameter), after the
        new value is stored: a reader that sees the count move sees the value that moved it. */
    void countChangesOn (std::atomic<uint32_t>& counter) noexcept { changes = &counter; }

private:
    void store (float v) noexcept;

    std::atomic<float> value;
    const float defaultValue;
    std::atomic<uint32_t>* changes = nullptr;
};

/** A continuous control, shown with its unit by a text rule. */
class FloatParameter final : public InstrumentParameter
{
public:
    using TextRule = juce::String (*) (float);

    FloatParameter (const char* id, const juce::String& name, float min, float max, float skew,
                    float defaultValue, TextRule rule, float interval = 0.0f, int versionHint = 1);

    juce::String getText (float normalised, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

private:
    const TextRule rule;
};

/** An on/off switch, stored as 0 or 1. */
class SwitchParameter final : public InstrumentParameter
{
public:
    SwitchParameter (const char* id, const juce::String& name, bool defaultValue);

    bool isOn() const noexcept { return get() >= 0.5f; }

    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    juce::String getText (float normalised, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
};

/** A choice among named positions, stored as the chosen index. */
class ChoiceParameter final : public InstrumentParameter
{
public:
    ChoiceParameter (const char* id, const juce::String& name, const juce::StringArray& labels,
                     int defaultIndex, int versionHint = 1);

    int getIndex() const noexcept { return juce::roundToInt (get()); }

    int getNumSteps() const override { return choices.size(); }
    bool isDiscrete() const override { return true; }
    juce::String getText (float normalised, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    const juce::StringArray choices;
};

/** The instrument's 47 parameters, added to the processor in the order the host sees them, and
    found by id. The first 42 carry version hint 1; the playing controls added after them (bend range,
    vibrato rate, hold, sweep direction, velocity to sweep) carry 2, so hosts keep the first 42 where
    they were. Nothing here runs on a timer or on the message thread: a host may create and free
    instances on any thread. */
class QuorbitParameters
{
public:
    explicit QuorbitParameters (juce::AudioProcessor& processor);

    /** The parameter with this id, or nullptr. */
    InstrumentParameter* getParameter (juce::StringRef id) const noexcept;

    /** The atomic holding the value in real units of the parameter with this id, or nullptr. */
    const std::atomic<float>* getRawParameterValue (juce::StringRef id) const noexcept;

    /** Every parameter, in the host's order. */
    const std::vector<InstrumentParameter*>& all() const noexcept { return list; }

    /** How many times any value has changed so far (wrapping). The audio thread reads the values
        again only when this moved since its last look (any thread). */
    uint32_t changeCount() const noexcept { return changes.load (std::memory_order_acquire); }

private:
    std::vector<InstrumentParameter*> list;
    std::atomic<uint32_t> changes{0};
};
