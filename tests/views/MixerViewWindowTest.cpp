// The room in a real window on an X server of the test's own (each case in a child process):
// which painter draws it and what the window shows. On this machine's software GL the room
// stands down to the CPU painter and says so in its log; forced, the shader draws; a shader
// that does not build is logged and the CPU painter draws the balls as the window-less
// snapshot does; a display without GLX gets the CPU room too. The re-listen question is
// answered by its own buttons. The room's gestures arrive as the window's own pointer events
// (the framework's hit-testing, drag and double-click detection on them) and land in the tracks'
// parameters and the hub's doors. Photographs are kept in the views suite's screenshot folder.

#include "support/MixerViewProbe.h"
#include "support/OnScreen.h"
#include "support/RoomSceneReference.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

#include "rules/DataFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{

using tandel::MixerView;
using qvtest::RoomTracks;

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::string envOr (const char* name, const char* fallback)
{
    const char* v = std::getenv (name);
    return v != nullptr ? v : fallback;
}

juce::String glLog()
{
    return tandel::files::dataFile ("ixomar_gl.log").loadFileAsString();
}

/** Three tracks spread over the room, the middle one muted. */
void threeTracks (RoomTracks& tracks)
{
    const float pans[] = { 0.2f, 0.5f, 0.8f }, verbs[] = { 0.1f, 0.5f, 0.8f };
    const char* names[] = { "Kick", "Keys", "Lead" };
    for (int i = 0; i < 3; ++i)
    {
        auto& p = tracks.add (names[i]);
        RoomTracks::set (p, "trimPan", pans[i]);
        RoomTracks::set (p, "trimVerb", verbs[i]);
        RoomTracks::set (p, "outTrim", 0.7f);
        if (i == 1)
            RoomTracks::set (p, "mute", 1.0f);
    }
}

juce::Image photograph (juce::Component& c, const std::string& name)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return {};
    const auto path = qvtest::screenshotPath ("views", name);
    juce::File (path).deleteFile();
    const auto window = std::to_string ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    if (qvtest::runProgram ({ qvtest::programPath ("import"), "-window", window, path }, 60000).exitCode != 0)
        return {};
    return juce::ImageFileFormat::loadFrom (juce::File (path));
}

