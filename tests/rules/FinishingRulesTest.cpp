// Who owns what and when a track is done, as tables: the situation a track arrives in, bus
// names, the census families, the book's ceiling and resonance tamer, readiness, the master's
// lifts and wait, the finished track's hold, and the values the lock puts on the knobs.

#include "rules/FinishingRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace tandel::rules;
using Json = tandel::Rulebook::Json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

//==============================================================================
struct SituationRow
{
    const char* name;
    SituationInputs in;
    const char* expected;      ///< nullptr: the situation in force is kept
    int latch;                 ///< -1 left, 0 cleared, 1 set
};

std::ostream& operator<< (std::ostream& os, const SituationRow& r) { return os << r.name; }

// Fills in what the measured rules need, a settled track and a book with modes, so a row varies
// only levels and flags. The rows speak of crest, which is peak minus loudness: -0.2 and -6.1 give
// 5.9.
SituationInputs settledTrack (double peak, double loud, bool clipped, bool master = false)
{
    SituationInputs in;
    in.bookHasModes = true;
    in.settled = true;
    in.peakDb = peak;
    in.loudDb = loud;
    in.alreadyClipped = clipped;
    in.master = master;
    return in;
}

class Situations : public ::testing::TestWithParam<SituationRow>
{
};

TEST_P (Situations, FromWhatWasMeasured)
{
    const auto& r = GetParam();
    const auto v = detectSituation (r.in);
    // A missing value and an empty string differ here: missing means the situation in force stays,
    // while "" is a real answer saying that no situation applies.
    if (r.expected == nullptr)
    {
        EXPECT_FALSE (v.situation.has_value());
    }
    else
    {
        ASSERT_TRUE (v.situation.has_value());
        EXPECT_EQ (*v.situation, r.expected);
    }
    // The latch has three outcomes as well. A missing value leaves it as it was, so a row with -1
    // fails if the rule writes the latch at all, even with the value it already had.
    if (r.latch < 0)
    {
        EXPECT_FALSE (v.liveCapture.has_value());
    }
    else
    {
        ASSERT_TRUE (v.liveCapture.has_value());
        EXPECT_EQ (*v.liveCapture, r.latch == 1);
    }
}

// Takes the inputs by value, so the change touches a copy. The plain function pointer accepts the
// rows' lambdas only as long as they capture nothing.
SituationInputs with (SituationInputs in, void (*f) (SituationInputs&))
{
    f (in);
    return in;
}

// The clipped verdict needs three things at once: the flag, a peak above -0.3 and a crest under 6,
// so 5.9 passes and 6.0 does not. The master is judged squashed at crest 5 without the flag, where
// a strip is not. Silence has a crest of -200 + 119 = -81, yet gives no situation, so a low crest
// alone is not enough. A live session answers even before the track has settled, while a hand
// choice still needs a book with modes.
INSTANTIATE_TEST_SUITE_P (
    Rows, Situations,
    ::testing::Values (
        SituationRow { "clipped crest 5.9", settledTrack (-0.2, -6.1, true), "clipped_distorted", -1 },
        SituationRow { "clipped crest 6.0", settledTrack (-0.2, -6.2, true), "", -1 },
        SituationRow { "clipped peak -0.3 is not above", settledTrack (-0.3, -5.0, true), "", -1 },
        SituationRow { "crest 5.9 without the clipped flag", settledTrack (-0.2, -6.1, false), "", -1 },
        SituationRow { "master crest 5", settledTrack (-1.0, -6.0, false, true), "already_squashed", -1 },
        SituationRow { "strip crest 5", settledTrack (-1.0, -6.0, false, false), "", -1 },
        SituationRow { "nothing heard", settledTrack (-200.0, -119.0, true, true), "", -1 },
        SituationRow { "loudness not a number", settledTrack (-1.0, kNaN, true, true), "", -1 },
        SituationRow { "not settled keeps", with (settledTrack (-0.2, -6.1, true), [] (auto& i) { i.settled = false; }),
                       nullptr, -1 },
        SituationRow { "choice 7 by hand", with (settledTrack (-10, -20, false), [] (auto& i) { i.choice = 7; }),
                       "live_show_capture", -1 },
        SituationRow { "choice 7 on a book without modes",
                       with (settledTrack (-10, -20, false), [] (auto& i) { i.choice = 7; i.bookHasModes = false; }), "", -1 },
        SituationRow { "choice 10 names none", with (settledTrack (-10, -20, false), [] (auto& i) { i.choice = 10; }), "", -1 },
        SituationRow { "live session before settling",
                       with (settledTrack (-10, -20, false), [] (auto& i) { i.settled = false; i.recordedLive = RecordedLive::live; }),
                       "live_show_capture", -1 },
        SituationRow { "studio session drops the latch",
                       with (settledTrack (-10, -20, false), [] (auto& i) { i.liveCapture = true; i.recordedLive = RecordedLive::studio; }),
                       "", 0 },
        SituationRow { "the latch holds", with (settledTrack (-10, -20, false), [] (auto& i) { i.liveCapture = true; }),
                       "live_show_capture", -1 },
        SituationRow { "two noisy tracks",
                       with (settledTrack (-10, -20, false), [] (auto& i) { i.gentleGateArmed = true; i.armedNonMasterRecords = 2; }),
                       "live_show_capture", 1 },
        SituationRow { "one noisy track",
                       with (settledTrack (-10, -20, false), [] (auto& i) { i.gentleGateArmed = true; i.armedNonMasterRecords = 1; }),
                       "", -1 },
        SituationRow { "two noisy tracks in a studio session",
                       with (settledTrack (-10, -20, false), [] (auto& i) {
                           // The studio answer outranks the two armed gates: the same count that
                           // sets the latch in the row "two noisy tracks" ends here with the latch
                           // cleared.
                           i.gentleGateArmed = true; i.armedNonMasterRecords = 2; i.recordedLive = RecordedLive::studio; }),
                       "", 0 }));

