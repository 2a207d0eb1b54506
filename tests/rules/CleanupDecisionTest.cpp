/*
 * Checks how a measured noise floor becomes a cleaning decision. The table cases build a Report by
 * hand, parse a small rule book and compare what cleanup::decide returns with numbers worked out
 * on paper. The audio cases start one stage earlier: they synthesise a track, run it through
 * NoiseProfile and pass its report to the same decide call, so they check bounds on the wash
 * instead of exact amounts. The remaining cases cover word matching, deepening by a hand amount,
 * and an environment switch that is read in a child process.
 */
#include "rules/CleanupDecision.h"

#include <gtest/gtest.h>

#include "support/Signals.h"
#include "support/Subprocess.h"
#include "support/Voices.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

using tandel::Rulebook;
using Report = tandel::analysis::NoiseProfile::Report;
namespace cleanup = tandel::cleanup;

namespace
{
    // Rows that pass "{}" rest on the default ramps and scales, so changing a default in the rules
    // changes their expected numbers too.
    Rulebook book (const std::string& json) { return Rulebook::fromString (json, "test"); }

    /** A reliable report with the given floor spread and high range. */
    Report reliableReport (double spreadDb, double highRangeDb, double floorDb = -40.0)
    {
        Report r;
        r.reliable = true;
        r.frames = 500;
        r.floorFrames = 100;
        r.floorHighSpreadDb = spreadDb;
        r.highRangeDb = highRangeDb;
        r.floorDb = floorDb;
        return r;
    }
}

struct CleanupCase
{
    const char* name;
    // The JSON may also hold values of the wrong type. In the rows below by_ear opts out as the
    // number 0, while false, or a depth that is no object, leaves the defaults in force.
    const char* book;
    Report report;
    const char* instrument;
    bool decided;
    // Both scales follow from the wash: depthScale is 1 + (0.12 - 1) * wash and sensitivityScale
    // is 1 + (0.55 - 1) * wash. Wash 0 therefore leaves both at 1, and wash 1 gives 0.12 and 0.55.
    // A quiet floor can lower the depth on top of that.
    double wash, depthScale, sensitivityScale;
    const char* reason;
};

class CleanupDecisionTable : public ::testing::TestWithParam<CleanupCase> {};

// The numbers get a tiny tolerance because ramps and nudges round in floating point, but the
// reason has to match letter for letter.
TEST_P (CleanupDecisionTable, Decides)
{
    const auto& c = GetParam();
    const auto d = cleanup::decide (c.report, book (c.book), c.instrument);
    EXPECT_EQ (d.decided, c.decided);
    EXPECT_NEAR (d.washAmount, c.wash, 1e-9);
    EXPECT_NEAR (d.depthScale, c.depthScale, 1e-9);
    EXPECT_NEAR (d.sensitivityScale, c.sensitivityScale, 1e-9);
    EXPECT_EQ (d.reason, c.reason);
}

namespace
{
    // Sets a frame count and no measurements. The matching row expects neutral values, wash 0 and
    // both scales 1, along with decided being false.
    Report unreliable() { Report r; r.frames = 99; return r; }
    // wash = max ((1 - B)·C, A); A = ramp (S, 8, 22), B = ramp (R, 14, 34), C = ramp (S, 4, 8).
    // S 15, R 24: A = 0.5, B = 0.5, C = 1 → wash 0.5.
    constexpr double halfDepth = 1.0 + (0.12 - 1.0) * 0.5;
    // Works out to 0.775, and halfDepth above to 0.56.
    constexpr double halfSens = 1.0 + (0.55 - 1.0) * 0.5;
}

