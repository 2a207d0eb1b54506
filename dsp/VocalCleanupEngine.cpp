#include "dsp/VocalCleanupEngine.h"

#include "diag/Diagnostics.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** The noise's mean magnitude per unit of the estimate, and the threshold per unit of that
        mean and of (sensitivity + 1): at the book's 1.5 noise bins open from 2.25 times their
        mean magnitude (about 2 % of them) and fully from 4.5 times. */
    constexpr float kMeanPerEstimate = 5.35f;
    constexpr float kThresholdPerMean = 1.8f;
    /** A frame is quiet (the floor may be learned from it) at this share of the loud level's
        energy (-18 dB) or under; the loud level falls this fast. */
    constexpr float kQuietPerLoud = 0.0158f;
    constexpr double kLoudFallDbPerSecond = 1.0;
    /** A frame this flat (or flatter) is taken as noise whatever its level; a quiet one from
        the lower figure (a note's decaying tail stays far under it until it has sunk into the
        noise: left in, the floor climbed onto kick and bass tails). */
    constexpr double kNoiseFlatness = 0.15;
    constexpr double kQuietFlatness = 0.05;
    /** How far (linear) the estimate may rise over the floor learned in quiet frames. */
    constexpr float kLiftOverFloor = 4.0f;

    constexpr auto relaxed = std::memory_order_relaxed;
    constexpr int fftMask = VocalCleanupEngine::fftSize - 1;

    // Process-wide switches, read once (the first construction happens on the message thread).
    bool oldDenoiseSwitch() { static const bool on = tandel::diag::switchedOn ("QUORVEN_OLD_DENOISE"); return on; }
    bool oldCleanSwitch() { static const bool on = tandel::diag::switchedOn ("OLDCLEAN"); return on; }
    bool fadeTapSwitch() { static const bool on = tandel::diag::switchedOn ("QUORVEN_FADE_TAP"); return on; }

    inline float moveToward (float value, float target, float step) noexcept
    {
        return value < target ? std::min (value + step, target) : std::max (value - step, target);
    }
}

VocalCleanupEngine::VocalCleanupEngine()
{
    oldDenoiseSwitch();
    oldCleanSwitch();
    fadeTapSwitch();
    noise.fill (0.0f);
    applied.fill (1.0f);
    smoothed.fill (1.0f);
}

//==============================================================================
VocalCleanupEngine::PeakCut VocalCleanupEngine::designPeakCut (float hz, float cut, float q) const noexcept
{
    PeakCut p;
    const double absCut = std::abs ((double) cut);
    p.active = absCut > 0.01;
    const double f = std::clamp ((double) hz, 50.0, std::min (1000.0, 0.45 * sampleRate));
    const double gainFactor = absCut >= 100.0 ? 0.0 : std::pow (10.0, -absCut / 20.0);
    const double w0 = 2.0 * M_PI * f / sampleRate;
    Biquad b;
    b.setPeaking (std::cos (w0), std::sin (w0) / (2.0 * std::max ((double) q, 0.3)),
                  std::sqrt (std::max (gainFactor, 1.0e-10)));
    p.b0 = b.b0; p.b1 = b.b1; p.b2 = b.b2; p.a1 = b.a1; p.a2 = b.a2;
    return p;
}

void VocalCleanupEngine::setParams (float reductionDb, float sens, float hz, float cut, float q,
                                    float targetDb, float ceilingDb, float windowMs, float strength)
{
    if (std::isfinite (reductionDb))
        floorGain.store (std::abs (reductionDb) >= 100.0f ? 0.0f : std::pow (10.0f, -std::abs (reductionDb) / 20.0f), relaxed);
    if (std::isfinite (sens))
        sensitivity.store (std::clamp (sens, 0.5f, 4.0f), relaxed);
    if (std::isfinite (hz))
        peakHz.store (hz, relaxed);
    if (std::isfinite (cut))
        cutDb.store (cut, relaxed);
    if (std::isfinite (q))
        peakQ.store (q, relaxed);
    if (std::isfinite (targetDb))
        targetRmsDbfs.store (targetDb, relaxed);
    if (std::isfinite (ceilingDb))
        peakCeilingDbfs.store (ceilingDb, relaxed);
    if (std::isfinite (windowMs))
        rideWindowMs.store (std::clamp (windowMs, 10.0f, 300.0f), relaxed);
    if (std::isfinite (strength))
        rideStrength.store (std::clamp (strength, 0.0f, 1.0f), relaxed);

    const float h = peakHz.load (relaxed), c = cutDb.load (relaxed), g = peakQ.load (relaxed);
    if (h != designedHz || c != designedCut || g != designedQ)
    {
        designedHz = h;
        designedCut = c;
        designedQ = g;
        publishedCut.publish (designPeakCut (h, c, g));
    }
}

