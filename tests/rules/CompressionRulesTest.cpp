/*
 * Pins down the compression rules: how a ratio text becomes a number, how a rulebook and a part's
 * measures become a decision, which level and peak that decision is fed, and when a stored
 * decision is due again. The tables feed parameterized fixtures, one row per run, and each body
 * compares the result with the row's expected fields. Rulebooks are built from inline JSON, so the
 * expected numbers follow from the row and the rules' defaults. Two plain tests cover the
 * auto-release settings and the path from chosen levels to threshold. The tests share only
 * constants, so their order does not matter.
 */
#include "rules/CompressionRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using tandel::rules::CompDecision;
using tandel::rules::compressionRules;
using tandel::rules::parseRatio;

//==============================================================================
struct RatioCase
{
    const char* text;
    double expected;
};

class ParseRatioTest : public ::testing::TestWithParam<RatioCase> {};

// Both checks are non-fatal, so a failing row reports the text along with each broken expectation.
// EXPECT_DOUBLE_EQ allows a few units in the last place, enough for a rounded quotient but not for
// a wrong parse.
TEST_P (ParseRatioTest, ReadsTheLeadingNumbersOfEachSide)
{
    const auto& c = GetParam();
    const double got = parseRatio (c.text);
    EXPECT_TRUE (std::isfinite (got)) << c.text;
    EXPECT_DOUBLE_EQ (got, c.expected) << "text '" << c.text << "'";
}

// Each side gives its leading decimal number and the left is divided by the right: "8:2:1" splits
// into 8 and "2:1", the latter reads as 2, and the result is 4. A left side without a number makes
// the ratio 0, whatever the divisor. The last rows matter because std::strtod would accept "nan"
// and "inf" and read "0x10" as 16. The quotient needs its own range check: 1e300 and 1e-300 are
// both valid doubles, yet their quotient is not.
INSTANTIATE_TEST_SUITE_P (Texts, ParseRatioTest, ::testing::Values (
    RatioCase { "4:1", 4.0 },
    RatioCase { "3", 3.0 },
    RatioCase { "3:2", 1.5 },
    RatioCase { "5:0", 5.0 },               // a zero divisor is ignored, not a division by zero
    RatioCase { "2.5:1", 2.5 },
    RatioCase { " 4 : 1", 4.0 },
    RatioCase { "4:1 (firm)", 4.0 },
    RatioCase { "8:2:1", 4.0 },             // the first colon splits
    RatioCase { "", 0.0 },
    RatioCase { "abc", 0.0 },
    RatioCase { ":2", 0.0 },
    RatioCase { "4:abc", 4.0 },             // no divisor reads as 0, which is ignored
    RatioCase { "-4:1", -4.0 },             // the engine lifts anything below 1 to 1
    RatioCase { ".5:1", 0.5 },
    RatioCase { "nan", 0.0 },               // never a NaN ratio
    RatioCase { "inf:1", 0.0 },
    RatioCase { "1e400:1", 0.0 },           // out of range counts as no number
    RatioCase { "1e300:1e-300", 0.0 },      // so does a quotient out of range
    RatioCase { "0x10", 0.0 }));            // a hexadecimal text reads only its leading 0

//==============================================================================
/** What a decision must hold; the fields not listed in a row keep the record's defaults. */
struct Expected
{
    bool active;
    // Tells the inactive outcomes apart: empty when there is no usable section or the part is
    // skipped for its low measures, "off" when profile_for has no text for the instrument, and the
    // book's own word when that word switches compression off.
    std::string profileKey;
    // The 1.0 holds for inactive rows. An active profile without a usable ratio text gets 2, and a
    // JSON number counts as unusable: "ratio": 4 still gives 2.
    double ratio = 1.0;
    double attackMs = 20.0;
    double releaseMs = 150.0;
    // Set by the text "auto" alone, and releaseMs then stays at 150. Any other text, such as
    // "200", changes neither field.
    bool releaseAuto = false;
    // Comes from the profile, else from the section's knee_db: a section knee of 4 reaches a
    // profile that names only a ratio.
    double kneeDb = 0.0;
    // For an active row this is rmsDbfs plus targetGrDb, rounded to a tenth: -23.04 + 2.7 = -20.34
    // gives -20.3. Inactive rows keep -18.
    double thresholdDb = -18.0;
    // An ordinary target is scaled by grip and rounded to hundredths. A parallel one is taken
    // unscaled: 7 by default, even for a kick with a crest of only 7.
    double targetGrDb = 0.0;
    double mixPct = 100.0;
};

