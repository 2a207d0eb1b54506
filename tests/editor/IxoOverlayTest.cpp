// The persona overlay: its layout at four sizes against the plate formulas worked out here; its
// state table and hooks driven by real pointer events through the window's own event entry on
// an Xvfb (the mic twice quickly, a result, Close while listening, the cross, the sound button
// twice); the room photographed and its orbs found in the painted pixels where this test
// computes them from real processors in the roster (the master and a bus left out, the focus
// on the loudest vocal over a louder drum, a trail of at most 16 points); a processor that
// leaves between a tick and a paint; and the editor's right-click menu, its show and its close
// with the overlay open. The windows live in child processes with a display of their own.

#include "EditorFixture.h"

#include "editor/IxoOverlay.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "support/OnScreen.h"
#include "support/Subprocess.h"
#include "support/TickHarness.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
using tandel::IxoOverlay;

//==============================================================================
struct LayoutRow
{
    int width, height;
};

class OverlayLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P (OverlayLayout, FollowsThePlateFormulas)
{
    const int W = GetParam().width, H = GetParam().height;
    const auto l = IxoOverlay::layoutFor (W, H);
    // Worked out from the size: the plate's width and height by their three ranges, centred.
    const int pw = W < 520 ? 440 : (W < 700 ? W - 80 : 620);
    const int ph = H < 596 ? 540 : (H < 776 ? H - 56 : 720);
    EXPECT_EQ (l.plate, juce::Rectangle<int> ((W - pw) / 2, (H - ph) / 2, pw, ph));
    const int T = (H - ph) / 2, B = T + ph, left = (W - pw) / 2 + 26, inner = pw - 52;
    EXPECT_EQ (l.room, juce::Rectangle<int> (left, T + 64, inner, ph - 440));
    EXPECT_EQ (l.mic.getCentreX(), left + inner / 2);
    EXPECT_EQ (l.mic.getY(), B - 368);
    EXPECT_EQ (l.mic.getWidth(), 84);
    EXPECT_EQ (l.close.getRight(), left + inner);
    EXPECT_EQ (l.close.getY(), B - 48);
    EXPECT_EQ (l.sound, juce::Rectangle<int> (l.plate.getRight() - 240, B - 48, 110, 32));
    EXPECT_EQ (l.cross, juce::Rectangle<int> (l.plate.getRight() - 36, T + 8, 26, 22));
    EXPECT_EQ (l.saidBox, juce::Rectangle<int> (left + 6, B - 214, inner - 12, 42));
    EXPECT_EQ (l.replyBox, juce::Rectangle<int> (left + 6, B - 122, inner - 12, 60));
    // Nothing of the lower plate overlaps: mic above the status line, boxes above the buttons.
    EXPECT_LE (l.mic.getBottom(), l.status.getY());
    EXPECT_LE (l.replyBox.getBottom(), l.close.getY());
}

INSTANTIATE_TEST_SUITE_P (Sizes, OverlayLayout, ::testing::Values (
    LayoutRow { 400, 400 },     // the 540 plate, centred and cut at the edges; a 100-pixel room
    LayoutRow { 540, 596 },
    LayoutRow { 700, 700 },
    LayoutRow { 800, 800 }),
    [] (const auto& info) { return std::to_string (info.param.width) + "x" + std::to_string (info.param.height); });

TEST (OverlayLayoutEdges, A540PlateHasAHundredPixelRoom)
{
    EXPECT_EQ (IxoOverlay::layoutFor (400, 400).room.getHeight(), 100);
    EXPECT_EQ (IxoOverlay::layoutFor (400, 400).plate.getY(), -70);
}

using OverlayPaint = qvtest::EditorTest;

