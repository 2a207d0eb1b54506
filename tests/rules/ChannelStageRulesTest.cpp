// A strip's channel stages as tables of edge rows: the rider's one-time switch and ranges, the
// vocal catch and crush, the doubler and its bloom, the harmonic duck, mid/side, the clean-up's
// instrument table and repairs, the transient switch, the tempo source and the kick duck.

#include "rules/ChannelStageRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace
{
namespace ch = tandel::rules::channel;

// Builds a rulebook from JSON text. Some row structs have a member of the same name, so their
// tests write book (r.book): this function applied to the row's text.
tandel::Rulebook book (const std::string& json) { return tandel::Rulebook::fromString (json, "t"); }

// Input for the rows where a value is not a number. NaN equals nothing, itself included, so a
// result that let it through would also fail the equality checks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

//==============================================================================
struct SwitchRow
{
    const char* name;
    // The arguments of riderOneTimeSwitch in its own order. Rows fill them by position, and as all
    // of them are bool, the compiler cannot notice two that are swapped.
    bool already, settled, vocal, stacked, bus, touched, riderOn, amountHeld;
    // True when the one chance is used up, even if nothing is written: a lead whose rider is
    // already on latches without a write. A strip that has not settled does not latch, so its
    // decision stays open.
    bool latch;
    float write;   ///< -1: no write
};
// Printed with a failing row. The names hold spaces and colons, which test names may not, so the
// table has no name generator and its tests are numbered.
std::ostream& operator<< (std::ostream& os, const SwitchRow& r) { return os << r.name; }
class RiderSwitchRows : public ::testing::TestWithParam<SwitchRow> {};

TEST_P (RiderSwitchRows, OnceAndOnlyWhereItBelongs)
{
    const auto& r = GetParam();
    const auto s = ch::riderOneTimeSwitch (r.already, r.settled, r.vocal, r.stacked, r.bus, r.touched, r.riderOn, r.amountHeld);
    EXPECT_EQ (s.latch, r.latch);
    // A written value is 0 or 1, which leaves negative numbers free to mark the rows that expect
    // no write.
    if (r.write < 0.0f)
        EXPECT_FALSE (s.write.has_value());
    else
    {
        // The assert must end the test before the optional is read, because dereferencing an empty
        // one is undefined.
        ASSERT_TRUE (s.write.has_value());
        EXPECT_EQ (*s.write, r.write);
    }
}

// Four conditions give neither latch nor write: already done, not settled, not a vocal, a bus
// strip. Past them a lone vocal turns the rider on and a stacked one turns it off. A user who
// touched the toggle, or who holds the amount on a stacked strip, keeps the present state: the
// switch latches but writes nothing.
INSTANTIATE_TEST_SUITE_P (Table, RiderSwitchRows, ::testing::Values (
    SwitchRow { "lone lead vocal switches on", false, true, true, false, false, false, false, false, true, 1.0f },
    SwitchRow { "lone lead already on: latch only", false, true, true, false, false, false, true, false, true, -1.0f },
    SwitchRow { "fourth of four switches off", false, true, true, true, false, false, true, false, true, 0.0f },
    SwitchRow { "stacked with the amount held stays", false, true, true, true, false, false, true, true, true, -1.0f },
    SwitchRow { "user toggled first keeps it (lone)", false, true, true, false, false, true, false, false, true, -1.0f },
    SwitchRow { "user toggled first keeps it (stacked)", false, true, true, true, false, true, true, false, true, -1.0f },
    SwitchRow { "a bus vocal is left alone", false, true, true, false, true, false, false, false, false, -1.0f },
    SwitchRow { "not settled yet", false, false, true, false, false, false, false, false, false, -1.0f },
    SwitchRow { "not a vocal", false, true, false, false, false, false, false, false, false, -1.0f },
    SwitchRow { "once only", true, true, true, false, false, false, false, false, false, -1.0f }));

//==============================================================================
struct RangeRow
{
    const char* name;
    const char* book;
    // With no rider keys in the book, this alone decides between 4/3 dB and nothing.
    bool on;
    double up, down;
};
std::ostream& operator<< (std::ostream& os, const RangeRow& r) { return os << r.name; }
class RiderRangeRows : public ::testing::TestWithParam<RangeRow> {};

TEST_P (RiderRangeRows, BookAndDefaults)
{
    const auto& r = GetParam();
    const auto g = ch::riderBookRanges (book (r.book), r.on);
    EXPECT_DOUBLE_EQ (g.upDb, r.up);
    EXPECT_DOUBLE_EQ (g.downDb, r.down);
}

// The 4/3 defaults need both keys to be absent. Up 0 alone therefore gives 0/0 and not 0/3, and
// the text "9" does not bring the defaults back: the key is there, but its value counts as 0.
INSTANTIATE_TEST_SUITE_P (Table, RiderRangeRows, ::testing::Values (
    RangeRow { "no keys, on: 4/3", R"({"gain":{}})", true, 4.0, 3.0 },
    RangeRow { "no gain section, on: 4/3", R"({})", true, 4.0, 3.0 },
    RangeRow { "no keys, off: nothing", R"({"gain":{}})", false, 0.0, 0.0 },
    RangeRow { "up 0 alone: no ride", R"({"gain":{"rider_up_db":0}})", true, 0.0, 0.0 },
    RangeRow { "book's own", R"({"gain":{"rider_up_db":5,"rider_down_db":2}})", true, 5.0, 2.0 },
    RangeRow { "a text is not a number", R"({"gain":{"rider_up_db":"9"}})", true, 0.0, 0.0 }));

// The arguments are the down range, the up range it belongs to and the new up range. The result is
// the new up range times down / up, so 3 under 4 becomes 8 x 3 / 4 = 6 under 8.
TEST (RiderKnob, HeldAmountKeepsTheDownRatio)
{
    // "riderAmt" at 100 shows half of 8 dB: 4 up, 3 down; at 200: 8 up and 6 down.
    EXPECT_DOUBLE_EQ (ch::riderDownKeepingRatio (3.0, 4.0, 4.0), 3.0);
    EXPECT_DOUBLE_EQ (ch::riderDownKeepingRatio (3.0, 4.0, 8.0), 6.0);
    // From no up range the ratio is 0.75.
    EXPECT_DOUBLE_EQ (ch::riderDownKeepingRatio (0.0, 0.0, 8.0), 6.0);
}

struct RideRow
{
    const char* name;
    ch::RiderInputs in;
    // False does not blank the other results: the reference and the ranges are worked out all the
    // same, so the row where the hand owns the level still expects -22 dB and 4/3.
    bool rides;
    float reference, up, down;
};
std::ostream& operator<< (std::ostream& os, const RideRow& r) { return os << r.name; }
class RiderRideRows : public ::testing::TestWithParam<RideRow> {};

TEST_P (RiderRideRows, RidesAroundTheRightLevel)
{
    const auto& r = GetParam();
    // The target of -20 dB is used only by the row that knows neither an average nor a loudest
    // level. The gate must come through as -48 dB in each row.
    const auto s = ch::riderSettings (book (R"({"gain":{"target_rms_dbfs":-20,"rider_gate_db":-48}})"), r.in);
    EXPECT_EQ (s.rides, r.rides);
    EXPECT_FLOAT_EQ (s.referenceDb, r.reference);
    EXPECT_FLOAT_EQ (s.upDb, r.up);
    EXPECT_FLOAT_EQ (s.downDb, r.down);
    EXPECT_FLOAT_EQ (s.gateDb, -48.0f);
}

// Fills the inputs by position so that a row fits on one line. A level of -120 dB means that none
// is known. `hand` stops the ride, whereas handAmt only shifts the level it rides around.
ch::RiderInputs rider (bool on, bool settled, bool hand, double up, double down, double avg, double loud, double file,
                       double handAmt)
{
    ch::RiderInputs in;
    in.on = on; in.settled = settled; in.handLevel = hand; in.upDb = up; in.downDb = down;
    in.mapAvgDb = avg; in.mapLoudDb = loud; in.fileGainDb = file; in.handAmountDb = handAmt;
    return in;
}

// The reference starts from the average level, then the loudest, then the book's target, and the
// rows add file gain or the hand's offset to it: -22 + 2 = -20, -20 + 3 = -17, -22 + 2.5 = -19.5.
// Each range is held at 36 dB separately, so 80/40 becomes 36/36 and loses its ratio. NaN ranges
// become 0, which leaves nothing to ride.
INSTANTIATE_TEST_SUITE_P (Table, RiderRideRows, ::testing::Values (
    RideRow { "average level first", rider (true, true, false, 4, 3, -22, -15, 2, 0), true, -20.0f, 4.0f, 3.0f },
    RideRow { "loudest when no average", rider (true, true, false, 4, 3, -120, -15, 0, 0), true, -15.0f, 4.0f, 3.0f },
    RideRow { "book target plus file gain when nothing known", rider (true, true, false, 4, 3, -120, -120, 3, 0), true, -17.0f, 4.0f, 3.0f },
    RideRow { "the hand's offset moves the reference", rider (true, true, false, 4, 3, -22, -120, 0, 2.5), true, -19.5f, 4.0f, 3.0f },
    RideRow { "36 dB cap", rider (true, true, false, 80, 40, -22, -120, 0, 0), true, -22.0f, 36.0f, 36.0f },
    RideRow { "hand owns the level", rider (true, true, true, 4, 3, -22, -120, 0, 0), false, -22.0f, 4.0f, 3.0f },
    RideRow { "not settled", rider (true, false, false, 4, 3, -22, -120, 0, 0), false, -22.0f, 4.0f, 3.0f },
    RideRow { "no range", rider (true, true, false, 0, 0, -22, -120, 0, 0), false, -22.0f, 0.0f, 0.0f },
    RideRow { "NaN ranges ride nothing", rider (true, true, false, kNaN, kNaN, -22, -120, 0, 0), false, -22.0f, 0.0f, 0.0f }));

//==============================================================================
TEST (VocalCatch, DefaultsWithTheKeyAndNoObject)
{
    // The compression section exists but holds no settings for the catch, so the numbers checked
    // below are defaults.
    const auto d = ch::vocalCatch (book (R"({"compression":{},"seld_moves_for_plugin":{"vocal_multistage_comp":true}})"), true, -20.0);
    EXPECT_TRUE (d.active);
    EXPECT_DOUBLE_EQ (d.ratio, 4.0);
    EXPECT_DOUBLE_EQ (d.attackMs, 1.0);
    EXPECT_DOUBLE_EQ (d.releaseMs, 60.0);
    EXPECT_DOUBLE_EQ (d.targetGrDb, 3.0);
    EXPECT_DOUBLE_EQ (d.mixPct, 100.0);
    // 1 dB above the -20 dB passed in.
    EXPECT_DOUBLE_EQ (d.thresholdDb, -19.0);
}

// Each line takes away one of three conditions and keeps the other two: the compression section,
// the vocal_multistage_comp key, and the flag passed as second argument. An empty compression
// object is enough for the first.
TEST (VocalCatch, NoCompressionSectionNeverCatches)
{
    EXPECT_FALSE (ch::vocalCatch (book (R"({"seld_moves_for_plugin":{"vocal_multistage_comp":true}})"), true, -20.0).active);
    EXPECT_FALSE (ch::vocalCatch (book (R"({"compression":{},"seld_moves_for_plugin":{}})"), true, -20.0).active);
    EXPECT_FALSE (ch::vocalCatch (book (R"({"compression":{},"seld_moves_for_plugin":{"vocal_multistage_comp":1}})"), false, -20.0).active);
}

struct CrushRow
{
    const char* name;
    const char* crush;   ///< the JSON text of "vocal_parallel_crush", or null for none
    bool vocal, settled, adv;
    bool active;
    // Compared only in active rows; the zeros in the other rows are fillers, not expected results.
    double ratio, mix, threshold;
};
std::ostream& operator<< (std::ostream& os, const CrushRow& r) { return os << r.name; }
class CrushRows : public ::testing::TestWithParam<CrushRow> {};

TEST_P (CrushRows, OnlyANonEmptyRecipeOnASettledVocal)
{
    const auto& r = GetParam();
    // A null pointer leaves the key out, while the text "null" writes a JSON null, so both ways of
    // having no recipe are covered.
    const std::string text = r.crush != nullptr ? std::string (R"({"compression":{"vocal_parallel_crush":)") + r.crush + "}}"
                                                : std::string (R"({"compression":{}})");
    const auto d = ch::parallelCrush (book (text), r.vocal, r.settled, r.adv, -20.0);
    EXPECT_EQ (d.active, r.active);
    if (r.active)
    {
        EXPECT_DOUBLE_EQ (d.ratio, r.ratio);
        EXPECT_DOUBLE_EQ (d.mixPct, r.mix);
        EXPECT_DOUBLE_EQ (d.thresholdDb, r.threshold);
    }
}

// An empty object or list is off, but the bare number 1 is on and, having no settings, gives the
// defaults: ratio 8, 22 % mix and a threshold 4 dB under the level, -20 - 4 = -24. A
// threshold_under_rms of 6 makes it -26. The last three rows each drop one of the flags, and each
// one alone is enough to switch the crush off.
INSTANTIATE_TEST_SUITE_P (Table, CrushRows, ::testing::Values (
    CrushRow { "empty object is off", "{}", true, true, true, false, 0, 0, 0 },
    CrushRow { "empty list is off", "[]", true, true, true, false, 0, 0, 0 },
    CrushRow { "null is off", "null", true, true, true, false, 0, 0, 0 },
    CrushRow { "a number: every default", "1", true, true, true, true, 8.0, 22.0, -24.0 },
    CrushRow { "object numbers", R"({"ratio":5,"mix_pct":30,"threshold_under_rms":6})", true, true, true, true, 5.0, 30.0, -26.0 },
    CrushRow { "missing", nullptr, true, true, true, false, 0, 0, 0 },
    CrushRow { "waits to settle", "1", true, false, true, false, 0, 0, 0 },
    CrushRow { "waits for advParallel", "1", true, true, false, false, 0, 0, 0 },
    CrushRow { "not a vocal", "1", false, true, true, false, 0, 0, 0 }));

//==============================================================================
TEST (Doubler, LeadDefaults)
{
    // An empty book, and false for a lead, so the values below are built-in defaults. Wet, depth
    // and rate go into doublerSettings as separate arguments, which lets a caller pass others than
    // the book's, as the next test does with the wet.
    const auto b = ch::doublerBook (book ("{}"), false);
    const auto s = ch::doublerSettings (true, b.wet, b.depthMs, b.rateHz, b, 48000.0);
    EXPECT_FLOAT_EQ (s.wet, 0.22f);
    // One millisecond is 48 samples at 48 kHz: 1.8 ms becomes 86.4 samples, and the delays below
    // become 576 and 912.
    EXPECT_FLOAT_EQ (s.depthSamples, 1.8f * 48.0f);
    EXPECT_FLOAT_EQ (s.rateHz, 1.5f);
    EXPECT_FLOAT_EQ (s.delayLeftSamples, 12.0f * 48.0f);
    EXPECT_FLOAT_EQ (s.delayRightSamples, 19.0f * 48.0f);
    // The coefficient of a one-pole filter at 200 Hz: 1 - exp (-0.02618), about 0.0258.
    EXPECT_NEAR (s.hpfCoeff, 1.0 - std::exp (-2.0 * M_PI * 200.0 / 48000.0), 1e-7);
    EXPECT_FLOAT_EQ (s.dryComp, 0.5f);
}

TEST (Doubler, BackingWetAndHighPassOff)
{
    // True picks the backing values, whose default wet is 0.35 and not the lead's 0.22. The delay,
    // rate and depth given here are out of range, and the settings must bring them back to 1 ms,
    // 20 Hz and 0.
    const auto b = ch::doublerBook (book (R"({"vocal_width":{"backing":{"hpf_hz":1,"delay_l_ms":0,"rate_hz":99,"depth_ms":-3}}})"), true);
    EXPECT_DOUBLE_EQ (b.wet, 0.35);
    const auto s = ch::doublerSettings (true, 2.0, b.depthMs, b.rateHz, b, 48000.0);
    // A high-pass at 1 Hz counts as none: the coefficient is exactly 0, not the roughly 0.00013
    // that the formula gives for 1 Hz.
    EXPECT_FLOAT_EQ (s.hpfCoeff, 0.0f);
    EXPECT_FLOAT_EQ (s.delayLeftSamples, 48.0f);   // at least 1 ms
    EXPECT_FLOAT_EQ (s.rateHz, 20.0f);
    EXPECT_FLOAT_EQ (s.depthSamples, 0.0f);
    EXPECT_FLOAT_EQ (s.wet, 1.5f);
    EXPECT_FLOAT_EQ (ch::doublerSettings (true, -1.0, 1, 1, b, 48000.0).wet, 0.0f);
    // NaN fails every ordered comparison, so a limit built on comparisons alone could pass it on;
    // it must come out as 0.
    EXPECT_FLOAT_EQ (ch::doublerSettings (true, kNaN, 1, 1, b, 48000.0).wet, 0.0f);
}

TEST (Doubler, ChorusBloomNeedsEverySwitch)
{
    // An empty object is enough to allow the bloom, unlike the parallel crush and the harmonic
    // duck, where an empty object means off. The number 3 in the same place is not an object and
    // gives nothing.
    const auto b = book (R"({"automation":{"bv_chorus":{}}})");
    EXPECT_TRUE (ch::chorusBloom (b, true, true, true).has_value());
    EXPECT_FALSE (ch::chorusBloom (b, false, true, true).has_value());
    EXPECT_FALSE (ch::chorusBloom (b, true, false, true).has_value());
    EXPECT_FALSE (ch::chorusBloom (b, true, true, false).has_value());
    EXPECT_FALSE (ch::chorusBloom (book (R"({"automation":{"bv_chorus":3}})"), true, true, true).has_value());
    // Both names hold "vocals", so that word alone does not make a backing voice.
    EXPECT_TRUE (ch::isBackingGroup ("choir vocals"));
    EXPECT_FALSE (ch::isBackingGroup ("lead vocals"));
}

//==============================================================================
TEST (HarmonicDuck, SignDroppedHiRaisedRangesHeld)
{
    // `hi` is below `lo` on purpose: the settings must raise it to 0.12, which is 0.02 above `lo`.
    // The centre of 20000 Hz must come down to 8000.
    const auto b = ch::harmonicDuckBook (book (R"({"harmonic_duck":{"dip_db":3,"lo":0.1,"hi":0.05,"hz":20000}})"));
    EXPECT_TRUE (b.present);
    EXPECT_DOUBLE_EQ (b.depthDb, 3.0);
    const auto s = ch::harmonicDuckSettings (true, b.depthDb, b);
    EXPECT_TRUE (s.on);
    // The depth is a positive number of dB and the gain is its negative; a depth of 80 further
    // down is held at a cut of 36 dB.
    EXPECT_FLOAT_EQ (s.gainDb, -3.0f);
    EXPECT_FLOAT_EQ (s.hi, 0.12f);
    EXPECT_FLOAT_EQ (s.centreHz, 8000.0f);
    EXPECT_FLOAT_EQ (ch::harmonicDuckSettings (true, 80.0, b).gainDb, -36.0f);
    // The object is present and the switch is on, so only the tiny depth can turn this duck off.
    EXPECT_FALSE (ch::harmonicDuckSettings (true, 0.005, b).on);
}

TEST (HarmonicDuck, NoObjectMeansNoDuckButTheDepthStillShows)
{
    // The depth reads as 2.5 dB even without the object, so `present`, not the depth, tells
    // whether the book asks for a duck. An empty object counts as absent too.
    const auto b = ch::harmonicDuckBook (book ("{}"));
    EXPECT_FALSE (b.present);
    EXPECT_DOUBLE_EQ (b.depthDb, 2.5);
    EXPECT_FALSE (ch::harmonicDuckBook (book (R"({"harmonic_duck":{}})")).present);
}

//==============================================================================
struct MsRow
{
    const char* name;
    const char* book;
    const char* instrument;
    bool mono;
    // In percent. The side gain is this divided by 100 and held at 4, so 130 % gives 1.3, and 500
    // % gives 4 instead of 5.
    double width;
    // A master ignores its width and the book's fold unless the book has mixbus_extras: 150 %
    // gives a side gain of 1 without that key and 1.5 with it.
    bool master;
    bool monoOn;
    // Expected even where the fold is off. In the 100 % row it is 200 Hz, because the Mono setting
    // raises the book's 150.
    float monoHz;
    bool airOn;
    float sideGain;
    // Not the same as a side gain other than 1: at 102 % the gain is 1.02 but the width is off,
    // and at 103 % it is on. Code that looks at the gain alone would get the 102 % row wrong.
    bool widthOn;
};
std::ostream& operator<< (std::ostream& os, const MsRow& r) { return os << r.name; }
class MidSideRows : public ::testing::TestWithParam<MsRow> {};

TEST_P (MidSideRows, FoldAirAndWidth)
{
    const auto& r = GetParam();
    ch::MidSideInputs in;
    in.instrument = r.instrument;
    in.hubMono = r.mono;
    in.widthPct = r.width;
    in.master = r.master;
    const auto s = ch::midSideSettings (book (r.book), in);
    EXPECT_EQ (s.monoOn, r.monoOn);
    EXPECT_FLOAT_EQ (s.monoHz, r.monoHz);
    EXPECT_EQ (s.airOn, r.airOn);
    EXPECT_FLOAT_EQ (s.sideGain, r.sideGain);
    EXPECT_EQ (s.widthOn, r.widthOn);
}

// A fold needs both the mono_low_below_hz key and a widened strip: the key does nothing at 100 %,
// and 500 % without the key does not fold. The fold frequency is at least 40 Hz, so a book value
// of 20 is raised. Pad air needs a pad as well as the pad_mid_side key, for which the plain number
// 1 is enough; a piano with the same book gets none.
INSTANTIATE_TEST_SUITE_P (Table, MidSideRows, ::testing::Values (
    MsRow { "100 % never folded", R"({"stereo":{"mono_low_below_hz":150}})", "guitar", true, 100.0, false, false, 200.0f, false, 1.0f, false },
    MsRow { "20 Hz folds at 40", R"({"stereo":{"mono_low_below_hz":20}})", "guitar", false, 130.0, false, true, 40.0f, false, 1.3f, true },
    MsRow { "Mono raises to the lock", R"({"stereo":{"mono_low_below_hz":80}})", "guitar", true, 130.0, false, true, 200.0f, false, 1.3f, true },
    MsRow { "500 % is 4", R"({})", "guitar", false, 500.0, false, false, 40.0f, false, 4.0f, true },
    MsRow { "102 % unchanged", R"({})", "guitar", false, 102.0, false, false, 40.0f, false, 1.02f, false },
    MsRow { "103 % active", R"({})", "guitar", false, 103.0, false, false, 40.0f, false, 1.03f, true },
    MsRow { "pad air without its object", R"({"seld_moves_for_plugin":{"pad_mid_side":1}})", "pad", false, 100.0, false, false, 40.0f, true, 1.0f, false },
    MsRow { "not a pad", R"({"seld_moves_for_plugin":{"pad_mid_side":1}})", "piano", false, 100.0, false, false, 40.0f, false, 1.0f, false },
    MsRow { "master stays neutral", R"({"stereo":{"mono_low_below_hz":100}})", "unknown", false, 150.0, true, false, 90.0f, false, 1.0f, false },
    MsRow { "master with extras follows", R"({"seld_moves_for_plugin":{"mixbus_extras":{}},"stereo":{"mono_low_below_hz":100}})", "unknown", false, 150.0, true, true, 100.0f, false, 1.5f, true }));

//==============================================================================
struct FreqRow
{
    const char* instrument;
    bool vocal;
    double mud, harsh;
};
std::ostream& operator<< (std::ostream& os, const FreqRow& r) { return os << r.instrument; }
class CleanupTable : public ::testing::TestWithParam<FreqRow> {};

TEST_P (CleanupTable, MudAndHarshByInstrument)
{
    const auto& r = GetParam();
    // The book values 310 and 5100 differ from the numbers the table uses itself, so each expected
    // value shows which of the two sources won.
    const auto f = ch::cleanupFrequencies (r.instrument, r.vocal, 310.0, 5100.0);
    EXPECT_DOUBLE_EQ (f.mudHz, r.mud);
    EXPECT_DOUBLE_EQ (f.harshHz, r.harsh);
}

// Mud and harsh are chosen separately: toms have their own mud of 450 Hz but take the book's
// harsh, and a tambourine does the reverse. Hi-hat, overheads and ride cymbal have both, and
// strings have neither.
INSTANTIATE_TEST_SUITE_P (Table, CleanupTable, ::testing::Values (
    FreqRow { "hi-hat", false, 800, 9000 }, FreqRow { "overheads", false, 800, 9000 },
    FreqRow { "ride cymbal", false, 800, 9000 }, FreqRow { "toms", false, 450, 5100 },
    FreqRow { "snare", false, 450, 7000 }, FreqRow { "shaker", false, 450, 7000 },
    FreqRow { "congas", false, 450, 5100 }, FreqRow { "tambourine", false, 310, 7000 },
    FreqRow { "kick", false, 250, 5100 }, FreqRow { "sub bass", false, 250, 5100 },
    FreqRow { "808", false, 250, 5100 }, FreqRow { "acoustic guitar", false, 350, 5100 },
    FreqRow { "piano", false, 350, 5100 }, FreqRow { "harmonica", false, 350, 5100 },
    FreqRow { "strings", false, 310, 5100 }, FreqRow { "lead vocals", true, 310, 5100 },
    // A voice takes the book's even with a name from the table.
    FreqRow { "bass vocals", true, 310, 5100 }));

struct CleanRow
{
    const char* name;
    const char* book;
    const char* instrument;
    bool vocal, bus, cleanVocal, cleanTrack, stageLive;
    // No value means that the amount was not set by hand, and then knobDb counts. A value of 0 is
    // a real setting: it switches the clean-up off although the knob stands at 14 dB.
    std::optional<double> handPct;
    double knobDb;
    bool enabled, lookAhead;
    // A linear level, not dB: 0.501187 is 10^(-6/20), the default of -6 dB, and a threshold held
    // at -24 dB gives 0.0630957.
    float threshold;
    // In samples: 10 ms x 48 = 480. A fade of 0.05 ms would be 2.4 samples but counts as none.
    int fade;
};
std::ostream& operator<< (std::ostream& os, const CleanRow& r) { return os << r.name; }
class CleanupRows : public ::testing::TestWithParam<CleanRow> {};

TEST_P (CleanupRows, SwitchesAndRepairs)
{
    const auto& r = GetParam();
    const auto b = book (r.book);
    ch::CleanupInputs in;
    in.instrument = r.instrument;
    in.vocal = r.vocal;
    in.busStrip = r.bus;
    in.cleanVocal = r.cleanVocal;
    in.cleanTrack = r.cleanTrack;
    in.stageLive = r.stageLive;
    // The reduction has to be set first, because the amount on the next line is worked out from
    // it.
    in.reductionDb = ch::cleanupReductionDb (b);
    in.amount = ch::cleanupAmount (in.reductionDb, r.handPct, r.knobDb);
    in.sampleRate = 48000.0;
    const auto s = ch::cleanupSettings (b, in);
    EXPECT_EQ (s.enabled, r.enabled);
    // Does not follow `enabled`: rows that are switched off still expect look-ahead to be allowed,
    // and only the live stage row forbids it.
    EXPECT_EQ (s.lookAheadAllowed, r.lookAhead);
    EXPECT_NEAR (s.deharshThreshold, r.threshold, 1e-6);
    EXPECT_EQ (s.fadeSamples, r.fade);
}

// A vocal listens to cleanVocal and ignores cleanTrack, while a guitar is switched by cleanTrack.
// A bus strip stays off even with both switches on. An amount of zero, from the knob or by hand,
// overrides a switch that is on.
INSTANTIATE_TEST_SUITE_P (Table, CleanupRows, ::testing::Values (
    CleanRow { "a vocal by cleanVocal", "{}", "lead vocals", true, false, true, false, false, std::nullopt, 14.0, true, true, 0.501187f, 0 },
    CleanRow { "a vocal ignores cleanTrack", "{}", "lead vocals", true, false, false, true, false, std::nullopt, 14.0, false, true, 0.501187f, 0 },
    CleanRow { "a guitar by cleanTrack", "{}", "guitar", false, false, false, true, false, std::nullopt, 14.0, true, true, 0.501187f, 0 },
    CleanRow { "a bus never", "{}", "unknown", false, true, true, true, false, std::nullopt, 14.0, false, true, 0.501187f, 0 },
    CleanRow { "cleanAmt 0 switches off", "{}", "lead vocals", true, false, true, false, false, std::nullopt, 0.0, false, true, 0.501187f, 0 },
    CleanRow { "hand 0 % switches off", "{}", "lead vocals", true, false, true, false, false, 0.0, 14.0, false, true, 0.501187f, 0 },
    CleanRow { "live stage: no look-ahead", "{}", "lead vocals", true, false, true, false, true, std::nullopt, 14.0, true, false, 0.501187f, 0 },
    CleanRow { "-40 threshold held at -24", R"({"vocal_cleanup":{"deharsh_threshold_db":-40}})", "lead vocals", true, false, true, false, false, std::nullopt, 14.0, true, true, 0.0630957f, 0 },
    CleanRow { "0.05 ms is no fade", R"({"vocal_cleanup":{"edit_fade_ms":0.05}})", "lead vocals", true, false, true, false, false, std::nullopt, 14.0, true, true, 0.501187f, 0 },
    CleanRow { "10 ms fade", R"({"vocal_cleanup":{"edit_fade_ms":10}})", "lead vocals", true, false, true, false, false, std::nullopt, 14.0, true, true, 0.501187f, 480 }));

TEST (Cleanup, HandAmountScalesAndRepairsFollow)
{
    const auto b = book (R"({"vocal_cleanup":{"denoise":{"reduction_db":10},"demud":{"cut_db":2}}})");
    // 200 % of 10 dB is 20 dB, with a scale of 2. The knob value of 0 has no effect here, because
    // a hand percentage takes its place.
    const auto a = ch::cleanupAmount (10.0, 200.0, 0.0);
    EXPECT_DOUBLE_EQ (a.amountDb, 20.0);
    EXPECT_DOUBLE_EQ (a.scale, 2.0);
    ch::CleanupInputs in;
    in.instrument = "lead vocals";
    in.vocal = in.cleanVocal = true;
    in.reductionDb = 10.0;
    in.amount = a;
    // Depth weighs the denoise reduction but not the mud cut, which is 2 x 2 = 4 dB with no factor
    // of 0.5.
    in.depth = 0.5;
    in.sampleRate = 48000.0;
    const auto s = ch::cleanupSettings (b, in);
    EXPECT_FLOAT_EQ (s.reductionDb, 10.0f);    // 0.5 x 10 x 2
    EXPECT_FLOAT_EQ (s.mudCutDb, 4.0f);
    EXPECT_FLOAT_EQ (s.deplosiveStrength, 1.0f);   // 0.6 x 2, held at 1
    EXPECT_TRUE (s.deplosiveOn);
    EXPECT_FALSE (s.levelStage);
    in.vocal = false;
    // Once the strip is no vocal, cleanTrack is the switch that keeps the clean-up on, so the
    // missing de-plosive comes from the strip not being a voice.
    in.cleanTrack = true;
    EXPECT_FALSE (ch::cleanupSettings (b, in).deplosiveOn);
}

//==============================================================================
TEST (Transient, AVocalWithCleanVocalIsSharpenedByEightAtLeast)
{
    // Starts inactive and with a softening attack, so the test shows both being overridden: the
    // stage turns on, and -20 is raised to 8.
    tandel::rules::TransientDecision off;
    off.active = false;
    off.attack = -20.0;
    const auto d = ch::transientSwitched (off, true, true, true);
    EXPECT_TRUE (d.active);
    EXPECT_DOUBLE_EQ (d.attack, 8.0);
    // The first flag decides over the other two: without it even the active decision from above is
    // switched off.
    EXPECT_FALSE (ch::transientSwitched (d, false, true, true).active);
    auto big = off;
    // 15 is above 8 already and must stay, which makes 8 a lower limit and not a fixed value.
    big.attack = 15.0;
    EXPECT_DOUBLE_EQ (ch::transientSwitched (big, true, true, true).attack, 15.0);
}

TEST (Transient, SmallAttacksAndBusesAreOff)
{
    tandel::rules::TransientDecision d;
    d.active = true;
    d.attack = 0.04;
    EXPECT_FALSE (ch::transientFinal (d, false).active);
    // The limit works on the magnitude: 0.04 is off but -0.05 is on, so a softening attack counts
    // as much as a sharpening one.
    d.attack = -0.05;
    EXPECT_TRUE (ch::transientFinal (d, false).active);
    // The attack is the one that was just accepted, so the bus flag alone turns this off.
    EXPECT_FALSE (ch::transientFinal (d, true).active);
    d.attack = kNaN;
    EXPECT_FALSE (ch::transientFinal (d, false).active);
}

struct TempoRow
{
    // 0 takes the host and falls back to the detected tempo, 1 takes the host alone, 2 takes the
    // detected tempo and falls back to the host, and 3 takes the manual value.
    int source;
    // A tempo of 0 means unknown, and a NaN host is treated the same way. The manual value is not
    // a fallback: source 0 with neither tempo known gives 0 although 90 is set.
    double host, detected, manual, expected;
};
std::ostream& operator<< (std::ostream& os, const TempoRow& r) { return os << "src " << r.source << " host " << r.host << " det " << r.detected; }
class TempoRows : public ::testing::TestWithParam<TempoRow> {};

TEST_P (TempoRows, SourceTable)
{
    const auto& r = GetParam();
    EXPECT_DOUBLE_EQ (ch::activeTempo (r.source, r.host, r.detected, r.manual), r.expected);
}

INSTANTIATE_TEST_SUITE_P (Table, TempoRows, ::testing::Values (
    TempoRow { 0, 128, 100, 90, 128 }, TempoRow { 0, 0, 100, 90, 100 }, TempoRow { 0, 0, 0, 90, 0 },
    TempoRow { 1, 0, 100, 90, 0 }, TempoRow { 1, 128, 100, 90, 128 },
    TempoRow { 2, 128, 100, 90, 100 }, TempoRow { 2, 128, 0, 90, 128 },
    TempoRow { 3, 128, 100, 90, 90 }, TempoRow { 0, kNaN, 100, 90, 100 }));

//==============================================================================
struct DuckRow
{
    const char* name;
    const char* book;
    // In dB. The depth is 1 - 10^(-gr/20), so 6 dB gives about 0.4988 and 3 dB about 0.2921.
    double gr;
    bool bass;
    // Half a beat lasts 30000 / bpm milliseconds, 250 at 120 BPM. With no tempo the release is 750
    // ms. The tempo is held at 300, so 1000 BPM gives 100 ms and not 30.
    double bpm;
    // A duck that is off still gets its release and depth, so those rows repeat 250 ms and
    // 0.498812; only the NaN row expects a depth of 0.
    bool on;
    float releaseMs;
    float depth;
};
std::ostream& operator<< (std::ostream& os, const DuckRow& r) { return os << r.name; }
class KickDuckRows : public ::testing::TestWithParam<DuckRow> {};

TEST_P (KickDuckRows, HalfABeatAndTheDepth)
{
    const auto& r = GetParam();
    const auto s = ch::kickDuckSettings (book (r.book), r.gr, r.bass, r.bpm, 48000.0);
    EXPECT_EQ (s.on, r.on);
    EXPECT_FLOAT_EQ (s.releaseMs, r.releaseMs);
    EXPECT_NEAR (s.depth, r.depth, 1e-6);
    // The factor per sample of an exponential decay: 250 ms is 12000 samples, and after that many
    // steps 1/e of the start is left.
    EXPECT_NEAR (s.releaseCoeff, std::exp (-1.0 / (r.releaseMs / 1000.0 * 48000.0)), 1e-7);
}

// An empty sidechain section is enough to duck, since `enabled` counts as true when it is left
// out. Without the section, with `enabled` false or on a strip that is no bass, the duck is off.
INSTANTIATE_TEST_SUITE_P (Table, KickDuckRows, ::testing::Values (
    DuckRow { "250 ms at 120 BPM", R"({"sidechain":{}})", 6.0, true, 120.0, true, 250.0f, 0.498812f },
    DuckRow { "750 ms with no tempo", R"({"sidechain":{}})", 6.0, true, 0.0, true, 750.0f, 0.498812f },
    DuckRow { "3 dB at live scale 0.5", R"({"sidechain":{}})", 3.0, true, 120.0, true, 250.0f, 0.292054f },
    DuckRow { "no sidechain section never ducks", R"({})", 6.0, true, 120.0, false, 250.0f, 0.498812f },
    DuckRow { "disabled", R"({"sidechain":{"enabled":false}})", 6.0, true, 120.0, false, 250.0f, 0.498812f },
    DuckRow { "not a bass", R"({"sidechain":{}})", 6.0, false, 120.0, false, 250.0f, 0.498812f },
    DuckRow { "300 BPM cap", R"({"sidechain":{}})", 6.0, true, 1000.0, true, 100.0f, 0.498812f },
    DuckRow { "NaN depth is none", R"({"sidechain":{}})", kNaN, true, 120.0, false, 250.0f, 0.0f }));

// Unlike the doubler's rate or the fold frequency, this value is not limited where the settings
// are made.
TEST (KickDuck, FrequencyPassesToTheEngineWhichHoldsIt)
{
    // "freq_below_hz" 0 and 1e6 reach the engine as they are; DuckEngine holds its crossover in
    // 20 Hz .. 0.45 fs on use (its own test).
    EXPECT_FLOAT_EQ (ch::kickDuckSettings (book (R"({"sidechain":{"freq_below_hz":0}})"), 6, true, 120, 48000).frequencyHz, 0.0f);
    EXPECT_FLOAT_EQ (ch::kickDuckSettings (book (R"({"sidechain":{"freq_below_hz":1e6}})"), 6, true, 120, 48000).frequencyHz, 1.0e6f);
}

} // namespace
