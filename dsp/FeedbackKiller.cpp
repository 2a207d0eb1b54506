#include "dsp/FeedbackKiller.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

void FeedbackKiller::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    channels = std::clamp ((int) spec.numChannels, 1, 2);
    fft.prepare (fftSize);
    window.resize (fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (fftSize - 1)));
    ring.assign (fftSize, 0.0f);
    magnitudes.assign (fftSize / 2, 0.0f);
    resetRequested.store (false, std::memory_order_relaxed);
    wet = 0.0f;
    prepared = true;
    resetNow();
}

float FeedbackKiller::notchFreqHz (int slot) const noexcept
{
    return slot >= 0 && slot < maxNotches ? freqNow[(size_t) slot].load (std::memory_order_relaxed) : 0.0f;
}

float FeedbackKiller::notchDepthDb (int slot) const noexcept
{
    return slot >= 0 && slot < maxNotches ? depthNow[(size_t) slot].load (std::memory_order_relaxed) : 0.0f;
}

void FeedbackKiller::resetNow() noexcept
{
    for (auto& n : notches)
    {
        n.active = false;
        n.bin = -1;
        n.freqHz = 0.0;
        n.depthDb = 0.0f;
        n.lockedAt = 0;
        for (auto& f : n.filter)
        {
            f.setFlat();
            f.clear();
        }
    }
    ringPos = 0;
    candidateBin = -1;
    candidateHits = 0;
    candidateMag = candidateFirstMag = 0.0f;
    analyses = 0;
    std::fill (ring.begin(), ring.end(), 0.0f);
    publish();
}

void FeedbackKiller::publish() noexcept
{
    int active = 0;
    for (size_t i = 0; i < notches.size(); ++i)
    {
        active += notches[i].active ? 1 : 0;
        freqNow[i].store ((float) notches[i].freqHz, std::memory_order_relaxed);
        depthNow[i].store (notches[i].depthDb, std::memory_order_relaxed);
    }
    activeNow.store (active, std::memory_order_relaxed);
    analysesNow.store (analyses, std::memory_order_relaxed);
}

void FeedbackKiller::design (Notch& n) noexcept
{
    const double f = std::clamp (n.freqHz, 20.0, 0.49 * sampleRate);
    const double w = 2.0 * M_PI * f / sampleRate;
    const double alpha = std::sin (w) / 44.0; // Q 22
    const double A = std::pow (10.0, (double) n.depthDb / 40.0);
    for (auto& filter : n.filter)
        filter.setPeaking (std::cos (w), alpha, A);
}

void FeedbackKiller::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (! prepared)
        return;
    const int n = (int) block.getNumSamples();
    const int chans = std::min ((int) block.getNumChannels(), channels);
    bool clearAfter = resetRequested.load (std::memory_order_acquire);
    if (clearAfter && (wet == 0.0f || n == 0))
    {
        resetRequested.store (false, std::memory_order_relaxed);
        resetNow();
        clearAfter = false;
    }
    const bool on = enabled.load (std::memory_order_relaxed) && ! clearAfter;
    if ((! on && wet == 0.0f) || n == 0 || chans == 0)
        return;
    // Switching on or off (or a reset) cross-fades over this block.
    const float wetFrom = on && wet == 0.0f ? 0.0f : wet;
    const float wetTo = on ? 1.0f : 0.0f;
    if (wetFrom == 0.0f)
        for (auto& notch : notches)
            for (auto& f : notch.filter)
                f.clear();
    const float wetStep = (wetTo - wetFrom) / (float) n;

    const juce::ScopedNoDenormals noDenormals;
    float* x[2] { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    for (int c = 0; c < chans; ++c)
        tandel::guard::silenceNonFinite (x[c], n);
    const float invChans = 1.0f / (float) chans;

    for (int i = 0; i < n; ++i)
    {
        if (on)
        {
            ring[(size_t) ringPos] = (chans > 1 ? x[0][i] + x[1][i] : x[0][i]) * invChans;
            if (++ringPos >= fftSize)
            {
                analyze();
                ringPos = 0;
            }
        }
        const float w = wetStep == 0.0f ? wetTo : wetFrom + wetStep * (float) (i + 1);
        for (int c = 0; c < chans; ++c)
        {
            float y = x[c][i];
            for (auto& notch : notches)
                if (notch.active)
                    y = (float) notch.filter[c].run ((double) y);
            x[c][i] = w == 1.0f ? y : x[c][i] + (y - x[c][i]) * w;
        }
    }
    wet = wetTo;
    if (clearAfter)
    {
        resetRequested.store (false, std::memory_order_relaxed);
        resetNow();
    }
}

