#include "dsp/MasteringEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kRideEvery = 32;               // samples per ride-target update

    double lufsOf (double meanSquare, double floor) noexcept
    {
        return tandel::analysis::lufsOfMeanSquare (meanSquare, floor);
    }

    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    /** Soft clip just under the ceiling: above 0.97 x ceiling a tanh knee takes the last 3 %;
        the result never exceeds the ceiling. */
    double softClip (double y, double ceiling) noexcept
    {
        const double e = 0.97 * ceiling;
        const double k = 0.03 * ceiling;
        if (k > 1e-6)
        {
            if (y > e)
                y = e + k * std::tanh ((y - e) / k);
            else if (y < -e)
                y = -e - k * std::tanh ((-y - e) / k);
        }
        return std::clamp (y, -ceiling, ceiling);
    }
}

MasteringEngine::MasteringEngine()
{
    tpTaps = makeTruePeakTaps();
}

//==============================================================================
std::array<std::array<float, 12>, 3> MasteringEngine::makeTruePeakTaps() noexcept
{
    std::array<std::array<float, 12>, 3> taps {};
    const double points[3] = { 0.25, 0.5, 0.75 };
    for (int k = 0; k < 3; ++k)
        for (int n = 0; n < 12; ++n)
        {
            const double x = n - 5 - points[k];
            const double sinc = std::abs (x) < 1e-9 ? 1.0 : std::sin (kPi * x) / (kPi * x);
            // Blackman window over the 12 taps.
            taps[(size_t) k][(size_t) n] = (float) (sinc * (0.42 + 0.5 * std::cos (kPi * x / 6.0) + 0.08 * std::cos (kPi * x / 3.0)));
        }
    return taps;
}

//==============================================================================
void MasteringEngine::presetPreGain (float gainLinear) noexcept
{
    requestedGain.store (finiteOr (gainLinear, 1.0f), std::memory_order_relaxed);
    request.store (requestPreset, std::memory_order_release);
}

void MasteringEngine::restartEstimate() noexcept
{
    request.store (requestRestart, std::memory_order_release);
}

void MasteringEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    channels = std::clamp ((int) spec.numChannels, 1, 2);
    const double fs = sampleRate;

    for (auto* chain : { &kMeasure, &kEstimate })
        for (auto& f : *chain)
            f.setSampleRate (fs);
    gate.prepare (fs);
    momentaryCoeff = (float) std::exp (-1.0 / (0.4 * fs));
    backoffDecay = (float) std::exp (-1.0 / (45.0 * fs));
    limiterAvgCoeff = (float) std::exp (-1.0 / fs);
    peakDecay = (float) std::exp (-1.0 / (2.0 * fs));
    slowCoeff = (float) std::exp (-1.0 / (2.0 * fs));
    fastCoeff = (float) std::exp (-1.0 / (0.35 * fs));
    preGainCoeff.store (slowCoeff);
    fadeStep = (float) (1.0 / std::max (1.0, 0.02 * fs));
    glideCoeff = (float) std::exp (-1.0 / (0.005 * fs));

    warmSamples = (std::int64_t) (0.05 * fs);
    lookahead = std::max ((int) (0.005 * fs), 8);
    limiterAttack = (float) std::exp (-4.0 / std::max (lookahead, 1));
    limiterRelease = (float) std::exp (-1.0 / (0.1 * fs));
    delay.assign ((size_t) (2 * lookahead), 0.0f);
    windowGains.assign ((size_t) (lookahead + 1), 1.0f);
    windowQueue.assign ((size_t) (lookahead + 1), 0);

    prepared = true;
    clearRunningState();
}

void MasteringEngine::reset() noexcept
{
    clearRunningState();
}

void MasteringEngine::clearMeter() noexcept
{
    for (auto* chain : { &kMeasure, &kEstimate })
        for (auto& f : *chain)
            f.clear();
    momentaryMs = 1e-7;
    meterSamples = 0;
}

