#include "dsp/MasteringEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kRideEvery = 32;               // samples per ride-target update
    constexpr double kGlitchRatio = 10.0;        // a step 10 dB over both neighbours ...
    constexpr double kGlitchOverProgramme = 10.0;   // ... and 10 LU over the programme is a glitch
    constexpr double kGlitchRatioYoung = 100.0;  // 20 dB while the programme's loudness is unknown
    constexpr int kRecoverySteps = 6;            // 600 ms: the limiter's release after a glitch
    constexpr double kLimiterRelease = 0.02;     // s: the limiter gain's release time constant (see the class comment)
    constexpr float kLargestSample = 1000.0f;    // +60 dBFS: larger samples count as silence
    constexpr double kMarginDb = 0.15;           // the gain aims this far under the ceiling
    // The limiter works on the total gain an interval allows (pre-gain included), capped at the
    // pre-gain it was read with plus 2 dB: the pre-gain can rise by that much within the
    // look-ahead and still be heard at once, and the capped values keep the attack's average
    // in the range where it acts.
    constexpr float kHeadroom = 1.2589254f;

    double lufsOf (double meanSquare, double floor) noexcept
    {
        return tandel::analysis::lufsOfMeanSquare (meanSquare, floor);
    }

    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }
}

MasteringEngine::MasteringEngine() = default;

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

    for (auto* chain : { &kMeasure, &kEstimate, &kOutput })
        for (auto& f : *chain)
            f.setSampleRate (fs);
    gate.prepare (fs);
    rideGate.prepare (fs);
    const double stepSeconds = gate.samplesPerStep() / fs;
    momentaryCoeff = (float) std::exp (-1.0 / (0.4 * fs));
    backoffStepDecay = (float) std::exp (-stepSeconds / 45.0);
    gainAvgCoeff = (float) std::exp (-stepSeconds / 1.0);
    peakStepDecay = (float) std::exp (-stepSeconds / 2.0);
    lossCoeff = (float) std::exp (-stepSeconds / 3.0);   // per block: blocks start every step
    slowCoeff = (float) std::exp (-1.0 / (2.0 * fs));
    fastCoeff = (float) std::exp (-1.0 / (0.35 * fs));
    preGainCoeff.store (slowCoeff);
    fadeStep = (float) (1.0 / std::max (1.0, 0.02 * fs));
    glideCoeff = (float) std::exp (-1.0 / (0.005 * fs));

    warmSamples = (std::int64_t) (0.05 * fs);
    estimateFrameLength = std::max (1, (int) std::lround (0.01 * fs));
    // The look-ahead holds the detector's own delay, the spread of a need to its neighbours and
    // the attack: lookahead = detectorHalf + gainSpread + attackSpan - 1.
    lookahead = std::max ((int) (0.005 * fs), detectorHalf + gainSpread + 7);
    const int attackSpan = lookahead - detectorHalf - gainSpread + 1;
    limiter.prepare (attackSpan, attackSpan + 2 * gainSpread, (float) std::exp (-1.0 / (kLimiterRelease * fs)));
    delay.assign ((size_t) (2 * lookahead), 0.0f);
    ceilingDelay.assign ((size_t) lookahead, 1.0f);
    energyDelay.assign ((size_t) lookahead, 0.0);
    detector.prepare (chunk);

    prepared = true;
    clearRunningState();
}

void MasteringEngine::reset() noexcept
{
    clearRunningState();
}

void MasteringEngine::clearMeter() noexcept
{
    for (auto* chain : { &kMeasure, &kEstimate, &kOutput })
        for (auto& f : *chain)
            f.clear();
    momentaryMs = 1e-7;
    meterSamples = 0;
}

