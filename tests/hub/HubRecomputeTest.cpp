// The song-wide pass: pan seats (side latch, stack spread), second microphones, stacking
// trims, role keys, song level, mix density and the census (latch, freeze, window, debug line).

#include "SongPassKit.h"

#include "support/Subprocess.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using tandel::TandelHub;
using hubtest::Record;
using hubtest::SongPassFixture;

HUBTEST_PRINT_CASE_LABELS

//==============================================================================
/** N records of one instrument; the second pass spreads them by the stack the first left. */
struct StackSpreadCase
{
    const char* label;
    const char* stereo;              ///< the book's "stereo" section
    int members;
    std::vector<float> expectedPans; ///< by stack index
};

class StackSpreadTest : public SongPassFixture, public ::testing::WithParamInterface<StackSpreadCase> {};

TEST_P (StackSpreadTest, SpreadsStackMembersByStepsAroundTheSeatWithinTheEdge)
{
    const auto& c = GetParam();
    useBook (std::string (R"({"name":"b","stereo":)") + c.stereo + "}");
    std::vector<Record> records;
    for (int i = 0; i < c.members; ++i)
        records.push_back (addTrack ("guitar", "Gtr " + std::to_string (i + 1), -20.0));

    pass();
    for (const auto& record : records)
        EXPECT_EQ (record->stackSize.load(), c.members) << c.label << ": the first pass only counts the stack";

    pass();
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ (records[i]->stackIndex.load(), (std::int32_t) i) << c.label;
        EXPECT_NEAR (records[i]->pan.load(), c.expectedPans[i], 1e-6) << c.label << ", index " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, StackSpreadTest, ::testing::Values (
    // No pan rule: seat 0, mag = 0.35 x 0.1.
    StackSpreadCase { "defaults, three at the centre", "{}", 3, { 0.0f, -0.035f, 0.035f } },
    StackSpreadCase { "defaults, five: 0, -1, +1, -2, +2 steps", "{}", 5,
                      { 0.0f, -0.035f, 0.035f, -0.07f, 0.07f } },
    // Seat 0.8: mag = (0.35 + 0.52) x 1.0 = 0.87.
    StackSpreadCase { "far seat, large step, clamped at the default edge",
                      R"({"pan_position":{"guitar":0.8},"stack_pan_step":1.0})", 3, { 0.8f, -0.07f, 0.85f } },
    StackSpreadCase { "a narrow edge clamps the seat itself",
                      R"({"pan_position":{"guitar":0.8},"stack_pan_step":1.0,"stack_pan_edge":0.5})", 3,
                      { 0.5f, -0.07f, 0.5f } },
    StackSpreadCase { "an edge beyond 1 still keeps pans within +-1",
                      R"({"pan_position":{"guitar":0.8},"stack_pan_step":1.0,"stack_pan_edge":1.5})", 3,
                      { 0.8f, -0.07f, 1.0f } },
    StackSpreadCase { "a negative edge pins the stack to the centre",
                      R"({"pan_position":{"guitar":0.8},"stack_pan_step":1.0,"stack_pan_edge":-0.3})", 3,
                      { 0.0f, 0.0f, 0.0f } },
    StackSpreadCase { "a pinned instrument is not spread", R"({"pan_magnitude":{"guitar":0}})", 3,
                      { 0.0f, 0.0f, 0.0f } }));

//==============================================================================
/** The record under test sits at position 1 (odd), so an alternating rule gives it the left. */
struct SideLatchCase
{
    const char* label;
    const char* stereo;
    const char* name;
    std::int32_t panSideBefore;
    float expectedPan;
    std::int32_t expectedSide;
    bool namedSide, pinnedCentre;
};

class SideLatchTest : public SongPassFixture, public ::testing::WithParamInterface<SideLatchCase> {};

