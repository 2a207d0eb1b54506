// Seats, depth and balance: depth trims, the pan push and its collision search, the lane
// carve, the legacy family balance and its notes, and the seat debug line.

#include "SongPassKit.h"

#include "support/Subprocess.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using tandel::TandelHub;
using hubtest::Record;
using hubtest::SongPassFixture;

HUBTEST_PRINT_CASE_LABELS

/** A book with seats on: `roles` and `role_positions` as given, plus any other sections. */
std::string seatBook (const std::string& roles, const std::string& positions, const std::string& others = {})
{
    // The book name is fixed because these tests depend only on the sections.
    return R"({"name":"b","roles":)" + roles + R"(,"role_positions":)" + positions
         + (others.empty() ? "" : "," + others) + "}";
}

//==============================================================================
/** A vocal (or none) sets the reference; the subject's trim is checked. */
struct DepthTrimCase
{
    const char* label;
    const char* vocalInstrument;     ///< "" for no vocal
    // Not used when `vocalInstrument` is empty, because no vocal track is added then.
    double vocalDb;
    const char* subject;             ///< guitar: rhythm -6 dB; keys: harmony -6 dB; theremin: no role
    double subjectDb;
    bool subjectIsBus;
    // Raw JSON object pasted into the book; "{}" leaves every setting of the section at its
    // default.
    const char* depthHierarchy;
    // Signed: negative for a cut, positive for a raise, 0 for a track left alone.
    float expectedTrimDb;
};

// Each table has its own fixture class because WithParamInterface fixes one parameter type per
// suite, and the class name ties TEST_P to its instantiation.
class DepthTrimTest : public SongPassFixture, public ::testing::WithParamInterface<DepthTrimCase> {};

// The seat is the reference level plus the depth of the subject's role. With the vocal at -10 dB
// and a depth of -6 dB the seat is -16 dB, so a guitar at -12 dB is 4 dB too loud and the default
// limit lets 2.5 dB of that be cut.
TEST_P (DepthTrimTest, CutsTracksAboveTheirSeatAndRaisesOnlyHarmonyWhenAllowed)
{
    const auto& c = GetParam();
    // Theremin is left out of the roles on purpose, which gives the "no role" row its subject.
    // Backing vocals share the lead role, so they have a depth of 0 dB and can serve as a
    // reference in the same way as the vocal.
    useBook (seatBook (R"({"vocals":"lead","backing vocals":"lead","guitar":"rhythm","keys":"harmony"})",
                       R"({"lead":{"depth_db":0},"rhythm":{"depth_db":-6},"harmony":{"depth_db":-6}})",
                       std::string (R"("depth_hierarchy":)") + c.depthHierarchy));
    // Stays null when the row has no vocal, and the check at the end relies on that.
    Record vocal;
    if (*c.vocalInstrument != '\0')
        vocal = addTrack (c.vocalInstrument, "Vox", c.vocalDb);
    const auto subject = addTrack (c.subject, "Subject", c.subjectDb);
    // The flag has to be in place before pass(), which computes the trims.
    subject->isBus = c.subjectIsBus;
    pass();
    EXPECT_NEAR (subject->balanceTrim.load(), c.expectedTrimDb, 1e-5) << c.label;
    if (vocal != nullptr)
    {
        // The vocal is the reference and its role has a depth of 0 dB, so its distance from its
        // seat is zero. That allows an exact comparison where the subject needs a tolerance.
        EXPECT_EQ (vocal->balanceTrim.load(), 0.0f) << c.label << ": the vocal sits on its own seat";
    }
}

// Raises follow the same sum as cuts. Keys at -20 dB lack 4 dB to the -16 dB seat and get the
// allowed 3; at -17 dB they lack 1 and get 1. Backing vocals at -4 dB put the seat at -10, so a
// guitar at -8 is cut by 2. Without a vocal, the guitar's own family average of -12 is the
// reference, its seat is -18, and the 6 dB excess is cut by the default 2.5. Negative limits act
// as 0, so they cannot flip a cut into a raise or the reverse.
INSTANTIATE_TEST_SUITE_P (Table, DepthTrimTest, ::testing::Values (
    DepthTrimCase { "4 dB above its seat: cut by max_trim", "vocals", -10, "guitar", -12, false, "{}", -2.5f },
    DepthTrimCase { "below its seat: never raised", "vocals", -10, "guitar", -20, false, "{}", 0.0f },
    DepthTrimCase { "1 dB above its seat", "vocals", -10, "guitar", -15, false, "{}", -1.0f },
    DepthTrimCase { "a larger max_trim", "vocals", -10, "guitar", -12, false, R"({"max_trim":4})", -4.0f },
    DepthTrimCase { "harmony raised when allowed", "vocals", -10, "keys", -20, false,
                    R"({"allow_push_up":true,"max_push_up":3})", 3.0f },
    DepthTrimCase { "harmony raised by what it lacks", "vocals", -10, "keys", -17, false,
                    R"({"allow_push_up":true,"max_push_up":3})", 1.0f },
    DepthTrimCase { "harmony not raised unless allowed", "vocals", -10, "keys", -20, false,
                    R"({"max_push_up":3})", 0.0f },
    DepthTrimCase { "a negative max_push_up counts as 0", "vocals", -10, "keys", -20, false,
                    R"({"allow_push_up":true,"max_push_up":-2})", 0.0f },
    DepthTrimCase { "a rhythm role is never raised", "vocals", -10, "guitar", -20, false,
                    R"({"allow_push_up":true,"max_push_up":3})", 0.0f },
    DepthTrimCase { "backing vocals are a vocal reference", "backing vocals", -4, "guitar", -8, false,
                    R"({"max_trim":10})", -2.0f },
    DepthTrimCase { "no vocal: the loudest family average", "", 0, "guitar", -12, false, "{}", -2.5f },
    DepthTrimCase { "a silent track", "vocals", -10, "guitar", -120, false, "{}", 0.0f },
    DepthTrimCase { "no role, no trim", "vocals", -10, "theremin", -2, false, "{}", 0.0f },
    DepthTrimCase { "a bus takes no trim", "vocals", -10, "guitar", -2, true, "{}", 0.0f },
    DepthTrimCase { "a negative max_trim never raises", "vocals", -10, "guitar", -12, false,
                    R"({"max_trim":-3})", 0.0f }));

