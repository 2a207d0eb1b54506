#include "analysis/TempoEstimator.h"
#include "support/DecisionTickModel.h"
#include "support/BandRenderer.h"
#include "support/DetectionSignals.h"
#include "support/SongRenderer.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using tandel::analysis::TempoEstimator;
namespace det = qvtest::detection;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr std::size_t kHop = 512;
    constexpr double kHopSec = (double) kHop / kRate;

    /** An estimator whose ring received `values` as onset values, in order. */
    TempoEstimator withOnsets (const std::vector<float>& values, double hopSec)
    {
        TempoEstimator t;
        t.hopSec = hopSec;
        for (float v : values)
        {
            t.onsets[(size_t) (t.count % TempoEstimator::ringSize)] = v;
            ++t.count;
        }
        return t;
    }

    /** An onset value of 1 every `period` values, the first at `phase`. */
    std::vector<float> impulseTrain (std::size_t length, std::size_t period, std::size_t phase = 0)
    {
        std::vector<float> v (length, 0.0f);
        for (std::size_t i = phase; i < length; i += period)
            v[i] = 1.0f;
        return v;
    }
}

//==============================================================================

TEST (TempoEstimator, PushStoresTheRiseAboveTheLastLevel)
{
    struct Step { float level; float expectedOnset; };
    const Step steps[] = { { 0.5f, 0.5f }, { 0.2f, 0.0f }, { 0.7f, 0.5f }, { 0.7f, 0.0f }, { -1.0f, 0.0f }, { 0.0f, 1.0f } };
    TempoEstimator t;
    std::uint64_t n = 0;
    for (const auto& s : steps)
    {
        t.push (s.level);
        ++n;
        EXPECT_EQ (t.count, n);
        EXPECT_FLOAT_EQ (t.onsets[(size_t) (n - 1)], s.expectedOnset) << n;
        EXPECT_EQ (t.last, s.level);
    }
    // The ring wraps: value 513 lands on slot 0.
    for (int i = 0; i < 512 - (int) n; ++i)
        t.push (0.0f);
    t.push (0.25f);
    EXPECT_EQ (t.count, 513u);
    EXPECT_FLOAT_EQ (t.onsets[0], 0.25f);
}

TEST (TempoEstimator, ClicksEveryHalfSecondAre120Bpm)
{
    const auto t = withOnsets (impulseTrain (600, 50, 7), 0.01);
    const auto r = t.estimate();
    ASSERT_TRUE (r.valid);
    EXPECT_NEAR (r.bpm, 120.0, 0.01);
    EXPECT_GT (r.confidence, 0.5);
    EXPECT_LE (r.confidence, 1.0 + 1e-9);
}

TEST (TempoEstimator, NoTempoWithoutEnoughVariedValuesOrAUsableHop)
{
    const auto clicks = impulseTrain (600, 50);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* what; std::vector<float> values; double hopSec; };
    const Case cases[] = {
        { "fewer than 512 values", impulseTrain (511, 50), 0.01 },
        { "flat envelope", std::vector<float> (600, 0.3f), 0.01 },
        { "all zero", std::vector<float> (600, 0.0f), 0.01 },
        { "hop 0", clicks, 0.0 },
        { "negative hop", clicks, -0.01 },
        { "NaN hop", clicks, nan },
        { "infinite hop", clicks, inf },
        { "hop so short that 200 BPM is beyond the ring", clicks, 1.0e-4 },
        { "denormal hop", clicks, 1.0e-310 },
        { "hop so long that the lags collapse", clicks, 5.0 },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (withOnsets (c.values, c.hopSec).estimate().valid) << c.what;

    // An owner that resized the ring gets no tempo instead of a read past its end.
    auto shrunk = withOnsets (clicks, 0.01);
    shrunk.onsets.resize (100);
    EXPECT_FALSE (shrunk.estimate().valid);
    shrunk.push (1.0f);
    EXPECT_EQ (shrunk.onsets.size(), 100u);
}

