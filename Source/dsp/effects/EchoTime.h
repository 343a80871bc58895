#pragma once

/** The echo's time rules, shared by the echo and by the panel that shows and flashes its time. */
namespace EchoTime
{
    /** The number of delay divisions. */
    inline constexpr int numDivisions = 9;

    /** Lengths in quarter notes of the delay divisions, in dlyDiv choice order:
        "1/32", "1/16", "1/8T", "1/16D", "1/8", "1/4T", "1/8D", "1/4", "1/2". */
    inline constexpr double divisionBeats[numDivisions] = {0.125,     0.25, 1.0 / 3.0, 0.375, 0.5,
                                                           2.0 / 3.0, 0.75, 1.0,       2.0};

    /** The division a dlyDiv value picks: its whole part, held to the divisions (a value that is not a
        number picks the first). A host may hand the choice a value between two divisions; the echo and
        the panel then agree on the one that plays. */
    inline int divisionIndex (float dlyDiv) noexcept
    {
        return dlyDiv > 0.0f
                   ? (dlyDiv < (float)(numDivisions - 1) ? static_cast<int> (dlyDiv) : numDivisions - 1)
                   : 0;
    }

    /** The shortest and longest time the echo plays, in seconds. */
    inline constexpr float minSeconds = 0.02f;
    inline constexpr float maxSeconds = 2.4f;

    /** The same limits in milliseconds, as the readout shows them. */
    inline constexpr float minMilliseconds = minSeconds * 1000.0f;
    inline constexpr float maxMilliseconds = maxSeconds * 1000.0f;
    static_assert (minMilliseconds == 20.0f && maxMilliseconds == 2400.0f);
} // namespace EchoTime
