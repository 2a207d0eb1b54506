// The strip's level-following stages, judged by what the strip does to rendered parts played
// through it while the tick runs every half second (as the timer does, before the listen has
// settled): a stage follows the level heard at the strip's input, never its own output, and a
// part that starts late is compressed as it would be had it started early. Each test plays the
// same part twice through strips that differ only in what came before it, and compares what
// comes out, half a second at a time: the reference is the part as the strip treats it when
// nothing misleads it, measured on the same audio.

#include "tests/processor/TickFixture.h"

#include "support/BandRenderer.h"
#include "support/SeededRng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

constexpr double kRate = TickHarness::kRate;
constexpr int kBlock = TickHarness::kBlock;
constexpr int kChunk = (int) (kRate / 2);   // half a second, one tick

/** A vocal book: the vocals' catch compressor and parallel crush, and a main compressor for
    every instrument (the book's defaults). No EQ, sends or saturation. */
const char* kDynamicsBook = R"({"name":"eng","compression":{"vocal_parallel_crush":1},
    "seld_moves_for_plugin":{"vocal_multistage_comp":true}})";

double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0.0;
    to = std::min (to, x.size());
    for (size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return to > from ? 10.0 * std::log10 (std::max (1e-20, s / (double) (to - from))) : -200.0;
}

std::vector<float> scaled (std::vector<float> x, double gainDb)
{
    const auto g = (float) std::pow (10.0, gainDb / 20.0);
    for (auto& v : x)
        v *= g;
    return x;
}

std::vector<float> slice (const std::vector<float>& x, double fromSec, double seconds)
{
    const auto a = std::min (x.size(), (size_t) (fromSec * kRate));
    const auto b = std::min (x.size(), a + (size_t) (seconds * kRate));
    return { x.begin() + (std::ptrdiff_t) a, x.begin() + (std::ptrdiff_t) b };
}

void append (std::vector<float>& to, const std::vector<float>& x) { to.insert (to.end(), x.begin(), x.end()); }

/** `before` seconds of `bed` (bleed, hum or rumble) alone, then `part` over the bed that goes on. */
std::vector<float> partAfterBed (const std::vector<float>& bed, const std::vector<float>& part, double before)
{
    std::vector<float> x = slice (bed, 0.0, before);
    auto rest = slice (bed, before, (double) part.size() / kRate);
    rest.resize (part.size(), 0.0f);
    for (size_t i = 0; i < rest.size(); ++i)
        rest[i] += part[i];
    append (x, rest);
    return x;
}

/** The `seconds`-long stretch of `x` that is loudest (whole seconds), where a part plays. */
double loudestStart (const std::vector<float>& x, double seconds)
{
    double best = -1.0, at = 0.0;
    for (double t = 0.0; (t + seconds) * kRate <= (double) x.size(); t += 1.0)
    {
        const double l = rmsDb (x, (size_t) (t * kRate), (size_t) ((t + seconds) * kRate));
        if (best < -0.5 || l > best)
        {
            best = l;
            at = t;
        }
    }
    return at;
}

class TickLevelFollowing : public qvtest::TickTest
{
protected:
    void SetUp() override
    {
        qvtest::TickTest::SetUp();
        std::string error;
        band = qvtest::renderBand (qvtest::bandSongsThirteenTracks().front(), error);
        if (band.empty())
            GTEST_SKIP() << "no rendered band: " << error;
    }

    /** A strip for `instrument` on the dynamics book, its listen still under way. */
    P& strip (const char* instrument, const char* name)
    {
        writeDataFile ("rulebooks/eng.json", kDynamicsBook);
        auto& p = add (name);
        EXPECT_TRUE (p.setStyle ("eng", false));
        TickHarness::set (p, "instrument", (float) TickHarness::instrumentChoice (instrument));
        TickHarness::set (p, "advParallel", 1.0f);
        TickHarness::set (p, "autoPan", 0.0f);
        return p;
    }

