#include "analysis/KeyDetector.h"
#include "analysis/PartKeyDetector.h"

#include "analysis/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace tandel::analysis
{

int KeyResult::scaleMask() const noexcept
{
    int mask = 0;
    for (int i = 0; i < 12; ++i)
        if (inScale[(size_t) i])
            mask |= 1 << i;
    return mask;
}

const char* KeyResult::rootName() const noexcept
{
    static constexpr const char* names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return tonic >= 0 && tonic < 12 ? names[tonic] : "";
}

namespace
{
    /** The symmetric Hann window 0.5 - 0.5 cos (2 pi i / (n - 1)) of a power-of-two size n,
        computed once per size and thread. */
    const std::vector<double>& hannWindow (int n)
    {
        thread_local std::array<std::vector<double>, 32> tables;
        int log2n = 0;
        while ((1 << log2n) < n)
            ++log2n;
        auto& table = tables[(size_t) log2n];
        if (table.size() != (size_t) n)
        {
            table.resize ((size_t) n);
            for (int i = 0; i < n; ++i)
                table[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) (n - 1));
        }
        return table;
    }
}

namespace
{
    /** Blocks in a row a triad must match before it counts as heard. */
    constexpr int kChordHoldBlocks = 2;
    /** A triad stands out when its three notes hold at least this share of the block and this
        much more than the runner-up's. */
    constexpr double kTriadShare = 0.6;
    constexpr double kTriadMargin = 0.05;
    /** The same share for a song's opening, summed over a roster (a lead line and bleed
        between the microphones over the first chord). */
    constexpr double kOpeningTriadShare = 0.45;
    /** Weights of the cadences into a tonic triad: a major triad falling a fifth onto it (V-I,
        and the harmonic minor's V-i), and major triads on the flat sixth and seventh rising onto
        a minor tonic (VI-VII-i). */
    constexpr double kAuthenticWeight = 1.0;
    constexpr double kAeolianWeight = 1.0;
    /** Weight of the cadences' share of the chroma between a key and its relative, where the
        song opened on neither one's tonic triad. A cadence once a loop of four bars, heard on
        the tracks that play whole chords (keys, pads), is a share of 0.005 to 0.02 of a
        roster's blocks: times 40 it is 0.2 to 0.8, against the opening's 0.29 to 0.44 for an
        opening on a tonic triad, so where the song opens on neither (a major loop heard from
        its IV or ii) the cadences decide. On the development songs every weight from 4 to
        400 named the same keys once openings on a tonic triad were left to the opening (before
        that, from 40 on, i iv VII III, which opens on i and ends each loop with V-I of its
        relative major, went to the major). */
    constexpr double kCadenceWeight = 40.0;

    constexpr int rootOf (int triad) noexcept { return triad / 2; }
    constexpr bool isMinorTriad (int triad) noexcept { return (triad % 2) != 0; }
    constexpr int majorTriadOn (int root) noexcept { return 2 * (((root % 12) + 12) % 12); }

    /** Sum of a chroma, or -1 when a value is negative or not finite. */
    double chromaSum (const std::array<double, 12>& chroma) noexcept
    {
        double sum = 0.0;
        for (double c : chroma)
        {
            if (! (c >= 0.0 && std::isfinite (c)))
                return -1.0;
            sum += c;
        }
        return std::isfinite (sum) ? sum : -1.0;
    }

    /** The triad whose three notes hold at least `share` of the chroma and `kTriadMargin`
        more than any other triad's, or -1. */
    int triadStandingOut (const std::array<double, 12>& chroma, double share) noexcept
    {
        const double total = chromaSum (chroma);
        if (total < 1.0e-9)
            return -1;
        double best = -1.0, second = -1.0;
        int bestTriad = -1;
        for (int triad = 0; triad < 24; ++triad)
        {
            const int root = rootOf (triad);
            const double s = (chroma[(size_t) root] + chroma[(size_t) ((root + (isMinorTriad (triad) ? 3 : 4)) % 12)]
                              + chroma[(size_t) ((root + 7) % 12)]) / total;
            if (s > best)
            {
                second = best;
                best = s;
                bestTriad = triad;
            }
            else if (s > second)
            {
                second = s;
            }
        }
        return best >= share && best - second >= kTriadMargin ? bestTriad : -1;
    }