void MasteringEngine::clearRunningState() noexcept
{
    clearMeter();
    gate.clear();
    rideGate.clear();
    detector.reset();
    stepCounter = 0;
    stepNow = {};
    steps.fill ({});
    stepsSeen = 0;
    recovering = 0;
    lossIn = lossOut = {};
    lossSteps4.fill ({});
    lossRun = 0;
    lossDb = 0.0f;
    lossSteps = 0;
    unsettledSamples = 0;
    estimateDone = false;
    estimateSum = 0.0;
    estimateCount = 0;
    estimateFramesHeard = 0;
    preGain = rideGoal = 1.0f;
    rideCounter = 0;
    backoffDb = 0.0f;
    crushNow = 3.0f;
    limiterGainAvg = 1.0f;
    peakHold = 0.0f;
    std::fill (delay.begin(), delay.end(), 0.0f);
    std::fill (energyDelay.begin(), energyDelay.end(), 0.0);
    limiter.restart (kHeadroom);
    delayPos = 0;
    limiterGain = 1.0f;
    ceilingNow = std::clamp (finiteOr (ceiling.load(), 0.95f), 0.0f, 4.0f);
    std::fill (ceilingDelay.begin(), ceilingDelay.end(), ceilingNow);
    onMix = enabled.load() ? 1.0f : 0.0f;
    fresh = true;

    loudnessLufs.store (-70.0f);
    integratedLufs.store (-70.0f);
    preGainNow.store (1.0f);
    limiterGainNow.store (1.0f);
    backoffDbNow.store (0.0f);
    limiterLossDbNow.store (0.0f);
    rideLufsNow.store (-70.0f);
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
    estimateFramesHeard = 0;
    if (r == requestPreset)
    {
        const float top = std::clamp (finiteOr (maxGain.load(), 4.0f), 1e-3f, 1000.0f);
        preGain = rideGoal = std::clamp (requestedGain.load (std::memory_order_relaxed), 1e-3f, top);
        estimateDone = true;
        unsettledSamples = 2 * lookahead;
    }
    else
    {
        estimateDone = false;
    }
}

