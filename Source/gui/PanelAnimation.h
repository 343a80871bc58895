#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

//==============================================================================
/** The panel's lamps, numbered as the layout tables list their sprites (UiAssets::lampSprites);
    entry 0 has no lamp. */
namespace PanelLamp
{
    enum Index : int
    {
        voice1 = 1, // one lamp per voice, voice1 to voice8
        voice8 = 8,
        note = 9,          // flashes at every note-on
        combOverload = 10, // blinks while the comb's resonance runs past 1
        combOn = 11,
        lfo = 12, // follows the modulation's LFO
        modOn = 13,
        delayBeat = 14, // flashes on the echo's beat
        delayOn = 15,
        delayOverload = 16, // blinks while the echo's feedback runs past 1
        reverbOn = 17,
        count = 18
    };
}

/** The four tube glows over the readout. */
namespace PanelGlow
{
    enum Index : int
    {
        midi = 0,     // any MIDI event
        sync = 1,     // the echo follows a tempo
        clip = 2,     // the output clipped
        overload = 3, // comb or echo past 1, or the drive high
        count = 4
    };
}

//==============================================================================
/** The panel's moving parts as one plain step: from what the processor publishes and the switches
    the panel watches, it moves the meter needles (a damped spring chasing the VU angle), fades the
    lamps and the tube glows, runs the note, MIDI, clip and beat flashes, and answers with the areas
    whose picture changed. It reads nothing itself and draws nothing. */
class PanelAnimation
{
public:
    /** What one step reads. */
    struct Inputs
    {
        int32_t blockCounter = 0;  // audio blocks rendered so far: without new ones the feed is stale
        float blockSeconds = 0.0f; // length of the last block
        std::array<float, 2> meterLevel{};
        std::array<float, PanelLamp::voice8> voiceLevel{};
        int32_t noteOnCount = 0;
        int32_t midiEventCount = 0;
        bool clipped = false;      // the output clipped since the previous step
        float modPhase = 0.0f;     // the LFO's phase, 0 to 1
        double reportedBpm = 0.0;  // the host's tempo, 0 without one
        float delaySeconds = 0.0f; // the echo's time
        double ppqPosition = 0.0;
        bool isPlaying = false;

        bool combOn = false, modOn = false, delayOn = false, reverbOn = false, delaySync = false;
        float delayDivision = 0.0f, combResonance = 0.0f, delayFeedback = 0.0f, drive = 0.0f;
    };

    /** The areas one step changed, in panel coordinates, in the order they changed. */
    struct Repaints
    {
        std::array<juce::Rectangle<int>, 2 + PanelLamp::count + PanelGlow::count> areas{};
        int count = 0;

        void add (juce::Rectangle<int> area) noexcept { areas[(size_t)count++] = area; }
        const juce::Rectangle<int>* begin() const noexcept { return areas.data(); }
        const juce::Rectangle<int>* end() const noexcept { return areas.data() + count; }
    };

    /** Counts note-ons and MIDI events from the given counts on, so that what came before flashes
        nothing. */
    void startCountingFrom (int32_t noteOnCount, int32_t midiEventCount) noexcept;

    /** One step covering dt seconds. */
    Repaints step (const Inputs& in, float dt);

    /** A level moved towards its target over dt seconds: up in riseTime, down in fallTime, snapped
        onto the target once within snapDistance. */
    static float fade (float level, float target, float dt) noexcept;

    /** Brightness of lamp 1 to 17. */
    float lampLevelAt (int lamp) const noexcept { return lampLevel[(size_t)lamp]; }

    /** Brightness of tube glow 0 to 3. */
    float glowLevelAt (int glow) const noexcept { return glowLevel[(size_t)glow]; }

    /** Sprite frame of the left (0) or right (1) meter. */
    int needleFrameAt (int meter) const noexcept { return needleFrame[(size_t)meter]; }

    /** Needle angle of the left (0) or right (1) meter, in degrees. */
    float needleAngleAt (int meter) const noexcept { return needleAngle[(size_t)meter]; }

    /** Seconds left of the delay lamp's beat flash. */
    float delayFlashLeft() const noexcept { return delayFlash; }

    static constexpr float riseTime = 0.025f;
    static constexpr float fallTime = 0.07f;
    static constexpr float snapDistance = 0.004f;

private:
    bool smoothLevel (float& level, float target, float dt) const noexcept;
    void stepNeedles (const Inputs& in, bool fresh, float dt, Repaints& repaints);
    void stepDelayFlash (const Inputs& in, float dt);

    std::array<float, PanelLamp::count> lampLevel{};
    std::array<float, PanelGlow::count> glowLevel{};
    int32_t lastNoteOnCount = 0;
    int32_t lastMidiEventCount = 0;
    float noteFlash = 0.0f;
    float midiFlash = 0.0f;
    float clipHold = 0.0f;
    float delayFlash = 0.0f;
    double elapsed = 0.0;
    double delayPhase = 0.0;
    int64_t lastBeatIndex = 0;
    int32_t lastBlockCounter = 0;
    float blockAge = 0.0f;
    std::array<float, 2> needleAngle{restAngle(), restAngle()};
    std::array<float, 2> needleVelocity{0.0f, 0.0f};
    std::array<int32_t, 2> needleFrame{0, 0};

    static float restAngle() noexcept;
};
