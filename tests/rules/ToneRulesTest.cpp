// A strip's tone and dynamics arithmetic as tables, each row worked out by hand from the
// formulas (the figures in the comments): which book entry places plug-ins, the singer's
// shifts, the air scaling, ring and ceiling cuts, what a hosted EQ, compressor and de-esser are
// told, the EQ goal, the punch dial, the caps, the give-back and the warmth macro; the EQ list
// tidied (lifts under the high-pass, opposing bells, a clipped recording's top, rumble).

#include "rules/ToneRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using tandel::rules::EqBand;
using tandel::rules::makeEqBand;
using Json = tandel::Rulebook::Json;
// Readings that are not numbers must come out as a neutral result: no cut, no factor, a text of
// zeros or an unchanged decision.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

//==============================================================================
struct EntryRow
{
    const char* name;
    const char* section;
    // Compared with the book's names in both directions: either may contain the other.
    const char* instrument;
    const char* expectedId;   ///< the "comp" id of the entry found; nullptr: none
};
std::ostream& operator<< (std::ostream& os, const EntryRow& r) { return os << r.name; }
class JobsEntry : public ::testing::TestWithParam<EntryRow>
{
};

// The search tries the exact name first and then takes the first entry whose name contains the
// instrument or is contained in it.
TEST_P (JobsEntry, FoundByNameAsTheBookOrdersIt)
{
    const auto& r = GetParam();
    // Kept as a named local because the entry comes back as a plain pointer and is read until the
    // end of the test.
    const auto section = Json::parse (r.section);
    const auto* entry = tandel::rules::pluginJobsEntry (section, r.instrument);
    // A null expectation ends the test here, before anything is read through the pointer.
    if (r.expectedId == nullptr)
    {
        EXPECT_EQ (entry, nullptr);
        return;
    }
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ ((*entry)["comp"]["id"].get<std::string>(), r.expectedId);
}