void FeedbackKiller::analyze() noexcept
{
    float* frame = fft.time();
    for (int i = 0; i < fftSize; ++i)
        frame[i] = ring[(size_t) i] * window[(size_t) i];
    fft.forward();

    const int half = fftSize / 2;
    const std::complex<float>* bins = fft.bins();
    double sum = 0.0;
    for (int k = 1; k < half; ++k)
    {
        magnitudes[(size_t) k] = std::abs (bins[k]);
        sum += magnitudes[(size_t) k];
    }
    const float mean = (float) (sum / (half - 1)) + 1.0e-9f;

    const int lo = std::max ((int) (150.0 / sampleRate * fftSize), 2);
    const int hi = std::min ((int) (8000.0 / sampleRate * fftSize), half - 2);
    int best = -1;
    if (lo <= hi)
        for (int k = lo; k <= hi; ++k)
        {
            const float m = magnitudes[(size_t) k];
            if (m < 8.0f * mean || m <= magnitudes[(size_t) k - 1] || m <= magnitudes[(size_t) k + 1])
                continue;
            if (m < 3.5f * (std::max (magnitudes[(size_t) k - 2], magnitudes[(size_t) k + 2]) + 1.0e-9f))
                continue;
            if (k <= half / 2 - 1 && magnitudes[(size_t) (2 * k)] > 4.0f * mean)
                continue; // a strong octave above: a musical note
            if (k / 2 >= lo && magnitudes[(size_t) (k / 2)] > 4.0f * mean)
                continue; // a strong octave below
            if (inHarmonicComb (k, mean))
                continue; // a partial of a voiced sound
            if (best < 0 || m > magnitudes[(size_t) best])
                best = k;
        }

    ++analyses;
    if (best < 0)
    {
        candidateHits = 0;
        candidateFirstMag = 0.0f;
        candidateBin = -1;
    }
    else if (candidateBin < 0 || std::abs (best - candidateBin) > 1)
    {
        candidateHits = 1;
        candidateFirstMag = candidateMag = magnitudes[(size_t) best];
        candidateBin = best;
    }
    else
    {
        const int hitsBefore = candidateHits++;
        candidateBin = best;
        candidateMag = magnitudes[(size_t) best];
        bool covered = false;
        for (const auto& notch : notches)
            covered = covered || (notch.active && std::abs (notch.bin - best) <= 1);
        if (hitsBefore >= 2 && candidateMag > 1.5f * candidateFirstMag && ! covered)
        {
            lockNotch (best);
            candidateHits = 0;
        }
    }

    for (auto& notch : notches)
        if (notch.active && notch.depthDb > -15.0f)
        {
            notch.depthDb = std::max (notch.depthDb - 5.0f, -15.0f);
            design (notch);
        }
    publish();
}

bool FeedbackKiller::inHarmonicComb (int k, float mean) const noexcept
{
    const int last = (int) magnitudes.size() - 2;
    auto strongNear = [&] (int b) {
        for (int i = std::max (b - 1, 1); i <= std::min (b + 1, last); ++i)
            if (magnitudes[(size_t) i] > 4.0f * mean && magnitudes[(size_t) i] >= magnitudes[(size_t) i - 1]
                && magnitudes[(size_t) i] >= magnitudes[(size_t) i + 1])
                return true;
        return false;
    };
    // Neighbouring partials at k − j and k + j (j at least 3 bins, up to half of k): the
    // candidate sits in an evenly spaced series, as the partials of a sung or spoken note do.
    for (int j = 3; j <= k / 2 && k + j <= last; ++j)
        if (strongNear (k - j) && strongNear (k + j))
            return true;
    return false;
}

void FeedbackKiller::lockNotch (int bin) noexcept
{
    const float a = magnitudes[(size_t) bin - 1], b = magnitudes[(size_t) bin + 1];
    const float c = a - 2.0f * magnitudes[(size_t) bin] + b;
    const float d = std::abs (c) > 1.0e-9f ? std::clamp (0.5f * (a - b) / c, -0.5f, 0.5f) : 0.0f;

    Notch* slot = nullptr;
    for (auto& n : notches)
        if (! n.active)
        {
            slot = &n;
            break;
        }
    if (slot == nullptr)
    {
        slot = &notches[0];
        for (auto& n : notches)
            if (n.lockedAt < slot->lockedAt)
                slot = &n;
    }
    slot->active = true;
    slot->bin = bin;
    slot->freqHz = ((double) bin + d) * sampleRate / fftSize;
    slot->lockedAt = analyses;
    slot->depthDb = 0.0f;
    for (auto& f : slot->filter)
        f.clear();
    design (*slot);
}
