#include "dsp/MultibandCompEngine.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
    constexpr double kPi = 3.14159265358979323846;

    /** One-pole coefficient 1 - exp(-2 pi f / fs), f clamped to 10 Hz .. 0.45 fs. */
    float edgeCoeff (double hz, double fs) noexcept
    {
        const double f = std::clamp (std::isfinite (hz) ? hz : 1000.0, 10.0, 0.45 * fs);
        return (float) (1.0 - std::exp (-2.0 * kPi * f / fs));
    }

    float timeCoeff (float ms, float floorMs, double fs) noexcept
    {
        const double t = std::max ((double) (std::isfinite (ms) ? ms : floorMs), (double) floorMs);
        return (float) (1.0 - std::exp (-1.0 / (t * 0.001 * fs)));
    }

    float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    constexpr int kComputeEvery = 8;
}

void MultibandCompEngine::lockPending() const noexcept
{
    // Held by the audio side only for one copy of five records: spinning is short.
    while (pendingBusy.exchange (true, std::memory_order_acquire))
        std::this_thread::yield();
}

void MultibandCompEngine::unlockPending() const noexcept
{
    pendingBusy.store (false, std::memory_order_release);
}

void MultibandCompEngine::setBands (const BandSet& bands) noexcept
{
    lockPending();
    pending = bands;
    unlockPending();
    version.fetch_add (1, std::memory_order_acq_rel);
}

MultibandCompEngine::BandSet MultibandCompEngine::publishedBands() const noexcept
{
    lockPending();
    const BandSet copy = pending;
    unlockPending();
    return copy;
}

void MultibandCompEngine::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    lockPending();
    working = pending;
    appliedVersion = version.load();
    unlockPending();
    design();
    reset();
}

void MultibandCompEngine::reset() noexcept
{
    for (auto& band : state)
        for (auto& ch : band)
            ch = {};
    for (auto& ch : splitState)
        ch.fill (0.0f);
}

void MultibandCompEngine::takeBands() noexcept
{
    const int v = version.load (std::memory_order_acquire);
    if (v == appliedVersion)
        return;
    if (pendingBusy.exchange (true, std::memory_order_acquire))
        return;   // the writer is busy: the next block takes the set
    const BandSet before = working;
    working = pending;
    appliedVersion = version.load (std::memory_order_acquire);
    unlockPending();
    for (int b = 0; b < numBands; ++b)
        if (working[(size_t) b].on && ! coeffs[(size_t) b].on)
            for (auto& ch : state[(size_t) b])
                ch = {};   // a band switched on starts from unity with empty filters
    if (! (before == working))
        design();
}

void MultibandCompEngine::design() noexcept
{
    const double fs = sampleRate;
    const float slow = (float) (1.0 - std::exp (-1.0 / (3.0 * fs)));
    for (int b = 0; b < numBands; ++b)
    {
        const Band& band = working[(size_t) b];
        auto& c = coeffs[(size_t) b];
        const bool wasOn = c.on;
        c.useHp = band.loHz > 20.0f;
        c.useLp = band.hiHz < 19000.0f;
        c.hp = edgeCoeff (band.loHz, fs);
        c.lp = edgeCoeff (band.hiHz, fs);
        c.attack = timeCoeff (band.attackMs, 2.0f, fs);
        c.release = timeCoeff (band.releaseMs, 5.0f, fs);
        c.slow = slow;
        c.threshold = std::max (finiteOr (band.overAverage, 1.41f), 0.0f);
        c.rangeDb = std::min (std::abs (finiteOr (band.rangeDb, 2.0f)), 120.0f);
        c.staticGain = (float) std::pow (10.0, std::clamp (finiteOr (band.bandGainDb, 0.0f), -60.0f, 24.0f) / 20.0);
        c.floorGain = c.staticGain * (float) std::pow (10.0, -c.rangeDb / 20.0);
        c.slope = 1.0f - 1.0f / std::max (finiteOr (band.ratio, 2.0f), 1.1f);
        c.warmSamples = std::max (1, (int) (0.05 * fs));
        // A band switched off keeps running until its gain is back at unity (see processBand).
        c.on = band.on || (wasOn && c.on);
    }
    planTree();
}