int channelGap (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

/** The window against the scene worked out from the shader's formulas (RoomSceneReference):
    every sampled pixel of the floor and sky not under the 2-D layer's texts must lie within
    3/255 of its range (stars excepted: at most 2 % of samples), each ball's centre always.
    0, or 4 when they differ. */
int compareWithScene (const juce::Image& shot, const juce::Array<MixerView::Ball>& balls, int camera)
{
    const double W = shot.getWidth(), H = shot.getHeight();
    const auto floorRect = MixerView::Floor::of ((float) W, (float) H);
    qvtest::SceneInputs in;
    in.width = W;
    in.height = H;
    in.mode = camera;
    in.roomX = floorRect.left;
    in.roomY = H - floorRect.bottom();
    in.roomW = floorRect.width;
    in.roomH = floorRect.height;
    in.horizonY = H - floorRect.horizon();
    in.time = 12.5;
    for (auto& b : balls)
        in.balls.push_back ({ b.x, H - b.y, b.radius, { b.red, b.green, b.blue }, b.hot, b.glow, b.floorY < 0.0f ? -1.0 : H - b.floorY });

    // What the 2-D layer draws over the scene: the floor texts, the centre line, the names.
    const int L = (int) floorRect.left, T = (int) floorRect.top, Wf = (int) floorRect.width, Hf = (int) floorRect.height;
    std::vector<juce::Rectangle<int>> covered { { L - 2, T - 24, Wf + 4, 20 }, { L - 2, T + Hf + 4, Wf + 4, 20 },
                                                { L - 48, T + Hf / 2 - 10, 64, 20 }, { L + Wf - 16, T + Hf / 2 - 10, 64, 20 },
                                                { L + Wf / 2 - 2, T, 4, Hf } };
    for (auto r : MixerView::placeLabels (balls, (int) H))
        covered.push_back (r.expanded (2));

    const auto within = [] (juce::Colour c, const qvtest::PixelRange& r)
    {
        const int v[3] = { c.getRed(), c.getGreen(), c.getBlue() };
        for (int ch = 0; ch < 3; ++ch)
            if (v[ch] < r.low[(size_t) ch] - 3 || v[ch] > r.high[(size_t) ch] + 3)
                return false;
        return true;
    };
    int samples = 0, outside = 0;
    for (int y = 92; y < (int) H - 64; y += 5)
        for (int x = 36; x < (int) W - 36; x += 5)
        {
            if (std::any_of (covered.begin(), covered.end(), [x, y] (const juce::Rectangle<int>& r) { return r.contains (x, y); }))
                continue;
            ++samples;
            outside += ! within (shot.getPixelAt (x, y), qvtest::sceneRange (in, x + 0.5, H - y - 0.5));
        }
    int centresOutside = 0;
    for (auto& b : balls)
    {
        const int x = juce::roundToInt (b.x), y = juce::roundToInt (b.y);
        const auto range = qvtest::sceneRange (in, x + 0.5, H - y - 0.5);
        const auto c = shot.getPixelAt (x, y);
        std::printf ("[ measured ] ball %s centre %s, the scene's range %d-%d %d-%d %d-%d\n", b.name.toRawUTF8(),
                     c.toDisplayString (false).toRawUTF8(), range.low[0], range.high[0], range.low[1], range.high[1], range.low[2],
                     range.high[2]);
        centresOutside += ! within (c, range);
    }
    std::printf ("[ measured ] shader against the scene's formulas: %d of %d sampled pixels outside their range by more than 3/255\n",
                 outside, samples);
    return centresOutside == 0 && samples > 500 && outside * 50 <= samples ? 0 : 4;
}

/** The room on the display: 1 a wrong painter, 2 no photograph, 3 the log, 4 the pixels. */
int roomInAWindow()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const std::string mode = envOr ("ROOM_CASE", "cpu");
    const int camera = std::atoi (envOr ("ROOM_CAMERA", "1").c_str());
    int code = 0;
    {
        RoomTracks tracks;
        threeTracks (tracks);
        MixerView view;
        if (mode == "badshader")
            view.setFragmentSourceForTests ("void main() { gl_FragColor = vec4 (nothing); }");
        view.setSceneTimeForTests (12.5);
        view.chooseCamera (camera);
        view.setSize (480, 360);
        view.setTopLeftPosition (0, 0);
        view.addToDesktop (0);
        view.setVisible (true);
        for (int i = 0; i < 40; ++i)
            pump (50);
        tandel::MixerViewProbe probe { view };
        const auto log = glLog();
        std::printf ("[ room ] case %s: attached %d, shader %d, log: %s\n", mode.c_str(), (int) view.isGlAttached(),
                     (int) view.isGlReady(), log.trim().toRawUTF8());

        const bool wantShader = mode == "force";
        if (view.isGlReady() != wantShader)
            code = 1;
        if (mode == "cpu" && (view.isGlAttached() || ! log.contains ("renderer: software GL, drawing on the CPU")))
            code = code != 0 ? code : 3;
        if (mode == "badshader" && ! log.contains ("shader: "))
            code = code != 0 ? code : 3;
        if (mode == "noglx" && (view.isGlAttached() || ! log.contains ("renderer: no OpenGL on this display, drawing on the CPU")))
            code = code != 0 ? code : 3;

        const auto shot = photograph (view, "room-" + mode + "-camera" + std::to_string (camera));
        if (! shot.isValid())
            return code != 0 ? code : 2;
        if (! wantShader && code == 0)
        {
            // The CPU room in the window is the window-less snapshot's, ball interiors included.
            view.repaint();
            pump (100);
            const auto cpu = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
            int worst = 0;
            for (auto& b : probe.balls())
                for (float f : { -0.3f, 0.0f, 0.3f })
                {
                    const int x = juce::roundToInt (b.x + f * b.radius), y = juce::roundToInt (b.y + 0.2f * b.radius);
                    worst = std::max (worst, channelGap (shot.getPixelAt (x, y), cpu.getPixelAt (x, y)));
                }
            std::printf ("[ measured ] ball interiors: window against snapshot, worst channel gap %d/255\n", worst);
            if (worst > 3)
                code = 4;
        }
        if (wantShader && code == 0)
            code = compareWithScene (shot, probe.balls(), camera);
        view.removeFromDesktop();
    }
    return code;
}

