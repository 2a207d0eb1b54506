#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

/** Doubles a voice: two slowly modulated short delays of the mono sum, one per side, each
    high-passed by a one-pole, mixed over the dry signal whose level is lowered by
    `dryDuck` × the wet mix. The mix glides 0.0008 of the way per sample toward `amount`, so
    switching on or off never clicks.

    On a mono block both delays are computed from the input and their mean is mixed in (one
    channel cannot hold two sides).

    Threads: settings atomics written by the message thread, read once per block; prepare and
    reset while the audio side is stopped; process on the audio thread. No latency (the dry path
    is not delayed). Channels beyond the first two pass through; non-finite input samples are
    taken as silence. */
class DoublerEngine
{
public:
    //==============================================================================
    std::atomic<bool> enabled { false };
    std::atomic<float> amount { 0.0f };          ///< wet mix 0..1.5
    std::atomic<float> baseDelayLeft { 0.0f };   ///< samples
    std::atomic<float> baseDelayRight { 0.0f };  ///< samples
    std::atomic<float> depthSamples { 0.0f };    ///< modulation depth, samples
    std::atomic<float> rateHz { 1.5f };          ///< modulation rate
    std::atomic<float> hpfCoeff { 0.0f };        ///< one-pole high-pass of the wet signal, 0 = off
    std::atomic<float> dryDuck { 0.5f };         ///< 0..1

    /** The backing-vocal bloom of the amount for a song section value x (1 chorus-like,
        0 ordinary; the hub's "no section" −1 and anything else are held in 0..1), capped at
        `wetCeiling`, the result in 0..1.5. */
    static float bloomedAmount (float amount, float sectionValue, float bloomFloor, float bloomSpan,
                                float wetAddPct, float wetCeiling) noexcept;

    //==============================================================================
    /** Ring of 60 ms + 8 samples, phases (0, 1.7), high-pass states and mix 0. */
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset();

    /** No latency: nothing is delayed on the signal path. */
    int getLatencySamples() const noexcept { return 0; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    std::vector<float> ring;
    double sampleRate = 44100.0;
    int ringSize = 0;
    int writePos = 0;
    float phase[2] { 0.0f, 1.7f };
    float hpState[2] { 0.0f, 0.0f };
    float mix = 0.0f;
};
