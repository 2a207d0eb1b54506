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
    fadeLength = std::max (1, (int) std::lround (0.010 * sampleRate));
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
    fadeLeft = 0;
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
    const BandCoefficients before = coeffs;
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
        // A band switched off keeps running until its gain is back at unity (see process).
        c.on = band.on || (wasOn && c.on);
    }
    plan (before);
}

bool MultibandCompEngine::Plan::sameShape (const Plan& o) const noexcept
{
    if (tree != o.tree || splitCount != o.splitCount || topBand != o.topBand)
        return false;
    for (int j = 0; j < splitCount; ++j)
        if (splits[(size_t) j].band != o.splits[(size_t) j].band)
            return false;
    return true;
}

void MultibandCompEngine::plan (const BandCoefficients& before) noexcept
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
    Plan next;
    next.tree = tiles;
    if (next.tree)
    {
        const Band& first = working[(size_t) order[0]];
        if (first.loHz > 20.0f)
            next.splits[(size_t) next.splitCount++] = { coeffs[(size_t) order[0]].hp, -1 };
        for (int k = 0; k < count; ++k)
        {
            const int b = order[(size_t) k];
            if (k + 1 < count || working[(size_t) b].hiHz < 19000.0f)
                next.splits[(size_t) next.splitCount++] = { coeffs[(size_t) b].lp, b };
            else
                next.topBand = b;
        }
    }

    // Bands in series to bands in series only moves edges: the memories go on. Any other
    // change of shape fades from the old split to the new one.
    if (! next.sameShape (current) && (next.tree || current.tree))
    {
        if (fadeLeft * 2 <= fadeLength)
        {
            // Most of what is heard is the current split: it becomes the one faded from.
            fadeFrom = current;
            fadeCoeffs = before;
            fadeMemory = splitState;
        }
        if (! fadeFrom.tree && ! next.tree)
        {
            // Back to bands in series before the fade from them was half done: they never
            // stopped running on their memories, so they simply go on.
            fadeLeft = 0;
        }
        else
        {
            if (next.tree)
                for (auto& ch : splitState)
                    ch.fill (0.0f);
            else
                for (auto& band : state)
                    for (auto& ch : band)
                        ch.hpLow = ch.lpState = 0.0f;
            fadeLeft = fadeLength;
        }
    }
    current = next;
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

template <bool detect>
double MultibandCompEngine::partGain (int band, int channel, float part) noexcept
{
    // The split being faded from applies the gains the other one's detectors worked out.
    if constexpr (detect)
        return stepGain (band, channel, part);
    else
        return state[(size_t) band][(size_t) channel].gain;
}

template <bool detect>
float MultibandCompEngine::treeSample (const Plan& p, SplitMemory& memory, int channel, float in) noexcept
{
    float rest = in;
    double y = 0.0;
    for (int j = 0; j < p.splitCount; ++j)
    {
        const auto& split = p.splits[(size_t) j];
        float& lp = memory[(size_t) j];
        lp += (rest - lp) * split.coeff;
        const float part = lp;
        rest -= part;
        y += split.band >= 0 ? partGain<detect> (split.band, channel, part) * part : (double) part;
    }
    y += p.topBand >= 0 ? partGain<detect> (p.topBand, channel, rest) * rest : (double) rest;
    return (float) y;
}

template <bool detect>
float MultibandCompEngine::bandSample (const Coefficients& c, int band, int channel, float x) noexcept
{
    auto& s = state[(size_t) band][(size_t) channel];
    float b = x;
    if (c.useHp)
    {
        s.hpLow += (b - s.hpLow) * c.hp;
        b -= s.hpLow;
    }
    if (c.useLp)
    {
        s.lpState += (b - s.lpState) * c.lp;
        b = s.lpState;
    }
    return x - b + (float) partGain<detect> (band, channel, b) * b;
}

template <bool detect>
float MultibandCompEngine::seriesSample (const BandCoefficients& cs, int channel, float in) noexcept
{
    float x = in;
    for (int band = 0; band < numBands; ++band)
        if (cs[(size_t) band].on)
            x = bandSample<detect> (cs[(size_t) band], band, channel, x);
    return x;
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
    for (float* m : { &s.hpLow, &s.lpState })
        if (! std::isfinite (*m) || std::abs (*m) < 1.0e-20f)
            *m = 0.0f;
}

void MultibandCompEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    takeBands();
    const int chans = std::min ((int) block.getNumChannels(), 2);
    const int samples = (int) block.getNumSamples();
    if (samples <= 0)
        return;

    bool any = fadeLeft > 0;
    for (const auto& c : coeffs)
        any = any || c.on;
    if (! any)
        return;

    juce::ScopedNoDenormals noDenormals;
    for (int ch = 0; ch < chans; ++ch)
    {
        float* x = block.getChannelPointer ((size_t) ch);
        auto& memory = splitState[(size_t) ch];
        for (int i = 0; i < samples; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
        const int fading = std::min (fadeLeft, samples);
        for (int i = 0; i < fading; ++i)
        {
            const float in = x[i];
            const float now = current.tree ? treeSample<true> (current, memory, ch, in) : seriesSample<true> (coeffs, ch, in);
            const float was = fadeFrom.tree ? treeSample<false> (fadeFrom, fadeMemory[(size_t) ch], ch, in)
                                            : seriesSample<false> (fadeCoeffs, ch, in);
            const float w = (float) (fadeLength - fadeLeft + i + 1) / (float) fadeLength;
            x[i] = was + w * (now - was);
        }
        if (current.tree)
            for (int i = fading; i < samples; ++i)
                x[i] = treeSample<true> (current, memory, ch, x[i]);
        else
            for (int b = 0; b < numBands; ++b)   // band by band: each band's memories stay in registers
                if (coeffs[(size_t) b].on)
                    for (int i = fading; i < samples; ++i)
                        x[i] = bandSample<true> (coeffs[(size_t) b], b, ch, x[i]);
        for (auto* m : { &memory, &fadeMemory[(size_t) ch] })
            for (float& v : *m)
                if (! std::isfinite (v) || std::abs (v) < 1.0e-20f)
                    v = 0.0f;
        for (int b = 0; b < numBands; ++b)
            if (coeffs[(size_t) b].on || (fadeLeft > 0 && fadeCoeffs[(size_t) b].on))
                tidy (b, ch);
    }
    fadeLeft = std::max (0, fadeLeft - samples);

    // A band switched off stops once both channels' gains are back at unity.
    std::array<bool, numBands> stops {};
    bool anyStops = false;
    for (int b = 0; b < numBands; ++b)
    {
        if (coeffs[(size_t) b].on && ! working[(size_t) b].on)
        {
            bool atUnity = true;
            for (int ch = 0; ch < 2; ++ch)
                atUnity = atUnity && std::abs (state[(size_t) b][(size_t) ch].gain - 1.0f) < 1.0e-6f;
            stops[(size_t) b] = atUnity;
            anyStops = anyStops || atUnity;
        }
    }
    if (! anyStops)
        return;
    const BandCoefficients before = coeffs;
    for (int b = 0; b < numBands; ++b)
        if (stops[(size_t) b])
        {
            coeffs[(size_t) b].on = false;
            for (auto& s : state[(size_t) b])
                s = {};
        }
    plan (before);
}