/** The re-listen question answered by its buttons: 0 when "Re-listen" adds one and "Cancel"
    nothing, 5 no question, 6 wrong count. */
int relistenAnswered()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int code = 0;
    {
        RoomTracks tracks;
        auto view = std::make_unique<MixerView>();
        view->setSize (480, 360);
        view->addToDesktop (0);
        view->setVisible (true);
        tandel::MixerViewProbe probe { *view };
        const auto answer = [&] (const char* button)
        {
            probe.relistenButton().triggerClick();
            pump (200);
            auto* alert = probe.relistenAlert();
            if (alert == nullptr)
                return false;
            for (auto* child : alert->getChildren())
                if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == button)
                    b->triggerClick();
            pump (300);
            return true;
        };
        const int before = tracks.hub().relistenGeneration.load();
        if (! answer ("Cancel"))
            return 5;
        if (tracks.hub().relistenGeneration.load() != before)
            code = 6;
        if (! answer ("Re-listen") || ! answer ("Re-listen"))
            return 5;
        if (tracks.hub().relistenGeneration.load() != before + 2)
            code = 6;
        // Left open when the room goes: the room takes its question with it.
        probe.relistenButton().triggerClick();
        pump (200);
        view.reset();
        pump (200);
        if (juce::ModalComponentManager::getInstance()->getNumModalComponents() != 0)
            code = 7;
    }
    return code;
}

/** The room as a user meets it, photographed: a song of six tracks with a door, a lit
    proposal and a selection, the door chooser, a sub-room, and 65 tracks. 2 when a photograph
    failed; 10 when the 65th ball was drawn by the shader or a name was missing. */
