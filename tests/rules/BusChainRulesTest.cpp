/*
 * Checks how the rules turn the "bus_chains" entries of a rulebook into EQ bands, a compressor and
 * a warmth flag, and how an instrument name picks its chain. The chain cases are rows with a small
 * JSON book and the expected result; the parameterized tests parse the book, run vocalChain or
 * masterBusRules and hand the bands to expectBands, which compares them in order. A table of names
 * checks busFamilyKey by itself, the key that decides which chain the master bus reads. The last
 * test feeds both chain functions malformed entries and asks only that nothing throws.
 */
#include "rules/BusChainRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using tandel::rules::EqBand;

/** A band as a rule must make it: kind, frequency, gain (bell and air), Q, boost (pultec). */
struct Band
{
    const char* kind;
    double freqHz;
    // Fields that a kind does not use stay at zero, and expectBands compares them too, so a rule
    // that put a bell's gain into boostDb would fail on both fields.
    double gainDb = 0.0;
    double q = 0.0;
    double boostDb = 0.0;
};

// The level of a pultec band goes into boostDb, and gainDb stays zero; a cut is a negative boost,
// as in pultec (70, -1).
Band pultec (double f, double boost) { return { "pultec", f, 0.0, 0.0, boost }; }
// The kind is "cut" whatever the sign of the gain: a +1 dB bell at 3000 Hz is expected as "cut" as
// well.
Band bell (double f, double gain, double q) { return { "cut", f, gain, q, 0.0 }; }
Band air (double f, double gain) { return { "air", f, gain, 0.0, 0.0 }; }

// Order matters: got[i] is held against want[i], so the right bands in another order fail. An
// empty `want` demands that the rule made no band at all.
void expectBands (const std::vector<EqBand>& got, const std::vector<Band>& want)
{
    // An ASSERT, because with unequal sizes the loop could index past the end of `got`. It leaves
    // only this helper, so the calling test still goes on to its other checks.
    ASSERT_EQ (got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        // Each pass fails on the same source lines, so the trace adds which band was wrong.
        SCOPED_TRACE ("band " + std::to_string (i));
        EXPECT_EQ (got[i].kind, want[i].kind);
        EXPECT_NEAR (got[i].freqHz, want[i].freqHz, 1e-9);
        // The tolerance absorbs rounding in scaled gains, such as 4 dB times (0.3 - 0.25) / (0.3 -
        // 0.1), which need not come out at precisely 1.
        EXPECT_NEAR (got[i].gainDb, want[i].gainDb, 1e-9);
        EXPECT_NEAR (got[i].q, want[i].q, 1e-9);
        EXPECT_NEAR (got[i].boostDb, want[i].boostDb, 1e-9);
        // No row describes a slope, an attenuation or an explanation: the bands compared here must
        // leave them at zero and empty.
        EXPECT_DOUBLE_EQ (got[i].slopeDbOct, 0.0);
        EXPECT_DOUBLE_EQ (got[i].attenDb, 0.0);
        EXPECT_TRUE (got[i].explanation.empty());
    }
}

//==============================================================================
struct VocalCase
{
    // Becomes part of the test's name through the lambda that closes the table, so it must be
    // unique there and hold only letters, digits and underscores.
    const char* name;
    const char* book;
    // Empty where no Channel EQ entry has a slider object: an EQ without one adds nothing, while
    // an empty object brings in the three default bands.
    std::vector<Band> bands;
    // Independent of the bands: a lone Decapitator gives warmth without any EQ, and Saturation
    // after a Channel EQ gives both.
    bool warmth;
};

class VocalChainTest : public ::testing::TestWithParam<VocalCase> {};

TEST_P (VocalChainTest, TranslatesTheChain)
{
    const auto& c = GetParam();
    const auto chain = tandel::rules::vocalChain (tandel::Rulebook::fromString (c.book, "test"));
    expectBands (chain.eq, c.bands);
    EXPECT_EQ (chain.warmth, c.warmth);
}

// The result of a Channel EQ whose slider object is empty. The middle band is the body scoop,
// which the vocal_body_scoop keys of the "eq" section change; the outer two follow the sliders.
const std::vector<Band> kDefaultVocalBands { pultec (150, 1.5), bell (280, -1.5, 1), air (11000, 2) };