//==============================================================================
struct Member
{
    const char* instrument;
    const char* name;
    // A level of -120 dB stands for a silent track in these tables.
    double levelDb;
};

struct PushCase
{
    const char* label;
    // JSON object from instrument to role; an instrument missing here has no role and takes no
    // part in pushing.
    const char* roles;
    const char* positions;
    const char* separation;
    const char* stereo;              ///< seats come from "pan_position" (no flag) or the names
    // The order matters: tracks are added in this order, and between equal priorities the earlier
    // one moves.
    std::vector<Member> members;
    // One entry for each member, in the same order; the test indexes both lists together without a
    // size check.
    std::vector<float> expectedPans;
};

class PanPushTest : public SongPassFixture, public ::testing::WithParamInterface<PushCase> {};

// Two seats collide when they share a tier and lie closer than pan_thresh. The mover then tries
// pan_push on the side away from its anchor, steps outward by pan_thresh up to max_pan, and goes
// to the other side if nothing is free.
TEST_P (PanPushTest, MovesTheWeakerOfTwoCloseSeatsOfOneTier)
{
    const auto& c = GetParam();
    // Thresholds go in through "separation" and starting pans through "stereo", so one row
    // controls both where the seats begin and how far they are pushed.
    useBook (seatBook (c.roles, c.positions,
                       std::string (R"("separation":)") + c.separation + R"(,"stereo":)" + c.stereo));
    std::vector<Record> records;
    for (const auto& m : c.members)
        records.push_back (addTrack (m.instrument, m.name, m.levelDb));
    pass();
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_NEAR (records[i]->pan.load(), c.expectedPans[i], 1e-6) << c.label << ", member " << i;
}

// Puts four instruments in one role, so they share priority and tier. Rows that add only two or
// three tracks simply leave the other entries unmatched.
constexpr const char* kTwoRhythms = R"({"ga":"rhythm","gb":"rhythm","gc":"rhythm","gd":"rhythm"})";
// The candidate places on one side are 0.3, 0.45, 0.60 and so on: pan_push first, then steps of
// pan_thresh.
constexpr const char* kPush = R"({"pan_thresh":0.15,"pan_push":0.3})";
// These seats are 0.05 apart, well inside the 0.15 threshold, so they collide unless a row's
// roles, tiers or settings prevent it.
constexpr const char* kCloseSeats = R"({"pan_position":{"ga":0.05,"gb":0.10}})";