//==============================================================================
struct NameRow
{
    const char* name;
    bool bus;
};

std::ostream& operator<< (std::ostream& os, const NameRow& r) { return os << r.name; }

class BusNames : public ::testing::TestWithParam<NameRow>
{
};

TEST_P (BusNames, ByTheTrackName)
{
    EXPECT_EQ (busByName (GetParam().name), GetParam().bus);
}

// Case and outer spaces do not matter. Some words count inside a longer name, as in "Mix Sum", but
// only as whole words, so "summer pad" is not a bus. Group names such as "Drums", "KIT" or
// "Vocals" count only when they are the entire name, which keeps "Lead Vocals" and "Drum Kit" as
// ordinary tracks.
INSTANTIATE_TEST_SUITE_P (Rows, BusNames,
                          ::testing::Values (NameRow { "Output 1", true }, NameRow { "aux verb", true }, NameRow { "Bus A", true },
                                             NameRow { "Mix Sum", true }, NameRow { "stereo out (main)", true },
                                             NameRow { "Drum Kit", false }, NameRow { "Drums", true }, NameRow { "  KIT  ", true },
                                             NameRow { "Vocals", true }, NameRow { "Lead Vocals", false },
                                             NameRow { "summer pad", false }, NameRow { "sum", true }, NameRow { "", false },
                                             NameRow { "   ", false }, NameRow { "BVs", true }));

TEST (BusNamesHostile, LongInvalidAndNulNamesAreReadAsBytes)
{
    EXPECT_FALSE (busByName (std::string (300, 'x')));
    EXPECT_TRUE (busByName ("bus " + std::string (300, 'x')));
    EXPECT_FALSE (busByName ("\xff\xfe\xfd"));
    // The explicit length keeps the NUL and what follows it in the string; built from the bare
    // literal, the name would end after "aux". A NUL after the word does not hide it, while the
    // next line shows that one in front of "bus" does.
    EXPECT_TRUE (busByName (std::string ("aux\0verb", 8)));
    EXPECT_FALSE (busByName (std::string ("\0bus", 4)));
}

TEST (CensusFamilies, FirstMatchWinsAndCaseCounts)
{
    EXPECT_EQ (censusFamily ("hi-hat"), CensusFamily::drum);
    // The name holds words of two families, and vocal wins over bass. Changing the order of the
    // tests inside the rule would move such tracks to another family.
    EXPECT_EQ (censusFamily ("bass vocal"), CensusFamily::vocal);
    EXPECT_EQ (censusFamily ("808"), CensusFamily::bass);
    EXPECT_EQ (censusFamily ("congas"), CensusFamily::drum);
    EXPECT_EQ (censusFamily ("Kick"), CensusFamily::other);   // exact-case substrings
    EXPECT_EQ (censusFamily ("piano"), CensusFamily::other);
}