// Slider values accumulate over the Channel EQ entries: in LaterEntryOverridesOnlyWhatItNames the
// second entry sets the shelf gain to 0 and so drops the air band, yet the 120 Hz of the first
// entry stays. A Peak 2 Gain of 0 removes the scoop along with the pultec band, which leaves air
// alone. Peak 3 has no default frequency, so its gain by itself makes no band; with both keys it
// is a bell with Q 1.2. A mistyped slider counts as absent: the text "4" gives the default 1.5 dB.
INSTANTIATE_TEST_SUITE_P (Cases, VocalChainTest, ::testing::Values (
    VocalCase { "NoChains", R"({"eq": {"vocal_body_scoop_db": -3}})", {}, false },
    VocalCase { "VocalsNotArray", R"({"bus_chains": {"vocals": {"plugin": "Channel EQ"}}})", {}, false },
    VocalCase { "EmptySliders", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ", "sliders": {}}]}})",
                kDefaultVocalBands, false },
    VocalCase { "PeakTwoZero", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ", "sliders": {"Peak 2 Gain": 0}}]}})",
                { air (11000, 2) }, false },
    VocalCase { "OnlyDecapitator", R"({"bus_chains": {"vocals": [{"plugin": "Decapitator"}]}})", {}, true },
    VocalCase { "PhatFxAndSaturationWarm", R"({"bus_chains": {"vocals": [{"plugin": "Phat FX"}, {"plugin": "Saturation"}]}})", {}, true },
    VocalCase { "EqWithoutSlidersIgnored", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ"}]}})", {}, false },
    VocalCase { "EqWithSlidersNotObjectIgnored", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ", "sliders": [1]}]}})", {}, false },
    VocalCase { "AllControls", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ", "sliders": {
                    "Peak 2 Frequency": 120, "Peak 2 Gain": 2.5, "Peak 3 Frequency": 3200, "Peak 3 Gain": -2,
                    "High Shelf Frequency": 9000, "High Shelf Gain": 1}}], "extra": 1},
                    "eq": {"vocal_body_scoop_hz": 320, "vocal_body_scoop_db": -2, "vocal_body_scoop_q": 1.4}})",
                { pultec (120, 2.5), bell (320, -2, 1.4), bell (3200, -2, 1.2), air (9000, 1) }, false },
    VocalCase { "LaterEntryOverridesOnlyWhatItNames", R"({"bus_chains": {"vocals": [
                    {"plugin": "Channel EQ", "sliders": {"Peak 2 Frequency": 120, "High Shelf Gain": 3}},
                    {"plugin": "Channel EQ", "sliders": {"High Shelf Gain": 0}}]}})",
                { pultec (120, 1.5), bell (280, -1.5, 1) }, false },
    VocalCase { "SmallScoopLeftOut", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ", "sliders": {}}]},
                    "eq": {"vocal_body_scoop_db": 0.01}})",
                { pultec (150, 1.5), air (11000, 2) }, false },
    VocalCase { "ScoopNeedsPositiveFrequency", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ", "sliders": {}}]},
                    "eq": {"vocal_body_scoop_hz": 0}})",
                { pultec (150, 1.5), air (11000, 2) }, false },
    VocalCase { "PeakThreeNeedsFrequency", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ", "sliders": {"Peak 3 Gain": 2}}]}})",
                kDefaultVocalBands, false },
    VocalCase { "MistypedSliderTakesWorkingValue", R"({"bus_chains": {"vocals": [{"plugin": "Channel EQ", "sliders": {"Peak 2 Gain": "4"}}]}})",
                kDefaultVocalBands, false },
    // Entries that are not objects, or whose plug-in is not a string, are skipped; the rest count.
    VocalCase { "BadEntriesSkipped", R"({"bus_chains": {"vocals": [3, "Channel EQ", null, {"plugin": 7, "sliders": {"Peak 2 Gain": 9}},
                    {"plugin": ["Decapitator"]}, {"sliders": {}}, {"plugin": "Channel EQ", "sliders": {}}, {"plugin": "Saturation"}]}})",
                kDefaultVocalBands, true }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct BusCase
{
    const char* name;
    // Rows with a lone Channel EQ build this with EQ_BOOK, which joins adjacent string literals,
    // so its arguments must be literals and not variables.
    const char* book;
    // Picks the chain: "bass drum" reads drum_bus even though mix_bus is there too. If the
    // family's entry is not an array, as with "vocal_bus": 5, mix_bus is read instead.
    const char* instrument;
    // Sets the threshold of an active compressor, which is this level plus the target gain
    // reduction: -14 + 2 = -12 dB, or -20 + 1.5 = -18.5 dB with the default reduction.
    double rmsDbfs;
    // These weaken boosts where the material already has the energy. Cuts ignore them: a low shelf
    // of -1 dB stays whole at a low share of 0.9.
    double lowShare, highMidShare, rolloffHz;
    // Without a Compressor entry this is false, but the other numbers are still fixed and
    // compared: ratio 1, 20 ms, 150 ms, 0 dB and -18 dB.
    bool compActive;
    // An active compressor defaults to ratio 3, 100 ms attack, 200 ms release and 1.5 dB
    // reduction. A later Compressor entry replaces an earlier one whole: after Ratio 8 and Attack
    // 3, an entry with only gr_db 1 and Release 50 is back at ratio 3 and 100 ms.
    double ratio, attackMs, releaseMs, targetGrDb, thresholdDb;
    // The order is low shelf, peaks by number, high shelf, whatever the order of the keys in the
    // JSON.
    std::vector<Band> bands;
};

