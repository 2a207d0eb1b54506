// The track editor's control actions and layers on real processors in the process's hub:
// each handler's effect on the processor, the hub and the captions (the tempo's typed values,
// the genre box sending nothing for the genre already set, EASY and PRO pressed in their own
// view, the slot rows' ceiling, Balance before and after the track settled, the lock, undo and
// redo, the role), the engine panels opened and closed, the host's back step through the
// layers, and the "Apply to" picker's rows, size and copies. The pop-up menus run in a child on
// an X display of its own.

#include "EditorFixture.h"

#include "editor/ApplyToPicker.h"
#include "look/MetalLnF.h"
#include "support/CaseNames.h"
#include "support/OnScreen.h"
#include "support/Subprocess.h"
#include "views/CompPanel.h"
#include "views/EqPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace
{
using Editor = TandelAudioProcessorEditor;
using EditorActions = qvtest::EditorTest;

void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Counts what the processor tells its host: parameter values and gestures. */
struct HostCounter : juce::AudioProcessorListener
{
    int values = 0, gestures = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++values; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
};

/** Every visible child's bounds: a layout pass that moved nothing leaves them equal. */
std::vector<juce::Rectangle<int>> childBounds (Editor& e)
{
    std::vector<juce::Rectangle<int>> out;
    for (auto* c : e.getChildren())
        out.push_back (c->isVisible() ? c->getBounds() : juce::Rectangle<int>());
    return out;
}

//==============================================================================
struct TempoCase
{
    const char* typed;
    float bpm;             ///< "tempoManual" afterwards
    const char* shown;     ///< the label afterwards
};

class TypedTempo : public qvtest::EditorTest, public ::testing::WithParamInterface<TempoCase> {};

TEST_P (TypedTempo, SetsTheParameterAndShowsOneDecimal)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    set (own, "tempoManual", 120.0f);
    auto editor = makeEditor (own);
    editor->tempoLabel.setText (c.typed, juce::sendNotificationSync);
    EXPECT_NEAR (value (own, "tempoManual"), c.bpm, 0.051f) << c.typed;
    EXPECT_TRUE (std::isfinite (value (own, "tempoManual")));
    EXPECT_EQ (editor->tempoLabel.getText(), juce::String (c.shown)) << c.typed;
}

INSTANTIATE_TEST_SUITE_P (Table, TypedTempo, ::testing::Values (
    TempoCase { "abc", 40.0f, "40.0" },
    TempoCase { "500", 300.0f, "300.0" },
    TempoCase { "nan", 40.0f, "40.0" },
    TempoCase { "inf", 40.0f, "40.0" },
    TempoCase { "-inf", 40.0f, "40.0" },
    TempoCase { "-20", 40.0f, "40.0" },
    TempoCase { "96.5", 96.5f, "96.5" },
    TempoCase { "128 bpm", 128.0f, "128.0" }));

//==============================================================================
/** One thing the user does in the editor, and whether it is work the studio must offer to save. */
struct EditorWork
{
    const char* name;
    std::function<void (Editor&)> act;
    bool usersWork;
};

class EditorHandWork : public qvtest::EditorTest, public ::testing::WithParamInterface<EditorWork> {};

/** What the editor writes for the user stamps the track's hand-touch time (the studio's sign of
    unsaved work) within the action; an editor left open with its timers running stamps nothing. */