//==============================================================================
struct CeilingRow
{
    double db;
    float gain;
};

class Ceilings : public ::testing::TestWithParam<CeilingRow>
{
};

TEST_P (Ceilings, FromTheBook)
{
    // The tolerance is tighter than the smallest expected gain, about 1.1e-5 at -99 dB, so a
    // result of zero would still fail that row.
    EXPECT_NEAR (ceilingGainFromDb (GetParam().db), GetParam().gain, 1e-6f);
}

// Between the limits the gain is 10^(dB/20): -3 gives 0.708. At -100 and below, above 0 and for a
// value that is not a number the answer is 1, meaning no lowering. The jump is sharp: -99 still
// gives a tiny gain, -100 gives full level.
INSTANTIATE_TEST_SUITE_P (Rows, Ceilings,
                          ::testing::Values (CeilingRow { -3.0, 0.70794578f }, CeilingRow { -1.0, 0.89125094f },
                                             CeilingRow { -120.0, 1.0f }, CeilingRow { -100.0, 1.0f },
                                             CeilingRow { -99.0, 1.1220185e-5f }, CeilingRow { 0.0, 1.0f },
                                             CeilingRow { 3.0, 1.0f }, CeilingRow { kNaN, 1.0f }, CeilingRow { -0.0, 1.0f },
                                             CeilingRow { 1e300, 1.0f }, CeilingRow { -1e300, 1.0f }));

struct TamerRow
{
    const char* name;
    const char* eq;     ///< the "eq" section
    bool vocal, clean;
    float strength, maxCut, q, thr;
    std::vector<float> freqs;   ///< empty: as before (none)
};

std::ostream& operator<< (std::ostream& os, const TamerRow& r) { return os << r.name; }

class Tamer : public ::testing::TestWithParam<TamerRow>
{
};

TEST_P (Tamer, ReadFromTheBook)
{
    const auto& r = GetParam();
    // Each row starts from default settings, so a field the book leaves out must come back as its
    // default; the first row shows these as 0, 6, 4 and -8 with no frequencies.
    const auto t = readTamer (Json::parse (r.eq), r.vocal, r.clean, TamerSettings {});
    EXPECT_FLOAT_EQ (t.strength, r.strength);
    EXPECT_FLOAT_EQ (t.maxCutDb, r.maxCut);
    EXPECT_FLOAT_EQ (t.q, r.q);
    EXPECT_FLOAT_EQ (t.thresholdDb, r.thr);
    // Has to stop the test on a mismatch, since the loop below reads as many frequencies as the
    // row lists.
    ASSERT_EQ (t.count, (int) r.freqs.size());
    for (size_t i = 0; i < r.freqs.size(); ++i)
        EXPECT_FLOAT_EQ (t.freqs[i], r.freqs[i]);
}

