#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <vector>

/** Pitch-synchronous overlap-add pitch shifter for one voice.

    The input is kept in a power-of-two ring; whenever a grain is due, a Hann-windowed grain of
    two periods is taken at the input mark nearest (in whole periods) to the next output mark
    and added to the output accumulators with its window sum; output marks advance by the
    period divided by the ratio (above 1 raises the pitch). The output, `latency` samples behind
    the input, is the accumulator normalised by its window sum, blended with the plain delayed
    input while the ratio is within 0.0015 of 1 (the blend glides, so no correction is exactly
    transparent and a small one fades in over a few thousand samples).

    `period` (samples) is the owner's running estimate of the voice's period; `periodHint`,
    when positive, is the period of the wanted note, and the ratio becomes period/periodHint.

    Threads: prepare and clear with the audio side stopped (or from it: clear allocates
    nothing); process on the audio thread, allocation-free. */
class PsolaShifter
{
public:
    /** [audio stopped] Sizes for the rate (48000 when not above 0), channel count (at least 1)
        and the lowest pitch (at least 40 Hz): maxPeriod = ceil (rate / minHz), latency =
        2·maxPeriod + 64, a ring of at least 6·maxPeriod + 320 samples. Allocates. */
    void prepare (double sampleRate, int channels, float minHz);

    /** Clears rings, accumulators, window sums and positions; period 200, blend 1. No allocation. */
    void clear() noexcept;

    /** [audio thread] Shifts the block in place by `ratio` (clamped to 0.5..2), output delayed by
        `latency`. Channels beyond the prepared count are left alone. */
    void process (juce::dsp::AudioBlock<float>& block, float ratio) noexcept;

    double sampleRate = 48000.0;
    int maxPeriod = 700;          ///< samples
    int latency = 1464;           ///< samples
    float period = 200.0f;        ///< samples, the owner's running estimate
    float periodHint = 0.0f;      ///< samples of the wanted note; 0 = none

private:
    int channels = 1, ringSize = 8192, mask = 8191;
    std::vector<std::vector<float>> rings, accumulators;
    std::vector<float> windowSums;
    std::int64_t writePos = 0, nextOutputMark = 0, lastInputMark = 0;
    float blend = 1.0f, blendTarget = 1.0f;
};