TEST_P (EditorHandWork, StampsTheTracksHandTouch)
{
    const auto& c = GetParam();
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    pumpFor (20);
    own.handTouchMs.store (0);
    const auto before = juce::Time::currentTimeMillis();
    c.act (*editor);
    const auto after = juce::Time::currentTimeMillis();
    if (c.usersWork)
    {
        EXPECT_GE (own.handTouchMs.load(), before) << c.name;
        EXPECT_LE (own.handTouchMs.load(), after) << c.name;
    }
    else
    {
        EXPECT_EQ (own.handTouchMs.load(), 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, EditorHandWork, ::testing::Values (
    EditorWork { "the lock button", [] (Editor& e) { e.lockButton.triggerClick(); pumpFor (5); }, true },
    EditorWork { "a typed tempo", [] (Editor& e) { e.tempoLabel.setText ("96.5", juce::sendNotificationSync); }, true },
    EditorWork { "a named move", [] (Editor& e) { e.applyNamedMove (1); }, true },
    EditorWork { "another engineer", [] (Editor& e) {
                     ASSERT_GE (e.engineerBox.getNumItems(), 2);
                     e.engineerBox.setSelectedItemIndex (e.engineerBox.getSelectedItemIndex() == 0 ? 1 : 0, juce::sendNotificationSync);
                 }, true },
    EditorWork { "left open", [] (Editor&) { pumpFor (600); }, false }),
    [] (const auto& info) { return qvtest::caseName (info.param.name); });

//==============================================================================
TEST_F (EditorActions, TheGenreAlreadySetSendsNothingAndAnotherOneGesture)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    HostCounter host;
    own.addListener (&host);
    const int current = editor->genreBox.getSelectedId();
    ASSERT_GT (current, 0);
    editor->genreBox.setSelectedId (current, juce::sendNotificationSync);
    editor->genreBox.onChange();   // a re-selection of the same item
    EXPECT_EQ (host.values, 0);
    EXPECT_EQ (host.gestures, 0);
    EXPECT_FALSE (own.userPickedGenre.load());

    const int other = editor->genreBox.getItemId (editor->genreBox.getItemId (0) == current ? 1 : 0);
    editor->genreBox.setSelectedId (other, juce::sendNotificationSync);
    EXPECT_EQ (host.gestures, 1);
    EXPECT_GE (host.values, 1);
    EXPECT_TRUE (own.userPickedGenre.load());
    EXPECT_EQ (juce::roundToInt (value (own, "genre")), other - 1);
    own.removeListener (&host);
}

TEST_F (EditorActions, EasyInEasyAndProInProChangeNothing)
{
    TandelAudioProcessor own;
    setInstrument (own, "lead vocals");
    auto editor = makeEditor (own);
    editor->setSize (1100, 800);
    ASSERT_TRUE (editor->proView);
    auto before = childBounds (*editor);
    editor->proButton.triggerClick();
    pumpFor (20);
    EXPECT_TRUE (editor->proView);
    EXPECT_EQ (childBounds (*editor), before);

    // Easy is shorter: the window glides to its new height over the refresh's ticks, so both
    // pictures are taken once the glide has ended (a slow build is still gliding after 20 ms).
    const auto settle = [&editor]
    {
        auto last = childBounds (*editor);
        for (int waited = 0; waited < 5000; waited += 100)
        {
            pumpFor (100);
            auto now = childBounds (*editor);
            if (now == last && editor->getHeight() == editor->targetHeight)
                return;
            last = std::move (now);
        }
    };
    editor->easyButton.triggerClick();
    settle();
    EXPECT_FALSE (editor->proView);
    before = childBounds (*editor);
    const int target = editor->targetHeight;
    editor->easyButton.triggerClick();
    settle();
    EXPECT_FALSE (editor->proView);
    EXPECT_EQ (editor->targetHeight, target);
    EXPECT_EQ (childBounds (*editor), before);
}

TEST_F (EditorActions, AnotherSlotStopsAtEightExtraRows)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    for (int press = 0; press < 10; ++press)
    {
        const int before = editor->shownExtraRows();
        editor->addSlotButton.triggerClick();
        pumpFor (5);
        EXPECT_EQ (editor->extraRows, std::min (8, before + 1)) << "press " << press;
    }
    EXPECT_EQ (editor->shownExtraRows(), 8);
}

TEST_F (EditorActions, BalanceBeforeTheListenWaitsAndAfterItAsksTheHub)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    auto& hub = tandel::TandelHub::get();
    const int generation = hub.balanceGeneration.load();

    own.mapSettled.store (false);
    const auto t0 = std::chrono::steady_clock::now();
    editor->balanceButton.triggerClick();
    pumpFor (5);
    EXPECT_TRUE (own.balanceAfterListen.load());
    EXPECT_EQ (hub.balanceGeneration.load(), generation);
    EXPECT_EQ (editor->balanceButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("After the listen \u2713")));
    // The caption comes back by itself (the bound only keeps a broken timer from hanging).
    while (editor->balanceButton.getButtonText() != "Balance session"
           && std::chrono::steady_clock::now() - t0 < std::chrono::seconds (20))
        pumpFor (50);
    EXPECT_EQ (editor->balanceButton.getButtonText(), "Balance session");
    EXPECT_GE (std::chrono::steady_clock::now() - t0, std::chrono::milliseconds (2150));

    own.balanceAfterListen.store (false);
    own.mapSettled.store (true);
    editor->balanceButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (hub.balanceGeneration.load(), generation + 1);
    EXPECT_FALSE (own.balanceAfterListen.load());
    EXPECT_EQ (editor->balanceButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("Balanced \u2713")));

    // An editor closed while the caption waits: the late call finds nothing.
    editor.reset();
    pumpFor (2400);
}

