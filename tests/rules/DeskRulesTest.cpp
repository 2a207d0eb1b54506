// The live desk's pure decisions: the engineer amount's table, the EQ boosts it raises, the
// gate floors a book's range gives, the level window around a learned level, and the features
// a channel is judged by (whose crest must let the house book compress at all).
#include "rules/CompressionRules.h"
#include "rules/DeskRules.h"
#include "rules/HouseBooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace desk = tandel::rules::desk;

namespace
{

// The baseline each row of the amount table bends: a ratio of 3, a threshold of -20 dB and 4 dB of
// reduction. Changing a number here shifts the expected values of all the active rows.
tandel::rules::CompDecision decided()
{
    tandel::rules::CompDecision d;
    d.active = true;
    d.ratio = 3.0;
    d.thresholdDb = -20.0;
    d.targetGrDb = 4.0;
    return d;
}

struct AmountCase
{
    // Printed with each failed expectation, since the rows share one test body.
    const char* name;
    double amount;
    bool active;
    // Compared only when the row expects an active compressor; the zeros in the switched-off rows
    // are never read.
    double ratio, thresholdDb, targetGrDb;
};

class DeskAmount : public ::testing::TestWithParam<AmountCase>
{
};

TEST_P (DeskAmount, BendsTheRulesDecision)
{
    const auto& c = GetParam();
    // At 0.5 the ratio's distance from 1:1 is scaled, 1 + (3 - 1) * 0.5 = 2, and the reduction
    // goes from 4 to 2 dB, while the threshold stays. At 1.5 the ratio is multiplied by 1.6 to
    // give 4.8 and the threshold drops 6 dB, half of what 200 % takes. An amount that is not a
    // number must act like 100 %.
    const auto d = desk::scaleCompression (decided(), c.amount);
    EXPECT_EQ (d.active, c.active) << c.name;
    if (! c.active)
        return;
    EXPECT_NEAR (d.ratio, c.ratio, 1e-9) << c.name;
    EXPECT_NEAR (d.thresholdDb, c.thresholdDb, 1e-9) << c.name;
    EXPECT_NEAR (d.targetGrDb, c.targetGrDb, 1e-9) << c.name;
}

// 100 % hands the decision over unchanged; 50 % halves the reduction and brings the ratio
// halfway to 1:1; 0 to 4 % switch the compressor off; 200 % multiplies the ratio by 2.2, lowers
// the threshold 12 dB and asks for at least 8 dB.
INSTANTIATE_TEST_SUITE_P (Table, DeskAmount,
                          ::testing::Values (AmountCase { "full", 1.0, true, 3.0, -20.0, 4.0 },
                                             AmountCase { "half", 0.5, true, 2.0, -20.0, 2.0 },
                                             AmountCase { "five percent", 0.05, true, 1.1, -20.0, 0.2 },
                                             AmountCase { "four percent", 0.04, false, 0, 0, 0 },
                                             AmountCase { "off", 0.0, false, 0, 0, 0 },
                                             AmountCase { "one and a half", 1.5, true, 4.8, -26.0, 4.0 },
                                             AmountCase { "double", 2.0, true, 6.6, -32.0, 8.0 },
                                             AmountCase { "not a number", std::numeric_limits<double>::quiet_NaN(), true, 3.0, -20.0, 4.0 }));

TEST (DeskEq, DoubleAmountRaisesBoostsBySixtyPercentAndLeavesCuts)
{
    std::vector<tandel::rules::EqBand> bands (3);
    bands[0].gainDb = 3.0;
    bands[1].gainDb = -4.0;
    bands[2].gainDb = 0.0;
    // scaleEq changes its argument in place, so each amount works on a fresh copy of the untouched
    // bands.
    auto twice = bands;
    desk::scaleEq (twice, 2.0);
    EXPECT_DOUBLE_EQ (twice[0].gainDb, 4.8);
    EXPECT_DOUBLE_EQ (twice[1].gainDb, -4.0);
    EXPECT_DOUBLE_EQ (twice[2].gainDb, 0.0);
    // Amounts up to 100 % must not weaken a boost, unlike compression, which shrinks with the
    // amount.
    for (double a : { 0.0, 0.5, 1.0 })
    {
        auto same = bands;
        desk::scaleEq (same, a);
        EXPECT_DOUBLE_EQ (same[0].gainDb, 3.0) << a;
    }
}

struct FloorCase
{
    const char* name;
    int role;
    const char* book;
    // A linear gain, not decibels: 10^(-range / 20), so a 20 dB range gives 0.1 and 6 dB gives
    // about 0.501.
    double floor;
};

class DeskGateFloor : public ::testing::TestWithParam<FloorCase>
{
};

TEST_P (DeskGateFloor, ComesFromTheBooksRangeOrTheRolesOwn)
{
    const auto& c = GetParam();
    const auto book = tandel::Rulebook::fromString (c.book, "test");
    // The range is read from the book alone, without the role, so falling back to the role's own
    // range has to happen in gateFloorGain. The 100 dB row would convert to 0.00001, ten times the
    // tolerance, so it passes only when the floor is brought down to zero.
    EXPECT_NEAR (desk::gateFloorGain (desk::roleFor (c.role), desk::liveDuckRangeDb (book)), c.floor, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, DeskGateFloor,
                          ::testing::Values (FloorCase { "vocal, noise gate 20 dB", 1, R"({"noise_gate":{"range_db":20}})", 0.1 },
                                             FloorCase { "vocal, range 0 falls back to 12 dB", 1, R"({"noise_gate":{"range_db":0}})", 0.25118864 },
                                             FloorCase { "vocal, negative range falls back", 1, R"({"noise_gate":{"range_db":-5}})", 0.25118864 },
                                             FloorCase { "drums, no book range: 18 dB", 2, R"({})", 0.12589254 },
                                             FloorCase { "stage range wins over the noise gate's", 1,
                                                         R"({"noise_gate":{"range_db":20},"situation_modes":{"stage_live":{"range_db":6}}})", 0.50118723 },
                                             FloorCase { "stage range as text is ignored", 1,
                                                         R"({"noise_gate":{"range_db":20},"situation_modes":{"stage_live":{"range_db":"6"}}})", 0.1 },
                                             FloorCase { "100 dB closes fully", 2, R"({"noise_gate":{"range_db":100}})", 0.0 }));

struct WindowCase
{
    const char* name;
    int role;
    // -999 marks a channel with no learned level; the role's fixed window is then expected.
    float learnedDb;
    float low, high, floor;
};

class DeskWindow : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P (DeskWindow, SitsAroundTheLearnedLevel)
{
    const auto& c = GetParam();
    // The window extends equally both ways from the learned level: 5.5 dB for the vocal, so -24
    // gives -29.5 to -18.5. The floor is -46 in most rows, but the quiet drums' window opens at
    // -67.5, and their floor moves to -69.5 to stay 2 dB below it.
    const auto w = desk::levelWindow (desk::roleFor (c.role), c.learnedDb);
    EXPECT_FLOAT_EQ (w.lowDb, c.low) << c.name;
    EXPECT_FLOAT_EQ (w.highDb, c.high) << c.name;
    EXPECT_FLOAT_EQ (w.floorDb, c.floor) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, DeskWindow,
                          ::testing::Values (WindowCase { "vocal heard at -24 dBFS", 1, -24.0f, -29.5f, -18.5f, -46.0f },
                                             WindowCase { "vocal, nothing learned", 1, -999.0f, -20.0f, -9.0f, -46.0f },
                                             WindowCase { "drums heard at -60 dBFS", 2, -60.0f, -67.5f, -52.5f, -69.5f },
                                             WindowCase { "no selection is Other", 0, -999.0f, -28.0f, -4.0f, -46.0f },
                                             WindowCase { "bass heard at -10", 3, -10.0f, -16.0f, -4.0f, -46.0f }));

// The first argument is a sum of squares, so dividing by the sample count and taking 10 * log10
// gives the level: 10^-2.4 becomes -24 dB.
TEST (DeskLearnedLevel, IsTheMeanSquareInDecibelsOrThePreviousWhenNothingWasHeard)
{
    // A -24 dBFS mean square over 48000 samples.
    EXPECT_NEAR (desk::learnedLevelDb (48000.0 * std::pow (10.0, -2.4), 48000, -999.0f), -24.0f, 1e-4);
    // With no samples there is no mean to take, so the earlier level must survive.
    EXPECT_FLOAT_EQ (desk::learnedLevelDb (0.0, 0, -31.0f), -31.0f);
    // An infinite sum must not replace a usable level, even though samples were counted.
    EXPECT_FLOAT_EQ (desk::learnedLevelDb (std::numeric_limits<double>::infinity(), 10, -31.0f), -31.0f);
}

// The features carry the crest and dynamic range that the level 12 dB under the peak implies:
// with crest 0 the house book skips compression on every channel and the amount does nothing.
TEST (DeskFeatures, LetTheHouseBookCompressALoudVocal)
{
    // The peak is placed 12 dB above the given level, so -18 gives -6, and both crest and dynamic
    // range equal that gap.
    const auto f = desk::channelFeatures ("lead vocals", -18.0f);
    EXPECT_DOUBLE_EQ (f.peakDbfs, -6.0);
    EXPECT_DOUBLE_EQ (f.crestFactorDb, 12.0);
    EXPECT_DOUBLE_EQ (f.dynamicRangeDb, 12.0);
    const auto book = tandel::housebooks::embedded ("ixomar");
    EXPECT_TRUE (tandel::rules::compressionRules (f, book).active);
    // A level that is not a number must become -100 dBFS, so it cannot spread through the rules'
    // arithmetic.
    EXPECT_DOUBLE_EQ (desk::channelFeatures ("keys", std::numeric_limits<float>::quiet_NaN()).rmsDbfs, -100.0);
}

// Index 0 is read in two ways: the rules are told "lead vocals", while the desk role has no gate
// and, as the window table shows, the wide window of Other. Merging the two lookups would break
// one of these.
TEST (DeskRoles, NoSelectionHandsTheRulesALeadVocal)
{
    EXPECT_EQ (desk::instrumentFor (0), "lead vocals");
    EXPECT_EQ (desk::instrumentFor (6), "keys");
    EXPECT_EQ (desk::instrumentFor (2), "drums");
    EXPECT_FALSE (desk::roleFor (0).gate);
}

} // namespace