TEST_P (SideLatchTest, KeepsTheFirstSideOfAnAlternatingSeat)
{
    const auto& c = GetParam();
    useBook (std::string (R"({"name":"b","stereo":)") + c.stereo + "}");
    addTrack ("piano", "Piano", -20.0);
    const auto record = addTrack ("guitar", c.name, -20.0);
    record->panSide = c.panSideBefore;

    pass();
    EXPECT_NEAR (record->pan.load(), c.expectedPan, 1e-6) << c.label;
    EXPECT_EQ (record->panSide.load(), c.expectedSide) << c.label;
    EXPECT_EQ (record->namedSide.load(), c.namedSide) << c.label;
    EXPECT_EQ (record->pinnedCentre.load(), c.pinnedCentre) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Table, SideLatchTest, ::testing::Values (
    SideLatchCase { "unlatched: takes the side it is given", R"({"pan_magnitude":{"guitar":0.4}})", "Gtr", 0,
                    -0.4f, -1, false, false },
    SideLatchCase { "latched right: keeps the right", R"({"pan_magnitude":{"guitar":0.4}})", "Gtr", 1,
                    0.4f, 1, false, false },
    SideLatchCase { "latched left: keeps the left", R"({"pan_magnitude":{"guitar":0.4}})", "Gtr", -1,
                    -0.4f, -1, false, false },
    SideLatchCase { "a side word clears the latch", R"({"pan_magnitude":{"guitar":0.4}})", "Gtr R", -1,
                    0.4f, 0, true, false },
    SideLatchCase { "a pinned centre clears the latch", R"({"pan_magnitude":{"guitar":0}})", "Gtr", 1,
                    0.0f, 0, false, true },
    SideLatchCase { "no rule: centre, latch cleared", "{}", "Gtr", -1, 0.0f, 0, false, false },
    // Book values out of range: the record stores a pan within the field.
    SideLatchCase { "magnitude 150: stored at the edge", R"({"pan_magnitude":{"guitar":150}})", "Gtr", 0,
                    -1.0f, -1, false, false },
    SideLatchCase { "magnitude 150 by a hint of 3: stored at the edge",
                    R"({"pan_magnitude":{"guitar":150},"side_hints":{"dbl":3}})", "Gtr Dbl", 0, 1.0f, 0, true, false }));

//==============================================================================
struct SecondMicCase
{
    const char* label;               ///< the track name
    bool secondMic;
};

class SecondMicTest : public ::testing::TestWithParam<SecondMicCase> {};

