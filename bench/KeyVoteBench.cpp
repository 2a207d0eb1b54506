// The song key's vote as the tick uses it: what the vote costs with many voters, and how far
// its confidence can be trusted when a song disagrees with the key a user set.
//
// Calibration of the confidence above which a disagreeing song eases the user's key: two sets
// of 24 songs rendered for this measure only (every key; seeds, tempi, progressions and
// instruments apart from every set used to choose the detector's settings), each voted by its
// six tracks as the tick feeds them. Set A chooses the threshold: the smallest confidence above
// which the voted scale (the key or its relative: the mask the disagreement compares) was right
// on at least 95 % of its songs. Set B checks it. Every song's confidence and verdict goes to
// standard error.

#include "support/DecisionTickModel.h"
#include "support/SongKeyVote.h"
#include "support/SongRenderer.h"

#include "hub/TandelHub.h"
#include "rules/LateStageRules.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
/** Set `which` (0 = A, 1 = B): the second held-out set moved to other seeds, keys and tempi. */
std::vector<qvtest::SongSpec> calibrationSongs (int which)
{
    auto songs = qvtest::songsHeldOutSecond();
    for (std::size_t k = 0; k < songs.size(); ++k)
    {
        auto& s = songs[k];
        s.seed += which == 0 ? 31013u : 52021u;
        s.tonic = (s.tonic + (which == 0 ? 5 : 9)) % 12;
        s.bpm = std::round ((s.bpm * (which == 0 ? 0.93 : 1.06)) * 10.0) / 10.0;
        if (s.bpm > 172.0)
            s.bpm -= 80.0;
        s.progression = (int) ((k * 7 + (size_t) which * 3 + 2) % 6);
        s.style = (qvtest::DrumStyle) ((k + (size_t) which + 1) % 3);
        s.seconds = 20.0;
    }
    return songs;
}

struct Verdict
{
    double confidence = 0.0;
    bool keyRight = false, scaleRight = false;
};

bool measure (benchmark::State& state, int which, std::vector<Verdict>& out)
{
    for (const auto& song : calibrationSongs (which))
    {
        std::string error;
        const auto stems = qvtest::renderSong (song, error);
        if (stems.empty())
        {
            state.SkipWithError (error.c_str());
            return false;
        }
        tandel::TandelHub hub;
        const auto key = qvtest::songKeyByVote (hub, qvtest::sessionTracks (stems), stems.sampleRateHz);
        const auto m = qvtest::matchKey (key, song.tonic, song.minor);
        Verdict v;
        v.confidence = key.valid ? key.confidence : 0.0;
        v.keyRight = m == qvtest::KeyMatch::right;
        v.scaleRight = key.valid && key.scaleMask() == tandel::rules::scaleMaskOf (song.tonic, song.minor);
        std::fprintf (stderr, "[key-ease] set %c  %-40s  confidence %.3f  key %s  scale %s\n", which == 0 ? 'A' : 'B',
                      song.label().c_str(), v.confidence, v.keyRight ? "right" : "WRONG", v.scaleRight ? "right" : "WRONG");
        out.push_back (v);
    }
    return true;
}

/** The smallest threshold (a measured confidence) at and above which at least `share` of the
    songs were right; 1 when none is. */
double thresholdFor (std::vector<Verdict> v, double share, bool byScale)
{
    std::sort (v.begin(), v.end(), [] (const Verdict& a, const Verdict& b) { return a.confidence < b.confidence; });
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        int right = 0;
        for (std::size_t j = i; j < v.size(); ++j)
            right += (byScale ? v[j].scaleRight : v[j].keyRight) ? 1 : 0;
        if ((double) right >= share * (double) (v.size() - i))
            return v[i].confidence;
    }
    return 1.0;
}

void BM_KeyEaseCalibration (benchmark::State& state)
{
    std::vector<Verdict> a, b;
    if (! measure (state, 0, a) || ! measure (state, 1, b))
        return;
    for (auto _ : state)
    {
        const double byScale = thresholdFor (a, 0.95, true);
        const double byKey = thresholdFor (a, 0.95, false);
        int bAbove = 0, bAboveRight = 0, bAboveKeyRight = 0;
        double lowest = 1.0, highest = 0.0, sum = 0.0;
        for (const auto& v : b)
        {
            lowest = std::min (lowest, v.confidence);
            highest = std::max (highest, v.confidence);
            sum += v.confidence;
            if (v.confidence >= tandel::rules::kKeyEaseConfidence)
            {
                ++bAbove;
                bAboveRight += v.scaleRight ? 1 : 0;
                bAboveKeyRight += v.keyRight ? 1 : 0;
            }
        }
        state.counters["A_threshold_scale95"] = byScale;
        state.counters["A_threshold_key95"] = byKey;
        state.counters["B_at_or_above_used"] = bAbove;
        state.counters["B_scale_right_there"] = bAboveRight;
        state.counters["B_key_right_there"] = bAboveKeyRight;
        state.counters["B_conf_lowest"] = lowest;
        state.counters["B_conf_mean"] = sum / (double) std::max<std::size_t> (b.size(), 1);
        state.counters["B_conf_highest"] = highest;
    }
}
BENCHMARK (BM_KeyEaseCalibration)->Iterations (1)->Unit (benchmark::kMillisecond);

/** The hub's vote with `n` voters whose chroma is random (a song with many tracks). */
void BM_CombinedKey (benchmark::State& state)
{
    tandel::TandelHub hub;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    std::vector<std::shared_ptr<tandel::TandelHub::Instance>> records;
    for (int i = 0; i < state.range (0); ++i)
    {
        records.push_back (hub.add());
        records.back()->instrument = "piano";
        for (std::size_t c = 0; c < 12; ++c)
        {
            records.back()->chroma[c] = u (rng);
            records.back()->openingChroma[c] = u (rng);
        }
        records.back()->keyWeight = 1.0f;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (hub.combinedKey());
    for (const auto& r : records)
        hub.remove (r->id);
}
BENCHMARK (BM_CombinedKey)->Arg (6)->Arg (64)->Unit (benchmark::kMicrosecond);

} // namespace

