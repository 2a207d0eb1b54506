#include "dsp/FeedbackKiller.h"

#include "dsp/SampleGuard.h"

#include <algorithm>
#include <cmath>

namespace
{
/** A new notch is answered when the line at it in the input falls this far within two
    analyses, within this many analyses of the notch; a spared line that grows this far over
    its level when spared is a howl after all. */
constexpr float answerFallDb = 9.0f;
constexpr int answerWithin = 12;
constexpr float unansweredRegrowthDb = 6.0f;

/** A least-squares line through a followed line's levels (dB) over its analysis indices. */
struct LineFit
{
    bool valid = false;
    double perAnalysis = 0.0, offset = 0.0;   ///< dB per analysis; dB at the first entry
};

/** Fits the entries `from` up to (not including) `to` of a followed line (`levelDb`, `at`). */
template <typename TrackT>
LineFit fitLevels (const TrackT& t, int from, int to) noexcept
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = from; i < to; ++i)
    {
        const double x = (double) (t.at[(size_t) i] - t.at[(size_t) from]), y = t.levelDb[(size_t) i];
        sx += x; sy += y; sxx += x * x; sxy += x * y;
    }
    const double n = to - from, den = n * sxx - sx * sx;
    LineFit fit;
    if (den <= 0.0)
        return fit;
    fit.valid = true;
    fit.perAnalysis = (n * sxy - sx * sy) / den;
    fit.offset = (sy - fit.perAnalysis * sx) / n;
    return fit;
}

/** How far entry `i` lies from `fit`, made from the entries starting at `from`, in dB. */
template <typename TrackT>
double offFit (const TrackT& t, const LineFit& fit, int from, int i) noexcept
{
    return std::abs (t.levelDb[(size_t) i] - (fit.offset + fit.perAnalysis * (double) (t.at[(size_t) i] - t.at[(size_t) from])));
}

/** Whether the read positions of a followed line's entries `from` up to (not including) `to`
    swing to and fro about one fixed centre: each within a third of a bin of their mean, three
    readings in four on the other side of it from the one before, the means of the earlier and
    the later half within 0.05 of a bin of each other and no drift of more than 0.05 of a bin
    over the least-squares line through them. */
template <typename TrackT>
bool scattersAboutACentre (const TrackT& t, int from, int to) noexcept
{
    const int n = to - from, halfway = from + n / 2;
    if (n < 8)
        return false;
    double mean = 0.0, early = 0.0, late = 0.0, sx = 0, sp = 0, sxx = 0, sxp = 0;
    for (int i = from; i < to; ++i)
    {
        const double p = t.position[(size_t) i], x = (double) (i - from);
        mean += p / n;
        (i < halfway ? early : late) += p / (i < halfway ? halfway - from : to - halfway);
        sx += x; sp += p; sxx += x * x; sxp += x * p;
    }
    int swings = 0;
    for (int i = from; i < to; ++i)
    {
        if (std::abs (t.position[(size_t) i] - mean) > 0.34)
            return false;
        swings += i > from && (t.position[(size_t) i] - mean) * (t.position[(size_t) i - 1] - mean) < 0.0 ? 1 : 0;
    }
    if (4 * swings < 3 * (n - 1))
        return false;
    const double drift = (n * sxp - sx * sp) / (n * sxx - sx * sx) * (n - 1);
    return std::abs (early - late) <= 0.05 && std::abs (drift) <= 0.05;
}
} // namespace