// With ga at 0.05 and gb at 0.10, ga moves and its anchor is right of centre, so it goes left to
// -0.3; an anchor at 0 sends the mover right. Pinned roles, side words and book-pinned centres
// hold their place whatever the priorities say. Tiers are depth over 3, rounded: -6 gives -2 and
// -4.5 gives -1.5, which also becomes -2. In the three-track row ga takes -0.3 first, so gb finds
// that place occupied and settles at -0.45, exactly 0.15 further out.
INSTANTIATE_TEST_SUITE_P (Table, PanPushTest, ::testing::Values (
    PushCase { "equal priorities: the first moves away from its anchor", kTwoRhythms, R"({"rhythm":{}})", kPush,
               kCloseSeats, { { "ga", "A", -10 }, { "gb", "B", -10 } }, { -0.3f, 0.10f } },
    PushCase { "the lower priority moves", R"({"ga":"lead","gb":"rhythm"})", R"({"rhythm":{}})", kPush, kCloseSeats,
               { { "ga", "A", -10 }, { "gb", "B", -10 } }, { 0.05f, -0.3f } },
    PushCase { "a book priority beats the default", R"({"ga":"rhythm","gb":"lead"})", R"({"rhythm":{"priority":9}})",
               kPush, kCloseSeats, { { "ga", "A", -10 }, { "gb", "B", -10 } }, { 0.05f, -0.3f } },
    PushCase { "a pinned role anchors", R"({"ga":"texture","gb":"lead"})", R"({"texture":{"pin_center":true}})",
               kPush, kCloseSeats, { { "ga", "A", -10 }, { "gb", "B", -10 } }, { 0.05f, -0.3f } },
    PushCase { "two pinned roles are skipped", R"({"ga":"texture","gb":"texture"})",
               R"({"texture":{"pin_center":true}})", kPush, kCloseSeats,
               { { "ga", "A", -10 }, { "gb", "B", -10 } }, { 0.05f, 0.10f } },
    PushCase { "a side word anchors", kTwoRhythms, R"({"rhythm":{}})", kPush,
               R"({"named_side_magnitude":0.1,"pan_position":{"gb":0.05}})",
               { { "ga", "Ga R", -10 }, { "gb", "B", -10 } }, { 0.1f, -0.3f } },
    PushCase { "a book-pinned centre anchors", kTwoRhythms, R"({"rhythm":{}})", kPush,
               R"({"pan_magnitude":{"ga":0},"pan_position":{"gb":0.05}})",
               { { "ga", "A", -10 }, { "gb", "B", -10 } }, { 0.0f, 0.3f } },
    PushCase { "different tiers never collide", R"({"ga":"rhythm","gb":"lead"})", R"({"rhythm":{"depth_db":-6}})",
               kPush, kCloseSeats, { { "ga", "A", -10 }, { "gb", "B", -10 } }, { 0.05f, 0.10f } },
    PushCase { "depths -4.5 and -6 share tier -2 (halves away from zero)", R"({"ga":"rhythm","gb":"lead"})",
               R"({"rhythm":{"depth_db":-4.5},"lead":{"depth_db":-6}})", kPush, kCloseSeats,
               { { "ga", "A", -30 }, { "gb", "B", -30 } }, { -0.3f, 0.10f } },
    PushCase { "far enough apart", kTwoRhythms, R"({"rhythm":{}})", kPush,
               R"({"pan_position":{"ga":0.05,"gb":0.25}})", { { "ga", "A", -10 }, { "gb", "B", -10 } },
               { 0.05f, 0.25f } },
    PushCase { "pan_push 0 switches pushing off", kTwoRhythms, R"({"rhythm":{}})", R"({"pan_thresh":0.15})",
               kCloseSeats, { { "ga", "A", -10 }, { "gb", "B", -10 } }, { 0.05f, 0.10f } },
    PushCase { "no role, no member", R"({"ga":"rhythm"})", R"({"rhythm":{}})", kPush, kCloseSeats,
               { { "ga", "A", -10 }, { "gb", "B", -10 } }, { 0.05f, 0.10f } },
    PushCase { "a silent track blocks no place", kTwoRhythms, R"({"rhythm":{}})", kPush,
               R"({"pan_position":{"ga":0.05,"gb":0.10,"gc":-0.3}})",
               { { "ga", "A", -10 }, { "gb", "B", -10 }, { "gc", "C", -120 } }, { -0.3f, 0.10f, -0.3f } },
    PushCase { "a track below min_level_db blocks no place", kTwoRhythms, R"({"rhythm":{}})",
               R"({"pan_thresh":0.15,"pan_push":0.3,"min_level_db":-40})",
               R"({"pan_position":{"ga":0.05,"gb":0.10,"gc":-0.3}})",
               { { "ga", "A", -10 }, { "gb", "B", -10 }, { "gc", "C", -50 } }, { -0.3f, 0.10f, -0.3f } },
    PushCase { "max_pan below pan_push: the first candidate is max_pan, then the other side", kTwoRhythms,
               R"({"rhythm":{}})", R"({"pan_thresh":0.15,"pan_push":0.3,"max_pan":0.2})",
               R"({"pan_position":{"ga":0.0,"gb":-0.04,"gc":0.2}})",
               { { "ga", "A", -10 }, { "gb", "B", -10 }, { "gc", "C", -10 } }, { -0.2f, -0.04f, 0.2f } },
    PushCase { "no place on either side: the mover keeps its pan", kTwoRhythms, R"({"rhythm":{}})",
               R"({"pan_thresh":0.15,"pan_push":0.3,"max_pan":0.2})",
               R"({"pan_position":{"ga":0.0,"gb":-0.04,"gc":0.2,"gd":-0.2}})",
               { { "ga", "A", -10 }, { "gb", "B", -10 }, { "gc", "C", -10 }, { "gd", "D", -10 } },
               { 0.0f, -0.04f, 0.2f, -0.2f } },
    // Slots exactly pan_thresh apart do not collide, whatever float rounding makes of them.
    PushCase { "earlier moves count; the next slot is pan_thresh further out", kTwoRhythms, R"({"rhythm":{}})",
               kPush, R"({"pan_position":{"ga":0.0,"gb":0.01,"gc":0.02}})",
               { { "ga", "A", -10 }, { "gb", "B", -10 }, { "gc", "C", -10 } }, { -0.3f, -0.45f, 0.02f } },
    PushCase { "max_pan above 1 still keeps pans within +-1", kTwoRhythms, R"({"rhythm":{}})",
               R"({"pan_thresh":0.15,"pan_push":1.2,"max_pan":1.5})", kCloseSeats,
               { { "ga", "A", -10 }, { "gb", "B", -10 } }, { -1.0f, 0.10f } }));