int roomPhotographs()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const bool shader = envOr ("QUORVEN_ROOM_GL", "") == std::string ("force");
    const std::string painter = shader ? "gl" : "cpu";
    int code = 0;
    {
        RoomTracks tracks;
        const char* names[] = { "Kick", "Snare", "Bass", "Keys", "Lead Vox", "Backing Vox" };
        const float pans[] = { 0.5f, 0.45f, 0.52f, 0.25f, 0.5f, 0.8f }, verbs[] = { 0.05f, 0.3f, 0.1f, 0.55f, 0.35f, 0.7f };
        for (int i = 0; i < 6; ++i)
        {
            auto& p = tracks.add (names[i]);
            RoomTracks::set (p, "trimPan", pans[i]);
            RoomTracks::set (p, "trimVerb", verbs[i]);
            RoomTracks::set (p, "outTrim", 0.45f + 0.05f * (float) i);
        }
        for (auto& inst : tracks.hub().snapshot())
            inst->displayLevel.store (inst->name == "Kick" ? -1.0f : -18.0f);
        const int door = tracks.hub().createDoor ("Plate", 1);
        tracks.hub().setDoorMember (door, tracks.record ("Lead Vox")->id, 0.3f);
        tracks.hub().setDoorMember (door, tracks.record ("Backing Vox")->id, 0.8f);

        MixerView view;
        view.setSceneTimeForTests (12.5);
        view.setSize (960, 640);
        view.addToDesktop (0);
        view.setVisible (true);
        tandel::MixerViewProbe probe { view };
        pump (1500);
        view.buildRoster();
        PluginMicClient::Result answer;
        PluginMicClient::Move warmer;
        warmer.param = "trimVerb";
        warmer.direction = "up";
        warmer.amount = "medium";
        warmer.track = "4";
        answer.moves.add (warmer);
        warmer.track = "6";
        answer.moves.add (warmer);
        answer.advice = "Keys and the backing vocals further back";
        view.onIxoResult (true, answer);
        probe.selectedIds() = { tracks.record ("Snare")->id, tracks.record ("Bass")->id };
        for (int camera : { 1, 0, 2 })
        {
            view.chooseCamera (camera);
            pump (400);
            if (! photograph (view, "room-" + painter + "-proposal-camera" + std::to_string (camera)).isValid())
                code = 2;
        }
        view.roomIxoClear ("Nothing moved.");
        probe.selectedIds().clear();
        view.chooseCamera (1);
        probe.doorChooserOpen() = true;
        pump (400);
        if (! photograph (view, "room-" + painter + "-door-chooser").isValid())
            code = 2;
        probe.doorChooserOpen() = false;
        probe.openDoorId() = door;
        pump (400);
        if (! photograph (view, "room-" + painter + "-sub-room").isValid())
            code = 2;
        probe.openDoorId() = -1;

        for (int i = 6; i < 65; ++i)
        {
            auto& p = tracks.add ("T" + juce::String (i + 1));
            RoomTracks::set (p, "trimPan", (float) ((i * 37) % 100) / 100.0f);
            RoomTracks::set (p, "trimVerb", (float) ((i * 53) % 100) / 100.0f);
            RoomTracks::set (p, "outTrim", 0.25f);
        }
        // The 65th alone in a corner of its own, so the shader's limit shows.
        auto& last = *tracks.harness.processors.back();
        RoomTracks::set (last, "trimPan", 1.0f);
        RoomTracks::set (last, "trimVerb", 1.0f);
        RoomTracks::set (last, "outTrim", 0.5f);
        pump (600);
        const auto balls = probe.balls();
        const auto shot = photograph (view, "room-" + painter + "-65-tracks");
        if (! shot.isValid() || balls.size() != 65 || MixerView::placeLabels (balls, view.getHeight()).size() != 65)
            return 2;
        const auto b = balls.getReference (64);
        const auto centre = shot.getPixelAt (juce::roundToInt (b.x), juce::roundToInt (b.y + 0.3f * b.radius));
        std::printf ("[ measured ] 65 tracks, %s: the 65th ball's centre %s\n", painter.c_str(), centre.toDisplayString (false).toRawUTF8());
        // On the card only 64 balls are drawn: the 65th is night sky (and its name); on the
        // CPU it is glass.
        if (shader != (centre.getBrightness() < 0.15f))
            code = 10;
        view.removeFromDesktop();
    }
    return code;
}


/** The room's gestures sent to its window's peer, each checked in the tracks' parameters and
    the hub: 0, or 1 the drag, 2 the drag's hand claims, 3 the wheel, 4 the double-click,
    5 the right-click's door, 6 no window. Room of 800 x 600: floor 648 x 376 from (76, 120). */
