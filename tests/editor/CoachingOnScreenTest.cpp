// The coaching panels in a real window on an Xvfb of the test's own (the window in a child
// process): "Moves ▾" clicked through the window's own event entry, "Wider" dragged 70 px up
// (half its range, read back from the processor), a switch clicked, the moves of a vocal and of
// a master, a coach card, the match table with arrows and the Keep dialog photographed into
// the editor suite's screenshots; the pixels of the lit dial read back from the photograph.

#include "EditorFixture.h"

#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "support/OnScreen.h"
#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

juce::Point<float> centreIn (juce::Component& top, juce::Component& c)
{
    return top.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
}

juce::Image photograph (const char* name)
{
    pumpFor (700);
    return qvtest::photographScreen ("editor", name);
}

void setPlain (TandelAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

int panelsOnScreen()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int code = 0;
    {
        TandelAudioProcessor own;
        setPlain (own, "instrument", 1.0f);   // lead vocals
        TandelAudioProcessorEditor editor (own);
        editor.proButton.triggerClick();
        qvtest::showOnDesktop (editor);
        pumpFor (1500);
        auto* peer = editor.getPeer();
        if (peer == nullptr)
            return 10;
        qvtest::PeerPointer pointer { *peer };

        // "Moves ▾" through the window: the panel opens over the editor.
        pointer.click (centreIn (editor, editor.movesButton));
        pumpFor (100);
        if (editor.movesPanel == nullptr)
            return 11;
        auto& panel = *editor.movesPanel;
        tandel::MoveCell* wider = nullptr;
        tandel::MoveCell* gate = nullptr;
        for (auto* c : panel.cells)
        {
            if (c->row.paramId == "macWidth")
                wider = c;
            if (c->row.paramId == "gentleGate")
                gate = c;
        }
        if (wider == nullptr || gate == nullptr)
            return 12;

        // 70 px up from the bottom of the range: half of it.
        const auto range = own.parameters.getParameter ("macWidth")->getNormalisableRange();
        setPlain (own, "macWidth", range.start);
        pumpFor (300);
        const auto from = centreIn (editor, *wider);
        pointer.drag (from, from.translated (0.0f, -70.0f), 10);
        pumpFor (100);
        const float half = range.start + 0.5f * (range.end - range.start);
        const float got = own.parameters.getRawParameterValue ("macWidth")->load();
        std::printf ("[ measured ] Wider after a 70-px drag: %.3f (half the range: %.3f)\n", got, half);
        if (std::abs (got - half) > 0.02f * (range.end - range.start))
            return 20;
        if (! own.handOwnsDial ("macWidth"))
            return 21;

        const float gateBefore = own.parameters.getRawParameterValue ("gentleGate")->load();
        pointer.click (centreIn (editor, *gate));
        pumpFor (100);
        if ((own.parameters.getRawParameterValue ("gentleGate")->load() > 0.5f) == (gateBefore > 0.5f))
            return 22;

        auto shot = photograph ("moves-vocal");
        if (! shot.isValid())
            return 90;
        // The held dial is gold in the photograph; its label underneath is not.
        const auto dial = editor.getLocalArea (wider, wider->getLocalBounds().withTrimmedBottom (28));
        const int gold = qvtest::pixelsNear (shot, dial, tandel::look::gold, 60);
        std::printf ("[ measured ] gold pixels in the held dial: %d\n", gold);
        if (gold < 40)
            return 23;

        // The master's moves.
        editor.toggleMovesPanel();
        setPlain (own, "mode", 1.0f);
        editor.applyLayout();
        editor.toggleMovesPanel();
        pumpFor (200);
        if (editor.movesPanel == nullptr || editor.movesPanel->cells.size() != 5)
            return 30;
        if (! photograph ("moves-master").isValid())
            return 90;
        editor.toggleMovesPanel();

        // A coach card: the compressed vocal's tool step.
        setPlain (own, "mode", 0.0f);
        {
            const juce::SpinLock::ScopedLockType hold (own.decisionLock);
            own.shownComp.active = true;
            own.shownComp.ratio = 4.0f;
        }
        editor.applyLayout();
        pointer.click (centreIn (editor, editor.coachButton));
        pumpFor (200);
        if (editor.coachPanel == nullptr)
            return 40;
        editor.coachPanel->nextButton.triggerClick();
        editor.coachPanel->nextButton.triggerClick();
        if (! photograph ("coach-card").isValid())
            return 90;
        pointer.click (centreIn (editor, editor.coachPanel->closeButton));
        pumpFor (200);
        if (editor.coachPanel != nullptr)
            return 41;

        // The match table with arrows.
        setPlain (own, "mode", 1.0f);
        editor.applyLayout();
        editor.toggleMatchPanel();
        if (editor.matchPanel == nullptr)
            return 50;
        auto& match = *editor.matchPanel;
        match.stopTimer();
        match.report.targetPresent = match.report.enoughListening = true;
        match.report.targetName = "Night Drive";
        match.report.targetLowDb = 2.0;
        match.report.targetHighDb = -1.8;
        match.report.targetLufs = -9.0;
        match.report.measuredLufs = -14.0;
        match.report.targetWidth = 0.5;
        match.report.measuredWidth = 0.4;
        match.report.targetCrest = 8.0;
        match.report.measuredCrestDb = 11.0;
        match.repaint();
        if (! photograph ("match-table").isValid())
            return 90;
        editor.toggleMatchPanel();

        // The Keep dialog over a captured book.
        editor.pendingRefBook = "{}";
        editor.showRefSaveDialog (editor.pendingRefBook);
        pumpFor (300);
        if (editor.keepDialog == nullptr)
            return 60;
        if (! photograph ("keep-dialog").isValid())
            return 90;
        editor.removeFromDesktop();
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}
} // namespace

QVTEST_CHILD (coachingPanelsOnScreen)
{
    return panelsOnScreen();
}

using CoachingOnScreen = qvtest::TempHome;

TEST_F (CoachingOnScreen, RealEventsMoveTheParametersAndEachPanelIsPhotographed)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing (scripts/setup.sh installs it)";
    const int code = qvtest::runChildOnDisplay ("coachingPanelsOnScreen", 1920, 1200);
    EXPECT_EQ (code, 0) << "10 no window; 11 Moves did not open; 12 no Wider or gate cell; 20-21 the drag (value, hand); "
                           "22 the switch; 23 the held dial not gold; 30 the master's moves; 40-41 the coach; 50 the match panel; "
                           "60 the Keep dialog; 90 no photograph";
    for (const char* name : { "moves-vocal", "moves-master", "coach-card", "match-table", "keep-dialog" })
        EXPECT_TRUE (juce::File (qvtest::screenshotPath ("editor", name)).existsAsFile()) << name;
}