void MasteringEngine::clearRunningState() noexcept
{
    clearMeter();
    gate.clear();
    for (auto& h : tpHistory)
        h.fill (0.0f);
    tpIndex = 0;
    estimateDone = false;
    estimateSum = 0.0;
    estimateCount = 0;
    preGain = rideGoal = 1.0f;
    rideCounter = 0;
    backoffDb = 0.0f;
    limiterGainAvg = 1.0f;
    peakHold = 0.0f;
    std::fill (delay.begin(), delay.end(), 0.0f);
    std::fill (windowGains.begin(), windowGains.end(), 1.0f);
    std::fill (windowQueue.begin(), windowQueue.end(), 0);
    delayPos = 0;
    queueHead = queueTail = sampleNumber = 0;
    limiterGain = 1.0f;
    ceilingNow = std::clamp (finiteOr (ceiling.load(), 0.95f), 0.0f, 4.0f);
    onMix = enabled.load() ? 1.0f : 0.0f;
    fresh = true;

    loudnessLufs.store (-70.0f);
    integratedLufs.store (-70.0f);
    preGainNow.store (1.0f);
    limiterGainNow.store (1.0f);
    backoffDbNow.store (0.0f);
    estimateDoneNow.store (false);
}

//==============================================================================
void MasteringEngine::takeRequests() noexcept
{
    const int r = request.exchange (requestNone, std::memory_order_acquire);
    if (r == requestNone)
        return;
    estimateSum = 0.0;
    estimateCount = 0;
    if (r == requestPreset)
    {
        const float top = std::clamp (finiteOr (maxGain.load(), 4.0f), 1e-3f, 1000.0f);
        preGain = rideGoal = std::clamp (requestedGain.load (std::memory_order_relaxed), 1e-3f, top);
        estimateDone = true;
    }
    else
    {
        estimateDone = false;
    }
}

void MasteringEngine::runEstimate (const juce::dsp::AudioBlock<float>& block, int chans, int samples, const Snapshot& s) noexcept
{
    for (int c = 0; c < chans; ++c)
    {
        const float* x = block.getChannelPointer ((size_t) c);
        auto& filter = kEstimate[(size_t) c];
        for (int i = 0; i < samples; ++i)
        {
            const double y = filter.run ((double) x[i]);
            estimateSum += y * y;
        }
        estimateCount += samples;
    }
    if (estimateCount <= 0)
        return;
    const double u = std::max (chans, 1) * estimateSum / (double) estimateCount;
    if (u > 1e-9 && std::isfinite (u))
    {
        momentaryMs = u;
        const double loudness = lufsOf (u, 1e-12);
        rideGoal = loudness > s.rideGate
                 ? std::min (s.maxGain, (float) std::pow (10.0, std::clamp (s.targetDb - loudness, 0.0, 48.0) / 20.0))
                 : 1.0f;
    }
    if (estimateCount >= (std::int64_t) chans * (std::int64_t) (0.4 * sampleRate))
        estimateDone = true;
}

float MasteringEngine::rideTarget (const Snapshot& s) noexcept
{
    // A young exponential mean reads low (it starts from silence) and would make the ride surge
    // toward the maximum gain at every start of playback: for its first seconds it is divided
    // by the weight it has gathered so far, 1 - c^n, and the ride waits for 50 ms of it.
    if (meterSamples < warmSamples)
        return preGain;
    double momentary = momentaryMs;
    if ((double) meterSamples < 6.0 * sampleRate)   // after 15 time constants the weight is whole
        momentary /= std::max (1.0 - std::pow ((double) momentaryCoeff, (double) meterSamples), 1e-6);
    const double loudness = lufsOf (gate.valid() ? gate.integratedMeanSquare() : momentary, 1e-9);
    if (! (loudness > s.rideGate))
        return preGain;

    const double crest = std::max (20.0 * std::log10 (std::max (peakHold, 1e-6f)), -100.0) - loudness;
    const double w = std::clamp ((crest - s.crestLo) / std::max (s.crestHi - s.crestLo, 0.1f), 0.3, 1.0);
    const double reduction = -std::max (20.0 * std::log10 (std::max (limiterGainAvg, 0.001f)), -100.0);
    const double excess = std::max (reduction - s.crush * w, 0.0);
    if (! s.settled)
    {
        static_assert (kRideEvery == 32, "the back-off decay below is taken to the 32nd power");
        float decay = backoffDecay;
        for (int i = 0; i < 5; ++i)
            decay *= decay;
        backoffDb = (float) std::max ((double) backoffDb * decay, excess);
    }
    return std::min (s.maxGain, (float) std::pow (10.0, std::clamp (s.targetDb - loudness - backoffDb, -6.0, 48.0) / 20.0));
}