TEST (TempoEstimator, NonFiniteOnsetValuesCountAsZero)
{
    auto values = impulseTrain (600, 50, 3);
    auto zeroed = values;
    values[200] = std::numeric_limits<float>::quiet_NaN();
    values[300] = std::numeric_limits<float>::infinity();
    zeroed[200] = zeroed[300] = 0.0f;
    const auto r = withOnsets (values, 0.01).estimate();
    const auto z = withOnsets (zeroed, 0.01).estimate();
    ASSERT_TRUE (r.valid);
    EXPECT_EQ (r.bpm, z.bpm);
    EXPECT_EQ (r.confidence, z.confidence);
}

TEST (TempoEstimator, AnyRingGivesAFiniteTempoAndAConfidenceFrom0To1)
{
    // Seeded random rings (sparse spikes, dense noise, bursts) at random hops: a valid result is
    // finite, within half a lag of 55..200 BPM, with a confidence from 0 to 1.
    std::uint32_t state = 12345u;
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 16777216.0;
    };
    int valid = 0;
    for (int trial = 0; trial < 300; ++trial)
    {
        const double hopSec = 0.004 + 0.03 * next();
        const double density = next();
        std::vector<float> values (512 + (std::size_t) (next() * 600));
        for (auto& v : values)
            v = next() < density ? (float) (next() * (trial % 3 == 0 ? 1.0e-6 : 10.0)) : 0.0f;
        const auto r = withOnsets (values, hopSec).estimate();
        if (! r.valid)
            continue;
        ++valid;
        ASSERT_TRUE (std::isfinite (r.bpm) && std::isfinite (r.confidence)) << trial;
        EXPECT_GE (r.confidence, 0.0) << trial;
        EXPECT_LE (r.confidence, 1.0) << trial;
        const double lagLow = std::round (60.0 / (200.0 * hopSec)) - 0.5, lagHigh = std::round (60.0 / (55.0 * hopSec)) + 0.5;
        EXPECT_GE (r.bpm, 60.0 / (hopSec * lagHigh) - 1e-9) << trial;
        EXPECT_LE (r.bpm, 60.0 / (hopSec * lagLow) + 1e-9) << trial;
    }
    EXPECT_GE (valid, 190); // every third ring is too faint to count (energy below 1e-9)
}

TEST (TempoEstimator, HopsOfAQuarterSecondAndMoreGiveATempoWithinTheSearch)
{
    // At such hops the shortest lag searched is one value. The sub-lag refinement's multiples
    // then clamped to that lag, the refined period shrank towards zero with every multiple taken
    // in, and its loop ran on until the multiple's count overflowed (a hang, and undefined
    // behaviour): a valid result must stay within half a lag of 55..200 BPM.
    std::uint32_t state = 777u;
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 16777216.0;
    };
    int valid = 0;
    for (int trial = 0; trial < 60; ++trial)
    {
        const double hopSec = 0.25 + 0.75 * next();
        std::vector<float> values (600);
        for (auto& v : values)
            v = (float) next();
        const auto r = withOnsets (values, hopSec).estimate();
        if (! r.valid)
            continue;
        ++valid;
        const double lagLow = std::max (0.5, std::round (60.0 / (200.0 * hopSec)) - 0.5);
        EXPECT_LE (r.bpm, 60.0 / (hopSec * lagLow) + 1e-9) << trial << " at a hop of " << hopSec << " s";
        EXPECT_TRUE (r.confidence >= 0.0 && r.confidence <= 1.0) << trial;
    }
    EXPECT_GT (valid, 0);
}

//==============================================================================
// The ring is read oldest value first. Read in storage order, its wrap point joins the newest
// value to the oldest as if they were neighbours, and a click train whose period does not
// divide 512 gets a phase jump there: the confidence drops and borderline tempi move.

