// The mixer room's model against values worked out by hand from the room's geometry (an 800 x
// 600 view: floor 648 x 376 from (76, 120), horizon at 232.8): where each track's ball stands
// for its pan, reverb and trim under each camera, its state for mute and level, the pulse at the
// -59 dB edge, the floors of the radius, door depth, pan labels, projection round trips
// (degenerate rooms included) and the roster text sent with an ask.

#include "support/MixerViewProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using tandel::MixerView;

// Adds tracks through RoomTracks, puts settings on their processors and levels in their hub
// records, then lets a MixerView turn them into balls that MixerViewProbe reads back. Balls change
// only when rebuild() runs, so a test stores its inputs first, rebuilds, and takes a new copy of
// the balls. Smoothed levels carry over from one rebuild to the next, which is why the level tests
// rebuild several times. The projection and pan label tests skip the tracks and call the view's
// own functions.
struct Framework : ::testing::Test
{
    // As a fixture member it is built before the test body and destroyed after it, so JUCE is up
    // for the whole life of the tracks and views, which are locals of the body.
    juce::ScopedJuceInitialiser_GUI framework;
};

struct BallRow
{
    const char* name;
    int camera;
    float pan, verb, trim;
    bool muted;
    // The pulse answers a change between rebuilds, so one level is not enough to describe a case;
    // equal values mean no jump and no swell.
    float firstDb, secondDb;   // displayLevel on the first and the second rebuild
    // What floorY holds depends on the camera: -1 under camera 0, 504 under camera 1 whatever the
    // depth, and under camera 2 the point where the ball touches the floor, with y one radius
    // above it. At full reverb the radius there is 24.5 x 0.38 = 9.31, so y is 232.8 - 9.31.
    float x, y, radius, floorY;
    // 0 is normal, 1 is hot and 3 is muted. Mute wins over hot: the muted row plays at -1 dB,
    // which would otherwise be hot.
    int state;
};

// Level -120 keeps the pulse out of the geometry rows. Radius: max(49 trim, 2.5) times the
// swell; CLOSE: h = (1 - depth)^0.65, radius x (1 - 0.62 h), floored at 2.5.
const BallRow ballRows[] = {
    { "deep quarter", 1, 0.25f, 0.25f, 0.5f, false, -120, -120, 238.0f, 402.0f, 24.5f, 504.0f, 0 },
    { "wide quarter", 0, 0.25f, 0.25f, 0.5f, false, -120, -120, 238.0f, 402.0f, 24.5f, -1.0f, 0 },
    { "deep dry right", 1, 1.0f, 0.0f, 1.0f, false, -120, -120, 724.0f, 496.0f, 49.0f, 504.0f, 0 },
    { "close back centre", 2, 0.5f, 1.0f, 0.5f, false, -120, -120, 400.0f, 232.8f - 9.31f, 9.31f, 232.8f, 0 },
    { "close front left", 2, 0.0f, 0.0f, 0.5f, false, -120, -120, 76.0f, 496.0f - 24.5f, 24.5f, 496.0f, 0 },
    { "trim zero floors at 2.5", 1, 0.5f, 0.0f, 0.0f, false, -120, -120, 400.0f, 496.0f, 2.5f, 504.0f, 0 },
    { "close trim zero floors at 2.5", 2, 0.5f, 1.0f, 0.0f, false, -120, -120, 400.0f, 232.8f - 2.5f, 2.5f, 232.8f, 0 },
    { "muted", 1, 0.5f, 0.0f, 0.5f, true, -1, -1, 400.0f, 496.0f, 24.5f, 504.0f, 3 },
    { "exactly -2 dB is not hot", 1, 0.5f, 0.0f, 0.5f, false, -2, -2, 400.0f, 496.0f, 24.5f, 504.0f, 0 },
    { "above -2 dB is hot", 1, 0.5f, 0.0f, 0.5f, false, -1.9f, -1.9f, 400.0f, 496.0f, 24.5f, 504.0f, 1 },
    // From -120 to -59: the level is at the pulse's edge, no swell.
    { "a jump to -59 dB has no pulse", 1, 0.5f, 0.0f, 0.5f, false, -120, -59, 400.0f, 496.0f, 24.5f, 504.0f, 0 },
    // From -120 to -58.9: S = -113.89, E = -85.895, (E - S) / 9 > 1, M = 1.1/60:
    // pulse = 0.65 M + 0.35 = 0.3619167, radius 24.5 (1 + 0.11 pulse) = 25.475368.
    { "a jump to -58.9 dB pulses", 1, 0.5f, 0.0f, 0.5f, false, -120, -58.9f, 400.0f, 496.0f, 25.475368f, 504.0f, 0 },
};

