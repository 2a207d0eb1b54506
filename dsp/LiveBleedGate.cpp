#include "dsp/LiveBleedGate.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void LiveBleedGate::setTimes (double attackMs, double releaseMs, double holdMs) noexcept
{
    const double fs = sampleRate.load (std::memory_order_relaxed);
    auto coeff = [fs] (double ms) { return (float) std::exp (-1.0 / (fs * std::max (std::isfinite (ms) ? ms : 1.0, 0.1) / 1000.0)); };
    openCoeff.store (coeff (attackMs), std::memory_order_relaxed);
    closeCoeff.store (coeff (releaseMs), std::memory_order_relaxed);
    holdSamples.store ((int) std::clamp (std::isfinite (holdMs) ? holdMs * fs / 1000.0 : 0.0, 0.0, 600.0 * fs), std::memory_order_relaxed);
}

void LiveBleedGate::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate.store (spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0, std::memory_order_relaxed);
    const double fs = sampleRate.load();
    openCoeff.store ((float) std::exp (-1.0 / (0.0015 * fs)), std::memory_order_relaxed);
    closeCoeff.store ((float) std::exp (-1.0 / (0.11 * fs)), std::memory_order_relaxed);
    holdSamples.store ((int) (0.06 * fs), std::memory_order_relaxed);
    detectedChannels = std::max ((int) spec.numChannels, 1);
    reset();
}

void LiveBleedGate::designSidechain (float hz) noexcept
{
    sidechainHz = hz;
    const double fs = sampleRate.load (std::memory_order_relaxed);
    const double f = std::isfinite (hz) ? std::min ((double) hz, 0.45 * fs) : 0.0;
    if (! (f > 0.0))
    {
        for (auto& b : sidechain)
            b.setFlat();
        return;
    }
    // Fourth-order Butterworth: two high-pass sections with Q 0.5412 and 1.3066.
    const double w = 2.0 * M_PI * f / fs, cosW = std::cos (w);
    const double qs[2] = { 0.54119610, 1.30656296 };
    for (int k = 0; k < 2; ++k)
    {
        const double alpha = std::sin (w) / (2.0 * qs[k]), a0 = 1.0 + alpha;
        auto& b = sidechain[(size_t) k];
        b.b0 = (1.0 + cosW) / 2.0 / a0;
        b.b1 = -(1.0 + cosW) / a0;
        b.b2 = b.b0;
        b.a1 = -2.0 * cosW / a0;
        b.a2 = (1.0 - alpha) / a0;
    }
}

void LiveBleedGate::reset() noexcept
{
    power = 1.0e-6;
    for (auto& b : sidechain)
        b.clear();
    designSidechain (sidechainHighPassHz.load (std::memory_order_relaxed));
    gainState = 1.0f;
    holdLeft = secondHoldLeft = 0;
    open = false;
    gain.store (1.0f, std::memory_order_relaxed);
}

void LiveBleedGate::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = (int) block.getNumSamples();
    const int chans = (int) block.getNumChannels();
    if (! enabled.load (std::memory_order_relaxed) || n == 0 || chans == 0)
        return;
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (block.getChannelPointer ((size_t) c), n);

    const float openDb = std::min (tandel::guard::finiteOr (thresholdDb.load (std::memory_order_relaxed), -28.0f),
                                   tandel::guard::finiteOr (ceilingDb.load (std::memory_order_relaxed), 1000.0f) - 1.0f);
    const float closeDb = std::min (tandel::guard::finiteOr (closeThresholdDb.load (std::memory_order_relaxed), 1000.0f), openDb);
    const float closed = std::clamp (tandel::guard::finiteOr (closedGain.load (std::memory_order_relaxed), 0.13f), 0.0f, 1.0f);
    const float up = std::clamp (tandel::guard::finiteOr (openCoeff.load (std::memory_order_relaxed), 0.99f), 0.0f, 0.9999999f);
    const float down = std::clamp (tandel::guard::finiteOr (closeCoeff.load (std::memory_order_relaxed), 0.99f), 0.0f, 0.9999999f);
    // The detector tells the level as it is: it follows a rise within 5 ms and a fall within
    // 20 ms (or as fast as the gate's own attack and release, when they are faster); the attack
    // and release shape the gain alone, and the hold bridges the gaps between words or hits.
    // Smoothed by the gate's own 20 ms attack and 150 ms release, a voice met by a closed gate
    // was heard 18 ms after its onset and the gain reached half way 29 ms after it, and the
    // level took 0.3 s to fall under the close threshold before the hold even began.
    const double fs = sampleRate.load (std::memory_order_relaxed);
    const float detectUp = std::min (up, (float) std::exp (-1.0 / (0.005 * fs)));
    const float detectDown = std::min (down, (float) std::exp (-1.0 / (0.020 * fs)));
    const int hold = std::max (holdSamples.load (std::memory_order_relaxed), 0);
    const bool second = secondOn.load (std::memory_order_relaxed);
    const float secondDb = tandel::guard::finiteOr (secondThresholdDb.load (std::memory_order_relaxed), -30.0f);
    const float secondGain = std::clamp (tandel::guard::finiteOr (secondRange.load (std::memory_order_relaxed), 0.25f), 0.0f, 1.0f);
    // Levels compared as powers: no logarithm per sample.
    const double openPower = std::pow (10.0, openDb / 10.0), closePower = std::pow (10.0, closeDb / 10.0);
    const double secondPower = std::pow (10.0, secondDb / 10.0);
    const int detected = std::min (chans, detectedChannels);
    const double invDetected = 1.0 / (double) detected;
    if (const float hz = sidechainHighPassHz.load (std::memory_order_relaxed); hz != sidechainHz)
        designSidechain (hz);
    const bool filtered = sidechainHz > 0.0f;

    for (int i = 0; i < n; ++i)
    {
        // The mean in double and its square held at +40 dBFS (as the level detectors hold
        // theirs): two channels near the float maximum summed to infinity, which made the
        // detector NaN for good and closed the gate on the microphone for the rest of the show.
        double x = 0.0;
        for (int c = 0; c < detected; ++c)
            x += block.getSample (c, i);
        x *= invDetected;
        double heard = x;
        if (filtered)
            for (auto& b : sidechain)
                heard = b.run (heard);
        const double x2 = std::min (heard * heard, 1.0e4);
        power += (x2 - power) * (1.0 - (x2 > power ? detectUp : detectDown));
        const double p = std::max (power, 1.0e-9);

        float target;
        if (p > openPower || (open && p > closePower))
        {
            open = true;
            holdLeft = hold;
            target = 1.0f;
        }
        else if (holdLeft >= 1)
        {
            --holdLeft;
            target = 1.0f;
        }
        else
        {
            open = false;
            target = closed;
        }
        if (second)
        {
            if (p > secondPower)
                secondHoldLeft = hold;
            else if (secondHoldLeft >= 1)
                --secondHoldLeft;
            else
                target *= secondGain;
        }

        const float c = target > gainState ? up : down;
        gainState = c * gainState + (1.0f - c) * target;
        for (int ch = 0; ch < chans; ++ch)
            block.getChannelPointer ((size_t) ch)[i] *= gainState;
    }
    if (power < 1.0e-30 || ! std::isfinite (power))
        power = 0.0;
    for (auto& b : sidechain)
    {
        b.flushTiny();
        if (! b.isFinite())
            b.clear();
    }
    gain.store (gainState, std::memory_order_relaxed);
}
