#include "studio/DeskTempo.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tandel
{

namespace
{
    /** Lanes within this share of each other (or of an octave of each other) agree. */
    constexpr double kAgreeShare = 0.03;
    /** The tempo songs lie nearest most often: ties between octaves go to the one nearer it. */
    constexpr double kCommonBpm = 110.0;
    /** The fastest beat a strip's tempo estimate reports: a lane's lock is not doubled past it. */
    constexpr double kFastestBeatBpm = 200.0;
    /** Instruments that hear the whole kit. */
    bool hearsWholeKit (const std::string& instrument)
    {
        return instrument == "overheads" || instrument == "drums" || instrument == "loop";
    }

    bool usable (float bpm) noexcept { return std::isfinite (bpm) && bpm > 0.0f; }

    /** How many octaves `bpm` lies from `pivot`, to the nearest whole number, when it lies
        within `kAgreeShare` of such an octave; otherwise false. */
    bool octavesFrom (double pivot, double bpm, int& octaves) noexcept
    {
        const int k = (int) std::lround (std::log2 (bpm / pivot));
        octaves = k;
        return std::abs (bpm / (pivot * std::ldexp (1.0, k)) - 1.0) <= kAgreeShare;
    }

    double farFromCommon (double bpm) noexcept { return std::abs (std::log2 (bpm / kCommonBpm)); }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        const size_t m = v.size() / 2;
        return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
    }
}

float deskTempoFrom (const StripTempo& master, const std::vector<StripTempo>& lanes)
{
    if (usable (master.locked))
        return master.locked;

    // Each locked lane's beat and weight.
    struct Lock
    {
        double bpm, weight;
    };
    std::vector<Lock> locked;
    for (const auto& lane : lanes)
        if (usable (lane.locked))
        {
            const bool twoBeats = std::isfinite (lane.quarterClarity) && lane.quarterClarity >= kTwoBeatClarity
                                  && 2.0 * lane.locked <= kFastestBeatBpm;
            locked.push_back ({ twoBeats ? 2.0 * lane.locked : (double) lane.locked, lane.wholeKit ? 2.0 : 1.0 });
        }
    if (! locked.empty())
    {
        // The pivot with the most lanes agreeing (ties: the earliest).
        size_t pivot = 0, most = 0;
        for (size_t i = 0; i < locked.size(); ++i)
        {
            size_t agree = 0;
            int k = 0;
            for (const auto& other : locked)
                agree += octavesFrom (locked[i].bpm, other.bpm, k) ? 1 : 0;
            if (agree > most)
            {
                most = agree;
                pivot = i;
            }
        }
        // Its lanes by octave: the octave most of their weight locked, a tie to the one nearer
        // 110 BPM.
        struct Member
        {
            int octave;
            Lock lock;
        };
        std::vector<Member> group;
        for (const auto& other : locked)
            if (int k = 0; octavesFrom (locked[pivot].bpm, other.bpm, k))
                group.push_back ({ k, other });
        const auto weightOf = [&group] (int octave)
        {
            double w = 0.0;
            for (const auto& g : group)
                w += g.octave == octave ? g.lock.weight : 0.0;
            return w;
        };
        int bestOctave = 0;
        double bestWeight = 0.0;
        for (const auto& g : group)
        {
            const double weight = weightOf (g.octave);
            const double here = locked[pivot].bpm * std::ldexp (1.0, g.octave), there = locked[pivot].bpm * std::ldexp (1.0, bestOctave);
            if (weight > bestWeight || (weight == bestWeight && g.octave != bestOctave && farFromCommon (here) < farFromCommon (there)))
            {
                bestWeight = weight;
                bestOctave = g.octave;
            }
        }
        std::vector<double> chosen;
        for (const auto& g : group)
            if (g.octave == bestOctave)
                chosen.push_back (g.lock.bpm);
        return (float) median (chosen);
    }

    if (usable (master.shown))
        return master.shown;
    for (const auto& lane : lanes)
        if (usable (lane.shown))
            return lane.shown;
    return 0.0f;
}

float deskTempoBpm (const TandelAudioProcessor* master, const std::vector<const TandelAudioProcessor*>& lanes)
{
    const auto knows = [] (const TandelAudioProcessor& p)
    {
        StripTempo t;
        t.locked = (float) p.songMap.bpm;
        t.shown = p.getReadout().tempoBpm;
        // The lock's clarity is this session's: a lock read back from a saved session has none.
        if (p.tempo.locked > 0.0f && (double) p.tempo.locked == p.songMap.bpm)
            t.quarterClarity = p.tempo.lockedQuarterClarity;
        t.wholeKit = hearsWholeKit (p.currentInstrument());
        return t;
    };
    std::vector<StripTempo> known;
    for (const auto* lane : lanes)
        if (lane != nullptr)
            known.push_back (knows (*lane));
    return deskTempoFrom (master != nullptr ? knows (*master) : StripTempo {}, known);
}

} // namespace tandel
