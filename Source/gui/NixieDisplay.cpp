/*
 * Turns parameter values into what four digit tubes and one unit tube can show. readoutFor picks
 * the unit and the number of decimals from the parameter's id, number shortens the value until its
 * digits fit, and fromText lays that text right-aligned on the tubes. Percentages and the short
 * names of choices go to fromText without passing through number. No state is kept between calls.
 */
#include "NixieDisplay.h"

#include "dsp/effects/EchoTime.h"

#include <cmath>

//==============================================================================
juce::String NixieDisplay::number (float value, int decimals)
{
    // NaN compares false here, so it counts as not negative and leaves through the size check
    // below as "9999".
    const auto negative = value < 0.0f;
    // The minus sign takes up a tube of its own, so a negative value has three left for digits.
    const auto budget = negative ? 3 : 4;
    const auto a = std::abs (value);

    // Nothing this large fits, and the integer conversion below would overflow.
    if (!(a < 1.0e9f))
        return negative ? "-999" : "9999";

    // Gives up one decimal at a time, rounding the full value anew each time. With two decimals
    // 123.456 becomes "123.46", five digits and too long, then "123.5", which fits.
    for (int d = decimals; d >= 0; --d)
    {
        const auto s = d > 0 ? juce::String ((double)a, d) : juce::String (juce::roundToInt (a));

        int digits = 0;
        bool nonZero = false;

        for (auto p = s.getCharPointer(); !p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c >= '0' && c <= '9')
            {
                ++digits;
                nonZero = nonZero || c != '0';
            }
        }

        // The sign is dropped when rounding leaves only zeros: -0.04 with one decimal reads "0.0",
        // not "-0.0". The point is not counted, since it shares a tube with a digit.
        if (digits <= budget)
            return negative && nonZero ? "-" + s : s;
    }

    // Reached when even the whole number is too long, as for 12345 or -1000.
    return negative ? "-999" : "9999";
}

NixieDisplay NixieDisplay::fromText (const juce::String& text, int unit)
{
    NixieDisplay result;
    result.unit = unit;

    std::array<char, 16> stored{};
    std::array<bool, 16> storedPoints{};
    int n = 0;
    bool afterPoint = false;

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;

        // A point takes no tube; it marks the next character stored. In "12.5" the mark lands on
        // the 5, and a point at the very end marks nothing.
        if (c == '.')
        {
            afterPoint = true;
            continue;
        }

        if (n < 16)
        {
            stored[(size_t)n] = (char)c;
            storedPoints[(size_t)n] = afterPoint;
            ++n;
        }

        afterPoint = false;
    }

    // Longer texts keep their last four stored characters. Shorter ones leave the left tubes dark:
    // "42" fills tubes 2 and 3.
    const auto shown = juce::jmin (n, 4);

    for (int k = 0; k < shown; ++k)
    {
        const auto tube = (size_t)(4 - shown + k);
        result.glyphs[tube] = stored[(size_t)(n - shown + k)];
        result.points[tube] = storedPoints[(size_t)(n - shown + k)];
    }

    return result;
}

NixieDisplay NixieDisplay::millis (float ms)
{
    // Three significant digits or more at every size: 5.25, 52.5 and 525.0 all fit the tubes.
    const auto decimals = ms < 10.0f ? 2 : (ms < 1000.0f ? 1 : 0);
    return fromText (number (ms, decimals), milliseconds);
}

NixieDisplay NixieDisplay::percentOf (float fraction)
{
    return fromText (juce::String (juce::roundToInt (fraction * 100.0f)), percent);
}

NixieDisplay NixieDisplay::tempo (double bpm)
{
    return fromText (number ((float)bpm, 1), none);
}

juce::String NixieDisplay::toString() const
{
    juce::String s;

    for (size_t k = 0; k < 4; ++k)
    {
        if (points[k])
            s << '.';

        s << juce::String::charToString ((juce::juce_wchar) (unsigned char)glyphs[k]);
    }

    static const char* const unitNames[] = {"Hz", "kHz", "ms", "%", "dB", "st"};
    // The names must stay in the order of the Unit values; a unit outside 0 to 5, such as none,
    // adds nothing.
    return unit >= 0 && unit <= 5 ? s + " " + unitNames[unit] : s;
}

bool measuredInSemitones (const juce::String& id)
{
    return id == "pitch" || id == "pitchAmt" || id == "bendRange";
}

NixieDisplay readoutFor (const juce::String& id, float value, double bpm)
{
    const auto decimalsFor = [] (float v) { return v < 10.0f ? 2 : (v < 1000.0f ? 1 : 0); };

    if (id == "zapTone" || id == "combFreq" || id == "fltCut" || id == "dlyColor" || id == "modRate" ||
        id == "vibRate")
    {
        // From 10000 up, whole hertz would need five tubes, so 12500 reads "12.50" in kilohertz.
        if (value >= 10000.0f)
            return NixieDisplay::fromText (NixieDisplay::number (value / 1000.0f, 2),
                                           NixieDisplay::kilohertz);

        return NixieDisplay::fromText (NixieDisplay::number (value, decimalsFor (value)),
                                       NixieDisplay::hertz);
    }

    if (id == "pitchTime" || id == "ampAtk" || id == "ampDec" || id == "dlyTime")
        return NixieDisplay::fromText (NixieDisplay::number (value, decimalsFor (value)),
                                       NixieDisplay::milliseconds);

    if (id == "dlyDiv")
    {
        // The division is shown as its length at the current tempo, as the echo will play it.
        const auto index = EchoTime::divisionIndex (value);
        // The lower limit of 1 keeps a missing tempo of 0 from dividing by zero. At 120 a beat
        // lasts 500 ms, so half a beat is 250 ms before the echo's limits apply.
        const auto beatMs = (float)(60000.0 / juce::jmax (bpm, 1.0));
        return NixieDisplay::millis (juce::jlimit (EchoTime::minMilliseconds, EchoTime::maxMilliseconds,
                                                   beatMs * (float)EchoTime::divisionBeats[index]));
    }

    if (id == "outGain")
        return NixieDisplay::fromText (NixieDisplay::number (value, 1), NixieDisplay::decibels);

    if (measuredInSemitones (id))
        return NixieDisplay::fromText (NixieDisplay::number (value, 1), NixieDisplay::semitones);

    if (id == "pitchCurve")
        return NixieDisplay::fromText (NixieDisplay::number (value, 2), NixieDisplay::none);

    // Choices by their short names, as far as the tubes' letters spell them.
    if (id == "wave")
    {
        static const char* const waves[] = {"SAW", "SQR", "TRI"};
        return NixieDisplay::fromText (waves[juce::jlimit (0, 2, juce::roundToInt (value))],
                                       NixieDisplay::none);
    }

    if (id == "sweepDir")
        return NixieDisplay::fromText (juce::roundToInt (value) > 0 ? "UP" : "DN", NixieDisplay::none);

    // Every id not matched above is read as a fraction, so a parameter in other units needs a
    // branch of its own before this line.
    return NixieDisplay::percentOf (value);
}
