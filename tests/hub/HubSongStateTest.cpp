#include "HubTestKit.h"

#include <limits>
#include <vector>

namespace
{
using tandel::TandelHub;
using hubtest::HubFixture;
using Sections = std::vector<TandelHub::SongSection>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

//==============================================================================
TEST_F (HubFixture, StartsFromTheDocumentedSongState)
{
    EXPECT_EQ (hub->keyOverride.load(), 0);
    EXPECT_EQ (&hub->projectKey, &hub->keyOverride) << "one value under the processors' name";
    EXPECT_EQ (hub->loudnessTarget.load(), 0);
    EXPECT_FALSE (hub->mono.load());
    EXPECT_TRUE (hub->autoSpace.load());
    EXPECT_FALSE (hub->sectionsByHand.load());
    for (const auto& cell : hub->sectionMap)
        ASSERT_EQ (cell.load(), 0);
    for (const auto& flag : hub->songMap)
        ASSERT_EQ (flag.load(), 0);
    EXPECT_EQ (hub->songMapCount.load(), 0);
    EXPECT_EQ (hub->songMapHighest.load(), -1);
    EXPECT_EQ (hub->songMapLowest.load(), 1800);
    EXPECT_EQ (hub->furthestHeardSec.load(), -1e9);
    EXPECT_EQ (hub->mixDensity.load(), -1.0f);
    EXPECT_EQ (hub->songLevelDb.load(), -120.0f);
    EXPECT_EQ (hub->broadcastLeader.load(), -1);
    EXPECT_EQ (hub->broadcastMacros.macWidth.load(), 100.0f);
    EXPECT_EQ (hub->broadcastMacros.macWarmth.load(), 100.0f);
    EXPECT_EQ (hub->broadcastMacros.macVocal.load(), 0.0f);
    EXPECT_EQ (hub->broadcastMacros.genre.load(), -1);
    EXPECT_TRUE (hub->spatialSeats.load());
    EXPECT_TRUE (hub->followSectionsSong.load());
    EXPECT_FALSE (hub->followSectionsPublished.load());
    EXPECT_EQ (hub->sessionDepth.load(), 100.0f);
    EXPECT_LT (hub->songEnergy.load(), 0.0f);
    EXPECT_FALSE (hub->hasBook);
    ASSERT_NE (hub->currentBook(), nullptr);
    EXPECT_TRUE (hub->currentBook()->doc.is_object());
    EXPECT_TRUE (hub->rolesSection.is_object());
}

//==============================================================================
struct SectionCase
{
    const char* label;
    Sections sections;
    bool byHand;
    double positionSec;
    float expected;          ///< 1 chorus-like, 0 ordinary, -1 none
};

class SectionReadTest : public HubFixture, public ::testing::WithParamInterface<SectionCase> {};

TEST_P (SectionReadTest, ReadsTheCellOfThePositionOrNoSection)
{
    const auto& c = GetParam();
    hub->publishSections (c.sections, c.byHand);
    EXPECT_EQ (hub->sectionValueAt (c.positionSec), c.expected) << c.label << " at " << c.positionSec << " s";
}

// Ordinary 0..10 s, chorus 10..20 s, ordinary from 20 s to past the end of the map.
const Sections kSong { { 0.0, 10.0, false }, { 10.0, 20.0, true }, { 20.0, 1900.0, false } };
// A section ending exactly on cell 1's centre, (1 + 0.5) x 0.45 s.
const Sections kEndOnCentre { { 0.0, (1 + 0.5) * 0.45, true }, { (1 + 0.5) * 0.45, 1900.0, false } };

INSTANTIATE_TEST_SUITE_P (Table, SectionReadTest, ::testing::Values (
    SectionCase { "empty list", {}, true, 5.0, -1.0f },
    SectionCase { "not by hand", kSong, false, 15.0, -1.0f },
    SectionCase { "ordinary", kSong, true, 5.0, 0.0f },
    SectionCase { "chorus", kSong, true, 15.0, 1.0f },
    SectionCase { "start of the song", kSong, true, 0.0, 0.0f },
    SectionCase { "before a section's end", kEndOnCentre, true, 0.2, 1.0f },
    SectionCase { "exactly at a section's end: the next section", kEndOnCentre, true, 0.5, 0.0f },
    SectionCase { "1799.99 s", kSong, true, 1799.99, 0.0f },
    SectionCase { "last cell", kSong, true, 1843.19, 0.0f },
    SectionCase { "1843.2 s: past the map", kSong, true, 1843.2, -1.0f },
    SectionCase { "far beyond", kSong, true, 1.0e6, -1.0f },
    SectionCase { "largest double", kSong, true, kMax, -1.0f },
    SectionCase { "plus infinity", kSong, true, kInf, -1.0f },
    SectionCase { "pre-roll -0.1 s (would truncate to cell 0)", kSong, true, -0.1, -1.0f },
    SectionCase { "pre-roll -0.44 s", kSong, true, -0.44, -1.0f },
    SectionCase { "count-in -4 s", kSong, true, -4.0, -1.0f },
    SectionCase { "minus infinity", kSong, true, -kInf, -1.0f },
    SectionCase { "NaN", kSong, true, kNaN, -1.0f },
    SectionCase { "gap between sections", Sections { { 0.0, 10.0, false }, { 20.0, 30.0, true } }, true, 15.0, -1.0f },
    SectionCase { "overlap: the first in list order wins", Sections { { 0.0, 100.0, true }, { 50.0, 200.0, false } }, true, 60.0, 1.0f },
    SectionCase { "NaN bounds match nothing", Sections { { kNaN, kNaN, true } }, true, 5.0, -1.0f }));

TEST_F (HubFixture, PublishingSectionsFillsEveryCellByItsCentre)
{
    hub->publishSections (kSong, true);
    std::vector<int> counts (256, 0);
    for (const auto& cell : hub->sectionMap)
        ++counts[cell.load()];
    // Cell i holds (i + 0.5) x 0.45 s: cells 0..21 ordinary, 22..43 chorus, the rest ordinary.
    EXPECT_EQ (counts[1], 22);
    EXPECT_EQ (counts[0], 4096 - 22);
    hub->publishSections ({}, false);
    for (const auto& cell : hub->sectionMap)
        ASSERT_EQ (cell.load(), 255);
    EXPECT_FALSE (hub->sectionsByHand.load());
}

//==============================================================================
struct HeardCase
{
    double songTimeSec;
    int expectedSecond;     ///< -1: nothing marked
};

class HeardSecondTest : public HubFixture, public ::testing::WithParamInterface<HeardCase> {};

TEST_P (HeardSecondTest, MarksTheWholeSecondInsideTheSongOnly)
{
    const auto& c = GetParam();
    hub->markHeardSecond (c.songTimeSec);
    hub->markHeardSecond (c.songTimeSec); // a second block in the same second counts once
    const bool marked = c.expectedSecond >= 0;
    EXPECT_EQ (hub->songMapCount.load(), marked ? 1 : 0) << c.songTimeSec;
    EXPECT_EQ (hub->songMapHighest.load(), marked ? c.expectedSecond : -1) << c.songTimeSec;
    EXPECT_EQ (hub->songMapLowest.load(), marked ? c.expectedSecond : 1800) << c.songTimeSec;
    if (marked)
    {
        EXPECT_EQ (hub->songMap[(std::size_t) c.expectedSecond].load(), 1) << c.songTimeSec;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, HeardSecondTest, ::testing::Values (
    HeardCase { 0.0, 0 },
    HeardCase { 0.999, 0 },
    HeardCase { 61.5, 61 },
    HeardCase { 1799.99, 1799 },
    HeardCase { 1800.0, -1 },
    HeardCase { -0.5, -1 },          // pre-roll is not song time, even where it truncates to 0
    HeardCase { -1.0, -1 },
    HeardCase { kNaN, -1 },
    HeardCase { kInf, -1 },
    HeardCase { -kInf, -1 },
    HeardCase { 1.0e300, -1 }));

TEST_F (HubFixture, HighestAndLowestHeardSecondsOnlyMoveOutward)
{
    for (double t : { 5.2, 3.0, 9.9, 5.0, 4.0 })
        hub->markHeardSecond (t);
    EXPECT_EQ (hub->songMapCount.load(), 4);
    EXPECT_EQ (hub->songMapHighest.load(), 9);
    EXPECT_EQ (hub->songMapLowest.load(), 3);
}

TEST_F (HubFixture, FurthestHeardOnlyRisesAndIgnoresNaN)
{
    hub->raiseFurthestHeard (12.0);
    hub->raiseFurthestHeard (8.0);
    hub->raiseFurthestHeard (kNaN);
    EXPECT_EQ (hub->furthestHeardSec.load(), 12.0);
    hub->raiseFurthestHeard (12.5);
    EXPECT_EQ (hub->furthestHeardSec.load(), 12.5);
}

//==============================================================================
/** Reset calls at these times (s) and whether each one cleared the map. */
struct BurstCase
{
    const char* label;
    std::vector<double> atSec;
    std::vector<bool> clears;
};

class SongMapResetTest : public HubFixture, public ::testing::WithParamInterface<BurstCase> {};

TEST_P (SongMapResetTest, ClearsOnlyForABurstAndAtMostOncePer1500Ms)
{
    const auto& c = GetParam();
    for (std::size_t i = 0; i < c.atSec.size(); ++i)
    {
        hub->markHeardSecond (42.0);
        hub->raiseFurthestHeard (42.0);
        clock.setSecondsFromStart (c.atSec[i]);
        hub->resetSongMap();
        const bool cleared = hub->songMapCount.load() == 0;
        EXPECT_EQ (cleared, c.clears[i]) << c.label << ": reset " << i << " at " << c.atSec[i] << " s";
        if (cleared)
        {
            EXPECT_EQ (hub->songMap[42].load(), 0) << c.label;
            EXPECT_EQ (hub->songMapHighest.load(), -1) << c.label;
            EXPECT_EQ (hub->songMapLowest.load(), 1800) << c.label;
        }
        EXPECT_EQ (hub->furthestHeardSec.load(), -1e9) << c.label << ": every reset unsets the furthest position";
    }
}

INSTANTIATE_TEST_SUITE_P (Table, SongMapResetTest, ::testing::Values (
    BurstCase { "one reset alone", { 0.0 }, { false } },
    BurstCase { "two resets 0.3 s apart", { 0.0, 0.3 }, { false, true } },
    BurstCase { "a third reset 1.0 s later", { 0.0, 0.3, 1.3 }, { false, true, false } },
    BurstCase { "two resets 0.5 s apart", { 0.0, 0.5 }, { false, false } },
    BurstCase { "exactly 0.4 s is one burst", { 0.0, 0.4 }, { false, true } },
    BurstCase { "0.4 s and a nanosecond is not", { 0.0, 0.400000001 }, { false, false } },
    BurstCase { "a long burst clears once", { 0.0, 0.3, 0.6 }, { false, true, false } },
    BurstCase { "a long burst clears again 1.5 s after its first clear",
                { 0.0, 0.3, 0.6, 0.9, 1.2, 1.5, 1.8 }, { false, true, false, false, false, false, true } },
    BurstCase { "one nanosecond short of 1.5 s",
                { 0.0, 0.3, 0.6, 0.9, 1.2, 1.5, 1.799999999 }, { false, true, false, false, false, false, false } },
    BurstCase { "two separate restarts", { 0.0, 0.3, 2.0, 2.3 }, { false, true, false, true } }));

//==============================================================================
TEST_F (HubFixture, UnrolledDucksReadTheLiveMaximumWhichOnlyRises)
{
    TandelHub::raiseDuck (hub->kickDuck, 0.4f);
    TandelHub::raiseDuck (hub->kickDuck, 0.2f);
    TandelHub::raiseDuck (hub->kickDuck, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (hub->duckValue (hub->kickDuck), 0.4f);
    TandelHub::raiseDuck (hub->kickDuck, 0.7f);
    EXPECT_EQ (hub->duckValue (hub->kickDuck), 0.7f);
    EXPECT_EQ (hub->duckValue (hub->snareDuck), 0.0f);
}

TEST_F (HubFixture, RollingLatchesEveryChannelAndRestartsTheDucks)
{
    TandelHub::raiseDuck (hub->kickDuck, 0.5f);
    TandelHub::raiseDuck (hub->snareDuck, 0.25f);
    TandelHub::raiseDuck (hub->vocalDuck, 0.125f);
    hub->publishRoomProbe (-3.0f);

    hub->rollDucks();    // block n starts: readers see block n - 1
    TandelHub::raiseDuck (hub->kickDuck, 0.1f);
    EXPECT_EQ (hub->duckValue (hub->kickDuck), 0.5f);
    EXPECT_EQ (hub->duckValue (hub->snareDuck), 0.25f);
    EXPECT_EQ (hub->duckValue (hub->vocalDuck), 0.125f);
    float room = 0.0f;
    ASSERT_TRUE (hub->roomProbeValue (room));
    EXPECT_EQ (room, -3.0f);

    hub->rollDucks();    // block n + 1: only what block n published
    EXPECT_EQ (hub->duckValue (hub->kickDuck), 0.1f);
    EXPECT_EQ (hub->duckValue (hub->snareDuck), 0.0f);
    ASSERT_TRUE (hub->roomProbeValue (room));
    EXPECT_EQ (room, -3.0f) << "the room probe keeps its value across rolls";
    EXPECT_EQ (hub->kickDuck.live.load(), 0.0f);
    EXPECT_TRUE (hub->duckRolled.load());
}

TEST_F (HubFixture, TheRoomProbeReadsNothingBeforeItsFirstPublication)
{
    float room = 7.0f;
    EXPECT_FALSE (hub->roomProbeValue (room));
    EXPECT_EQ (room, 7.0f);
    hub->publishRoomProbe (-1.5f);
    EXPECT_TRUE (hub->roomProbeValue (room));
    EXPECT_EQ (room, -1.5f);
}

TEST (AtomicRaise, RaisesOnlyToLargerNumbers)
{
    struct Row { float start, value, expected; };
    const Row rows[] = { { 0.0f, 1.0f, 1.0f }, { 1.0f, 0.5f, 1.0f }, { -2.0f, -1.0f, -1.0f },
                         { 1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f },
                         { 1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() } };
    for (const auto& row : rows)
    {
        std::atomic<float> target { row.start };
        tandel::atomicRaise (target, row.value);
        EXPECT_EQ (target.load(), row.expected) << row.start << " raised by " << row.value;
    }
}

} // namespace
