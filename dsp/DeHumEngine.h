#pragma once

#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

/** Removes steady tonal noise (mains hum and its harmonics, whines) with narrow IIR cuts on the
    lines it learns, adding no latency.

    Learning: every quarter frame it takes a Hann-windowed frame of the last `frameSize`
    samples of the treated channels' mean and learns a slowly rising (by a factor e in 6 s),
    quickly falling estimate of the steady spectrum, so the estimate sits under a voice and on
    the hum. The frame resolves the harmonics of a 50 Hz series (8192 points up to 50 kHz, about
    5.9 Hz bins at 48 kHz; 16384 up to 100 kHz, 32768 up to 200 kHz, 65536 above); it delays nothing, since the audio
    never passes through it. Learning stops over frames holding more than 256 samples of digital
    silence and while `learnAllowed` is false (offline rendering); the estimate survives prepare
    when `keepProfile` is set and the rate is unchanged, and then places its cuts at once.

    Lines: a bin whose estimate stands out as a narrow peak (more than `minProminence` times
    the mean of the bins 2 to 4 away, and a local maximum) is a line; its frequency is refined
    between bins (Grandke's ratio of the two largest bins). Up to `maxLines`, the most prominent
    first. Where no line stands out (or where the estimate is 80 dB under its loudest bin)
    nothing is cut. A new cut is placed at the estimate's frequency; a cut in place follows the
    frames' readings slowly.

    Mains series: once the estimate shows a line between 45 and 65 Hz with at least two more at
    its multiples, the series' fundamental is held. Its harmonics are cut at exact multiples of
    it, found by their bin (music lingering beside a harmonic pulls the readings, not the bin),
    and a harmonic once seen keeps its cut while music hides it from the estimate; the
    fundamental follows only frames where three or more harmonics are clean, by at most 0.0002 %
    per frame (a mains frequency drifts by hundredths of a hertz over seconds). The series is
    let go after 3 s without any of its lines.

    Cut: one cut per line (a biquad in double precision: a notch `cutWidthHz` wide at -3 dB
    blended with the input, so its skirts stay narrow at any depth), `amount` × 48 dB deep at
    its centre. Narrow, it takes little of music beside the line (a bass note 2 Hz off loses
    1 dB) and needs no opening when a voice's partial crosses it. It opens for music sitting on
    the line, as the gain rule opens a bin: fully while the current frame at the line is at
    most twice the estimate, not at all from 3.5 times, linearly between; only where the frame's
    own peak is within a quarter of the cut's width of the line (beyond, a closed cut takes at
    most 7 dB of a partial) and only after `gateFrames` analyses in a row found it there (a
    partial crossing with vibrato is gone before, and the line stays cut). Every 128 samples
    (counted from prepare) every cut glides toward its line's frequency and depth with a time
    constant of 50 ms, so the same signal cut into any block lengths gives the same samples; a
    line that goes away is opened the same way and its cut freed; a new line starts open. So
    lines that move glide, and switching on or off (or `amount` to 0) fades every cut in or out.

    Latency: none. Switched off, the block passes unchanged and learning goes on;
    `passThroughDelay` (the owner's hand switch) passes it unchanged and learns nothing.

    Threads: the owner writes the atomics from the message thread (the processor writes
    `learnAllowed` from the audio thread before each block); prepare while the audio side is
    stopped; process and passThroughDelay on the audio thread, allocation-free. The first two
    channels are treated; further channels pass unchanged. Non-finite input samples count as
    silence for learning (frames holding one learn nothing) and leave the cuts' state cleared. */
class DeHumEngine
{
public:
    static constexpr int maxLines = 32;
    static constexpr int gateFrames = 3;         ///< analyses in a row with music on a line before its cut opens
    static constexpr float minProminence = 3.0f; ///< a line stands this far over the estimate 2 to 4 bins away
    static constexpr int maxHarmonic = 40;       ///< highest harmonic of a mains series cut as one
    static constexpr double cutWidthHz = 2.0;    ///< -3 dB width of the notch inside a cut
    static constexpr double fullDepthDb = 48.0;  ///< depth of a cut at amount 1

