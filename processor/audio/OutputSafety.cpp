// Output safety: the last stage of every active block. No non-finite sample leaves it, live
// feedback is notched when the killer is armed, peaks are held under the ceiling, and a slow
// output level is published.
//
// Holds `applyOutputSafety` and the click bench. Writes (audio thread): the feedback killer's
// and the safety limiter's states, `safetyOutMs`, `safetyOutDb`, the process-wide
// `clickBenchPeak`, and lines into `diagnostics`.

#include "processor/PluginProcessor.h"

#include "dsp/SampleGuard.h"

#include <cstdlib>

namespace
{
/** QUORVEN_CLICK_NO_SAFETY: the limiter is left out and every new peak into it is reported
    (a diagnostic for the click bench). Read once per process. */
bool clickBenchNoSafety()
{
    static const bool on = std::getenv ("QUORVEN_CLICK_NO_SAFETY") != nullptr;
    return on;
}

/** The largest sample any processor of the process sent into its output safety while the
    bench runs. */
std::atomic<float> clickBenchPeak { 0.0f };
} // namespace

bool TandelAudioProcessor::clickBenchSkipsSafety() noexcept
{
    return clickBenchNoSafety();
}

void TandelAudioProcessor::applyOutputSafety (juce::AudioBuffer<float>& buffer)
{
    applyOutputSafety (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void TandelAudioProcessor::applyOutputSafety (float* const* ch, int c, int n)
{
    // 1. Non-finite samples become silence.
    if (c > 0 && n > 0)
        for (int k = 0; k < c; ++k)
            tandel::guard::silenceNonFinite (ch[k], n);

    auto block = juce::dsp::AudioBlock<float> (ch, (size_t) juce::jmax (c, 0), (size_t) juce::jmax (n, 0));

    // 2. Live feedback, when the killer is armed.
    if (c > 0 && n > 0)
        feedbackKiller.process (block);

    // 3. The limiter, or the click bench's report of each new peak, the unlimited block then
    //    delayed by the limiter's look-ahead so the latency the host was told still holds.
    if (clickBenchNoSafety())
    {
        for (int k = 0; k < c; ++k)
            for (int i = 0; i < n; ++i)
            {
                const float m = std::abs (ch[k][i]);
                float was = clickBenchPeak.load (std::memory_order_relaxed);
                while (m > was && ! clickBenchPeak.compare_exchange_weak (was, m, std::memory_order_relaxed))
                {
                }
                if (m > was)
                    diagnostics.push ("[clickbench] strip peak into safety: %.3f (%.1f dBFS)\n", (double) m,
                                      m > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) m)) : -100.0);
            }
        safetyBypass.process (ch, c, n, latLimiter);
    }
    else if (c > 0)
    {
        safetyLimiter.process (block);
    }

    // 4. The output's slow level (2 s), on the blocks that count.
    if (! safetyMeasures || n <= 0)
        return;
    double sum = 0.0;
    for (int k = 0; k < c; ++k)
        for (int i = 0; i < n; ++i)
            sum += (double) ch[k][i] * ch[k][i];
    const double ms = sum / ((double) juce::jmax (c, 1) * n);
    safetyOutMs += (ms - safetyOutMs) * juce::jlimit (0.0, 1.0, n / (2.0 * juce::jmax (1.0, sampleRateHz)));
    safetyOutDb.store ((float) (10.0 * std::log10 (safetyOutMs + 1.0e-12)), std::memory_order_relaxed);
}