    /** Plays `x` through `p` as a playing host does, both channels alike, with a tick after
        every half second; returns channel 0 of what came out. */
    std::vector<float> playTicked (P& p, const std::vector<float>& x)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> block (2, kBlock);
        size_t sinceTick = 0;
        for (size_t at = 0; at + kBlock <= x.size(); at += kBlock)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, x.data() + at, kBlock);
            harness->play (p, block, (std::int64_t) at);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + kBlock);
            sinceTick += kBlock;
            if (sinceTick >= (size_t) kChunk)
            {
                sinceTick -= (size_t) kChunk;
                harness->tick (p);
            }
        }
        return out;
    }

    /** What the strip did to the part in `got` against `reference`, half a second at a time, over
        `seconds` from `gotAt` and `referenceAt` (s): the same part sounds in both at those
        times. Returns the largest difference (dB) over the half seconds where the part sounds
        (its input above -50 dBFS), printing each. */
    static double largestDifferenceDb (const char* what, const std::vector<float>& input, const std::vector<float>& got,
                                       double gotAt, const std::vector<float>& reference, double referenceAt, double seconds)
    {
        double largest = 0.0;
        std::string line;
        for (double t = 0.0; t + 0.5 <= seconds + 1e-9; t += 0.5)
        {
            const auto g = (size_t) ((gotAt + t) * kRate), r = (size_t) ((referenceAt + t) * kRate);
            if (rmsDb (input, g, g + (size_t) kChunk) < -50.0)
                continue;
            const double d = rmsDb (got, g, g + (size_t) kChunk) - rmsDb (reference, r, r + (size_t) kChunk);
            largest = std::max (largest, std::abs (d));
            char cell[16];
            std::snprintf (cell, sizeof cell, " %+.1f", d);
            line += cell;
        }
        std::printf ("[level-following] %s: %s\n", what, line.c_str());
        return largest;
    }

    qvtest::BandStems band;
};

//==============================================================================
// The song's silent tail, its noise floor at -88 dBFS, came to the vocals' catch compressor as
// the level it sits 1 dB over, read from the strip's own output: the next phrase after it was
// caught 4:1 from 1 dB over the noise floor (-52.7 dB on a lead vocal in a bounce).
TEST_F (TickLevelFollowing, AVocalAfterASilentTailComesOutAsBeforeIt)
{
    const auto* lead = band.track ("lead vocals");
    ASSERT_NE (lead, nullptr);
    const auto phrase = slice (*lead, loudestStart (*lead, 8.0), 8.0);
    qvtest::SeededRng rng (58u);
    std::vector<float> tail ((size_t) (6.0 * kRate));
    const double floorAmp = std::pow (10.0, -88.0 / 20.0) * std::sqrt (3.0);   // uniform noise at -88 dBFS RMS
    for (auto& v : tail)
        v = (float) (floorAmp * (2.0 * rng.uniform() - 1.0));

    // The phrase twice (the second time round is the reference: the strip has heard it), the
    // tail, then the phrase again.
    std::vector<float> x;
    append (x, phrase);
    append (x, phrase);
    append (x, tail);
    append (x, phrase);
    auto& p = strip ("lead vocals", "Lead");
    // The clean-up's leveller follows its input by design and, after six seconds of near
    // silence, rides the phrase's second second up to 1.7 dB louder than it did the phrase before:
    // it is not what is judged here.
    TickHarness::set (p, "cleanVocal", 0.0f);
    const auto out = playTicked (p, x);
    ASSERT_TRUE (p.catchActive.load());
    EXPECT_FALSE (p.mapSettled.load());

    const double worst = largestDifferenceDb ("vocal after the tail", x, out, 22.0, out, 8.0, 8.0);
    EXPECT_LT (worst, 1.0) << "the phrase after the silent tail came out unlike the same phrase before it";
}

//==============================================================================
// A kick microphone that hears only the other drums for ten seconds (their bleed 30 dB under the
// kick) and then the kick: its compressor's threshold was frozen on the bleed, 30 dB under the
// kick's hits. It must treat the kick as a strip does that heard the kick after one second of
// the same bleed.
TEST_F (TickLevelFollowing, AKickAfterTenSecondsOfBleedIsCompressedAsAfterOne)
{
    const auto* kick = band.track ("kick");
    const auto* over = band.track ("overheads");
    ASSERT_NE (kick, nullptr);
    ASSERT_NE (over, nullptr);
    const double part = 12.0;
    const double kickAt = loudestStart (*kick, part);
    const auto hits = slice (*kick, kickAt, part);
    const double bleedGain = rmsDb (hits, 0, hits.size()) - 30.0 - rmsDb (*over, 0, over->size());
    const auto bleed = scaled (*over, bleedGain);

    const auto early = partAfterBed (bleed, hits, 1.0), late = partAfterBed (bleed, hits, 10.0);
    auto& a = strip ("kick", "Kick early");
    auto& b = strip ("kick", "Kick late");
    const auto outEarly = playTicked (a, early);
    const auto outLate = playTicked (b, late);
    ASSERT_TRUE (b.rememberedComp.active);

    // The last six seconds of the kick, after each strip has heard it for six.
    const double worst = largestDifferenceDb ("kick after bleed", late, outLate, 10.0 + part - 6.0, outEarly, 1.0 + part - 6.0, 6.0);
    EXPECT_LT (worst, 1.5) << "the kick that entered after ten seconds of bleed was compressed unlike the one after one";
}

