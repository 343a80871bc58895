#pragma once

/** Soft-clips every sample of every channel in place (0.95 x tanh (1.1 x)) and returns true when any
    sample arrived with a magnitude above 1; the processor then sets its clip flag. */
bool clipOutput (float* const* channels, int numChannels, int numSamples) noexcept;
