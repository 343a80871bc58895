/*
 * Advances the meter needles, lamps and glows by dt seconds from one snapshot of inputs and
 * collects the areas that need repainting. Within step, the age of the audio feed is settled first
 * because needles and voice lamps depend on it, then the flash timers set their targets, and last
 * the levels fade towards them. Timers, levels and the last seen counters live in the object, so
 * each step builds on the one before.
 */
#include "PanelAnimation.h"

#include "dsp/effects/EchoTime.h"
#include "PanelLayout.h"
#include "UiAssets.h"

#include <cmath>

namespace
{
    /** The angle of a meter's last frame: the needle's stop at the top of the scale. */
    float needleStopAngle (int meter)
    {
        const auto frames = UiAssets::sprites[UiAssets::vuSprites[meter]].frameCount;
        // Frames lie one degree apart, so the last of n frames is n - 1 degrees past the first.
        return UiAssets::needleFrameZeroDegrees + (float)(frames - 1);
    }

    /** How far past the stop the needle's target may lie, so that a loud signal presses it hard
        against the stop. */
    constexpr float targetBeyondStop = 4.0f;

    /** Target angle in degrees of a meter needle for a VU level: the printed scale between its marks,
        straight lines of the given slopes beyond its ends. */
    float needleTarget (float vu)
    {
        constexpr auto last = UiAssets::numVuMarks - 1;
        const auto* db = UiAssets::vuScaleDb;
        const auto* degrees = UiAssets::vuScaleDegrees;
        float theta;

        if (vu <= db[0])
        {
            // Below the first mark the needle moves 1.4 degrees per dB: 10 dB under it lies 14
            // degrees before that mark's angle.
            theta = (vu - db[0]) * 1.4f + degrees[0];
        }
        else if (vu > db[last])
        {
            theta = (vu - db[last]) * 8.0f + degrees[last];
        }
        else
        {
            int k = 1;

            // Stops at the first mark not below vu. As k starts at 1 and ends at the last mark, k
            // - 1 and k are both valid, and the marks must ascend strictly or the division below
            // could be by zero.
            while (k < last && vu > db[k])
                ++k;

            theta = degrees[k - 1] + (vu - db[k - 1]) * (degrees[k] - degrees[k - 1]) / (db[k] - db[k - 1]);
        }

        // Both meters share this limit, taken from meter 0; stepNeedles holds each needle at its
        // own stop.
        return juce::jlimit (UiAssets::needleFrameZeroDegrees, needleStopAngle (0) + targetBeyondStop, theta);
    }
} // namespace

float PanelAnimation::restAngle() noexcept
{
    return UiAssets::needleFrameZeroDegrees;
}

void PanelAnimation::startCountingFrom (int32_t noteOnCount, int32_t midiEventCount) noexcept
{
    lastNoteOnCount = noteOnCount;
    lastMidiEventCount = midiEventCount;
}

float PanelAnimation::fade (float level, float target, float dt) noexcept
{
    // The remaining distance shrinks exponentially, so the speed does not depend on the frame
    // rate. Falling from 1 to 0, a level is at about 0.37 after 0.07 s.
    auto next = target + (level - target) * std::exp (-dt / (target > level ? riseTime : fallTime));

    // The exponential only creeps towards the target; landing on it exactly lets smoothLevel's
    // equality test end the work.
    if (std::abs (next - target) < snapDistance)
        next = target;

    return next;
}

bool PanelAnimation::smoothLevel (float& level, float target, float dt) const noexcept
{
    const auto previous = level;

    if (previous == target)
        return false;

    const auto next = dt > 0.0f ? fade (previous, target, dt) : target;
    level = next;
    // Changes of 0.003 or less ask for no repaint, except on the step that lands on the target, so
    // the final brightness is still drawn.
    return std::abs (next - previous) > 0.003f || (next != previous && next == target);
}

