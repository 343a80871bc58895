#pragma once

#include "EchoTime.h"

#include <vector>

/** Bucket-brigade style stereo echo: free or tempo-synchronised time with a gliding change, a colour
    low-pass and a tanh saturator in the feedback path, a slow wow LFO, the right side 1.3 % longer.
    Switched off it keeps recording the dry signal, so switching it on plays echoes of what came before. */
struct BbdDelay
{
    /** One block's settings, read from dlyFb, dlyColor, dlyWow, dlyOn and dlyMix. */
    struct Settings
    {
        float feedback = 0.45f; // 0..1.25
        float colour = 3500.0f; // colour low-pass cutoff in Hz
        float wow = 0.25f;      // 0..1
        bool on = false;        // dlyOn > 0.5
        float mix = 0.3f;       // 0..1, only looked at when on
    };

    static constexpr float minSeconds = EchoTime::minSeconds;
    static constexpr float maxSeconds = EchoTime::maxSeconds;

    /** The block's delay time in seconds, worked out every block whether or not the delay runs.
        dlySync at 0.5 or more locks the time to the dlyDiv division at the host tempo, below 0.5 it is
        0.001 x dlyTime (ms). While synchronised, a reportedBpm above 1 (and finite) becomes the new
        hostBpm; pass 0 when the host gives no play head, position or tempo, and hostBpm is kept. */
    static float resolveSeconds (float dlySync, float dlyTime, float dlyDiv, double& hostBpm,
                                 double reportedBpm = 0.0) noexcept;

    /** The time actually used, held within 0.02..2.4 s (the processor publishes this as delaySeconds). */
    static float limitSeconds (float seconds) noexcept;

    /** Sizes both lines for 2.5 s at the new rate, clears them and unsets the smoothed delay. */
    void prepare (double newSampleRate);

    /** Runs the echo in place for delaySeconds (as resolved above) when settings.on and mix > 0.0001;
        otherwise only records the dry signal into the lines. Call it for every block with samples;
        right may be the same array as left. */
    void process (float* left, float* right, int numSamples, float delaySeconds,
                  const Settings& settings) noexcept;

    float sampleRate = 44100.0f;
    std::vector<float> lineL;
    int writeL = 0;
    std::vector<float> lineR;
    int writeR = 0;
    double smoothedDelay = -1.0; // samples; -1 until the first active block
    float colourL = 0.0f;
    float colourR = 0.0f;
    double wowPhase = 0.0;
    int quietSamples = 0;  // how long everything written has been below the quiet level
    int silentSamples = 0; // how long everything written has been exactly 0
    bool linesCleared = true;
    float lastRunPeak = 0.0f; // the largest magnitude the last run wrote, kept by the kernel

    // The colour filter's coefficient, worked out again only when the colour or the rate changes.
    float colourCutoff = -1.0f;
    float colourCoefficient = 0.0f;
    float colourRate = 0.0f;
};