/** 20 members of one role at -0.05 .. +0.045: ten free slots (5 a side), ten keep their pans. */
TEST_F (SongPassFixture, ACrowdedTierPlacesWhomItCanAndLeavesTheRestWhereTheyWere)
{
    // Both JSON objects are built member by member in one loop, so role and starting pan cannot
    // get out of step for an instrument.
    std::string roles = "{", positions = "{";
    for (int i = 0; i < 20; ++i)
    {
        const auto inst = "g" + std::to_string (i);
        // The comma goes before each member except the first, which avoids a trailing comma that
        // would break the JSON.
        roles += (i ? "," : "") + ("\"" + inst + "\":\"rhythm\"");
        // The pans step by 0.005, far below the 0.14 threshold, so any two members that have not
        // moved yet collide. The whole cluster stays within 0.05 of the centre and so never blocks
        // the slots that start at 0.3.
        positions += (i ? "," : "") + ("\"" + inst + "\":" + std::to_string (0.005 * (i - 10)));
    }
    // Five slots fit on a side: 0.30, 0.44, 0.58, 0.72 and 0.86. The next would be 1.00, which is
    // beyond max_pan at 0.9.
    useBook (seatBook (roles + "}", R"({"rhythm":{}})",
                       R"("separation":{"pan_thresh":0.14,"pan_push":0.3,"max_pan":0.9},"stereo":{"pan_position":)"
                           + positions + "}}"));
    std::vector<Record> records;
    // Members are added in index order, which decides who moves first because their priorities are
    // equal.
    for (int i = 0; i < 20; ++i)
        records.push_back (addTrack ("g" + std::to_string (i), "T" + std::to_string (i), -10.0));
    pass();

    // Members 0..4 find +0.3 .. +0.86 (their anchors sit at or left of the centre); member 5
    // finds the right side full and the left free; 6..9 fill the left; 10..18 find both
    // sides full; 19 is never the one that moves.
    const std::vector<float> placed { 0.3f, 0.44f, 0.58f, 0.72f, 0.86f, -0.3f, -0.44f, -0.58f, -0.72f, -0.86f };
    for (int i = 0; i < 20; ++i)
    {
        // `placed` holds only the ten moved members, so the index test also guards the lookup. The
        // others are expected at their starting pan, computed by the same formula as in the book.
        const float expected = i < 10 ? placed[(std::size_t) i] : (float) (0.005 * (i - 10));
        EXPECT_NEAR (records[(std::size_t) i]->pan.load(), expected, 1e-6) << "member " << i;
    }
}

/** The search turns after 32 tries even when a 33rd would have found a place. */
TEST_F (SongPassFixture, APushTurnsAfter32TriesInOneDirection)
{
    // 32 members pinned by their names at +0.30, +0.32 .. +0.92: every candidate to the right
    // of the mover collides; +0.94 would be free.
    std::string namePositions = "{";
    // Numbering from 10 to 41 keeps every key at two digits, so no key is the beginning of
    // another. The keys are lower case while the track names start with a capital P, so the match
    // has to ignore case.
    for (int j = 0; j < 32; ++j)
        namePositions += (j ? "," : "") + ("\"p" + std::to_string (10 + j) + "\":" + std::to_string (0.3 + 0.02 * j));
    // With pan_thresh at 0.02 the search steps exactly along the wall: try 1 is 0.30 and try 32 is
    // 0.92. max_pan is 1.0 so that the limit on tries, not the edge of the range, ends the search
    // on the right.
    useBook (seatBook (R"({"keys":"texture"})", R"({"texture":{}})",
                       R"("separation":{"pan_thresh":0.02,"pan_push":0.3,"max_pan":1.0},"stereo":{"name_position":)"
                           + namePositions + "}}"));
    // Added before the anchor, because of two equal priorities the earlier track is the one that
    // moves.
    const auto mover = addTrack ("keys", "Mover", -10.0);
    // Sits at the centre, which sends the mover to the right first, straight into the wall.
    const auto anchor = addTrack ("keys", "Anchor", -10.0);
    std::vector<Record> wall;
    for (int j = 0; j < 32; ++j)
        wall.push_back (addTrack ("keys", "P" + std::to_string (10 + j), -10.0));
    {
        // Seats before the push: the mover and its anchor both at the centre.
        std::lock_guard<tandel::HubMutex> lock (hub->hubMutex);
        hub->recompute();
    }
    // Fatal on purpose: if the names had not pinned the wall, there would be nothing to collide
    // with and the remaining checks would prove nothing.
    ASSERT_TRUE (wall.back()->namedSide.load());
    // The last wall member is j = 31: 0.3 + 0.02 * 31 = 0.92. This confirms that the wall reaches
    // as far as the 32nd try.
    EXPECT_NEAR (wall.back()->pan.load(), 0.92f, 1e-6);
    // The left side is empty, so its first candidate, pan_push itself, is free.
    EXPECT_NEAR (mover->pan.load(), -0.3f, 1e-6) << "not +0.94: the search turned after 32 tries";
    EXPECT_EQ (anchor->pan.load(), 0.0f);
}

//==============================================================================
struct CarveExpect
{
    // Lane centre where the dip is expected; 0 means the track is not carved.
    float hz;
    // Instrument of the track that keeps the lane, or "" when there is no dip.
    const char* yieldsTo;
};

struct CarveCase
{
    const char* label;
    const char* roles;
    const char* positions;
    // Written as a positive depth; the records carry it as a negative gain.
    double carveDb;
    std::vector<Member> members;
    // One entry for each member, in the same order.
    std::vector<CarveExpect> expected;
};

class LaneCarveTest : public SongPassFixture, public ::testing::WithParamInterface<CarveCase> {};