TEST_F (OverlayPaint, TheKeptPlateFollowsTheSizeAndTheTrailIsDrawnOverIt)
{
    // An overlay painted once at one size (its still layer drawn), then resized and given a
    // trail, paints as an overlay built at that size with that trail does, at scale 1 and 2;
    // a trail moved between two paints of one size shows where it is now, not where it was.
    const auto shot = [] (IxoOverlay& o, float scale) { return o.createComponentSnapshot (o.getLocalBounds(), true, scale); };
    const std::vector<juce::Point<float>> trail { { 0.2f, 0.7f }, { 0.4f, 0.5f }, { 0.6f, 0.6f }, { 0.8f, 0.3f } };
    for (float scale : { 1.0f, 2.0f })
    {
        IxoOverlay kept;
        kept.setSize (800, 800);
        shot (kept, scale);
        kept.setSize (700, 640);
        kept.trail = trail;
        IxoOverlay fresh;
        fresh.setSize (700, 640);
        fresh.trail = trail;
        EXPECT_EQ (qvtest::largestChannelDifference (shot (kept, scale), shot (fresh, scale)), 0) << scale;
        kept.trail = { { 0.1f, 0.2f }, { 0.9f, 0.9f } };
        fresh.trail = kept.trail;
        EXPECT_EQ (qvtest::largestChannelDifference (shot (kept, scale), shot (fresh, scale)), 0) << "trail moved, " << scale;
    }
}

//==============================================================================
// Children on a display. Each returns 0, or the number of the first check that failed.

constexpr int kWidth = 800, kHeight = 760;

struct Track
{
    const char* instrument;
    double level;       // published, dB
    float live;         // dB
    float pan, verb, trim;   // normalised
    bool mute = false, master = false, bus = false;
};

/** Processors on a hub of their own, their records set as the hub would have published them. */
struct Room
{
    qvtest::TickHarness harness;
    std::vector<std::shared_ptr<tandel::TandelHub::Instance>> records;

    void add (const Track& t)
    {
        auto& p = harness.add();
        for (auto [id, v] : { std::pair<const char*, float> { "trimPan", t.pan }, { "trimVerb", t.verb }, { "outTrim", t.trim },
                              { "mute", t.mute ? 1.0f : 0.0f } })
            p.parameters.getParameter (id)->setValueNotifyingHost (v);
        auto record = harness.hub.get().snapshot().back();
        record->instrument = t.instrument;
        record->level.store (t.level);
        record->liveLevelDb.store (t.live);
        record->isMaster.store (t.master);
        record->isBus.store (t.bus);
        records.push_back (record);
    }
};

juce::Point<int> centreOf (const IxoOverlay& overlay, const tandel::TandelHub::Instance& i)
{
    return IxoOverlay::orbCentre (IxoOverlay::layoutFor (overlay.getWidth(), overlay.getHeight()).room.toFloat(),
                                  IxoOverlay::orbPosition (i)).roundToInt();
}