    /** One block's triad (-1 none) into the detector's chords over time. */
    void hearChord (KeyDetector& d, int triad) noexcept
    {
        if (triad < 0)
        {
            d.candidateChord = -1;
            d.candidateBlocks = 0;
            return;
        }
        d.candidateBlocks = triad == d.candidateChord ? d.candidateBlocks + 1 : 1;
        d.candidateChord = triad;
        if (d.candidateBlocks < kChordHoldBlocks)
            return;
        // A triad first heard counts the blocks it waited for too.
        d.chordBlocks[(size_t) triad] += d.candidateBlocks == kChordHoldBlocks ? (double) kChordHoldBlocks : 1.0;
        auto& heard = d.heardChords;
        if (heard[2] == triad)
            return;
        const int before = heard[2], beforeThat = heard[1];
        const int root = rootOf (triad);
        if (before >= 0 && before == majorTriadOn (root + 7))
            d.cadences[(size_t) triad] += kAuthenticWeight;
        if (isMinorTriad (triad) && before == majorTriadOn (root + 10) && beforeThat == majorTriadOn (root + 8))
            d.cadences[(size_t) triad] += kAeolianWeight;
        heard = { heard[1], heard[2], triad };
    }
}

void KeyDetector::accumulate (const float* samples, int count, double sampleRateHz)
{
    std::array<double, 12> block {};
    double seconds = 0.0;
    if (keyBlockChroma (samples, count, sampleRateHz, block, seconds))
        addKeyBlock (*this, block, seconds, openingHeardSec < openingSeconds);
}

void addKeyBlock (KeyDetector& d, const std::array<double, 12>& block, double seconds, bool opening) noexcept
{
    for (size_t i = 0; i < 12; ++i)
    {
        d.chroma[i] += block[i];
        if (opening)
            d.openingChroma[i] += block[i];
    }
    if (opening)
        d.openingHeardSec += seconds;
    ++d.frames;
    hearChord (d, KeyDetector::triadOf (block));
}

bool keyBlockChroma (const float* samples, int count, double sampleRateHz, std::array<double, 12>& block, double& seconds)
{
    constexpr int maxFrameSamples = KeyDetector::maxFrameSamples;
    constexpr double lowestHz = KeyDetector::lowestHz, fullWeightHz = KeyDetector::fullWeightHz, highestHz = KeyDetector::highestHz;
    constexpr double partialToleranceCents = KeyDetector::partialToleranceCents;
    constexpr int highestHarmonic = KeyDetector::highestHarmonic;
    block = {};
    seconds = 0.0;
    if (samples == nullptr || count < 1024)
        return false;

    int n = 1024;
    while (n < maxFrameSamples && n * 2 <= count)
        n *= 2;

    // The frame is real: half a transform does (the tick feeds 16384 samples on every deciding
    // tick, and this transform was the largest share of it). Buffers kept per thread.
    thread_local std::vector<double> windowed;
    thread_local std::vector<std::complex<double>> spectrum;
    windowed.resize ((size_t) n);
    const auto& hann = hannWindow (n);
    for (int i = 0; i < n; ++i)
    {
        const double x = std::isfinite (samples[i]) ? (double) samples[i] : 0.0;
        windowed[(size_t) i] = x * hann[(size_t) i];
    }
    fftRealForward (windowed.data(), (size_t) n, spectrum);

    // Peaks are placed at their interpolated frequency (a parabola through the log magnitudes
    // of the bin and its neighbours; a tenth of a bin for a Hann window), not at the bin's
    // centre, so a bass partial lands in its own pitch class even where bins are wider than a
    // semitone is at that height.
    struct Peak
    {
        double freqHz, magnitude, weight;
        int pitchClass;
        bool partial; // counted as a partial of a lower peak
    };
    thread_local std::vector<Peak> peaks;
    peaks.clear();
    const double binHz = sampleRateHz / (double) n;
    // Bins above the highest counted frequency cannot hold a counted peak (an interpolated
    // peak moves by half a bin at most).
    const int lastBin = (int) std::min ((double) (n / 2 - 2), std::floor (highestHz / binHz) + 1.0);
    // Each bin's magnitude is taken once and handed along to its neighbours.
    double nextLeft = std::abs (spectrum[1]), nextMagnitude = std::abs (spectrum[2]);
    for (int k = 2; k <= lastBin; ++k)
    {
        const double left = nextLeft, m = nextMagnitude, right = std::abs (spectrum[(size_t) k + 1]);
        nextLeft = m;
        nextMagnitude = right;
        if (! (left < m && right <= m))
            continue;
        double offset = 0.0;
        if (left > 0.0 && right > 0.0)
        {
            const double a = std::log (left), b = std::log (m), c = std::log (right);
            const double curvature = a - 2.0 * b + c;
            if (curvature < 0.0)
                offset = std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5);
        }
        const double freqHz = ((double) k + offset) * binHz;
        if (! (freqHz >= lowestHz && freqHz <= highestHz))
            continue;

        double weight = std::sqrt (m);
        if (freqHz < fullWeightHz)
            weight *= (freqHz - lowestHz) / (fullWeightHz - lowestHz); // fades the lowest notes in
        const long midi = std::lround (12.0 * std::log2 (freqHz / 440.0) + 69.0);
        peaks.push_back ({ freqHz, m, weight, (int) (((midi % 12) + 12) % 12), false });
    }

    // Peaks in rising frequency: each one that sits on a harmonic of a lower, stronger peak that
    // is itself no partial counts for the strongest such peak's pitch class.
    const double tolerance = partialToleranceCents / 1200.0;
    for (size_t i = 0; i < peaks.size(); ++i)
    {
        auto& p = peaks[i];
        int pitchClass = p.pitchClass;
        double strongest = 0.0;
        for (size_t j = 0; j < i; ++j)
        {
            const auto& f = peaks[j];
            if (f.partial || f.magnitude < p.magnitude || f.magnitude <= strongest)
                continue;
            const double ratio = p.freqHz / f.freqHz;
            const double harmonic = std::round (ratio);
            if (harmonic < 2.0 || harmonic > (double) highestHarmonic || std::abs (std::log2 (ratio / harmonic)) > tolerance)
                continue;
            strongest = f.magnitude;
            pitchClass = f.pitchClass;
            p.partial = true;
        }
        block[(size_t) pitchClass] += p.weight;
    }

    double sum = 0.0;
    for (double w : block)
        sum += w;
    if (! (sum >= 1.0e-9) || ! std::isfinite (sum))
    {
        block = {};
        return false;
    }
    for (auto& w : block)
        w /= sum;
    seconds = (double) n / sampleRateHz;
    return true;
}

