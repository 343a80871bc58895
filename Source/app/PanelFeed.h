#pragma once

#include "Parameters.h"

#include <array>
#include <atomic>
#include <cstdint>

/** Everything the panel reads from the instrument: the parameters its controls show and move, and the
    values the audio thread publishes once per block for the meters, lamps, glows and readout. The
    processor owns the feed and fills it; the panel holds only this, never the processor. Every value
    is written by the audio thread alone, except the clip flag, which the panel clears once shown. */
struct PanelFeed
{
    explicit PanelFeed (QuorbitParameters& instrumentParameters) noexcept : parameters (instrumentParameters)
    {
    }

    /** One voice lamp per voice the synthesiser plays. */
    static constexpr int numVoices = 8;

    /** The 47 parameters, found by id. */
    QuorbitParameters& parameters;

    std::array<std::atomic<float>, 2> meterLevel{};
    std::atomic<bool> clipFlag{false};
    std::array<std::atomic<float>, numVoices> voiceLevel{};
    std::atomic<int32_t> noteOnCount{0};
    std::atomic<int32_t> midiEventCount{0};
    std::atomic<float> modPhase{0.0f};
    std::atomic<float> delaySeconds{0.4f};
    std::atomic<double> reportedBpm{0.0};
    std::atomic<double> effectiveBpm{120.0};
    std::atomic<double> ppqPosition{0.0};
    std::atomic<bool> isPlaying{false};
    std::atomic<int32_t> blockCounter{0};
    std::atomic<float> blockSeconds{0.0f};
};
