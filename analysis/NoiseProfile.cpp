/*
 * Learns how quiet and how loud a track runs by cutting its samples into frames of about 20 ms and
 * counting their levels in 1 dB histograms, full band and high band side by side. Each sample
 * updates running sums; the one that fills a frame closes it, which sets it aside as a gap or
 * counts it, weighs it against the 20th percentile so far and measures a fall from the frame
 * before. The report reads only the atomics and turns percentiles of the counts into levels and
 * ranges.
 */
#include "analysis/NoiseProfile.h"

#include <algorithm>
#include <cmath>

namespace tandel::analysis
{

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    template <typename T>
    void bump (std::atomic<T>& a) noexcept
    {
        // One writer: a load and a store, no read-modify-write needed.
        a.store (a.load (relaxed) + 1, relaxed);
    }
}

NoiseProfile::NoiseProfile()
{
    // The histogram bins have no initialiser in the class; passing false leads to `restart`, which
    // zeroes them.
    prepare (44100.0, false);
}

void NoiseProfile::clear (Histogram& h) noexcept
{
    for (auto& b : h)
        b.store (0, relaxed);
}

int NoiseProfile::binOf (double levelDb) noexcept
{
    if (! (levelDb == levelDb)) // NaN: as silence
        return 0;
    // The range checks come before the cast, so infinities land in the end bins. −140.4 rounds to
    // −140 and takes bin 1; −140.5 rounds to −141 and takes bin 0.
    const double r = std::round (levelDb);
    if (r < -140.0)
        return 0;
    if (r >= -1.0)
        return bins - 1;
    return (int) r + 141;
}

void NoiseProfile::add (Histogram& h, double levelDb) noexcept
{
    bump (h[(size_t) binOf (levelDb)]);
}

double NoiseProfile::percentile (const Histogram& h, std::int64_t entries, double p) noexcept
{
    if (entries <= 0)
        return -140.0;
    // At least 1, or an empty bin 0 would meet the target: 5 entries at p = 0.1 give 0, raised to
    // 1, which finds the lowest occupied bin.
    const std::int64_t target = std::max<std::int64_t> ((std::int64_t) (p * (double) entries), 1);
    std::int64_t running = 0;
    for (int i = 0; i < bins; ++i)
    {
        running += h[(size_t) i].load (relaxed);
        if (running >= target)
            return levelOfBin (i);
    }
    // A concurrent frame can leave the bins one short of `entries`: the top bin answers.
    return levelOfBin (bins - 1);
}

void NoiseProfile::clearFrame() noexcept
{
    lp1 = lp2 = 0.0f;
    sumSq = sumSqHigh = 0.0;
    inFrame = zeroRun = maxZeroRun = 0;
}

void NoiseProfile::prepare (double sampleRateHz, bool keepLearned)
{
    const double newRate = sampleRateHz > 0.0 && std::isfinite (sampleRateHz) ? sampleRateHz : 44100.0;
    // Must be worked out before `rate` is overwritten below.
    const bool keep = keepLearned && std::abs (newRate - rate) < 1.0e-6 && frames.load (relaxed) > 100;
    rate = newRate;
    frameLen = std::max (16, (int) (0.02 * rate));
    alpha = (float) std::clamp (1.0 - std::exp (-2.0 * M_PI * 4000.0 / rate), 0.0001, 1.0);
    if (keep)
    {
        clearFrame();
        return;
    }
    restart();
}

void NoiseProfile::restart() noexcept
{
    clearFrame();
    frames.store (0, relaxed);
    floorFrames.store (0, relaxed);
    gapFrames.store (0, relaxed);
    clear (hist);
    clear (histFloor);
    clear (histHigh);
    clear (histFloorHigh);
    lastDb = -999.0;
    decaySum.store (0.0, relaxed);
    decays.store (0, relaxed);
}