double KeyDetector::corr (const std::array<double, 12>& chroma, const std::array<double, 12>& profile, int rotation) noexcept
{
    const int r = ((rotation % 12) + 12) % 12;
    double meanC = 0.0, meanP = 0.0;
    for (size_t k = 0; k < 12; ++k)
    {
        meanC += chroma[k];
        meanP += profile[k];
    }
    meanC /= 12.0;
    meanP /= 12.0;

    double products = 0.0, squaresC = 0.0, squaresP = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        const double c = chroma[(size_t) ((k + r) % 12)] - meanC;
        const double p = profile[(size_t) k] - meanP;
        products += c * p;
        squaresC += c * c;
        squaresP += p * p;
    }
    return products / (std::sqrt (squaresC * squaresP) + 1.0e-12);
}

KeyResult KeyDetector::estimateFromChroma (const std::array<double, 12>& chroma) noexcept
{
    return estimateFromChroma (chroma, {});
}


KeyResult KeyDetector::estimateFromChroma (const std::array<double, 12>& chroma, const std::array<double, 12>& opening) noexcept
{
    return estimateFromChroma (chroma, opening, {});
}

KeyResult KeyDetector::estimateFromChroma (const std::array<double, 12>& chroma, const std::array<double, 12>& opening,
                                           const std::array<double, 24>& cadences) noexcept
{
    double sum = 0.0;
    for (double c : chroma)
        sum += c;
    // A NaN or infinite entry would otherwise come back as a "valid" key with a confidence
    // of -1e9, since no correlation could beat the starting score.
    if (! std::isfinite (sum) || sum < 1.0e-9)
        return {};

    std::array<double, 12> normalised {};
    for (size_t i = 0; i < 12; ++i)
        normalised[i] = chroma[i] / sum;

    // Scores of the 24 keys, index 2 * tonic + (1 for minor): the correlation with the key's
    // profile less `outOfScaleWeight` times the share of the chroma outside the key's seven
    // notes (a minor key's seventh is its natural one or the raised one of its dominant,
    // whichever sounds more). Ties keep the earlier key (lower tonic, major before minor).
    static constexpr int majorNotes[7] = { 0, 2, 4, 5, 7, 9, 11 };
    static constexpr int minorNotes[6] = { 0, 2, 3, 5, 7, 8 };
    std::array<double, 24> scores {};
    int best = 0;
    for (int r = 0; r < 12; ++r)
        for (int isMinor = 0; isMinor < 2; ++isMinor)
        {
            const int k = 2 * r + isMinor;
            double inside = 0.0;
            if (isMinor != 0)
            {
                for (int step : minorNotes)
                    inside += normalised[(size_t) ((r + step) % 12)];
                inside += std::max (normalised[(size_t) ((r + 10) % 12)], normalised[(size_t) ((r + 11) % 12)]);
            }
            else
            {
                for (int step : majorNotes)
                    inside += normalised[(size_t) ((r + step) % 12)];
            }
            scores[(size_t) k] = corr (normalised, isMinor ? minorProfile : majorProfile, r)
                                 - outOfScaleWeight * std::max (0.0, 1.0 - inside);
            if (scores[(size_t) k] > scores[(size_t) best])
                best = k;
        }
    const auto relativeOf = [] (int k)
    {
        const int tonic = k / 2;
        return (k % 2) != 0 ? 2 * ((tonic + 3) % 12) : 2 * ((tonic + 9) % 12) + 1;
    };

    int chosen = best;
    const int relative = relativeOf (best);
    const bool openingUsable = chromaSum (opening) >= 1.0e-9;
    // Cadences count only where the song opened on neither reading's tonic triad: an opening
    // on one of them names the key as a listener takes it, whatever the loop leads into later.
    const int openingTriad = openingUsable ? triadStandingOut (opening, kOpeningTriadShare) : -1;
    bool cadencesUsable = openingTriad != best && openingTriad != relative;
    for (double c : cadences)
        cadencesUsable = cadencesUsable && c >= 0.0 && std::isfinite (c);
    if (openingUsable || cadencesUsable)
    {
        const auto withEvidence = [&] (int k)
        {
            double score = scores[(size_t) k];
            if (openingUsable)
                score += openingWeight * corr (opening, (k % 2) != 0 ? minorProfile : majorProfile, k / 2);
            if (cadencesUsable)
                score += kCadenceWeight * cadences[(size_t) k] / sum;
            return score;
        };
        if (withEvidence (relative) > withEvidence (best))
            chosen = relative;
    }

    // The best key of another scale: every key but the chosen one and its relative.
    double rival = 0.0;
    for (int k = 0; k < 24; ++k)
        if (k != best && k != relative)
            rival = std::max (rival, scores[(size_t) k]);

    KeyResult result;
    result.valid = true;
    result.tonic = chosen / 2;
    result.minor = (chosen % 2) != 0;
    result.confidence = std::max (0.0, scores[(size_t) chosen] - rival);
    static constexpr int majorSteps[7] = { 0, 2, 4, 5, 7, 9, 11 };
    static constexpr int minorSteps[7] = { 0, 2, 3, 5, 7, 8, 10 };
    for (int step : (result.minor ? minorSteps : majorSteps))
        result.inScale[(size_t) ((result.tonic + step) % 12)] = true;
    return result;
}

