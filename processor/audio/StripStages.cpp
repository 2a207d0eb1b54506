/*
 * Six in-place stages for a strip's audio, each carrying its envelopes, gains or filter memory
 * from one block to the next. Every prepare turns its times or sizes into coefficients or buffers
 * and ends in a reset, so it must come before the first block. Most stages follow the peak across
 * the channels and apply one gain to all of them, which keeps the stereo balance. The parallel
 * saturation works in two steps per block, a capture and a later add-back, while the delay throw
 * only reads the audio and returns a yes or no.
 */
#include "processor/audio/StripStages.h"

#include "processor/audio/GainRamps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tandel::audio
{

namespace
{
constexpr double kTwoPi = 6.283185307179586;

/** exp(-1 / (seconds x rate)): a one-pole's coefficient for a time constant. */
float timeCoefficient (double seconds, double rate) noexcept
{
    // The lower bound keeps a zero time from dividing by zero: the coefficient then comes out as 0
    // and the follower jumps straight to its input.
    return (float) std::exp (-1.0 / std::max (seconds * rate, 1.0e-9));
}
} // namespace

//==============================================================================
GentleGate::Settings GentleGate::settingsFor (float floorDb, float amountPct, float openMs, float closeMs, float holdMs,
                                              float rangeDb, double rate) noexcept
{
    Settings s;
    if (std::isfinite (floorDb) && floorDb > -90.0f)
    {
        // The amount lifts the threshold above the noise floor by up to 12 dB at 100 %. A floor of
        // -60 dB with 50 % gives -60 + 6 = -54 dB, a linear threshold of about 0.002.
        const float thresholdDb = floorDb + (std::isfinite (amountPct) ? amountPct : 0.0f) / 200.0f * 24.0f;
        s.threshold = thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb / 20.0f) : 0.0f;
    }
    // At least 1 ms to open and 5 ms to close, so the gain glides even when the setting is zero or
    // not finite.
    s.openSec = std::max (std::isfinite (openMs) ? openMs / 1000.0f : 0.0f, 0.001f);
    s.closeSec = std::max (std::isfinite (closeMs) ? closeMs / 1000.0f : 0.0f, 0.005f);
    s.holdSamples = (int) (std::max (std::isfinite (holdMs) ? holdMs : 0.0f, 0.0f) / 1000.0f * (float) rate);
    // A range of 100 dB or more closes to full silence; 12 dB leaves a gain of about 0.25. The
    // clamp below stops a negative range from turning the closed gate into a boost.
    s.closedGain = ! std::isfinite (rangeDb) || rangeDb >= 100.0f ? 0.0f : std::pow (10.0f, -rangeDb / 20.0f);
    s.closedGain = std::clamp (s.closedGain, 0.0f, 1.0f);
    return s;
}

void GentleGate::prepare (double sampleRate) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    reset();
}

void GentleGate::process (float* const* ch, int channels, int n, bool on, const Settings& s) noexcept
{
    const double eOpen = std::exp (-1.0 / std::max (s.openSec * rate, 1.0e-9));
    if (! on)
    {
        // Off: back open with the opening constant, then nothing more to do.
        holdLeft = 0;
        for (int i = 0; i < n && gain < 1.0; ++i)
        {
            gain = gain * eOpen + (1.0 - eOpen);
            // The one-pole only creeps toward 1, so the last step is snapped; that ends this loop
            // and leaves later blocks untouched while the gate stays off.
            if (gain > 0.99999)
                gain = 1.0;
            for (int c = 0; c < channels; ++c)
                ch[c][i] *= (float) gain;
        }
        return;
    }
    const double eClose = std::exp (-1.0 / std::max (s.closeSec * rate, 1.0e-9));
    // Resting: open, at a gain that the glide toward 1 has just left exactly where it was (1,
    // or the last step short of it where the one-pole stalls). While it stays open the glide
    // would give that gain again every sample, so the samples are only taken times it.
    bool resting = false;
    float restingGain = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        bool open;
        if (peakAcross (ch, channels, i) > s.threshold)
        {
            holdLeft = s.holdSamples;
            open = true;
        }
        else
        {
            // The count drops before it is tested, so a hold of 3 keeps the gate open for two
            // samples below the threshold and starts closing on the third.
            if (holdLeft > 0)
                --holdLeft;
            open = holdLeft > 0;
        }
        if (open && resting)
        {
            for (int c = 0; c < channels; ++c)
                ch[c][i] *= restingGain;
            continue;
        }
        const double target = open ? 1.0 : (double) s.closedGain;
        const double e = target > gain ? eOpen : eClose;
        const double next = gain * e + (1.0 - e) * target;
        // The first closed sample clears this, so the next opening glides up from wherever the
        // gain then stands.
        resting = open && next == gain;
        gain = next;
        restingGain = (float) gain;
        for (int c = 0; c < channels; ++c)
            ch[c][i] *= (float) gain;
    }
}