// With spread 8 and range 10, A is 0, B is 0 and C is 1, so the wash is 1 although the spread
// alone would give none. Starting from wash 0.5, overheads close 15% of the gap to 1 (0.575),
// while lead vocals and a whole-word di keep 85% of it (0.425). With quiet_scale 0.5, a floor of
// -78 dB halves the depth and one of -48 dB does not. When both ends of a ramp are 10, a spread of
// 10 counts as past it, so no division by zero may leak into the result.
INSTANTIATE_TEST_SUITE_P (Cases, CleanupDecisionTable, ::testing::Values (
    CleanupCase { "still listening", "{}", unreliable(), "", false, 0, 1, 1, "still listening" },
    CleanupCase { "book opts out", R"({"vocal_cleanup":{"depth":{"by_ear":0}}})", reliableReport (30, 0), "", false, 0, 1, 1,
                  "one number for everything (book says so)" },
    CleanupCase { "by_ear false is not a number", R"({"vocal_cleanup":{"depth":{"by_ear":false}}})", reliableReport (30, 0), "",
                  true, 1, 0.12, 0.55, "its own bright wash, not noise - cleaning eased right back" },
    CleanupCase { "depth not an object: defaults", R"({"vocal_cleanup":{"depth":3}})", reliableReport (2, 40), "",
                  true, 0, 1, 1, "a steady floor under it - cleaning full strength" },
    CleanupCase { "spread 22 dB is all wash", "{}", reliableReport (22, 40), "", true, 1, 0.12, 0.55,
                  "its own bright wash, not noise - cleaning eased right back" },
    CleanupCase { "half wash", "{}", reliableReport (15, 24), "", true, 0.5, halfDepth, halfSens,
                  "part wash, part floor - cleaning eased" },
    CleanupCase { "moving floor, shallow range is wash", "{}", reliableReport (8, 10), "", true, 1, 0.12, 0.55,
                  "its own bright wash, not noise - cleaning eased right back" },
    CleanupCase { "overheads nudge toward wash", "{}", reliableReport (15, 24), "overheads", true, 0.5 + 0.15 * 0.5,
                  1.0 + (0.12 - 1.0) * 0.575, 1.0 + (0.55 - 1.0) * 0.575, "part wash, part floor - cleaning eased" },
    CleanupCase { "lead vocals nudge toward floor", "{}", reliableReport (15, 24), "lead vocals", true, 0.5 * 0.85,
                  1.0 + (0.12 - 1.0) * 0.425, 1.0 + (0.55 - 1.0) * 0.425, "part wash, part floor - cleaning eased" },
    CleanupCase { "di as a word", "{}", reliableReport (15, 24), "bass di", true, 0.425,
                  1.0 + (0.12 - 1.0) * 0.425, 1.0 + (0.55 - 1.0) * 0.425, "part wash, part floor - cleaning eased" },
    CleanupCase { "audio is not di", "{}", reliableReport (15, 24), "Audio 1", true, 0.5, halfDepth, halfSens,
                  "part wash, part floor - cleaning eased" },
    CleanupCase { "studio and radio are not di", "{}", reliableReport (15, 24), "studio radio", true, 0.5, halfDepth, halfSens,
                  "part wash, part floor - cleaning eased" },
    CleanupCase { "quiet floor scales the depth", R"({"vocal_cleanup":{"depth":{"quiet_scale":0.5}}})",
                  reliableReport (2, 40, -78), "", true, 0, 0.5, 1, "a steady floor under it - cleaning full strength" },
    CleanupCase { "loud floor keeps full depth", R"({"vocal_cleanup":{"depth":{"quiet_scale":0.5}}})",
                  reliableReport (2, 40, -48), "", true, 0, 1, 1, "a steady floor under it - cleaning full strength" },
    CleanupCase { "zero-width ramp steps", R"({"vocal_cleanup":{"depth":{"steady_spread_db":10,"wash_spread_db":10}}})",
                  reliableReport (10, 40), "", true, 1, 0.12, 0.55, "its own bright wash, not noise - cleaning eased right back" }
), [] (const auto& info) {
    // GoogleTest accepts only letters, digits and underscores in a parameterised test name, so
    // "audio is not di" becomes "audio_is_not_di". Two case names that differ just in punctuation
    // would collide after this step.
    std::string n = info.param.name;
    for (auto& ch : n)
        if (! std::isalnum ((unsigned char) ch))
            ch = '_';
    return n;
});

// A hyphen, a space or a bracket ends a word, so "di-box" and "bass (di)" match. A letter on
// either side does not: "audio" holds di in its middle and "dist" begins with it.
TEST (CleanupWords, WholeWordOnly)
{
    EXPECT_TRUE (cleanup::containsWord ("di", "di"));
    EXPECT_TRUE (cleanup::containsWord ("bass (di)", "di"));
    EXPECT_TRUE (cleanup::containsWord ("di-box", "di"));
    EXPECT_FALSE (cleanup::containsWord ("audio 1", "di"));
    EXPECT_FALSE (cleanup::containsWord ("dist guitar", "di"));
    EXPECT_FALSE (cleanup::containsWord ("", "di"));
    EXPECT_FALSE (cleanup::containsWord ("di", ""));
}

//==============================================================================
// From audio to decision: a profile fed with a steady hiss under speech, and with a track whose
// quiet parts are its own moving top end.
namespace
{
    // Shared by the synthesis and by prepare, which must agree, or the profile would place the
    // high band at the wrong frequencies.
    constexpr double kRate = 48000.0;

    tandel::cleanup::Decision decideFrom (const std::vector<float>& x, const std::string& instrument)
    {
        // A fresh profile for each call keeps one track's statistics out of the next decision. The
        // rate is set before the samples go in, and the report is taken once the whole track has
        // been fed.
        tandel::analysis::NoiseProfile p;
        p.prepare (kRate, false);
        p.addSamples (x.data(), (int) x.size());
        return cleanup::decide (p.report(), book ("{}"), instrument);
    }
}