TEST_P (SecondMicTest, NeedsADrumWordAndASecondMicWord)
{
    EXPECT_EQ (TandelHub::isSecondMic (GetParam().label), GetParam().secondMic) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P (Table, SecondMicTest, ::testing::Values (
    SecondMicCase { "Kick Out", true }, SecondMicCase { "Snare Bottom", true },
    SecondMicCase { "Outside Kick", true }, SecondMicCase { "Kick", false },
    SecondMicCase { "Bottom", true },       // "bottom" holds the drum word "tom"
    SecondMicCase { "SNR BTM", true }, SecondMicCase { "Kik_out", true }, SecondMicCase { "BD-OUT", true },
    SecondMicCase { "Bass Drum Sub Mic", true }, SecondMicCase { "Snare Under", true },
    SecondMicCase { "Kick In", false }, SecondMicCase { "Tom 1", false }, SecondMicCase { "Snareout", false },
    SecondMicCase { "Vocal Out", false }, SecondMicCase { "", false }));

TEST_F (SongPassFixture, ASecondMicTakesAStackIndexButNeitherAStackPlaceNorAFamilyShare)
{
    useBook (R"({"name":"b","gain":{"stack_trim_pct":100}})");
    const auto kickIn = addTrack ("kick", "Kick In", -6.0);
    const auto kickOut = addTrack ("kick", "Kick Out", -40.0);
    const auto vocal = addTrack ("vocals", "Vox", -10.0);
    pass();
    EXPECT_FALSE (kickIn->secondMic.load());
    EXPECT_TRUE (kickOut->secondMic.load());
    for (const auto& record : { kickIn, kickOut })
    {
        EXPECT_EQ (record->stackSize.load(), 1);
        EXPECT_EQ (record->stackTrim.load(), 0.0f);
    }
    EXPECT_EQ (kickIn->stackIndex.load(), 0);
    EXPECT_EQ (kickOut->stackIndex.load(), 1);
    // Drums average only the kick in (-6 dB, not -23 with the kick out): 5 dB above its seat.
    EXPECT_EQ (hub->balanceNotes, "drums 5.0 dB hot, vocals on its seat");
    (void) vocal;
}

//==============================================================================
/** Four stacked guitars (or what the row says), the book's gain section and any together
    samples already gathered. */
struct StackTrimCase
{
    const char* label;
    const char* bookTail;            ///< members after "name", at least "gain"
    double togetherSum;
    std::int64_t togetherCount;      ///< 0: no entry
    double expectedTrimDb;
};

class StackTrimTest : public SongPassFixture, public ::testing::WithParamInterface<StackTrimCase> {};

TEST_P (StackTrimTest, TrimsByHowManyPlayTogetherUpToTheCap)
{
    const auto& c = GetParam();
    useBook (std::string (R"({"name":"b",)") + c.bookTail + "}");
    if (c.togetherCount > 0)
        hub->together["guitar"] = TandelHub::Together { c.togetherSum, c.togetherCount, 0.0 };
    std::vector<Record> guitars;
    for (int i = 0; i < 4; ++i)
        guitars.push_back (addTrack ("guitar", "Gtr " + std::to_string (i), -20.0));
    const auto master = addTrack ("guitar", "Master", -20.0);
    master->isMaster = true;

    pass();
    for (const auto& g : guitars)
    {
        EXPECT_NEAR (g->stackTrim.load(), c.expectedTrimDb, 1e-3) << c.label;
        EXPECT_EQ (g->stackSize.load(), 4) << c.label;
    }
    EXPECT_EQ (master->stackTrim.load(), 0.0f) << c.label;
    EXPECT_EQ (master->stackSize.load(), 1) << c.label;
    EXPECT_EQ (master->stackIndex.load(), 0) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Table, StackTrimTest, ::testing::Values (
    StackTrimCase { "no samples: all four count", R"("gain":{"stack_trim_pct":100})", 0, 0, 6.0206 },
    StackTrimCase { "half the pct", R"("gain":{"stack_trim_pct":50})", 0, 0, 3.0103 },
    StackTrimCase { "pct 0 switches it off", R"("gain":{"stack_trim_pct":0})", 0, 0, 0.0 },
    StackTrimCase { "no gain section", R"("stereo":{})", 0, 0, 0.0 },
    StackTrimCase { "399 samples are not enough", R"("gain":{"stack_trim_pct":100})", 798, 399, 6.0206 },
    StackTrimCase { "400 samples averaging 2", R"("gain":{"stack_trim_pct":100})", 800, 400, 3.0103 },
    StackTrimCase { "average below 1 settles at 1", R"("gain":{"stack_trim_pct":100})", 300, 400, 0.0 },
    StackTrimCase { "average above n counts n", R"("gain":{"stack_trim_pct":100})", 4000, 400, 6.0206 },
    StackTrimCase { "section cap", R"("gain":{"stack_trim_pct":100,"stack_trim_max_db":2})", 0, 0, 2.0 },
    StackTrimCase { "first matching target's cap",
                    R"("gain":{"stack_trim_pct":100,"instrument_targets":{"keys":{"sources":["piano"],"stack_trim_max_db":0.5},
                       "gtrs":{"sources":[1,"guitar"],"stack_trim_max_db":1.5},"more":{"sources":["guitar"],"stack_trim_max_db":1}}})",
                    0, 0, 1.5 },
    StackTrimCase { "a matching target without a cap takes the section's",
                    R"("gain":{"stack_trim_pct":100,"stack_trim_max_db":4,"instrument_targets":{"gtrs":{"sources":["guitar"]}}})",
                    0, 0, 4.0 },
    StackTrimCase { "a lead role is never trimmed",
                    R"("roles":{"guitar":"lead"},"gain":{"stack_trim_pct":100})", 0, 0, 0.0 },
    StackTrimCase { "a negative cap never raises", R"("gain":{"stack_trim_pct":100,"stack_trim_max_db":-3})", 0, 0, 0.0 }));