//==============================================================================
void TransientStage::prepare (double sampleRate) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    fastRise = timeCoefficient (0.0005, rate);
    fastFall = timeCoefficient (0.010, rate);
    slowRise = timeCoefficient (0.015, rate);
    slowFall = timeCoefficient (0.080, rate);
    reset();
}

void TransientStage::process (float* const* ch, int channels, int n, float amountPct) noexcept
{
    const float scale = (std::isfinite (amountPct) ? amountPct : 0.0f) / 100.0f * 12.0f;
    for (int i = 0; i < n; ++i)
    {
        // Both followers track the same peak, one rising in 0.5 ms and the other in 15 ms, so the
        // fast one runs ahead only during an attack. Afterwards it also falls sooner, and the
        // negative difference is clamped to no change.
        const float peak = peakAcross (ch, channels, i);
        fast = peak + (peak > fast ? fastRise : fastFall) * (fast - peak);
        slow = peak + (peak > slow ? slowRise : slowFall) * (slow - peak);
        // Near silence would divide by almost nothing. The followers have already moved by this
        // point, so turning the amount up later starts from current envelopes.
        if (slow <= 1.0e-6f || scale == 0.0f)
            continue;
        // With fast at 0.5, slow at 0.4 and the amount at 100 %, the ratio is 0.25 and the boost 3
        // dB, a gain of about 1.41. A negative amount softens attacks by the same measure.
        const float boostDb = std::clamp ((fast - slow) / slow, 0.0f, 1.0f) * scale;
        const float g = std::exp (boostDb * 0.11512925f);   // 10^(dB/20)
        for (int c = 0; c < channels; ++c)
            ch[c][i] *= g;
    }
}

//==============================================================================
void ParallelSaturation::prepare (int channels, int maxBlockSamples, int fadeSamples)
{
    channelCount = std::clamp (channels, 1, 2);
    maxBlock = std::max (maxBlockSamples, 1);
    // One stretch of maxBlock samples per channel, sized here so that capture needs no allocation.
    scratch.assign ((size_t) channelCount * (size_t) maxBlock, 0.0f);
    align.prepare (channelCount, 16384, fadeSamples);
    reset();
}

void ParallelSaturation::reset() noexcept
{
    pNow = pTarget = 0.0f;
    captured = false;
    align.clear();
}

// Takes the saturated copy at this point in the chain; addBack mixes it in further on, with the
// same block length.
void ParallelSaturation::capture (const float* const* ch, int channels, int n, float p) noexcept
{
    pTarget = std::isfinite (p) ? std::clamp (p, 0.0f, 1.0f) : 0.0f;
    captured = false;
    if (! active() || n > maxBlock || scratch.empty())
    {
        // With no copy there is nothing to ramp, so the level moves at once.
        pNow = pTarget;
        return;
    }
    if (pNow <= 0.001f)
        align.clearNow();   // coming back: nothing of an earlier stretch is added
    const int c = std::min (channels, channelCount);
    for (int k = 0; k < c; ++k)
    {
        float* s = scratch.data() + (size_t) k * (size_t) maxBlock;
        for (int i = 0; i < n; ++i)
            s[i] = std::tanh (6.0f * ch[k][i]) * 0.55f;
    }
    captured = true;
}

void ParallelSaturation::addBack (float* const* ch, int channels, int n, int delay) noexcept
{
    if (! captured)
        return;
    const int c = std::min (channels, channelCount);
    float* lanes[2] = { scratch.data(), scratch.data() + (size_t) maxBlock };
    align.process (lanes, c, n, delay);
    // The level moves in a straight line and lands on the target at the last sample: from 0 to 0.5
    // over 100 samples, the first gets 0.005.
    const float step = (pTarget - pNow) / (float) std::max (n, 1);
    for (int i = 0; i < n; ++i)
    {
        const float p = pNow + step * (float) (i + 1);
        for (int k = 0; k < c; ++k)
            ch[k][i] += p * lanes[k][i];
    }
    pNow = pTarget;
    // A capture is used once; another call without a new capture adds nothing.
    captured = false;
}

//==============================================================================
void DelayThrow::prepare (double sampleRate, int preparedBlock) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int block = std::max (preparedBlock, 1);
    rise = (float) moveForBlock (0.35, 8, block);
    fall = (float) moveForBlock (0.05, 8, block);
    reset();
}

void DelayThrow::reset() noexcept
{
    envelope = 0.0f;
    soundingMs = 0.0;
    holdLeft = 0;
}