// "exact" lists the shorter name first to show that the full match still wins.
// "firstInTheBooksOrder" relies on the JSON type keeping the text's order: sorted by name, "voc"
// would come before "vocal" and the second entry would be found. An empty name is contained in
// every instrument, so it serves as a catch-all. An exact name whose value is not an object is
// passed over.
INSTANTIATE_TEST_SUITE_P (
    Rows, JobsEntry,
    ::testing::Values (
        EntryRow { "exact", R"({"vocal":{"comp":{"id":"v"}},"lead vocal":{"comp":{"id":"exact"}}})", "lead vocal", "exact" },
        EntryRow { "containedInTheInstrument", R"({"vocal":{"comp":{"id":"v"}}})", "lead vocal", "v" },
        EntryRow { "containingTheInstrument", R"({"lead vocal double":{"comp":{"id":"d"}}})", "lead vocal", "d" },
        EntryRow { "emptyNameMatchesAny", R"({"":{"comp":{"id":"any"}}})", "bass", "any" },
        EntryRow { "firstInTheBooksOrder", R"({"vocal":{"comp":{"id":"first"}},"voc":{"comp":{"id":"second"}}})", "lead vocal", "first" },
        EntryRow { "exactButNotAnObjectFallsBack", R"({"bass":5,"bas":{"comp":{"id":"b"}}})", "bass", "b" },
        EntryRow { "noMatch", R"({"drums":{"comp":{"id":"x"}}})", "bass", nullptr },
        EntryRow { "emptySection", R"({})", "bass", nullptr },
        EntryRow { "sectionNotAnObject", R"([1,2])", "bass", nullptr },
        EntryRow { "caseCounts", R"({"Bass":{"comp":{"id":"x"}}})", "bass", nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (JobsSetText, NumbersAsTheirTextStringsUnchangedObjectsAsJson)
{
    EXPECT_EQ (tandel::rules::pluginSetText (Json (4)), "4");
    EXPECT_EQ (tandel::rules::pluginSetText (Json (0.5)), "0.5");
    // A string goes out without the quotes that its JSON form would carry; the object in the next
    // line keeps its JSON form.
    EXPECT_EQ (tandel::rules::pluginSetText (Json ("4:1")), "4:1");
    EXPECT_EQ (tandel::rules::pluginSetText (Json::parse (R"({"a":1})")), R"({"a":1})");
    EXPECT_EQ (tandel::rules::pluginSetText (Json (true)), "true");
    // Text that is not UTF-8 reaches the guest's own parser replaced, never as a throw.
    EXPECT_NO_THROW (tandel::rules::pluginSetText (Json::parse (R"(["a"])")));
}

//==============================================================================
TEST (FixedText, TheSameInEveryLocaleWithoutANegativeZero)
{
    // The thousands get no separator, so a plug-in can read the text back as a number.
    EXPECT_EQ (tandel::rules::fixedText (1000.4, 0), "1000");
    EXPECT_EQ (tandel::rules::fixedText (-2.54, 1), "-2.5");
    EXPECT_EQ (tandel::rules::fixedText (0.705, 2), "0.70");   // 0.705 is 0.70499... in binary
    // Rounding -0.04 to one place would print "-0.0"; the sign is dropped.
    EXPECT_EQ (tandel::rules::fixedText (-0.04, 1), "0.0");
    // Values that are not finite become zero, with the decimals asked for.
    EXPECT_EQ (tandel::rules::fixedText (kNaN, 2), "0.00");
    EXPECT_EQ (tandel::rules::fixedText (kInf, 0), "0");
    // 1 followed by 300 zeros is 301 characters, so the text must not be cut to a small fixed
    // buffer.
    EXPECT_EQ (tandel::rules::fixedText (1.0e300, 0).size(), 301u);
}

//==============================================================================
TEST (HighRegister, PresenceAndMudMoveTheHighPassGoesUp)
{
    // The kind "cut" is a bell of either sign, not just a reduction. The list puts bands inside,
    // at the ends of and above the presence range of 1500 to 6000 Hz, and an air band at the mud's
    // 600 Hz to show that the kind is checked as well as the frequency.
    std::vector<EqBand> bands { makeEqBand ("cut", 3000, -2), makeEqBand ("cut", 7000, -2), makeEqBand ("cut", 600, -2), makeEqBand ("hpf", 100, 0),
                                makeEqBand ("cut", 1500, -1), makeEqBand ("cut", 6000, -1), makeEqBand ("air", 600, 1) };
    // The three shifts are in Hz and go by position: high-pass, mud, presence. The bands are
    // changed in place and keep their order, which the indices below rely on.
    tandel::rules::shiftForHighRegister (bands, 20, 50, 300);
    EXPECT_DOUBLE_EQ (bands[0].freqHz, 3300);   // presence
    EXPECT_DOUBLE_EQ (bands[1].freqHz, 7000);   // above the presence range
    EXPECT_DOUBLE_EQ (bands[2].freqHz, 650);    // mud
    EXPECT_DOUBLE_EQ (bands[3].freqHz, 120);    // high-pass
    EXPECT_DOUBLE_EQ (bands[4].freqHz, 1800);   // both ends included
    EXPECT_DOUBLE_EQ (bands[5].freqHz, 6300);
    EXPECT_DOUBLE_EQ (bands[6].freqHz, 600);    // not a cut
}

//==============================================================================
// The EQ list tidied: lifts the strip's high-pass fights, opposing bells a third of an octave
// apart, the top of a clipped recording. A band in a row: kind, Hz, gain (a pultec's boost), Q,
// slope.
struct B
{
    const char* kind;
    // A slope left out is 0, which the high-pass rule treats as 12 dB/octave: the rows at 168 and
    // 170 Hz depend on that.
    double hz, db, q = 0.0, slope = 0.0;
};

// Turns a row into the band type the rules take. A pultec holds its lift in boostDb, other kinds
// in gainDb, so the row's one figure is sent to the right field.
EqBand band (const B& b)
{
    // The gain of a pultec is set to 0 so that its lift is not counted twice.
    EqBand e = makeEqBand (b.kind, b.hz, std::string (b.kind) == "pultec" ? 0.0 : b.db, b.q);
    if (std::string (b.kind) == "pultec")
        e.boostDb = b.db;
    e.slopeDbOct = b.slope;
    return e;
}

struct TidyRow
{
    const char* name;
    // The expected list is ordered: a band that survives must keep its place among the others.
    std::vector<B> in, out;
};
std::ostream& operator<< (std::ostream& os, const TidyRow& r) { return os << r.name; }

// Compares two lists band by band. The slope is left out of the comparison.
void expectBands (const std::vector<EqBand>& got, const std::vector<B>& want)
{
    // Leaves this helper when the sizes differ, so the loop cannot index past the end of the
    // shorter list.
    ASSERT_EQ (got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
    {
        // The expected row passes through the same conversion as the input, so both sides agree on
        // where a pultec's lift is kept.
        const auto w = band (want[i]);
        EXPECT_EQ (got[i].kind, w.kind) << i;
        // The rows give merged frequencies to a tenth of a hertz at most, hence half a hertz of
        // tolerance.
        EXPECT_NEAR (got[i].freqHz, w.freqHz, 0.5) << i;
        EXPECT_NEAR (got[i].gainDb, w.gainDb, 1e-9) << i;
        EXPECT_NEAR (got[i].boostDb, w.boostDb, 1e-9) << i;
        EXPECT_NEAR (got[i].q, w.q, 1e-9) << i;
    }
}

// Makes a fresh, changeable list for each test, since the tidying rules edit the list in place.
std::vector<EqBand> bandsOf (const std::vector<B>& in)
{
    std::vector<EqBand> bands;
    for (const auto& b : in)
        bands.push_back (band (b));
    return bands;
}

class LiftsUnderHighPass : public ::testing::TestWithParam<TidyRow>
{
};

// A lift is a positive bell or low shelf, or a pultec's boost. With several high-passes the
// highest decides: at 100 Hz a 90 Hz filter takes 10 x log10 (1 + 0.9^4) = 2.2 dB, so the lift
// goes, while the 40 Hz filter alone takes 0.1 dB and would have left it. A low shelf at 200 Hz
// over a 100 Hz filter loses 0.26 dB and stays.
TEST_P (LiftsUnderHighPass, DroppedWhereTheFilterStillTakesADecibel)
{
    auto bands = bandsOf (GetParam().in);
    tandel::rules::dropLiftsUnderHighPass (bands);
    expectBands (bands, GetParam().out);
}

// A 12 dB/octave Butterworth high-pass at 120 Hz: |H|² = 1 / (1 + (120/f)^4), 1 dB down at
// 120 · (10^0.1 − 1)^(−1/4) = 168.2 Hz (at 150 Hz it takes 1.49 dB, at 170 Hz 0.96 dB). At
// 24 dB/octave: 120 · 0.2589^(−1/8) = 142.1 Hz (at 150 Hz 0.67 dB).
INSTANTIATE_TEST_SUITE_P (
    Rows, LiftsUnderHighPass,
    ::testing::Values (
        TidyRow { "aBoostAt150UnderA120HighPass", { { "hpf", 120, 0, 0, 12 }, { "cut", 150, 2, 0.5 } }, { { "hpf", 120, 0, 0, 12 } } },
        TidyRow { "aBoostBelowTheCorner", { { "cut", 90, 3, 1 }, { "hpf", 120, 0 } }, { { "hpf", 120, 0 } } },
        TidyRow { "justInsideTheDecibel", { { "hpf", 120, 0 }, { "cut", 168, 1, 1 } }, { { "hpf", 120, 0 } } },
        TidyRow { "justOutside", { { "hpf", 120, 0 }, { "cut", 170, 1, 1 } }, { { "hpf", 120, 0 }, { "cut", 170, 1, 1 } } },
        TidyRow { "aSteeperFilterLeaves150", { { "hpf", 120, 0, 0, 24 }, { "cut", 150, 2, 0.5 } },
                  { { "hpf", 120, 0, 0, 24 }, { "cut", 150, 2, 0.5 } } },
        TidyRow { "aCutUnderTheCornerStays", { { "hpf", 120, 0 }, { "cut", 100, -3, 1 } }, { { "hpf", 120, 0 }, { "cut", 100, -3, 1 } } },
        TidyRow { "theHighestHighPassCounts", { { "hpf", 40, 0 }, { "cut", 100, 2, 1 }, { "hpf", 90, 0 } }, { { "hpf", 40, 0 }, { "hpf", 90, 0 } } },
        TidyRow { "lowShelfAndPultecLifts", { { "hpf", 100, 0 }, { "low", 120, 2 }, { "pultec", 60, 2.5 }, { "low", 200, 2 } },
                  { { "hpf", 100, 0 }, { "low", 200, 2 } } },
        TidyRow { "airAboveItAll", { { "hpf", 120, 0 }, { "air", 11000, 2 } }, { { "hpf", 120, 0 }, { "air", 11000, 2 } } },
        TidyRow { "noHighPassNothingMoves", { { "cut", 60, 3, 1 }, { "pultec", 50, 2 } }, { { "cut", 60, 3, 1 }, { "pultec", 50, 2 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

class OpposingBells : public ::testing::TestWithParam<TidyRow>
{
};

// Two bells merge when their signs differ and they lie within a third of an octave: 1000 and 1200
// Hz are 0.26 octave apart and merge, 1000 and 1300 Hz are 0.38 apart and stay. The gains add up,
// the frequency leans towards the larger gain, and the Q is that of the larger one. A sum of zero
// removes the band altogether.
TEST_P (OpposingBells, WithinAThirdOfAnOctaveBecomeOne)
{
    auto bands = bandsOf (GetParam().in);
    tandel::rules::mergeOpposingBells (bands);
    expectBands (bands, GetParam().out);
}

// +2 dB at 3 kHz and -3 dB at 3.5 kHz: log2 (3.5/3) = 0.22 octave apart; one bell of -1 dB at
// 2^((2·log2 3000 + 3·log2 3500) / 5) = 3000^0.4 · 3500^0.6 = 3290.7 Hz, with the Q of the cut.
INSTANTIATE_TEST_SUITE_P (
    Rows, OpposingBells,
    ::testing::Values (
        TidyRow { "threeAndThreeAndAHalfKilohertz", { { "cut", 3000, 2, 1 }, { "cut", 3500, -3, 2 } }, { { "cut", 3290.7, -1, 2 } } },
        TidyRow { "theMergeTakesTheFirstsPlace", { { "hpf", 80, 0 }, { "cut", 3500, -1, 2 }, { "air", 10000, 1 }, { "cut", 3000, 3, 1 } },
                  // 3500^0.25 · 3000^0.75 = 3117.9 Hz, +2 dB, the boost's Q
                  { { "hpf", 80, 0 }, { "cut", 3117.9, 2, 1 }, { "air", 10000, 1 } } },
        TidyRow { "cancellingLeavesNothing", { { "cut", 1000, 2, 1 }, { "cut", 1200, -2, 1 } }, {} },
        TidyRow { "aThirdAndMoreApartStay", { { "cut", 1000, 2, 1 }, { "cut", 1300, -2, 1 } }, { { "cut", 1000, 2, 1 }, { "cut", 1300, -2, 1 } } },
        TidyRow { "sameSignStays", { { "cut", 1000, -2, 1 }, { "cut", 1100, -2, 1 } }, { { "cut", 1000, -2, 1 }, { "cut", 1100, -2, 1 } } },
        TidyRow { "shelvesAreNoBells", { { "air", 8000, 2 }, { "cut", 8500, -2, 1 } }, { { "air", 8000, 2 }, { "cut", 8500, -2, 1 } } },
        // 2000/2100 are 0.07 octave apart, 2100/2400 0.19: the nearest pair first (-1 dB at
        // 2000^0.5 · 2100^0.5 = 2049.4 Hz), which then meets +1 at 2400 and cancels.
        TidyRow { "nearestPairFirst", { { "cut", 2000, 2, 1 }, { "cut", 2100, -3, 1 }, { "cut", 2400, 1, 1 } }, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ClippedTop, AirAndTopLiftsGoCutsAndTheLowStay)
{
    // The bell at 3999 Hz sits just under the top range and keeps its lift, while the one at 5000
    // Hz loses it. The reductions at 6000 and 6500 Hz show that the sign decides, not the
    // frequency alone.
    auto bands = bandsOf ({ { "hpf", 100, 0 }, { "air", 11000, 2 }, { "cut", 5000, 2, 1 }, { "cut", 3999, 2, 1 },
                            { "cut", 6000, -2, 1 }, { "air", 6500, -1 }, { "low", 100, 2 } });
    tandel::rules::dropTopLifts (bands);
    expectBands (bands, { { "hpf", 100, 0 }, { "cut", 3999, 2, 1 }, { "cut", 6000, -2, 1 }, { "air", 6500, -1 }, { "low", 100, 2 } });
}

TEST (Rumble, UnderFortyHertzOnAnythingButALowSource)
{
    // The result is the frequency under which content counts as rumble; 0 means there is no such
    // limit for this source.
    EXPECT_EQ (tandel::rules::rumbleBelowHz ("lead vocals", false), 40.0);
    EXPECT_EQ (tandel::rules::rumbleBelowHz ("electric guitar", false), 40.0);
    EXPECT_EQ (tandel::rules::rumbleBelowHz ("piano", false), 40.0);
    // Case is ignored, and "sub bass" below shows that a low name may be part of a longer one.
    EXPECT_EQ (tandel::rules::rumbleBelowHz ("Bass", false), 0.0);
    EXPECT_EQ (tandel::rules::rumbleBelowHz ("sub bass", false), 0.0);
    EXPECT_EQ (tandel::rules::rumbleBelowHz ("kick", false), 0.0);
    EXPECT_EQ (tandel::rules::rumbleBelowHz ("drums", false), 0.0);
    // The flag is true here, where the rows above pass false, and by itself lifts the limit.
    EXPECT_EQ (tandel::rules::rumbleBelowHz ("synth", true), 0.0);
}

//==============================================================================
struct AirRow
{
    const char* name;
    const char* instrument;
    // Two shares that both speak of brightness. The larger one is used, so 0.1 and 0.3 give the
    // same factor as 0.3 alone.
    double top, peak;
    // Empty when there is nothing to judge by, which differs from 0.0, a decision to remove all
    // the air.
    std::optional<double> factor;
};
std::ostream& operator<< (std::ostream& os, const AirRow& r) { return os << r.name; }
class Air : public ::testing::TestWithParam<AirRow>
{
};

// The factor runs from 1, keeping the air, down to 0, removing it.
TEST_P (Air, BrightInstrumentsLoseTheirAir)
{
    const auto& r = GetParam();
    const auto f = tandel::rules::airFactor (r.instrument, r.top, r.peak);
    // Ends the test when one side has a value and the other has not, so both can be read below.
    ASSERT_EQ (f.has_value(), r.factor.has_value());
    if (f)
        EXPECT_NEAR (*f, *r.factor, 1e-12);
}

INSTANTIATE_TEST_SUITE_P (
    Rows, Air,
    ::testing::Values (AirRow { "topShareThreeTenthsHalves", "acoustic guitar", 0.3, 0.0, 0.5 },
                       AirRow { "theBrighterOfTheTwoCounts", "acoustic guitar", 0.1, 0.3, 0.5 },
                       AirRow { "darkKeepsItAll", "bass", 0.1, 0.15, 1.0 },
                       AirRow { "veryBrightLosesAll", "bass", 0.45, 0.0, 0.0 },
                       AirRow { "pianoInCapitals", "Grand Piano", 0.05, 0.0, 0.0 },
                       AirRow { "overheadsByName", "drum overheads", 0.0, 0.0, 0.0 },
                       AirRow { "nothingHeardNoFactor", "vocals", 0.0, 0.0, std::nullopt },
                       AirRow { "sharesNotNumbers", "vocals", kNaN, -kInf, std::nullopt }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Brightness, AirGainOnTheMacroScale)
{
    // No air gain is the middle of the macro, 100, and +3.5 dB is worth 50 points. At that rate
    // -20 dB would fall to about -186, so the result stops at 0.
    EXPECT_DOUBLE_EQ (tandel::rules::brightnessDecided (0.0), 100.0);
    EXPECT_DOUBLE_EQ (tandel::rules::brightnessDecided (3.5), 150.0);
    EXPECT_DOUBLE_EQ (tandel::rules::brightnessDecided (-20.0), 0.0);
    // A gain that is not a number reads as no gain.
    EXPECT_DOUBLE_EQ (tandel::rules::brightnessDecided (kNaN), 100.0);
}

//==============================================================================
struct RingRow
{
    const char* name;
    // The clean amount scales the finished cut and, above 1, also lowers the excess needed.
    double excess, cleanAmount, cut;
};
std::ostream& operator<< (std::ostream& os, const RingRow& r) { return os << r.name; }
class RingCut : public ::testing::TestWithParam<RingRow>
{
};

// The cut is (excess - minimum) x 0.6 + 1.5, capped at 6 and then multiplied by the clean amount.
// The cap comes before the multiplication, so an amount of 2 can reach 12 dB.
TEST_P (RingCut, DepthFromTheExcessScaledByTheCleanAmount)
{
    const auto& r = GetParam();
    // The book's defaults, the minimum excess lowered by a clean amount above 1 as the tick does.
    const double minExcess = 4.0 * (1.0 - 0.5 * std::clamp (r.cleanAmount - 1.0, 0.0, 1.0));
    // The figures after the minimum are the slope, the base cut and the deepest cut, in that
    // order.
    EXPECT_NEAR (tandel::rules::ringCutDb (r.excess, minExcess, 0.6, 1.5, 6.0, r.cleanAmount), r.cut, 1e-9);
}

// A ring exactly at the minimum already gets the base cut of 1.5 dB, not 0. An amount of 9 acts as
// 2 both in the minimum worked out by the test and in the rule itself, hence the same 12 dB.
INSTANTIATE_TEST_SUITE_P (Rows, RingCut,
                          ::testing::Values (RingRow { "tenDecibelsAtOne", 10.0, 1.0, 5.1 },    // 6 x 0.6 + 1.5
                                             RingRow { "tenDecibelsAtHalf", 10.0, 0.5, 2.55 },
                                             RingRow { "tenDecibelsAtTwo", 10.0, 2.0, 12.0 },   // min 2: 6.3 -> 6, x 2
                                             RingRow { "atTheMinimum", 4.0, 1.0, 1.5 },
                                             RingRow { "deepRingCapped", 40.0, 1.0, 6.0 },
                                             RingRow { "amountAboveTwoHeldAtTwo", 10.0, 9.0, 12.0 },
                                             RingRow { "excessNotANumber", kNaN, 1.0, 0.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CeilingCut, ANegativeDeepestCutNeverBoosts)
{
    // 3000 divided by so small a ceiling overflows to infinity, and the deepest cut has the wrong
    // sign. Whatever the limits then do, the gain must not be above 0.
    const auto g = tandel::rules::ceilingCutDb (3000.0, 1.0e-317, 1.3, -6.0);
    ASSERT_TRUE (g.has_value());
    EXPECT_LE (*g, 0.0);
}

TEST (RingCutOverflow, ABooksHugeDeepestCutDoubledStaysANumber)
{
    // The cut reaches 1e308 and the amount of 2 would double it past the largest double, about
    // 1.8e308, so the result has to be held to a finite number.
    const double cut = tandel::rules::ringCutDb (1.0e308, 0.0, 1.0, 0.0, 1.0e308, 2.0);
    EXPECT_TRUE (std::isfinite (cut));
    EXPECT_GT (cut, 1.0e300);
    // The excess less the minimum overflows to infinity, and times a slope of 0 that is not a
    // number; the rule returns no cut.
    EXPECT_DOUBLE_EQ (tandel::rules::ringCutDb (1.0e308, -1.0e308, 0.0, 0.0, 6.0, 1.0), 0.0);   // inf x 0
}

struct CeilingRow
{
    const char* name;
    // Both are shares of the whole, not decibels; their ratio decides whether and how deep to cut.
    double share, ceiling;
    std::optional<double> gain;
    // Last and with a default, so just the row that needs a smaller margin has to give one.
    double margin = 1.3;
};
std::ostream& operator<< (std::ostream& os, const CeilingRow& r) { return os << r.name; }
class Ceiling : public ::testing::TestWithParam<CeilingRow>
{
};

// The rule answers with a gain, so a cut is negative, and with no value at all when nothing should
// be done.
TEST_P (Ceiling, CutsOnlyAboveTheMargin)
{
    const auto& r = GetParam();
    const auto g = tandel::rules::ceilingCutDb (r.share, r.ceiling, r.margin, 3.0);
    ASSERT_EQ (g.has_value(), r.gain.has_value());
    if (g)
        EXPECT_NEAR (*g, *r.gain, 1e-3);
}

// With a deepest cut of 3 dB the gain is -3 x log2 (share / ceiling), held between -0.5 and -3.
// 0.4 over 0.2 is one doubling, -3 dB; 0.25 over 0.2 is 1.25, under the margin of 1.3, so nothing
// is done; 0.9 over 0.1 would be -9.5 dB and stops at -3. A ceiling of zero gives no ratio and no
// cut.
INSTANTIATE_TEST_SUITE_P (Rows, Ceiling,
                          ::testing::Values (CeilingRow { "twiceTheCeiling", 0.4, 0.2, -3.0 },
                                             CeilingRow { "justAboveTheMargin", 0.27, 0.2, -1.299 },   // 3 log2 1.35
                                             CeilingRow { "withinTheMargin", 0.25, 0.2, std::nullopt },
                                             // At the default margin a share just above it is already 1.14 dB deep; the least cut
                                             // shows under a smaller margin.
                                             CeilingRow { "aHairAboveGivesTheLeast", 0.211, 0.2, -0.5, 1.05 },
                                             CeilingRow { "aHairAboveTheDefaultMargin", 0.2602, 0.2, -1.139 },
                                             CeilingRow { "farAboveCapped", 0.9, 0.1, -3.0 },
                                             CeilingRow { "ceilingZero", 0.9, 0.0, std::nullopt },
                                             CeilingRow { "shareNotANumber", kNaN, 0.2, std::nullopt }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CorrectiveWords, TheirFiguresAsTheReadoutShowsThem)
{
    // The whole sentence is compared, so a change of wording must be made in the rule and here
    // together. 10.04 is shown with one decimal.
    EXPECT_EQ (tandel::rules::ringExplanation (10.04),
               "measured: a resonance here stands 10.0 dB above its neighbours - a ring the room or the mic put there, "
               "not something the instrument plays");
    // The shares 0.2 and 0.27 are shown as whole parts in a hundred.
    EXPECT_EQ (tandel::rules::ceilingExplanation ("bass", "low_mid", 0.2, 0.27),
               "measured against the book's picture of a bass: its low_mid should sit near 20 parts in a hundred and this "
               "take is at 27");
}

//==============================================================================
TEST (HostedEqTargets, NineCutsGiveEightNumberedBandsAndTheHighPassItsNames)
{
    std::vector<EqBand> main { makeEqBand ("hpf", 80.4, 0) };
    // Nine bells, one more than there are numbered bands. The first has a Q of 0, which counts as
    // none and drops its Q target; the others give frequency, gain and Q.
    for (int i = 0; i < 9; ++i)
        main.push_back (makeEqBand ("cut", 200.0 * (i + 1), -1.25 - i, i == 0 ? 0.0 : 1.414));
    // A low shelf adds no target, so the count below must come out without it.
    main.push_back (makeEqBand ("low", 100, 2));
    const auto t = tandel::rules::eqTargets (main);
    // hpf: 1; band 1 without Q: 2; bands 2..8 with Q: 7 x 3.
    ASSERT_EQ (t.size(), 1u + 2u + 21u);
    // The names are other labels for the same control, and comparing the vectors fixes their order
    // as well.
    EXPECT_EQ (t[0].names, (std::vector<std::string> { "high pass", "hi pass", "hpf", "low cut", "high-pass" }));
    EXPECT_EQ (t[0].text, "80");
    EXPECT_EQ (t[1].names, (std::vector<std::string> { "band 1 freq", "band1 freq", "band 1 frequency" }));
    EXPECT_EQ (t[1].text, "200");
    EXPECT_EQ (t[2].text, "-1.2");   // -1.25 is exact in binary and rounds to even
    // The last target belongs to band 8, so the ninth bell was left out whole.
    EXPECT_EQ (t.back().names, (std::vector<std::string> { "band 8 q", "band8 q" }));
    EXPECT_EQ (t.back().text, "1.41");
    for (const auto& target : t)
        for (const auto& n : target.names)
            EXPECT_EQ (n.find ("band 9"), std::string::npos);
}

TEST (HostedEqTargets, ALowShelfAloneGivesNone)
{
    // The same shelf with nothing beside it: the list is empty, not filled with blank targets.
    EXPECT_TRUE (tandel::rules::eqTargets ({ makeEqBand ("low", 100, 3) }).empty());
}

struct GoalRow
{
    const char* name;
    std::vector<EqBand> main;
    bool hpfOn;
    // Counts the tone moves; a high-pass is reported by hpfOn and is not among them.
    size_t moves;
    // The largest move by size, either sign; both are 0 when there are no moves.
    double mainHz, mainDb;
    // A signature of the plan: equal plans give equal text, so the number format is part of what
    // is checked.
    const char* key;
};
std::ostream& operator<< (std::ostream& os, const GoalRow& r) { return os << r.name; }
class EqGoal : public ::testing::TestWithParam<GoalRow>
{
};

// A plan is wanted when it has a high-pass or at least one move. The row with two high-passes has
// no moves and is still wanted.
TEST_P (EqGoal, LowCutAndToneMovesWithTheirSignature)
{
    const auto& r = GetParam();
    const auto plan = tandel::rules::eqGoalPlan (r.main);
    EXPECT_EQ (plan.hpfOn, r.hpfOn);
    EXPECT_EQ (plan.moves.size(), r.moves);
    EXPECT_DOUBLE_EQ (plan.mainHz, r.mainHz);
    EXPECT_DOUBLE_EQ (plan.mainDb, r.mainDb);
    EXPECT_EQ (plan.key, r.key);
    EXPECT_EQ (plan.wanted(), r.hpfOn || r.moves > 0);
}

// makeEqBand takes neither a boost nor an attenuation, so both are set afterwards. The band's own
// gain stays 0, and the move's size comes from boost less attenuation: 3 - 1 = 2 dB.
EqBand boosted (double hz, double boost, double atten)
{
    auto b = makeEqBand ("pultec", hz, 0.0);
    b.boostDb = boost;
    b.attenDb = atten;
    return b;
}

// A bell of -0.25 dB is too small to name and one at 15 Hz too low, so that plan's key is the bare
// "eq:". Between -3 dB at 300 Hz and +3 dB at 9000 Hz the first in the list is the main move. The
// key lists the moves in band order and not by size, and it holds both high-passes.
INSTANTIATE_TEST_SUITE_P (
    Rows, EqGoal,
    ::testing::Values (
        GoalRow { "lowShelfAloneOneMove", { makeEqBand ("low", 100, 3) }, false, 1, 100, 3, "eq:100:3.00;" },
        GoalRow { "boostThreeAttenuationOneIsTwo", { boosted (60, 3, 1) }, false, 1, 60, 2, "eq:60:2.00;" },
        GoalRow { "highPassLastWins", { makeEqBand ("hpf", 80, 0), makeEqBand ("hpf", 120, 0) }, true, 0, 0, 0, "eq:hpf80;hpf120;" },
        GoalRow { "smallMovesAndLowBandsLeftOut", { makeEqBand ("cut", 500, -0.25), makeEqBand ("cut", 15, -6) }, false, 0, 0, 0, "eq:" },
        GoalRow { "largestFirstOfEqual", { makeEqBand ("cut", 300, -3), makeEqBand ("air", 9000, 3), makeEqBand ("cut", 2000, -1) }, false, 3,
                  300, -3, "eq:300:-3.00;9000:3.00;2000:-1.00;" },
        GoalRow { "notANumberLeftOut", { makeEqBand ("cut", kNaN, -3), makeEqBand ("cut", 400, kNaN) }, false, 0, 0, 0, "eq:" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
tandel::rules::CompDecision decision (double ratio, double thr, double attack, double gr, bool active = true)
{
    tandel::rules::CompDecision d;
    d.active = active;
    d.ratio = ratio;
    d.thresholdDb = thr;
    d.attackMs = attack;
    // The same for all decisions built here; the caps test raises it to 150 and the knob text
    // shows it as "100".
    d.releaseMs = 100.0;
    d.targetGrDb = gr;
    return d;
}

TEST (Punch, PushedThirtyPointsAndPulledFifty)
{
    tandel::rules::PunchDrive drive;
    // Starts inactive on purpose: pushing the punch must also switch the compressor on.
    auto up = decision (2.0, -20.0, 30.0, 1.0, false);
    tandel::rules::applyPunch (up, 0.3, drive);
    EXPECT_TRUE (up.active);
    // The factor 1.42 is 1 + 1.4 x 0.3.
    EXPECT_NEAR (up.ratio, 2.0 * 1.42, 1e-12);
    EXPECT_NEAR (up.thresholdDb, -26.0, 1e-12);
    // Pushing shortens the attack, here from 30 to 15 ms.
    EXPECT_DOUBLE_EQ (up.attackMs, 15.0);
    EXPECT_NEAR (up.targetGrDb, 3.0, 1e-12);

    auto down = decision (1.2, -20.0, 10.0, 4.0);
    tandel::rules::applyPunch (down, -0.5, drive);
    EXPECT_DOUBLE_EQ (down.ratio, 1.0);   // 1.2 x 0.7 = 0.84, not below 1
    // Pulled by half, the wanted reduction of 4 dB becomes 2.
    EXPECT_DOUBLE_EQ (down.targetGrDb, 2.0);

    auto still = decision (4.0, -20.0, 10.0, 4.0);
    // A move of two points is too small to act on, and one that is not a number is ignored. Both
    // run on the same decision, so either one acting would show in the ratio.
    tandel::rules::applyPunch (still, 0.02, drive);
    tandel::rules::applyPunch (still, kNaN, drive);
    EXPECT_DOUBLE_EQ (still.ratio, 4.0);
}

TEST (Punch, TheMacroFromRatioAndReduction)
{
    EXPECT_DOUBLE_EQ (tandel::rules::punchDecided (decision (3.0, -20, 10, 4.0)), 64.0);
    // Ratio and reduction are both far out, and the macro stops at its end, 200.
    EXPECT_DOUBLE_EQ (tandel::rules::punchDecided (decision (20.0, -20, 10, 40.0)), 200.0);
    // The same ratio and reduction as the first check, but an inactive compressor has no punch.
    EXPECT_DOUBLE_EQ (tandel::rules::punchDecided (decision (3.0, -20, 10, 4.0, false)), 0.0);
}

TEST (Caps, ABusAtFourToOneRunsAtTwoPointTwo)
{
    auto d = decision (4.0, -20.0, 5.0, 6.0);
    // The ratio and the reduction have upper limits, attack and release lower ones. The decision
    // breaks all four, so each has to move.
    tandel::rules::CompCaps bus;
    bus.maxRatio = 2.2;
    bus.minAttackMs = 30.0;
    bus.minReleaseMs = 150.0;
    bus.maxGrDb = 2.5;
    tandel::rules::applyCaps (d, bus);
    EXPECT_DOUBLE_EQ (d.ratio, 2.2);
    EXPECT_DOUBLE_EQ (d.attackMs, 30.0);
    EXPECT_DOUBLE_EQ (d.releaseMs, 150.0);
    EXPECT_DOUBLE_EQ (d.targetGrDb, 2.5);

    // An inactive decision passes through unchanged, even with a ratio above the cap.
    auto off = decision (4.0, -20.0, 5.0, 6.0, false);
    tandel::rules::applyCaps (off, bus);
    EXPECT_DOUBLE_EQ (off.ratio, 4.0);
}

TEST (GiveBack, HeldAfterTwoReadingsWithinATenthCappedAtTwelve)
{
    // The arguments are the earlier and the newer reading. -900 is nowhere near 15, so there is no
    // steady value to hold.
    EXPECT_FALSE (tandel::rules::giveBackFromReadings (-900.0, 15.0));
    EXPECT_EQ (tandel::rules::giveBackFromReadings (15.0, 15.05), 12.0);
    // Of two readings that agree, the newer one is kept.
    EXPECT_EQ (tandel::rules::giveBackFromReadings (3.0, 3.05), 3.05);
    EXPECT_FALSE (tandel::rules::giveBackFromReadings (3.0, 3.2));
    // The readings agree but are negative; the give-back adds level or nothing, so it is held at
    // 0.
    EXPECT_EQ (tandel::rules::giveBackFromReadings (-0.5, -0.45), 0.0);
    EXPECT_FALSE (tandel::rules::giveBackFromReadings (3.0, kNaN));
}

TEST (HostedDynamics, CompressorAndDeEsserKnobTexts)
{
    // Four texts leave the decision: ratio, attack, release and threshold. The wanted reduction of
    // 3 dB is not among them.
    const auto c = tandel::rules::compTargets (decision (4.0, -18.25, 12.34, 3.0));
    ASSERT_EQ (c.size(), 4u);
    EXPECT_EQ (c[0].text, "4.0:1");
    EXPECT_EQ (c[1].text, "12.3");
    EXPECT_EQ (c[2].names, (std::vector<std::string> { "release", "rel" }));
    EXPECT_EQ (c[2].text, "100");
    EXPECT_EQ (c[3].names, (std::vector<std::string> { "threshold", "thresh", "thr" }));
    // -18.25 is exact in binary, so the tie rounds to the even digit and gives -18.2, not -18.3.
    EXPECT_EQ (c[3].text, "-18.2");

    tandel::rules::DeEssDecision d;
    d.frequencyHz = 6500.4;
    d.thresholdDb = -30.06;
    d.rangeDb = 4.0;
    d.ratio = 3.0;
    const auto t = tandel::rules::deEssTargets (d);
    ASSERT_EQ (t.size(), 4u);
    EXPECT_EQ (t[0].text, "6500");
    // -30.06 is no tie and rounds to the nearer tenth.
    EXPECT_EQ (t[1].text, "-30.1");
    EXPECT_EQ (t[2].text, "4.0");
    // The de-esser's ratio is a plain number, without the ":1" that the compressor's carries.
    EXPECT_EQ (t[3].text, "3.0");
}

//==============================================================================
TEST (Warmth, HeldSixtyAboveTheDecidedFiftyAddsConsoleAndTape)
{
    tandel::rules::SatDecision none;
    // A strip with no colours still shows 50, so the hand's moves are counted from there.
    EXPECT_DOUBLE_EQ (tandel::rules::warmthDecided (none), 50.0);
    // The hand at 110 stands 60 points over the decided 50, and those points are put on top of the
    // neutral 100.
    const double v = (110.0 - 50.0) / 100.0 * 100.0 + 100.0;   // 160
    EXPECT_DOUBLE_EQ (tandel::rules::warmthDrive (v), 4.0);
    // Works on a copy, so the decision without colours stays as it was.
    auto s = none;
    tandel::rules::coloursFromWarmth (s, v);
    EXPECT_TRUE (s.console);
    // The emulation was empty before, so switching the console on has to fill one in.
    EXPECT_EQ (s.consoleEmulation, "Neve");
    EXPECT_TRUE (s.tape);
    EXPECT_FALSE (s.tube);
    // Console and tape lift the macro 65 points over the bare 50; the last check of the next test
    // has the tube as well and reaches 140.
    EXPECT_DOUBLE_EQ (tandel::rules::warmthDecided (s), 115.0);
    // One digit for each colour, then the drive with three decimals. Console and tape are on and
    // the tube is off, so the 0 is the tube's.
    EXPECT_EQ (tandel::rules::satGoalKey (s, 1.0), "sat:110:1.000");
}

TEST (Warmth, PulledToFortyDrivesLessAndAddsNothing)
{
    tandel::rules::SatDecision s;
    s.tape = true;
    // Below the neutral 100 the drive is the macro over 100, so it weakens the saturation that is
    // there.
    EXPECT_DOUBLE_EQ (tandel::rules::warmthDrive (40.0), 0.4);
    // A pull adds no colour of its own.
    tandel::rules::coloursFromWarmth (s, 40.0);
    EXPECT_FALSE (s.console);
    EXPECT_FALSE (s.tube);
    // A drive below zero would turn the signal over; it stops at 0.
    EXPECT_DOUBLE_EQ (tandel::rules::warmthDrive (-50.0), 0.0);
    // Not-a-number falls back to 1, the drive that changes nothing.
    EXPECT_DOUBLE_EQ (tandel::rules::warmthDrive (kNaN), 1.0);
    tandel::rules::SatDecision all;
    all.tape = all.tube = all.console = true;
    EXPECT_DOUBLE_EQ (tandel::rules::warmthDecided (all), 140.0);
}

TEST (Warmth, AnOwnConsoleKeepsItsEmulation)
{
    tandel::rules::SatDecision s;
    // The console itself is still off; just its emulation is named.
    s.consoleEmulation = "SSL";
    // 170 is high enough for the tube too, which 160 in the first warmth test was not.
    tandel::rules::coloursFromWarmth (s, 170.0);
    EXPECT_TRUE (s.console && s.tape && s.tube);
    // The fill-in applies to an empty name; one already chosen must survive the console being
    // switched on.
    EXPECT_EQ (s.consoleEmulation, "SSL");
}

} // namespace
