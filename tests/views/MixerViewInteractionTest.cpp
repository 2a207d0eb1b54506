// The room's mouse against the tracks' own parameters and the hub: what a drag, a group drag,
// a band, the lock-all chip, a double-click, the wheel and the footer's portals write, with the
// hand claims and room flags the decision tick reads; and the faults of grabbing by index (a
// track leaving mid-drag) and of a processor leaving between press and drag.
// Room of 800 x 600: floor 648 x 376 from (76, 120); footer from y = 538; portal strip from
// x = 82, slots 150 wide at y = 548; chooser slots 119.5 wide, 8 apart.

#include "support/MixerViewProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{

using tandel::MixerView;
using qvtest::RoomTracks;

const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };

std::string underscored (const char* name)
{
    std::string n (name);
    for (auto& c : n)
        if (! std::isalnum ((unsigned char) c))
            c = '_';
    return n;
}

juce::Point<float> roomPoint (float pan, float depth) { return { 76.0f + 648.0f * pan, 120.0f + 376.0f * depth }; }

struct Room : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI framework;
    RoomTracks tracks;
    std::unique_ptr<MixerView> view;

    TandelAudioProcessor& track (const char* name, float pan, float verb)
    {
        auto& p = tracks.add (name);
        RoomTracks::set (p, "trimPan", pan);
        RoomTracks::set (p, "trimVerb", verb);
        return p;
    }

    void open()
    {
        view = std::make_unique<MixerView>();
        view->setSize (800, 600);
        view->rebuild();
    }

    tandel::MixerViewProbe probe() { return { *view }; }
    qvtest::RoomMouse mouse() { return { *view, {} }; }
};

TEST_F (Room, ADragMovesTheTrackAndHandsItsDialsToTheUser)
{
    auto& a = track ("A", 0.25f, 0.5f);
    auto& b = track ("B", 0.75f, 0.5f);
    open();
    auto m = mouse();
    m.press (roomPoint (0.25f, 0.5f));
    m.drag (roomPoint (0.4f, 0.3f));
    EXPECT_NEAR (RoomTracks::get (a, "trimPan"), 0.4f, 0.006f);
    EXPECT_NEAR (RoomTracks::get (a, "trimVerb"), 0.7f, 0.011f);
    EXPECT_TRUE (a.handOwnsDial ("trimPan"));
    EXPECT_TRUE (a.handOwnsDial ("trimVerb"));
    auto rec = tracks.record ("A");
    EXPECT_TRUE (rec->panByHand.load());
    EXPECT_TRUE (rec->depthByHand.load());
    EXPECT_FLOAT_EQ (RoomTracks::get (b, "trimPan"), 0.75f);
    EXPECT_FALSE (b.handOwnsDial ("trimPan"));
    m.release (roomPoint (0.4f, 0.3f));
    EXPECT_EQ (probe().grabbedIndex(), -1);
}

TEST_F (Room, ATrackLeavingMidDragDoesNotHandTheDragToAnother)
{
    track ("A", 0.1f, 0.5f);
    auto& b = track ("B", 0.5f, 0.5f);
    auto& c = track ("C", 0.9f, 0.5f);
    open();
    auto m = mouse();
    m.press (roomPoint (0.5f, 0.5f));          // B, index 1
    tracks.harness.processors.erase (tracks.harness.processors.begin());   // A leaves: B is index 0, C index 1
    view->rebuild();
    m.drag (roomPoint (0.6f, 0.2f));
    EXPECT_NEAR (RoomTracks::get (b, "trimPan"), 0.6f, 0.006f);
    EXPECT_FLOAT_EQ (RoomTracks::get (c, "trimPan"), 0.9f);
    EXPECT_FALSE (c.handOwnsDial ("trimPan"));
}

TEST_F (Room, AProcessorLeavingBetweenPressAndDragIsNeverWritten)
{
    track ("A", 0.5f, 0.5f);
    track ("B", 0.9f, 0.5f);
    open();
    auto m = mouse();
    m.press (roomPoint (0.5f, 0.5f));
    auto rec = tracks.record ("A");
    tracks.harness.processors.erase (tracks.harness.processors.begin());
    EXPECT_EQ (rec->params.load(), nullptr);
    m.drag (roomPoint (0.2f, 0.2f));            // before the next tick: the old record, no parameters
    view->rebuild();
    m.drag (roomPoint (0.3f, 0.3f));
    m.release (roomPoint (0.3f, 0.3f));
    ASSERT_EQ (probe().balls().size(), 1);
    EXPECT_EQ (probe().balls()[0].name, "B");
    EXPECT_FLOAT_EQ (RoomTracks::get (*tracks.harness.processors[0], "trimPan"), 0.9f);
}