// Tracks with different roles in the same lane are compared in pairs. The one with the lower
// priority gets a dip at the lane centre and records whom it yields to.
TEST_P (LaneCarveTest, DipsTheLowerPriorityOfTwoRolesSharingALane)
{
    const auto& c = GetParam();
    // std::to_string writes six decimals, enough to carry the table's 2.0, 3.0 and 4.5 without
    // loss, so the results can be compared exactly.
    useBook (seatBook (c.roles, c.positions, R"("separation":{"carve_db":)" + std::to_string (c.carveDb) + "}"));
    std::vector<Record> records;
    for (const auto& m : c.members)
        records.push_back (addTrack (m.instrument, m.name, m.levelDb));
    pass();
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const auto& r = *records[i];
        const auto& e = c.expected[i];
        EXPECT_EQ (r.carveHz.load(), e.hz) << c.label << ", member " << i;
        // The reported clash frequency matches the carve frequency in every row, including 0 for
        // tracks left alone.
        EXPECT_EQ (r.clashHz.load(), e.hz) << c.label << ", member " << i;
        // The sign turns here: a carve_db of 3.0 must arrive as -3.0 on the dipped track and as 0
        // on the one that keeps the lane.
        EXPECT_EQ (r.carveDb.load(), e.hz > 0.0f ? (float) -c.carveDb : 0.0f) << c.label << ", member " << i;
        EXPECT_EQ (r.carveOn.load(), e.hz > 0.0f) << c.label << ", member " << i;
        EXPECT_EQ (r.carveYieldsTo, e.yieldsTo) << c.label << ", member " << i;
    }
}

// Five instruments, each with a different role, so any two of them are eligible for a carve if
// their lanes match.
constexpr const char* kGtrVox = R"({"gtr":"rhythm","vox":"lead","bass":"foundation","kick":"percussion","pad":"texture"})";
// Both roles share the lane centred on 1000 Hz and set no priority, so the defaults decide: lead 5
// over rhythm 3.
constexpr const char* kMidLanes = R"({"rhythm":{"lane":"mid"},"lead":{"lane":"mid"}})";

// In the last row the pairs run in track order. Bass (4) beats kick (2), so kick yields to bass;
// bass beats pad (1), so pad yields to bass; then kick beats pad and overwrites that entry. Pad
// therefore ends up yielding to kick, although both pairs dipped it at the same 80 Hz. In the row
// with a book priority, rhythm at 9 beats lead at its default 5, so the vocal is dipped at 250 Hz.
INSTANTIATE_TEST_SUITE_P (Table, LaneCarveTest, ::testing::Values (
    CarveCase { "rhythm yields to lead", kGtrVox, kMidLanes, 3.0,
                { { "gtr", "G", -10 }, { "vox", "V", -10 } }, { { 1000.0f, "vox" }, { 0.0f, "" } } },
    CarveCase { "order does not matter", kGtrVox, kMidLanes, 3.0,
                { { "vox", "V", -10 }, { "gtr", "G", -10 } }, { { 0.0f, "" }, { 1000.0f, "vox" } } },
    CarveCase { "the same role twice: no carve", R"({"gtr":"rhythm","gtr2":"rhythm"})", kMidLanes, 3.0,
                { { "gtr", "G", -10 }, { "gtr2", "H", -10 } }, { { 0.0f, "" }, { 0.0f, "" } } },
    CarveCase { "different lanes", kGtrVox, R"({"rhythm":{"lane":"mid"},"lead":{"lane":"high_mid"}})", 3.0,
                { { "gtr", "G", -10 }, { "vox", "V", -10 } }, { { 0.0f, "" }, { 0.0f, "" } } },
    CarveCase { "an unknown lane has no centre", kGtrVox, R"({"rhythm":{"lane":"ultra"},"lead":{"lane":"ultra"}})",
                3.0, { { "gtr", "G", -10 }, { "vox", "V", -10 } }, { { 0.0f, "" }, { 0.0f, "" } } },
    CarveCase { "carve_db 0 switches carving off", kGtrVox, kMidLanes, 0.0,
                { { "gtr", "G", -10 }, { "vox", "V", -10 } }, { { 0.0f, "" }, { 0.0f, "" } } },
    CarveCase { "a silent track is not carved", kGtrVox, kMidLanes, 3.0,
                { { "gtr", "G", -120 }, { "vox", "V", -10 } }, { { 0.0f, "" }, { 0.0f, "" } } },
    CarveCase { "equal priorities: the earlier is dipped", kGtrVox,
                R"({"rhythm":{"lane":"high","priority":2},"lead":{"lane":"high","priority":2}})", 4.5,
                { { "vox", "V", -10 }, { "gtr", "G", -10 } }, { { 8000.0f, "gtr" }, { 0.0f, "" } } },
    CarveCase { "a book priority reverses the defaults", kGtrVox,
                R"({"rhythm":{"lane":"low_mid","priority":9},"lead":{"lane":"low_mid"}})", 2.0,
                { { "gtr", "G", -10 }, { "vox", "V", -10 } }, { { 0.0f, "" }, { 250.0f, "gtr" } } },
    CarveCase { "dipped twice: the last pair wins", kGtrVox,
                R"({"foundation":{"lane":"low"},"percussion":{"lane":"low"},"texture":{"lane":"low"}})", 3.0,
                { { "bass", "B", -10 }, { "kick", "K", -10 }, { "pad", "P", -10 } },
                { { 0.0f, "" }, { 80.0f, "bass" }, { 80.0f, "kick" } } }));

