#pragma once

#include <vector>

/** The always-on tape colour at the end of the chain: a short fluttering delay, a slightly biased tanh
    (even-order saturation at high levels), a low boost below 90 Hz and a 13 kHz roll-off. */
struct TapeWarmth
{
    /** Sizes both 10 ms lines at the new rate and clears every state. */
    void prepare (double newSampleRate);

    /** Colours the block in place; right may be the same array as left. Runs for every block. */
    void process (float* left, float* right, int numSamples) noexcept;

    float sampleRate = 44100.0f;
    std::vector<float> lineL;
    int writeL = 0;
    std::vector<float> lineR;
    int writeR = 0;
    float toneL = 0.0f;
    float toneR = 0.0f;
    float lowL = 0.0f;
    float lowR = 0.0f;
    double lfoPhase = 0.0;
    int silentSamples = 0; // how long the input has been exactly 0

    // Fixed by the rate, worked out in prepare().
    double lfoIncrement = 0.0;
    float centre = 0.0f, flutter = 0.0f; // the read delay and its swing, in samples
    float lowCoefficient = 0.0f, toneCoefficient = 0.0f;
};