TEST_F (SongPassFixture, TogetherSamplesSettleOnceAfter400Passes)
{
    useBook (R"({"name":"b","gain":{"stack_trim_pct":100}})");
    std::vector<Record> guitars;
    for (int i = 0; i < 4; ++i)
        guitars.push_back (addTrack ("guitar", "Gtr " + std::to_string (i), -20.0));
    const auto bus = addTrack ("guitar", "Gtr Bus", -20.0);
    bus->isBus = true;
    bus->playingNow = true;          // buses never count as playing together
    guitars[0]->playingNow = true;
    guitars[2]->playingNow = true;

    pass (399);
    EXPECT_NEAR (guitars[0]->stackTrim.load(), 6.0206, 1e-3) << "before 400 samples all four count";
    pass();
    EXPECT_EQ (hub->together["guitar"].count, 400);
    EXPECT_DOUBLE_EQ (hub->together["guitar"].settled, 2.0);
    EXPECT_NEAR (guitars[0]->stackTrim.load(), 3.0103, 1e-3);

    for (auto& g : guitars)
        g->playingNow = true;
    pass (50);
    EXPECT_DOUBLE_EQ (hub->together["guitar"].settled, 2.0) << "never computed again";
}

//==============================================================================
struct RoleCase
{
    const char* label;
    std::vector<const char*> instruments;
    std::vector<const char*> ownRoleKeys;
    std::vector<double> levelsDb;
    std::vector<const char*> expectedRoleKeys;   ///< records start with roleKey "was"
};

class RoleResolutionTest : public SongPassFixture, public ::testing::WithParamInterface<RoleCase> {};

TEST_P (RoleResolutionTest, SettlesOneLead)
{
    const auto& c = GetParam();
    useBook (R"({"name":"b"})");
    std::vector<Record> records;
    for (std::size_t i = 0; i < c.instruments.size(); ++i)
    {
        records.push_back (addTrack (c.instruments[i], "T" + std::to_string (i), c.levelsDb[i]));
        records.back()->ownRoleKey = c.ownRoleKeys[i];
        records.back()->roleKey = "was";
    }
    pass();
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ (records[i]->roleKey, c.expectedRoleKeys[i]) << c.label << ", record " << i;
}

INSTANTIATE_TEST_SUITE_P (Table, RoleResolutionTest, ::testing::Values (
    RoleCase { "no singer: the louder own lead leads", { "guitar", "synth" }, { "lead", "lead" }, { -10.0, -6.0 },
               { "support", "lead" } },
    RoleCase { "a singer with an own key leads", { "guitar", "synth", "vocals" }, { "lead", "lead", "support" },
               { -10.0, -6.0, -30.0 }, { "support", "support", "lead" } },
    RoleCase { "lead vocals count as the singer", { "lead vocals", "synth" }, { "x", "lead" }, { -30.0, -6.0 },
               { "lead", "support" } },
    RoleCase { "a singer without an own key is no singer", { "vocals", "synth" }, { "", "lead" }, { -10.0, -6.0 },
               { "was", "lead" } },
    RoleCase { "backing vocals are no singer", { "backing vocals", "synth" }, { "support", "lead" }, { -10.0, -6.0 },
               { "support", "lead" } },
    RoleCase { "a tie goes to the first in id order", { "guitar", "synth" }, { "lead", "lead" }, { -6.0, -6.0 },
               { "lead", "support" } },
    RoleCase { "nothing above -200 dB leads", { "guitar", "synth" }, { "lead", "lead" }, { -250.0, -300.0 },
               { "support", "support" } },
    RoleCase { "other own keys are copied, empty ones keep theirs", { "bass", "keys", "pad" },
               { "foundation", "textural", "" }, { -10.0, -10.0, -10.0 }, { "foundation", "textural", "was" } },
    RoleCase { "case matters", { "guitar" }, { "Lead" }, { -10.0 }, { "Lead" } }));

TEST_F (SongPassFixture, MasterAndBusRecordsMayWinTheLead)
{
    useBook (R"({"name":"b"})");
    const auto guitar = addTrack ("guitar", "Gtr", -10.0);
    const auto master = addTrack ("guitar", "Master", -3.0);
    master->isMaster = true;
    guitar->ownRoleKey = master->ownRoleKey = "lead";
    pass();
    EXPECT_EQ (master->roleKey, "lead");
    EXPECT_EQ (guitar->roleKey, "support");
}

