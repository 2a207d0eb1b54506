#pragma once

#include "analysis/LevelAnalysis.h"

#include <cstdint>

namespace tandel::analysis
{

/** The spectrum of a longer stretch, pooled from consecutive short windows.

    The decision tick measures a track's spectrum on its newest 4096 samples (85 ms at 48 kHz).
    A kick or a drum kit that hits a few times a second leaves most such windows on a decaying
    tail, the bleed or the room between hits, which sound bright: measured there alone, the
    family guess named drum kits "hi-hat". Pooling the windows of the whole sample ring (16384
    samples, about 0.34 s) weighs each by its energy, so the stretch sounds as its hits sound;
    the tick lets a family guess stand only when the newest window and the pooled ring agree.
    (The pooled ring alone would not do: a full mix's energy is its kick and bass, and a mix
    read as a bass never takes the master's chair.)

    The stretch is cut into whole windows of `window` samples ending at its newest sample (an
    older remainder is left out); each gets `analyzeFrequency`, and band shares, centroid,
    roll-off and flatness are the windows' figures averaged with weights = each window's sum of
    squares (band shares stay shares: they sum as the windows' do). Every window silent, no
    whole window, a window size that is no power of two of at least 2, or a rate not above 0:
    the result of `analyzeFrequency` on nothing (all shares 0). Non-finite samples count as
    silence.

    Allocates (the transform's buffers); message thread or a worker, not the audio thread. */
SpectrumStats analyzeFrequencyPooled (const float* samples, std::uint64_t count, double sampleRate, std::uint64_t window);

} // namespace tandel::analysis