int roomGestures()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const auto at = [] (float pan, float depth) { return juce::Point<float> (76.0f + 648.0f * pan, 120.0f + 376.0f * depth); };
    int code = 0;
    {
        RoomTracks tracks;
        const char* names[] = { "Drums", "Bass", "Keys" };
        const float pans[] = { 0.25f, 0.75f, 0.5f }, verbs[] = { 0.5f, 0.5f, 0.2f };   // depth on the floor is 1 - verb
        for (int i = 0; i < 3; ++i)
        {
            auto& p = tracks.add (names[i]);
            RoomTracks::set (p, "trimPan", pans[i]);
            RoomTracks::set (p, "trimVerb", verbs[i]);
        }
        auto& drums = *tracks.harness.processors[0];
        auto& bass = *tracks.harness.processors[1];
        auto& keys = *tracks.harness.processors[2];
        MixerView view;
        view.setSize (800, 600);
        qvtest::showOnDesktop (view);
        pump (1500);
        auto* peer = view.getPeer();
        if (peer == nullptr)
            return 6;
        qvtest::PeerPointer pointer { *peer };
        const auto report = [] (const char* what, float value) { std::printf ("[ measured ] %s %.4f\n", what, value); };

        // A drag of a ball: pan and depth follow the pointer (depth 0.5 up to 0.3 is a send of 0.7).
        pointer.drag (at (0.25f, 0.5f), at (0.4f, 0.3f));
        pump (100);
        report ("dragged pan", RoomTracks::get (drums, "trimPan"));
        report ("dragged depth", RoomTracks::get (drums, "trimVerb"));
        if (std::abs (RoomTracks::get (drums, "trimPan") - 0.4f) > 0.006f || std::abs (RoomTracks::get (drums, "trimVerb") - 0.7f) > 0.011f
            || RoomTracks::get (bass, "trimPan") != 0.75f || RoomTracks::get (keys, "trimPan") != 0.5f)
            code = 1;
        if (code == 0 && ! (drums.handOwnsDial ("trimPan") && drums.handOwnsDial ("trimVerb") && tracks.record ("Drums")->panByHand.load()))
            code = 2;

        // One wheel notch over a ball: its output trim 0.6 x 50/256 up (0.1 dB steps), by hand.
        const float trimBefore = RoomTracks::get (bass, "outTrim");
        pointer.move (at (0.75f, 0.5f));
        pointer.wheel (at (0.75f, 0.5f), 50.0f / 256.0f);
        pump (100);
        report ("wheeled trim rise", RoomTracks::get (bass, "outTrim") - trimBefore);
        if (code == 0 && (std::abs (RoomTracks::get (bass, "outTrim") - (trimBefore + 0.6f * 50.0f / 256.0f)) > 0.0021f
                          || ! bass.handOwnsDial ("outTrim") || RoomTracks::get (drums, "outTrim") != trimBefore))
            code = 3;

        // A double-click mutes the ball under it, a second one unmutes it, with no claim.
        pointer.doubleClick (at (0.5f, 0.8f));
        pump (100);
        const float muted = RoomTracks::get (keys, "mute");
        pump (600);   // past the double-click time
        pointer.doubleClick (at (0.5f, 0.8f));
        pump (100);
        report ("muted", muted);
        report ("unmuted", RoomTracks::get (keys, "mute"));
        if (code == 0 && (muted != 1.0f || RoomTracks::get (keys, "mute") != 0.0f || keys.handOwnsDial ("mute")
                          || RoomTracks::get (drums, "mute") != 0.0f))
            code = 4;

        // A right-click on the floor opens the door chooser; letting go over its second slot
        // makes an empty "Delay" door.
        pointer.button = juce::ModifierKeys::rightButtonModifier;
        pointer.drag (at (0.5f, 0.4f), { 250.0f, 570.0f });
        pointer.button = juce::ModifierKeys::leftButtonModifier;
        pump (100);
        const auto doors = tracks.hub().doorsSnapshot();
        std::printf ("[ measured ] doors after the right-click: %d%s%s\n", (int) doors.size(), doors.empty() ? "" : ", ",
                     doors.empty() ? "" : doors[0].name.c_str());
        if (code == 0 && (doors.size() != 1 || doors[0].name != "Delay" || doors[0].kind != 2 || ! doors[0].members.empty()))
            code = 5;
        view.removeFromDesktop();
    }
    return code;
}

} // namespace

/** The lock-all chip clicked through the window, at widths where the header's buttons fit
    before the whole chip (960, 1280) and where only the padlock is left (480, 800), with a
    proposal's long status line and its APPLY and NO showing: the first click locks every track,
    the second unlocks them. */