void MultibandCompEngine::planTree() noexcept
{
    // The running bands in order of their bottom edges; a tree when each top edge meets the
    // next bottom edge.
    std::array<int, numBands> order {};
    int count = 0;
    for (int b = 0; b < numBands; ++b)
        if (coeffs[(size_t) b].on)
            order[(size_t) count++] = b;
    for (int k = 1; k < count; ++k)   // insertion sort: at most five
        for (int j = k; j > 0 && working[(size_t) order[(size_t) j]].loHz < working[(size_t) order[(size_t) j - 1]].loHz; --j)
            std::swap (order[(size_t) j], order[(size_t) j - 1]);
    bool tiles = count > 0;
    for (int k = 0; k < count && tiles; ++k)
    {
        const Band& band = working[(size_t) order[(size_t) k]];
        tiles = std::isfinite (band.loHz) && std::isfinite (band.hiHz) && band.loHz < band.hiHz;
        if (tiles && k + 1 < count)
            tiles = std::abs (band.hiHz - working[(size_t) order[(size_t) k + 1]].loHz) <= 0.01f * std::max (band.hiHz, 1.0f);
    }
    const int wasCount = splitCount;
    const bool wasTree = tree;
    tree = tiles;
    splitCount = 0;
    topBand = -1;
    if (tree)
    {
        const Band& first = working[(size_t) order[0]];
        if (first.loHz > 20.0f)
            splits[(size_t) splitCount++] = { coeffs[(size_t) order[0]].hp, -1 };
        for (int k = 0; k < count; ++k)
        {
            const int b = order[(size_t) k];
            if (k + 1 < count || working[(size_t) b].hiHz < 19000.0f)
                splits[(size_t) splitCount++] = { coeffs[(size_t) b].lp, b };
            else
                topBand = b;
        }
    }
    if (tree != wasTree || splitCount != wasCount)
        for (auto& ch : splitState)
            ch.fill (0.0f);
}

double MultibandCompEngine::stepGain (int band, int channel, float b) noexcept
{
    auto& c = coeffs[(size_t) band];
    auto& s = state[(size_t) band][(size_t) channel];
    const bool bandOn = working[(size_t) band].on;
    const float level = std::abs (b);
    s.fast += (level - s.fast) * (level > s.fast ? c.attack : c.release);
    if (s.warm != 0)
    {
        // Fresh: the long-term average starts from the band's own level.
        if (s.warm < 0)
            s.warm = c.warmSamples;
        s.slow = s.fast;
        --s.warm;
    }
    else
        s.slow += (s.fast - s.slow) * c.slow;

    // The gain computer runs every kComputeEvery samples (counted across blocks, so block cuts
    // do not matter): its input is already smoothed over at least 2 ms.
    if (s.tick == 0)
    {
        s.target = bandOn ? c.staticGain : 1.0f;
        if (bandOn)
        {
            const float threshold = std::max (s.slow * c.threshold, 1.0e-6f);
            if (s.fast > threshold)
            {
                // 10^(-r/20) with r = 20 log10 (fast / threshold) (1 - 1/ratio), floored at -range.
                s.target = std::max (c.floorGain, c.staticGain * std::exp (-c.slope * std::log (s.fast / threshold)));
            }
        }
    }
    s.tick = s.tick + 1 == kComputeEvery ? 0 : s.tick + 1;
    // The gain glides in double: in float a glide toward 1 stalls 4e-5 short (the step falls
    // under half a float step once 1 - g is below 3e-8 / coefficient).
    s.gain += (s.target - s.gain) * (double) (s.target < s.gain ? c.attack : c.release);
    return s.gain;
}