//==============================================================================
struct DensityCase
{
    const char* label;
    std::vector<double> levelsDb;
    std::vector<float> liveDb;
    std::vector<bool> masterOrBus;
    float expectedDensity;
};

class MixDensityTest : public SongPassFixture, public ::testing::WithParamInterface<DensityCase> {};

TEST_P (MixDensityTest, IsTheShareOfSoundingTracksPlayingNearTheirLevel)
{
    const auto& c = GetParam();
    useBook (R"({"name":"b"})");
    for (std::size_t i = 0; i < c.levelsDb.size(); ++i)
    {
        const auto record = addTrack ("guitar", "T", c.levelsDb[i]);
        record->liveLevelDb = c.liveDb[i];
        record->isBus = c.masterOrBus[i];
    }
    pass();
    EXPECT_FLOAT_EQ (hub->mixDensity.load(), c.expectedDensity) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Table, MixDensityTest, ::testing::Values (
    DensityCase { "two sounding tracks are too few", { -10, -10 }, { -10, -10 }, { false, false }, -1.0f },
    DensityCase { "three of four within 12 dB", { -10, -10, -10, -10 }, { -12, -21.9f, -30, -5 },
                  { false, false, false, false }, 0.75f },
    DensityCase { "exactly 12 dB below is not near", { -10, -10, -10 }, { -22, -22, -10 }, { false, false, false },
                  1.0f / 3.0f },
    DensityCase { "silent and bus tracks do not count", { -10, -10, -120, -10, -10 }, { -10, -40, -10, -10, -10 },
                  { false, false, false, true, false }, 2.0f / 3.0f },
    DensityCase { "a bus leaves only two", { -10, -10, -10 }, { -10, -10, -10 }, { false, false, true }, -1.0f }));

//==============================================================================
TEST_F (SongPassFixture, SongLevelSumsLiveLevelsElseFamilyAverages)
{
    useBook (R"({"name":"b"})");
    // No live level above -119: families "vocals" avg -20 (count 2) and "drums" -26 (count 1).
    addTrack ("vocals", "V1", -18.0);
    addTrack ("lead vocals", "V2", -22.0);
    const auto kick = addTrack ("kick", "K", -26.0);
    const auto master = addTrack ("", "Master", -3.0);
    master->isMaster = true;
    master->liveLevelDb = -3.0f;     // the master never counts
    pass();
    EXPECT_NEAR (hub->songLevelDb.load(), 20.0 * std::log10 (2 * 0.1 + std::pow (10.0, -26.0 / 20.0)), 1e-4);
    EXPECT_NEAR (hub->songLevelDb.load(), -12.04, 0.01);

    kick->liveLevelDb = -6.0f;
    pass();
    EXPECT_NEAR (hub->songLevelDb.load(), -6.0, 1e-4) << "one live track outweighs every average";
}

TEST_F (SongPassFixture, SongLevelOfSilenceIsMinus120)
{
    useBook (R"({"name":"b"})");
    addTrack ("guitar", "G", -120.0);
    pass();
    EXPECT_EQ (hub->songLevelDb.load(), -120.0f);
}

//==============================================================================
struct SeatSwitchCase
{
    const char* label;
    bool spatialSeats;
    const char* book;
    bool seatsUsed;
};

class SeatSwitchTest : public SongPassFixture, public ::testing::WithParamInterface<SeatSwitchCase> {};

TEST_P (SeatSwitchTest, SeatRolesNeedTheSwitchAndBothSections)
{
    const auto& c = GetParam();
    useBook (c.book);
    hub->spatialSeats = c.spatialSeats;
    const auto vocal = addTrack ("vocals", "Vox", -10.0);
    const auto guitar = addTrack ("guitar", "Gtr", -10.0);
    pass();
    EXPECT_EQ (guitar->role, c.seatsUsed ? "rhythm" : "") << c.label;
    EXPECT_EQ (vocal->role, c.seatsUsed ? "lead" : "") << c.label;
    // The legacy pass writes its notes; the seat pass leaves them alone.
    EXPECT_EQ (hub->balanceNotes.isEmpty(), c.seatsUsed) << c.label;
}