// The q is held to 0.3 to 30 and the frequencies to 20 to 20000; entries that are not numbers are
// skipped and ten are kept at most. A strength without "enabled" counts as switched on, and
// "enabled" without a strength gives 0.35. A clean vocal keeps a floor even when the tamer is
// absent or disabled. At 1e300, q and strength land on their upper limits, while max cut and
// threshold keep their defaults.
INSTANTIATE_TEST_SUITE_P (
    Rows, Tamer,
    ::testing::Values (
        TamerRow { "no resonance object", R"({})", false, false, 0.0f, 6, 4, -8, {} },
        TamerRow { "q 0.1", R"({"resonance":{"q":0.1}})", false, false, 0.0f, 6, 0.3f, -8, {} },
        TamerRow { "q 50", R"({"resonance":{"q":50}})", false, false, 0.0f, 6, 30, -8, {} },
        TamerRow { "max cut -2", R"({"resonance":{"max_cut_db":-2}})", false, false, 0.0f, 0, 4, -8, {} },
        TamerRow { "freqs", R"({"resonance":{"freqs_hz":[10,"x",30000,500]}})", false, false, 0.0f, 6, 4, -8, { 20, 20000, 500 } },
        TamerRow { "eleven freqs take ten", R"({"resonance":{"freqs_hz":[1,2,3,4,5,6,7,8,9,10,11]}})", false, false, 0.0f, 6, 4, -8,
                   { 20, 20, 20, 20, 20, 20, 20, 20, 20, 20 } },
        TamerRow { "enabled false strength 0.8", R"({"resonance":{"enabled":false,"strength":0.8}})", false, false, 0.0f, 6, 4, -8, {} },
        TamerRow { "no enabled strength 0.8", R"({"resonance":{"strength":0.8}})", false, false, 0.8f, 6, 4, -8, {} },
        TamerRow { "enabled without strength", R"({"resonance":{"enabled":true}})", false, false, 0.35f, 6, 4, -8, {} },
        TamerRow { "vocal strength on a vocal", R"({"resonance":{"enabled":true,"strength":0.2,"vocal_strength":0.6}})", true,
                   false, 0.6f, 6, 4, -8, {} },
        TamerRow { "vocal strength off a vocal", R"({"resonance":{"enabled":true,"strength":0.2,"vocal_strength":0.6}})", false,
                   false, 0.2f, 6, 4, -8, {} },
        TamerRow { "clean vocal floor without object", R"({})", true, true, 0.35f, 6, 4, -8, {} },
        TamerRow { "clean vocal floor from the book", R"({"resonance":{"enabled":false,"clean_vocal_strength":0.5}})", true, true,
                   0.5f, 6, 4, -8, {} },
        TamerRow { "strength above 1", R"({"resonance":{"strength":3}})", false, false, 1.0f, 6, 4, -8, {} },
        TamerRow { "threshold", R"({"resonance":{"threshold_db":-14}})", false, false, 0.0f, 6, 4, -14, {} },
        TamerRow { "numbers beyond a float are not taken", R"({"resonance":{"max_cut_db":1e300,"threshold_db":-1e300,"q":1e300,"strength":1e300}})",
                   false, false, 1.0f, 6, 30, -8, {} },
        TamerRow { "wrong types read defaults", R"({"resonance":{"q":"x","max_cut_db":[1],"freqs_hz":"500"}})", false, false, 0.0f,
                   6, 4, -8, {} }));

// A list with no usable entry is treated as no list: both the count and the values already in
// force survive, rather than being emptied.
TEST (Tamer, AListWithoutNumbersKeepsTheFrequenciesInForce)
{
    TamerSettings before;
    before.count = 2;
    before.freqs[0] = 300.0f;
    before.freqs[1] = 900.0f;
    const auto t = readTamer (Json::parse (R"({"resonance":{"freqs_hz":["a",null]}})"), false, false, before);
    EXPECT_EQ (t.count, 2);
    EXPECT_FLOAT_EQ (t.freqs[1], 900.0f);
}

//==============================================================================
TEST (Readiness, EveryMoveCounts)
{
    MoveCounts m;
    // Four moves of each kind are enough, as the first check shows. The copies below each change
    // one condition, so a failure points to that condition alone.
    m.eqMoves = m.compMoves = m.satMoves = 4;
    m.settled = true;
    m.loudDb = -20.0;
    m.soundedOnce = true;
    m.panMoves = 8;
    m.volMoves = 8;
    EXPECT_TRUE (movesReady (m));
    auto short3 = m;
    short3.compMoves = 3;
    EXPECT_FALSE (movesReady (short3));
    // A track that has sounded before but is silent now is not ready. One that has never sounded
    // is, so an empty track does not hold the others up.
    auto quiet = m;
    quiet.loudDb = -100.0;
    EXPECT_FALSE (movesReady (quiet));
    quiet.soundedOnce = false;
    EXPECT_TRUE (movesReady (quiet));
    auto panShort = m;
    panShort.panMoves = 7;
    EXPECT_FALSE (movesReady (panShort));
    // Seven pan moves fall short of the eight that pass, but only while automatic panning is on;
    // once it is off the pan count is not asked for.
    panShort.autoPanOn = false;
    EXPECT_TRUE (movesReady (panShort));
    auto warm = m;
    warm.settled = false;
    // Three warm-up ticks stand in for the settled flag; two do not.
    warm.warmupTicks = 2;
    EXPECT_FALSE (movesReady (warm));
    warm.warmupTicks = 3;
    EXPECT_TRUE (movesReady (warm));
}