void MultibandCompEngine::processTree (float* x, int channel, int samples) noexcept
{
    auto& memory = splitState[(size_t) channel];
    for (int i = 0; i < samples; ++i)
    {
        float rest = x[i];
        double y = 0.0;
        for (int j = 0; j < splitCount; ++j)
        {
            const auto& split = splits[(size_t) j];
            float& lp = memory[(size_t) j];
            lp += (rest - lp) * split.coeff;
            const float part = lp;
            rest -= part;
            y += split.band >= 0 ? stepGain (split.band, channel, part) * part : (double) part;
        }
        y += topBand >= 0 ? stepGain (topBand, channel, rest) * rest : (double) rest;
        x[i] = (float) y;
    }
    for (int j = 0; j < splitCount; ++j)
    {
        float& lp = memory[(size_t) j];
        if (! std::isfinite (lp) || std::abs (lp) < 1.0e-20f)
            lp = 0.0f;
    }
}

void MultibandCompEngine::processBand (int band, float* x, int channel, int samples) noexcept
{
    auto& c = coeffs[(size_t) band];
    auto& s = state[(size_t) band][(size_t) channel];
    float hpLow = s.hpLow, lp = s.lpState;
    for (int i = 0; i < samples; ++i)
    {
        const float in = x[i];
        float b = in;
        if (c.useHp)
        {
            hpLow += (b - hpLow) * c.hp;
            b -= hpLow;
        }
        if (c.useLp)
        {
            lp += (b - lp) * c.lp;
            b = lp;
        }
        x[i] = in - b + (float) stepGain (band, channel, b) * b;
    }
    s.hpLow = std::abs (hpLow) < 1.0e-20f ? 0.0f : hpLow;
    s.lpState = std::abs (lp) < 1.0e-20f ? 0.0f : lp;
    if (! std::isfinite (hpLow + lp))
        s.hpLow = s.lpState = 0.0f;
}

void MultibandCompEngine::tidy (int band, int channel) noexcept
{
    // Denormal-free memories; a state that left the finite range starts again.
    auto& s = state[(size_t) band][(size_t) channel];
    if (! std::isfinite (s.fast + s.slow) || ! std::isfinite (s.gain))
    {
        s.fast = s.slow = 0.0f;
        s.gain = s.target = 1.0;
    }
    s.fast = s.fast < 1.0e-20f ? 0.0f : s.fast;
    s.slow = s.slow < 1.0e-20f ? 0.0f : s.slow;
}

void MultibandCompEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    takeBands();
    const int chans = std::min ((int) block.getNumChannels(), 2);
    const int samples = (int) block.getNumSamples();
    if (samples <= 0)
        return;

    bool any = false;
    for (const auto& c : coeffs)
        any = any || c.on;
    if (! any)
        return;

    juce::ScopedNoDenormals noDenormals;
    for (int ch = 0; ch < chans; ++ch)
    {
        float* x = block.getChannelPointer ((size_t) ch);
        for (int i = 0; i < samples; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
        if (tree)
            processTree (x, ch, samples);
        else
            for (int b = 0; b < numBands; ++b)
                if (coeffs[(size_t) b].on)
                    processBand (b, x, ch, samples);
        for (int b = 0; b < numBands; ++b)
            if (coeffs[(size_t) b].on)
                tidy (b, ch);
    }

    // A band switched off stops once both channels' gains are back at unity.
    for (int b = 0; b < numBands; ++b)
    {
        auto& c = coeffs[(size_t) b];
        if (c.on && ! working[(size_t) b].on)
        {
            bool atUnity = true;
            for (int ch = 0; ch < 2; ++ch)
                atUnity = atUnity && std::abs (state[(size_t) b][(size_t) ch].gain - 1.0f) < 1.0e-6f;
            if (atUnity)
            {
                c.on = false;
                for (auto& s : state[(size_t) b])
                    s = {};
                planTree();
            }
        }
    }
}