constexpr const char* kSeatBook = R"({"name":"b","roles":{"vocals":"lead","guitar":"rhythm"},
    "role_positions":{"lead":{"depth_db":0}}})";

INSTANTIATE_TEST_SUITE_P (Table, SeatSwitchTest, ::testing::Values (
    SeatSwitchCase { "switch on, both sections", true, kSeatBook, true },
    SeatSwitchCase { "switch off", false, kSeatBook, false },
    SeatSwitchCase { "no role_positions", true, R"({"name":"b","roles":{"vocals":"lead","guitar":"rhythm"}})", false },
    SeatSwitchCase { "empty role_positions", true,
                     R"({"name":"b","roles":{"vocals":"lead","guitar":"rhythm"},"role_positions":{}})", false }));

TEST_F (SongPassFixture, ANonStringRoleIsEmpty)
{
    useBook (R"({"name":"b","roles":{"vocals":"lead","guitar":3},"role_positions":{"lead":{}}})");
    const auto guitar = addTrack ("guitar", "Gtr", -10.0);
    const auto unknown = addTrack ("theremin", "Th", -10.0);
    pass();
    EXPECT_EQ (guitar->role, "");
    EXPECT_EQ (unknown->role, "");
    EXPECT_EQ (TandelHub::familyOf ("theremin"), "instruments");
    EXPECT_EQ (TandelHub::familyOf (""), "instruments");
}

TEST_F (SongPassFixture, APassClearsLastPassCarves)
{
    useBook (R"({"name":"b"})");
    const auto guitar = addTrack ("guitar", "Gtr", -10.0);
    guitar->carveHz = 1000.0f;
    guitar->carveDb = -3.0f;
    guitar->carveOn = true;
    guitar->carveYieldsTo = "vocals";
    guitar->clashHz = 1000.0f;
    pass();
    EXPECT_EQ (guitar->carveHz.load(), 0.0f);
    EXPECT_EQ (guitar->carveDb.load(), 0.0f);
    EXPECT_FALSE (guitar->carveOn.load());
    EXPECT_EQ (guitar->carveYieldsTo, "");
    EXPECT_EQ (guitar->clashHz.load(), 0.0f);
}

TEST_F (SongPassFixture, NoBookNoPass)
{
    const auto guitar = addTrack ("guitar", "Gtr L", -10.0);
    guitar->stackTrim = 1.5f;
    pass();
    EXPECT_EQ (hub->passCount, 0);
    EXPECT_EQ (guitar->pan.load(), 0.0f);
    EXPECT_EQ (guitar->stackTrim.load(), 1.5f);
    EXPECT_FALSE (hub->censusLatched);
}

//==============================================================================
// Census.

/** A master, a named track and an unnamed one; the row says when the name arrives. */
struct LatchCase
{
    const char* label;
    int nameBeforePass;              ///< 0: never named
    int expectedLatchPass;
    std::int32_t expectedBy;
    std::int32_t triesAfter30;
};

class CensusLatchTest : public SongPassFixture, public ::testing::WithParamInterface<LatchCase> {};