TEST_F (EditorActions, TheLockFlipsMixLockAndForgetsATouchThatOpenedIt)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    for (const float start : { 0.0f, 1.0f })
    {
        set (own, "mixLock", start);
        own.touchUnlocked.store (true);
        editor->lockButton.triggerClick();
        pumpFor (5);
        EXPECT_EQ (value (own, "mixLock"), 1.0f - start);
        EXPECT_FALSE (own.touchUnlocked.load());
    }
}

TEST_F (EditorActions, UndoAndRedoShowTheProcessorsSentence)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    editor->undoButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (editor->moveStatus.getText(), "There is nothing to take back on this track yet.");
    editor->redoButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (editor->moveStatus.getText(), "There is nothing to bring back.");
}

TEST_F (EditorActions, TheRoleBoxWritesTheOwnTracksRoleText)
{
    TandelAudioProcessor own, other;
    auto editor = makeEditor (own);
    editor->switchTrack (other.hubRecord->id);
    const char* expected[9] = { nullptr, "", "lead", "harmony", "support", "foundation", "rhythmic", "textural", "accent" };
    for (int id = 8; id >= 1; --id)
    {
        editor->roleBox.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (own.userRole, juce::String (expected[id])) << id;
        EXPECT_EQ (other.userRole, juce::String()) << id;
    }
}

TEST_F (EditorActions, RelistenLetsThePanGoAndOpensTheLock)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    set (own, "mixLock", 1.0f);
    own.held[TandelAudioProcessor::grabPan].store (true);
    editor->relistenButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (value (own, "mixLock"), 0.0f);
    EXPECT_FALSE (own.held[TandelAudioProcessor::grabPan].load());
}

//==============================================================================
// Layers

TEST_F (EditorActions, EngineButtonsOpenOnePanelAtATimeAndASecondPressCloses)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    editor->setSize (1000, 750);
    const auto primary = [&] (int k) { return (bool) editor->engineButtons[(size_t) k].getProperties()["primary"]; };

    editor->engineButtons[0].triggerClick();
    pumpFor (5);
    ASSERT_NE (editor->enginePanel, nullptr);
    EXPECT_NE (dynamic_cast<tandel::EqPanel*> (editor->enginePanel.get()), nullptr);
    EXPECT_EQ (editor->enginePanel->getBounds(), juce::Rectangle<int> (100, 75, 800, 600));
    EXPECT_TRUE (primary (0));

    editor->engineButtons[1].triggerClick();
    pumpFor (5);
    EXPECT_NE (dynamic_cast<tandel::CompPanel*> (editor->enginePanel.get()), nullptr);
    EXPECT_FALSE (primary (0));
    EXPECT_TRUE (primary (1));
    int panels = 0;
    for (auto* c : editor->getChildren())
        panels += dynamic_cast<tandel::EnginePanel*> (c) != nullptr ? 1 : 0;
    EXPECT_EQ (panels, 1);

    editor->engineButtons[1].triggerClick();
    pumpFor (5);
    EXPECT_EQ (editor->enginePanel, nullptr);
    EXPECT_EQ (editor->openEngineIndex, -1);
    EXPECT_FALSE (primary (1));

    // The panel's own close button.
    editor->engineButtons[3].triggerClick();
    pumpFor (5);
    ASSERT_NE (editor->enginePanel, nullptr);
    editor->enginePanel->closeButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (editor->enginePanel, nullptr);
    EXPECT_FALSE (primary (3));
}

TEST_F (EditorActions, AnEnginePanelShowsTheOwnTrackWhileAnotherIsViewed)
{
    TandelAudioProcessor own, other;
    set (other, "mode", 1.0f);
    auto editor = makeEditor (own);
    editor->switchTrack (other.hubRecord->id);
    ASSERT_EQ (editor->viewedTree, &other.parameters);
    editor->openEngine (2);
    ASSERT_NE (editor->enginePanel, nullptr);
    EXPECT_EQ (editor->enginePanel->owner, tandel::engineOwnerName (own));
    EXPECT_NE (editor->enginePanel->owner, "MASTER");
}

