#pragma once

#include "dsp/Biquad.h"
#include "dsp/FilterGlide.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

/** Makes room for a voice in a harmonic bed instrument (guitar, keys, pads...): a peak cut
    (Q 1) at `frequencyHz` of `gainDb` is faded in while the key level (the vocal) rises from
    `lo` to `hi`. The fade moves 0.002 of the way per sample toward clamp((key − lo)/(hi − lo), 0, 1).

    The owner writes the settings and calls updateCoeffs on the message thread; the audio side
    takes them at the next block start and glides the cut's frequency and depth there (15 ms,
    redesigned every 32 samples), so a retune never steps the waveform and nothing is rewritten
    while the audio side runs it.
    Switched off, the cut fades out before the block is left untouched, and a filter that
    starts again starts from cleared memories under a fade that begins at 0.

    Threads: settings atomics from the message thread, `key` from the audio thread before
    process; prepare and reset while the audio side is stopped. No latency. At most 8 channels
    are filtered; further ones pass through. Non-finite input samples are taken as silence. */
class HarmonicDuckEngine
{
public:
    static constexpr int maxChannels = 8;

    //==============================================================================
    std::atomic<bool> enabled { false };
    std::atomic<float> frequencyHz { 2200.0f }; ///< centre of the cut, Hz (held in 20 .. 0.45 fs)
    std::atomic<float> gainDb { -2.5f };        ///< cut depth, dB (0 or below)
    std::atomic<float> lo { 0.02f };            ///< key level where the cut starts (linear)
    std::atomic<float> hi { 0.1f };             ///< key level of the full cut (linear; kept ≥ 1.2 lo by the owner)
    std::atomic<float> key { 0.0f };            ///< the vocal's level now (linear)

    /** [message thread] The new frequency and gain are designed at the next block start. */
    void updateCoeffs() noexcept { generation.fetch_add (1, std::memory_order_release); }

    //==============================================================================
    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::dsp::AudioBlock<float>& block) noexcept;
    void reset();

    /** No latency: nothing is delayed on the signal path. */
    int getLatencySamples() const noexcept { return 0; }
    float currentMix() const noexcept { return mixNow.load (std::memory_order_relaxed); }

private:
    void takeSettings() noexcept;
    void design() noexcept;

    std::array<Biquad, maxChannels> filters;
    double sampleRate = 44100.0;
    int channels = 2;
    float mix = 0.0f;
    std::atomic<float> mixNow { 0.0f };
    std::atomic<int> generation { 0 };
    int takenGeneration = -1;
    FilterGlide glide;                            ///< the cut's frequency and depth
    std::int64_t samplesDone = 0;                 ///< the running count the glide steps fall on
    bool prepared = false;
};
