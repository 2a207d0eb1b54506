#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** The Linkwitz-Riley band split shared by the engines that change one side of a crossover
    (the ducks and the high duck): low and high parts of every channel, and the hand-over
    between the dry signal and the recombined split.

    Low plus high is an all-pass, not the dry signal, so switching between "untouched" and
    "split" would step the waveform, and filters that resume from old memories ring. The split
    therefore starts from cleared memories and cross-fades from the dry signal over 10 ms when
    it starts, and back to the dry signal over 10 ms when it stops, however the blocks are cut
    (a fade over one block clicked at small blocks: a one-sample block switched at once), its
    weight an S-curve (3w² − 2w³ of the fade's position w) with no corner at either end; while
    it runs a gain of 1 is the plain all-pass sum (flat within 0.01 dB). A block that wants the
    split while it fades out turns the fade around where it stands.

    Audio thread only after prepare; prepare and reset while the audio side is stopped.
    Per block: begin, split, then the engine fills its per-sample gains and calls finish. */
class SplitBand
{
public:
    /** [audio stopped] Sizes the filters and the two work buffers for `spec` and sets the
        crossover (clamped as by retune). Starts idle. */
    void prepare (const juce::dsp::ProcessSpec& spec, float crossoverHz);

    /** [audio stopped] Clears the filter memories and goes idle. */
    void reset();

    /** [audio stopped] Clears the filter memories and runs the split at once, without a fade
        (an engine brought to rest at a decision that splits). */
    void startRunning();

    /** The crossover range in use at `sampleRate`: 20 Hz .. 0.45 · fs, NaN taken as 20. */
    static float clampCrossover (float hz, double sampleRate) noexcept;

    /** [audio] Retunes when the clamped frequency differs from the current one by more than 0.5 Hz. */
    void retune (float hz) noexcept;

    /** [audio] Declares whether this block wants the split. Returns false when the split is idle
        and stays idle (the engine leaves the block untouched); true when the block must be split
        (running, fading in or fading out). */
    bool begin (bool wantSplit) noexcept;

    /** [audio] Splits channels [0, channels) of the first n samples (n ≤ prepared maximum). */
    void split (const juce::dsp::AudioBlock<float>& block, int channels, int n) noexcept;

    /** [audio] Writes the block: split part = low · g + high (gains on the low band) or
        low + high · g (gainOnHigh), g = gains[i] (or 1 when gains is null), faded against the dry
        samples still in the block while the split fades in or out. */
    void finish (juce::dsp::AudioBlock<float>& block, int channels, int n, const float* gains, bool gainOnHigh) noexcept;

    /** High part of channel c at sample i of the last split. */
    float highSample (int c, int i) const noexcept { return highPart.getSample (c, i); }

    float crossoverHz() const noexcept { return currentHz; }
    bool isRunning() const noexcept { return running; }
    /** True while the split is heard in full (not fading). */
    bool isSettled() const noexcept { return running && mix == 1.0f && target == 1.0f; }
    int maxBlock() const noexcept { return maxSamples; }
    int channels() const noexcept { return numChannels; }

private:
    juce::dsp::LinkwitzRileyFilter<float> filter;
    juce::AudioBuffer<float> lowPart, highPart;
    double sampleRate = 44100.0;
    float currentHz = 120.0f;
    int maxSamples = 0;
    int numChannels = 0;
    bool running = false;    ///< the split is heard (fully, or fading)
    float mix = 0.0f;        ///< weight of the split now
    float target = 0.0f;     ///< ... and where it is fading to (0 or 1)
    float fadeStep = 0.01f;  ///< per sample: 10 ms from one end to the other
};