TEST_F (EditorActions, TheHostsBackStepClosesOneLayerAtATime)
{
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    int homes = 0;
    editor->hostBack();   // nothing open and no home action: nothing happens
    editor->onHome = [&homes] { ++homes; };

    editor->openEngine (0);
    editor->setMixerMode (true);
    editor->decidedOverlay = std::make_unique<tandel::DecidedOverlay>();
    editor->addChildComponent (*editor->decidedOverlay);   // exists, hidden: skipped
    EXPECT_TRUE (editor->hostCloseTopLayer());
    EXPECT_FALSE (editor->mixerMode);
    EXPECT_FALSE (editor->mixerView->isVisible());
    EXPECT_NE (editor->enginePanel, nullptr);
    EXPECT_TRUE (editor->hostCloseTopLayer());
    EXPECT_EQ (editor->enginePanel, nullptr);
    EXPECT_FALSE (editor->hostCloseTopLayer());
    EXPECT_EQ (homes, 0);

    editor->decidedOverlay->setVisible (true);
    editor->hostBack();
    EXPECT_FALSE (editor->decidedOverlay->isVisible());
    EXPECT_EQ (homes, 0);
    editor->hostBack();
    EXPECT_EQ (homes, 1);
}

TEST_F (EditorActions, ThePanelOfAProcessorThatLeavesClosesThroughTheEditor)
{
    auto own = std::make_unique<TandelAudioProcessor>();
    auto editor = makeEditor (*own);
    editor->openEngine (1);
    ASSERT_NE (editor->enginePanel, nullptr);
    // A host that deletes the processor first (the editor is gone first in every real host,
    // but a panel's posted close must still find nothing freed).
    auto* panel = editor->enginePanel.get();
    juce::Component::SafePointer<juce::Component> watch (panel);
    editor.reset();
    EXPECT_EQ (watch.getComponent(), nullptr);
    own.reset();
    pumpFor (100);
}

//==============================================================================
// The Match button

TEST_F (EditorActions, MatchOpensTheMatchPanelAndStartsNoCapture)
{
    TandelAudioProcessor own;
    own.prepareToPlay (48000.0, 512);
    auto editor = makeEditor (own);
    editor->matchButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (own.refCaptureState.load(), (int) tandel::capture::idle);
    EXPECT_NE (editor->matchPanel, nullptr);
    EXPECT_EQ (editor->matchButton.getButtonText(), "Match a song");
    editor->matchButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (editor->matchPanel, nullptr);
    EXPECT_EQ (own.refCaptureState.load(), (int) tandel::capture::idle);
    own.releaseResources();
}

//==============================================================================
// The "Apply to" picker (built directly: the call-out box needs a display)

TEST_F (EditorActions, PickerListsOtherStripsOnlyAndSizesItself)
{
    TandelAudioProcessor own;
    TandelAudioProcessor a, b, master;
    a.trackName = "Lead Vox";
    set (master, "mode", 1.0f);
    auto editor = makeEditor (own);
    tandel::ApplyToPicker picker (*editor);
    ASSERT_EQ (picker.rows(), 2);
    EXPECT_EQ (picker.getWidth(), 240);
    EXPECT_EQ (picker.getHeight(), 126);
    EXPECT_EQ (picker.rowIds[0], a.hubRecord->id);
    EXPECT_EQ (picker.rowBoxes[0]->getButtonText(), "Lead Vox");
    EXPECT_EQ (picker.rowBoxes[1]->getButtonText(), "unknown");   // nameless, before it first published
    // At the built size the view is 48 high for 52 of rows: the list leaves the scroll bar room.
    EXPECT_EQ (picker.viewport.getBounds(), juce::Rectangle<int> (8, 38, 224, 48));
    EXPECT_EQ (picker.list.getWidth(), 240 - 16 - 10);
    EXPECT_EQ (picker.applyButton.getBounds(), juce::Rectangle<int> (8, 90, 224, 28));
}