void MasteringEngine::runEstimate (const juce::dsp::AudioBlock<float>& block, int chans, int samples, const Snapshot& s) noexcept
{
    // 10 ms frames of K-weighted energy, counted from the first sample the estimate heard (so
    // the frames do not depend on how the blocks are cut).
    // The slot the frame being gathered will take holds its loudest sample frame's energy so far:
    // when that one sample holds more than half the frame's energy (a click: no 10 ms of
    // programme has a crest near 23 dB) it is left out of the frame. One sample at +20 dBFS
    // stands only 13 dB over its frame of a -20 LUFS song, under the median rule below, and
    // set the make-up 4.5 dB low for seconds.
    const float* x[2] = { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    const bool slotFree = estimateFramesHeard < estimateFrameMax;
    double loudest = slotFree && estimateCount > 0 ? estimateFrames[(size_t) estimateFramesHeard] : 0.0;
    for (int i = 0; i < samples; ++i)
    {
        double energy = 0.0;
        for (int c = 0; c < chans; ++c)
        {
            const double y = kEstimate[(size_t) c].run ((double) x[c][i]);
            energy += y * y;
        }
        estimateSum += energy;
        loudest = std::max (loudest, energy);
        if (++estimateCount >= estimateFrameLength)
        {
            const bool click = loudest > 0.5 * estimateSum && estimateCount > 1;
            const double u = click ? (estimateSum - loudest) / (double) (estimateCount - 1) : estimateSum / (double) estimateCount;
            estimateSum = 0.0;
            estimateCount = 0;
            loudest = 0.0;
            // Only programme counts: a frame under the ride gate (a silent lead-in) adds
            // nothing, so the estimate is made from 400 ms of what is to be ridden.
            if (lufsOf (u, 1e-12) > s.rideGate && estimateFramesHeard < estimateFrameMax)
                estimateFrames[(size_t) estimateFramesHeard++] = u;
        }
    }
    if (estimateFramesHeard < estimateFrameMax)
        estimateFrames[(size_t) estimateFramesHeard] = estimateCount > 0 ? loudest : 0.0;

    // A frame 20 dB or more over the median of the frames heard so far (a click as playback
    // starts, a dropped cable, a burst of digital noise, and the K-weighting's ring after it)
    // counts as loud as that median: a plain average took a 10 ms burst at +20 dBFS for the
    // programme and left the master 15 to 24 dB down for seconds. Programme frames stand far
    // less over their median; the lower median of two frames is the quieter one, so a glitch
    // in the first frame counts only until the second.
    const int heard = estimateFramesHeard;
    if (heard < 1)
        return;
    std::array<double, estimateFrameMax> sorted;
    std::copy (estimateFrames.begin(), estimateFrames.begin() + heard, sorted.begin());
    const auto middle = sorted.begin() + (heard - 1) / 2;
    std::nth_element (sorted.begin(), middle, sorted.begin() + heard);
    const double median = *middle;
    double sum = 0.0;
    for (int k = 0; k < heard; ++k)
        sum += estimateFrames[(size_t) k] > kGlitchRatioYoung * median ? median : estimateFrames[(size_t) k];
    const double u = sum / (double) heard;
    if (u > 1e-9 && std::isfinite (u))
    {
        momentaryMs = u;
        const double loudness = lufsOf (u, 1e-12);
        rideGoal = loudness > s.rideGate
                 ? std::min (s.maxGain, (float) std::pow (10.0, std::clamp (s.targetDb - loudness, -40.0, 48.0) / 20.0))
                 : 1.0f;
    }
    if ((std::int64_t) heard * estimateFrameLength >= (std::int64_t) (0.4 * sampleRate))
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
    const double loudness = lufsOf (rideGate.valid() ? rideGate.integratedMeanSquare() : momentary, 1e-9);
    if (! (loudness > s.rideGate))
        return preGain;

    const double crest = std::max (20.0 * std::log10 (std::max (peakHold, 1e-6f)), -100.0) - loudness;
    const double w = std::clamp ((crest - s.crestLo) / std::max (s.crestHi - s.crestLo, 0.1f), 0.3, 1.0);
    const double loss = lossSteps >= 10 ? (double) lossDb : 0.0;   // a second of blocks before it counts
    crushNow = (float) (s.crush * w);
    const double wanted = s.targetDb - loudness + std::min (loss, (double) crushNow) - backoffDb;
    return std::min (s.maxGain, (float) std::pow (10.0, std::clamp (wanted, -40.0, 48.0) / 20.0));
}

//==============================================================================
void MasteringEngine::completeStep() noexcept
{

    // The ride sees a step once the step after it is known: a run of one or two steps that
    // stands 10 dB over the steps on both sides is a glitch and counts as its louder neighbour.
    for (int i = 0; i < 3; ++i)
        steps[(size_t) i] = steps[(size_t) i + 1];
    steps[3] = stepNow;
    stepNow = {};
    if (++stepsSeen < 3)
        return;
    stepsSeen = 3;
    const Step& a = steps[0];
    Step& b = steps[1];
    Step& c = steps[2];
    const Step& d = steps[3];
    // A drum hit between quieter steps stands out too, but not over the programme itself (the
    // programme is made of such hits); a glitch does both.
    const double steps100ms = (double) gate.samplesPerStep();
    const double floor = rideGate.valid() ? kGlitchOverProgramme * rideGate.integratedMeanSquare() * steps100ms : 0.0;
    const double ratio = rideGate.valid() ? kGlitchRatio : kGlitchRatioYoung;
    // A step whose energy one sample could hold (a click: its K-weighted ring carries about
    // twice its square, on each of two channels) is a glitch however quiet: one sample at
    // +20 dBFS in a -20 LUFS programme stands only 3 to 5 dB over its 100 ms step, and early in
    // a song it moved the young ride 4.5 dB for seconds. No programme step has a crest near 31 dB.
    if (! b.glitch && b.energy > 1e-9 && 8.0 * (double) b.peak * b.peak > b.energy)
    {
        b.glitch = true;
        b.energy = std::max (a.energy, c.energy);
        b.peak = std::max (a.peak, c.peak);
    }
    if (! b.glitch && b.energy > std::max (floor, 1e-9))
    {
        if (b.energy > ratio * std::max (a.energy, c.energy))
        {
            b.glitch = true;
            b.energy = std::max (a.energy, c.energy);
            b.peak = std::max (a.peak, c.peak);
        }
        else if (std::min (b.energy, c.energy) > std::max (ratio * std::max (a.energy, d.energy), floor))
        {
            b.glitch = c.glitch = true;
            b.energy = c.energy = std::max (a.energy, d.energy);
            b.peak = c.peak = std::max (a.peak, d.peak);
        }
    }
    rideStep (b);
}

void MasteringEngine::RecentLoudness::add (double blockMs, double keep) noexcept
{
    constexpr double absoluteGate = 1.1724653e-7;   // -70 LUFS as a mean square (the -0.691 offset included)
    if (! (blockMs > absoluteGate))
        return;
    absE = keep * absE + blockMs;
    absN = keep * absN + 1.0;
    const double relativeGate = 0.1 * absE / absN;
    relE *= keep;
    relN *= keep;
    if (blockMs >= relativeGate)
    {
        relE += blockMs;
        relN += 1.0;
    }
}

void MasteringEngine::rideStep (const Step& step) noexcept
{
    rideGate.addStep (step.energy);
    peakHold = std::max (peakHold * peakStepDecay, step.peak);

    // The limiter's loss, unless a glitch (or the limiter's recovery from one) makes the step
    // say nothing about the programme.
    if (step.glitch)
        recovering = kRecoverySteps;
    const bool usable = ! step.glitch && recovering == 0 && step.counted;
    if (! step.glitch && recovering > 0)
        --recovering;

    // Push held back: the limiter's one-second average reduction beyond the allowed crush,
    // held and decaying over 45 s; frozen while the song map is settled.
    if (usable)
        limiterGainAvg = gainAvgCoeff * limiterGainAvg + (1.0f - gainAvgCoeff) * (float) (step.gainSum / gate.samplesPerStep());
    if (! settledNow)
    {
        const double reduction = -std::max (20.0 * std::log10 (std::max (limiterGainAvg, 0.001f)), -100.0);
        backoffDb = std::max (backoffDb * backoffStepDecay, (float) (reduction - crushNow));
    }
    for (int i = 0; i < 3; ++i)
        lossSteps4[(size_t) i] = lossSteps4[(size_t) i + 1];
    lossSteps4[3] = step;
    lossRun = usable ? std::min (lossRun + 1, 4) : 0;
    if (lossRun == 4)
    {
        // One 400 ms block of four usable steps in a row, into both gated loudness trackers.
        double into = 0.0, outOf = 0.0;
        for (const auto& st : lossSteps4)
            into += st.into, outOf += st.outOf;
        const double samples = 4.0 * gate.samplesPerStep();
        lossIn.add (into / samples, lossCoeff);
        lossOut.add (outOf / samples, lossCoeff);
        ++lossSteps;
        const double in = lossIn.meanSquare(), out = lossOut.meanSquare();
        if (in > 0.0 && out > 0.0)
            lossDb = (float) std::clamp (10.0 * std::log10 (in / out), 0.0, 40.0);
    }
}

double MasteringEngine::measure (float* const* io, int chans, int i) noexcept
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
    momentaryMs = momentaryCoeff * momentaryMs + (1.0 - momentaryCoeff) * energy;
    gate.add (energy);
    stepNow.energy += energy;
    stepNow.peak = std::max (stepNow.peak, pk);
    ++meterSamples;
    return energy;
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

    float* io[2] = { block.getChannelPointer (0), chans > 1 ? block.getChannelPointer (1) : nullptr };
    // Non-finite input counts as silence, so neither the meter nor the delay can hold it; so
    // do samples beyond +60 dBFS, which no mix reaches and a stream gone wrong does: the
    // K-weighting's ring after a 10 ms burst at +100 dBFS filled the 100 ms step after it,
    // which the glitch rule took for programme (the ride went 2.9 dB too loud for the rest of
    // the song), the meter kept such a block for good, and past a reduction of 1e-12 the
    // limiter's running sums lost the gain (the clamp behind it then squared the wave off, over
    // the ceiling between the samples).
    for (int c = 0; c < chans; ++c)
        for (int i = 0; i < samples; ++i)
            if (! (std::abs (io[c][i]) <= kLargestSample))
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
    settledNow = s.settled;
    const bool on = enabled.load();
    if (fresh)
    {
        // The first block after prepare or reset starts in the state it finds, without a fade.
        onMix = on ? 1.0f : 0.0f;
        ceilingNow = s.ceiling;
        std::fill (ceilingDelay.begin(), ceilingDelay.end(), ceilingNow);
        fresh = false;
    }

    if (! on && onMix <= 0.0f)
    {
        // Off: the delayed dry signal, so the latency stays what it was; the meter keeps
        // listening, so switching on rides from the programme's real loudness.
        for (int from = 0; from < samples; from += chunk)
        {
            // The detector keeps its history (no reading needed while off).
            const int len = std::min (chunk, samples - from);
            const float* in[2] = { io[0] + from, chans > 1 ? io[1] + from : nullptr };
            detector.process (in, chans, len, peaks.data(), std::numeric_limits<float>::max());
        }
        for (int i = 0; i < samples; ++i)
        {
            measure (io, chans, i);
            if (++stepCounter >= gate.samplesPerStep())
            {
                stepCounter = 0;
                completeStep();
            }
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
    if (onMix <= 0.0f)
    {
        limiter.restart (preGain * kHeadroom);   // switched on from off: the limiter starts at rest
        unsettledSamples = 2 * lookahead;
    }

    const float fadeDelta = on ? fadeStep : -fadeStep;
    const float margin = (float) std::pow (10.0, -kMarginDb / 20.0);
    for (int i = 0; i < samples; ++i)
    {
        if (i % chunk == 0)
        {
            // Readings for the next chunk, exact wherever the limiter might act: with the
            // make-up settled it moves less than 10 % over a chunk, so below 90 % of the level
            // that needs limiting now nothing can.
            const int len = std::min (chunk, samples - i);
            const float* in[2] = { io[0] + i, chans > 1 ? io[1] + i : nullptr };
            const float calm = estimateDone && unsettledSamples == 0 ? 0.9f * s.ceiling * margin / (preGain * kHeadroom) : 0.0f;
            detector.process (in, chans, len, peaks.data(), std::min (calm, 0.9f * ceilingNow * margin / (preGain * kHeadroom)));
        }
        const double energyNow = measure (io, chans, i);   // read back below through the delay
        if (! estimateDone || unsettledSamples > 0)
        {
            // While the pre-gain jumps (the estimate, a preset, a switch-on) the limiter's
            // headroom cap still holds the old one: the loss says nothing then.
            stepNow.counted = false;
            unsettledSamples = estimateDone ? unsettledSamples - 1 : 2 * lookahead;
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

        // The total gain this interval allows (what keeps its true peak under the ceiling),
        // held, released and averaged; the output takes the pre-gain up to that.
        const float peakNow = peaks[(size_t) (i % chunk)];
        ceilingNow = s.ceiling + (ceilingNow - s.ceiling) * glideCoeff;
        const float aim = ceilingNow * margin;
        const float cap = preGain * kHeadroom;
        const float allowed = limiter.next (peakNow * cap > aim ? aim / peakNow : cap);
        const float total = std::min (preGain, allowed);
        limiterGain = preGain > 0.0f ? total / preGain : 1.0f;

        onMix = std::clamp (onMix + fadeDelta, 0.0f, 1.0f);
        float& ceilingSlot = ceilingDelay[(size_t) delayPos];
        double& energySlot = energyDelay[(size_t) delayPos];
        const double gain = total;
        const float top = std::max (ceilingSlot, ceilingNow);
        stepNow.into += energySlot * (double) preGain * preGain;
        stepNow.gainSum += limiterGain;
        ceilingSlot = ceilingNow;
        energySlot = energyNow;
        for (int c = 0; c < chans; ++c)
        {
            float& slot = delay[(size_t) (c * lookahead + delayPos)];
            const float d = slot;
            slot = io[c][i];
            const double wet = std::clamp ((double) d * gain, -(double) top, (double) top);
            const double k = kOutput[(size_t) c].run (wet);
            stepNow.outOf += k * k;
            io[c][i] = (float) (onMix * wet + (1.0f - onMix) * d);
        }
        delayPos = delayPos + 1 == lookahead ? 0 : delayPos + 1;

        if (++stepCounter >= gate.samplesPerStep())
        {
            stepCounter = 0;
            completeStep();
        }
    }

    finishBlock();
}

void MasteringEngine::finishBlock() noexcept
{
    // A meter that left the finite range is started again, filters included.
    if (! std::isfinite (momentaryMs) || momentaryMs > 1e7 || ! gate.finite() || ! rideGate.finite())
    {
        clearMeter();
        gate.clear();
        rideGate.clear();
        stepNow = {};
        steps.fill ({});
        stepsSeen = 0;
    }
    if (! std::isfinite (lossIn.absE + lossIn.relE + lossOut.absE + lossOut.relE))
        lossIn = lossOut = {}, lossDb = 0.0f;
    if (! std::isfinite (preGain))
        preGain = rideGoal = 1.0f;

    loudnessLufs.store ((float) lufsOf (momentaryMs, 1e-9));
    integratedLufs.store ((float) gate.integratedLufs());
    preGainNow.store (preGain);
    limiterGainNow.store (limiterGain);
    backoffDbNow.store (backoffDb);
    limiterLossDbNow.store (lossDb);
    rideLufsNow.store ((float) rideGate.integratedLufs());
    estimateDoneNow.store (estimateDone);
}