// Real audio gives no exact spread, so the wash is only held below 0.2, and the reason shows which
// verdict was reached.
TEST (CleanupFromAudio, SteadyHissUnderSpeechIsCleanedFullStrength)
{
    auto x = qvtest::spokenTake ({ "she sells sea shells", "by the sea shore", "the shells she sells" }, kRate, 0.8);
    ASSERT_FALSE (x.empty()) << "espeak-ng and sox are needed for this test";
    const auto hiss = qvtest::whiteNoise (x.size(), 0.002, 21);
    // The hiss is added at one level through words and pauses alike, so it is what remains when
    // the voice stops.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * x[i] + hiss[i];
    const auto d = decideFrom (x, "");
    EXPECT_TRUE (d.decided);
    EXPECT_LT (d.washAmount, 0.2);
    EXPECT_EQ (d.reason, "a steady floor under it - cleaning full strength");
}

// The counterpart of the hiss test: here the quiet parts themselves move by up to 50 dB, so the
// spread of the floor has to push the wash above 0.66.
TEST (CleanupFromAudio, MovingTopEndInTheQuietPartsIsWash)
{
    // A room or overhead track between hits: a steady low tone carries the full-band level
    // (so every frame counts as floor), while the top end is noise whose level jumps between
    // -90 and -40 dB every 60 ms, as cymbal tails and room wash do. Its loud parts do not stand
    // far above its floor in the high band.
    const size_t length = (size_t) (8 * kRate);
    auto x = qvtest::sine (40.0, kRate, length, 0.05);
    const auto noise = qvtest::whiteNoise (length, std::sqrt (3.0), 5); // unit RMS
    // A fixed seed repeats the same run of levels each time, so the result does not vary between
    // runs of one build.
    std::mt19937 rng (8);
    std::uniform_real_distribution<double> levelDb (-90.0, -40.0);
    // 0.06 s at 48 kHz is 2880 samples. The 384000 samples do not divide evenly by that, so the
    // inner loop clamps the last segment, which is 960 long.
    const size_t segment = (size_t) (0.06 * kRate);
    for (size_t start = 0; start < length; start += segment)
    {
        // Decibels to linear gain: -40 dB gives 0.01. This relies on the noise having unit RMS, so
        // that the gain is also the level of the segment.
        const double g = std::pow (10.0, levelDb (rng) / 20.0);
        for (size_t i = start; i < std::min (length, start + segment); ++i)
            x[i] += (float) (g * noise[i]);
    }
    const auto d = decideFrom (x, "");
    EXPECT_TRUE (d.decided);
    EXPECT_GT (d.washAmount, 0.66);
    EXPECT_EQ (d.reason, "its own bright wash, not noise - cleaning eased right back");
}

// The part of the hand amount above 1 closes that share of the gap to full depth: 0.4 + (1 - 0.4)
// * 0.5 = 0.7 for an amount of 1.5. At 2 the depth reaches 1 and stays there for larger amounts.
// Amounts below 1 leave it alone, and so does the old way.
TEST (CleanupDepth, HandAmountAboveFullDeepensUnlessTheOldWay)
{
    EXPECT_DOUBLE_EQ (cleanup::deepenedDepth (0.4, 1.0, false), 0.4);
    EXPECT_DOUBLE_EQ (cleanup::deepenedDepth (0.4, 1.5, false), 0.7);
    EXPECT_DOUBLE_EQ (cleanup::deepenedDepth (0.4, 2.0, false), 1.0);
    EXPECT_DOUBLE_EQ (cleanup::deepenedDepth (0.4, 3.0, false), 1.0);
    EXPECT_DOUBLE_EQ (cleanup::deepenedDepth (0.4, 2.0, true), 0.4);
    EXPECT_DOUBLE_EQ (cleanup::deepenedDepth (0.4, 0.5, false), 0.4);
}

// The answer travels back as the exit code: 0 for the old way, 1 otherwise.
QVTEST_CHILD (cleanupOldWayReadsTheSwitch)
{
    return cleanup::oldWaySelected() ? 0 : 1;
}

// Each setting gets its own child process, so the variable is not changed for the other tests in
// this one.
TEST (CleanupDepth, OldWayComesFromTheEnvironment)
{
    EXPECT_EQ (qvtest::runChild ("cleanupOldWayReadsTheSwitch", { { "QUORVEN_CLEAN_OLD", "" } }), 0);
    EXPECT_EQ (qvtest::runChild ("cleanupOldWayReadsTheSwitch", {}, { "QUORVEN_CLEAN_OLD" }), 1);
}