TEST (TempoEstimator, WrappedRingReadsLikeItsLast512ValuesInOrder)
{
    // 90 BPM is 62.5 values per beat at this hop: 512 is not a whole number of beats.
    const auto levels = det::blockLevels (det::clickTrack (90.0, kRate, 20.0), kHop);
    TempoEstimator running;
    running.hopSec = kHopSec;
    std::vector<float> history;
    int compared = 0;
    for (float level : levels)
    {
        running.push (level);
        history.push_back (running.onsets[(size_t) ((running.count - 1) % TempoEstimator::ringSize)]);
        if (running.count < 512 || running.count % 23 != 0)
            continue;

        const auto fresh = withOnsets (std::vector<float> (history.end() - 512, history.end()), kHopSec);
        const auto a = running.estimate();
        const auto b = fresh.estimate();
        ASSERT_TRUE (b.valid);
        EXPECT_EQ (a.valid, b.valid) << "count " << running.count;
        EXPECT_EQ (a.bpm, b.bpm) << "count " << running.count;
        EXPECT_EQ (a.confidence, b.confidence) << "count " << running.count;
        ++compared;
    }
    EXPECT_GT (compared, 20);
}

//==============================================================================
// Click tracks through the level envelope, as the whole-song pass feeds it: 12 s of clicks,
// one RMS level per 512 samples at 48 kHz (10.7 ms hops). Whole lags are up to 4.5 BPM apart at
// this hop (at 180 BPM); the refined period must land within 0.5 BPM, and a fast tempo whose
// every beat is as periodic as every second one must not come out at half speed.

TEST (TempoEstimator, ClickTracksFrom60To180BpmWithinHalfABpm)
{
    double worst = 0.0;
    for (double bpm = 60.0; bpm <= 180.0; bpm += 1.0)
    {
        const auto levels = det::blockLevels (det::clickTrack (bpm, kRate, 12.0), kHop);
        const auto r = det::songTempo (levels, kHopSec);
        ASSERT_TRUE (r.valid) << bpm;
        EXPECT_GT (r.confidence, 0.5) << bpm;
        EXPECT_NEAR (r.bpm, bpm, 0.5) << bpm << " BPM";
        worst = std::max (worst, std::abs (r.bpm - bpm));
    }
    RecordProperty ("worstErrorMilliBpm", (int) std::lround (worst * 1000.0));
    std::printf ("[ tempo    ] 60..180 BPM in 1 BPM steps: worst error %.3f BPM\n", worst);
}

//==============================================================================
// How clearly four even hits fill the period: a pattern repeating every `barValues` onset values
// (10 ms hops), its hits at the given offsets.
namespace
{
struct QuarterRow
{
    const char* name;
    double barValues;
    std::vector<std::pair<double, float>> hits;   ///< offset in values, onset value
    double bpm;
    bool fourHits;                                 ///< quarterClarity at least 0.25, else at most 0.05
};
std::ostream& operator<< (std::ostream& os, const QuarterRow& r) { return os << r.name; }
} // namespace

class QuarterClarity : public ::testing::TestWithParam<QuarterRow> {};

TEST_P (QuarterClarity, FourEvenHitsToThePeriodStandOutAndABeatsOwnEighthDoesNot)
{
    const auto& row = GetParam();
    std::vector<float> values (700, 0.0f);
    for (double bar = 3.0; bar + row.barValues < (double) values.size(); bar += row.barValues)
        for (const auto& [at, v] : row.hits)
            values[(size_t) std::lround (bar + at)] = v;
    const auto r = withOnsets (values, 0.01).estimate();
    ASSERT_TRUE (r.valid);
    EXPECT_NEAR (r.bpm, row.bpm, 0.5);
    if (row.fourHits)
        EXPECT_GE (r.quarterClarity, 0.25);
    else
        EXPECT_LE (r.quarterClarity, 0.05);
    EXPECT_LE (r.quarterClarity, 1.0);
    EXPECT_GE (r.quarterClarity, -1.0);
}