bool DelayThrow::follow (const float* const* ch, int channels, int n, float holdMs) noexcept
{
    const double stepMs = 8000.0 / rate;
    // Keeps the every-eighth-sample grid unbroken across blocks of any length: at position 12 the
    // first sample read is index 4, which is position 16.
    const int first = (int) ((8 - (position & 7)) & 7);
    for (int i = first; i < n; i += 8)
    {
        const float peak = peakAcross (ch, channels, i);
        envelope += (peak - envelope) * (peak > envelope ? rise : fall);
        if (envelope > 0.02f)
        {
            soundingMs += stepMs;
        }
        else
        {
            // Only a phrase that sounded for at least 350 ms starts the hold, and it does so when
            // the envelope falls back, not while it sounds.
            if (soundingMs >= 350.0)
                holdLeft = (std::int64_t) (std::max (std::isfinite (holdMs) ? holdMs : 0.0f, 0.0f) * rate / 1000.0);
            soundingMs = 0.0;
        }
    }
    position += n;
    // Read before the block is subtracted, so the block in which the phrase ends already counts as
    // open, even when the hold is shorter than the block.
    const bool open = holdLeft > 0;
    holdLeft = std::max<std::int64_t> (0, holdLeft - n);
    return open;
}

//==============================================================================
void CleanFades::prepare (double sampleRate) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    envCoeff = std::exp (-1.0 / (0.8 * rate));
    openCoeff = std::exp (-1.0 / (0.08 * rate));
    closeCoeff = std::exp (-1.0 / (1.5 * rate));
    reset();
}

void CleanFades::process (float* const* ch, int channels, int n, bool on, float floorDb) noexcept
{
    if (! on)
    {
        for (int i = 0; i < n && gain < 1.0; ++i)
        {
            gain = gain * openCoeff + (1.0 - openCoeff);
            if (gain > 0.99999)
                gain = 1.0;
            for (int c = 0; c < channels; ++c)
                ch[c][i] *= (float) gain;
        }
        return;
    }
    // The audio counts as sounding from 18 dB above the floor: a floor of -60 dB gives -42 dB,
    // about 0.008.
    const float threshold = std::pow (10.0f, (floorDb + 18.0f) / 20.0f);
    for (int i = 0; i < n; ++i)
    {
        envelope = (float) (envelope * envCoeff + peakAcross (ch, channels, i) * (1.0 - envCoeff));
        const double target = envelope > threshold ? 1.0 : 0.0;
        // Opens in 80 ms but closes over 1.5 s, so a tail fades gradually toward silence instead
        // of being cut.
        const double e = gain < target ? openCoeff : closeCoeff;
        gain = gain * e + (1.0 - e) * target;
        for (int c = 0; c < channels; ++c)
            ch[c][i] *= (float) gain;
    }
}

//==============================================================================
void LoFi::prepare (double sampleRate) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    reset();
}

void LoFi::reset() noexcept
{
    amount = 0.0f;
    lp1[0] = lp1[1] = lp2[0] = lp2[1] = 0.0f;
}

bool LoFi::process (float* const* ch, int channels, int n, float target, bool megaphone) noexcept
{
    target = std::isfinite (target) ? std::clamp (target, 0.0f, 1.0f) : 0.0f;
    // Skipped only once the fade-out has also finished. The filters are cleared so that the next
    // start carries no old sound, and false tells the caller the block was left alone.
    if (target <= 0.0001f && amount <= 0.0001f)
    {
        amount = target;
        lp1[0] = lp1[1] = lp2[0] = lp2[1] = 0.0f;
        return false;
    }
    const double lowHz = megaphone ? 550.0 : 400.0;
    const double highHz = megaphone ? 3600.0 : 3000.0;
    const float drive = megaphone ? 4.0f : 2.2f;
    const float cLow = (float) std::exp (-kTwoPi * lowHz / rate);
    const float cHigh = (float) std::exp (-kTwoPi * highHz / rate);
    const int c = std::min (channels, 2);
    for (int i = 0; i < n; ++i)
    {
        amount += (target - amount) * 0.0015f;
        for (int k = 0; k < c; ++k)
        {
            const float x = ch[k][i];
            lp1[k] = cLow * lp1[k] + (1.0f - cLow) * x;
            // Subtracting the first low-pass removes the lows and the second removes the highs,
            // leaving roughly 400 to 3000 Hz, or 550 to 3600 Hz as a megaphone.
            lp2[k] = cHigh * lp2[k] + (1.0f - cHigh) * (x - lp1[k]);
            ch[k][i] = x * (1.0f - amount) + std::tanh (drive * lp2[k]) * 0.9f * amount;
        }
    }
    return true;
}

} // namespace tandel::audio