//==============================================================================
// A lead vocal that enters after eight seconds with rumble under 35 Hz before it (and under it):
// its compressor was decided on the rumble.
TEST_F (TickLevelFollowing, AVocalEnteringAfterEightSecondsOfRumbleIsCompressedAsAfterOne)
{
    const auto* lead = band.track ("lead vocals");
    ASSERT_NE (lead, nullptr);
    const double part = 10.0;
    const auto phrase = slice (*lead, loudestStart (*lead, part), part);
    const double phraseDb = rmsDb (phrase, 0, phrase.size());

    // Rumble 35 dB under the voice: 24 and 31 Hz, and noise under 35 Hz (two one-pole low-passes).
    qvtest::SeededRng rng (35u);
    std::vector<float> rumble ((size_t) ((8.0 + part) * kRate));
    const double k = 1.0 - std::exp (-2.0 * M_PI * 35.0 / kRate);
    double l1 = 0.0, l2 = 0.0;
    for (size_t i = 0; i < rumble.size(); ++i)
    {
        const double t = (double) i / kRate;
        l1 += k * ((2.0 * rng.uniform() - 1.0) - l1);
        l2 += k * (l1 - l2);
        rumble[i] = (float) (std::sin (2.0 * M_PI * 24.0 * t) + 0.7 * std::sin (2.0 * M_PI * 31.0 * t) + 20.0 * l2);
    }
    rumble = scaled (rumble, phraseDb - 35.0 - rmsDb (rumble, 0, rumble.size()));

    const auto early = partAfterBed (rumble, phrase, 1.0), late = partAfterBed (rumble, phrase, 8.0);
    auto& a = strip ("lead vocals", "Lead early");
    auto& b = strip ("lead vocals", "Lead late");
    const auto outEarly = playTicked (a, early);
    const auto outLate = playTicked (b, late);

    const double worst = largestDifferenceDb ("vocal after rumble", late, outLate, 8.0 + part - 5.0, outEarly, 1.0 + part - 5.0, 5.0);
    EXPECT_LT (worst, 1.5) << "the vocal that entered after eight seconds of rumble was compressed unlike the one after one";
}

} // namespace

//==============================================================================
// What the chain does to a part's level, as the loudness correction reads it: the strip's output
// against its input over the same blocks by the same measure. Read as the servo's ear (a mean over
// sounding blocks) less the song map's level (the loudest smoothed passage), a raw part through a
// strip with every move off read several dB down. Judged against the test's own reading of the
// same audio: the output against the input delayed by the latency the strip reports, over the
// half seconds where the input sounds.
namespace
{
struct ChainRow
{
    const char* instrument;
    bool movesOn;   ///< false: every automatic move off
    bool nearZero;  ///< the chain with every move off leaves the part's level within 0.5 dB
};
std::ostream& operator<< (std::ostream& os, const ChainRow& r) { return os << r.instrument << (r.movesOn ? " with moves" : " raw"); }

/** The outside reading of what a strip did to `x`: its output `out` shifted back by `latency`
    against `x`, over the half seconds where `x` sounds (above -50 dBFS), dB; NaN when none does. */
double outsideChangeDb (const std::vector<float>& x, const std::vector<float>& out, size_t latency)
{
    double in = 0.0, o = 0.0;
    for (size_t at = 0; at + (size_t) kChunk + latency <= out.size() && at + (size_t) kChunk <= x.size(); at += (size_t) kChunk)
    {
        if (rmsDb (x, at, at + (size_t) kChunk) < -50.0)
            continue;
        for (size_t i = at; i < at + (size_t) kChunk; ++i)
        {
            in += (double) x[i] * x[i];
            o += (double) out[i + latency] * out[i + latency];
        }
    }
    return in > 0.0 ? 10.0 * std::log10 (std::max (o, 1.0e-30) / in) : std::nan ("");
}
} // namespace

class TickChainChange : public TickLevelFollowing, public ::testing::WithParamInterface<ChainRow> {};

