#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/** Eight-line feedback delay network reverb with a Householder mix, per-line damping and read-position
    modulation, fed by two input all-pass diffusers. Metal morphs the lines from long to short, darkens
    the damping and deepens the modulation; the loop gain follows the mean length so the decay time holds. */
struct AlienVerb
{
    /** One block's settings, read from rvbSize, rvbDecay, rvbMetal and rvbMix (all 0..1). */
    struct Settings
    {
        float size = 0.08f;
        float decay = 0.22f;
        float metal = 0.73f;
        float mix = 0.6f;
    };

    static constexpr std::size_t numLines = 8;
    static constexpr int diffuserLengthL = 512;
    static constexpr int diffuserLengthR = 601;

    /** Sizes the lines for 0.35 s at the new rate, scales the base lengths and clears the tail. */
    void prepare (double newSampleRate);

    /** Runs the reverb in place; right may be the same array as left. The processor calls this only
        when rvbOn is on, rvbMix is above 0.0001 and the block has samples; otherwise the tail freezes. */
    void process (float* left, float* right, int numSamples, const Settings& settings) noexcept;

    /** The unmodulated delay of each line in samples for a size and metal (never below 32). */
    std::array<float, numLines> baseDelays (float size, float metal) const noexcept;

    /** The reverb time in seconds (60 dB fall) for a decay setting: 60 x decay^3 + 0.25. */
    static float decaySeconds (float decay) noexcept;

    float sampleRate = 44100.0f;
    std::vector<float> lines; // the eight lines one after another, lineLength samples each
    int lineLength = 0;
    int write = 0; // the eight lines always move together
    std::array<float, numLines> longLength{};
    std::array<float, numLines> shortLength{};
    std::array<float, numLines> dampState{};
    std::array<double, numLines> lfoPhase{};
    std::vector<float> diffuserL;
    std::vector<float> diffuserR;
    int diffuserIndexL = 0;
    int diffuserIndexR = 0;
    int quietSamples = 0;         // how long everything written into the lines has been below the quiet level
    int quietDiffuserSamples = 0; // the same for the diffusers
    bool linesCleared = true;

    // The largest magnitude the last run wrote into the lines and into the diffusers, kept by the
    // kernel as it writes.
    float largestLine = 0.0f;
    float largestDiffused = 0.0f;

    /** What a block works out from the settings before its first sample, kept while they and the rate
        stay as they are. */
    struct Derived
    {
        Settings settings{-1.0f, -1.0f, -1.0f, -1.0f};
        float rate = 0.0f;
        std::array<float, numLines> base{};
        float loopGain = 0.0f, damping = 0.0f, modDepth = 0.0f;
        double modIncrement = 0.0;
        int readAhead = 1;
    };

    Derived derived;
};