int KeyDetector::triadOf (const std::array<double, 12>& block) noexcept
{
    return triadStandingOut (block, kTriadShare);
}

void PartKeyDetector::accumulate (const float* samples, int count, double sampleRateHz)
{
    std::array<double, 12> block {};
    double seconds = 0.0;
    if (! keyBlockChroma (samples, count, sampleRateHz, block, seconds))
        return;
    // The level of the samples the chroma was taken from (the largest power of two analysed).
    int n = 1024;
    while (n < maxFrameSamples && n * 2 <= count)
        n *= 2;
    double sumSq = 0.0;
    for (int i = 0; i < n; ++i)
        if (std::isfinite (samples[i]))
            sumSq += (double) samples[i] * (double) samples[i];
    const double levelDb = 10.0 * std::log10 (sumSq / (double) n + 1.0e-30);
    const bool opening = heardSec < openingSeconds;
    heardSec += seconds;
    heard.push_back ({ block, seconds, levelDb, opening });

    if (levelDb <= loudest)
    {
        if (levelDb >= loudest - partWithinDb)
            addKeyBlock (*this, block, seconds, opening);
        return;
    }
    // A louder block: every kept block is weighed again against it.
    loudest = levelDb;
    static_cast<KeyDetector&> (*this) = KeyDetector {};
    for (const auto& h : heard)
        if (h.levelDb >= loudest - partWithinDb)
            addKeyBlock (*this, h.chroma, h.seconds, h.opening);
}

} // namespace tandel::analysis