bool VocalCleanupEngine::denoiseBites() const noexcept
{
    return prepared && latency > 0 && lookAheadAllowed.load (relaxed) && enabled.load (relaxed)
        && denoiseOn.load (relaxed) && (oldDenoiseSwitch() || floorGain.load (relaxed) < 0.977f);
}

//==============================================================================
void VocalCleanupEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    preparedChannels = (int) spec.numChannels;
    channelsCleaned = std::min (preparedChannels, 2);
    maxPiece = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    latency = lookAheadAllowed.load (relaxed) ? lookAheadSamples : 0;

    for (auto& c : chans)
        c.fft.prepare (fftSize);
    if (! prepared || ! keepProfile.load (relaxed))
    {
        quietFloor.fill (0.0f);
        loudEnergy = 0.0f;
    }
    // The working estimate restarts from the floor, so every render that starts here (a bounce,
    // then another) runs the same.
    noise = quietFloor;
    loudFallPerFrame = (float) std::pow (10.0, -kLoudFallDbPerSecond * hopSize / sampleRate / 10.0);
    // Periodic Hann: its squares at a quarter-frame hop sum to exactly 1.5, so unity gains give
    // the input back exactly (the symmetric window leaves a ripple at the hop rate).
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 * (1.0 - std::cos (2.0 * M_PI * i / fftSize)));
    applied.fill (1.0f);
    smoothed.fill (1.0f);
    riseHold.fill (0);

    designedHz = peakHz.load (relaxed);
    designedCut = cutDb.load (relaxed);
    designedQ = peakQ.load (relaxed);
    cutNow = designPeakCut (designedHz, designedCut, designedQ);
    PeakCut stale;
    publishedCut.take (stale); // anything published before is superseded by this design
    for (auto& f : peakFilters)
    {
        f.b0 = cutNow.b0; f.b1 = cutNow.b1; f.b2 = cutNow.b2; f.a1 = cutNow.a1; f.a2 = cutNow.a2;
    }

    rideAttack = (float) std::exp (-1.0 / (0.01 * sampleRate));
    rideRelease = (float) std::exp (-1.0 / (std::max (rideWindowMs.load (relaxed) / 1000.0, 0.08) * sampleRate));
    plosiveLowCoeff = (float) (1.0 - std::exp (-2.0 * M_PI * 120.0 / sampleRate));
    const double g = std::tan (M_PI * 120.0 / sampleRate);
    svfA1 = (float) (1.0 / (1.0 + g * (g + svfK)));
    svfA2 = (float) (g * svfA1);
    svfA3 = (float) (g * svfA2);
    smoothRide = ! oldCleanSwitch();
    plosiveAttack = smoothRide ? (float) (1.0 - std::exp (-1.0 / (0.003 * sampleRate))) : 0.5f;
    plosiveRelease = smoothRide ? (float) (1.0 - std::exp (-1.0 / (0.06 * sampleRate))) : 0.02f;
    deharshDecay = (float) std::exp (-1.0 / (0.03 * sampleRate));
    fadeTap = fadeTapSwitch();
    fadeStep = (float) (1.0 / (0.02 * sampleRate));

    inputDelay.assign ((size_t) std::max (preparedChannels, 0), std::vector<float> ((size_t) latency, 0.0f));
    stageDelay.assign ((size_t) channelsCleaned, std::vector<float> ((size_t) latency, 0.0f));
    dry.setSize (std::max (preparedChannels, 1), maxPiece);
    delayPosition = 0;

    resetFollowers();
    // Everything starts silent and aligned, so the chain and the denoiser may start fully in.
    wasEnabled = enabled.load (relaxed);
    chainMix = wasEnabled ? 1.0f : 0.0f;
    denoiseMixNow = 0.0f;
    prepared = true;
}