TEST_P (CensusLatchTest, LatchesWhenEveryoneReportedOrAfter24Tries)
{
    const auto& c = GetParam();
    useBook (R"({"name":"b"})");
    const auto master = addTrack ("", "", -3.0);
    master->isMaster = true;          // a master need not report
    addTrack ("kick", "Kick", -10.0);
    const auto late = addTrack ("guitar", "", -10.0);

    for (int p = 1; p <= 30; ++p)
    {
        if (p == c.nameBeforePass)
            late->name = "Gtr";
        pass();
        ASSERT_EQ (hub->censusLatched, p >= c.expectedLatchPass) << c.label << ", pass " << p;
    }
    EXPECT_EQ (hub->latchRecord.by, c.expectedBy) << c.label;
    EXPECT_EQ (hub->latchRecord.pass, c.expectedLatchPass) << c.label;
    EXPECT_EQ (hub->latchRecord.total, 2) << c.label;
    EXPECT_EQ (hub->latchRecord.done, 0) << c.label;
    EXPECT_EQ (hub->latchRecord.rosterSize, 3) << c.label;
    EXPECT_EQ (hub->censusTries, c.triesAfter30) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Table, CensusLatchTest, ::testing::Values (
    LatchCase { "never named: the 24th pass latches", 0, 24, 2, 30 },
    LatchCase { "named before the 11th pass", 11, 11, 1, 0 },
    LatchCase { "named before the 24th pass", 24, 24, 1, 0 },
    LatchCase { "named too late: the tries already latched", 25, 24, 2, 0 }));

TEST_F (SongPassFixture, CensusTriesSurviveARestart)
{
    useBook (R"({"name":"b"})");
    addTrack ("guitar", "", -10.0);
    pass (20);
    hub->add();                      // restarts the census, not its tries
    pass (3);
    EXPECT_FALSE (hub->censusLatched);
    pass();
    EXPECT_TRUE (hub->censusLatched);
    EXPECT_EQ (hub->latchRecord.by, 2);
}

TEST_F (SongPassFixture, TheCensusIsCompleteFromItsLatchUntilARestart)
{
    // What a strip's gain staging asks before it takes the balance: answered under the hub's
    // own mutex, so a thread taking and dropping the lock meanwhile never tears it.
    useBook (R"({"name":"b"})");
    addTrack ("guitar", "Gtr", -10.0);
    const auto unnamed = addTrack ("kick", "", -10.0);
    EXPECT_FALSE (hub->censusComplete()) << "before any pass";
    pass (3);
    EXPECT_FALSE (hub->censusComplete()) << "a track has not reported its name";
    unnamed->name = "Kick";
    pass();
    EXPECT_TRUE (hub->censusComplete());
    const auto joined = hub->add();
    EXPECT_FALSE (hub->censusComplete()) << "a join restarts the census";
    joined->name = "Bass";
    joined->instrument = "bass";
    pass();
    EXPECT_TRUE (hub->censusComplete());
    hub->remove (joined->id);
    EXPECT_EQ (hub->censusComplete(), hub->censusLatched) << "the accessor reads the latch itself";
}

TEST_F (SongPassFixture, AnEmptyRosterCountsAsEveryoneReported)
{
    useBook (R"({"name":"b"})");
    pass();
    EXPECT_TRUE (hub->censusLatched);
    EXPECT_EQ (hub->latchRecord.by, 1);
    EXPECT_FALSE (hub->frozen) << "nothing to count, nothing to freeze";
}

TEST_F (SongPassFixture, TheFirstLatchedFinishedPassFreezesAndTheNextReturnsAfterCounting)
{
    useBook (R"({"name":"b","stereo":{"pan_position":{"guitar":0.5}}})");
    const auto a = addTrack ("guitar", "Gtr", -10.0);
    const auto b = addTrack ("kick", "Kick", -10.0);
    a->finishDeclared = b->finishDeclared = true;

    pass();                          // latches (everyone reported), not yet frozen
    EXPECT_TRUE (hub->censusLatched);
    EXPECT_FALSE (hub->frozen);

    a->pan = 0.0f;
    pass();                          // freezes, still recomputes everything
    EXPECT_TRUE (hub->frozen);
    EXPECT_FLOAT_EQ (a->pan.load(), 0.5f);

    a->pan = 0.0f;
    a->liveLevelDb = -3.0f;
    const auto passesBefore = hub->passCount;
    const auto songLevelBeforeDb = hub->songLevelDb.load();
    pass();                          // frozen: counts, copies the roles, changes nothing
    EXPECT_EQ (hub->passCount, passesBefore + 1);
    EXPECT_EQ (hub->censusTotal, 2);
    EXPECT_EQ (hub->censusDone, 2);
    EXPECT_EQ (a->pan.load(), 0.0f);
    EXPECT_EQ (hub->songLevelDb.load(), songLevelBeforeDb) << "the song level is not recomputed while frozen";

    hub->add();                      // a restart unlatches; the next pass thaws and recomputes
    pass();
    EXPECT_FALSE (hub->frozen);
    EXPECT_FLOAT_EQ (a->pan.load(), 0.5f);
}