TEST_F (EditorActions, TwelveOtherTracksScroll)
{
    TandelAudioProcessor own;
    std::vector<std::unique_ptr<TandelAudioProcessor>> others;
    for (int i = 0; i < 12; ++i)
        others.push_back (std::make_unique<TandelAudioProcessor>());
    auto editor = makeEditor (own);
    tandel::ApplyToPicker picker (*editor);
    EXPECT_EQ (picker.rows(), 12);
    EXPECT_EQ (picker.getHeight(), 374);
    EXPECT_EQ (picker.list.getHeight(), 12 * 26);
    EXPECT_LT (picker.viewport.getHeight(), picker.list.getHeight());
    EXPECT_EQ (picker.list.getWidth(), 240 - 16 - 10);
    EXPECT_EQ (picker.rowBoxes[11]->getBounds(), juce::Rectangle<int> (0, 11 * 26, 240 - 26, 24));
}

TEST_F (EditorActions, PickerApplyCopiesOntoTickedTracksStillThere)
{
    TandelAudioProcessor own;
    auto a = std::make_unique<TandelAudioProcessor>();
    auto b = std::make_unique<TandelAudioProcessor>();
    TandelAudioProcessor c;
    set (own, "autoEq", 0.0f);
    for (auto* p : { a.get(), b.get(), &c })
        set (*p, "autoEq", 1.0f);
    auto editor = makeEditor (own);
    tandel::ApplyToPicker picker (*editor);
    ASSERT_EQ (picker.rows(), 3);

    picker.applyButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (picker.applyButton.getButtonText(), "pick a track first");

    // Row 0 and row 1 ticked; row 1's track leaves before Apply.
    picker.rowBoxes[0]->setToggleState (true, juce::dontSendNotification);
    picker.rowBoxes[1]->setToggleState (true, juce::dontSendNotification);
    b.reset();
    picker.apply();
    EXPECT_EQ (picker.applyButton.getButtonText(), "Applied to 1");
    EXPECT_EQ (value (*a, "autoEq"), 0.0f);
    EXPECT_EQ (value (c, "autoEq"), 1.0f);

    picker.allTracks.setToggleState (true, juce::dontSendNotification);
    picker.apply();
    EXPECT_EQ (picker.applyButton.getButtonText(), "Applied to 2");
    EXPECT_EQ (value (c, "autoEq"), 0.0f);
}

TEST_F (EditorActions, PickerOfAClosedEditorAppliesNothing)
{
    TandelAudioProcessor own, other;
    set (own, "autoEq", 0.0f);
    set (other, "autoEq", 1.0f);
    auto editor = makeEditor (own);
    auto picker = std::make_unique<tandel::ApplyToPicker> (*editor);
    picker->allTracks.setToggleState (true, juce::dontSendNotification);
    editor.reset();
    picker->apply();
    EXPECT_EQ (value (other, "autoEq"), 1.0f);
}

TEST_F (EditorActions, ApplyToWithNoOtherTrackSaysSoForAWhile)
{
    TandelAudioProcessor own, master;
    set (master, "mode", 1.0f);
    auto editor = makeEditor (own);
    const auto t0 = std::chrono::steady_clock::now();
    editor->applyToButton.triggerClick();
    pumpFor (5);
    EXPECT_EQ (editor->applyToButton.getButtonText(), "no other tracks yet");
    EXPECT_EQ (editor->pickerBox.getComponent(), nullptr);
    while (editor->applyToButton.getButtonText() == "no other tracks yet"
           && std::chrono::steady_clock::now() - t0 < std::chrono::seconds (20))
        pumpFor (50);
    EXPECT_EQ (editor->applyToButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("Apply to  \u25be")));
    EXPECT_GE (std::chrono::steady_clock::now() - t0, std::chrono::milliseconds (1250));
}

//==============================================================================
// Pop-up menus and the call-out, on a display

/** The open pop-up menu's window: the modal component that is not `editor`. */
juce::Component* menuWindow (juce::Component& editor)
{
    auto* c = juce::Component::getCurrentlyModalComponent();
    return c != &editor ? c : nullptr;
}

/** Gives the editor's window the keyboard focus: the framework closes pop-ups of a process
    that is not in the foreground, and without a window manager only a focus makes it so. */
bool focusWindow (juce::Component& editor)
{
    for (int attempt = 0; attempt < 20 && ! editor.hasKeyboardFocus (true); ++attempt)
    {
        editor.grabKeyboardFocus();
        pumpFor (50);
    }
    return editor.hasKeyboardFocus (true);
}