class MasterBusRulesTest : public ::testing::TestWithParam<BusCase> {};

TEST_P (MasterBusRulesTest, BuildsCompressorAndEq)
{
    const auto& c = GetParam();
    tandel::Features f;
    f.detectedInstrument = c.instrument;
    f.rmsDbfs = c.rmsDbfs;
    f.frequencyBands["low"] = c.lowShare;
    f.frequencyBands["high_mid"] = c.highMidShare;
    f.spectralRolloffHz = c.rolloffHz;
    const auto d = tandel::rules::masterBusRules (f, tandel::Rulebook::fromString (c.book, "test"));

    EXPECT_EQ (d.comp.active, c.compActive);
    EXPECT_NEAR (d.comp.ratio, c.ratio, 1e-9);
    EXPECT_NEAR (d.comp.attackMs, c.attackMs, 1e-9);
    EXPECT_NEAR (d.comp.releaseMs, c.releaseMs, 1e-9);
    EXPECT_NEAR (d.comp.targetGrDb, c.targetGrDb, 1e-9);
    EXPECT_NEAR (d.comp.thresholdDb, c.thresholdDb, 1e-9);
    // These three are the same for each row, whether the compressor is active or not, so they are
    // not columns of the table.
    EXPECT_DOUBLE_EQ (d.comp.mixPct, 100.0);
    EXPECT_FALSE (d.comp.releaseAuto);
    EXPECT_DOUBLE_EQ (d.comp.kneeDb, 0.0);
    expectBands (d.eq, c.bands);
}

/** A book whose one chain (named `chain`) holds one Channel EQ entry with `sliders`. */
#define EQ_BOOK(chain, sliders) R"({"bus_chains": {")" chain R"(": [{"plugin": "Channel EQ", "sliders": )" sliders "}]}}"

