#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/RoomReverb.h"

#include <atomic>

/** A faint, high-passed, wet-only reverb under the stereo mix ("glue"): the mix's left and right
    feed the framework's reverb (wet only; worked by `RoomReverb`, the same to the bit), a
    one-pole high-pass keeps its lows out of the mix, and the wet signal is added at a linear
    amount that glides (0.0008 per sample, about 26 ms at 48 kHz), so switching the glue on or
    off never clicks.

    Threads: settings are atomics written by the owner (message thread) and read once per block.
    prepare and reset while the audio side is stopped; process on the audio thread, which never
    allocates (blocks longer than prepared are worked in prepared-size pieces), locks or waits.
    No latency. Channels beyond the first two pass untouched; a mono buffer feeds both reverb
    inputs and gets the left wet. Non-finite samples never reach the reverb, and a reverb whose
    tail stopped being finite is cleared. */
class MasterGlueEngine
{
public:
    //==============================================================================
    // Settings: written by the owner, read once per block.
    std::atomic<float> damping { 0.55f };      ///< 0..1
    std::atomic<float> width { 0.9f };         ///< 0..1
    std::atomic<bool> enabled { false };       ///< on
    std::atomic<float> roomSize { 0.32f };     ///< size, 0..1
    std::atomic<float> highPassCoeff { 0.0f }; ///< one-pole coefficient of the wet high-pass: 1 - exp(-2 pi f / fs)
    std::atomic<float> amount { 0.0f };        ///< wet gain, linear

    /** The wet high-pass coefficient for a corner frequency at a rate (corner clamped to
        10 Hz .. 0.45 x rate). */
    static float highPassCoeffFor (double freqHz, double sampleRate) noexcept;

    //==============================================================================
    /** [audio stopped] Sets the reverb's rate (44100 when <= 0), sizes the wet buffer to
        2 x max (maximumBlockSize, 64) samples and clears every state. */
    void prepare (double sampleRate, int maximumBlockSize);
    void prepare (const juce::dsp::ProcessSpec& spec) { prepare (spec.sampleRate, (int) spec.maximumBlockSize); }

    /** [audio stopped] Clears the reverb tail, the high-pass and the amount glide. */
    void reset() noexcept;

    /** [audio thread] Adds the glue into the buffer / block in place. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** The engine adds no delay. */
    int getLatencySamples() const noexcept { return 0; }

private:
    void processPiece (float* left, float* right, int samples, float target, float hp) noexcept;

    // Set by prepare.
    double sampleRate = 44100.0;
    RoomReverb reverb;
    juce::AudioBuffer<float> wet;          ///< 2 x prepared piece length

    // Audio thread.
    float lowState[2] = { 0.0f, 0.0f };
    float amountSmoothed = 0.0f;
};