void PanelAnimation::stepNeedles (const Inputs& in, bool fresh, float dt, Repaints& repaints)
{
    // A damped spring chases the VU angle, in four sub-steps.
    for (size_t i = 0; i < 2; ++i)
    {
        auto level = fresh ? in.meterLevel[i] : 0.0f;

        // A NaN let through here would stay in the angle and velocity for good.
        if (!std::isfinite (level) || level < 0.0f)
            level = 0.0f;

        // The level is treated as a power, so about 0.158 gives 0 VU. The tiny offset keeps the
        // logarithm finite: silence comes out at -112.
        const auto vu = 10.0f * std::log10 (level + 1.0e-12f) + 8.0f;
        const auto theta = needleTarget (vu);
        const auto h = dt / 4.0f;
        const auto lowest = UiAssets::needleFrameZeroDegrees;
        const auto highest = needleStopAngle ((int)i);
        auto& a = needleAngle[i];
        auto& v = needleVelocity[i];

        for (int step = 0; step < 4; ++step)
        {
            // Stiffness 169 is 13 squared and damping 20.28 is 2 * 0.78 * 13, a damping ratio of
            // 0.78, so the needle overshoots slightly. The angle uses the velocity just updated,
            // which keeps the spring steadier.
            v = v + ((theta - a) * 169.0f - v * 20.28f) * h;
            a = a + v * h;

            if (a < lowest || a > highest)
            {
                // Clearing the speed lets the needle leave the stop as soon as its target turns
                // back.
                v = 0.0f;
                a = juce::jlimit (lowest, highest, a);
            }
        }

        const auto frame = juce::roundToInt (a) - juce::roundToInt (lowest);

        if (frame != needleFrame[i])
        {
            needleFrame[i] = frame;
            repaints.add (PanelLayout::meterArea ((int)i));
        }
    }
}

void PanelAnimation::stepDelayFlash (const Inputs& in, float dt)
{
    // The delay's beat flash runs whether or not the delay is on, so it is in step when switched on.
    const auto division = EchoTime::divisionIndex (in.delayDivision);
    const auto beat = EchoTime::divisionBeats[division];
    const auto sec = juce::jmax (in.delaySeconds, EchoTime::minSeconds);
    const auto ppq = in.ppqPosition;
    const auto bpm = in.reportedBpm;
    const auto flashLength = juce::jmax (0.18f * sec, 0.03f);

    // Follows the host's position only while the division's length, 60 * beat / bpm seconds, fits
    // the echo's longest time; otherwise the flash runs freely on the echo time.
    if (in.delaySync && in.isPlaying && bpm > 1.0 && 60.0 * beat / bpm <= (double)EchoTime::maxSeconds &&
        std::isfinite (ppq))
    {
        // Rounding down also numbers positions before zero correctly: -0.5 belongs to -1. Any
        // change of number flashes, including a jump backwards.
        const auto n = (int64_t)std::floor (ppq / beat);

        if (n != lastBeatIndex)
            delayFlash = flashLength;

        lastBeatIndex = n;
        delayPhase = 0.0;
    }
    else
    {
        const auto p = delayPhase + (double)dt / (double)sec;
        // Keeping the remainder past 1 stops the flash from drifting against the echo time.
        delayPhase = p - std::floor (p);

        if (p >= 1.0)
            delayFlash = flashLength;
    }
}