int overlayOnScreen()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int code = 0;
    const auto fail = [&code] (int n) { if (code == 0) code = n; };
    {
        Room room;
        const Track tracks[] = {
            { "lead vocals", -20.0, -20.0f, 0.25f, 0.30f, 0.80f },
            { "backing vocals", -24.0, -26.0f, 0.75f, 0.60f, 0.60f },
            { "kick", -6.0, -6.0f, 0.50f, 0.05f, 0.90f },               // louder than every vocal
            { "bass", -10.0, -1.0f, 0.40f, 0.10f, 0.70f },              // live above -2 dB: brighter gold
            { "electric guitar", -18.0, -18.0f, 0.90f, 0.50f, 0.50f, true },   // muted
            { "master", -8.0, -8.0f, 0.10f, 0.90f, 0.50f, false, true },       // never an orb
            { "instruments", -12.0, -12.0f, 0.95f, 0.95f, 0.50f, false, false, true },   // a bus: no orb
            { "organ", -125.0, -120.0f, 0.60f, 0.20f, 0.50f },          // not heard: no orb
        };
        for (const auto& t : tracks)
            room.add (t);

        juce::Component window;
        window.setLookAndFeel (&tandel::look::MetalLnF::instance());
        window.setSize (kWidth, kHeight);
        IxoOverlay overlay;
        int opened = 0, stopped = 0, closes = 0;
        std::vector<bool> sounds;
        juce::StringArray texts;
        std::function<void (bool, juce::String)> pending;
        overlay.micAvailable = [] { return true; };
        overlay.onMic = [&] (bool start, std::function<void (bool, juce::String)> cb)
        {
            ++(start ? opened : stopped);
            pending = std::move (cb);
        };
        overlay.onText = [&] (const juce::String& t) { texts.add (t); };
        overlay.onClose = [&] { ++closes; overlay.setVisible (false); };
        overlay.onSound = [&] (bool on) { sounds.push_back (on); };
        overlay.setState (IxoOverlay::idle);   // as the editor's show does, with the hooks set
        overlay.setBounds (window.getLocalBounds());
        window.addChildComponent (overlay);
        qvtest::showOnDesktop (window);
        overlay.setVisible (true);

        // The focus follows the lead vocal while its pan moves: a trail, never over 16 points.
        for (int step = 0; step < 24; ++step)
        {
            room.records[0]->params.load()->getParameter ("trimPan")->setValueNotifyingHost (0.15f + 0.01f * (float) step);
            qvtest::pumpFor (100);
        }
        if (overlay.focusId != room.records[0]->id)
            fail (10);
        if (overlay.trail.size() != 16)
            fail (11);

        auto* peer = window.getPeer();
        if (peer == nullptr)
            return 2;
        qvtest::PeerPointer pointer { *peer };
        const auto at = [&window] (juce::Component& c) { return window.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat(); };

        // The photograph: every heard track an orb where this test puts it; none for the master,
        // the bus or the unheard organ.
        qvtest::pumpFor (300);
        const auto shot = qvtest::photographScreen ("editor", "ixo-overlay-room");
        if (! shot.isValid())
            return 3;
        const auto gold = tandel::look::gold;
        for (int i = 0; i < 4; ++i)
        {
            const auto c = centreOf (overlay, *room.records[(size_t) i]);
            const auto ink = room.records[(size_t) i]->liveLevelDb.load() > -2.0f ? gold.brighter (0.65f) : gold;
            if (qvtest::pixelsNear (shot, juce::Rectangle<int> (3, 3).withCentre (c), ink, 45) == 0)
                fail (20 + i);
        }
        {
            // The muted guitar: a dull disc, not the gold of a playing track.
            const auto c = centreOf (overlay, *room.records[4]);
            const auto p = shot.getPixelAt (c.x, c.y);
            if (qvtest::pixelsNear (shot, juce::Rectangle<int> (3, 3).withCentre (c), gold, 45) > 0 || p.getRed() < 60 || p.getRed() <= p.getBlue())
                fail (24);
        }
        for (int i = 5; i < 8; ++i)
        {
            const auto c = centreOf (overlay, *room.records[(size_t) i]);
            if (qvtest::pixelsNear (shot, juce::Rectangle<int> (9, 9).withCentre (c), gold, 60) > 0)
                fail (30 + i);
        }

        // State table through real clicks: the mic twice quickly.
        pointer.click (at (overlay.micButton));
        qvtest::pumpFor (30);
        if (overlay.getState() != IxoOverlay::listening || opened != 1 || overlay.micButton.getButtonText() != "Stop")
            fail (40);
        pointer.click (at (overlay.micButton));
        qvtest::pumpFor (30);
        if (overlay.getState() != IxoOverlay::thinking || stopped != 1 || overlay.micButton.isEnabled())
            fail (41);
        pointer.click (at (overlay.micButton));   // disabled until the result comes
        qvtest::pumpFor (30);
        if (overlay.getState() != IxoOverlay::thinking || stopped != 1 || opened != 1)
            fail (42);
        if (pending)
            pending (true, "more reverb on the vocal");
        if (overlay.getState() != IxoOverlay::done || overlay.saidBox.getText() != "more reverb on the vocal" || texts.size() != 1
            || overlay.statusLabel.getText() != "Done - speak again or close" || ! overlay.micButton.isEnabled())
            fail (43);
        overlay.setReplyText ("Ixo: Wetter now  [reverb send up]");
        qvtest::pumpFor (200);
        qvtest::photographScreen ("editor", "ixo-overlay-said");

        // Nothing caught: back to idle, the said box says so.
        pointer.click (at (overlay.micButton));
        pointer.click (at (overlay.micButton));
        if (pending)
            pending (true, "");
        if (overlay.getState() != IxoOverlay::idle || overlay.saidBox.getText() != "Nothing caught - try again")
            fail (44);

        // Close while listening stops the recording without acting on it.
        pointer.click (at (overlay.micButton));
        const int stopsBefore = stopped;
        pointer.click (at (overlay.closeButton));
        qvtest::pumpFor (30);
        if (stopped != stopsBefore + 1 || closes != 1 || overlay.isVisible() || overlay.getState() != IxoOverlay::listening)
            fail (50);
        if (pending)
            pending (true, "this must not be acted on");
        if (texts.size() != 1)
            fail (51);

        // The cross closes too (shown again first; idle, so nothing is stopped).
        overlay.setState (IxoOverlay::idle);
        overlay.setVisible (true);
        qvtest::pumpFor (50);
        pointer.click (at (overlay.crossButton));
        qvtest::pumpFor (30);
        if (closes != 2 || stopped != stopsBefore + 1)
            fail (52);

        // The sound button twice: Off, then On again, the hook told false then true.
        overlay.setVisible (true);
        qvtest::pumpFor (50);
        pointer.click (at (overlay.soundButton));
        const bool offShown = overlay.soundButton.getButtonText() == "Sound Off";
        pointer.click (at (overlay.soundButton));
        if (! offShown || overlay.soundButton.getButtonText() != "Sound On" || sounds != std::vector<bool> { false, true })
            fail (53);

        // A processor leaves between a tick and a paint: the paint finds its tree gone.
        overlay.timerCallback();
        room.records[1].reset();
        room.harness.processors.erase (room.harness.processors.begin() + 1);
        overlay.repaint();
        qvtest::pumpFor (200);

        // Hidden: the timer stops and the roster copy and trail go.
        overlay.setVisible (false);
        if (! overlay.roster.empty() || ! overlay.trail.empty())
            fail (60);
        window.removeFromDesktop();
        window.setLookAndFeel (nullptr);
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

QVTEST_CHILD (ixoOverlayOnScreen)
{
    return overlayOnScreen();
}

/** The editor: the speak button's right click opens the menu and starts nothing; the overlay
    shown, a reply in its box, photographed; the editor deleted with the overlay open. */
int editorOverlayOnScreen()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int code = 0;
    const auto fail = [&code] (int n) { if (code == 0) code = n; };
    {
        TandelAudioProcessor own;
        auto editor = std::make_unique<TandelAudioProcessorEditor> (own);
        qvtest::showOnDesktop (*editor);
        qvtest::pumpFor (1000);
        auto* peer = editor->getPeer();
        if (peer == nullptr)
            return 2;
        qvtest::PeerPointer pointer { *peer };
        const auto speakAt = editor->getLocalPoint (&editor->speakButton, editor->speakButton.getLocalBounds().getCentre()).toFloat();
        const auto caption = editor->speakButton.getButtonText();
        pointer.button = juce::ModifierKeys::rightButtonModifier;
        pointer.click (speakAt);
        qvtest::pumpFor (300);
        if (editor->speakButton.getButtonText() != caption || editor->voiceCapture.isActive())
        {
            std::fprintf (stderr, "caption '%s' -> '%s' at %.0f,%.0f\n", caption.toRawUTF8(), editor->speakButton.getButtonText().toRawUTF8(), speakAt.x, speakAt.y);
            fail (10);
        }
        if (! juce::PopupMenu::dismissAllActiveMenus())
            fail (11);
        qvtest::pumpFor (100);

        editor->showIxoOverlay();
        qvtest::pumpFor (300);
        if (! editor->ixoOverlay->isVisible() || editor->ixoOverlay->getBounds() != editor->getLocalBounds())
            fail (20);
        // No speech model in this data folder: the mic is off and the status says why.
        if (editor->ixoOverlay->micButton.isEnabled() || editor->ixoOverlay->statusLabel.getText() != "Voice model not installed on this computer")
            fail (21);
        editor->showPersona ("Ixo: straight into the box");
        if (editor->ixoOverlay->replyBox.getText() != "Ixo: straight into the box")
            fail (22);
        qvtest::pumpFor (200);
        qvtest::photographScreen ("editor", "ixo-overlay-editor");

        // The window made larger while the overlay shows: it covers the new size and its plate
        // stands centred in it, so a real click where the plate's Close now lies closes it.
        {
            const auto before = editor->getLocalBounds();
            const juce::Rectangle<int> larger (0, 0, before.getWidth() + 240, before.getHeight() + 160);
            peer->setBounds (larger, false);
            qvtest::pumpFor (300);
            if (editor->getLocalBounds() != larger.withZeroOrigin())
                fail (23);
            if (editor->ixoOverlay->getBounds() != editor->getLocalBounds())
            {
                std::fprintf (stderr, "overlay %s in an editor of %s\n", editor->ixoOverlay->getBounds().toString().toRawUTF8(),
                              editor->getLocalBounds().toString().toRawUTF8());
                fail (24);
            }
            qvtest::photographScreen ("editor", "ixo-overlay-editor-larger");
            const auto plate = IxoOverlay::layoutFor (larger.getWidth(), larger.getHeight());
            pointer.button = juce::ModifierKeys::leftButtonModifier;
            pointer.click (plate.close.getCentre().toFloat());
            qvtest::pumpFor (200);
            if (editor->ixoOverlay->isVisible())
                fail (25);
            // The decisions report, the other layer over the whole editor, follows a smaller size.
            editor->showDecidedOverlay();
            qvtest::pumpFor (100);
            peer->setBounds (before, false);
            qvtest::pumpFor (300);
            if (editor->decidedOverlay == nullptr || editor->decidedOverlay->getBounds() != editor->getLocalBounds()
                || editor->getLocalBounds() != before.withZeroOrigin())
                fail (26);
            editor->hostCloseTopLayer();
            editor->showIxoOverlay();
            qvtest::pumpFor (200);
        }
        // The back step closes it through its close hook: replies go to the reply line again.
        if (! editor->hostCloseTopLayer() || editor->ixoOverlay->isVisible())
            fail (30);
        editor->showPersona ("Ixo: on the line");
        if (editor->replyLabel.getText() != "Ixo: on the line")
            fail (31);
        // Shown again, then the editor goes with the overlay open.
        editor->showIxoOverlay();
        qvtest::pumpFor (200);
        editor->removeFromDesktop();
        editor.reset();
        qvtest::pumpFor (300);
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

QVTEST_CHILD (ixoOverlayInEditor)
{
    return editorOverlayOnScreen();
}

using OverlayOnScreen = qvtest::TempHome;

TEST_F (OverlayOnScreen, RealClicksDriveItsStatesAndTheRoomIsPaintedWhereTheTracksSit)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing";
    EXPECT_EQ (qvtest::runChildOnDisplay ("ixoOverlayOnScreen", 1280, 1024), 0);
}

TEST_F (OverlayOnScreen, TheEditorOffersItShowsItAndClosesWithItOpen)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing";
    EXPECT_EQ (qvtest::runChildOnDisplay ("ixoOverlayInEditor", 1280, 1024), 0);
}

} // namespace