//==============================================================================
struct LegacyTrack
{
    const char* instrument;
    const char* name;
    double levelDb;
    // Set on the record after it is added, since addTrack does not take it.
    bool isBus;
};

struct LegacyCase
{
    const char* label;
    // Raw JSON members without outer braces, or "" for a book that has only a name.
    const char* sections;            ///< gain, depth_hierarchy, declash as needed
    std::vector<LegacyTrack> tracks;
    // One trim for each track, in order; tracks of one family share the family's value.
    std::vector<float> expectedTrimsDb;
    // Family notes joined by commas in alphabetical order, or "" when nothing sounds.
    const char* expectedNotes;
};

class LegacyBalanceTest : public SongPassFixture, public ::testing::WithParamInterface<LegacyCase> {};

// These books define no roles, so tracks are balanced by family: each family's level is compared
// with the reference plus the family's offset, and one trim goes to all its tracks except buses.
TEST_P (LegacyBalanceTest, TrimsEachFamilyTowardItsOffsetAndWritesItsNote)
{
    const auto& c = GetParam();
    // The comma is added only when there are sections to follow, otherwise the book would not be
    // valid JSON.
    useBook (std::string (R"({"name":"b")") + (*c.sections ? "," : "") + c.sections + "}");
    std::vector<Record> records;
    for (const auto& t : c.tracks)
    {
        records.push_back (addTrack (t.instrument, t.name, t.levelDb));
        // Has to happen before pass(), because a bus is left out of both the family level and the
        // trims.
        records.back()->isBus = t.isBus;
    }
    pass();
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_NEAR (records[i]->balanceTrim.load(), c.expectedTrimsDb[i], 1e-5) << c.label << ", track " << i;
    // The notes are a string shared with the hub, so its lock is held while they are compared.
    const juce::ScopedLock lock (hub->balanceNotesLock);
    EXPECT_EQ (hub->balanceNotes, juce::String (c.expectedNotes)) << c.label;
}

// The rows imply default offsets of -1 dB for drums and bass, -4 for instruments and -2 for
// unknown. With the vocal at -10, a guitar at -6 is 8 dB over its -14 target and is cut by 2.5.
// Ear weighting hears a -12 bass as -18, which is 7 under -11; it stays put unless
// balance_up_low_db allows 3. Notes give the full distance, not the trim applied. In the
// second-mic row drums read 6 dB hot from Kick In at -5 alone, and Kick Out still receives the
// same cut.
INSTANTIATE_TEST_SUITE_P (Table, LegacyBalanceTest, ::testing::Values (
    LegacyCase { "drums 3 dB below their offset: raise capped at 0", "",
                 { { "vocals", "Vox", -10, false }, { "kick", "Kick", -14, false } }, { 0.0f, 0.0f },
                 "drums 3.0 dB buried, vocals on its seat" },
    LegacyCase { "ear-weighted bass is heard 6 dB quieter", R"("gain":{"balance_ear_weighted":true})",
                 { { "vocals", "Vox", -10, false }, { "bass", "Bass", -12, false } }, { 0.0f, 0.0f },
                 "bass 7.0 dB buried, vocals on its seat" },
    LegacyCase { "balance_up_low_db lets the bass rise",
                 R"("gain":{"balance_ear_weighted":true,"balance_up_low_db":3})",
                 { { "vocals", "Vox", -10, false }, { "bass", "Bass", -12, false } }, { 0.0f, 3.0f },
                 "bass 7.0 dB buried, vocals on its seat" },
    LegacyCase { "bass as it is: 1 dB is on its seat", "",
                 { { "vocals", "Vox", -10, false }, { "bass", "Bass", -12, false } }, { 0.0f, 0.0f },
                 "bass on its seat, vocals on its seat" },
    LegacyCase { "a hot family is cut by max_trim", "",
                 { { "vocals", "Vox", -10, false }, { "guitar", "Gtr", -6, false } }, { 0.0f, -2.5f },
                 "instruments 8.0 dB hot, vocals on its seat" },
    LegacyCase { "the book's own offset and max_trim", R"("depth_hierarchy":{"instruments":-2,"max_trim":10})",
                 { { "vocals", "Vox", -10, false }, { "guitar", "Gtr", -6, false } }, { 0.0f, -6.0f },
                 "instruments 6.0 dB hot, vocals on its seat" },
    LegacyCase { "silent tracks and second mics take their family's trim", "",
                 { { "vocals", "Vox", -10, false }, { "guitar", "Gtr", -6, false }, { "guitar", "Gtr 2", -120, false },
                   { "kick", "Kick Out", -30, false }, { "kick", "Kick In", -5, false } },
                 { 0.0f, -2.5f, -2.5f, -2.5f, -2.5f }, "drums 6.0 dB hot, instruments 8.0 dB hot, vocals on its seat" },
    LegacyCase { "a bus takes no trim and no family share", "",
                 { { "vocals", "Vox", -10, false }, { "guitar", "Gtr Bus", -6, true } }, { 0.0f, 0.0f },
                 "vocals on its seat" },
    LegacyCase { "nothing sounding: no trims, no notes", "",
                 { { "vocals", "Vox", -120, false }, { "guitar", "Gtr", -120, false } }, { 0.0f, 0.0f }, "" },
    LegacyCase { "no vocal: the loudest family is the reference", "",
                 { { "guitar", "Gtr", -6, false }, { "kick", "Kick", -14, false } }, { -2.5f, 0.0f },
                 "drums 7.0 dB buried, instruments 4.0 dB hot" },
    LegacyCase { "the unknown family sits 2 dB down", "",
                 { { "vocals", "Vox", -10, false }, { "unknown", "Track 1", -12, false } }, { 0.0f, 0.0f },
                 "unknown on its seat, vocals on its seat" },
    LegacyCase { "1.2 dB off is still on its seat", "",
                 { { "vocals", "Vox", -10, false }, { "kick", "Kick", -12.2, false } }, { 0.0f, 0.0f },
                 "drums on its seat, vocals on its seat" },
    LegacyCase { "1.3 dB off is not", "",
                 { { "vocals", "Vox", -10, false }, { "kick", "Kick", -12.3, false } }, { 0.0f, 0.0f },
                 "drums 1.3 dB buried, vocals on its seat" },
    LegacyCase { "a negative max_trim never raises", R"("depth_hierarchy":{"max_trim":-3})",
                 { { "vocals", "Vox", -10, false }, { "guitar", "Gtr", -6, false } }, { 0.0f, 0.0f },
                 "instruments 8.0 dB hot, vocals on its seat" }));

