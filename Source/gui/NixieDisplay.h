#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

//==============================================================================
/** What the nixie tubes show: four digit tubes (a space is a dark tube), their decimal points
    (a point belongs to the digit after it) and the unit tube. */
struct NixieDisplay
{
    std::array<char, 4> glyphs{' ', ' ', ' ', ' '};
    std::array<bool, 4> points{false, false, false, false};

    /** -1 dark, 0 hertz, 1 kilohertz, 2 milliseconds, 3 percent, 4 decibels, 5 semitones. */
    int32_t unit = -1;

    /** Unit tube frames. */
    enum Unit : int32_t
    {
        none = -1,
        hertz = 0,
        kilohertz = 1,
        milliseconds = 2,
        percent = 3,
        decibels = 4,
        semitones = 5
    };

    /** The letters a digit tube shows besides the digits and the minus sign, in the order of their
        frames after the minus sign's. */
    static constexpr const char* tubeLetters = "ADINPQRSTUW";

    bool operator== (const NixieDisplay& other) const noexcept
    {
        return glyphs == other.glyphs && points == other.points && unit == other.unit;
    }

    bool operator!= (const NixieDisplay& other) const noexcept { return !operator== (other); }

    /** The text of a value with at most `decimals` decimals that fits the four tubes. */
    static juce::String number (float value, int decimals);

    /** Places a text right-aligned on the tubes, with the given unit. */
    static NixieDisplay fromText (const juce::String& text, int unit);

    /** A time in milliseconds. */
    static NixieDisplay millis (float ms);

    /** A fraction as a whole percentage. */
    static NixieDisplay percentOf (float fraction);

    /** A tempo in beats per minute with one decimal ("120.0"), the unit tube dark. */
    static NixieDisplay tempo (double bpm);

    /** The tubes as text, dark tubes as spaces and lit points as '.', for messages and tests. */
    juce::String toString() const;
};

/** True for the parameters whose value is a number of semitones (the pitch, its sweep, the bend range). */
bool measuredInSemitones (const juce::String& id);

/** The readout of a parameter, given its id, its value in real units and the tempo in beats per minute. */
NixieDisplay readoutFor (const juce::String& id, float value, double bpm);