struct RuleCase
{
    // Becomes part of the gtest name through the lambda at the end of the table, so it must be
    // unique there and hold only letters, digits and underscores.
    const char* name;
    const char* book;        ///< the whole rulebook document
    const char* instrument;
    double rmsDbfs;
    // Sets the grip, which rises linearly from 0.35 at the skip limit (6 by default) to 1 at full
    // grip (14). Crest 10 gives 0.35 + 0.65 × 4/8 = 0.675, so a target of 4 becomes 2.7. With the
    // skip limit at 3, crest 5 gives 0.35 + 0.65 × 2/11, about 0.468, hence 1.87. If full grip is
    // not above the skip limit, the target is not scaled at all.
    double crestDb;
    // Works together with the crest: a part is skipped only when both lie below their limits, so 5
    // and 5 skips while 5 and 8 does not.
    double dynamicRangeDb;
    Expected expected;
};

Expected inactive (const std::string& key) { return Expected { false, key }; }

// Leaves attack, release and knee at the record's defaults; wrap the result in with() for a row
// whose profile changes them.
Expected active (const std::string& key, double ratio, double thresholdDb, double targetGrDb, double mixPct)
{
    Expected e { true, key };
    e.ratio = ratio;
    e.thresholdDb = thresholdDb;
    e.targetGrDb = targetGrDb;
    e.mixPct = mixPct;
    return e;
}

// Takes the record by value, so it changes and returns a copy. All four settings must be given,
// including those that stay at their defaults.
Expected with (Expected e, double attackMs, double releaseMs, bool releaseAuto, double kneeDb)
{
    e.attackMs = attackMs;
    e.releaseMs = releaseMs;
    e.releaseAuto = releaseAuto;
    e.kneeDb = kneeDb;
    return e;
}

// A section with one harmless key: every setting at its default.
constexpr const char* kDefaults = R"({"compression": {"knee_db": 0}})";

class CompressionRulesTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P (CompressionRulesTest, DecidesFromBookAndFeatures)
{
    const auto& c = GetParam();
    const auto book = tandel::Rulebook::fromString (c.book, "test");
    tandel::Features f;
    f.detectedInstrument = c.instrument;
    f.rmsDbfs = c.rmsDbfs;
    f.crestFactorDb = c.crestDb;
    f.dynamicRangeDb = c.dynamicRangeDb;

    // Only the instrument and three measures are set above; the other features keep their
    // defaults.
    const CompDecision d = compressionRules (f, book);
    const Expected& e = c.expected;
    EXPECT_EQ (d.active, e.active);
    EXPECT_EQ (d.profileKey, e.profileKey);
    // The tolerance absorbs binary rounding in sums such as -20 + 2.7, while still catching a
    // result that was not rounded to its tenth or hundredth.
    EXPECT_NEAR (d.ratio, e.ratio, 1e-9);
    EXPECT_NEAR (d.attackMs, e.attackMs, 1e-9);
    EXPECT_NEAR (d.releaseMs, e.releaseMs, 1e-9);
    EXPECT_EQ (d.releaseAuto, e.releaseAuto);
    EXPECT_NEAR (d.kneeDb, e.kneeDb, 1e-9);
    EXPECT_NEAR (d.thresholdDb, e.thresholdDb, 1e-9);
    EXPECT_NEAR (d.targetGrDb, e.targetGrDb, 1e-9);
    EXPECT_NEAR (d.mixPct, e.mixPct, 1e-9);
    // No row touches makeup, so its values are fixed here instead of being repeated in Expected.
    // They hold for active and inactive decisions alike.
    EXPECT_EQ (d.makeupMode, 0);
    EXPECT_DOUBLE_EQ (d.makeupDb, 0.0);
    EXPECT_DOUBLE_EQ (d.makeupShare, 0.55);
}