TEST_F (Room, DroppingABallOnTheNewDoorSlotMakesAReverbDoorWithItAndPutsTheBallBack)
{
    auto& a = track ("A", 0.25f, 0.5f);
    open();
    auto m = mouse();
    m.press (roomPoint (0.25f, 0.5f));
    m.drag (roomPoint (0.3f, 0.4f));
    m.drag ({ 150.0f, 570.0f });               // over the footer: back at the press
    EXPECT_NEAR (RoomTracks::get (a, "trimPan"), 0.25f, 0.006f);
    EXPECT_NEAR (RoomTracks::get (a, "trimVerb"), 0.5f, 0.011f);
    m.release ({ 150.0f, 570.0f });
    const auto doors = tracks.hub().doorsSnapshot();
    ASSERT_EQ (doors.size(), 1u);
    EXPECT_EQ (doors[0].name, "Reverb");
    EXPECT_EQ (doors[0].kind, 1);
    const auto rec = tracks.record ("A");
    ASSERT_EQ (doors[0].members.count (rec->id), 1u);
    EXPECT_FLOAT_EQ (doors[0].members.at (rec->id), 0.5f);
    EXPECT_NEAR (rec->roomY.load(), 0.5f, 0.011f);
    EXPECT_NEAR (RoomTracks::get (a, "trimPan"), 0.25f, 0.006f);
}

struct ChooserRow
{
    const char* name;
    juce::Point<float> release;
    const char* door;   // nullptr: none made
    int kind;
};

class Chooser : public Room, public ::testing::WithParamInterface<ChooserRow> {};

TEST_P (Chooser, ARightClickOpensItAndTheReleaseDecides)
{
    track ("A", 0.5f, 0.5f);
    open();
    auto m = mouse();
    m.press (roomPoint (0.5f, 0.5f), right);
    EXPECT_TRUE (probe().doorChooserOpen());
    m.release (GetParam().release, right);
    EXPECT_FALSE (probe().doorChooserOpen());
    const auto doors = tracks.hub().doorsSnapshot();
    if (GetParam().door == nullptr)
    {
        EXPECT_TRUE (doors.empty());
        return;
    }
    ASSERT_EQ (doors.size(), 1u);
    EXPECT_EQ (doors[0].name, GetParam().door);
    EXPECT_EQ (doors[0].kind, GetParam().kind);
    EXPECT_TRUE (doors[0].members.empty());
}

INSTANTIATE_TEST_SUITE_P (Rows, Chooser,
                          ::testing::Values (ChooserRow { "reverb", { 100.0f, 570.0f }, "Reverb", 1 },
                                             ChooserRow { "delay", { 250.0f, 570.0f }, "Delay", 2 },
                                             ChooserRow { "slap", { 400.0f, 570.0f }, "Slap", 3 },
                                             ChooserRow { "cancel", { 500.0f, 570.0f }, nullptr, 0 },
                                             ChooserRow { "between slots", { 205.0f, 570.0f }, nullptr, 0 },
                                             ChooserRow { "on the floor", { 400.0f, 300.0f }, nullptr, 0 }),
                          [] (const auto& info) { return underscored (info.param.name); });

TEST_F (Room, ClickingTheNewDoorSlotOpensTheChooserAndClickingADoorOpensItsRoom)
{
    open();
    auto m = mouse();
    m.click ({ 150.0f, 570.0f });
    EXPECT_TRUE (probe().doorChooserOpen());
    m.click ({ 500.0f, 570.0f });               // CANCEL
    EXPECT_FALSE (probe().doorChooserOpen());
    EXPECT_TRUE (tracks.hub().doorsSnapshot().empty());

    const int door = tracks.hub().createDoor ("Hall", 1);
    view->rebuild();
    m.click ({ 150.0f, 570.0f });               // the door's portal now
    EXPECT_EQ (probe().openDoorId(), door);
    view->rebuild();
    EXPECT_FALSE (probe().keyBox().isVisible());
    tracks.hub().removeEmptyDoors ({ door });
    view->rebuild();
    EXPECT_EQ (probe().openDoorId(), -1);
    EXPECT_TRUE (probe().keyBox().isVisible());
}