// A low shelf boost fades in a straight line between two limits. With limits 0.1 and 0.3 and a low
// share of 0.25 the scale is 0.05 / 0.2 = 0.25, so 4 dB becomes 1 dB. The limits come from the
// lowmid keys or, without them, from the low keys; with neither, a share of 0.325 halves the boost
// and 0.45 removes it. The high shelf is halved at a rolloff of 12000 Hz and gone at 15000. A peak
// needs a gain and a positive frequency, and Peak 7 is ignored.
INSTANTIATE_TEST_SUITE_P (Cases, MasterBusRulesTest, ::testing::Values (
    BusCase { "NoChains", "{}", "", -14, 0.2, 0.1, 8000, false, 1, 20, 150, 0, -18, {} },
    BusCase { "CompressorEntry", R"({"bus_chains": {"mix_bus": [{"plugin": "Compressor", "gr_db": 2, "sliders": {"Ratio": 4}}]}})",
              "", -14, 0.2, 0.1, 8000, true, 4, 100, 200, 2, -12, {} },
    BusCase { "CompressorWithoutSliders", R"({"bus_chains": {"mix_bus": [{"plugin": "Compressor"}]}})",
              "unknown", -20, 0.2, 0.1, 8000, true, 3, 100, 200, 1.5, -18.5, {} },
    BusCase { "LaterCompressorWins", R"({"bus_chains": {"mix_bus": [{"plugin": "Compressor", "sliders": {"Ratio": 8, "Attack": 3}},
                  {"plugin": "Compressor", "gr_db": 1, "sliders": {"Release": 50}}]}})",
              "", -10, 0.2, 0.1, 8000, true, 3, 100, 50, 1, -9, {} },
    BusCase { "FamilyChainUsed", R"({"bus_chains": {"mix_bus": [{"plugin": "Compressor"}], "drum_bus": [{"plugin": "Compressor", "sliders": {"Ratio": 6}}]}})",
              "bass drum", -20, 0.2, 0.1, 8000, true, 6, 100, 200, 1.5, -18.5, {} },
    BusCase { "MissingFamilyFallsBackToMix", R"({"bus_chains": {"mix_bus": [{"plugin": "Compressor", "sliders": {"Ratio": 2}}], "vocal_bus": 5}})",
              "lead vocals", -20, 0.2, 0.1, 8000, true, 2, 100, 200, 1.5, -18.5, {} },
    BusCase { "LowShelfHalved", EQ_BOOK ("mix_bus", R"({"Low Shelf Gain": 2})"), "", -14, 0.325, 0.1, 8000,
              false, 1, 20, 150, 0, -18, { pultec (90, 1.0) } },
    BusCase { "LowShelfGoneAtMax", EQ_BOOK ("mix_bus", R"({"Low Shelf Gain": 2})"), "", -14, 0.45, 0.1, 8000,
              false, 1, 20, 150, 0, -18, {} },
    BusCase { "LowShelfCutUnscaled", EQ_BOOK ("mix_bus", R"({"Low Shelf Gain": -1, "Low Shelf Frequency": 70})"), "", -14, 0.9, 0.1, 8000,
              false, 1, 20, 150, 0, -18, { pultec (70, -1) } },
    BusCase { "LowShelfFromLowmidKeys", R"({"mastering": {"target_lowmid_ok_energy": 0.1, "target_lowmid_max_energy": 0.3},)"
              R"("bus_chains": {"mix_bus": [{"plugin": "Channel EQ", "sliders": {"Low Shelf Gain": 4}}]}})",
              "", -14, 0.25, 0.1, 8000, false, 1, 20, 150, 0, -18, { pultec (90, 1.0) } },
    BusCase { "LowShelfFromLowKeysFallback", R"({"mastering": {"target_low_ok_energy": 0.1, "target_low_max_energy": 0.3},)"
              R"("bus_chains": {"mix_bus": [{"plugin": "Channel EQ", "sliders": {"Low Shelf Gain": 4}}]}})",
              "", -14, 0.25, 0.1, 8000, false, 1, 20, 150, 0, -18, { pultec (90, 1.0) } },
    BusCase { "PeakBoostHalved", EQ_BOOK ("mix_bus", R"({"Peak 3 Frequency": 3000, "Peak 3 Gain": 2})"), "", -14, 0.2, 0.21, 8000,
              false, 1, 20, 150, 0, -18, { bell (3000, 1, 1) } },
    BusCase { "PeakCutUnscaled", EQ_BOOK ("mix_bus", R"({"Peak 3 Frequency": 3000, "Peak 3 Gain": -2})"), "", -14, 0.2, 0.29, 8000,
              false, 1, 20, 150, 0, -18, { bell (3000, -2, 1) } },
    BusCase { "PeakNeedsBothKeys", EQ_BOOK ("mix_bus", R"({"Peak 1 Gain": 2, "Peak 4 Frequency": 500, "Peak 6 Frequency": 800, "Peak 6 Gain": 1, "Peak 7 Frequency": 900, "Peak 7 Gain": 1})"),
              "", -14, 0.2, 0.1, 8000, false, 1, 20, 150, 0, -18, { bell (800, 1, 1) } },
    BusCase { "PeaksInOrder", EQ_BOOK ("mix_bus", R"({"Peak 2 Frequency": 200, "Peak 2 Gain": -1, "Peak 1 Frequency": 100, "Peak 1 Gain": -3, "Peak 5 Frequency": 0, "Peak 5 Gain": 2})"),
              "", -14, 0.2, 0.1, 8000, false, 1, 20, 150, 0, -18, { bell (100, -3, 1), bell (200, -1, 1) } },
    BusCase { "HighShelfHalved", EQ_BOOK ("mix_bus", R"({"High Shelf Gain": 2})"), "", -14, 0.2, 0.1, 12000,
              false, 1, 20, 150, 0, -18, { air (12000, 1) } },
    BusCase { "HighShelfFullWhenDark", EQ_BOOK ("mix_bus", R"({"High Shelf Gain": 2, "High Shelf Frequency": 10000})"), "", -14, 0.2, 0.1, 8000,
              false, 1, 20, 150, 0, -18, { air (10000, 2) } },
    BusCase { "HighShelfGoneWhenBright", EQ_BOOK ("mix_bus", R"({"High Shelf Gain": 2})"), "", -14, 0.2, 0.1, 15000,
              false, 1, 20, 150, 0, -18, {} },
    BusCase { "NegativeHighShelfNoBand", EQ_BOOK ("mix_bus", R"({"High Shelf Gain": -2})"), "", -14, 0.2, 0.1, 8000,
              false, 1, 20, 150, 0, -18, {} },
    BusCase { "ShelvesAndPeakInOrder", EQ_BOOK ("inst_bus", R"({"High Shelf Gain": 1, "Peak 1 Frequency": 400, "Peak 1 Gain": -1.5, "Low Shelf Gain": 1})"),
              "guitar", -14, 0.1, 0.1, 8000, false, 1, 20, 150, 0, -18, { pultec (90, 1), bell (400, -1.5, 1), air (12000, 1) } },
    BusCase { "BadEntriesSkipped", R"({"bus_chains": {"mix_bus": [[1], {"plugin": 3}, {"plugin": "Compressor", "sliders": "x"},
                  {"plugin": "Channel EQ", "sliders": {"Low Shelf Gain": -2}}, {"plugin": "Other"}]}})",
              "", -20, 0.2, 0.1, 8000, true, 3, 100, 200, 1.5, -18.5, { pultec (90, -2) } }),
    [] (const auto& info) { return std::string (info.param.name); });