// An empty section counts as none, which is why kDefaults carries a key. Where profile_for is an
// object it alone picks the profile; otherwise the instrument does, except that a very spiky part
// (keys at crest 20) gets drums_punch. Parallel needs a listed instrument and a crest strictly
// above the minimum: drums at 15 stay ordinary, snare at 16 does not. The kick ignores that
// minimum. A book's list replaces the default set instead of adding to it, so naming only vocals
// takes the snare out.
INSTANTIATE_TEST_SUITE_P (Cases, CompressionRulesTest, ::testing::Values (
    RuleCase { "NoSection", "{}", "vocals", -20, 12, 12, inactive ("") },
    RuleCase { "EmptySection", R"({"compression": {}})", "vocals", -20, 12, 12, inactive ("") },
    RuleCase { "SectionNotObject", R"({"compression": [1, 2]})", "vocals", -20, 12, 12, inactive ("") },
    RuleCase { "SkippedWhenBothMeasuresLow", kDefaults, "keys", -20, 5, 5, inactive ("") },
    // Crest 5 is below the skip limit, so the reduction is at its least grip: 4 × 0.35.
    RuleCase { "NotSkippedWhenRangeWide", kDefaults, "keys", -20, 5, 8, active ("gentle_warmth", 2, -18.6, 1.4, 100) },
    RuleCase { "SkipLimitsFromBook", R"({"compression": {"skip_if_crest_below": 3, "skip_if_dynamic_range_below": 3}})",
               "keys", -20, 5, 5, active ("gentle_warmth", 2, -18.1, 1.87, 100) },
    RuleCase { "ProfileForMissesInstrument", R"({"compression": {"profile_for": {"bass": "bass_even"}}})",
               "vocals", -20, 12, 12, inactive ("off") },
    RuleCase { "ProfileForNone", R"({"compression": {"profile_for": {"vocals": "none"}}})",
               "vocals", -20, 12, 12, inactive ("none") },
    RuleCase { "ProfileForNotAString", R"({"compression": {"profile_for": {"vocals": 3}}})",
               "vocals", -20, 12, 12, inactive ("off") },
    RuleCase { "ProfileForNotAnObjectFallsBack", R"({"compression": {"profile_for": ["vocals"]}})",
               "vocals", -20, 14, 12, active ("vocals_control", 2, -16, 4, 100) },
    RuleCase { "ProfileForIsCaseSensitive", R"({"compression": {"profile_for": {"Vocals": "x"}}})",
               "vocals", -20, 12, 12, inactive ("off") },
    RuleCase { "EmptyInstrumentIsUnknown", R"({"compression": {"profile_for": {"unknown": "custom"}}})",
               "", -20, 14, 12, active ("custom", 2, -16, 4, 100) },
    RuleCase { "OffWordBypass", R"({"compression": {"profile_for": {"bass": "bypass"}}})",
               "bass", -20, 12, 12, inactive ("bypass") },
    RuleCase { "OffWordSkip", R"({"compression": {"profile_for": {"bass": "skip"}}})",
               "bass", -20, 12, 12, inactive ("skip") },
    RuleCase { "RatioAsJsonNumberGivesDefault",
               R"({"compression": {"profiles": {"vocals_control": {"ratio": 4}}}})",
               "vocals", -20, 14, 12, active ("vocals_control", 2, -16, 4, 100) },
    RuleCase { "ProfileValues",
               R"({"compression": {"profiles": {"bass_even": {"ratio": "4:1", "attack_ms": 12, "release_ms": 90, "knee_db": 6}}}})",
               "bass", -20, 14, 12, with (active ("bass_even", 4, -16, 4, 100), 12, 90, false, 6) },
    RuleCase { "ReleaseAuto",
               R"({"compression": {"profiles": {"bass_even": {"release_ms": "auto"}}}})",
               "bass", -20, 14, 12, with (active ("bass_even", 2, -16, 4, 100), 20, 150, true, 0) },
    RuleCase { "ReleaseOtherTextIgnored",
               R"({"compression": {"profiles": {"bass_even": {"release_ms": "200"}}}})",
               "bass", -20, 14, 12, active ("bass_even", 2, -16, 4, 100) },
    RuleCase { "MissingProfileFallsBackToGentleWarmth",
               R"({"compression": {"profiles": {"gentle_warmth": {"ratio": "3:1", "attack_ms": 10}}}})",
               "bass", -20, 14, 12, with (active ("bass_even", 3, -16, 4, 100), 10, 150, false, 0) },
    RuleCase { "SectionKneeIsProfileDefault",
               R"({"compression": {"knee_db": 4, "profiles": {"bass_even": {"ratio": "3:1"}}}})",
               "bass", -20, 14, 12, with (active ("bass_even", 3, -16, 4, 100), 20, 150, false, 4) },
    RuleCase { "SnareSpikyIsParallel", kDefaults, "snare", -20, 16, 12, active ("drums_punch", 2, -13, 7, 50) },
    RuleCase { "SnareAtFullGripIsOrdinary", kDefaults, "snare", -20, 14, 12, active ("drums_punch", 2, -16, 4, 100) },
    RuleCase { "KickParallelAtAnyCrest", kDefaults, "kick", -20, 7, 12, active ("drums_punch", 2, -13, 7, 50) },
    RuleCase { "KeysHalfGrip", kDefaults, "keys", -20, 10, 12, active ("gentle_warmth", 2, -17.3, 2.7, 100) },
    RuleCase { "KeysVerySpikyPunches", kDefaults, "keys", -20, 20, 12, active ("drums_punch", 2, -16, 4, 100) },
    RuleCase { "TargetZeroSitsAtRms", R"({"compression": {"target_gr_db": 0}})",
               "keys", -23.04, 10, 12, active ("gentle_warmth", 2, -23.0, 0, 100) },
    RuleCase { "ThresholdRoundedToTenth", kDefaults, "keys", -23.04, 10, 12, active ("gentle_warmth", 2, -20.3, 2.7, 100) },
    RuleCase { "GripNotScaledWhenFullNotAboveSkip", R"({"compression": {"full_grip_at_crest": 6}})",
               "keys", -20, 7, 12, active ("gentle_warmth", 2, -16, 4, 100) },
    RuleCase { "MistypedTargetTakesDefault", R"({"compression": {"target_gr_db": "5"}})",
               "keys", -20, 14, 12, active ("gentle_warmth", 2, -16, 4, 100) },
    RuleCase { "BookParallelList", R"({"compression": {"parallel_comp_for": ["vocals"], "parallel_mix_pct": 30, "parallel_target_gr_db": 9}})",
               "vocals", -20, 16, 12, active ("vocals_control", 2, -11, 9, 30) },
    RuleCase { "BookParallelListLeavesSnareOut", R"({"compression": {"parallel_comp_for": ["vocals"]}})",
               "snare", -20, 16, 12, active ("drums_punch", 2, -16, 4, 100) },
    RuleCase { "ParallelListNotArrayUsesDefaultSet", R"({"compression": {"parallel_comp_for": "vocals"}})",
               "snare", -20, 16, 12, active ("drums_punch", 2, -13, 7, 50) },
    RuleCase { "ParallelMinCrestFromBook", R"({"compression": {"parallel_comp_min_crest": 10}})",
               "drums", -20, 11, 12, active ("drums_punch", 2, -13, 7, 50) },
    RuleCase { "ParallelCrestMustBeAboveMin", kDefaults, "drums", -20, 15, 12, active ("drums_punch", 2, -16, 4, 100) }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (CompressionRules, CopiesAutoReleaseSettingsFromSection)
{
    const auto book = tandel::Rulebook::fromString (
        R"({"compression": {"auto_release_fast_ratio": 0.2, "auto_release_slow_ratio": 4, "auto_release_window_ms": 900}})", "t");
    tandel::Features f;
    f.detectedInstrument = "bass";
    // Crest and range of 12 lie above the skip limits, so the rules do not stop at the early skip.
    f.crestFactorDb = 12;
    f.dynamicRangeDb = 12;
    const auto d = compressionRules (f, book);
    EXPECT_DOUBLE_EQ (d.autoReleaseFastRatio, 0.2);
    EXPECT_DOUBLE_EQ (d.autoReleaseSlowRatio, 4.0);
    EXPECT_DOUBLE_EQ (d.autoReleaseWindowMs, 900.0);

    const auto defaults = compressionRules (f, tandel::Rulebook::fromString (kDefaults, "t"));
    EXPECT_DOUBLE_EQ (defaults.autoReleaseFastRatio, 0.35);
    EXPECT_DOUBLE_EQ (defaults.autoReleaseSlowRatio, 2.5);
    EXPECT_DOUBLE_EQ (defaults.autoReleaseWindowMs, 400.0);
}

//==============================================================================
// The figures a compressor is decided from: the tick's meter until the song is heard, then the
// song map's level and peak at the strip's input.
struct LevelsCase
{
    // Printed on failure only. The texts hold spaces and punctuation, which gtest names do not
    // allow, so the rows are named by index.
    const char* what;
    bool heard;
    double mapLoudDb, mapPeakDb;
    // The crest doubles as the expected dynamic range, since both measures are replaced together.
    double rms, peak, crest;   // expected
};

class CompressionLevelsTest : public ::testing::TestWithParam<LevelsCase> {};

TEST_P (CompressionLevelsTest, TakesTheHeardLevelOnceTheSongIsHeard)
{
    const auto& c = GetParam();
    tandel::Features tick;   // a meter read between two drum hits
    tick.detectedInstrument = "drums";
    tick.rmsDbfs = -89.0;
    tick.peakDbfs = -33.5;
    // Matches the two readings above, -33.5 - (-89) = 55.5, so a row that falls back to the meter
    // is recognizable in all four figures.
    tick.crestFactorDb = tick.dynamicRangeDb = 55.5;
    tick.spectralCentroidHz = 1234.0;
    const auto f = tandel::rules::compressionLevels (tick, c.heard, c.mapLoudDb, c.mapPeakDb);
    EXPECT_DOUBLE_EQ (f.rmsDbfs, c.rms) << c.what;
    EXPECT_DOUBLE_EQ (f.peakDbfs, c.peak) << c.what;
    EXPECT_DOUBLE_EQ (f.crestFactorDb, c.crest) << c.what;
    EXPECT_DOUBLE_EQ (f.dynamicRangeDb, c.crest) << c.what;
    // The instrument and the spectral centroid are not levels and must come through unchanged
    // whichever source is chosen.
    EXPECT_EQ (f.detectedInstrument, "drums") << c.what;
    EXPECT_EQ (f.spectralCentroidHz, 1234.0) << c.what;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The map is used only when its level is finite and above -100; otherwise the meter's figures stay
// together as a set, never mixed with the map's peak. A peak that is not finite or lies under the
// level is raised to the level, so the crest is 0 and not negative: normally -9 - (-31) = 22.
INSTANTIATE_TEST_SUITE_P (Rows, CompressionLevelsTest, ::testing::Values (
    LevelsCase { "not heard yet: the meter", false, -31.0, -9.0, -89.0, -33.5, 55.5 },
    LevelsCase { "heard: the map's level and peak", true, -31.0, -9.0, -31.0, -9.0, 22.0 },
    LevelsCase { "heard, no map level", true, -120.0, -9.0, -89.0, -33.5, 55.5 },
    LevelsCase { "heard, map level at -100", true, -100.0, -9.0, -89.0, -33.5, 55.5 },
    LevelsCase { "heard, NaN map level", true, kNaN, -9.0, -89.0, -33.5, 55.5 },
    LevelsCase { "heard, infinite map level", true, kInf, -9.0, -89.0, -33.5, 55.5 },
    LevelsCase { "heard, NaN peak", true, -31.0, kNaN, -31.0, -31.0, 0.0 },
    LevelsCase { "heard, peak under the level", true, -31.0, -120.0, -31.0, -31.0, 0.0 },
    LevelsCase { "heard, infinite peak", true, -31.0, kInf, -31.0, -31.0, 0.0 }));

// A drum stem read by the tick's meter in a gap decides a threshold near silence; heard, the
// same rules put it the target above the stem's level.
TEST (CompressionLevels, ADrumThresholdFollowsTheHeardLevelNotTheGap)
{
    // Both crests, 55.5 and 22, are above the parallel minimum of 15, so the drums take the
    // parallel target of 7 and not the 4 written here: -89 + 7 = -82 in the gap, -31 + 7 = -24
    // once heard.
    const auto book = tandel::Rulebook::fromString (R"({"compression":{"target_gr_db":4}})", "t");
    tandel::Features tick;
    tick.detectedInstrument = "drums";
    tick.rmsDbfs = -89.0;
    tick.peakDbfs = -33.5;
    tick.crestFactorDb = tick.dynamicRangeDb = 55.5;
    const auto inGap = compressionRules (tick, book);
    const auto heard = compressionRules (tandel::rules::compressionLevels (tick, true, -31.0, -9.0), book);
    // Fatal on purpose: an inactive decision keeps a threshold of -18, which would pass the last
    // check below without showing anything.
    ASSERT_TRUE (inGap.active);
    ASSERT_TRUE (heard.active);
    EXPECT_LT (inGap.thresholdDb, -80.0);
    // Built from the decision's own target, so the check holds for ordinary and parallel
    // compression alike.
    EXPECT_DOUBLE_EQ (heard.thresholdDb, std::round ((-31.0 + heard.targetGrDb) * 10.0) / 10.0);
    EXPECT_GT (heard.thresholdDb, -31.0);
}

} // namespace

//==============================================================================
// When a decision frozen from a part's level is taken again: the song map's loudest level rose
// more than a decibel over the level it was taken at.
namespace
{
struct OutgrownCase
{
    const char* what;
    // Plus infinity in takenAtDb marks a restored decision: no level can rise above it, so it is
    // kept.
    double takenAtDb, loudDb;
    bool outgrown;
};

class DecisionOutgrownTest : public ::testing::TestWithParam<OutgrownCase> {};

TEST_P (DecisionOutgrownTest, TakesTheDecisionAgainOnceThePartIsLouderThanWhenItWasTaken)
{
    const auto& c = GetParam();
    EXPECT_EQ (tandel::rules::decisionOutgrown (c.takenAtDb, c.loudDb), c.outgrown) << c.what;
}

// Both unnamed namespace blocks are one and the same within this source file, so reusing the names
// kNaN and kInf would be a redefinition.
constexpr double kNaNLevel = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfLevel = std::numeric_limits<double>::infinity();

// The rise must be strictly more than one decibel: -19 to -18 stands, -19 to -17.99 does not.
// Levels at or below -100 count as nothing heard. A decision taken there is outgrown by any finite
// level above -100, even one only 0.5 dB higher, while a map still at -100 outgrows nothing. NaN
// on either side, or an infinite map level, leaves the decision standing.
INSTANTIATE_TEST_SUITE_P (Rows, DecisionOutgrownTest, ::testing::Values (
    OutgrownCase { "bleed 30 dB under the kick, then the kick", -48.0, -18.0, true },
    OutgrownCase { "a verse, then a chorus 3 dB louder", -21.0, -18.0, true },
    OutgrownCase { "the level crept up half a decibel", -18.5, -18.0, false },
    OutgrownCase { "exactly one decibel", -19.0, -18.0, false },
    OutgrownCase { "just over one decibel", -19.0, -17.99, true },
    OutgrownCase { "the same level", -18.0, -18.0, false },
    OutgrownCase { "quieter than when taken", -18.0, -24.0, false },
    OutgrownCase { "taken before anything was heard", -120.0, -30.0, true },
    OutgrownCase { "taken at -100 dB, nothing heard", -100.0, -99.5, true },
    OutgrownCase { "nothing heard yet either", -120.0, -120.0, false },
    OutgrownCase { "the map at -100 dB", -120.0, -100.0, false },
    OutgrownCase { "a restored decision stands", kInfLevel, -6.0, false },
    OutgrownCase { "taken at minus infinity", -kInfLevel, -30.0, true },
    OutgrownCase { "taken at NaN", kNaNLevel, -6.0, false },
    OutgrownCase { "NaN map level", -48.0, kNaNLevel, false },
    OutgrownCase { "infinite map level", -48.0, kInfLevel, false }));
} // namespace
