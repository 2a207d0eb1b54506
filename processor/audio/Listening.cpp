#include "processor/audio/Listening.h"

#include <algorithm>
#include <cmath>

namespace tandel::audio
{

float msDb (double meanSquare, float floorDb) noexcept
{
    if (! (meanSquare > 1.0e-12))
        return floorDb;
    return std::max (floorDb, (float) (10.0 * std::log10 (meanSquare)));
}

float ampDb (double amplitude, float floorDb) noexcept
{
    if (! (amplitude > 1.0e-6))
        return floorDb;
    return std::max (floorDb, (float) (20.0 * std::log10 (amplitude)));
}

//==============================================================================
namespace
{
/** A level as the statistics take it: not a number, infinite or negative reads as silence, and
    one above `top` stops there (+60 dB, which no audio reaches: sums of larger values overflowed
    to an infinite average). */
double levelOrSilence (double v, double top) noexcept { return std::isfinite (v) && v > 0.0 ? std::min (v, top) : 0.0; }
constexpr double kTopPower = 1.0e6, kTopAmplitude = 1.0e3;
} // namespace

void LevelStatistics::smooth (double ms, double highMs, float peak, double seconds) noexcept
{
    ms = levelOrSilence (ms, kTopPower);
    highMs = levelOrSilence (highMs, kTopPower);
    peak = (float) levelOrSilence (peak, kTopAmplitude);
    if (! started)
    {
        if (ms > 1.0e-9)
        {
            started = true;
            slowMs = ms;
            slowHighMs = highMs;
            if (peakMax == 0.0f)
                peakMax = peak;
        }
    }
    else
    {
        const double c = std::exp (-std::max (0.0, seconds) / kSlowSec);
        slowMs = c * slowMs + (1.0 - c) * ms;
        slowHighMs = c * slowHighMs + (1.0 - c) * highMs;
    }
    peakHold = std::max (peak, peakHold * (float) std::exp (-std::max (0.0, seconds) / kHoldSec));
}

bool LevelStatistics::measure (double ms, float peak) noexcept
{
    ms = levelOrSilence (ms, kTopPower);
    peak = (float) levelOrSilence (peak, kTopAmplitude);
    peakMax = std::max (peakMax, peak);
    maxSlowMs = std::max (maxSlowMs, slowMs);
    const bool loud = isLoud (ms);
    if (loud)
    {
        loudSum += ms;
        ++loudCount;
        if (quietestLoudMs == 0.0 || slowMs < quietestLoudMs)
            quietestLoudMs = slowMs;
    }
    else
    {
        quietSum += ms;
        ++quietCount;
    }
    return loud;
}

bool LevelStatistics::stepsOver (double ms, bool clippedAccident, double seconds) noexcept
{
    // A hot run is driven as a whole: its clipped hits say it is an accident, and for as long as
    // they keep coming the blocks between them, driven as hard but not flat-topped, belong to it
    // too. Those louder than the part usually is (and than the smoothed level was when the run
    // began) are stepped over; quieter ones are taken, so the levels still fall through a gap.
    constexpr double kRunHoldSec = 1.0;   // a hit every second or more often keeps a run going
    if (clippedAccident)
    {
        if (! (accidentHoldSec > 0.0))
            beforeAccidentMs = slowMs;
        accidentHoldSec = kRunHoldSec;
        return true;
    }
    if (! (accidentHoldSec > 0.0))
        return false;
    accidentHoldSec -= std::max (0.0, std::isfinite (seconds) ? seconds : 0.0);
    const double usual = loudCount > 0 ? loudSum / (double) loudCount : 0.0;
    return levelOrSilence (ms, kTopPower) > std::max (usual, beforeAccidentMs);
}

void LevelStatistics::takePartPeak (float peak, bool hot, double seconds) noexcept
{
    // Two buckets of a second: a peak goes into the newest, which moves to waiting when it holds a
    // second, and waiting is kept when the next one does. Kept all at once when a second had
    // passed since the bucket began, the peaks of a run's first blocks (clipped hits at full
    // scale not yet flat-topped) were kept within a few milliseconds.
    constexpr double kRunLeadSec = 1.0;
    if (hot)
    {
        partPeakPending = partPeakWaiting = 0.0f;
        partPeakPendingSec = 0.0;
        return;
    }
    partPeakPending = std::max (partPeakPending, (float) levelOrSilence (peak, kTopAmplitude));
    partPeakPendingSec += std::isfinite (seconds) && seconds > 0.0 ? seconds : 0.0;
    if (partPeakPendingSec >= kRunLeadSec)
    {
        partPeakMax = std::max (partPeakMax, partPeakWaiting);
        partPeakWaiting = partPeakPending;
        partPeakPending = 0.0f;
        partPeakPendingSec = 0.0;
    }
}

float LevelStatistics::activePct() const noexcept
{
    const auto all = loudCount + quietCount;
    return all > 0 ? (float) ((double) loudCount * 100.0 / (double) all) : 0.0f;
}

void LevelStatistics::restore (double loud, double avg, double floor, double active, double dyn) noexcept
{
    // A saved state is outside input: levels beyond +60 dB (no audio reaches them) stop there.
    const auto power = [] (double db) { return std::isfinite (db) && db > -120.0 ? std::pow (10.0, std::min (db, 60.0) / 10.0) : 0.0; };
    restart();
    maxSlowMs = power (loud);
    // Counts out of a thousand give the active share to a tenth of a percent.
    const double share = std::isfinite (active) ? std::clamp (active, 0.0, 100.0) / 100.0 : 0.0;
    loudCount = std::llround (share * 1000.0);
    quietCount = 1000 - loudCount;
    loudSum = power (avg) * (double) loudCount;
    quietSum = power (floor) * (double) quietCount;
    quietestLoudMs = loudCount > 0 && std::isfinite (dyn) && dyn > 0.0 ? maxSlowMs / std::pow (10.0, std::min (dyn, 180.0) / 10.0) : 0.0;
}

void LevelStatistics::restorePeak (double peakDb) noexcept
{
    // Outside input too: a peak beyond +60 dB (the top a block's peak is held to) stops there.
    peakMax = std::isfinite (peakDb) && peakDb > -120.0 ? (float) std::pow (10.0, std::min (peakDb, 60.0) / 20.0) : 0.0f;
    partPeakMax = peakMax;   // a saved state keeps the one peak
    partPeakPending = partPeakWaiting = 0.0f;
    partPeakPendingSec = 0.0;
}

//==============================================================================
std::uint64_t fingerprint::addSecond (std::uint64_t value, int sec, float peak, const float* mono, int n) noexcept
{
    const double level = std::min (6.0, 20.0 * std::log10 ((double) std::max (0.0f, peak) + 1.0e-9));
    const long long term = level < -90.0 ? -30 : std::llround (level / 3.0);
    value = (value ^ (std::uint64_t) (term + 7LL * sec + 1000LL)) * kPrime;
    for (int i = 0; i < n; i += 16)
    {
        const float x = std::isfinite (mono[i]) ? std::clamp (mono[i], -1.0f, 1.0f) : 0.0f;
        value = (value ^ (std::uint64_t) std::llround ((double) x * 512.0)) * kPrime;
    }
    return value;
}

//==============================================================================
void LoudTimeline::mark (std::int64_t from, int n, bool loud) noexcept
{
    if (n <= 0 || from < 0)
        return;
    const std::int64_t first = from / kSlotSamples, last = (from + n - 1) / kSlotSamples;
    for (std::int64_t s = std::max (first, last - kSlots + 1); s <= last; ++s)
        stamps[(size_t) (s % kSlots)] = ((std::uint32_t) (s + 1) & 0x7FFFFFFFu) | (loud ? 0x80000000u : 0u);
}

bool LoudTimeline::loudAt (std::int64_t at) const noexcept
{
    if (at < 0)
        return false;
    const std::int64_t s = at / kSlotSamples;
    const auto stamp = stamps[(size_t) (s % kSlots)];
    return (stamp & 0x7FFFFFFFu) == ((std::uint32_t) (s + 1) & 0x7FFFFFFFu) && (stamp & 0x80000000u) != 0;
}

//==============================================================================
void BleedLearner::prepare (double rate) noexcept
{
    lpCoeff = std::exp (-2.0 * M_PI * kSplitHz / (rate > 0.0 ? rate : 44100.0));
    restart();
}

void BleedLearner::restart() noexcept
{
    const double c = lpCoeff;
    *this = BleedLearner();
    lpCoeff = c;
}

bool BleedLearner::add (const float* const* ch, int c, int n, float key, double blockShare) noexcept
{
    if (c <= 0 || n <= 0)
        return false;
    float lowPeak = 0.0f, highPeak = 0.0f;
    const float a = (float) lpCoeff;
    for (int i = 0; i < n; ++i)
    {
        float x = 0.0f;
        for (int k = 0; k < c; ++k)
            x += ch[k][i];
        x /= (float) c;
        lp = a * lp + (1.0f - a) * x;
        lowPeak = std::max (lowPeak, std::abs (lp));
        highPeak = std::max (highPeak, std::abs (x - lp));
    }
    if (! std::isfinite (lp))
        lp = 0.0f;
    const float fall = (float) std::pow (kEnvelopeFall, std::max (0.0, blockShare));
    lowEnv = std::max (lowEnv * fall, lowPeak);
    highEnv = std::max (highEnv * fall, highPeak);
    hold = std::max (hold, highEnv);

    if (! (hold > 1.0e-5f && highEnv < 0.15f * hold))
        return false;
    if (key > 0.001f)
        level = std::max (level, std::max (lowEnv, highEnv));
    if (! (key > 1.0e-4f || lowEnv > 1.0e-5f))
        return false;
    const double x = lowEnv, k = key;
    sx += x;
    sk += k;
    sxx += x * x;
    skk += k * k;
    sxk += x * k;
    ++blocks;
    if (blocks < 65)
        return false;
    const double m = (double) blocks;
    const double vx = m * sxx - sx * sx, vk = m * skk - sk * sk;
    if (! (vx > 1.0e-18 && vk > 1.0e-18))
        return false;
    correlation = (float) ((m * sxk - sx * sk) / std::sqrt (vx * vk));
    return true;
}

} // namespace tandel::audio