TEST (MasterLifts, QuietTracksVocalsBusesAndSends)
{
    std::vector<LiftRecord> roster (7);
    roster[0] = { -6.0, true, false, false, false, 0, 0 };      // the master
    roster[1] = { -10.0, false, false, false, false, 0, 0 };    // the loudest instrument
    roster[2] = { -30.0, false, false, false, false, 0, 0 };    // 20 dB under: lift 6 (8 capped)
    roster[3] = { -14.0, false, false, true, true, 0, 5.0 };    // loudest vocal, 4 dB under; send 5 dB short
    roster[4] = { -18.0, false, true, false, true, -4.0, 0 };   // bus short by 4 dB
    roster[5] = { -119.0, false, false, false, false, 0, 0 };   // silent
    roster[6] = { -23.0, false, false, false, false, 0, 0 };    // 13 dB under: 1 dB
    // The reference is the instrument at -10, not the master at -6, though the master is louder.
    // Instruments may sit 12 dB under it before they are lifted: 13 under asks for 1, and 20 under
    // asks for 8, cut to 6. A vocal is lifted by its whole distance, here 4. Measured from the
    // master, the track at -23 would ask for 5 instead of 1.
    const auto asks = masterLifts (roster);
    ASSERT_EQ (asks.size(), roster.size());
    EXPECT_FALSE (asks[0].liftDb.has_value());
    EXPECT_FALSE (asks[1].liftDb.has_value());
    EXPECT_FLOAT_EQ (*asks[2].liftDb, 6.0f);
    EXPECT_FLOAT_EQ (*asks[3].liftDb, 4.0f);
    EXPECT_FLOAT_EQ (*asks[3].sendTrimDb, 11.0f);
    // The bus is lifted by its own shortfall with the sign turned, -4 to +4, and not by its
    // distance from the loudest instrument, which would be 8.
    EXPECT_FLOAT_EQ (*asks[4].liftDb, 4.0f);
    EXPECT_FALSE (asks[5].liftDb.has_value());
    EXPECT_FLOAT_EQ (*asks[6].liftDb, 1.0f);
}

// Both tracks sit at the same level, so only the send column differs. Twenty dB short runs into
// the upper bound of 18, while three dB short brings no request at all.
TEST (MasterLifts, SendTrimWithinTwoAndEighteen)
{
    std::vector<LiftRecord> roster { { -10.0, false, false, false, true, 0, 20.0 }, { -10.0, false, false, false, true, 0, 3.0 } };
    const auto asks = masterLifts (roster);
    EXPECT_FLOAT_EQ (*asks[0].sendTrimDb, 18.0f);
    EXPECT_FALSE (asks[1].sendTrimDb.has_value());
}

TEST (MasterWaitRule, SixtyFourTicksThenFinishedOnce)
{
    MasterWait wait;
    // The loop makes one step fewer than the limit, so the call after it is exactly the step on
    // which the wait runs out. The same wait object must be passed each time, because it carries
    // the count.
    for (int t = 1; t < kMasterWaitTicks; ++t)
    {
        const auto f = masterFinishStep (3, 2, true, wait);
        ASSERT_FALSE (f.songFinished) << t;
        ASSERT_TRUE (f.askNames);
    }
    const auto last = masterFinishStep (3, 2, true, wait);
    EXPECT_TRUE (last.songFinished);
    EXPECT_TRUE (last.forcedNow);
    // Giving up is remembered: the song stays finished, but forcedNow is true for one step only,
    // so a caller can react to it once.
    const auto after = masterFinishStep (3, 2, true, wait);
    EXPECT_TRUE (after.songFinished);
    EXPECT_FALSE (after.forcedNow);
    // When all three are done the song is finished without force, and the wait is reset so that a
    // later shortfall starts a full new wait.
    const auto all = masterFinishStep (3, 3, true, wait);
    EXPECT_TRUE (all.songFinished);
    EXPECT_EQ (wait.waitTicks, 0);
    EXPECT_FALSE (wait.gaveUp);
}

