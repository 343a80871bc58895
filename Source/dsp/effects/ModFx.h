#pragma once

#include <vector>

/** Stereo chorus or flanger: two short modulated delay lines with feedback, one sine LFO whose
    right tap runs a quarter cycle ahead of the left. */
struct ModFx
{
    /** One block's settings, read from modMode, modRate, modDepth and modMix. */
    struct Settings
    {
        int mode = 0;        // 1 = Flanger, anything else = Chorus
        float rate = 2.64f;  // LFO rate in Hz
        float depth = 0.04f; // 0..1
        float mix = 0.87f;   // 0..1
    };

    /** Sizes both lines for 60 ms at the new rate, clears them and restarts the LFO. */
    void prepare (double newSampleRate);

    /** Runs the effect in place; right may be the same array as left. The processor calls this only
        when modOn is on, modMix is above 0.0001 and the block has samples. */
    void process (float* left, float* right, int numSamples, const Settings& settings) noexcept;

    float sampleRate = 44100.0f;
    std::vector<float> lineL;
    int writeL = 0;
    std::vector<float> lineR;
    int writeR = 0;
    double lfoPhase = 0.0;    // double, so a slow LFO at a high rate keeps its period and equal halves
    int quietSamples = 0;     // how long everything written into the lines has been below the quiet level
    float lastRunPeak = 0.0f; // the largest magnitude the last run wrote, kept by the kernel
    bool linesCleared = true;
};