TEST_F (Room, AGroupDragUnlocksItsTracksAndMovesThemTogetherASingleDragLeavesTheLock)
{
    auto& a = track ("A", 0.2f, 0.5f);
    auto& b = track ("B", 0.6f, 0.5f);
    RoomTracks::set (a, "mixLock", 1.0f);
    RoomTracks::set (b, "mixLock", 1.0f);
    open();
    auto m = mouse();
    const juce::ModifierKeys shift (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys ctrl (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);

    m.press (roomPoint (0.2f, 0.5f));           // single drag first
    m.drag (roomPoint (0.25f, 0.5f));
    m.release (roomPoint (0.25f, 0.5f));
    EXPECT_FLOAT_EQ (RoomTracks::get (a, "mixLock"), 1.0f);
    RoomTracks::set (a, "trimPan", 0.2f);
    view->rebuild();

    m.click (roomPoint (0.2f, 0.5f), shift);
    m.click (roomPoint (0.6f, 0.5f), ctrl);
    EXPECT_EQ (probe().selectedIds().size(), 2u);
    m.press (roomPoint (0.2f, 0.5f));
    m.drag (roomPoint (0.3f, 0.4f));
    EXPECT_FLOAT_EQ (RoomTracks::get (a, "mixLock"), 0.0f);
    EXPECT_FLOAT_EQ (RoomTracks::get (b, "mixLock"), 0.0f);
    EXPECT_NEAR (RoomTracks::get (a, "trimPan"), 0.3f, 0.006f);
    EXPECT_NEAR (RoomTracks::get (b, "trimPan"), 0.7f, 0.006f);
    EXPECT_NEAR (RoomTracks::get (a, "trimVerb"), 0.6f, 0.011f);
    EXPECT_NEAR (RoomTracks::get (b, "trimVerb"), 0.6f, 0.011f);
    m.release (roomPoint (0.3f, 0.4f));

    // A third, unselected ball pressed: the selection goes, only it moves.
    auto& c = track ("C", 0.9f, 0.9f);
    view->rebuild();
    RoomTracks::set (a, "trimPan", 0.2f);
    m.press (roomPoint (0.9f, 0.1f));
    EXPECT_TRUE (probe().selectedIds().empty());
    m.drag (roomPoint (0.8f, 0.1f));
    EXPECT_NEAR (RoomTracks::get (c, "trimPan"), 0.8f, 0.006f);
    EXPECT_FLOAT_EQ (RoomTracks::get (a, "trimPan"), 0.2f);
}

struct BandRow
{
    float w, h;
    bool selects;
};

class Band : public Room, public ::testing::WithParamInterface<BandRow> {};

TEST_P (Band, SelectsOnlyPastFourPixels)
{
    track ("A", 0.5f, 0.5f);
    open();
    const auto centre = roomPoint (0.5f, 0.5f);
    const juce::Point<float> from (centre.x - 40.0f, centre.y - 2.0f);   // empty floor, left of the ball's reach
    auto m = mouse();
    m.press (from);
    m.drag ({ from.x + GetParam().w, from.y + GetParam().h });
    m.release ({ from.x + GetParam().w, from.y + GetParam().h });
    // Only the band's size decides here: the ball's centre lies in every band wide enough.
    EXPECT_EQ (! probe().selectedIds().empty(), GetParam().selects && from.x + GetParam().w > centre.x);
}

INSTANTIATE_TEST_SUITE_P (Rows, Band,
                          ::testing::Values (BandRow { 4.0f, 4.0f, false }, BandRow { 5.0f, 4.0f, true }, BandRow { 4.0f, 5.0f, true },
                                             BandRow { 60.0f, 4.0f, true }));

//==============================================================================
/** One thing the user does in the room, and whether it is work the studio must offer to save. */
struct HandMove
{
    const char* name;
    std::function<void (qvtest::RoomMouse&)> act;
    bool usersWork;
};

class RoomHandWork : public Room, public ::testing::WithParamInterface<HandMove> {};

/** Runs `act` on a track nothing has stamped yet: its hand-touch time falls inside the act when
    it is the user's work, else stays unset. */
void expectHandWork (TandelAudioProcessor& track, bool usersWork, const char* name, const std::function<void()>& act)
{
    ASSERT_EQ (track.handTouchMs.load(), 0) << "the set-up's own writes carry no gesture";
    const auto before = juce::Time::currentTimeMillis();
    act();
    const auto after = juce::Time::currentTimeMillis();
    if (usersWork)
    {
        EXPECT_GE (track.handTouchMs.load(), before) << name;
        EXPECT_LE (track.handTouchMs.load(), after) << name;
    }
    else
    {
        EXPECT_EQ (track.handTouchMs.load(), 0) << name;
    }
}

/** What the room writes for the user is the user's work: the track's hand-touch time (the
    studio's sign of unsaved work) falls inside the move. A press that moves nothing writes
    nothing and stamps nothing. */
TEST_P (RoomHandWork, StampsTheTracksHandTouch)
{
    const auto& c = GetParam();
    auto& a = track ("A", 0.5f, 0.5f);
    open();
    auto m = mouse();
    expectHandWork (a, c.usersWork, c.name, [&] { c.act (m); });
}

INSTANTIATE_TEST_SUITE_P (Rows, RoomHandWork, ::testing::Values (
    HandMove { "drag", [] (qvtest::RoomMouse& m) {
                   m.press (roomPoint (0.5f, 0.5f));
                   m.drag (roomPoint (0.6f, 0.3f));
                   m.release (roomPoint (0.6f, 0.3f));
               }, true },
    HandMove { "wheel", [] (qvtest::RoomMouse& m) { m.wheel (roomPoint (0.5f, 0.5f), 50.0f / 256.0f); }, true },
    HandMove { "double click mutes", [] (qvtest::RoomMouse& m) { m.doubleClick (roomPoint (0.5f, 0.5f)); }, true },
    HandMove { "lock all chip", [] (qvtest::RoomMouse& m) { m.click ({ 800.0f - 38.0f - 13.0f, 20.0f }); }, true },
    HandMove { "press and release in place", [] (qvtest::RoomMouse& m) {
                   m.press (roomPoint (0.5f, 0.5f));
                   m.release (roomPoint (0.5f, 0.5f));
               }, false },
    HandMove { "click on the empty floor", [] (qvtest::RoomMouse& m) { m.click (roomPoint (0.1f, 0.9f)); }, false }),
    [] (const auto& info) { return underscored (info.param.name); });

//==============================================================================
/** One thing the user does to a track that sits in a door, the door's room open or not. */
struct DoorMove
{
    const char* name;
    bool inSubRoom;                              // the door's own room opened first
    std::function<void (qvtest::RoomMouse&, juce::Point<float> ball)> act;
    bool usersWork;
};

class RoomDoorWork : public Room, public ::testing::WithParamInterface<DoorMove> {};

/** Which doors a track sits in, its send and its depth there are part of its saved state, so
    changing them by hand is work the studio must offer to save, as a moved dial is. */
TEST_P (RoomDoorWork, StampsTheTracksHandTouch)
{
    const auto& c = GetParam();
    auto& a = track ("A", 0.5f, 0.5f);
    track ("B", 0.8f, 0.5f);
    open();
    const auto ra = tracks.record ("A");
    const int door = tracks.hub().createDoor ("Hall", 1);
    tracks.hub().setDoorMember (door, ra->id, 0.5f);
    ra->roomY.store (0.5f);
    view->rebuild();
    auto m = mouse();
    if (c.inSubRoom)
    {
        m.click ({ 150.0f, 570.0f });
        ASSERT_EQ (probe().openDoorId(), door);
        view->rebuild();
    }
    juce::Point<float> ball;
    bool found = false;
    for (const auto& b : probe().balls())
        if (b.name == "A")
            ball = { b.x, b.y }, found = true;
    ASSERT_TRUE (found);
    expectHandWork (a, c.usersWork, c.name, [&] { c.act (m, ball); });
}

INSTANTIATE_TEST_SUITE_P (Rows, RoomDoorWork, ::testing::Values (
    DoorMove { "send dragged in the door's room", true, [] (qvtest::RoomMouse& m, juce::Point<float> b) {
                   m.press (b);
                   m.drag ({ b.x, 120.0f + 0.2f * 376.0f });
                   m.release ({ b.x, 120.0f + 0.2f * 376.0f });
               }, true },
    DoorMove { "dragged out of the door above its line", true, [] (qvtest::RoomMouse& m, juce::Point<float> b) {
                   m.press (b);
                   m.drag ({ b.x, 100.0f });
                   m.release ({ b.x, 100.0f });
               }, true },
    DoorMove { "double click takes it out of the door", true, [] (qvtest::RoomMouse& m, juce::Point<float> b) { m.doubleClick (b); }, true },
    DoorMove { "press and release in the door's room", true, [] (qvtest::RoomMouse& m, juce::Point<float> b) {
                   m.press (b);
                   m.release (b);
               }, false },
    DoorMove { "depth dragged in the main room", false, [] (qvtest::RoomMouse& m, juce::Point<float> b) {
                   m.press (b);
                   m.drag ({ b.x, b.y - 80.0f });
                   m.release ({ b.x, b.y - 80.0f });
               }, true },
    DoorMove { "a new empty door from the chooser", false, [] (qvtest::RoomMouse& m, juce::Point<float> b) {
                   m.press (b, right);
                   m.release ({ 100.0f, 570.0f }, right);
               }, false }),
    [] (const auto& info) { return underscored (info.param.name); });

TEST_F (Room, TheLockAllChipLocksAllThenUnlocksAllAndWithNoBallsDoesNothing)
{
    open();
    auto m = mouse();
    // At 800 wide only the padlock is left of the chip: 26 px ending 38 px from the right.
    const juce::Point<float> chip (800.0f - 38.0f - 13.0f, 20.0f);
    m.click (chip);                // no balls
    auto& a = track ("A", 0.2f, 0.5f);
    auto& b = track ("B", 0.6f, 0.5f);
    RoomTracks::set (a, "mixLock", 1.0f);
    view->rebuild();
    m.click (chip);
    EXPECT_FLOAT_EQ (RoomTracks::get (a, "mixLock"), 1.0f);
    EXPECT_FLOAT_EQ (RoomTracks::get (b, "mixLock"), 1.0f);
    EXPECT_FALSE (a.handOwnsDial ("mixLock"));
    view->rebuild();
    m.click (chip);
    EXPECT_FLOAT_EQ (RoomTracks::get (a, "mixLock"), 0.0f);
    EXPECT_FLOAT_EQ (RoomTracks::get (b, "mixLock"), 0.0f);
}

TEST_F (Room, DoubleClickMutesAndUnmutesWithoutAClaim)
{
    auto& a = track ("A", 0.5f, 0.5f);
    open();
    auto m = mouse();
    m.doubleClick (roomPoint (0.5f, 0.5f));
    EXPECT_FLOAT_EQ (RoomTracks::get (a, "mute"), 1.0f);
    m.doubleClick (roomPoint (0.5f, 0.5f));
    EXPECT_FLOAT_EQ (RoomTracks::get (a, "mute"), 0.0f);
    EXPECT_FALSE (a.handOwnsDial ("mute"));
}

TEST_F (Room, TheWheelTrimsTheBallUnderItAndScrollsOnlyPortalsThatOverflow)
{
    auto& a = track ("A", 0.5f, 0.5f);
    open();
    auto m = mouse();
    const float before = RoomTracks::get (a, "outTrim");
    m.wheel (roomPoint (0.5f, 0.5f), 50.0f / 256.0f);     // one notch on X11
    // outTrim -24..24 dB in 0.1 dB steps: 0.5 + 0.6 x 50/256 = 0.6171875, 29.6 dB above -24 -> 5.6 dB.
    EXPECT_NEAR (RoomTracks::get (a, "outTrim"), before + 0.6f * 50.0f / 256.0f, 0.0021f);
    EXPECT_TRUE (a.handOwnsDial ("outTrim"));

    m.wheel ({ 150.0f, 570.0f }, 1.0f);
    EXPECT_EQ (probe().portalScroll(), 0.0f);
    for (int i = 0; i < 8; ++i)
        tracks.hub().createDoor ("D" + std::to_string (i), 1);
    view->rebuild();
    // Nine slots of 76 and eight gaps of 8 in a strip of 502: 246 over.
    EXPECT_NEAR (view->portalOverflow(), 9 * 76.0f + 8 * 8.0f - 502.0f, 0.01f);
    m.wheel ({ 150.0f, 570.0f }, -1.0f);
    EXPECT_NEAR (probe().portalScroll(), 120.0f, 0.01f);
    m.wheel ({ 150.0f, 570.0f }, -5.0f);
    EXPECT_NEAR (probe().portalScroll(), 246.0f, 0.01f);
    EXPECT_EQ (view->portalHit ({ 150.0f, 570.0f }), tracks.hub().doorsSnapshot()[3].id);
}

TEST_F (Room, AWheelTurnThatIsNoNumberMovesNeitherTheTrimNorThePortals)
{
    auto& a = track ("A", 0.5f, 0.5f);
    open();
    for (int i = 0; i < 9; ++i)
        tracks.hub().createDoor ("D" + std::to_string (i), 1);
    view->rebuild();
    auto m = mouse();
    const float before = RoomTracks::get (a, "outTrim");
    for (const float nan : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() })
    {
        m.wheel (roomPoint (0.5f, 0.5f), nan);
        m.wheel ({ 150.0f, 570.0f }, nan);
    }
    EXPECT_EQ (RoomTracks::get (a, "outTrim"), before);
    EXPECT_FALSE (a.handOwnsDial ("outTrim"));
    EXPECT_EQ (probe().portalScroll(), 0.0f);
    // Huge and infinite turns go to the ends.
    m.wheel (roomPoint (0.5f, 0.5f), std::numeric_limits<float>::infinity());
    EXPECT_EQ (RoomTracks::get (a, "outTrim"), 1.0f);
    m.wheel (roomPoint (0.5f, 0.5f), -1.0e30f);
    EXPECT_EQ (RoomTracks::get (a, "outTrim"), 0.0f);
    m.wheel ({ 150.0f, 570.0f }, -std::numeric_limits<float>::infinity());
    EXPECT_NEAR (probe().portalScroll(), view->portalOverflow(), 0.01f);
}