TEST_P (TickChainChange, IsReadOnTheSameBlocksOnBothSides)
{
    const auto& row = GetParam();
    const auto* part = band.track (row.instrument);
    ASSERT_NE (part, nullptr);
    const auto x = slice (*part, 0.0, 24.0);
    auto& p = strip (row.instrument, "Part");
    if (! row.movesOn)
        for (const char* move : { "autoEq", "autoComp", "autoSat", "autoSends", "autoRide", "autoRideOn", "autoTune", "autoPan", "cleanVocal",
                                  "advParallel" })
            TickHarness::set (p, move, 0.0f);
    const auto out = playTicked (p, x);
    harness->tick (p);   // the gain phase takes the reading

    const auto latency = (size_t) std::max (0, p.getLatencySamples());
    const double outside = outsideChangeDb (x, out, latency);
    ASSERT_TRUE (std::isfinite (outside));
    const double read = p.chainChangeDb();
    std::printf ("[chain change] %s%s: read %+.2f dB, outside %+.2f dB (the ear less the map: %+.2f dB), latency %d\n", row.instrument,
                 row.movesOn ? " with moves" : " raw", read, outside, (double) p.servoEarDb.load() - p.mapLoudDb.load(), (int) latency);
    EXPECT_NEAR (read, outside, 0.5);
    if (row.nearZero)
    {
        EXPECT_NEAR (read, 0.0, 0.5) << "a chain with every move off hardly changes the level";
    }
}

INSTANTIATE_TEST_SUITE_P (Parts, TickChainChange, ::testing::Values (
    ChainRow { "kick", false, true }, ChainRow { "lead vocals", false, true }, ChainRow { "hi-hat", false, true },
    // With every move off a stage still takes the bass 1.8 dB down (the outside reading agrees).
    ChainRow { "bass", false, false },
    ChainRow { "kick", true, false }, ChainRow { "lead vocals", true, false }, ChainRow { "bass", true, false }));

//==============================================================================
// Heard live and rendered offline as a bounce renders it (non-realtime, prepared again, no
// ticks), the same strip changes a sustained part's level alike: the change the strip made while
// it listened (the reading the loudness correction takes) against the change of the offline
// render, both measured outside, the gain stages' own gain taken out of the render. The clean-up's
// denoiser, which learns only in real time, climbed onto held notes while listening and took
// 7 dB off a sustained bass and off keys that the bounce kept, so the correction lifted those
// lanes for a loss the bounce never had.
namespace
{
struct OfflineChainRow
{
    const char* instrument;
};
std::ostream& operator<< (std::ostream& os, const OfflineChainRow& r) { return os << r.instrument; }
} // namespace

class TickOfflineChainChange : public TickLevelFollowing, public ::testing::WithParamInterface<OfflineChainRow> {};

TEST_P (TickOfflineChainChange, ListenAndBounceChangeThePartAlike)
{
    const auto& row = GetParam();
    const auto* part = band.track (row.instrument);
    ASSERT_NE (part, nullptr);
    const auto x = slice (*part, 0.0, 24.0);
    auto& p = strip (row.instrument, "Part");
    const auto heard = playTicked (p, x);
    harness->tick (p);   // the gain phase takes the reading
    const double live = outsideChangeDb (x, heard, (size_t) std::max (0, p.getLatencySamples()));
    const double read = p.chainChangeDb();

    // The bounce follows a listen the desk has settled: what the strip learned is kept.
    p.mapSettled.store (true);
    p.setNonRealtime (true);
    p.prepareToPlay (kRate, kBlock);
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, kBlock);
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, x.data() + at, kBlock);
        harness->play (p, block, (std::int64_t) at);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + kBlock);
    }
    const double staged = p.stagedGainDb();
    const double offline = outsideChangeDb (x, out, (size_t) std::max (0, p.getLatencySamples())) - staged;
    ASSERT_TRUE (std::isfinite (live));
    ASSERT_TRUE (std::isfinite (offline));
    std::printf ("[listen and bounce] %s: listen %+.2f dB (read %+.2f), offline render %+.2f dB (gain stages %+.2f)\n",
                 row.instrument, live, read, offline, staged);
    EXPECT_NEAR (read, offline, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Parts, TickOfflineChainChange, ::testing::Values (
    OfflineChainRow { "pad" }, OfflineChainRow { "keys" }, OfflineChainRow { "bass" },
    OfflineChainRow { "lead vocals" }));