void VocalCleanupEngine::clearSpectral() noexcept
{
    for (auto& c : chans)
    {
        c.input.fill (0.0f);
        c.output.fill (0.0f);
        c.position = c.hopCount = c.tainted = 0;
    }
    spectralHolds = false;
    spectralWarm = 0;
}

void VocalCleanupEngine::resetFollowers() noexcept
{
    meanSquare = 1.0e-4;
    rideGain = 1.0f;
    plosiveLow = 0.0f;
    plosiveGain = 1.0f;
    fastEnergy = slowEnergy = 1.0e-9;
    plosiveHold = 0;
    svf1.fill (0.0f);
    svf2.fill (0.0f);
    silenceCount = 0;
    fadePosition = -1;
    deharshLow.fill (0.0f);
    deharshEnvelope.fill (0.0f);
    for (auto& f : peakFilters)
        f.clear();
    clearSpectral();
    // Cleared buffers and cleared delays agree (silence): nothing to wait for.
    chainWarm = spectralWarm = latency + hopSize;
    for (auto& ring : inputDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);
    for (auto& ring : stageDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);
}

//==============================================================================
void VocalCleanupEngine::process (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (! prepared)
        return;
    const int total = (int) block.getNumSamples();
    for (int pos = 0; pos < total; pos += maxPiece)
    {
        auto piece = block.getSubBlock ((size_t) pos, (size_t) std::min (maxPiece, total - pos));
        processPiece (piece);
    }
}

void VocalCleanupEngine::processPiece (juce::dsp::AudioBlock<float>& piece) noexcept
{
    const int n = (int) piece.getNumSamples();
    const int channels = std::min ((int) piece.getNumChannels(), preparedChannels);
    const int cleaned = std::min (channels, channelsCleaned);
    if (n < 1 || channels < 1)
        return;

    PeakCut incoming;
    if (publishedCut.take (incoming))
    {
        cutNow = incoming;
        for (auto& f : peakFilters)
        {
            f.b0 = incoming.b0; f.b1 = incoming.b1; f.b2 = incoming.b2; f.a1 = incoming.a1; f.a2 = incoming.a2;
        }
    }

    const bool on = enabled.load (relaxed);
    if (on && ! wasEnabled)
    {
        // Switched on after a pause: the chain's own delays hold old signal; start them clean
        // and fade the chain in once they have filled.
        clearSpectral();
        chainWarm = 0;
        for (auto& ring : stageDelay)
            std::fill (ring.begin(), ring.end(), 0.0f);
    }
    wasEnabled = on;

    for (int ch = 0; ch < channels; ++ch)
    {
        float* x = piece.getChannelPointer ((size_t) ch);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (x[i]))
            {
                // Cleaned as silence; the denoiser's frames that hold it learn nothing.
                x[i] = 0.0f;
                if (ch < 2)
                    chans[(size_t) ch].tainted = fftSize + n;
            }
        dry.copyFrom (ch, 0, x, n);
    }

    const bool chainRuns = on || chainMix > 0.0f;
    if (chainRuns && cleaned > 0)
        runChain (piece, cleaned);

    if (latency > 0)
        for (int ch = 0; ch < channels; ++ch)
        {
            float* d = dry.getWritePointer (ch);
            auto& ring = inputDelay[(size_t) ch];
            for (int i = 0, p = delayPosition; i < n; ++i, p = p + 1 == latency ? 0 : p + 1)
                std::swap (d[i], ring[(size_t) p]);
        }

    const float target = on && chainWarm >= latency + hopSize ? 1.0f : 0.0f;
    for (int ch = cleaned; ch < channels; ++ch)
        std::copy (dry.getReadPointer (ch), dry.getReadPointer (ch) + n, piece.getChannelPointer ((size_t) ch));
    if (chainMix == 1.0f && target == 1.0f)
    {
        // the chain's output stands
    }
    else if (chainMix == 0.0f && target == 0.0f)
    {
        for (int ch = 0; ch < cleaned; ++ch)
            std::copy (dry.getReadPointer (ch), dry.getReadPointer (ch) + n, piece.getChannelPointer ((size_t) ch));
    }
    else
    {
        float m = chainMix;
        for (int i = 0; i < n; ++i)
        {
            m = moveToward (m, target, fadeStep);
            for (int ch = 0; ch < cleaned; ++ch)
            {
                const float d = dry.getSample (ch, i);
                float* y = piece.getChannelPointer ((size_t) ch);
                y[i] = d + (chainRuns ? (y[i] - d) * m : 0.0f);
            }
        }
        chainMix = m;
    }
    if (latency > 0)
        delayPosition = (delayPosition + n) % latency;
}