struct DeclashCase
{
    const char* label;
    const char* vocalInstrument;
    // Whether the guitar, the one listed instrument, should be flagged beside this vocal.
    bool guitarFlagged;
};

class DeclashTest : public SongPassFixture, public ::testing::WithParamInterface<DeclashCase> {};

// The flag depends on a lead vocal being present in the session, not on its level, and the
// instrument name has to match exactly.
TEST_P (DeclashTest, FlagsListedInstrumentsOnlyBesideALeadVocal)
{
    const auto& c = GetParam();
    useBook (R"({"name":"b","declash":{"clash_instruments":["guitar"]}})");
    const auto vocal = addTrack (c.vocalInstrument, "Vox", -120.0);   // present, not even sounding
    const auto guitar = addTrack ("guitar", "Gtr", -10.0);
    // A control: it sounds like the guitar but is not on the clash list, so it must stay
    // unflagged.
    const auto keys = addTrack ("keys", "Keys", -10.0);
    pass();
    // carveOn serves here as a bare flag, without a frequency. Code that reads it cannot assume
    // that a set flag comes with a lane to dip.
    EXPECT_EQ (guitar->carveOn.load(), c.guitarFlagged) << c.label;
    EXPECT_FALSE (keys->carveOn.load()) << c.label;
    EXPECT_FALSE (vocal->carveOn.load()) << c.label;
    EXPECT_EQ (guitar->carveHz.load(), 0.0f) << c.label << ": de-clash flags carve nothing";
}

INSTANTIATE_TEST_SUITE_P (Table, DeclashTest, ::testing::Values (
    DeclashCase { "vocals", "vocals", true }, DeclashCase { "lead vocals", "lead vocals", true },
    DeclashCase { "backing vocals are no lead", "backing vocals", false },
    DeclashCase { "case matters", "Vocals", false }));

//==============================================================================
/** An infinite published level (a blown-up meter) against the reference it makes infinite. */
struct InfiniteLevelCase
{
    const char* label;
    const char* book;
    std::vector<LegacyTrack> tracks;
    std::vector<float> expectedTrimsDb;
};

class InfiniteLevelTest : public SongPassFixture, public ::testing::WithParamInterface<InfiniteLevelCase> {};

// Infinity minus infinity is NaN, and a NaN gain would spread through every sample it touches. The
// comparison is exact, and since NaN equals nothing, EXPECT_EQ would fail on it.
TEST_P (InfiniteLevelTest, GivesNoTrimInsteadOfANaNForTheAudioPath)
{
    const auto& c = GetParam();
    useBook (c.book);
    std::vector<Record> records;
    for (const auto& t : c.tracks)
        records.push_back (addTrack (t.instrument, t.name, t.levelDb));
    pass();
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ (records[i]->balanceTrim.load(), c.expectedTrimsDb[i]) << c.label << ", track " << i;
}

// Passed as a track level, so the reference derived from it becomes infinite too.
constexpr double kInfDb = std::numeric_limits<double>::infinity();

// In the legacy row the first guitar makes its family both infinite and the reference, so the
// family's distance is infinity minus infinity. All three guitars must get 0, including the silent
// one that only inherits the trim. The kick is infinitely far below its target, and since raises
// are capped at 0 it stays at 0 as well.
INSTANTIATE_TEST_SUITE_P (Table, InfiniteLevelTest, ::testing::Values (
    InfiniteLevelCase { "seat pass: the infinite vocal is its own reference",
                        R"({"name":"b","roles":{"vocals":"lead","guitar":"rhythm"},
                            "role_positions":{"lead":{"depth_db":0},"rhythm":{"depth_db":-6}}})",
                        { { "vocals", "Vox", kInfDb, false }, { "guitar", "Gtr", -12, false } }, { 0.0f, 0.0f } },
    InfiniteLevelCase { "legacy pass: the whole family of the infinite reference",
                        R"({"name":"b"})",
                        { { "guitar", "Gtr", kInfDb, false }, { "guitar", "Gtr 2", -12, false },
                          { "guitar", "Gtr 3", -120, false }, { "kick", "Kick", -10, false } },
                        { 0.0f, 0.0f, 0.0f, 0.0f } }));