void FeedbackKiller::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    // The analysis covers the same time at every rate: 2048 points up to 64 kHz, 4096 up to
    // 128 kHz, 8192 above (at 96 kHz 2048 points resolved 47 Hz, and a voice's partials stood
    // two bins apart, hiding a howl among them), every quarter of a frame.
    frameSize = sampleRate < 64000.0 ? fftSize : sampleRate < 128000.0 ? 2 * fftSize : 4 * fftSize;
    hopSamples = frameSize / 4;
    // A full-scale sine reads frameSize / 4 through the Hann window.
    quietestHowlDb = (float) (-60.0 + 20.0 * std::log10 (frameSize / 4.0));
    channels = std::clamp ((int) spec.numChannels, 1, 2);
    fft.prepare (frameSize);
    window.resize ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (frameSize - 1)));
    ring.assign ((size_t) frameSize, 0.0f);
    magnitudes.assign ((size_t) frameSize / 2, 0.0f);
    history.assign ((size_t) (historyLength * (frameSize / 2)), 0.0f);
    hopSeconds = hopSamples / sampleRate;
    holdBase = (int) std::ceil (10.0 / hopSeconds);
    holdMax = (int) std::ceil (60.0 / hopSeconds);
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
        n.releasing = false;
        n.quiet = n.hold = 0;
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
    ringPos = sinceAnalysis = 0;
    analyses = placed = 0;
    for (auto& t : tracks)
        t = {};
    released.fill ({});
    std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (history.begin(), history.end(), 0.0f);
    reductionSum = 0.0;
    reductionDb.fill (0.0f);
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
    placedNow.store (placed, std::memory_order_relaxed);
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
            ringPos = (ringPos + 1) & (frameSize - 1);
            reductionSum += reductionInDb;
            if (++sinceAnalysis >= hopSamples)
            {
                sinceAnalysis = 0;
                analyze();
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
    // The last frameSize samples, oldest first (ringPos is the oldest).
    float* frame = fft.time();
    for (int i = 0; i < frameSize; ++i)
        frame[i] = ring[(size_t) ((ringPos + i) & (frameSize - 1))] * window[(size_t) i];
    fft.forward();

    const int half = frameSize / 2;
    const std::complex<float>* bins = fft.bins();
    float* now = history.data() + (size_t) ((analyses % historyLength) * half);
    for (int k = 1; k < half; ++k)
        now[k] = magnitudes[(size_t) k] = std::abs (bins[k]);
    now[0] = magnitudes[0] = 0.0f;
    reductionDb[(size_t) (analyses % historyLength)] = (float) (reductionSum / hopSamples);
    reductionSum = 0.0;
    ++analyses;

    // Peaks standing 12 dB over the spectrum three bins to one side, 150 Hz .. 8 kHz; of many,
    // the most prominent (a howl is a pure line: a voice's or an instrument's partials, which
    // wobble, stand out less, however loud they are).
    const int lo = std::max ((int) (150.0 / sampleRate * frameSize), 4);
    const int hi = std::min ((int) (8000.0 / sampleRate * frameSize), half - 5);
    Peak peaks[maxTracks];
    float prominence[maxTracks];
    int found = 0;
    constexpr float floorMagnitude = 1.0e-4f;   // about -90 dBFS for a sine through this window
    for (int k = lo; k <= hi; ++k)
    {
        const float m = magnitudes[(size_t) k];
        if (m < floorMagnitude || m <= magnitudes[(size_t) k - 1] || m < magnitudes[(size_t) k + 1])
            continue;
        // Measured against the lower side: a line right beside a partial of the programme still
        // stands out on its other side.
        const float stand = m / (std::min (magnitudes[(size_t) k - 3], magnitudes[(size_t) k + 3]) + 1.0e-20f);
        if (stand < 2.5f)
            continue;
        // Parabolic interpolation over the log magnitudes (close to exact for a Hann window).
        const double a = std::log (std::max (magnitudes[(size_t) k - 1], 1.0e-20f));
        const double b = std::log (m);
        const double c = std::log (std::max (magnitudes[(size_t) k + 1], 1.0e-20f));
        const double curve = a - 2.0 * b + c;
        const double d = curve < -1.0e-12 ? std::clamp (0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
        const float louderSide = std::max (magnitudes[(size_t) k - 3], magnitudes[(size_t) k + 3]);
        const Peak p { k + d, (float) (20.0 / std::log (10.0) * (b - 0.25 * (a - c) * d)), 20.0f * std::log10 (m / (louderSide + 1.0e-20f)) };
        // A peak that goes on with a line followed for a while counts 12 dB more prominent when
        // the most prominent are chosen: dense speech has more partials standing out than a
        // growing howl beside a neighbouring mode does, and two analyses crowded out end the
        // line it was judged on.
        float rank = stand;
        for (const auto& t : tracks)
            if (t.active && t.count >= 4 && std::abs (t.bin - p.bin) <= 0.7)
                rank = 4.0f * stand;
        int slot = found < maxTracks ? found++ : -1;
        if (slot < 0)
        {
            slot = 0;
            for (int i = 1; i < maxTracks; ++i)
                if (prominence[i] < prominence[slot])
                    slot = i;
            if (rank <= prominence[slot])
                continue;
        }
        peaks[slot] = p;
        prominence[slot] = rank;
    }
    follow (peaks, found);

    // A line that behaves like feedback is notched, unless a notch already covers it. A line
    // whose notch went unanswered is a note: it is left alone while it lasts, unless it grows
    // 6 dB over where it stood then, which no note does and a howl the notch missed does: that
    // one is notched at once and for good.
    for (auto& t : tracks)
    {
        if (! t.active || t.misses != 0)
            continue;
        const bool howlAfterAll = t.spared && t.levelDb[runLength - 1] >= t.sparedDb + unansweredRegrowthDb;
        if (bool atEdge = false; howlAfterAll || (! t.spared && isHowl (t, atEdge)))
        {
            bool covered = false;
            for (const auto& n : notches)
                covered = covered || (n.active && ! n.releasing && std::abs ((double) n.bin - t.bin) <= 1.0);
            if (! covered)
                lockNotch (t.bin);
            if (howlAfterAll)
                for (auto& n : notches)
                    n.answered = n.answered || (n.active && n.lockedAt == analyses);
            t.spared = false;
            t.count = t.slowCount = 0;   // judged afresh from here
        }
    }

    // A new notch asks the loop for its answer. Placed on a howl it breaks the loop, and the
    // line at the notch in the input (heard before the notches) falls fast: 9 dB or more within
    // two analyses, some time in the 12 after the notch came (the window still holds the hops
    // from before the notch, and the notch deepens over two more: at a 10 ms trip the fall
    // shows after 4-5 analyses, at 19 ms after 6; loops broken fell 11-30 dB so, a note ending
    // or a partial fading 8 at most). Placed on a note it changes nothing there, the music
    // being the source and not the loop: the notch fades out at once as a release does, and
    // the line is spared while it lasts.
    // The line is read on the two bins either side of the notch's centre only: a neighbouring
    // mode of a long loop (two bins off at a 19 ms trip) that grows once this one is notched
    // fills the next bin out.
    const auto answer = [this, half = frameSize / 2] (Notch& n) noexcept {
        const double at = n.freqHz * frameSize / sampleRate;
        const int below = std::clamp ((int) at, 1, half - 2);
        const auto lineIn = [&] (const float* spectrum) {
            return 20.0f * std::log10 (std::max (std::max (spectrum[below], spectrum[below + 1]), 1.0e-20f));
        };
        const float* before = history.data() + (size_t) ((analyses - 3) % historyLength) * (size_t) half;
        const float now = lineIn (magnitudes.data()), twoBefore = lineIn (before);
        // A note that ends falls as fast, but its partials fall with it (the recorder's twelfth,
        // 22 dB under it, fell as it did); a loop rings at one frequency.
        const auto aPartialFellWithIt = [&] {
            for (double ratio : { 2.0, 3.0, 0.5, 1.0 / 3.0 })
            {
                const double bin = at * ratio;
                if (bin < 2.0 || bin > half - 2)
                    continue;
                const float then = levelNear (before, bin), fell = then - levelNear (magnitudes.data(), bin);
                if (then >= twoBefore - 30.0f && fell >= 0.5f * (twoBefore - now))
                    return true;
            }
            return false;
        };
        if (analyses > n.lockedAt && analyses >= 3 && now <= twoBefore - answerFallDb && ! aPartialFellWithIt())
        {
            n.answered = true;
            return;
        }
        if (analyses - n.lockedAt < answerWithin)
            return;
        n.releasing = true;
        for (auto& t : tracks)
            if (t.active && std::abs (t.bin - at) <= 1.0)
            {
                float highest = t.levelDb[runLength - 1];
                for (int i = runLength - std::max (t.count, 1); i < runLength; ++i)
                    highest = std::max (highest, t.levelDb[(size_t) i]);
                t.spared = true;
                t.sparedDb = highest;
            }
    };

    // Notches: deepen the young, count the quiet time of each, let the long quiet go.
    for (auto& n : notches)
    {
        if (! n.active)
            continue;
        // Ringing: a line at the notch that holds its frequency (a howl held down by the notch, or
        // one the notch cannot hold); a voice's partials passing through move.
        bool ringing = false;
        for (const auto& t : tracks)
            ringing = ringing || (t.active && t.misses == 0 && t.count >= 8 && std::abs (t.bin - n.freqHz * frameSize / sampleRate) <= 1.0
                                  && holdsStill (t, 8, 0.15f));
        n.quiet = ringing ? 0 : n.quiet + 1;
        if (! n.answered && ! n.releasing)
            answer (n);
        if (ringing && n.releasing && n.answered)
            n.releasing = false;   // it rings again: back to full depth
        if (! n.releasing && n.answered && n.quiet >= n.hold)
        {
            n.releasing = true;
            for (auto& r : released)
                if (r.at < analyses - holdMax || std::abs (r.bin - n.bin) <= 1.0)
                {
                    r = { (double) n.bin, analyses, n.hold };
                    break;
                }
        }
        const float target = n.releasing ? 0.0f : -15.0f;
        const float before = n.depthDb;
        n.depthDb = n.releasing ? std::min (n.depthDb + 1.0f, 0.0f) : std::max (n.depthDb - 5.0f, target);
        if (n.releasing && n.depthDb >= 0.0f)
        {
            n.active = false;
            n.releasing = false;
            n.bin = -1;
            n.freqHz = 0.0;
            for (auto& f : n.filter)
            {
                f.setFlat();
                f.clear();
            }
        }
        else if (n.depthDb != before)
            design (n);
    }
    publish();
}

void FeedbackKiller::follow (const Peak* peaks, int count) noexcept
{
    std::array<bool, maxTracks> matched {};
    for (int p = 0; p < count; ++p)
    {
        int best = -1;
        double distance = 0.7;
        for (int i = 0; i < maxTracks; ++i)
            if (tracks[(size_t) i].active && ! matched[(size_t) i] && std::abs (tracks[(size_t) i].bin - peaks[p].bin) <= distance)
            {
                best = i;
                distance = std::abs (tracks[(size_t) i].bin - peaks[p].bin);
            }
        if (best < 0)
        {
            // A new line: a free slot, else the one followed the shortest.
            best = 0;
            for (int i = 0; i < maxTracks; ++i)
            {
                if (! tracks[(size_t) i].active)
                {
                    best = i;
                    break;
                }
                if (tracks[(size_t) i].count < tracks[(size_t) best].count)
                    best = i;
            }
            tracks[(size_t) best] = {};
            tracks[(size_t) best].active = true;
        }
        Track& t = tracks[(size_t) best];
        matched[(size_t) best] = true;
        for (int i = 0; i + 1 < runLength; ++i)
        {
            t.levelDb[(size_t) i] = t.levelDb[(size_t) i + 1];
            t.position[(size_t) i] = t.position[(size_t) i + 1];
            t.standDb[(size_t) i] = t.standDb[(size_t) i + 1];
            t.at[(size_t) i] = t.at[(size_t) i + 1];
        }
        t.levelDb[runLength - 1] = peaks[p].levelDb;
        t.position[runLength - 1] = (float) peaks[p].bin;
        t.standDb[runLength - 1] = peaks[p].standDb;
        t.at[runLength - 1] = analyses;
        t.bin = peaks[p].bin;
        t.count = std::min (t.count + 1, runLength);
        t.misses = 0;
        // The slow look: means of four readings, which the programme's partials beside a weak
        // line bump less than single readings.
        t.slowLevelSum += peaks[p].levelDb;
        t.slowPositionSum += (float) peaks[p].bin;
        if (++t.slowReadings == slowGroup)
        {
            std::copy (t.slowLevelDb.begin() + 1, t.slowLevelDb.end(), t.slowLevelDb.begin());
            std::copy (t.slowPosition.begin() + 1, t.slowPosition.end(), t.slowPosition.begin());
            t.slowLevelDb[slowEntries - 1] = t.slowLevelSum / slowGroup;
            t.slowPosition[slowEntries - 1] = t.slowPositionSum / slowGroup;
            t.slowCount = std::min (t.slowCount + 1, slowEntries);
            t.slowLevelSum = t.slowPositionSum = 0.0f;
            t.slowReadings = 0;
        }
    }
    for (int i = 0; i < maxTracks; ++i)
    {
        Track& t = tracks[(size_t) i];
        if (t.active && ! matched[(size_t) i] && ++t.misses > 1)
            t = {};   // gone for two analyses: the line has ended
    }
}

bool FeedbackKiller::holdsStill (const Track& t, int entries, float spread) noexcept
{
    const auto first = t.position.end() - entries;
    const auto [lowest, highest] = std::minmax_element (first, t.position.end());
    return *highest - *lowest <= spread;
}

bool FeedbackKiller::holdsStillWhereResolved (const Track& t, int first, float spread) noexcept
{
    // A line read while it stood less than 12 dB over the louder of its neighbours three bins
    // away is not resolved from them: its read position is pulled toward them (a howl growing
    // under a song wanders by a fifth of a bin at first) and says nothing about its own
    // steadiness beyond lying within a quarter of a bin of the newest. They are left out when at
    // least four resolved ones remain (the newest among them); otherwise every reading counts.
    const int newest = runLength - 1;
    float lowest = t.position[(size_t) newest], highest = lowest;
    int resolved = 1;
    for (int i = first; i < newest; ++i)
        if (t.standDb[(size_t) i] >= 12.0f)
        {
            lowest = std::min (lowest, t.position[(size_t) i]);
            highest = std::max (highest, t.position[(size_t) i]);
            ++resolved;
        }
        else if (std::abs (t.position[(size_t) i] - t.position[(size_t) newest]) > 0.25f)
            return false;   // further off than a neighbour pulls: a line still finding its pitch
    if (resolved < 4 || t.standDb[(size_t) newest] < 12.0f)
        return holdsStill (t, runLength - first, spread);
    return highest - lowest <= spread;
}

bool FeedbackKiller::isHowl (const Track& t, bool& atEdge) const noexcept
{
    atEdge = false;
    // A howl quieter than -60 dBFS harms nobody yet; it is caught as it grows.
    if (t.levelDb[runLength - 1] < quietestHowlDb)
        return false;
    bool slowLook = false;   // judged over the whole look for a loop gain barely over one
    const auto shapeHolds = [&] (const Track& v, int from, float spread) noexcept -> bool {
        const int newest = runLength - 1;
        if (! (holdsStillWhereResolved (v, from, spread) || (runLength - from >= 8 && scattersAboutACentre (v, from, runLength))))
            return false;
        // The level rises in a straight line: every point within 0.6 dB of the least-squares
        // line, the rise over the last third at least 0.85 of that over the first (an attack or
        // a swell slows down as it arrives; a loop adds the same every trip).
        const LineFit fit = fitLevels (v, from, runLength);
        if (! fit.valid)
            return false;
        for (int i = from; i < runLength; ++i)
            if (offFit (v, fit, from, i) > 0.6)
                return false;
        const int third = std::max ((runLength - from - 1) / 3, 1);
        const double early = (v.levelDb[(size_t) (from + third)] - v.levelDb[(size_t) from]) / third;
        const double late = (v.levelDb[(size_t) newest] - v.levelDb[(size_t) (newest - third)]) / third;
        return late >= 0.85 * early;
    };

    const auto risesLikeALoop = [&] (int& first) noexcept -> bool {
        // Judged over the shortest recent stretch in which it rose by 12 dB (by 9 dB at 200 dB/s or
        // faster: such a howl would be loud before a longer look): 4 analyses for the fastest, up to
        // 32 (300 ms at 48 kHz) for a slow one.
        constexpr int spans[] = { 4, 5, 6, 8, 10, 12, 16, 20, 24, 28, runLength };
        const int newest = runLength - 1;
        int length = 0;
        bool fast = false;
        for (int span : spans)
        {
            if (span > t.count)
                break;
            const float rise = t.levelDb[(size_t) newest] - t.levelDb[(size_t) (runLength - span)];
            const double perSecond = rise / ((span - 1) * hopSeconds);
            fast = perSecond >= 200.0;
            // A line climbing 80 dB/s or faster for 8 analyses or more out of the programme
            // (under 20 dB clear of it where the stretch starts) needs 9 dB too: a loop of a
            // longer trip grows so (14 ms at gain 1.2: 97 dB/s) and passed -6 dBFS before 12.
            const bool outOfProgramme = span >= 8 && perSecond >= 80.0 && t.standDb[(size_t) (runLength - span)] < 20.0f;
            if (rise >= (fast || outOfProgramme ? 9.0f : 12.0f))
            {
                length = span;
                break;
            }
        }
        // A loop whose gain is barely over one grows 18-35 dB/s (1.03-1.05 over a 10 ms trip) and
        // never rises 12 dB within the longest look, yet reaches full scale in two to four seconds:
        // over the whole look a rise of 6 dB will do, the frequency held as steadily as a look of
        // 8 analyses asks (0.12 of a bin).
        // Such a howl is caught over the noise floor at -55 dBFS or so; one that stands 25 dB or
        // more clear of its neighbours all along the look and is already louder than -40 dBFS
        // would have been caught long before, and is a sustained note swelling (an organ's, a
        // tenor saxophone's breath), not a loop.
        bool slow = false;
        if (length == 0 && t.count >= runLength && t.levelDb[(size_t) newest] - t.levelDb[0] >= 6.0f)
        {
            bool clearAlong = t.levelDb[(size_t) newest] >= quietestHowlDb + 20.0f;
            for (int i = 0; i < runLength && clearAlong; ++i)
                clearAlong = t.standDb[(size_t) i] >= 25.0f;
            if (clearAlong)
                return false;
            length = runLength, slow = slowLook = true;
        }
        if (length == 0)
            return false;
        first = runLength - length;
        // The shortest looks (a fast howl) also ask where the line came from. A howl climbs out
        // of the floor or out of the programme: followed before at its own frequency, or standing
        // at first less than 20 dB clear of what is around it. A note's onset (a piccolo's or a
        // recorder's near-pure tone rises as fast and as straight) appears out of nothing already
        // clear of everything, or settles its pitch into the rise: any of the four readings
        // before the look a third of a bin or more off the newest.
        if (length <= 5)
        {
            bool clearFromTheStart = t.count <= length + 1;
            for (int i = first; i < runLength && clearFromTheStart; ++i)
                clearFromTheStart = t.standDb[(size_t) i] >= 20.0f;
            if (clearFromTheStart)
                return false;
            for (int i = std::max (runLength - t.count, first - 4); i < first; ++i)
                if (std::abs (t.position[(size_t) i] - t.position[(size_t) newest]) >= 0.3f)
                    return false;
        }

        // Entries from consecutive analyses, but for one forgiven miss; the frequency holds still,
        // the shortest look asking for the steadiest (an instrument's attack settles its pitch as
        // it grows). A loop through a longer path (a whole processor's latency on top of the
        // room's delay) has its modes closer than the analysis resolves: two of them two bins
        // apart both grow, and the beat between them (about one cycle per two analyses with a
        // trip of 19 ms) pulls each one's read position to and fro about a fixed centre. Over a
        // look of 8 analyses or more such a swing will do, when it has no drift (a note settling
        // its pitch as it grows drifts).
        const float spread = length <= 4 ? 0.05f : length <= 8 || slow ? 0.12f : 0.15f;
        if (t.at[(size_t) newest] - t.at[(size_t) first] > length)
            return false;
        if (shapeHolds (t, first, spread))
            return true;
        // Two modes two bins apart also beat in level: the line's readings swing to and fro by
        // half a dB or more from analysis to analysis about a straight rise. Over a look of 12
        // analyses or more, when three readings in four lie on the other side of the fitted line
        // from the one before, the same judgement is made on the means of each four readings in
        // a row, which the beat leaves alone and a note's attack or swell does not straighten.
        if (length < 12)
            return false;
        const LineFit raw = fitLevels (t, first, runLength);
        int swings = 0;
        for (int i = first + 1; i < runLength && raw.valid; ++i)
        {
            const auto off = [&] (int j) { return t.levelDb[(size_t) j] - (raw.offset + raw.perAnalysis * (double) (t.at[(size_t) j] - t.at[(size_t) first])); };
            swings += off (i) * off (i - 1) < 0.0 ? 1 : 0;
        }
        if (4 * swings < 3 * (runLength - first - 1))
            return false;
        Track mean = t;
        for (int i = first + 3; i < runLength; ++i)
        {
            float level = 0.0f, position = 0.0f, stand = 0.0f;
            for (int j = i - 3; j <= i; ++j)
            {
                level += t.levelDb[(size_t) j] / 4.0f;
                position += t.position[(size_t) j] / 4.0f;
                stand += t.standDb[(size_t) j] / 4.0f;
            }
            mean.levelDb[(size_t) i] = level;
            mean.position[(size_t) i] = position;
            mean.standDb[(size_t) i] = stand;
        }
        return shapeHolds (mean, first + 3, spread);
    };

    const auto keepsClimbing = [&]() noexcept -> bool {
        // A slow howl under a programme does not rise in a clean straight line: the programme's
        // partials beside it pull its read position and add bumps of a dB or two to its level.
        // What no note does is keep climbing at one frequency for the whole look (a third of a
        // second) by 12 dB or more, still rising at the end at 20 dB/s or more and at least 0.6
        // as fast as at the start (an attack, a slow pad or a swell slows down as it arrives: a
        // level rising as the logarithm of time, the gentlest of them, ends at 0.4 of its start
        // when it has risen 12 dB). Judged robustly: two readings in three within 1.5 dB of the
        // fitted line and three in four within 0.1 of a bin of their median, none further than
        // 3 dB or a third of a bin, the position with no drift over the look.
        const int newest = runLength - 1;
        if (t.count < runLength || t.at[(size_t) newest] - t.at[0] > runLength || t.standDb[(size_t) newest] < 12.0f)
            return false;
        const LineFit fit = fitLevels (t, 0, runLength);
        const double span = (double) (t.at[(size_t) newest] - t.at[0]);
        if (! fit.valid || fit.perAnalysis * span < 12.0)
            return false;
        int near = 0;
        for (int i = 0; i < runLength; ++i)
        {
            const double off = offFit (t, fit, 0, i);
            if (off > 3.0)
                return false;
            near += off <= 1.5 ? 1 : 0;
        }
        if (3 * near < 2 * runLength)
            return false;
        const int third = runLength / 3;
        const LineFit early = fitLevels (t, 0, third + 1), late = fitLevels (t, runLength - third - 1, runLength);
        if (! early.valid || ! late.valid || late.perAnalysis < 0.6 * early.perAnalysis || late.perAnalysis < 20.0 * hopSeconds)
            return false;

        std::array<float, runLength> sorted = t.position;
        std::nth_element (sorted.begin(), sorted.begin() + runLength / 2, sorted.end());
        const float median = sorted[runLength / 2];
        int still = 0;
        for (float p : t.position)
        {
            if (std::abs (p - median) > 0.34f)
                return false;
            still += std::abs (p - median) <= 0.1f ? 1 : 0;
        }
        if (4 * still < 3 * runLength)
            return false;

        // A howl stands clear of its neighbours from early on and ever more as it grows (three
        // readings in four 12 dB over the louder side, the last 8 no more than 6 dB less clear
        // than those before them), and it climbs from the lowest level of the look (within
        // 2 dB). A note's partial that climbs out of a dip, or rises while the programme beside
        // it rises, does not.
        int standing = 0;
        float lowest = t.levelDb[0];
        double midStand = 0.0, lastStand = 0.0;
        for (int i = 0; i < runLength; ++i)
        {
            standing += t.standDb[(size_t) i] >= 12.0f ? 1 : 0;
            lowest = std::min (lowest, t.levelDb[(size_t) i]);
            if (i >= runLength - 8)
                lastStand += t.standDb[(size_t) i] / 8.0;
            else if (i >= 8)
                midStand += t.standDb[(size_t) i] / (runLength - 16);
        }
        if (4 * standing < 3 * runLength || t.levelDb[0] - lowest > 2.0f || lastStand < midStand - 6.0)
            return false;

        // Two partials of the programme a beat apart (a chord's fifth on another note's octave,
        // 1 Hz off) also rise for a third of a second as their beat swings round, but the read
        // position drifts with the balance between them; a howl's only jitters.
        double sx = 0, sp = 0, sxx = 0, sxp = 0;
        for (int i = 0; i < runLength; ++i)
        {
            const double x = (double) i, p = t.position[(size_t) i] - median;
            sx += x; sp += p; sxx += x * x; sxp += x * p;
        }
        const double drift = (runLength * sxp - sx * sp) / (runLength * sxx - sx * sx) * (runLength - 1);
        return std::abs (drift) <= 0.05;
    };

    const auto heldByTheLoopsDynamics = [&] (int& first) noexcept -> bool {
        // Dynamics sharing the loop (a master's compressors and limiter) take away part of every
        // trip's growth: the howl bends as their reduction comes in and is then held at a level
        // where the reduction equals the loop's excess, like a note's attack and then a held
        // sine. What gives it away is how its level answers the reduction: a loop integrates it
        // (every trip the level gains the excess less the reduction of that moment, so it climbs
        // while the reduction is under the excess and sinks while it is over), a tone merely
        // passing through follows it at once (its level is its own less the reduction). Over a
        // look in which the handed reduction moved by 1.5 dB or more, the level is fitted both
        // ways by least squares: a + b x - c S (x the analysis, S the reduction summed over the
        // look, c the analyses per trip) and a + b x - d g (g the reduction of the moment). A
        // howl fits the first within 0.2 dB rms (no reading off by more than 0.4 dB) and at least
        // twice as well as the second, with c that of a trip of 3 to 60 ms, an excess b / c of
        // 0.5 dB a trip or more, and the integrated reduction moving its level by 2 dB or more
        // beyond a straight line. The same loop is found again in the looks ending two and four
        // analyses earlier (c and the excess within a quarter of each other): a note's envelope
        // can mimic the integration for one look, not the same loop three times. Its frequency
        // holds within a tenth of a bin and it stands 12 dB over its louder side throughout.
        // The reduction over the analysed window (four hops, weighted as the window weighs them).
        const auto reductionFor = [&] (std::int64_t a) {
            double sum = 0.0;
            const double weights[] = { 1.0, 3.0, 3.0, 1.0 };
            for (int k = 0; k < 4; ++k)
                sum += weights[k] * reductionDb[(size_t) ((a - 1 - (3 - k)) % historyLength)];
            return sum / 8.0;
        };
        struct Loop { double perTrip = 0.0, excess = 0.0; };
        // Judges the entries from `from` up to (not including) `to`.
        const auto loopIn = [&] (int from, int to, Loop& found) noexcept -> bool {
            const int n = to - from;
            if (t.at[(size_t) to - 1] - t.at[(size_t) from] > n || analyses - t.at[(size_t) from] + 4 >= historyLength || t.at[(size_t) from] < 4)
                return false;
            float lowestAt = t.position[(size_t) from], highestAt = lowestAt;
            double lowest = 1.0e9, highest = -1.0e9;
            std::array<double, runLength> g {}, summed {}, x {};
            for (int i = from; i < to; ++i)
            {
                if (t.standDb[(size_t) i] < 12.0f)
                    return false;
                lowestAt = std::min (lowestAt, t.position[(size_t) i]);
                highestAt = std::max (highestAt, t.position[(size_t) i]);
                g[(size_t) i] = reductionFor (t.at[(size_t) i]);
                x[(size_t) i] = (double) (t.at[(size_t) i] - t.at[(size_t) from]);
                lowest = std::min (lowest, g[(size_t) i]);
                highest = std::max (highest, g[(size_t) i]);
                if (i > from)
                    summed[(size_t) i] = summed[(size_t) i - 1] + g[(size_t) i] * (x[(size_t) i] - x[(size_t) i - 1]);
            }
            if (highestAt - lowestAt > 0.1f || highest - lowest < 1.5)
                return false;
            // Least squares of the level on 1, x and z: the coefficients, the rms and largest residual.
            struct Fit { bool ok = false; double b = 0, k = 0, rms = 0, worst = 0; };
            const auto fit = [&] (const std::array<double, runLength>& z) noexcept {
                double m[3][4] {};
                for (int i = from; i < to; ++i)
                {
                    const double row[3] = { 1.0, x[(size_t) i], z[(size_t) i] };
                    for (int r = 0; r < 3; ++r)
                    {
                        for (int q = 0; q < 3; ++q)
                            m[r][q] += row[r] * row[q];
                        m[r][3] += row[r] * t.levelDb[(size_t) i];
                    }
                }
                Fit f;
                for (int col = 0; col < 3; ++col)
                {
                    int pivot = col;
                    for (int r = col + 1; r < 3; ++r)
                        if (std::abs (m[r][col]) > std::abs (m[pivot][col]))
                            pivot = r;
                    if (std::abs (m[pivot][col]) < 1.0e-9)
                        return f;
                    for (int q = 0; q < 4; ++q)
                        std::swap (m[col][q], m[pivot][q]);
                    for (int r = 0; r < 3; ++r)
                        if (r != col)
                        {
                            const double factor = m[r][col] / m[col][col];
                            for (int q = col; q < 4; ++q)
                                m[r][q] -= factor * m[col][q];
                        }
                }
                f.ok = true;
                const double a = m[0][3] / m[0][0];
                f.b = m[1][3] / m[1][1];
                f.k = m[2][3] / m[2][2];
                for (int i = from; i < to; ++i)
                {
                    const double off = std::abs (t.levelDb[(size_t) i] - (a + f.b * x[(size_t) i] + f.k * z[(size_t) i]));
                    f.rms += off * off / n;
                    f.worst = std::max (f.worst, off);
                }
                f.rms = std::sqrt (f.rms);
                return f;
            };
            const Fit loop = fit (summed), passing = fit (g);
            if (! loop.ok)
                return false;
            const double perTrip = -loop.k;
            // How far the integrated reduction bends the level beyond a straight line.
            double sx = 0, ss = 0, sxx = 0, sxs = 0;
            for (int i = from; i < to; ++i)
            {
                sx += x[(size_t) i]; ss += summed[(size_t) i]; sxx += x[(size_t) i] * x[(size_t) i]; sxs += x[(size_t) i] * summed[(size_t) i];
            }
            const double slope = (n * sxs - sx * ss) / (n * sxx - sx * sx), offset = (ss - slope * sx) / n;
            double bendLow = 1.0e9, bendHigh = -1.0e9;
            for (int i = from; i < to; ++i)
            {
                const double bend = perTrip * (summed[(size_t) i] - offset - slope * x[(size_t) i]);
                bendLow = std::min (bendLow, bend);
                bendHigh = std::max (bendHigh, bend);
            }
            if (perTrip < hopSeconds / 0.06 || perTrip > hopSeconds / 0.003 || loop.b < 0.5 * perTrip)
                return false;
            if (loop.rms > 0.2 || loop.worst > 0.4 || (passing.ok && loop.rms > 0.5 * passing.rms) || bendHigh - bendLow < 2.0)
                return false;
            found = { perTrip, loop.b / perTrip };
            return true;
        };
        constexpr int spans[] = { 8, 12, 16, 24 };
        for (int span : spans)
        {
            if (span + 4 > t.count)
                break;
            Loop now, before, earlier;
            if (! loopIn (runLength - span, runLength, now) || ! loopIn (runLength - span - 2, runLength - 2, before)
                || ! loopIn (runLength - span - 4, runLength - 4, earlier))
                continue;
            const auto agree = [] (double p, double q) { return std::abs (p - q) <= 0.25 * std::max (std::abs (p), std::abs (q)); };
            if (agree (now.perTrip, before.perTrip) && agree (now.perTrip, earlier.perTrip) && agree (before.perTrip, earlier.perTrip)
                && agree (now.excess, before.excess) && agree (now.excess, earlier.excess) && agree (before.excess, earlier.excess))
            {
                first = runLength - span - 4;
                return true;
            }
        }
        return false;
    };

    int first = 0;
    bool climbing = false, held = false;
    // A loop barely over one, in a room whose reflections take part: the howl grows 6-15 dB a
    // second, too slowly to rise 6 dB within the whole look, and steadily for seconds. Over the
    // slow look (about a second of means of four readings) it climbs 6 dB or more in a straight
    // line (every mean within 0.6 dB of it, the last third at least 0.7 as steep as the first),
    // its position still (the means within a tenth of a bin) and it stands resolved from its
    // neighbours at the end. A held note swelling that long at one pitch without vibrato is
    // rare; its notch goes unanswered and is let go.
    // A straight climb over the newest `n` means of the slow look: `minRise` dB or more, every
    // mean within `tolerance` dB of the fitted line, the last third at least 0.7 as steep as the
    // first, the means' positions within `spread` of a bin.
    const auto climbsOver = [&] (int n, double minRise, double tolerance, float spread) noexcept -> bool {
        if (t.slowCount < n || t.count < runLength || t.standDb[runLength - 1] < 12.0f)
            return false;
        const float* level = t.slowLevelDb.data() + (slowEntries - n);
        const float* position = t.slowPosition.data() + (slowEntries - n);
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int i = 0; i < n; ++i)
        {
            const double x = i, y = level[i];
            sx += x; sy += y; sxx += x * x; sxy += x * y;
        }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
        if (slope * (n - 1) < minRise)
            return false;
        for (int i = 0; i < n; ++i)
            if (std::abs (level[i] - (offset + slope * i)) > tolerance)
                return false;
        const int third = n / 3;
        const double early = (level[third] - level[0]) / third;
        const double late = (level[n - 1] - level[n - 1 - third]) / third;
        if (late < 0.7 * early)
            return false;
        const auto [lowest, highest] = std::minmax_element (position, position + n);
        return *highest - *lowest <= spread;
    };
    const auto climbsSlowly = [&]() noexcept -> bool { return climbsOver (slowEntries, 6.0, 0.6, 0.1f); };

    // A howl a syllable or a note of the programme set off well above the floor grows as
    // steadily from there, and at 10 dB a second a second's look lets it pass full scale. A
    // loud line (over -30 dBFS) is judged over a shorter stretch, with what only a loop does:
    // - it climbs from the highest it has stood within the slow look (a note whose level
    //   swings, an organ's tremulant or a breath, climbs back out of a trough: it fell 1.5 dB
    //   or more somewhere before the stretch, where it stood within 12 dB under the stretch's
    //   start, or stood over that start);
    // - the rest of the spectrum does not move with it (a swell or a tremulant moves the
    //   note's other partials with it or against it: the energy outside three bins either side
    //   of it, correlated 0.75 or more either way over the kept spectra; a howl under speech
    //   0.62 at most);
    // - and either it climbs 3 dB or more over the newest 8 means (about 0.34 s at 48 kHz;
    //   every mean within 0.35 dB of a line, within 0.05 of a bin), at least four means before
    //   them, or, standing 25 dB clear in every one of its newest 16 readings (0.17 s), it
    //   climbs 1.6 dB or more through them with none further than 0.05 dB from a line and its
    //   position within 0.02 of a bin (a howl that rules the spectrum grows exactly
    //   exponentially; a note's level wavers more than that).
    constexpr int shortMeans = 8, meansBefore = 4, shortReadings = 16;
    const auto fellBefore = [&] (int newestMeans, float from) noexcept -> bool {
        float highest = -1.0e9f;
        for (int i = slowEntries - t.slowCount; i < slowEntries - newestMeans; ++i)
        {
            const float v = t.slowLevelDb[(size_t) i];
            if (v > from)
                return true;
            if (v < from - 12.0f)
                continue;
            if (v < highest - 1.5f)
                return true;
            highest = std::max (highest, v);
        }
        return false;
    };
    const auto restMovesWithIt = [&]() noexcept -> bool {
        const int half = frameSize / 2;
        const int lo = std::max ((int) (150.0 / sampleRate * frameSize), 4), hi = std::min ((int) (8000.0 / sampleRate * frameSize), half - 5);
        const int centre = (int) std::lround (t.bin);
        double sl = 0, sp = 0, sll = 0, spp = 0, slp = 0;
        int n = 0;
        for (int i = 0; i < runLength; ++i)
        {
            if (t.at[(size_t) i] <= analyses - historyLength)
                continue;   // that spectrum is no longer kept
            const float* spectrum = history.data() + (size_t) ((t.at[(size_t) i] - 1) % historyLength) * (size_t) half;
            double energy = 1.0e-20;
            for (int k = lo; k <= hi; ++k)
                if (std::abs (k - centre) > 3)
                    energy += (double) spectrum[k] * spectrum[k];
            const double p = 10.0 * std::log10 (energy), l = t.levelDb[(size_t) i];
            sl += l; sp += p; sll += l * l; spp += p * p; slp += l * p; ++n;
        }
        const double cov = n * slp - sl * sp, varL = n * sll - sl * sl, varP = n * spp - sp * sp;
        return n < 8 || (varL > 0.0 && varP > 0.0 && std::abs (cov / std::sqrt (varL * varP)) >= 0.75);
    };
    const auto climbsRawStraight = [&]() noexcept -> bool {
        const int from = runLength - shortReadings, newest = runLength - 1;
        if (t.count < runLength || t.at[(size_t) newest] - t.at[(size_t) from] != shortReadings - 1)
            return false;
        const LineFit fit = fitLevels (t, from, runLength);
        if (! fit.valid || fit.perAnalysis * (shortReadings - 1) < 1.6)
            return false;
        float lowest = t.position[(size_t) newest], highest = lowest;
        for (int i = from; i < runLength; ++i)
        {
            if (offFit (t, fit, from, i) > 0.05 || t.standDb[(size_t) i] < 25.0f)
                return false;
            lowest = std::min (lowest, t.position[(size_t) i]);
            highest = std::max (highest, t.position[(size_t) i]);
        }
        for (int i = 0; i < from; ++i)
            if (t.levelDb[(size_t) i] > t.levelDb[(size_t) from])
                return false;
        return highest - lowest <= 0.02f
               && ! fellBefore ((shortReadings + slowGroup - 1) / slowGroup + 1, t.levelDb[(size_t) from]);
    };
    const auto climbsShortly = [&]() noexcept -> bool {
        if (t.levelDb[runLength - 1] < quietestHowlDb + 30.0f)
            return false;
        const bool means = t.slowCount >= shortMeans + meansBefore && climbsOver (shortMeans, 3.0, 0.35, 0.05f)
                           && ! fellBefore (shortMeans, t.slowLevelDb[(size_t) (slowEntries - shortMeans)]);
        return (means || climbsRawStraight()) && ! restMovesWithIt();
    };

    bool slowClimb = false;
    if (! risesLikeALoop (first))
    {
        first = 0;
        if (heldByTheLoopsDynamics (first))
            held = true;
        else if (keepsClimbing())
            climbing = true;
        else if (climbsSlowly() || climbsShortly())
            slowClimb = true;
        else
            return false;
    }

    // A loop climbs to levels its frequency has not had. Where the spectrum at the line stood
    // within 6 dB of where it stands now in the analyses kept from before the rise (a third of a
    // second at most), a note is struck again after a breath or a swell comes back: a repeated
    // choir, flute or sax note rises in a straight line as fast as a howl does. Both sides are
    // read alike (the largest bin within one of the line), so the window's scalloping cancels.
    // In a loop the howl has by then left everything before its rise 13 dB or more behind.
    const int half = frameSize / 2;
    const auto nearLine = [&] (std::int64_t analysis) {
        return levelNear (history.data() + (size_t) ((analysis - 1) % historyLength) * (size_t) half, t.bin);
    };
    const float standsNow = nearLine (analyses);
    // (A howl held by the loop's dynamics has stood where it stands for a while: its test is
    // how its level answers the reduction, above.)
    // (A slow climb has risen less than that within the spectra kept; its straight rise over a
    // second is its test.)
    for (std::int64_t a = std::max<std::int64_t> (analyses - historyLength + 1, 1); ! held && ! slowClimb && a < t.at[(size_t) first]; ++a)
        if (nearLine (a) >= standsNow - 6.0f)
            return false;

    // Over the long look of a climb or of the slowest loop, a note shows itself by any other
    // line that rose with it (its other harmonics swell and waver with it, as a tenor
    // saxophone's high partials do with the breath: correlated 0.9 or more, rising at least
    // half as much); a howl rises alone.
    if (climbing || slowLook || slowClimb)
        for (const auto& u : tracks)
        {
            if (&u == &t || ! u.active || u.count < runLength || std::abs (u.bin - t.bin) < 1.5
                || u.at[0] != t.at[0] || u.at[runLength - 1] != t.at[runLength - 1])
                continue;
            double sl = 0, sp = 0, sll = 0, spp = 0, slp = 0, riseT = 0, riseU = 0;
            for (int i = 0; i < runLength; ++i)
            {
                const double l = t.levelDb[(size_t) i], p = u.levelDb[(size_t) i];
                sl += l; sp += p; sll += l * l; spp += p * p; slp += l * p;
                const double w = i < 8 ? -1.0 : i >= runLength - 8 ? 1.0 : 0.0;
                riseT += w * l / 8.0;
                riseU += w * p / 8.0;
            }
            const double n = runLength, cov = n * slp - sl * sp, varL = n * sll - sl * sl, varP = n * spp - sp * sp;
            if (riseU >= 0.5 * riseT && varL > 0.0 && varP > 0.0 && cov / std::sqrt (varL * varP) >= 0.9)
                return false;
        }

    // A held line's partials: a note's harmonics pass the same dynamics and so move with it
    // reading by reading (any within 30 dB of it, correlated 0.8 or more); a howl has none.
    if (held)
        for (double ratio : { 2.0, 3.0, 0.5, 1.0 / 3.0 })
        {
            const double bin = t.bin * ratio;
            if (bin < 2.0 || bin > half - 2)
                continue;
            double sl = 0, sp = 0, sll = 0, spp = 0, slp = 0;
            float loudest = -1.0e9f;
            const int n = runLength - first;
            for (int i = first; i < runLength; ++i)
            {
                const double p = levelNear (history.data() + (size_t) ((t.at[(size_t) i] - 1) % historyLength) * (size_t) half, bin), l = t.levelDb[(size_t) i];
                loudest = std::max (loudest, (float) p);
                sl += l; sp += p; sll += l * l; spp += p * p; slp += l * p;
            }
            const double cov = n * slp - sl * sp, varL = n * sll - sl * sl, varP = n * spp - sp * sp;
            if (loudest >= t.levelDb[runLength - 1] - 30.0f && varL > 0.0 && varP > 0.0 && cov / std::sqrt (varL * varP) >= 0.8)
                return false;
            // A loop rings at one frequency: what the dynamics add above it lies far under it.
            // A held note's own octave or twelfth within 12 dB of it shows a note, whatever its
            // filter does to them meanwhile (a saw lead's partials fall as its fundamental
            // swells into the compressor).
            if (ratio > 1.0 && loudest >= t.levelDb[runLength - 1] - 12.0f)
                return false;
        }

    // No partial of its own: octave, twelfth, sub-octave, sub-twelfth. Over the long look of a
    // climb a partial must have risen with it over the whole look and over its later half too
    // (a note of the programme that sets in beside it within the look follows it only once).
    for (double ratio : { 2.0, 3.0, 0.5, 1.0 / 3.0 })
        if (partialRoseWithIt (t, first, ratio) && (! (climbing || slowClimb) || partialRoseWithIt (t, runLength / 2, ratio)))
            return false;
    return true;
}