PanelAnimation::Repaints PanelAnimation::step (const Inputs& in, float dt)
{
    // The list holds 24 areas and add does not check for room; one step adds at most 2 meters, 17
    // lamps and 4 glows.
    Repaints repaints;
    elapsed += dt;

    // Audio feed freshness: without new blocks the meters and voice lamps fall instead of freezing.
    if (in.blockCounter == lastBlockCounter)
    {
        blockAge += dt;
    }
    else
    {
        blockAge = 0.0f;
        lastBlockCounter = in.blockCounter;
    }

    // The feed may be late by two and a half blocks, but by at least 0.1 s: blocks of 0.08 s allow
    // 0.2 s.
    const auto fresh = blockAge < juce::jmax (2.5f * in.blockSeconds, 0.1f);

    stepNeedles (in, fresh, dt, repaints);

    const auto combOverload = in.combOn && in.combResonance > 1.0f;
    const auto delayOverload = in.delayOn && in.delayFeedback > 1.0f;
    // Two and a half blinks a second, lit for the first 0.2 s of each 0.4 s.
    const auto blinkOn = elapsed * 2.5 - std::floor (elapsed * 2.5) < 0.5;

    std::array<float, PanelLamp::count> target{};

    for (int k = PanelLamp::voice1; k <= PanelLamp::voice8; ++k)
    {
        const auto voice = juce::jmax (0.0f, in.voiceLevel[(size_t)(k - PanelLamp::voice1)]);
        // The square root lifts quiet voices; full brightness is reached at a level of about 0.76.
        target[(size_t)k] = fresh ? juce::jlimit (0.0f, 1.0f, std::sqrt (voice) * 1.15f) : 0.0f;
    }

    // A changed count restarts the flash, however many notes came since the last step.
    auto noteLeft = in.noteOnCount != lastNoteOnCount ? 0.06f : noteFlash;
    lastNoteOnCount = in.noteOnCount;
    noteLeft -= dt;
    target[PanelLamp::note] = noteLeft > 0.0f ? 1.0f : 0.0f;
    noteFlash = juce::jmax (noteLeft, 0.0f);

    target[PanelLamp::combOverload] = blinkOn && combOverload ? 1.0f : 0.0f;
    target[PanelLamp::combOn] = in.combOn ? 1.0f : 0.0f;

    target[PanelLamp::lfo] =
        in.modOn ? std::sin (juce::MathConstants<float>::twoPi * in.modPhase) * 0.5f + 0.5f : 0.0f;
    target[PanelLamp::modOn] = in.modOn ? 1.0f : 0.0f;

    // Must run before the time left is read, so that a beat found in this step lights the lamp at
    // once.
    stepDelayFlash (in, dt);
    const auto flashLeft = delayFlash - dt;
    target[PanelLamp::delayBeat] = in.delayOn && flashLeft > 0.0f ? 1.0f : 0.0f;
    delayFlash = juce::jmax (flashLeft, 0.0f);

    target[PanelLamp::delayOn] = in.delayOn ? 1.0f : 0.0f;
    target[PanelLamp::delayOverload] = blinkOn && delayOverload ? 1.0f : 0.0f;
    target[PanelLamp::reverbOn] = in.reverbOn ? 1.0f : 0.0f;

    const auto midiLeft = in.midiEventCount != lastMidiEventCount ? 0.07f : midiFlash;
    lastMidiEventCount = in.midiEventCount;
    midiFlash = juce::jmax (midiLeft - dt, 0.0f);

    // Each clipped step restarts the hold, so the glow lasts 0.3 s from the last one.
    const auto clipLeft = in.clipped ? 0.3f : clipHold;
    clipHold = juce::jmax (clipLeft - dt, 0.0f);

    std::array<float, PanelGlow::count> glowTarget{};
    glowTarget[PanelGlow::midi] = midiFlash > 0.0f ? 1.0f : 0.0f;
    glowTarget[PanelGlow::sync] = in.delaySync && in.reportedBpm > 1.0 ? 1.0f : 0.0f;
    glowTarget[PanelGlow::clip] = clipHold > 0.0f ? 1.0f : 0.0f;
    glowTarget[PanelGlow::overload] =
        blinkOn && (combOverload || delayOverload || in.drive > 0.8f) ? 1.0f : 0.0f;

    for (int k = 1; k < PanelLamp::count; ++k)
        if (smoothLevel (lampLevel[(size_t)k], target[(size_t)k], dt))
            repaints.add (PanelLayout::lampArea (k));

    for (int j = 0; j < PanelGlow::count; ++j)
        if (smoothLevel (glowLevel[(size_t)j], glowTarget[(size_t)j], dt))
            repaints.add (PanelLayout::glowArea (j));

    return repaints;
}