//==============================================================================
// The seat debug switch is read once per process: each case runs in a fresh child.

std::string seatLinesOfThreePublications()
{
    // Declared before the hub so that it is destroyed after the hub that was given its function.
    hubtest::FakeClock clock;
    TandelHub hub (clock.function());
    const auto vocal = hub.add();
    vocal->name = "Lead Vox";
    hub.add();                       // never publishes: unnamed and silent
    // The book has no roles, which is why `role=` is empty in every expected line.
    const auto book = hubtest::bookFrom (R"({"name":"b"})");
    // Capture starts before the first publication, since that one already prints two lines.
    testing::internal::CaptureStderr();
    hub.publish (vocal, "vocals", -10.0, book);   // first sound: both records are new
    clock.advanceMs (200);
    // The difference is 0.4 dB, too small to print, but the pass still counts: the next line
    // printed carries pass=3.
    hub.publish (vocal, "vocals", -10.4, book);   // within 0.5 dB: nothing
    clock.advanceMs (200);
    // The comparison is with the last level printed, -10.0, not the last one published. Against
    // -10.4 the step would be only 0.2 dB and the line would be missing.
    hub.publish (vocal, "vocals", -10.6, book);   // 0.6 dB from the last line
    return testing::internal::GetCapturedStderr();
}

QVTEST_CHILD (hubSeatDebugOn)
{
    // The whole text is compared, column padding included, so any change to the format of the
    // debug line has to be repeated here. The silent record appears once only, since nothing about
    // its seat changes after the first pass.
    const std::string expected =
        "[seat] pass=1     frozen=0 heard=1 settled=0 Lead Vox               inst=vocals           bus=0  "
        "level  -10.00  balance  +0.00  stack  +0.00  n=1   pan +0.00 dial +0.00  role=\n"
        "[seat] pass=1     frozen=0 heard=0 settled=0 (unnamed)              inst=unknown          bus=0  "
        "level -120.00  balance  +0.00  stack  +0.00  n=1   pan +0.00 dial +0.00  role=\n"
        "[seat] pass=3     frozen=0 heard=1 settled=0 Lead Vox               inst=vocals           bus=0  "
        "level  -10.60  balance  +0.00  stack  +0.00  n=1   pan +0.00 dial +0.00  role=\n";
    const auto text = seatLinesOfThreePublications();
    // The capture has ended by now, so this output reaches the real stderr of the child and shows
    // what differed.
    if (text != expected)
        std::fprintf (stderr, "got:\n%s", text.c_str());
    // The result becomes the child's exit code, where 0 means success.
    return text == expected ? 0 : 1;
}

QVTEST_CHILD (hubSeatDebugOff)
{
    // Runs the same three publications; without the switch not a single character may be written.
    return seatLinesOfThreePublications().empty() ? 0 : 1;
}

TEST (SeatDebugLine, PrintsOnlyRecordsWhoseSeatChangedAndOnlyWithTheSwitch)
{
    // The first list sets variables for the child and the second names those it must not inherit.
    // Clearing them keeps a developer's own environment from adding debug output to the captured
    // text or switching on the case that expects silence.
    EXPECT_EQ (qvtest::runChild ("hubSeatDebugOn", { { "TANDEL_SEAT_DEBUG", "1" } }, { "TANDEL_CENSUS_DEBUG" }), 0);
    EXPECT_EQ (qvtest::runChild ("hubSeatDebugOff", {}, { "TANDEL_SEAT_DEBUG", "TANDEL_CENSUS_DEBUG" }), 0);
}

//==============================================================================
TEST (SeatTables, LaneCentresAndDefaultPriorities)
{
    // These centres are the frequencies the carve tests expect to find on a dipped track.
    EXPECT_EQ (TandelHub::laneCenterHz ("low"), 80.0);
    EXPECT_EQ (TandelHub::laneCenterHz ("low_mid"), 250.0);
    EXPECT_EQ (TandelHub::laneCenterHz ("mid"), 1000.0);
    EXPECT_EQ (TandelHub::laneCenterHz ("high_mid"), 3000.0);
    EXPECT_EQ (TandelHub::laneCenterHz ("high"), 8000.0);
    // Lane names are case sensitive. An unknown name gives 0, which the carve treats as having no
    // centre, so no dip is made.
    EXPECT_EQ (TandelHub::laneCenterHz ("Mid"), 0.0);
    // These defaults apply when the book gives a role no priority of its own. They decide who
    // moves in a pan push and who is dipped in a shared lane; the higher number holds its place.
    EXPECT_EQ (TandelHub::defaultRolePrio ("lead"), 5);
    EXPECT_EQ (TandelHub::defaultRolePrio ("foundation"), 4);
    EXPECT_EQ (TandelHub::defaultRolePrio ("rhythm"), 3);
    EXPECT_EQ (TandelHub::defaultRolePrio ("percussion"), 2);
    EXPECT_EQ (TandelHub::defaultRolePrio ("texture"), 1);
    EXPECT_EQ (TandelHub::defaultRolePrio ("harmony"), 0);
}

} // namespace