TEST_F (Room, InASubRoomADragSetsTheSendAndAReleaseAboveTheLineLeavesTheDoor)
{
    track ("A", 0.5f, 0.5f);
    track ("B", 0.5f, 0.5f);
    open();
    auto ra = tracks.record ("A"), rb = tracks.record ("B");
    const int door = tracks.hub().createDoor ("Hall", 1);
    tracks.hub().setDoorMember (door, ra->id, 0.0f);
    tracks.hub().setDoorMember (door, rb->id, 1.0f);
    view->rebuild();
    auto m = mouse();
    m.click ({ 150.0f, 570.0f });
    ASSERT_EQ (probe().openDoorId(), door);
    view->rebuild();
    const auto balls = probe().balls();
    ASSERT_EQ (balls.size(), 2);
    // Two members at 12 % and 88 % of the floor, sends 0 and 1 on the dry and wet lines.
    EXPECT_NEAR (balls[0].x, 76.0f + 0.12f * 648.0f, 0.01f);
    EXPECT_NEAR (balls[1].x, 76.0f + 0.88f * 648.0f, 0.01f);
    EXPECT_NEAR (balls[0].y, 120.0f, 0.01f);
    EXPECT_NEAR (balls[1].y, 496.0f, 0.01f);
    m.press ({ balls[1].x, balls[1].y });
    m.drag ({ balls[1].x, 120.0f + 0.25f * 376.0f });
    EXPECT_NEAR (tracks.hub().doorsSnapshot()[0].members.at (rb->id), 0.25f, 1e-4f);
    m.drag ({ balls[1].x, 100.0f });
    m.release ({ balls[1].x, 100.0f });
    EXPECT_EQ (tracks.hub().doorsSnapshot()[0].members.count (rb->id), 0u);
    m.click ({ 60.0f, 60.0f });                 // the back area
    EXPECT_EQ (probe().openDoorId(), -1);
}

} // namespace
