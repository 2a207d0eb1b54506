/*
 * Works out by hand how far a track's file gain, fader and safe gain should move, and holds
 * gainStaging to those figures. Each table row pairs a small JSON book and two measured levels
 * with the full decision, so the limits, fallbacks and flags are checked together. Separate tests
 * cover the helpers the decision depends on, the crest label and the rounding to tenths, at their
 * edges. The last test feeds in random books and checks only bounds, which catches combinations
 * the table does not list.
 */
#include "rules/GainStaging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace
{
using tandel::rules::GainDecision;
using tandel::rules::gainStaging;

struct Expected
{
    // The columns depend on each other: the two "after" levels are the measured ones plus the file
    // gain, without the fader, and crest is peak minus RMS. Changing the file gain in a row
    // therefore means changing both "after" figures too.
    double fileGainDb, faderDb, faderTarget, safeGainDb, rmsAfterDb, peakAfterDb, crestDb;
    const char* crestLabel;
    bool alreadyClipped, rmsTargetReached;
};

struct Case
{
    const char* name;
    const char* book;
    const char* instrument;
    double rmsDbfs, peakDbfs;
    Expected e;
};

class GainStagingTest : public ::testing::TestWithParam<Case> {};

TEST_P (GainStagingTest, StagesFromBookAndLevels)
{
    const auto& c = GetParam();
    tandel::Features f;
    f.detectedInstrument = c.instrument;
    f.rmsDbfs = c.rmsDbfs;
    f.peakDbfs = c.peakDbfs;
    const GainDecision d = gainStaging (f, tandel::Rulebook::fromString (c.book, "test"));

    // The figures are rounded to tenths, so the tolerance only absorbs floating-point noise and a
    // step of 0.1 cannot slip through.
    EXPECT_NEAR (d.fileGainDb, c.e.fileGainDb, 1e-9);
    EXPECT_NEAR (d.faderDb, c.e.faderDb, 1e-9);
    EXPECT_NEAR (d.faderTarget, c.e.faderTarget, 1e-9);
    EXPECT_NEAR (d.safeGainDb, c.e.safeGainDb, 1e-9);
    EXPECT_NEAR (d.rmsAfterDb, c.e.rmsAfterDb, 1e-9);
    EXPECT_NEAR (d.peakAfterDb, c.e.peakAfterDb, 1e-9);
    EXPECT_NEAR (d.crestDb, c.e.crestDb, 1e-9);
    EXPECT_EQ (d.crestLabel, c.e.crestLabel);
    EXPECT_EQ (d.alreadyClipped, c.e.alreadyClipped);
    EXPECT_EQ (d.rmsTargetReached, c.e.rmsTargetReached);
}

constexpr const char* kVocalTarget = R"({"gain": {"instrument_targets": {"lead": {"sources": ["vocals"], "target": -16}}}})";

// In VocalTarget the file goes from -30 to the working level of -18, so +12, and the fader adds 2
// to reach -16. The safe gain is the smaller of the way to the target, 14, and the room under the
// default peak ceiling of -6, which is 6. In FileGainLimited 32 dB are needed and 24 allowed, so
// the target is not reached. In FaderRaiseLimited it still counts as reached, because a limited
// fader does not clear that flag. Limits written with the wrong sign are read by size: -2 allows
// 2.
INSTANTIATE_TEST_SUITE_P (Cases, GainStagingTest, ::testing::Values (
    Case { "NoSection", "{}", "vocals", -20, -4, { 0, 0, -20, 0, -20, -4, 16, "normal", false, true } },
    Case { "EmptySectionCountsAsNone", R"({"gain": {}})", "vocals", -20, -4, { 0, 0, -20, 0, -20, -4, 16, "normal", false, true } },
    Case { "NoSectionClippedAtFixedWarning", R"({"gain": 3})", "vocals", -10, -0.5, { 0, 0, -10, 0, -10, -0.5, 9.5, "squashed", true, true } },
    Case { "VocalTarget", kVocalTarget, "vocals", -30, -12, { 12, 2, -16, 6, -18, 0, 18, "dynamic", false, true } },
    Case { "FileGainLimited", kVocalTarget, "vocals", -50, -32, { 24, 9, -16, 24, -26, -8, 18, "dynamic", false, false } },
    Case { "FileGainLimitedDown", kVocalTarget, "vocals", 10, 12, { -24, -2, -16, -24, -14, -12, 2, "squashed", true, false } },
    Case { "VocalNotNamedTakesWorkingLevel", kVocalTarget, "backing vocals", -24, -10,
           { 6, 0, -18, 4, -18, -4, 14, "normal", false, true } },
    Case { "UnknownNeverMoves", kVocalTarget, "unknown", -30, -12, { 0, 0, -30, 0, -30, -12, 18, "dynamic", false, false } },
    Case { "EmptyInstrumentIsUnknown", kVocalTarget, "", -30, -12, { 0, 0, -30, 0, -30, -12, 18, "dynamic", false, false } },
    Case { "NoTargetsNoMoves", R"({"gain": {"target_rms_dbfs": -14}})", "vocals", -30, -12,
           { 0, 0, -30, 0, -30, -12, 18, "dynamic", false, false } },
    Case { "SourcesCompareCanonically", R"({"gain": {"instrument_targets": {"v": {"sources": ["Vocals"], "target": -16}}}})",
           "vocals", -30, -12, { 12, 2, -16, 6, -18, 0, 18, "dynamic", false, true } },
    Case { "TargetsNotObjectUseWorkingLevel", R"({"gain": {"instrument_targets": ["vocals"]}})", "guitar", -30, -12,
           { 12, 0, -18, 6, -18, 0, 18, "dynamic", false, true } },
    Case { "HeadroomLowersWorkingLevel", R"({"gain": {"headroom_db": 3, "instrument_targets": {}}})", "guitar", -30, -12,
           { 9, 3, -18, 6, -21, -3, 18, "dynamic", false, true } },
    Case { "NegativeHeadroomCountsAsZero", R"({"gain": {"headroom_db": -3, "instrument_targets": {}}})", "guitar", -30, -12,
           { 12, 0, -18, 6, -18, 0, 18, "dynamic", false, true } },
    Case { "FaderRaiseLimited", R"({"gain": {"max_fader_db": -2, "instrument_targets": {"a": {"sources": ["kick"], "target": -10}}}})",
           "kick", -30, -20, { 12, 2, -10, 14, -18, -8, 10, "normal", false, true } },
    Case { "FaderCutLimited", R"({"gain": {"max_fader_cut_db": 3, "instrument_targets": {"a": {"sources": ["pad"], "target": -30}}}})",
           "pad", -20, -10, { 2, -3, -30, -10, -18, -8, 10, "normal", false, true } },
    Case { "FirstMatchingEntryWins", R"({"gain": {"instrument_targets": {
               "x": {"sources": "bass", "target": -5},
               "y": {"sources": [3, "bass"], "target": -20},
               "z": {"sources": ["bass"], "target": -22}}}})",
           "bass", -18, -8, { 0, -2, -20, -2, -18, -8, 10, "normal", false, true } },
    Case { "EntryWithoutTargetDefaults", R"({"gain": {"instrument_targets": {"a": {"sources": ["pad"]}}}})",
           "pad", -18, -8, { 0, 0, -18, 0, -18, -8, 10, "normal", false, true } },
    Case { "LowInstrumentCeiling", R"({"gain": {"low_peak_ceiling_db": -10, "instrument_targets": {}}})", "sub bass", -18, -4,
           { 0, 0, -18, -6, -18, -4, 14, "normal", false, true } },
    Case { "LowCeilingDefaultsToFaderCeiling", R"({"gain": {"fader_peak_ceiling_dbfs": -9, "instrument_targets": {}}})", "808", -18, -4,
           { 0, 0, -18, -5, -18, -4, 14, "normal", false, true } },
    Case { "VocalCeiling", R"({"gain": {"vocal_peak_ceiling_db": -3, "low_peak_ceiling_db": -10, "instrument_targets": {}}})",
           "bass vocal", -18, -4, { 0, 0, -18, 0, -18, -4, 14, "normal", false, true } },
    Case { "ClipWarningFromBook", R"({"gain": {"clip_warning_dbfs": -3, "instrument_targets": {}}})", "keys", -18, -3,
           { 0, 0, -18, -3, -18, -3, 15, "normal", true, true } },
    Case { "ClipWarningEdgeBelow", R"({"gain": {"instrument_targets": {}}})", "keys", -18, -0.51,
           { 0, 0, -18, -5.5, -18, -0.5, 17.5, "normal", false, true } },
    Case { "RoundsToTenth", R"({"gain": {"instrument_targets": {}}})", "keys", -20.04, -6.06,
           { 2, 0, -18, 0.1, -18, -4.1, 14, "normal", false, true } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct LabelCase
{
    double crestDb;
    const char* label;
};

class CrestLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P (CrestLabelTest, NamesTheCrest)
{
    EXPECT_EQ (tandel::rules::crestLabel (GetParam().crestDb), GetParam().label) << GetParam().crestDb;
}

// Both edges belong to the upper label: 10.0 is already "normal" and 18.0 already "dynamic". A
// negative crest falls in with "squashed".
INSTANTIATE_TEST_SUITE_P (Edges, CrestLabelTest, ::testing::Values (
    LabelCase { -5.0, "squashed" }, LabelCase { 9.99, "squashed" }, LabelCase { 10.0, "normal" },
    LabelCase { 17.99, "normal" }, LabelCase { 18.0, "dynamic" }, LabelCase { 40.0, "dynamic" }));

TEST (GainStaging, ClipEdgeWithDefaultWarning)
{
    tandel::Features f;
    f.detectedInstrument = "keys";
    f.rmsDbfs = -10.0;
    // Two ways to have no clip warning in the book: no gain section at all, and a section without
    // that key. Both must fall back to -0.5.
    for (const char* book : { "{}", R"({"gain": {"target_rms_dbfs": -18}})" })
    {
        f.peakDbfs = -0.5;
        EXPECT_TRUE (gainStaging (f, tandel::Rulebook::fromString (book, "t")).alreadyClipped) << book;
        // Rounded to a tenth this would be -0.5 and count as clipped, so the comparison has to use
        // the peak as measured.
        f.peakDbfs = -0.51;
        EXPECT_FALSE (gainStaging (f, tandel::Rulebook::fromString (book, "t")).alreadyClipped) << book;
    }
}

TEST (GainStaging, RoundToTenthSendsTiesToTheEvenTenth)
{
    using tandel::rules::roundToTenth;
    // 0.25 and 0.75 are exact in binary, so scaling gives true ties: 2.5 goes to 2 and 7.5 to 8.
    // Rounding halves away from zero would give 0.3 for the first.
    EXPECT_DOUBLE_EQ (roundToTenth (0.25), 0.2);
    EXPECT_DOUBLE_EQ (roundToTenth (0.75), 0.8);
    EXPECT_DOUBLE_EQ (roundToTenth (-0.25), -0.2);
    EXPECT_DOUBLE_EQ (roundToTenth (1.26), 1.3);
    EXPECT_DOUBLE_EQ (roundToTenth (-7.04), -7.0);
    EXPECT_TRUE (std::isnan (roundToTenth (std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ (roundToTenth (std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ (roundToTenth (1.0e307), 1.0e307); // scaling by 10 overflows: left as it is
}

/** Random books and levels: the decision is always finite where the inputs are, and the
    clamps hold. */
TEST (GainStaging, RandomBooksStayInRange)
{
    // The fixed seed gives the same sequence of raw random numbers on each run.
    std::mt19937 rng (7);
    // Settings also come out negative, so the limits below are compared by their absolute value.
    std::uniform_real_distribution<double> level (-130.0, 10.0), setting (-40.0, 40.0);
    for (int i = 0; i < 500; ++i)
    {
        const std::string book = std::string (R"({"gain": {"max_file_gain_db": )") + std::to_string (setting (rng))
            + R"(, "max_fader_db": )" + std::to_string (setting (rng))
            + R"(, "max_fader_cut_db": )" + std::to_string (setting (rng))
            + R"(, "headroom_db": )" + std::to_string (setting (rng))
            + R"(, "instrument_targets": {"a": {"sources": ["keys"], "target": )" + std::to_string (setting (rng)) + "}}}}";
        const auto b = tandel::Rulebook::fromString (book, "t");
        tandel::Features f;
        f.detectedInstrument = "keys";
        f.rmsDbfs = level (rng);
        // Adds a distance that is never negative, because a peak cannot lie under the RMS of the
        // same signal.
        f.peakDbfs = f.rmsDbfs + std::abs (setting (rng));
        const auto d = gainStaging (f, b);
        // The limits are read back from the parsed book, since to_string shortened the random
        // numbers to six decimals and the rule saw only those.
        const auto& g = b.doc["gain"];
        ASSERT_TRUE (std::isfinite (d.fileGainDb) && std::isfinite (d.faderDb) && std::isfinite (d.safeGainDb)) << book;
        // Rounding to a tenth may carry a clamped value up to 0.05 past its limit, and the two
        // fader checks allow the same. The safe gain gets no such room: its limit of 24 is itself
        // a whole tenth.
        EXPECT_LE (std::abs (d.fileGainDb), std::abs (g["max_file_gain_db"].get<double>()) + 0.05) << book;
        EXPECT_LE (d.faderDb, std::abs (g["max_fader_db"].get<double>()) + 0.05) << book;
        EXPECT_GE (d.faderDb, -std::abs (g["max_fader_cut_db"].get<double>()) - 0.05) << book;
        EXPECT_LE (std::abs (d.safeGainDb), 24.0) << book;
    }
}

} // namespace