void VocalCleanupEngine::runChain (juce::dsp::AudioBlock<float>& piece, int channels) noexcept
{
    const int n = (int) piece.getNumSamples();
    if (fadeSamples.load (relaxed) > 0)
        editFade (piece, channels);
    if (declipOn.load (relaxed))
    {
        const float s = std::clamp (declipStrength.load (relaxed), 0.0f, 1.0f);
        for (int ch = 0; ch < channels; ++ch)
            declip (piece.getChannelPointer ((size_t) ch), n, s);
    }
    if (deplosiveOn.load (relaxed))
        deplosive (piece, channels, std::clamp (deplosiveStrength.load (relaxed), 0.0f, 1.0f));
    mark (0, piece, channels);

    if (cutNow.active)
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = piece.getChannelPointer ((size_t) ch);
            auto& f = peakFilters[(size_t) ch];
            for (int i = 0; i < n; ++i)
                x[i] = (float) f.run (x[i]);
            f.flushTiny();
            if (! f.isFinite())
                f.clear();
        }
    mark (1, piece, channels);

    if (latency > 0)
    {
        const bool biting = lookAheadAllowed.load (relaxed) && denoiseOn.load (relaxed)
                         && (oldDenoiseSwitch() || floorGain.load (relaxed) < 0.977f);
        spectral (piece, channels, biting);
    }
    mark (2, piece, channels);

    if (rideOn.load (relaxed))
        ride (piece, channels);
    mark (3, piece, channels);
    chainWarm = std::min (chainWarm + n, 1 << 28);
}

//==============================================================================
void VocalCleanupEngine::editFade (juce::dsp::AudioBlock<float>& piece, int channels) noexcept
{
    const int n = (int) piece.getNumSamples();
    const int fade = fadeSamples.load (relaxed);
    const int longSilence = (int) (0.03 * sampleRate);
    for (int i = 0; i < n; ++i)
    {
        float p = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            p = std::max (p, std::abs (piece.getSample (ch, i)));
        if (p < 0.00001f)
        {
            if (silenceCount <= 268435455)
                ++silenceCount;
            fadePosition = -1;
            continue;
        }
        if (silenceCount > longSilence && fadePosition < 0)
            fadePosition = 0;
        silenceCount = 0;
        if (fadePosition >= 0 && fadePosition < fade)
        {
            const float r = (float) fadePosition / (float) fade;
            for (int ch = 0; ch < channels; ++ch)
                piece.getChannelPointer ((size_t) ch)[i] *= r * r;
            ++fadePosition;
        }
    }
}

void VocalCleanupEngine::declip (float* x, int n, float strength) noexcept
{
    int i = 0;
    while (i < n)
    {
        if (std::abs (x[i]) < 0.985f)
        {
            ++i;
            continue;
        }
        const bool positive = x[i] > 0.0f;
        const int k = i;
        int b = k;
        while (b < n && std::abs (x[b]) >= 0.985f && (x[b] > 0.0f) == positive)
            ++b;
        if (b - k >= 3 && k >= 2 && b + 1 < n)
        {
            const float I = x[k - 1], J = x[b];
            const float U = (float) (b - k + 1);
            const float W = (x[k - 1] - x[k - 2]) * U, V = (x[b + 1] - x[b]) * U;
            for (int j = 0; j < b - k; ++j)
            {
                const float t = (float) (j + 1) / U, t2 = t * t, t3 = t2 * t;
                const float h = (2 * t3 - 3 * t2 + 1) * I + (t3 - 2 * t2 + t) * W + (3 * t2 - 2 * t3) * J + (t3 - t2) * V;
                x[k + j] = x[k + j] * (1.0f - strength) + h * strength;
            }
        }
        i = b;
    }
}