INSTANTIATE_TEST_SUITE_P (Rows, QuarterClarity, ::testing::Values (
    // Accents every two beats over eighth notes (a hi-hat under the snare's bleed): two beats.
    QuarterRow { "two_beats_filled_with_eighths", 100.0, { { 0.0, 1.0f }, { 25.0, 0.3f }, { 50.0, 0.3f }, { 75.0, 0.3f } }, 60.0, true },
    // A half-time kit: kick on one and two-and, snare on three, eighth-note hi-hats.
    QuarterRow { "a_half_time_kit", 200.0,
                 { { 0.0, 1.0f }, { 25.0, 0.3f }, { 50.0, 0.3f }, { 75.0, 0.9f }, { 100.0, 0.8f }, { 125.0, 0.3f }, { 150.0, 0.3f }, { 175.0, 0.3f } },
                 60.0, true },
    QuarterRow { "one_beat_with_its_eighth", 50.0, { { 0.0, 1.0f }, { 25.0, 0.3f } }, 120.0, false },
    // A loud kick on one and three, a softer snare on two and four: two beats, but not four hits.
    QuarterRow { "kick_on_one_and_three_snare_on_two_and_four", 100.0, { { 0.0, 1.0f }, { 50.0, 0.5f } }, 60.0, false },
    QuarterRow { "a_click_every_beat", 50.0, { { 0.0, 1.0f } }, 120.0, false }
), [] (const auto& info) { return std::string (info.param.name); });

