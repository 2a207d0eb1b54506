#pragma once

// Running the true-peak limiters in tests: stereo material in blocks, and the mastering
// engine set up as a limiter alone (its make-up preset and held).

#include "dsp/MasteringEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qvtest
{

/** Stereo `x` (left, right) through engine.process (AudioBlock&) in blocks of `blockSize`, in place. */
template <typename Engine>
void processStereo (Engine& engine, std::vector<std::vector<float>>& x, int blockSize)
{
    const std::size_t n = x[0].size();
    for (std::size_t start = 0; start < n; start += (std::size_t) blockSize)
    {
        const std::size_t len = std::min<std::size_t> ((std::size_t) blockSize, n - start);
        float* ptrs[2] = { x[0].data() + start, x[1].data() + start };
        juce::dsp::AudioBlock<float> b (ptrs, 2, len);
        engine.process (b);
    }
}

/** Prepares `e` (stereo) as a limiter alone: on, the ceiling at `ceilingDb` (dBTP), the make-up
    preset to `makeUpDb` and held, the largest make-up `maxGainDb`. */
inline void limitWithMakeUp (MasteringEngine& e, double sampleRate, int blockSize, double ceilingDb, double makeUpDb, double maxGainDb)
{
    const auto gain = [] (double db) { return (float) std::pow (10.0, db / 20.0); };
    e.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    e.enabled = true;
    e.ceiling = gain (ceilingDb);
    e.maxGain = gain (maxGainDb);
    e.presetPreGain (gain (makeUpDb));
    e.holdGain = true;
}

} // namespace qvtest