/** Picks the `item`-th enabled entry of the open menu with the keyboard (0 dismisses it). */
bool chooseInMenu (juce::Component& editor, int item)
{
    auto* menu = menuWindow (editor);
    for (int i = 0; i < 20 && menu == nullptr; ++i)
    {
        pumpFor (50);
        menu = menuWindow (editor);
    }
    if (menu == nullptr)
        return false;
    if (item == 0)
        menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    else
    {
        for (int i = 0; i < item; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }
    pumpFor (300);
    return true;
}

float plainOf (TandelAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

const char* switchParam (Editor& e, juce::Button* b)
{
    for (int s = 0; s < Editor::numSwitches; ++s)
        if (&e.switches[(size_t) s] == b)
            return Editor::switchTable[(size_t) s].paramId;
    return nullptr;
}

int menusOnScreen()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int code = 0;
    {
        TandelAudioProcessor own;
        auto setPlain = [&own] (const char* id, float plain)
        {
            auto* p = own.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
        };
        setPlain ("instrument", 1.0f);   // lead vocals
        Editor editor (own);
        qvtest::showOnDesktop (editor);
        pumpFor (1000);
        if (! focusWindow (editor))
            return 9;

        // A dismissed group menu flips nothing.
        std::vector<float> before;
        for (auto* b : editor.toolGroups[0])
            before.push_back (plainOf (own, switchParam (editor, b)));
        if (editor.toolGroups[0].isEmpty())
            return 10;
        editor.groupButtons[0].triggerClick();
        if (! chooseInMenu (editor, 0))
            return 11;
        for (int k = 0; k < editor.toolGroups[0].size(); ++k)
            if (plainOf (own, switchParam (editor, editor.toolGroups[0][k])) != before[(size_t) k])
                return 12;

        // The groups are rebuilt (another kind of track) while the menu is open: the choice
        // flips the switch the menu showed, not the one now at its place.
        const char* shown = switchParam (editor, editor.toolGroups[0][0]);
        editor.groupButtons[0].triggerClick();
        if (menuWindow (editor) == nullptr)
            pumpFor (300);
        setPlain ("instrument", 3.0f);   // kick
        editor.applyLayout();
        const char* nowFirst = editor.toolGroups[0].isEmpty() ? nullptr : switchParam (editor, editor.toolGroups[0][0]);
        if (nowFirst != nullptr && juce::String (nowFirst) == shown)
            return 13;   // the case would not tell the two apart
        const float shownBefore = plainOf (own, shown);
        const float nowBefore = nowFirst != nullptr ? plainOf (own, nowFirst) : 0.0f;
        if (! chooseInMenu (editor, 1))
            return 14;
        if (plainOf (own, shown) == shownBefore)
            return 15;
        if (nowFirst != nullptr && plainOf (own, nowFirst) != nowBefore)
            return 16;

        // FX: the fourth entry (after the separator) turns the telephone on; the first, ticked
        // when the menu was built, turns the chorus off.
        setPlain ("fxFutz", 0.0f);
        setPlain ("fxChorusOn", 1.0f);
        editor.fxButton.triggerClick();
        if (! chooseInMenu (editor, 4))
            return 20;
        if (plainOf (own, "fxFutz") != 1.0f || plainOf (own, "fxChorusOn") != 1.0f)
            return 21;
        editor.fxButton.triggerClick();
        if (! chooseInMenu (editor, 1))
            return 22;
        if (plainOf (own, "fxChorusOn") != 0.0f || plainOf (own, "fxFutz") != 1.0f)
            return 23;
        editor.removeFromDesktop();
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

int pickerClosedUnderIt()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    {
        TandelAudioProcessor own, other;
        auto setIn = [] (TandelAudioProcessor& p, const char* id, float plain)
        {
            auto* param = p.parameters.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (plain));
        };
        setIn (own, "autoEq", 0.0f);
        setIn (other, "autoEq", 1.0f);
        auto editor = std::make_unique<Editor> (own);
        qvtest::showOnDesktop (*editor);
        pumpFor (800);
        editor->applyToButton.triggerClick();
        pumpFor (300);
        auto* box = editor->pickerBox.getComponent();
        if (box == nullptr)
            return 10;
        if (box->getParentComponent() != editor.get())
            return 11;   // a desktop call-out the host's window does not own
        juce::Component::SafePointer<tandel::ApplyToPicker> picker;
        for (auto* c : box->getChildren())
            if (auto* p = dynamic_cast<tandel::ApplyToPicker*> (c))
                picker = p;
        if (picker == nullptr || picker->rows() != 1)
            return 12;
        picker->allTracks.setToggleState (true, juce::dontSendNotification);
        editor->removeFromDesktop();
        editor.reset();
        // The picker may outlive the editor for a moment: Apply then does nothing.
        if (auto* p = picker.getComponent())
            p->applyButton.triggerClick();
        pumpFor (500);
        if (other.parameters.getRawParameterValue ("autoEq")->load() != 1.0f)
            return 13;
        if (picker != nullptr)
            return 14;   // the call-out was never taken down
    }
    tandel::look::MetalLnF::releaseDefault();
    return 0;
}

} // namespace