float FeedbackKiller::levelNear (const float* spectrum, double bin) const noexcept
{
    const int k = (int) std::lround (bin);
    float m = 0.0f;
    for (int i = std::max (k - 1, 1); i <= std::min (k + 1, frameSize / 2 - 1); ++i)
        m = std::max (m, spectrum[i]);
    return 20.0f * std::log10 (std::max (m, 1.0e-20f));
}

bool FeedbackKiller::partialRoseWithIt (const Track& t, int first, double ratio) const noexcept
{
    // A note's partial rises with its fundamental, analysis by analysis and by about as much;
    // the programme around a howl does whatever it does.
    const double bin = t.bin * ratio;
    if (bin < 2.0 || bin > frameSize / 2 - 2)
        return false;
    const int half = frameSize / 2;
    double sl = 0, sp = 0, sll = 0, spp = 0, slp = 0;
    float partialFirst = 0.0f, partialLast = 0.0f;
    const int n = runLength - first;
    for (int i = first; i < runLength; ++i)
    {
        const float* spectrum = history.data() + (size_t) ((t.at[(size_t) i] - 1) % historyLength) * half;
        const double p = levelNear (spectrum, bin), l = t.levelDb[(size_t) i];
        if (i == first)
            partialFirst = (float) p;
        partialLast = (float) p;
        sl += l; sp += p; sll += l * l; spp += p * p; slp += l * p;
    }
    const float lineNow = t.levelDb[runLength - 1], lineRise = lineNow - t.levelDb[(size_t) first];
    const float rise = partialLast - partialFirst;
    if (partialLast < lineNow - 30.0f || rise < 0.6f * lineRise || rise > 2.0f * lineRise + 3.0f)
        return false;
    const double cov = n * slp - sl * sp, varL = n * sll - sl * sl, varP = n * spp - sp * sp;
    return varL > 0.0 && varP > 0.0 && cov / std::sqrt (varL * varP) >= 0.8;
}

void FeedbackKiller::lockNotch (double bin) noexcept
{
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
    // A howl back at a frequency let go within the last minute is held twice as long.
    int hold = holdBase;
    for (const auto& r : released)
        if (std::abs (r.bin - bin) <= 1.0 && analyses - r.at <= holdMax)
            hold = std::min (2 * r.hold, holdMax);
    slot->active = true;
    slot->releasing = false;
    slot->bin = (int) std::lround (bin);
    slot->freqHz = bin * sampleRate / frameSize;
    slot->lockedAt = analyses;
    slot->depthDb = 0.0f;
    slot->quiet = 0;
    slot->hold = hold;
    slot->answered = false;
    for (auto& f : slot->filter)
        f.clear();
    design (*slot);
    ++placed;
}
