#pragma once

#include <cstdint>

/** The voice settings of one audio block, copied from the parameters before the voices render.
    Every voice reads this one record through a pointer; units are those of the parameters. */
struct VoiceParams
{
    int32_t waveform = 0;     // 0 saw, 1 square, anything else triangle
    float pitch = 0.0f;       // semitones
    float pitchAmt = 15.7f;   // sweep depth in semitones
    float pitchTime = 197.4f; // sweep time in ms
    float pitchCurve = 2.16f; // sweep curve exponent
    float zapAmt = 0.63f;
    float zapTone = 4750.0f; // Hz
    float ampAtk = 1.3f;     // ms
    float ampDec = 74.0f;    // ms
    float drive = 0.68f;
    bool subOn = true;
    bool sub2On = false;
    float subLevel = 0.76f;
    float combMix = 0.0f;    // 0 whenever the comb is switched off
    float combFreq = 190.6f; // Hz
    float combRes = 0.49f;
    float combDamp = 0.7f;
    float combTrack = 0.47f;
    int32_t fltType = 0;    // 0 low-pass, anything else band-pass
    float fltCut = 3170.0f; // Hz
    float fltRes = 0.51f;
    float fltTrack = 0.58f;

    // The playing controls; at these values the voices sound as they did before them.
    float bendRange = 2.0f; // semitones at full pitch wheel
    float vibRate = 5.5f;   // Hz of the mod wheel's vibrato
    float hold = 0.0f;      // level the envelope holds while the key is down, 0..1
    bool sweepUp = false;   // the sweep rises onto the note from below
    float velSweep = 0.0f;  // how far velocity scales the sweep depth and the zap, 0..1
};