void NoiseProfile::addSample (float x) noexcept
{
    if (std::abs (x) < 1.0e-7f)
    {
        ++zeroRun;
        maxZeroRun = std::max (maxZeroRun, zeroRun);
    }
    else
    {
        zeroRun = 0;
    }
    lp1 += alpha * (x - lp1);
    lp2 += alpha * (lp1 - lp2);
    sumSq += (double) x * x;
    const double high = (double) x - lp2;
    sumSqHigh += high * high;
    if (++inFrame >= frameLen)
    {
        // `closeFrame` reads the sums and the longest silent run, so they are reset only
        // afterwards. `zeroRun` carries on: at 44.1 kHz (882 samples, limit 110), 100 silent
        // samples ending one frame and 11 opening the next make the second a gap.
        closeFrame();
        maxZeroRun = 0;
        sumSq = sumSqHigh = 0.0;
        inFrame = 0;
    }
}

void NoiseProfile::addSamples (const float* x, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        addSample (x[i]);
}

void NoiseProfile::closeFrame() noexcept
{
    if (maxZeroRun > frameLen / 8)
    {
        bump (gapFrames);
        // Fails the −90 dB test on the next frame, so no fall is measured across a gap.
        lastDb = -999.0;
        return;
    }

    const double level = 10.0 * std::log10 (sumSq / frameLen + 1.0e-14);
    const double levelHigh = 10.0 * std::log10 (sumSqHigh / frameLen + 1.0e-14);
    add (hist, level);
    add (histHigh, levelHigh);
    const std::int64_t measured = frames.load (relaxed) + 1;
    frames.store (measured, relaxed);

    if (measured > 100)
    {
        // This frame is already in `hist`, so `measured` matches its entries. A frame once counted
        // as floor stays so when the percentile later moves.
        const double t = percentile (hist, measured, 0.2);
        if (level <= t + 0.5)
        {
            add (histFloor, level);
            add (histFloorHigh, levelHigh);
            // Released: a report that reads this count sees at least the frames counted before it.
            floorFrames.store (floorFrames.load (relaxed) + 1, std::memory_order_release);
        }
    }

    if (lastDb > -90.0 && lastDb > -139.0 && level < lastDb - 0.5)
    {
        // At 50 frames a second, a drop from −30 to −32 dB adds 100 dB/s.
        decaySum.store (decaySum.load (relaxed) + (lastDb - level) * 50.0, relaxed);
        bump (decays);
    }
    lastDb = level;
}

NoiseProfile::Report NoiseProfile::report() const noexcept
{
    Report r;
    // Floor frames first: the writer counts a frame before it counts it as floor, so the floor
    // count read first never exceeds the frame count read after it. (Read the other way round, a
    // reader held up between the two loads saw 160 floor frames of 77.)
    r.floorFrames = floorFrames.load (std::memory_order_acquire);
    r.frames = frames.load (relaxed);
    r.gapFrames = gapFrames.load (relaxed);
    if (r.frames < 100)
        return r;

    r.reliable = r.floorFrames >= 20;
    r.floorDb = percentile (hist, r.frames, 0.1);
    if (r.floorFrames > 0)
    {
        const double floorOfFloors = percentile (histFloor, r.floorFrames, 0.1);
        if (floorOfFloors < r.floorDb && floorOfFloors > levelOfBin (2))
            r.floorDb = floorOfFloors;
    }
    // Stays −140 dB until a floor frame exists, which stretches `highRangeDb`; `reliable` is false
    // then.
    r.floorHighDb = percentile (histFloorHigh, r.floorFrames, 0.1);
    r.loudDb = percentile (hist, r.frames, 0.9);
    r.loudHighDb = percentile (histHigh, r.frames, 0.9);
    r.floorHighSpreadDb = r.floorFrames > 0 ? percentile (histFloorHigh, r.floorFrames, 0.9) - r.floorHighDb : 0.0;
    r.highRangeDb = r.loudHighDb - r.floorHighDb;
    r.rangeDb = r.loudDb - r.floorDb;
    const std::int64_t n = decays.load (relaxed);
    r.decayDbPerSec = n > 0 ? decaySum.load (relaxed) / (double) n : 0.0;
    // Loud levels 10 dB apart give 0.1; the max holds the share at 1 when the high band reads
    // louder.
    r.highShare = std::pow (10.0, -std::max (r.loudDb - r.loudHighDb, 0.0) / 10.0);
    return r;
}

} // namespace tandel::analysis
