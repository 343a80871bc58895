#pragma once

// What the effects' tests share: signal builders and measurements on rendered blocks. The effects and
// their tests build without the framework:
// g++ -std=c++17 -ISource tests/dsp/effects/*Tests.cpp Source/dsp/effects/*.cpp -lgtest -lgtest_main -pthread

#include "dsp/DspHelpers.h"
#include "dsp/effects/EffectsChain.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace EffectTest
{
    using Signal = std::vector<float>;

    inline Signal impulse (int length, int at = 0, float amplitude = 1.0f)
    {
        Signal s (static_cast<size_t> (length), 0.0f);
        s[static_cast<size_t> (at)] = amplitude;
        return s;
    }

    inline Signal sine (int length, float frequency, float sampleRate, float amplitude)
    {
        Signal s (static_cast<size_t> (length));

        for (size_t i = 0; i < s.size(); ++i)
            s[i] = amplitude * static_cast<float> (std::sin (2.0 * 3.141592653589793 * frequency *
                                                             static_cast<double> (i) / sampleRate));

        return s;
    }

    inline Signal noise (int length, float amplitude, unsigned seed = 1)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-amplitude, amplitude);
        Signal s (static_cast<size_t> (length));

        for (auto& x : s)
            x = dist (rng);

        return s;
    }

    /** Sum of the samples from..to inclusive: the total weight of an interpolated echo. */
    inline double weight (const Signal& s, int from, int to)
    {
        double sum = 0.0;

        for (int i = std::max (0, from); i <= std::min (to, static_cast<int> (s.size()) - 1); ++i)
            sum += s[static_cast<size_t> (i)];

        return sum;
    }

    /** Where an echo sits between from and to, in fractional samples (its centre of weight). */
    inline double centroid (const Signal& s, int from, int to)
    {
        double sum = 0.0, moment = 0.0;

        for (int i = std::max (0, from); i <= std::min (to, static_cast<int> (s.size()) - 1); ++i)
        {
            sum += s[static_cast<size_t> (i)];
            moment += static_cast<double> (i) * s[static_cast<size_t> (i)];
        }

        return moment / sum;
    }

    inline double rms (const Signal& s, size_t from)
    {
        double sum = 0.0;

        for (size_t i = from; i < s.size(); ++i)
            sum += static_cast<double> (s[i]) * s[i];

        return std::sqrt (sum / static_cast<double> (s.size() - from));
    }

    inline bool allFiniteWithin (const Signal& s, float bound)
    {
        return std::all_of (s.begin(), s.end(),
                            [bound] (float x) { return std::isfinite (x) && std::abs (x) <= bound; });
    }

    /** Runs a stage over a whole signal in blocks of the given sizes, cycling through them. */
    template <typename Process>
    void inBlocks (Signal& left, Signal& right, const std::vector<int>& blockSizes, Process&& process)
    {
        const auto total = static_cast<int> (left.size());
        size_t next = 0;

        for (int start = 0; start < total;)
        {
            const int n = std::min (blockSizes[next++ % blockSizes.size()], total - start);
            process (left.data() + start, right.data() + start, n);
            start += n;
        }
    }
} // namespace EffectTest