QVTEST_CHILD (editorMenus)
{
    return menusOnScreen();
}

QVTEST_CHILD (editorPickerClosedUnderIt)
{
    return pickerClosedUnderIt();
}

TEST_F (EditorActions, MenusFlipWhatTheyShowedAndADismissedOneNothing)
{
    const int code = qvtest::runChildOnDisplay ("editorMenus", 1920, 1200);
    EXPECT_EQ (code, 0) << "-2 no X server; 9 no keyboard focus; 10 no vocal group; 11/14/20/22 no menu opened; 12 a dismissed menu flipped a "
                           "switch; 13 the kinds' groups do not differ; 15 the shown switch did not flip; 16 the switch now at "
                           "its place flipped; 21/23 the FX entry set the wrong parameter";
}

TEST_F (EditorActions, TheCallOutOfAClosedEditorAppliesNothing)
{
    const int code = qvtest::runChildOnDisplay ("editorPickerClosedUnderIt", 1920, 1200);
    EXPECT_EQ (code, 0) << "-2 no X server; 10 no call-out; 11 not the editor's child; 12 not one row; 13 Apply copied "
                           "after the editor closed; 14 the call-out outlived its editor";
}

namespace
{
/** An editor closed by its host with every layer open at once: an engine panel, the decision
    overlay, the "Different song?" question, the "Apply to" call-out, a balance caption and an
    "Apply to" caption waiting on their timers. Then its processor goes too, and the message loop
    runs every late call: none may reach either (the sanitizer pass reads what they touch). */
int everythingOpenAtTeardown()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    {
        auto own = std::make_unique<TandelAudioProcessor>();
        TandelAudioProcessor other;
        auto editor = std::make_unique<Editor> (*own);
        qvtest::showOnDesktop (*editor);
        pumpFor (800);
        editor->openEngine (0);
        editor->showDecidedOverlay();
        editor->balanceButton.triggerClick();
        own->tempoChanged.store (true);
        pumpFor (300);   // the refresh asks "Different song?"
        if (editor->songAlert == nullptr)
            return 10;
        editor->applyToButton.triggerClick();
        pumpFor (300);
        if (editor->pickerBox == nullptr)
            return 11;
        juce::Component::SafePointer<juce::Component> panel (editor->enginePanel.get()), alert (editor->songAlert.get()),
            box (editor->pickerBox.getComponent());
        editor->removeFromDesktop();
        editor.reset();
        if (panel != nullptr || alert != nullptr)
            return 12;
        own.reset();
        pumpFor (2600);   // the balance caption's 2.2 s, the call-out's own timer
        if (box != nullptr)
            return 13;
    }
    tandel::look::MetalLnF::releaseDefault();
    return 0;
}
} // namespace

QVTEST_CHILD (editorEverythingOpenAtTeardown)
{
    return everythingOpenAtTeardown();
}

TEST_F (EditorActions, ClosedWithEveryLayerOpenNothingReachesTheProcessorAfter)
{
    const int code = qvtest::runChildOnDisplay ("editorEverythingOpenAtTeardown", 1600, 1200);
    EXPECT_EQ (code, 0) << "-2 no X server; -1 or a signal: a late call reached freed memory; 10 no question asked; "
                           "11 no call-out; 12 the panel or the question outlived the editor; 13 the call-out outlived it";
}
