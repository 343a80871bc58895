/*
 * Gives the effects their settings and call signatures, with empty processing that leaves the
 * buffers alone; the synced delay time and the output clipper do compute.
 */
#pragma once
// temporary stand-ins until the effects land
#include <cmath>
struct ModFx { struct Settings { int mode; float rate, depth, mix; }; float lfoPhase = 0.0f; void prepare (double) {} void process (float*, float*, int, const Settings&) {} };
// At 120 bpm index 5 gives 0.5 s * 2/3, about 0.333 s.
struct BbdDelay { struct Settings { float feedback, colour, wow, mix; }; static float syncedSeconds (double bpm, float div) { static const double b[9] = {0.125,0.25,1.0/3,0.375,0.5,2.0/3,0.75,1,2}; int d = (int) div; d = d < 0 ? 0 : d > 8 ? 8 : d; return (float) (60.0 / bpm) * (float) b[d]; }
  void prepare (double) {} void process (float*, float*, int, float, const Settings&) {} void record (float*, float*, int) {} };
struct AlienVerb { struct Settings { float size, decay, metal, mix; }; void prepare (double) {} void process (float*, float*, int, const Settings&) {} };
struct TapeWarmth { void prepare (double) {} void process (float*, float*, int) {} };
// The flag tests samples before the curve, whose output never exceeds 0.95.
inline bool clipOutput (float* const* ch, int nch, int n) { bool over = false; for (int c = 0; c < nch; ++c) for (int i = 0; i < n; ++i) { over = over || std::abs (ch[c][i]) > 1.0f; ch[c][i] = 0.95f * std::tanh (1.1f * ch[c][i]); } return over; }