int lockChipClicked()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int code = 0;
    {
        RoomTracks tracks;
        threeTracks (tracks);
        MixerView view;
        view.setSize (800, 600);
        qvtest::showOnDesktop (view);
        pump (1000);
        auto* peer = view.getPeer();
        if (peer == nullptr)
            return 6;
        qvtest::PeerPointer pointer { *peer };
        view.buildRoster();
        PluginMicClient::Result proposal;
        PluginMicClient::Move move;
        move.track = "1";
        move.param = "trimPan";
        move.direction = "up";
        proposal.moves.add (move);
        proposal.advice = "Kick a little to the right, the keys further back, and the lead vocal up front and a touch louder";
        view.onIxoResult (true, proposal);
        const auto locks = [&tracks] (float value)
        {
            for (auto& p : tracks.harness.processors)
                if (RoomTracks::get (*p, "mixLock") != value)
                    return false;
            return true;
        };
        // The chip ends 38 px from the right edge; it is 132 px wide where the header's buttons
        // (472 px from x = 36) and a status line of 200 px fit before it with 8 px between, else
        // 26. Its middle is clicked.
        for (const int w : { 480, 800, 960, 1280 })
        {
            view.setSize (w, 600);
            pump (200);
            const float chipWidth = (float) w - 38.0f - 132.0f - 8.0f >= 36.0f + 472.0f + 200.0f ? 132.0f : 26.0f;
            const juce::Point<float> middle ((float) w - 38.0f - chipWidth / 2.0f, 20.0f);
            pointer.click (middle);
            pump (100);
            std::printf ("[ measured ] width %d: mix lock after one click %.0f\n", w, RoomTracks::get (*tracks.harness.processors[0], "mixLock"));
            if (code == 0 && ! locks (1.0f))
                code = 1;
            pump (700);   // past the double-click time
            pointer.click (middle);
            pump (100);
            if (code == 0 && ! locks (0.0f))
                code = 2;
            pump (700);
        }
        view.removeFromDesktop();
    }
    return code;
}

QVTEST_CHILD (roomGesturesCase)
{
    return roomGestures();
}

QVTEST_CHILD (roomLockChipCase)
{
    return lockChipClicked();
}

QVTEST_CHILD (roomPhotographCase)
{
    return roomPhotographs();
}

QVTEST_CHILD (roomWindowCase)
{
    return roomInAWindow();
}

QVTEST_CHILD (roomRelistenCase)
{
    return relistenAnswered();
}

namespace
{

struct WindowCase
{
    const char* name;
    const char* roomCase;
    const char* glSetting;
    int camera;
    bool withoutGlx;
};

class RoomWindow : public qvtest::TempHome, public ::testing::WithParamInterface<WindowCase> {};

TEST_P (RoomWindow, DrawsWithTheRightPainter)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing";
    const auto& row = GetParam();
    std::vector<std::string> args;
    if (row.withoutGlx)
        args = { "-extension", "GLX" };
    qvtest::XvfbServer xvfb (1024, 768, args);
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    std::map<std::string, std::string> env { { "DISPLAY", xvfb.display() }, { "ROOM_CASE", row.roomCase },
                                             { "ROOM_CAMERA", std::to_string (row.camera) }, { "TANDEL_HOME", home() } };
    std::vector<std::string> unset;
    if (row.glSetting != nullptr)
        env["QUORVEN_ROOM_GL"] = row.glSetting;
    else
        unset.push_back ("QUORVEN_ROOM_GL");
    const auto outcome = qvtest::runChildWithin ("roomWindowCase", 180000, env, unset);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome)
                               << " (1 wrong painter, 2 no photograph, 3 the log, 4 the pixels)";
}