#undef EQ_BOOK

//==============================================================================
struct FamilyCase
{
    const char* instrument;
    const char* family;
};

class BusFamilyKeyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P (BusFamilyKeyTest, NamesTheFamily)
{
    // This table has no name generator, so the streamed instrument tells which row failed.
    EXPECT_EQ (tandel::rules::busFamilyKey (GetParam().instrument), GetParam().family) << GetParam().instrument;
}

// Rows with two matching words fix the order of the search: "vocal drum loop" is a vocal, so
// vocals come before drums, and "bass drum" is a drum, so drums come before bass. Matching is
// case-sensitive: "Kick" and "Unknown" match nothing and end as inst_bus, while "unknown" and an
// empty name give mix_bus.
INSTANTIATE_TEST_SUITE_P (Names, BusFamilyKeyTest, ::testing::Values (
    FamilyCase { "", "mix_bus" }, FamilyCase { "unknown", "mix_bus" }, FamilyCase { "Unknown", "inst_bus" },
    FamilyCase { "lead vocals", "vocal_bus" }, FamilyCase { "vocal drum loop", "vocal_bus" },
    FamilyCase { "bass drum", "drum_bus" }, FamilyCase { "kick", "drum_bus" }, FamilyCase { "hi-hat", "drum_bus" },
    FamilyCase { "toms", "drum_bus" }, FamilyCase { "overheads", "drum_bus" }, FamilyCase { "percussion", "drum_bus" },
    FamilyCase { "congas", "drum_bus" }, FamilyCase { "ekwe", "drum_bus" }, FamilyCase { "wood", "drum_bus" },
    FamilyCase { "synth bass", "bass_bus" }, FamilyCase { "808", "bass_bus" }, FamilyCase { "sub bass", "bass_bus" },
    FamilyCase { "guitar", "inst_bus" }, FamilyCase { "Kick", "inst_bus" }));

/** Random chains of random JSON values never make either function throw. */
TEST (BusChainRules, RandomChainsNeverThrow)
{
    // Non-objects, entries without a usable plug-in name, and known plug-ins whose sliders have
    // the wrong type; the loop draws from them with repeats.
    const char* const pieces[] = { "3", "null", "\"x\"", "[]", "{}", R"({"plugin": "Channel EQ"})",
                                   R"({"plugin": "Channel EQ", "sliders": {"Peak 2 Gain": "a", "Low Shelf Gain": [1]}})",
                                   R"({"plugin": "Compressor", "gr_db": "2", "sliders": {"Ratio": null}})",
                                   R"({"plugin": {"a": 1}})", R"({"plugin": "Decapitator", "sliders": 5})" };
    // The fixed seed gives the same chains on each run, so a failure can be repeated. The type
    // must stay unsigned, because the step below relies on wrapping, which is undefined for signed
    // overflow.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 300; ++i)
    {
        std::string chain = "[";
        for (int k = 0; k < 4; ++k)
        {
            seed = seed * 1664525u + 1013904223u;
            // The upper bits choose the piece, since the low bits of such a generator repeat after
            // a few steps. The comma goes before each piece but the first, which keeps the array
            // valid JSON.
            chain += (k > 0 ? "," : "") + std::string (pieces[(seed >> 16) % std::size (pieces)]);
        }
        chain += "]";
        // Both functions get the same chain. No other family has a chain here, so masterBusRules
        // ends at mix_bus whatever instrument a default Features holds.
        const auto book = tandel::Rulebook::fromString (R"({"bus_chains": {"vocals": )" + chain + R"(, "mix_bus": )" + chain + "}}", "t");
        tandel::Features f;
        EXPECT_NO_THROW ((void) tandel::rules::vocalChain (book)) << chain;
        EXPECT_NO_THROW ((void) tandel::rules::masterBusRules (f, book)) << chain;
    }
}

} // namespace
