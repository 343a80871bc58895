#pragma once

// The instrument's scalar signal path as it was before the voice bank and the vector kernels: one voice
// at a time, one sample at a time, the platform's own tanh, sin, exp2, pow and tan. Kept in the test tree,
// in its own namespace, as the measure of the fast path: the two must sound the same.

// The global effects chain that colours the summed voices, in signal order: ModFx (chorus/flanger),
// BbdDelay (bucket-brigade style echo), AlienVerb (metallic feedback-network reverb), TapeWarmth and the
// output clipper. Each stage is a plain record owned by value by the processor: prepare() from
// prepareToPlay sizes and clears its lines, process() runs in place on the left and right channel arrays.
//
// Mono output: the processor passes the same array as left and right. Each stage then runs its left and
// then its right computation on the same samples, sample by sample, reading its input at the step where
// the stereo algorithm reads it; the channel keeps what the right-hand computation leaves in it.
//
// Real time: process() allocates nothing, locks nothing and does no I/O. Called before prepare() (or
// after a prepare() with an unusable rate) the lines are empty and process() leaves the audio alone.
// The state is public on purpose: the processor publishes ModFx::lfoPhase, and the tests look inside.

#include <array>
#include <cstddef>
#include <vector>

namespace reference
{

    /** Lengths in quarter notes of the nine delay divisions, in dlyDiv choice order:
        "1/32", "1/16", "1/8T", "1/16D", "1/8", "1/4T", "1/8D", "1/4", "1/2". Shared with the panel. */
    inline constexpr double divisionBeats[9] = {0.125,     0.25, 1.0 / 3.0, 0.375, 0.5,
                                                2.0 / 3.0, 0.75, 1.0,       2.0};

    //==============================================================================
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
        double lfoPhase = 0.0; // double, so a slow LFO at a high rate keeps its period and equal halves
    };

    //==============================================================================
    /** Bucket-brigade style stereo echo: free or tempo-synchronised time with a gliding change, a colour
        low-pass and a tanh saturator in the feedback path, a slow wow LFO, the right side 1.3 % longer.
        Switched off it keeps recording the dry signal, so switching it on plays echoes of what came before.
     */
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

        static constexpr float minSeconds = 0.02f;
        static constexpr float maxSeconds = 2.4f;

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
    };

    //==============================================================================
    /** Eight-line feedback delay network reverb with a Householder mix, per-line damping and read-position
        modulation, fed by two input all-pass diffusers. Metal morphs the lines from long to short, darkens
        the damping and deepens the modulation; the loop gain follows the mean length so the decay time holds.
     */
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

        struct Line
        {
            std::vector<float> data;
            int write = 0;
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
        std::array<Line, numLines> lines;
        std::array<float, numLines> longLength{};
        std::array<float, numLines> shortLength{};
        std::array<float, numLines> dampState{};
        std::array<double, numLines> lfoPhase{};
        std::vector<float> diffuserL;
        std::vector<float> diffuserR;
        int diffuserIndexL = 0;
        int diffuserIndexR = 0;
    };

    //==============================================================================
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
    };

    //==============================================================================
    /** Soft-clips every sample of every channel in place (0.95 x tanh (1.1 x)) and returns true when any
        sample arrived with a magnitude above 1; the processor then sets its clip flag. */
    bool clipOutput (float* const* channels, int numChannels, int numSamples) noexcept;
} // namespace reference
