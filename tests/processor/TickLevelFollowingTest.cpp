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