TEST (MasterWaitRule, AloneOrUnsettledNeverFinishes)
{
    MasterWait wait;
    for (int t = 0; t < 100; ++t)
    {
        // With nobody else present the counts are equal, 0 and 0, so a bare comparison would call
        // the song finished; the rule has to refuse this case itself.
        EXPECT_FALSE (masterFinishStep (0, 0, true, wait).songFinished);
        EXPECT_FALSE (masterFinishStep (2, 1, false, wait).songFinished);
    }
}

TEST (FinishHoldRule, ThirtyNineTicksThenForced)
{
    FinishHold hold;
    // The hold answers no for one step fewer than the limit and gives way on the next one. From
    // then on it keeps answering yes without starting over.
    for (int t = 1; t < kFinishHoldTicks; ++t)
        ASSERT_FALSE (reportAfterHold (true, false, hold)) << t;
    EXPECT_FALSE (hold.forced);
    EXPECT_TRUE (reportAfterHold (true, false, hold));
    EXPECT_TRUE (hold.forced);
    EXPECT_TRUE (reportAfterHold (true, false, hold));
    // Once the second condition is met, the report goes out on its own merit and the hold clears
    // both its flag and its count, ready for another round.
    EXPECT_TRUE (reportAfterHold (true, true, hold));
    EXPECT_FALSE (hold.forced);
    EXPECT_EQ (hold.ticks, 0);
    // The first argument is required: without it there is no report, whatever the second says.
    EXPECT_FALSE (reportAfterHold (false, true, hold));
}

TEST (HeardEnough, SpanCountAndOwnSound)
{
    // At least 8 and at least 45 are needed, and one less of either fails. The count must also
    // cover nine tenths of the span, both ends included: 0 to 60 is 61 long and asks for 54.9, so
    // 50 fails and 55 passes. The last line has its end before its start, which is a span with
    // nothing in it.
    EXPECT_TRUE (heardEnoughOfTheSong (8, 45, 0, 44));
    EXPECT_FALSE (heardEnoughOfTheSong (7, 45, 0, 44));
    EXPECT_FALSE (heardEnoughOfTheSong (8, 44, 0, 43));
    EXPECT_FALSE (heardEnoughOfTheSong (8, 50, 0, 60));   // 50 < 0.9 x 61
    EXPECT_TRUE (heardEnoughOfTheSong (8, 55, 0, 60));
    EXPECT_FALSE (heardEnoughOfTheSong (8, 0, 1800, -1));
}

//==============================================================================
struct KnobRow
{
    double level;
    bool on;
    float knob;
};

class SendKnobs : public ::testing::TestWithParam<KnobRow>
{
};

TEST_P (SendKnobs, OnTheKnobsOwnScale)
{
    EXPECT_NEAR (sendKnobForLevel (GetParam().level, GetParam().on), GetParam().knob, 0.05f);
}

// The knob follows 100 x 10^(dB/40), so -40 gives 10 and -24 gives 25.12. At -80 the formula would
// still give 1, but the knob is already 0 there. Levels above 0 stay at 100, and a send that is
// off or a level that is not a number gives 0.
INSTANTIATE_TEST_SUITE_P (Rows, SendKnobs,
                          ::testing::Values (KnobRow { -40.0, true, 10.0f }, KnobRow { -24.0, true, 25.12f },
                                             KnobRow { -8.0, true, 63.10f }, KnobRow { -8.0, false, 0.0f },
                                             KnobRow { -80.0, true, 0.0f }, KnobRow { -120.0, true, 0.0f },
                                             KnobRow { 0.0, true, 100.0f }, KnobRow { 6.0, true, 100.0f },
                                             KnobRow { kNaN, true, 0.0f }));

// The knob is placement times width: 0.5 at width 150 gives 75. A product past the end of the knob
// stops there, so -0.9 x 200 = -180 becomes -100. A placement that is not a number goes to the
// centre.
TEST (PanPlacement, WidthScalesAndClamps)
{
    EXPECT_FLOAT_EQ (panKnobForPlacement (0.5, 100.0), 50.0f);
    EXPECT_FLOAT_EQ (panKnobForPlacement (0.5, 150.0), 75.0f);
    EXPECT_FLOAT_EQ (panKnobForPlacement (-0.9, 200.0), -100.0f);
    EXPECT_FLOAT_EQ (panKnobForPlacement (kNaN, 100.0), 0.0f);
}

} // namespace