    DeHumEngine();

    //==============================================================================
    std::atomic<bool> enabled { false };      ///< written by the decision tick
    std::atomic<float> amount { 0.7f };       ///< 0..1, depth of the cut, written by the decision tick
    std::atomic<bool> learnAllowed { true };  ///< false while rendering offline (audio thread, per block)
    std::atomic<bool> keepProfile { false };  ///< keep the learned estimate across prepare

    //==============================================================================
    /** [audio stopped] Sizes the analysis frame for the rate (48000 when not above 0), clears
        the cuts, and clears the estimate unless `keepProfile` is set and one was learned at
        this rate. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [audio thread] De-hums the block in place (no delay) and learns from it. */
    void process (juce::dsp::AudioBlock<float>& block) noexcept;

    /** [audio thread] The hand-switched-off path: the block passes unchanged, nothing is learned
        and every cut is released, so switching back on fades the cuts in again. */
    void passThroughDelay (juce::dsp::AudioBlock<float>& block) noexcept;

    //==============================================================================
    /** The delay of the output, samples: none. */
    int latencySamples() const noexcept { return 0; }
    int getLatencySamples() const noexcept { return 0; }

    /** Analysis frame length for a rate: 8192 up to 50 kHz, 16384 up to 100 kHz, else 32768. */
    static int frameSizeFor (double sampleRate) noexcept;

    /** [audio stopped, or for tests] The learned estimate of bin k (FFT magnitude units). */
    float humEstimate (int k) const noexcept { return hum[(size_t) k]; }

    /** Frames learned since the estimate was last cleared (capped at 1000000). */
    std::int64_t learnedFrames() const noexcept { return learned.load (std::memory_order_relaxed); }

    /** [audio stopped, or for tests] The cuts in use: centre frequency (Hz) and depth (dB,
        positive) of cut i < cutCount(). */
    int cutCount() const noexcept;
    double cutHz (int i) const noexcept;
    double cutDepthDb (int i) const noexcept;

private:
    /** One cut: where it is, where it is going, and its filter state per channel. */
    struct Cut
    {
        bool used = false;
        double hz = 0.0, depthDb = 0.0;              ///< now
        double targetHz = 0.0, targetDepthDb = 0.0;  ///< from the last analysis
        bool seen = false;                           ///< matched by the last analysis
        int gatedFrames = 0;                         ///< analyses in a row that found music on the line
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        std::array<double, 2> z1 {}, z2 {};
    };

    void learnSample (float x) noexcept;
    void analyse() noexcept;
    /** Lines of the estimate (gated by `magnitude`, the current frame) to the cuts' targets. */
    void findLines() noexcept;
    void glideCuts (bool on, int samples) noexcept;
    void design (Cut& c) const noexcept;
    void runCuts (juce::dsp::AudioBlock<float>& block, int channels) noexcept;

    // Set by prepare.
    double sampleRate = 48000.0;
    double learnedRate = 0.0;    ///< the rate `hum` was learned at
    int channels = 0;            ///< channels treated (at most 2)
    int frameSize = 8192, hop = 2048, bins = 4097, mask = 8191;
    float creep = 1.0f;
    std::vector<float> window;
    RealFft fft;

    // Audio thread (and prepare).
    std::vector<float> ring;     ///< the treated channels' mean, for analysis
    int position = 0, hopCount = 0, tainted = 0;
    static constexpr int controlStepSamples = 128; ///< the cuts glide once per this many samples
    int stepPosition = 0;        ///< samples into the current control step
    double mainsHz = 0.0;        ///< the hum series' fundamental while one is held, else 0
    std::uint64_t heldHarmonics = 0; ///< bit h: harmonic h of the held series has been a line
    int seriesMissingFrames = 0; ///< frames without a line of the held series, its lines gone from the input
    std::array<float, maxHarmonic + 1> heldLevel {}; ///< the estimate at harmonic h when last seen clean
    std::vector<float> hum, magnitude;
    std::array<Cut, maxLines> cuts {};
    std::atomic<std::int64_t> learned { 0 };

    JUCE_DECLARE_NON_COPYABLE (DeHumEngine)
};
