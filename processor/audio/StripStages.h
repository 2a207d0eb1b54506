#pragma once

#include "processor/audio/DelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

/** The Channel Strip's own small stages, the ones that are not engines of their own: the
    gentle gate, the transient stage, the parallel saturation's copy, the delay throw's phrase
    follower, the clean fades and the lo-fi ("phone") stage. Each is plain DSP with its state,
    prepared for a rate and run in place on channel pointers, so each can be measured against
    its formula without a processor. The processor's chain (ChannelStrip.cpp) decides when each
    runs and hands it the settings the decision tick wrote.

    Threads: all audio thread (prepare while the audio side is stopped). Nothing allocates after
    prepare. Every stage is sample-by-sample (or on a fixed grid of the running sample count),
    so one block of 512 samples gives what two blocks of 256 give. */
namespace tandel::audio
{

/** The peak across `channels` at sample `i`. */
inline float peakAcross (const float* const* ch, int channels, int i) noexcept
{
    float p = 0.0f;
    for (int c = 0; c < channels; ++c)
        p = std::max (p, std::abs (ch[c][i]));
    return p;
}

//==============================================================================
/** Fades near-silence to a floor: open while the peak across channels passes the threshold
    (and for the hold after), else toward the closed gain; one-pole with the opening or the
    closing time constant. Switched off, it glides back open with the opening constant and then
    leaves the block alone (it never jumps open). */
struct GentleGate
{
    struct Settings
    {
        float threshold = 0.0f;      ///< linear; 0 = no usable floor (always open)
        float openSec = 0.001f;      ///< at least 0.001
        float closeSec = 0.005f;     ///< at least 0.005
        int holdSamples = 0;
        float closedGain = 0.0f;     ///< 10^(-range/20), 0 at a range of 100 dB or more
    };

    /** The settings from the decision tick's values: threshold = floorDb + amount/200 x 24 dB
        (no threshold while the floor is -90 dB or lower, or the threshold -100 dB or lower). */
    static Settings settingsFor (float floorDb, float amountPct, float openMs, float closeMs, float holdMs,
                                 float rangeDb, double rate) noexcept;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept { gain = 1.0; holdLeft = 0; }

    /** Gates `n` samples in place while `on`; otherwise glides open. */
    void process (float* const* ch, int channels, int n, bool on, const Settings& s) noexcept;

    /** True while the gain is away from 1 (the stage has work even when off). */
    bool busy() const noexcept { return gain < 1.0; }

    double gain = 1.0;   ///< double: in float the one-pole stalls 1e-4 short of 1
    int holdLeft = 0;

private:
    double rate = 48000.0;
};

//==============================================================================
/** Lifts (or softens) attacks: a fast (0.5 ms up, 10 ms down) and a slow (15/80 ms) peak
    follower; boost = clamp((fast - slow)/slow, 0, 1) x amount/100 x 12 dB, 0 while the slow
    one is at most 1e-6. */
struct TransientStage
{
    void prepare (double sampleRate) noexcept;
    void reset() noexcept { fast = slow = 0.0f; }
    void process (float* const* ch, int channels, int n, float amountPct) noexcept;

    float fast = 0.0f, slow = 0.0f;
    float fastRise = 0.0f, fastFall = 0.0f, slowRise = 0.0f, slowFall = 0.0f;
};

//==============================================================================
/** The parallel saturation's copy: tanh(6x) x 0.55 of the signal before the saturation stage,
    delayed by that stage's real delay (the engine's levelled latency plus a guest's), added back
    after it at p ("parallelSat"/200, at most 1), which moves in a straight line across each
    block so a moved knob never steps. */
struct ParallelSaturation
{
    void prepare (int channels, int maxBlock, int fadeSamples);
    void reset() noexcept;

    /** Takes the copy of `n` samples before the stage (nothing while p and the last p are 0). */
    void capture (const float* const* ch, int channels, int n, float p) noexcept;

    /** Adds the copy, delayed by `delay` samples, after the stage. */
    void addBack (float* const* ch, int channels, int n, int delay) noexcept;

    bool active() const noexcept { return pNow > 0.001f || pTarget > 0.001f; }

    std::vector<float> scratch;   ///< channels x maxBlock
    DelayLine align;
    int channelCount = 0, maxBlock = 0;
    float pNow = 0.0f, pTarget = 0.0f;
    bool captured = false;
};

//==============================================================================
/** The delay throw's phrase follower: an envelope of the signal's peak taken every eighth
    sample of the running count, moving 0.35 of the way up or 0.05 down per prepared block
    (scaled to the eight samples), the time it has sounded above 0.02, and the hold that opens
    at the end of a phrase of at least 350 ms. */
struct DelayThrow
{
    void prepare (double sampleRate, int preparedBlock) noexcept;
    void reset() noexcept;

    /** Follows `n` samples; true while the throw is open after this block. */
    bool follow (const float* const* ch, int channels, int n, float holdMs) noexcept;

    float envelope = 0.0f;
    double soundingMs = 0.0;
    std::int64_t holdLeft = 0;
    std::int64_t position = 0;    ///< running sample count (the eighth-sample grid)
    double rate = 48000.0;
    float rise = 0.35f, fall = 0.05f;   ///< per grid step
};

//==============================================================================
/** Fades quiet stretches to silence over about 1.5 s and opens within about 80 ms: an 0.8 s
    envelope of the peak against floor + 18 dB. Switched off, it glides open with the 80 ms
    constant and then leaves the block alone. */
struct CleanFades
{
    void prepare (double sampleRate) noexcept;
    void reset() noexcept { gain = 1.0; envelope = 0.0f; }
    void process (float* const* ch, int channels, int n, bool on, float floorDb) noexcept;
    bool busy() const noexcept { return gain < 1.0; }

    double gain = 1.0;   ///< double: in float the one-pole stalls 1e-4 short of 1
    float envelope = 0.0f;
    double envCoeff = 0.0, openCoeff = 0.0, closeCoeff = 0.0;
};

//==============================================================================
/** The lo-fi voice: per channel 0 and 1, lp1 follows the input (low-cut corner), lp2 follows
    input - lp1 (high-cut corner), each one-pole with exp(-2 pi f / rate); the output is
    input (1 - a) + tanh(drive lp2) 0.9 a, the amount a moving 0.0015 of the way per sample.
    Phone: 400/3000 Hz, drive 2.2; megaphone: 550/3600 Hz, drive 4. */
struct LoFi
{
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    /** Runs while the target or the amount is above 0.0001; false when it had nothing to do. */
    bool process (float* const* ch, int channels, int n, float target, bool megaphone) noexcept;

    float amount = 0.0f;
    float lp1[2] {}, lp2[2] {};
    double rate = 48000.0;
};

} // namespace tandel::audio