void VocalCleanupEngine::deplosive (juce::dsp::AudioBlock<float>& piece, int channels, float strength) noexcept
{
    const int n = (int) piece.getNumSamples();
    const int holdLength = (int) (0.035 * sampleRate);
    for (int i = 0; i < n; ++i)
    {
        float m = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            m += piece.getSample (ch, i);
        m /= (float) channels;
        plosiveLow += (m - plosiveLow) * plosiveLowCoeff;
        const double l2 = (double) plosiveLow * plosiveLow;
        fastEnergy = 0.6 * fastEnergy + 0.4 * l2;
        slowEnergy = 0.9995 * slowEnergy + 0.0005 * l2;
        if (fastEnergy / (slowEnergy + 1.0e-12) > 6.0)
            plosiveHold = holdLength;
        float target = 1.0f;
        if (plosiveHold > 0)
        {
            --plosiveHold;
            target = 1.0f - strength;
        }
        plosiveGain += (target - plosiveGain) * (target < plosiveGain ? plosiveAttack : plosiveRelease);
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = piece.getChannelPointer ((size_t) ch);
            float& s1 = svf1[(size_t) ch];
            float& s2 = svf2[(size_t) ch];
            const float d = x[i] - s2;
            const float band = svfA1 * s1 + svfA2 * d;
            const float low = s2 + svfA2 * s1 + svfA3 * d;
            s1 = 2.0f * band - s1;
            s2 = 2.0f * low - s2;
            x[i] = plosiveGain * x[i] + (1.0f - plosiveGain) * (x[i] - svfK * band - low);
        }
    }
}

void VocalCleanupEngine::spectral (juce::dsp::AudioBlock<float>& piece, int channels, bool biting) noexcept
{
    const int n = (int) piece.getNumSamples();
    const bool frames = lookAheadAllowed.load (relaxed) && denoiseOn.load (relaxed);
    if (! frames && spectralHolds)
        clearSpectral();
    const float target = biting && frames && spectralWarm >= latency + hopSize ? 1.0f : 0.0f;

    // The mix in a local for the block (written back below); the delay position stepped and
    // wrapped instead of divided out each sample (delayPosition is kept under latency).
    float mix = denoiseMixNow;
    const float step = fadeStep;
    for (int i = 0, p = delayPosition; i < n; ++i, p = p + 1 == latency ? 0 : p + 1)
    {
        mix = moveToward (mix, target, step);
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = piece.getChannelPointer ((size_t) ch);
            float& slot = stageDelay[(size_t) ch][(size_t) p];
            const float delayed = slot;
            slot = x[i];
            float wet = delayed;
            if (frames)
            {
                Chan& c = chans[(size_t) ch];
                c.input[(size_t) c.position] = x[i];
                wet = c.output[(size_t) c.position];
                c.output[(size_t) c.position] = 0.0f;
                c.position = (c.position + 1) & fftMask;
                if (c.tainted > 0)
                    --c.tainted;
                if (++c.hopCount >= hopSize)
                {
                    c.hopCount = 0;
                    spectralFrame (c);
                }
            }
            x[i] = delayed + (wet - delayed) * mix;
        }
    }
    denoiseMixNow = mix;
    if (frames)
    {
        spectralHolds = true;
        spectralWarm = std::min (spectralWarm + n, 1 << 28);
    }
}

