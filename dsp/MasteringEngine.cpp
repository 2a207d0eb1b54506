#include "dsp/MasteringEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kLoudnessOffset = -0.691;   // BS.1770: K-weighted mean square to LUFS
    constexpr int kRideEvery = 32;               // samples per ride-target update
    // Gating histogram: -70 .. +10 LUFS in 0.01 LU. Blocks in the bin that holds the relative
    // gate count as above it; with quarter-LU bins a programme alternating -36 and -23 LUFS
    // (gate at -35.8) read 2.7 LU low, with these the error stays under 0.01 LU.
    constexpr double kBinsPerLu = 100.0;
    constexpr int kBins = 8000;

    double lufsOf (double meanSquare, double floor) noexcept
    {
        return 10.0 * std::log10 (std::max (meanSquare, floor)) + kLoudnessOffset;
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

std::array<std::array<double, 5>, 2> MasteringEngine::makeKWeighting (double fs) noexcept
{
    // The standard's two stages as analogue prototypes (shelf: centre, gain, Q; high-pass: corner,
    // Q) taken through the bilinear transform; at 48 kHz this gives the coefficients the
    // standard lists, and at other rates the same curve.
    std::array<std::array<double, 5>, 2> c {};
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (kPi * f0 / fs);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        c[0] = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (kPi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        c[1] = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    return c;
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

    kCoeffs = makeKWeighting (fs);
    momentaryCoeff = (float) std::exp (-1.0 / (0.4 * fs));
    backoffDecay = (float) std::exp (-1.0 / (45.0 * fs));
    limiterAvgCoeff = (float) std::exp (-1.0 / fs);
    peakDecay = (float) std::exp (-1.0 / (2.0 * fs));
    slowCoeff = (float) std::exp (-1.0 / (2.0 * fs));
    fastCoeff = (float) std::exp (-1.0 / (0.35 * fs));
    preGainCoeff.store (slowCoeff);
    stepSamples = std::max (1, (int) (0.1 * fs));
    fadeStep = (float) (1.0 / std::max (1.0, 0.02 * fs));
    glideCoeff = (float) std::exp (-1.0 / (0.005 * fs));

    lookahead = std::max ((int) (0.005 * fs), 8);
    limiterAttack = (float) std::exp (-4.0 / std::max (lookahead, 1));
    limiterRelease = (float) std::exp (-1.0 / (0.1 * fs));
    delay.assign ((size_t) (2 * lookahead), 0.0f);
    windowGains.assign ((size_t) (lookahead + 1), 1.0f);
    windowQueue.assign ((size_t) (lookahead + 1), 0);
    histEnergy.assign ((size_t) kBins, 0.0);
    histCount.assign ((size_t) kBins, 0.0);

    for (auto& chain : { &kMeasure, &kEstimate })
        for (auto& ch : *chain)
            for (int s = 0; s < 2; ++s)
            {
                const auto& k = kCoeffs[(size_t) s];
                ch[(size_t) s] = { k[0], k[1], k[2], k[3], k[4], 0.0, 0.0 };
            }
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
        for (auto& ch : *chain)
            for (auto& f : ch)
                f.z1 = f.z2 = 0.0;
    momentaryMs = 1e-7;
    stepEnergy = 0.0;
    stepSums.fill (0.0);
    stepsFilled = 0;
    stepCounter = 0;
}

void MasteringEngine::clearRunningState() noexcept
{
    clearMeter();
    std::fill (histEnergy.begin(), histEnergy.end(), 0.0);
    std::fill (histCount.begin(), histCount.end(), 0.0);
    gatedEnergy = gatedCount = 0.0;
    integratedMs = 0.0;
    integratedValid = false;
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
        auto& chain = kEstimate[(size_t) c];
        for (int i = 0; i < samples; ++i)
        {
            const double y = chain[1].run (chain[0].run ((double) x[i]));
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

void MasteringEngine::gatingStep() noexcept
{
    stepSums[(size_t) (stepsFilled % 4)] = stepEnergy;
    stepEnergy = 0.0;
    ++stepsFilled;
    if (stepsFilled < 4)
        return;
    if (stepsFilled >= 8)
        stepsFilled -= 4;   // keeps the ring index, avoids overflow

    // One 400 ms block: the last four 100 ms sums.
    const double blockMs = (stepSums[0] + stepSums[1] + stepSums[2] + stepSums[3]) / (4.0 * stepSamples);
    const double m = lufsOf (blockMs, 1e-12);
    if (! (m > -70.0))
        return;
    const int b = std::clamp ((int) ((m + 70.0) * kBinsPerLu), 0, kBins - 1);
    histEnergy[(size_t) b] += blockMs;
    histCount[(size_t) b] += 1.0;
    gatedEnergy += blockMs;
    gatedCount += 1.0;

    const double relativeGate = lufsOf (gatedEnergy / gatedCount, 1e-12) - 10.0;
    const int r = std::clamp ((int) ((relativeGate + 70.0) * kBinsPerLu), 0, kBins - 1);
    double e = 0.0, n = 0.0;
    for (int i = r; i < kBins; ++i)
    {
        e += histEnergy[(size_t) i];
        n += histCount[(size_t) i];
    }
    if (n > 0.5)
    {
        integratedMs = e / n;
        integratedValid = true;
    }
}

float MasteringEngine::rideTarget (const Snapshot& s) noexcept
{
    const double loudness = lufsOf (integratedValid ? integratedMs : momentaryMs, 1e-9);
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
        // Off: the delayed dry signal, so the latency stays what it was.
        for (int i = 0; i < samples; ++i)
        {
            for (int c = 0; c < chans; ++c)
            {
                float& slot = delay[(size_t) (c * lookahead + delayPos)];
                const float d = slot;
                slot = io[c][i];
                io[c][i] = d;
            }
            delayPos = delayPos + 1 == lookahead ? 0 : delayPos + 1;
        }
        return;
    }

    if (on && ! estimateDone)
        runEstimate (block, chans, samples, s);

    const int cap = lookahead + 1;
    const float fadeDelta = on ? fadeStep : -fadeStep;
    for (int i = 0; i < samples; ++i)
    {
        float pk = 0.0f;
        double energy = 0.0;
        for (int c = 0; c < chans; ++c)
        {
            const float x = io[c][i];
            pk = std::max (pk, std::abs (x));
            auto& chain = kMeasure[(size_t) c];
            const double y = chain[1].run (chain[0].run ((double) x));
            energy += y * y;
        }
        peakHold = std::max (peakHold * peakDecay, pk);
        momentaryMs = momentaryCoeff * momentaryMs + (1.0 - momentaryCoeff) * energy;
        stepEnergy += energy;
        if (++stepCounter >= stepSamples)
        {
            stepCounter = 0;
            gatingStep();
        }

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

    // A meter that left the finite range is started again, filters included.
    if (! std::isfinite (momentaryMs) || momentaryMs > 1e7 || ! std::isfinite (stepEnergy))
        clearMeter();
    if (! std::isfinite (integratedMs) || ! std::isfinite (gatedEnergy))
    {
        std::fill (histEnergy.begin(), histEnergy.end(), 0.0);
        std::fill (histCount.begin(), histCount.end(), 0.0);
        gatedEnergy = gatedCount = 0.0;
        integratedMs = 0.0;
        integratedValid = false;
    }
    if (! std::isfinite (preGain))
        preGain = rideGoal = 1.0f;

    loudnessLufs.store ((float) lufsOf (momentaryMs, 1e-9));
    integratedLufs.store (integratedValid ? (float) lufsOf (integratedMs, 1e-9) : -70.0f);
    preGainNow.store (preGain);
    limiterGainNow.store (limiterGain);
    backoffDbNow.store (backoffDb);
    estimateDoneNow.store (estimateDone);
}