TEST_F (SongPassFixture, AnUnfinishedTrackKeepsThePictureUnfrozen)
{
    useBook (R"({"name":"b"})");
    const auto a = addTrack ("guitar", "Gtr", -10.0);
    addTrack ("kick", "Kick", -10.0);
    a->finishDeclared = true;
    pass (5);
    EXPECT_TRUE (hub->censusLatched);
    EXPECT_FALSE (hub->frozen);
    EXPECT_EQ (hub->censusTotal, 2);
    EXPECT_EQ (hub->censusDone, 1);
}

/** A silent, unfinished track counts until 32 s after the census clock started. */
struct WindowCase
{
    const char* label;
    std::int64_t secondPassAfterMs;
    bool windowOver;
    std::int32_t total;
    bool frozen;
};

class CensusWindowTest : public SongPassFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P (CensusWindowTest, SilentTracksStopCountingAfter32Seconds)
{
    const auto& c = GetParam();
    useBook (R"({"name":"b"})");
    const auto heard = addTrack ("guitar", "Gtr", -10.0);
    addTrack ("kick", "Kick", -120.0);
    const auto master = addTrack ("", "Master", -3.0);
    master->isMaster = true;
    heard->finishDeclared = true;
    hub->censusClockMs = 0;          // the first pass starts the clock

    pass();
    EXPECT_EQ (hub->censusClockMs, clock.nowMs()) << c.label;
    clock.advanceMs (c.secondPassAfterMs);
    pass();
    EXPECT_EQ (hub->censusWindowOver, c.windowOver) << c.label;
    EXPECT_EQ (hub->censusTotal, c.total) << c.label;
    EXPECT_EQ (hub->censusDone, 1) << c.label;
    EXPECT_EQ (hub->frozen, c.frozen) << c.label;
}

INSTANTIATE_TEST_SUITE_P (Table, CensusWindowTest, ::testing::Values (
    WindowCase { "31.999 s: the silent track still counts", 31999, false, 2, false },
    WindowCase { "32 s: it no longer counts", 32000, true, 1, true },
    WindowCase { "a minute", 60000, true, 1, true }));

//==============================================================================
// The census debug switch is read once per process: each case runs in a fresh child.

std::string censusLinesOfOneLatch()
{
    hubtest::FakeClock clock;
    TandelHub hub (clock.function());
    const auto master = hub.add();
    master->isMaster = true;
    const auto track = hub.add();
    track->name = "Kick";
    testing::internal::CaptureStderr();
    hub.publish (track, "kick", -10.0, hubtest::bookFrom (R"({"name":"b"})"));   // first sound: a pass
    clock.advanceMs (200);
    hub.publish (track, "kick", -10.0, hubtest::bookFrom (R"({"name":"b"})"));   // already latched
    return testing::internal::GetCapturedStderr();
}

QVTEST_CHILD (hubCensusDebugOn)
{
    const auto text = censusLinesOfOneLatch();
    const bool ok = text == "[census] latched pass=1 by=everyone-reported total=1 done=0 roster=2\n";
    if (! ok)
        std::fprintf (stderr, "got: [%s]\n", text.c_str());
    return ok ? 0 : 1;
}

QVTEST_CHILD (hubCensusDebugOff)
{
    return censusLinesOfOneLatch().empty() ? 0 : 1;
}

TEST (CensusDebugLine, IsWrittenOncePerLatchOnlyWithTheSwitch)
{
    EXPECT_EQ (qvtest::runChild ("hubCensusDebugOn", { { "TANDEL_CENSUS_DEBUG", "" } }, { "TANDEL_SEAT_DEBUG" }), 0);
    EXPECT_EQ (qvtest::runChild ("hubCensusDebugOff", {}, { "TANDEL_CENSUS_DEBUG", "TANDEL_SEAT_DEBUG" }), 0);
}

} // namespace