void VocalCleanupEngine::spectralFrame (Chan& c) noexcept
{
    float* frame = c.fft.time();
    const int longest = windowedFrameFromRing (c.input.data(), fftMask, c.position, window.data(), fftSize, frame);
    c.fft.forward();
    auto* spectrum = c.fft.bins();

    // Digital silence (or a frame holding a replaced non-finite sample) holds everything; an
    // offline render keeps the floor learned while listening and follows it as the listen did,
    // so a bounce is cleaned as the strip sounded live.
    const bool frozen = longest > 128 || c.tainted > 0;
    const bool learning = ! frozen && learnAllowed.load (relaxed);
    const float floor = floorGain.load (relaxed);
    const float sens = sensitivity.load (relaxed);

    // The floor is learned where the frame is noise itself (flat across the band, as before a
    // part enters) or the track is quiet (a frame well under the track's loud level, a peak of
    // the frame energies falling 1 dB a second) and fairly flat. A held note is not the noise floor,
    // and an estimate rising under every frame (0.3 % a hop, about 4.9 dB a second) climbed onto
    // pads, organ and bass and took 10 to 14 dB off them within seconds. So the floor learned in
    // quiet frames bounds the estimate: it moves on every frame as before (on noise the two are
    // the same), but over sound it rises at most 12 dB over that floor, which closes the noise
    // bins promptly when a phrase ends and stays far under any held note.
    bool quiet = false;
    if (learning)
    {
        // Energy and spectral flatness (geometric over arithmetic mean of the bins' powers,
        // bin 0 and the last left out): steady noise of any level is broadband (white noise
        // about 0.56, pink about 0.2), a held chord is a few peaks (far under 0.01).
        float energy = 0.0f;
        double logSum = 0.0;
        for (int k = 1; k < bins - 1; ++k)
        {
            const float p = std::norm (spectrum[k]);
            energy += p;
            logSum += std::log ((double) p + 1.0e-30);
        }
        const double meanPower = (double) energy / (bins - 2);
        const double flatness = meanPower > 0.0 ? std::exp (logSum / (bins - 2)) / meanPower : 0.0;
        loudEnergy = std::max (energy, loudEnergy * loudFallPerFrame);
        quiet = flatness >= kNoiseFlatness || (energy <= kQuietPerLoud * loudEnergy && flatness >= kQuietFlatness);
    }
    for (int k = 0; k < bins; ++k)
    {
        const float a = std::abs (spectrum[k]);
        float& nk = noise[(size_t) k];
        if (! frozen)
        {
            float& fk = quietFloor[(size_t) k];
            if (learning && quiet)
                fk = fk <= 0.0f ? a                 // nothing learned yet: the first quiet frame
                     : a < fk ? fk + (a - fk) * 0.3f : fk * 1.003f;
            nk = std::min (nk <= 0.0f ? fk : a < nk ? nk + (a - nk) * 0.3f : nk * 1.003f, kLiftOverFloor * fk);
        }
        // The estimate tracks a low percentile of the bin's magnitudes (it falls fast and
        // rises slowly): on noise it settles at 1/5.35 of their mean (measured on Rayleigh
        // magnitudes, which steady noise gives). The threshold is set on that mean, so noise
        // bins fall to the floor and the pauses reach the decided depth: 4.5 times the estimate
        // left a third of them partly open (14 dB decided gave 9.4).
        const float threshold = kThresholdPerMean * kMeanPerEstimate * nk * (sens + 1.0f);
        const float half = 0.5f * threshold;
        const float g = a >= threshold ? 1.0f : a <= half ? floor : floor + (1.0f - floor) * (a - half) / half;
        if (! frozen)
        {
            float& s = smoothed[(size_t) k];
            if (g > s)
            {
                if (riseHold[(size_t) k] < 2)
                    ++riseHold[(size_t) k];
                else
                    s += (g - s) * 0.5f;
            }
            else
            {
                riseHold[(size_t) k] = 0;
                s += (g - s) * 0.1f;
            }
            applied[(size_t) k] = s;
        }
    }
    applyGainsSmoothedDown (spectrum, applied.data(), bins);
    c.fft.inverse();
    const float scale = (2.0f / 3.0f) / (float) fftSize;
    for (int i = 0; i < fftSize; ++i)
        c.output[(size_t) ((c.position + i) & fftMask)] += frame[i] * window[(size_t) i] * scale;
}

