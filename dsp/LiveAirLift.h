#pragma once

#include "dsp/Biquad.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/** A high shelf at 4 kHz (Q 0.5) whose gain ramps in a straight line over 300 ms toward
    `targetDb` (0 while switched off): the air a dark room took away, given back.

    The ramp is followed on a 32-sample grid of the running sample count (the shelf is
    redesigned there whenever the gain moved: 0.03 dB steps on a 6 dB ramp, where steps of a
    whole block would be heard), so it does not depend on how the audio is cut into blocks, and
    it is designed in place without allocating. Flat and at rest,
    the block is left untouched (a flat shelf's memories are zero, so it resumes exactly).

    Threads: `enabled`/`targetDb` written by the owner (message thread, or its audio thread at a
    block start), read once per block; prepare and reset while the audio side is stopped. At
    most 8 channels are shelved; further ones pass through. Non-finite input samples are taken
    as silence. No latency. */
class LiveAirLift
{
public:
    static constexpr int maxChannels = 8;

    std::atomic<bool> enabled { false };
    std::atomic<float> targetDb { 0.0f };   ///< 0..6 dB

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    /** [audio stopped] Flat, at rest, memories cleared. */
    void reset() noexcept;

    int getLatencySamples() const noexcept { return 0; }
    /** The lift applied now, dB (read for display). */
    float currentLiftDb() const noexcept { return currentNow.load (std::memory_order_relaxed); }

private:
    void updateCoeffs (float db) noexcept;

    std::array<Biquad, maxChannels> shelf;
    double sampleRate = 48000.0;
    int channels = 2;
    float appliedDb = -1.0f, currentDb = 0.0f, rampTargetDb = 0.0f, rampStep = 0.0f, rampStartDb = 0.0f;
    int rampLeft = 0, rampLength = 14400;
    std::int64_t samplesDone = 0;
    std::atomic<float> currentNow { 0.0f };
};