INSTANTIATE_TEST_SUITE_P (Cases, RoomWindow,
                          ::testing::Values (WindowCase { "software_gl_stands_down_deep", "cpu", nullptr, 1, false },
                                             WindowCase { "software_gl_stands_down_wide", "cpu", nullptr, 0, false },
                                             WindowCase { "software_gl_stands_down_close", "cpu", nullptr, 2, false },
                                             WindowCase { "forced_shader_deep", "force", "force", 1, false },
                                             WindowCase { "forced_shader_close", "force", "force", 2, false },
                                             WindowCase { "shader_that_fails_to_build", "badshader", "force", 1, false },
                                             WindowCase { "display_without_glx", "noglx", nullptr, 1, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The environment of a room case run in a child: its display and data folder, with the shader
// forced for the "force" painter and the choice left unset (the room's own rule) for the CPU one.
std::pair<std::map<std::string, std::string>, std::vector<std::string>>
    roomCaseEnvironment (const std::string& painter, const std::string& display, const std::string& home)
{
    std::map<std::string, std::string> env { { "DISPLAY", display }, { "TANDEL_HOME", home } };
    std::vector<std::string> unset;
    if (painter == "force")
        env["QUORVEN_ROOM_GL"] = "force";
    else
        unset.push_back ("QUORVEN_ROOM_GL");
    return { env, unset };
}

class RoomPhotographs : public qvtest::TempHome, public ::testing::WithParamInterface<const char*> {};

TEST_P (RoomPhotographs, ShowTheSongTheChooserTheSubRoomAndSixtyFiveTracks)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing";
    qvtest::XvfbServer xvfb (1280, 800, {});
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    const auto [env, unset] = roomCaseEnvironment (GetParam(), xvfb.display(), home());
    const auto outcome = qvtest::runChildWithin ("roomPhotographCase", 240000, env, unset);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << " (2 a photograph, 10 the 65th ball)";
}

INSTANTIATE_TEST_SUITE_P (Painters, RoomPhotographs, ::testing::Values ("cpu", "force"),
                          [] (const auto& info) { return std::string (info.param) == "force" ? "shader" : "cpu"; });

TEST (RoomRelisten, TheQuestionIsAnsweredByItsButtonsAndGoesWithTheRoom)
{
    qvtest::XvfbServer xvfb (1024, 768, {});
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    const auto outcome = qvtest::runChildWithin ("roomRelistenCase", 120000, { { "DISPLAY", xvfb.display() } }, { "QUORVEN_ROOM_GL" });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << " (5 no question, 6 wrong count, 7 left open)";
}

} // namespace

namespace
{

class RoomGestures : public qvtest::TempHome, public ::testing::WithParamInterface<const char*> {};

TEST_P (RoomGestures, ThroughTheWindowReachTheTracks)
{
    qvtest::XvfbServer xvfb (1024, 768, {});
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    const auto [env, unset] = roomCaseEnvironment (GetParam(), xvfb.display(), home());
    const auto outcome = qvtest::runChildWithin ("roomGesturesCase", 120000, env, unset);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome)
                               << " (1 the drag, 2 its claims, 3 the wheel, 4 the double-click, 5 the right-click, 6 no window)";
}

INSTANTIATE_TEST_SUITE_P (Painters, RoomGestures, ::testing::Values ("cpu", "force"),
                          [] (const auto& info) { return std::string (info.param) == "force" ? "shader" : "cpu"; });

class RoomLockChip : public qvtest::TempHome {};

TEST_F (RoomLockChip, ClickedThroughTheWindowLocksAndUnlocksEveryTrackAtEveryWidth)
{
    qvtest::XvfbServer xvfb (1400, 700, {});
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    const auto [env, unset] = roomCaseEnvironment ("cpu", xvfb.display(), home());
    const auto outcome = qvtest::runChildWithin ("roomLockChipCase", 120000, env, unset);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome) << " (1 not locked, 2 not unlocked, 6 no window)";
}

} // namespace
