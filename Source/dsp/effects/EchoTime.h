#pragma once

/** The echo's time rules, shared by the echo and by the panel that shows and flashes its time. */
namespace EchoTime
{
    /** Lengths in quarter notes of the nine delay divisions, in dlyDiv choice order:
        "1/32", "1/16", "1/8T", "1/16D", "1/8", "1/4T", "1/8D", "1/4", "1/2". */
    inline constexpr double divisionBeats[9] = { 0.125, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0, 0.75, 1.0, 2.0 };

    /** The shortest and longest time the echo plays, in seconds. */
    inline constexpr float minSeconds = 0.02f;
    inline constexpr float maxSeconds = 2.4f;

    /** The same limits in milliseconds, as the readout shows them. */
    inline constexpr float minMilliseconds = minSeconds * 1000.0f;
    inline constexpr float maxMilliseconds = maxSeconds * 1000.0f;
    static_assert (minMilliseconds == 20.0f && maxMilliseconds == 2400.0f);
} // namespace EchoTime