class BallPlacement : public Framework, public ::testing::WithParamInterface<BallRow> {};

TEST_P (BallPlacement, StandsWhereTheRoomPutsIt)
{
    const auto& row = GetParam();
    qvtest::RoomTracks tracks;
    auto& p = tracks.add ("Track");
    qvtest::RoomTracks::set (p, "trimPan", row.pan);
    qvtest::RoomTracks::set (p, "trimVerb", row.verb);
    qvtest::RoomTracks::set (p, "outTrim", row.trim);
    qvtest::RoomTracks::set (p, "mute", row.muted ? 1.0f : 0.0f);
    auto rec = tracks.record ("Track");
    ASSERT_NE (rec, nullptr);

    MixerView view;
    view.setSize (800, 600);
    // The camera is chosen before the first rebuild because a change of camera reaches the balls
    // only at a rebuild.
    view.chooseCamera (row.camera);
    tandel::MixerViewProbe probe { view };
    // The first rebuild gives the view a past level to compare with; the second is the one whose
    // result is checked. With a single rebuild the two jump rows would have no jump to measure.
    rec->displayLevel.store (row.firstDb);
    view.rebuild();
    rec->displayLevel.store (row.secondDb);
    view.rebuild();

    const auto balls = probe.balls();
    ASSERT_EQ (balls.size(), 1);
    const auto& b = balls.getReference (0);
    EXPECT_NEAR (b.x, row.x, 0.02f);
    EXPECT_NEAR (b.y, row.y, 0.02f);
    EXPECT_NEAR (b.radius, row.radius, 0.02f);
    EXPECT_NEAR (b.floorY, row.floorY, 0.02f);
    EXPECT_EQ (b.state, row.state);
    EXPECT_EQ (b.name, "Track");
    // The colour is derived from the expected state, so a ball whose state and colour disagree
    // fails here. Converting the float channels back to a juce::Colour rounds them to 8 bits,
    // which makes an exact comparison possible.
    const auto expected = row.state == 3 ? tandel::mc::orbMuted : row.state == 1 ? tandel::mc::orbHot : tandel::mc::orbNorm;
    EXPECT_EQ (juce::Colour::fromFloatRGBA (b.red, b.green, b.blue, 1.0f), expected);
    // The percentages follow the parameters and not the drawn geometry: verb 0.25 reads 25
    // although the ball stands three quarters of the way down the floor, and trim 0 reads 0
    // although the radius stops at 2.5.
    EXPECT_NEAR (b.depthPct, row.verb * 100.0f, 0.01f);
    EXPECT_NEAR (b.sizePct, row.trim * 100.0f, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Rows, BallPlacement, ::testing::ValuesIn (ballRows),
                          [] (const auto& info)
                          {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names, and each must be unique within the suite. "above -2 dB is
                              // hot" becomes above__2_dB_is_hot, so two rows that differ only in
                              // punctuation would clash.
                              std::string n;
                              for (const char* c = info.param.name; *c != 0; ++c)
                                  n += std::isalnum ((unsigned char) *c) ? *c : '_';
                              return n;
                          });

// Four processors go in and two balls come out: the unnamed one and the master are left out, and
// the rest keep the order in which they were added.
TEST_F (Framework, OnlyNamedTrackProcessorsBecomeBalls)
{
    qvtest::RoomTracks tracks;
    tracks.add ("Kick");
    tracks.add ({});                       // no name yet
    auto& master = tracks.add ("Master");
    master.parameters.getParameter ("mode")->setValueNotifyingHost (1.0f);
    tracks.add ("Bass");
    // The record carries its own master flag beside the processor's mode parameter, so both are
    // set before the view looks. The test goes on if the master has no record.
    if (auto rec = tracks.record ("Master"))
        rec->isMaster.store (true);

    MixerView view;
    view.setSize (800, 600);
    view.rebuild();
    tandel::MixerViewProbe probe { view };
    const auto balls = probe.balls();
    ASSERT_EQ (balls.size(), 2);
    EXPECT_EQ (balls[0].name, "Kick");
    EXPECT_EQ (balls[1].name, "Bass");
}

TEST_F (Framework, ANonFiniteLevelReadsAsSilence)
{
    qvtest::RoomTracks tracks;
    tracks.add ("Vox");
    auto rec = tracks.record ("Vox");
    MixerView view;
    view.setSize (800, 600);
    tandel::MixerViewProbe probe { view };
    rec->displayLevel.store (std::numeric_limits<float>::quiet_NaN());
    view.rebuild();
    rec->displayLevel.store (-20.0f);
    // Each tick keeps 90 % of the remaining gap, and 0.9^200 is below 1e-9, so what is left of
    // even a 120 dB gap is far inside the tolerance.
    for (int i = 0; i < 200; ++i)
        view.rebuild();
    // After 200 ticks of 10 % smoothing the level has settled at -20 dB: a NaN kept would
    // have left the radius and glow NaN for ever.
    const auto b = probe.balls()[0];
    EXPECT_TRUE (std::isfinite (b.radius));
    EXPECT_TRUE (std::isfinite (b.glow));
    // -20 dB lies 40 dB above a -60 dB floor, a share of 2/3, so the glow is 0.8 x (0.333 + 0.6),
    // about 0.747.
    EXPECT_NEAR (b.glow, 0.8f * (0.5f * (40.0f / 60.0f) + 0.6f), 0.01f);
}

TEST_F (Framework, LevelsAlternatingAtTheFloatsEndsLeaveTheBallFiniteAndItSettles)
{
    qvtest::RoomTracks tracks;
    tracks.add ("Vox");
    auto rec = tracks.record ("Vox");
    MixerView view;
    view.setSize (800, 600);
    tandel::MixerViewProbe probe { view };
    // Both levels are finite, so a check for NaN or infinity alone lets them through. Their
    // difference of 6e38 is past the largest float, about 3.4e38, so smoothing them unbounded
    // would overflow to infinity and could then turn into NaN. Checking after each rebuild shows
    // which step broke.
    for (int i = 0; i < 12; ++i)
    {
        rec->displayLevel.store (i % 2 == 0 ? 3.0e38f : -3.0e38f);
        view.rebuild();
        const auto b = probe.balls()[0];
        ASSERT_TRUE (std::isfinite (b.radius) && std::isfinite (b.glow)) << i;
    }
    rec->displayLevel.store (-20.0f);
    for (int i = 0; i < 300; ++i)
        view.rebuild();
    // From at most 120 dB away, 300 ticks of 10 % leave 240 * 0.9^300 of the gap: settled.
    EXPECT_NEAR (probe.balls()[0].glow, 0.8f * (0.5f * (40.0f / 60.0f) + 0.6f), 0.01f);
}

TEST_F (Framework, ATrackInADoorStandsAtItsDoorDepthAndAnUnsetOneTakesItsReverb)
{
    qvtest::RoomTracks tracks;
    auto& p = tracks.add ("Keys");
    qvtest::RoomTracks::set (p, "trimVerb", 0.25f);
    auto rec = tracks.record ("Keys");
    const int door = tracks.hub().createDoor ("Reverb", 1);
    tracks.hub().setDoorMember (door, rec->id, 0.5f);
    // The set-up has to hold for the rest to mean anything: joining the door gives the record the
    // door's kind, while roomY stays negative, which stands for a depth not set yet.
    ASSERT_EQ (rec->doorKind.load(), 1);
    ASSERT_LT (rec->roomY.load(), 0.0f);

    MixerView view;
    view.setSize (800, 600);
    tandel::MixerViewProbe probe { view };
    view.rebuild();
    // The first rebuild fills the unset depth with 1 - 0.25 = 0.75 and stores it in the record.
    // The 0.5 given to setDoorMember is the send and plays no part in where the ball stands here.
    EXPECT_FLOAT_EQ (rec->roomY.load(), 0.75f);
    EXPECT_NEAR (probe.balls()[0].y, 120.0f + 0.75f * 376.0f, 0.02f);

    // Once a depth is set, the rebuild uses it and no longer looks at the reverb, nor does it
    // write the depth back to trimVerb.
    rec->roomY.store (0.1f);
    view.rebuild();
    EXPECT_NEAR (probe.balls()[0].y, 120.0f + 0.1f * 376.0f, 0.02f);
    EXPECT_FLOAT_EQ (qvtest::RoomTracks::get (p, "trimVerb"), 0.25f);
}

struct LabelRow
{
    float pan;
    const char* label;
};

// panLabelFor is static and is called here without a view, so these rows do without the JUCE
// fixture.
class PanLabels : public ::testing::TestWithParam<LabelRow> {};

TEST_P (PanLabels, ReadAsTheSideAndPercent)
{
    EXPECT_EQ (MixerView::panLabelFor (GetParam().pan), juce::String (GetParam().label));
}

// The percent is the distance from 0.5 times 200: 0.7 gives 40 and 0.52 gives 4. The centre zone
// ends just short of 0.02 on either side, so 0.5195, which is 3.9 %, still reads Centre instead of
// being rounded up to R 4%.
INSTANTIATE_TEST_SUITE_P (Rows, PanLabels,
                          ::testing::Values (LabelRow { 0.5f, "Centre" }, LabelRow { 0.5195f, "Centre" }, LabelRow { 0.4805f, "Centre" },
                                             LabelRow { 0.52f, "R 4%" }, LabelRow { 0.48f, "L 4%" }, LabelRow { 0.0f, "L 100%" },
                                             LabelRow { 1.0f, "R 100%" }, LabelRow { 0.7f, "R 40%" }));

struct RoundTripRow
{
    int camera;
    int w, h;
};

class Projection : public Framework, public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P (Projection, UnprojectTakesBackWhatProjectPlaced)
{
    const auto& row = GetParam();
    MixerView view;
    view.setSize (row.w, row.h);
    view.chooseCamera (row.camera);
    // The floor is 152 px narrower and 224 px shorter than the view (800 - 648 and 600 - 376), so
    // below either size no floor is left. The last four rows are such rooms.
    const bool degenerate = row.w < 152 || row.h < 224;
    for (float pan : { 0.0f, 0.2f, 0.5f, 0.77f, 1.0f })
        for (float depth : { 0.0f, 0.3f, 0.5f, 0.9f, 1.0f })
        {
            float x, y, r, floorY;
            view.project (pan, depth, 20.0f, x, y, r, floorY);
            // CLOSE takes the point as the ball's contact with the floor.
            const juce::Point<float> at (x, row.camera == 2 ? floorY : y);
            // -1 lies outside the valid range, so an unproject that returned without writing its
            // results would fail the range checks below.
            float pan2 = -1.0f, depth2 = -1.0f;
            view.unproject (at, pan2, depth2);
            ASSERT_TRUE (std::isfinite (pan2) && std::isfinite (depth2));
            EXPECT_GE (pan2, 0.0f);
            EXPECT_LE (pan2, 1.0f);
            EXPECT_GE (depth2, 0.0f);
            EXPECT_LE (depth2, 1.0f);
            // Where the floor has no extent, different pans or depths can land on one point and
            // cannot be told apart again. Such rooms must only give finite values between 0 and 1.
            if (! degenerate)
            {
                EXPECT_NEAR (pan2, pan, 2e-3f) << pan << "," << depth;
                EXPECT_NEAR (depth2, depth, 2e-3f) << pan << "," << depth;
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Rows, Projection,
                          ::testing::Values (RoundTripRow { 0, 800, 600 }, RoundTripRow { 1, 800, 600 }, RoundTripRow { 2, 800, 600 },
                                             RoundTripRow { 2, 1280, 800 }, RoundTripRow { 0, 100, 600 }, RoundTripRow { 1, 800, 100 },
                                             RoundTripRow { 2, 100, 100 }, RoundTripRow { 2, 0, 0 }));

// The second name tries to pass for a numbered line of its own; its line breaks must come out as
// spaces. The third is cut from 200 characters to 80.
TEST_F (Framework, TheRosterNumbersTracksAndNoNameWritesAnotherLine)
{
    qvtest::RoomTracks tracks;
    tracks.add ("Lead Vox");
    tracks.add ("Bass\n2. Kick - drums\n3");
    tracks.add (juce::String::repeatedString ("x", 200));
    MixerView view;
    view.setSize (800, 600);
    view.rebuild();
    tandel::MixerViewProbe probe { view };
    const auto roster = view.buildRoster();
    juce::StringArray lines;
    // The closing line break is trimmed first so that it cannot add an empty line to the count.
    lines.addLines (roster.trimEnd());
    ASSERT_EQ (lines.size(), 3) << roster;
    EXPECT_TRUE (lines[0].startsWith ("1. Lead Vox - "));
    EXPECT_TRUE (lines[1].startsWith ("2. Bass 2. Kick - drums 3 - ")) << lines[1];
    EXPECT_TRUE (lines[2].startsWith ("3. " + juce::String::repeatedString ("x", 80) + " - ")) << lines[2];
    ASSERT_EQ (probe.rosterIds().size(), 3);
    EXPECT_EQ (probe.rosterIds()[0], tracks.record ("Lead Vox")->id);
}

// A control character between words becomes a space, while one at the end goes without leaving a
// space. A name made only of control characters still gets a ball, labelled "unnamed", unlike a
// track with an empty name, which gets none.
TEST_F (Framework, BallLabelsShowNoControlCharacters)
{
    // Names as hosts hand them over: a line break, a tab and a bell inside, only control
    // characters, a right-to-left name with a C1 control.
    const std::pair<juce::String, juce::String> rows[] = {
        { "Bass\nDI", "Bass DI" },
        { "Kick\tin\x07", "Kick in" },
        { juce::String::fromUTF8 ("\x01\x02\x1b"), "unnamed" },
        { juce::String::fromUTF8 ("\xd7\xa9\xd7\x99\xd7\xa8\xc2\x85"), juce::String::fromUTF8 ("\xd7\xa9\xd7\x99\xd7\xa8") },
    };
    qvtest::RoomTracks tracks;
    for (auto& row : rows)
        tracks.add (row.first);
    MixerView view;
    view.setSize (800, 600);
    view.rebuild();
    tandel::MixerViewProbe probe { view };
    const auto balls = probe.balls();
    ASSERT_EQ (balls.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (balls[i].name, rows[i].second) << i;
}

TEST_F (Framework, SwitchingTheCameraMovesEveryBallOnTheNextTick)
{
    qvtest::RoomTracks tracks;
    auto& a = tracks.add ("A");
    qvtest::RoomTracks::set (a, "trimVerb", 0.5f);
    MixerView view;
    view.setSize (800, 600);
    tandel::MixerViewProbe probe { view };
    view.rebuild();
    const float deepY = probe.balls()[0].y;
    view.chooseCamera (2);
    // Choosing a camera leaves the placed balls alone; until the next rebuild they keep the
    // positions of the old camera.
    EXPECT_EQ (probe.balls()[0].y, deepY);
    view.rebuild();
    EXPECT_NE (probe.balls()[0].y, deepY);
    EXPECT_EQ (probe.renderMode(), 2);
}

TEST_F (Framework, AHiddenRoomDoesNoRebuildWork)
{
    qvtest::RoomTracks tracks;
    tracks.add ("A");
    MixerView view;
    view.setSize (800, 600);
    view.setVisible (true);          // visible, but on no screen: not showing
    tandel::MixerViewProbe probe { view };
    // The callback is called directly, so the test needs no running timer. It stops before it even
    // collects the instances, whereas rebuild() does not ask whether the view is showing, which is
    // what lets these tests work without a window.
    view.timerCallback();
    EXPECT_TRUE (probe.balls().isEmpty());
    EXPECT_TRUE (probe.instances().empty());
    view.rebuild();
    EXPECT_EQ (probe.balls().size(), 1);
}

} // namespace