TEST (TempoEstimator, OnsetLevelIsTheFourthRootOfTheMeanSquare)
{
    struct Case { double meanSquare; float level; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = { { 1.0, 1.0f }, { 1.0e-4, 0.1f }, { 0.0625, 0.5f }, { 0.0, 0.0f }, { -1.0, 0.0f },
                           { nan, 0.0f }, { std::numeric_limits<double>::infinity(), 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (TempoEstimator::onsetLevel (c.meanSquare), c.level) << c.meanSquare;
}

//==============================================================================
// The decision tick's lock: 512-sample hops at 48 kHz, an estimate every 0.5 s, locked after
// more than 8 agreeing ticks (within 2 BPM) with confidence at least 0.4.

/** A played kick: a 55 Hz thump with a 60 ms decay and a click on top, `bpm` on every beat (or
    on the beats of `barPattern` in every four-beat bar), each hit off its grid by a seeded
    Gaussian of `jitterMs`. `hatBleed` adds closed hi-hats on the eighth notes at that amplitude,
    as a kick microphone hears the kit (0.08 is about 20 dB below the kick). */
std::vector<float> playedKick (double bpm, double seconds, double jitterMs, std::uint32_t seed,
                               const std::vector<double>& barPattern = { 0.0, 1.0, 2.0, 3.0 }, double hatBleed = 0.0)
{
    std::vector<float> out ((std::size_t) (seconds * kRate), 0.0f);
    std::uint32_t state = seed;
    const auto uniform = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return ((double) (state >> 8) + 0.5) / 16777216.0;
    };
    const double beat = 60.0 / bpm;
    if (hatBleed > 0.0)
        for (double t = 0.1; t < seconds; t += 0.5 * beat)
        {
            const auto start = (std::size_t) (t * kRate);
            for (std::size_t i = 0; i < (std::size_t) (0.04 * kRate) && start + i < out.size(); ++i)
                out[start + i] += (float) (hatBleed * std::exp (-(double) i / (0.008 * kRate)) * (2.0 * uniform() - 1.0));
        }
    std::vector<double> hits;
    for (double barStart = 0.1; barStart < seconds; barStart += 4.0 * beat)
        for (double b : barPattern)
            hits.push_back (barStart + b * beat);
    for (double t : hits)
    {
        if (t >= seconds)
            continue;
        const double jitter = jitterMs * 1e-3 * std::sqrt (-2.0 * std::log (uniform())) * std::cos (2.0 * M_PI * uniform());
        const auto start = (std::size_t) std::max (0.0, (t + jitter) * kRate);
        for (std::size_t i = 0; i < (std::size_t) (0.3 * kRate) && start + i < out.size(); ++i)
        {
            const double tt = (double) i / kRate;
            out[start + i] += (float) (0.8 * std::exp (-tt / 0.06) * std::sin (2.0 * M_PI * 55.0 * tt)
                                       + 0.3 * std::exp (-tt / 0.003) * std::sin (2.0 * M_PI * 3000.0 * tt));
        }
    }
    return out;
}

TEST (TempoEstimator, APlayedKickLocksWithinFifteenSeconds)
{
    // Hits wander by 6 ms (about half a hop): unsmoothed, their rises miss each other at the
    // beat lag and the confidence fell to 0 on most ticks.
    for (double bpm : { 72.0, 97.3, 126.0, 151.5, 174.0 })
    {
        const auto kick = playedKick (bpm, 16.0, 6.0, 7u + (std::uint32_t) bpm);
        qvtest::TickFeed feed (kick, kRate, true);
        feed.run();
        ASSERT_GE (feed.lock.lockTick, 0) << bpm << " BPM never locked";
        EXPECT_LE (qvtest::TickFeed::secondsAtTick (feed.lock.lockTick), 15.0) << bpm;
        EXPECT_NEAR (feed.lock.locked, bpm, 0.5) << bpm;
        EXPECT_GE (feed.last.confidence, 0.4) << bpm;
    }
}

TEST (TempoEstimator, AHalfTimeKickLocksWithinFifteenSeconds)
{
    // Kicks on one and two-and of every bar, the kit's hats 20 dB down: the pattern has almost
    // nothing at the beat or its first multiples, and repeats only once a bar. Below 110 BPM its
    // half tempo lies outside the search, so only the bar's repetition shows how clear it is
    // (the confidence stayed near 0.28).
    for (double bpm : { 78.7, 91.7, 104.8 })
    {
        const auto kick = playedKick (bpm, 16.0, 4.0, 11u + (std::uint32_t) bpm, { 0.0, 1.5 }, 0.08);
        qvtest::TickFeed feed (kick, kRate, true);
        feed.run();
        ASSERT_GE (feed.lock.lockTick, 0) << bpm << " BPM never locked; last " << feed.last.bpm << " at " << feed.last.confidence;
        EXPECT_LE (qvtest::TickFeed::secondsAtTick (feed.lock.lockTick), 15.0) << bpm;
        EXPECT_NE (qvtest::matchTempo (feed.lock.locked, bpm), qvtest::TempoMatch::wrong) << bpm << " locked at " << feed.lock.locked;
    }
}

TEST (TempoEstimator, AHalfTimeKickWithHitsThreeQuartersOfABeatApartLocksAtItsBeatNotFourThirdsOfIt)
{
    // Kicks on one, the a of one and two-and, the kit's hats 20 dB down: over the ring's two
    // bars the kick is as periodic at three quarters of a beat as at anything else, and the
    // estimate sat at 4/3 of the tempo (128 BPM for 96), which the four-beat bar, the strongest
    // repetition, does not hold a whole number of times. (At 84 BPM the estimate still moves
    // between the tempo and its double from tick to tick, so the lock waits for a run of nine.)
    for (double bpm : { 84.0, 96.0, 104.0 })
    {
        const auto kick = playedKick (bpm, 30.0, 4.0, 5u + (std::uint32_t) bpm, { 0.0, 0.75, 1.5 }, 0.08);
        const auto history = qvtest::lockHistory (kick, kRate, bpm);
        EXPECT_EQ (history.wrongLockTicks, 0) << bpm << " BPM:" << history.estimates;
        ASSERT_GT (history.firstLockSec, 0.0) << bpm << " BPM never locked:" << history.estimates;
        EXPECT_NE (qvtest::matchTempo (history.firstLocked, bpm), qvtest::TempoMatch::wrong) << bpm << " BPM first locked at " << history.firstLocked;
    }
}

/** The half-time songs of the thirteen-track sessions (kick, snare, hi-hat and overhead
    microphones hearing each other; the drummer picks one of three kick patterns each bar): the
    kick microphone locks at the song's tempo or an octave of it and never at another tempo.
    G minor at 96 BPM never locked, its estimate at 128 BPM (4/3) on most ticks. */
class BandKickTempo : public ::testing::TestWithParam<qvtest::BandSpec>
{
};

TEST_P (BandKickTempo, LocksAtTheTempoOrAnOctaveAndNeverElsewhere)
{
    const auto& song = GetParam();
    std::string error;
    const auto stems = qvtest::renderBand (song, error);
    ASSERT_TRUE (error.empty()) << error;
    const auto* kick = stems.track ("kick");
    ASSERT_NE (kick, nullptr);
    const auto history = qvtest::lockHistory (*kick, stems.sampleRateHz, song.bpm);
    EXPECT_EQ (history.wrongLockTicks, 0) << song.label() << ":" << history.estimates;
    ASSERT_GT (history.firstLockSec, 0.0) << song.label() << " never locked:" << history.estimates;
    EXPECT_NE (qvtest::matchTempo (history.firstLocked, song.bpm), qvtest::TempoMatch::wrong)
        << song.label() << " first locked at " << history.firstLocked;
}

std::vector<qvtest::BandSpec> halfTimeBands()
{
    std::vector<qvtest::BandSpec> out;
    for (const auto& song : qvtest::bandSongsThirteenTracks())
        if (song.style == qvtest::DrumStyle::halfTime)
            out.push_back (song);
    return out;
}

INSTANTIATE_TEST_SUITE_P (ThirteenTracks, BandKickTempo, ::testing::ValuesIn (halfTimeBands()));

TEST (TempoEstimator, VoicesNeverLock)
{
    // Speech (espeak-ng, lines with pauses) and a sung line with vibrato, both taken as rhythmic:
    // syllables and notes come at no steady rate, so no run of ticks may agree on a tempo.
    const auto speech = qvtest::spokenTake ({ "the quick brown fox jumps over the lazy dog",
                                              "she sells sea shells by the sea shore",
                                              "a stitch in time saves nine, they said",
                                              "every cloud has a silver lining",
                                              "we will meet again at the old mill tomorrow",
                                              "the rain in spain stays mainly in the plain" },
                                            kRate, 0.6);
    ASSERT_GT (speech.size(), (std::size_t) (14.0 * kRate)) << "espeak-ng or sox failed";

    std::vector<qvtest::SungNote> notes;
    const double lengths[] = { 0.6, 0.9, 0.45, 1.3, 0.7, 0.5, 1.6, 0.8, 0.35, 1.1 };
    const double pitches[] = { 57, 60, 62, 64, 62, 60, 59, 57, 55, 57 };
    for (int repeat = 0; repeat < 2; ++repeat)
        for (int i = 0; i < 10; ++i)
            notes.push_back ({ qvtest::midiToHz (pitches[i] + repeat * 2), lengths[i] });
    const auto sung = qvtest::sungVoice (notes, kRate, 30.0);

    for (const auto* voice : { &speech, &sung })
    {
        qvtest::TickFeed feed (*voice, kRate, true);
        feed.run();
        EXPECT_LT (feed.lock.lockTick, 0) << (voice == &speech ? "speech" : "sung line") << " locked at " << feed.lock.locked;
    }
}

//==============================================================================
// Rendered songs: every stem as its own track, fed as the tick feeds it. Kick and drum bus lock
// within 15 s at the song's tempo or an octave of it (a kick on beats one and three repeats
// every two beats); a bass locks only at such a tempo, if at all; a pad and a vocal-like melody
// never lock, even when taken as rhythmic. The whole mix, through the whole-song pass, comes
// within 0.5 BPM of the tempo or an octave of it.

enum class Expect { locksInTime, anyLockIsRight, neverLocks };

struct StemCase
{
    qvtest::SongSpec song;
    const char* stem;
    Expect expect;
};

void PrintTo (const StemCase& c, std::ostream* os) { *os << c.song.label() << " " << c.stem; }

class RenderedSongTempo : public ::testing::TestWithParam<StemCase>
{
};

const std::vector<float>& stemOf (const qvtest::SongStems& s, const std::string& name)
{
    if (name == "kick") return s.kick;
    if (name == "drums") return s.drums;
    if (name == "bass") return s.bass;
    if (name == "pad") return s.pad;
    return s.melody;
}

TEST_P (RenderedSongTempo, LocksOnlyOnRhythmAndAtTheTempo)
{
    const auto& c = GetParam();
    std::string error;
    const auto stems = qvtest::renderSong (c.song, error);
    ASSERT_TRUE (error.empty()) << error;

    qvtest::TickFeed feed (stemOf (stems, c.stem), stems.sampleRateHz, true);
    feed.run();
    const bool locked = feed.lock.lockTick >= 0;
    switch (c.expect)
    {
        case Expect::locksInTime:
            ASSERT_TRUE (locked) << "never locked; last estimate " << feed.last.bpm << " at confidence " << feed.last.confidence;
            EXPECT_LE (qvtest::TickFeed::secondsAtTick (feed.lock.lockTick), 15.0);
            EXPECT_NE (qvtest::matchTempo (feed.lock.locked, c.song.bpm), qvtest::TempoMatch::wrong) << feed.lock.locked;
            break;
        case Expect::anyLockIsRight:
            if (locked)
            {
                EXPECT_NE (qvtest::matchTempo (feed.lock.locked, c.song.bpm), qvtest::TempoMatch::wrong) << feed.lock.locked;
            }
            break;
        case Expect::neverLocks:
            EXPECT_FALSE (locked) << "locked at " << feed.lock.locked;
            break;
    }
}

std::vector<StemCase> stemCases()
{
    std::vector<StemCase> cases;
    auto songs = qvtest::songsForTests();
    // The slowest song too: its kick (beats one and three, and three-and every second bar) is
    // near the balance between its two octaves, and flipped between 70 and 140 BPM.
    songs.push_back (qvtest::songsInEveryKey().front());
    // And the slowest half-time song: its kick (one and two-and) repeats only once a bar.
    songs.push_back (qvtest::songsInEveryKey()[14]);
    for (const auto& song : songs)
    {
        cases.push_back ({ song, "kick", Expect::locksInTime });
        cases.push_back ({ song, "drums", Expect::locksInTime });
        cases.push_back ({ song, "bass", Expect::anyLockIsRight });
        cases.push_back ({ song, "pad", Expect::neverLocks });
        cases.push_back ({ song, "melody", Expect::neverLocks });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Songs, RenderedSongTempo, ::testing::ValuesIn (stemCases()));

class RenderedSongMixTempo : public ::testing::TestWithParam<qvtest::SongSpec>
{
};

TEST_P (RenderedSongMixTempo, WholeSongPassWithinHalfABpmOrAnOctave)
{
    const auto& song = GetParam();
    std::string error;
    const auto stems = qvtest::renderSong (song, error);
    ASSERT_TRUE (error.empty()) << error;
    const auto r = det::songTempo (det::blockLevels (stems.mix(), kHop), (double) kHop / stems.sampleRateHz);
    ASSERT_TRUE (r.valid);
    EXPECT_NE (qvtest::matchTempo (r.bpm, song.bpm), qvtest::TempoMatch::wrong) << r.bpm;
}

INSTANTIATE_TEST_SUITE_P (Songs, RenderedSongMixTempo, ::testing::ValuesIn (qvtest::songsForTests()));
