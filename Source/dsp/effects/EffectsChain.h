#pragma once

// The effects that colour the summed voices, in signal order: ModFx (chorus/flanger), BbdDelay
// (bucket-brigade style echo), AlienVerb (metallic feedback-network reverb), the output gain, TapeWarmth
// and the output clipper (OutputClipper.h). Each effect is a plain record owned by value by the chain:
// prepare() sizes and clears its lines, process() runs in place on the left and right channel arrays.
//
// Same array: an effect may be given one array as left and right. It then runs its left and then its
// right computation on the same samples, sample by sample, reading its input at the step where the
// stereo algorithm reads it; the channel keeps what the right-hand computation leaves in it.
//
// Silence: an effect whose input is silent and whose lines and states have all fallen below
// Dsp::quietLevel (far below the output's last bit) skips its work for the block. It still moves its
// LFOs, write positions and glides exactly as running would, and clears what is below the level, so
// the next sound meets the effect in the same place.
//
// Real time: process() allocates nothing, locks nothing and does no I/O. Called before prepare() (or
// after a prepare() with an unusable rate) the lines are empty and process() leaves the audio alone.
// The effects' state is public on purpose: the processor publishes ModFx::lfoPhase, and the tests look
// inside.

#include "AlienVerb.h"
#include "BbdDelay.h"
#include "ModFx.h"
#include "OutputClipper.h"
#include "TapeWarmth.h"

#include <vector>

/** The chain after the voices: it owns the effects, their order, the gates that leave a switched-off
    or silent-mixed effect out, and the fold-down of a mono output. */
class EffectsChain
{
public:
    /** One block's settings of every effect, read from the parameters. */
    struct Settings
    {
        bool modOn = false;
        ModFx::Settings mod;
        BbdDelay::Settings delay; // switched off (delay.on false) the echo's lines keep recording
        bool reverbOn = false;
        AlienVerb::Settings reverb;
        float outputGain = 1.0f; // linear
    };

    /** Prepares every effect for the rate and sizes the mono fold-down's scratch channel for blocks of
        up to expectedBlockSize samples (longer blocks run in pieces), so that no block allocates. */
    void prepare (double sampleRate, int expectedBlockSize);

    /** Runs the chain in place on the channels. Two or more channels: the first two run the chain and
        any further ones only pass the clipper. One channel hears the stereo chain folded down: it runs
        in stereo on a scratch right channel (the voices put the same signal on both sides) and the
        output is the mean of the two sides after the clipper. Returns true when the clipper saw a
        sample beyond full scale. */
    bool process (float* const* channels, int numChannels, int numSamples, float delaySeconds,
                  const Settings& settings) noexcept;

    ModFx modFx;
    BbdDelay delay;
    AlienVerb reverb;
    TapeWarmth tape;

private:
    /** The chain on two sides in place; true when the clipper saw a sample beyond full scale. */
    bool processStereo (float* left, float* right, int numSamples, float delaySeconds,
                        const Settings& settings) noexcept;

    static constexpr int minimumMonoScratch = 1024;
    std::vector<float> monoScratch = std::vector<float> (minimumMonoScratch);
};