float MasteringEngine::truePeak() const noexcept
{
    float p = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const auto& h = tpHistory[(size_t) c];
        // The newest sample sits at tpIndex; x[n - 11 + i] is h[(tpIndex - 11 + i) & 15].
        float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f;
        for (int i = 0; i < 12; ++i)
        {
            const float x = h[(size_t) ((tpIndex - 11 + i) & 15)];
            y0 += tpTaps[0][(size_t) i] * x;
            y1 += tpTaps[1][(size_t) i] * x;
            y2 += tpTaps[2][(size_t) i] * x;
        }
        const float centre = std::abs (h[(size_t) ((tpIndex - 5) & 15)]);
        p = std::max ({ p, centre, std::abs (y0), std::abs (y1), std::abs (y2) });
    }
    return p;
}

//==============================================================================
void MasteringEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (! prepared)
        return;
    const int chans = std::min ((int) block.getNumChannels(), channels);
    const int samples = (int) block.getNumSamples();
    if (chans <= 0 || samples <= 0)
        return;

    takeRequests();

    // Non-finite input counts as silence, so neither the meter nor the delay can hold it.
    float* io[2] = { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    for (int c = 0; c < chans; ++c)
        for (int i = 0; i < samples; ++i)
            if (! std::isfinite (io[c][i]))
                io[c][i] = 0.0f;

    Snapshot s;
    s.targetDb = finiteOr (targetLufs.load(), -14.0f) - finiteOr (targetOffsetDb.load(), 0.5f);
    s.maxGain = std::clamp (finiteOr (maxGain.load(), 4.0f), 1e-3f, 1000.0f);
    s.ceiling = std::clamp (finiteOr (ceiling.load(), 0.95f), 0.0f, 4.0f);
    s.rideGate = finiteOr (rideGateLufs.load(), -40.0f);
    s.crestLo = finiteOr (crestLoDb.load(), 5.0f);
    s.crestHi = finiteOr (crestHiDb.load(), 10.0f);
    s.crush = std::max (0.0f, finiteOr (crushAllowanceDb.load(), 3.0f)) + std::max (0.0f, finiteOr (crushExtraDb.load(), 0.0f));
    s.preCoeff = std::clamp (finiteOr (preGainCoeff.load(), slowCoeff), 0.0f, 1.0f);
    s.hold = holdGain.load();
    s.settled = songMapSettled.load();
    const bool on = enabled.load();
    if (fresh)
    {
        // The first block after prepare or reset starts in the state it finds, without a fade.
        onMix = on ? 1.0f : 0.0f;
        ceilingNow = s.ceiling;
        fresh = false;
    }

    if (! on && onMix <= 0.0f)
    {
        // Off: the delayed dry signal, so the latency stays what it was; the meter keeps
        // listening, so switching on rides from the programme's real loudness.
        for (int i = 0; i < samples; ++i)
        {
            measure (io, chans, i);
            for (int c = 0; c < chans; ++c)
            {
                float& slot = delay[(size_t) (c * lookahead + delayPos)];
                const float d = slot;
                slot = io[c][i];
                io[c][i] = d;
            }
            delayPos = delayPos + 1 == lookahead ? 0 : delayPos + 1;
        }
        finishBlock();
        return;
    }

    if (on && ! estimateDone)
        runEstimate (block, chans, samples, s);

    const int cap = lookahead + 1;
    const float fadeDelta = on ? fadeStep : -fadeStep;
    for (int i = 0; i < samples; ++i)
    {
        measure (io, chans, i);

        if (! estimateDone)
        {
            // The estimate's goal moves once per block; a 5 ms glide keeps that from clicking.
            preGain = preGain * glideCoeff + rideGoal * (1.0f - glideCoeff);
        }
        else
        {
            if (++rideCounter >= kRideEvery)
            {
                rideCounter = 0;
                rideGoal = rideTarget (s);
            }
            if (! s.hold)
                preGain = preGain * s.preCoeff + rideGoal * (1.0f - s.preCoeff);
        }

        // Detector on the pre-gained signal.
        for (int c = 0; c < chans; ++c)
            tpHistory[(size_t) c][(size_t) tpIndex] = std::clamp (io[c][i] * preGain, -1.0e30f, 1.0e30f);
        const float peak = truePeak();
        tpIndex = (tpIndex + 1) & 15;

        ceilingNow = s.ceiling + (ceilingNow - s.ceiling) * glideCoeff;
        const float needed = peak > ceilingNow ? ceilingNow / peak : 1.0f;

        // Window minimum over the look-ahead through a monotonic queue.
        while (queueHead < queueTail && sampleNumber - windowQueue[(size_t) (queueHead % cap)] >= lookahead)
            ++queueHead;
        while (queueHead < queueTail && windowGains[(size_t) (windowQueue[(size_t) ((queueTail - 1) % cap)] % cap)] >= needed)
            --queueTail;
        windowGains[(size_t) (sampleNumber % cap)] = needed;
        windowQueue[(size_t) (queueTail % cap)] = sampleNumber;
        ++queueTail;
        const float windowMin = windowGains[(size_t) (windowQueue[(size_t) (queueHead % cap)] % cap)];

        const float coeff = windowMin < limiterGain ? limiterAttack : limiterRelease;
        limiterGain = coeff * limiterGain + (1.0f - coeff) * windowMin;
        limiterGainAvg = limiterAvgCoeff * limiterGainAvg + (1.0f - limiterAvgCoeff) * limiterGain;

        onMix = std::clamp (onMix + fadeDelta, 0.0f, 1.0f);
        const double gain = (double) preGain * limiterGain;
        for (int c = 0; c < chans; ++c)
        {
            float& slot = delay[(size_t) (c * lookahead + delayPos)];
            const float d = slot;
            slot = io[c][i];
            const double wet = softClip ((double) d * gain, ceilingNow);
            io[c][i] = (float) (onMix * wet + (1.0f - onMix) * d);
        }
        delayPos = delayPos + 1 == lookahead ? 0 : delayPos + 1;
        ++sampleNumber;
    }

    finishBlock();
}

void MasteringEngine::measure (float* const* io, int chans, int i) noexcept
{
    float pk = 0.0f;
    double energy = 0.0;
    for (int c = 0; c < chans; ++c)
    {
        const float x = io[c][i];
        pk = std::max (pk, std::abs (x));
        const double y = kMeasure[(size_t) c].run ((double) x);
        energy += y * y;
    }
    peakHold = std::max (peakHold * peakDecay, pk);
    momentaryMs = momentaryCoeff * momentaryMs + (1.0 - momentaryCoeff) * energy;
    gate.add (energy);
    ++meterSamples;
}

void MasteringEngine::finishBlock() noexcept
{
    // A meter that left the finite range is started again, filters included.
    if (! std::isfinite (momentaryMs) || momentaryMs > 1e7 || ! gate.finite())
    {
        clearMeter();
        gate.clear();
    }
    if (! std::isfinite (preGain))
        preGain = rideGoal = 1.0f;

    loudnessLufs.store ((float) lufsOf (momentaryMs, 1e-9));
    integratedLufs.store ((float) gate.integratedLufs());
    preGainNow.store (preGain);
    limiterGainNow.store (limiterGain);
    backoffDbNow.store (backoffDb);
    estimateDoneNow.store (estimateDone);
}
