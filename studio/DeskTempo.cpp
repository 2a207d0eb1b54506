#include "studio/DeskTempo.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{
    /** Lanes within this share of each other (or of an octave of each other) agree. */
    constexpr double kAgreeShare = 0.03;
    /** The tempo songs lie nearest most often: ties between octaves go to the one nearer it. */
    constexpr double kCommonBpm = 110.0;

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

    std::vector<double> locked;
    for (const auto& lane : lanes)
        if (usable (lane.locked))
            locked.push_back (lane.locked);
    if (! locked.empty())
    {
        // The pivot with the most lanes agreeing (ties: the earliest).
        size_t pivot = 0, most = 0;
        for (size_t i = 0; i < locked.size(); ++i)
        {
            size_t agree = 0;
            int k = 0;
            for (const double other : locked)
                agree += octavesFrom (locked[i], other, k) ? 1 : 0;
            if (agree > most)
            {
                most = agree;
                pivot = i;
            }
        }
        // Its lanes by octave: the octave most of them locked, a tie to the one nearer 110 BPM.
        std::vector<std::pair<int, double>> group;
        for (const double other : locked)
            if (int k = 0; octavesFrom (locked[pivot], other, k))
                group.emplace_back (k, other);
        int bestOctave = 0;
        size_t bestCount = 0;
        for (const auto& [k, bpm] : group)
        {
            const auto count = (size_t) std::count_if (group.begin(), group.end(), [k = k] (const auto& g) { return g.first == k; });
            const double here = locked[pivot] * std::ldexp (1.0, k), there = locked[pivot] * std::ldexp (1.0, bestOctave);
            if (count > bestCount || (count == bestCount && k != bestOctave && farFromCommon (here) < farFromCommon (there)))
            {
                bestCount = count;
                bestOctave = k;
            }
        }
        std::vector<double> chosen;
        for (const auto& [k, bpm] : group)
            if (k == bestOctave)
                chosen.push_back (bpm);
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
        return t;
    };
    std::vector<StripTempo> known;
    for (const auto* lane : lanes)
        if (lane != nullptr)
            known.push_back (knows (*lane));
    return deskTempoFrom (master != nullptr ? knows (*master) : StripTempo {}, known);
}

} // namespace tandel