void VocalCleanupEngine::ride (juce::dsp::AudioBlock<float>& piece, int channels) noexcept
{
    const int n = (int) piece.getNumSamples();
    const float target = targetRmsDbfs.load (relaxed);
    const float ceilingDb = peakCeilingDbfs.load (relaxed);
    const float strength = rideStrength.load (relaxed);
    const double c = target <= -100.0f ? 0.0 : std::pow (10.0, target / 20.0);
    const float d = ceilingDb <= -100.0f ? 0.0f : std::pow (10.0f, ceilingDb / 20.0f);
    const float knee = (smoothRide ? 0.9f : 0.7f) * d;
    const float range = d - knee;
    // The followers in locals for the block (the samples' stores would otherwise take them
    // through memory every sample), written back at the end.
    double power = meanSquare;
    float gainNow = rideGain;
    const bool smooth = smoothRide;
    const float attack = rideAttack, release = rideRelease;
    for (int i = 0; i < n; ++i)
    {
        float m = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            m += piece.getSample (ch, i);
        m /= (float) channels;
        power = 0.999 * power + 0.001 * (double) m * m;
        const double r = std::sqrt (std::max (power, 1.0e-12));
        float e = 1.0f;
        if (r > c)
        {
            const double u = -20.0 * std::log10 (c > 0.0 ? r / c : 1.0e12) * strength;
            e = u <= -100.0 ? 0.0f : (float) std::pow (10.0, u / 20.0);
        }
        if (smooth)
        {
            const float coeff = e < gainNow ? attack : release;
            gainNow = coeff * gainNow + (1.0f - coeff) * e;
        }
        else
        {
            gainNow = e;
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            float& x = piece.getChannelPointer ((size_t) ch)[i];
            float u = x * gainNow;
            const float a = std::abs (u);
            if (a > knee)
                u = std::copysign (range > 0.0f ? knee + range * std::tanh ((a - knee) / range) : knee, u);
            x = u;
        }
    }
    meanSquare = power;
    rideGain = gainNow;
}

void VocalCleanupEngine::mark (int stage, juce::dsp::AudioBlock<float>& piece, int channels) noexcept
{
    if (! fadeTap)
        return;
    double energy = 0.0;
    for (int ch = 0; ch < channels; ++ch)
        for (size_t i = 0; i < piece.getNumSamples(); ++i)
            energy += (double) piece.getSample (ch, (int) i) * piece.getSample (ch, (int) i);
    for (int i = stage; i < 4; ++i)
        marks[(size_t) i].store (energy, relaxed);
}

//==============================================================================
void VocalCleanupEngine::tameHarsh (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (! prepared || ! deharshOn.load (relaxed))
        return;
    const int channels = std::min ((int) block.getNumChannels(), 2);
    const int n = (int) block.getNumSamples();
    const float coeff = deharshCoeff.load (relaxed);
    const float amount = std::clamp (deharshAmount.load (relaxed), 0.0f, 1.0f);
    const float threshold = deharshThreshold.load (relaxed);
    const float decay = deharshDecay;
    // The followers in locals for the block: written back to members through the samples'
    // stores they would go through memory every sample. Two channels step side by side, each
    // with its own followers and the same operations as alone (two independent chains the
    // processor overlaps, where one channel after the other waits on each).
    float low[2] { deharshLow[0], deharshLow[1] };
    float env[2] { deharshEnvelope[0], deharshEnvelope[1] };
    const auto step = [coeff, amount, threshold, decay] (float& x, float& lowNow, float& envNow) noexcept
    {
        const float in = std::isfinite (x) ? x : 0.0f;
        lowNow += (in - lowNow) * coeff;
        const float high = in - lowNow;
        envNow = std::max (envNow * decay, std::abs (high));
        const float h = envNow > threshold ? 1.0f - (1.0f - threshold / envNow) * amount : 1.0f;
        x = lowNow + high * h;
    };
    if (channels == 2)
    {
        float* x0 = block.getChannelPointer (0);
        float* x1 = block.getChannelPointer (1);
        for (int i = 0; i < n; ++i)
        {
            step (x0[i], low[0], env[0]);
            step (x1[i], low[1], env[1]);
        }
    }
    else if (channels == 1)
    {
        float* x0 = block.getChannelPointer (0);
        for (int i = 0; i < n; ++i)
            step (x0[i], low[0], env[0]);
    }
    for (int ch = 0; ch < channels; ++ch)
    {
        if (! std::isfinite (low[ch]) || ! std::isfinite (env[ch]))
            low[ch] = env[ch] = 0.0f;
        deharshLow[(size_t) ch] = low[ch];
        deharshEnvelope[(size_t) ch] = env[ch];
    }
}
