// The track editor on a real X display (an Xvfb the test starts; the window lives in a child
// process): pointer events through the window's own event entry, so hit-testing, visibility
// and overlapping children take part, each checked in the processor (the parameter, the
// hand-held and real-hand flags, the touch stamp); and photographs of the Pro vocal, Pro kick,
// Pro master and Easy strip views at scale 1 and 2, kept as the editor suite's screenshots.

#include "EditorFixture.h"

#include "look/MetalLnF.h"
#include "support/OnScreen.h"
#include "support/ProcStatus.h"
#include "support/Subprocess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Feeds the editor's window pointer events, as the windowing system would. */
struct Pointer
{
    juce::ComponentPeer& peer;
    float scale;

    void to (juce::Point<float> p, bool pressed)
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p * scale,
                               pressed ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    }

    void click (juce::Point<float> p)
    {
        to (p, false);
        to (p, true);
        to (p, false);
        pumpFor (50);
    }

    void drag (juce::Point<float> from, float dy)
    {
        to (from, false);
        to (from, true);
        for (int i = 1; i <= 8; ++i)
            to (from.translated (0.0f, dy * (float) i / 8.0f), true);
        to (from.translated (0.0f, dy), false);
        pumpFor (50);
    }
};

/** Puts the editor in a window of its own at the screen's corner; its peer once shown. */
juce::ComponentPeer* showOnScreen (juce::Component& editor)
{
    qvtest::showOnDesktop (editor);
    pumpFor (1500);
    return editor.getPeer();
}

juce::Point<float> centreIn (juce::Component& editor, juce::Component& c)
{
    return editor.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
}

int photograph (const char* name)
{
    pumpFor (700);
    return qvtest::runProgram ({ qvtest::programPath ("import"), "-window", "root", qvtest::screenshotPath ("editor", name) }, 60000).exitCode == 0 ? 0 : 90;
}

int editorOnScreen (float scale)
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    juce::Desktop::getInstance().setGlobalScaleFactor (scale);
    const std::string suffix = scale > 1.5f ? "-x2" : "";
    int code = 0;
    {
        TandelAudioProcessor own;
        own.parameters.getParameter ("instrument")->setValueNotifyingHost (own.parameters.getParameter ("instrument")->convertTo0to1 (1.0f));
        TandelAudioProcessorEditor editor (own);
        auto* peer = showOnScreen (editor);
        if (peer == nullptr)
            return 10;
        Pointer pointer { *peer, scale };

        code = photograph (("pro-vocal" + suffix).c_str());

        // A drag on the Pan knob writes "trimPan" and claims the pan by hand, with a touch stamp.
        const float panBefore = own.parameters.getRawParameterValue ("trimPan")->load();
        const auto before = juce::Time::currentTimeMillis();
        pointer.drag (centreIn (editor, editor.knobs[TandelAudioProcessorEditor::knPan]), -60.0f);
        if (code == 0 && own.parameters.getRawParameterValue ("trimPan")->load() == panBefore)
            code = 20;
        if (code == 0 && ! (own.held[TandelAudioProcessor::grabPan].load() && own.realHand[TandelAudioProcessor::grabPan].load()))
            code = 21;
        if (code == 0 && own.handTouchMs.load() < before)
            code = 22;

        // A click on the "EQ" switch flips "autoEq".
        const float eqBefore = own.parameters.getRawParameterValue ("autoEq")->load();
        pointer.click (centreIn (editor, editor.switches[TandelAudioProcessorEditor::swEq]));
        if (code == 0 && own.parameters.getRawParameterValue ("autoEq")->load() == eqBefore)
            code = 23;

        // Kick, then the master, then the Easy view.
        own.parameters.getParameter ("instrument")->setValueNotifyingHost (own.parameters.getParameter ("instrument")->convertTo0to1 (3.0f));
        editor.applyLayout();
        if (code == 0)
            code = photograph (("pro-kick" + suffix).c_str());
        own.parameters.getParameter ("mode")->setValueNotifyingHost (1.0f);
        editor.applyLayout();
        if (code == 0)
            code = photograph (("pro-master" + suffix).c_str());
        own.parameters.getParameter ("mode")->setValueNotifyingHost (0.0f);
        own.parameters.getParameter ("instrument")->setValueNotifyingHost (own.parameters.getParameter ("instrument")->convertTo0to1 (1.0f));
        pointer.click (centreIn (editor, editor.easyButton));
        if (code == 0 && editor.proView)
            code = 30;
        pumpFor (1500);   // the window's height moves to the Easy target
        if (code == 0)
            code = photograph (("easy-strip" + suffix).c_str());
        // Back to Pro through the PRO button.
        pointer.click (centreIn (editor, editor.proButton));
        if (code == 0 && ! editor.proView)
            code = 31;
        editor.removeFromDesktop();
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

/** One key case: the child given the keyboard focus, the key pressed on the window, the
    parameter it must move and by how many steps (a switch flips: 0 means "the other state"). */
struct KeyCase
{
    const char* control;
    juce::KeyPress key;
    const char* paramId;
    int steps;
};

int keysOnScreen()
{
    using Editor = TandelAudioProcessorEditor;
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    int code = 0;
    {
        TandelAudioProcessor own;
        const auto setPlain = [&own] (const char* id, float plain)
        {
            auto* p = own.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
        };
        const auto plain = [&own] (const char* id) { return own.parameters.getRawParameterValue (id)->load(); };
        setPlain ("instrument", 1.0f);   // a vocal strip: the key box and the vocal switches show
        for (const char* id : { "tempoSrc", "situation", "key" })
            setPlain (id, 0.0f);
        Editor editor (own);
        auto* peer = showOnScreen (editor);
        if (peer == nullptr)
            return 10;
        const std::map<std::string, juce::Component*> controls {
            { "EQ", &editor.switches[Editor::swEq] }, { "Comp", &editor.switches[Editor::swComp] },
            { "Rider", &editor.switches[Editor::swRider] }, { "Tempo", &editor.tempoSrcBox },
            { "Recording", &editor.situationBox }, { "Key", &editor.keyBox } };
        const KeyCase cases[] {
            { "EQ", juce::KeyPress (juce::KeyPress::returnKey), "autoEq", 0 },
            { "EQ", juce::KeyPress (juce::KeyPress::returnKey), "autoEq", 0 },
            { "Comp", juce::KeyPress (juce::KeyPress::returnKey), "autoComp", 0 },
            { "Rider", juce::KeyPress (juce::KeyPress::returnKey), "rider", 0 },
            { "Tempo", juce::KeyPress (juce::KeyPress::downKey), "tempoSrc", 1 },
            { "Tempo", juce::KeyPress (juce::KeyPress::rightKey), "tempoSrc", 1 },
            { "Tempo", juce::KeyPress (juce::KeyPress::upKey), "tempoSrc", -1 },
            { "Recording", juce::KeyPress (juce::KeyPress::downKey), "situation", 1 },
            { "Key", juce::KeyPress (juce::KeyPress::downKey), "key", 1 },
            { "Key", juce::KeyPress (juce::KeyPress::leftKey), "key", -1 } };
        int row = 0;
        for (const auto& c : cases)
        {
            ++row;
            auto* target = controls.at (c.control);
            for (int attempt = 0; attempt < 20 && ! target->hasKeyboardFocus (false); ++attempt)
            {
                target->grabKeyboardFocus();
                pumpFor (50);
            }
            if (! target->hasKeyboardFocus (false))
                return 100 + row;
            // Every parameter the table touches, before the key: only the case's own may move.
            std::map<std::string, float> before;
            for (const auto& other : cases)
                before[other.paramId] = plain (other.paramId);
            peer->handleKeyPress (c.key);
            pumpFor (50);
            const float was = before[c.paramId], now = plain (c.paramId);
            const float want = c.steps == 0 ? (was > 0.5f ? 0.0f : 1.0f) : was + (float) c.steps;
            if (std::abs (now - want) > 1.0e-4f)
            {
                std::fprintf (stderr, "row %d (%s): %s went %g -> %g, not %g\n", row, c.control, c.paramId, was, now, want);
                code = 200 + row;
            }
            for (const auto& [id, value] : before)
                if (id != c.paramId && plain (id.c_str()) != value)
                {
                    std::fprintf (stderr, "row %d (%s): %s moved too\n", row, c.control, id.c_str());
                    code = 300 + row;
                }
        }
        editor.removeFromDesktop();
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

} // namespace

QVTEST_CHILD (editorOnScreenAt1)
{
    return editorOnScreen (1.0f);
}

QVTEST_CHILD (editorOnScreenAt2)
{
    return editorOnScreen (2.0f);
}

QVTEST_CHILD (editorKeys)
{
    return keysOnScreen();
}

/** Fifty editors of one processor opened in a window, shown in Pro and Easy, painted and
    closed; the heap in use, resident memory and threads after the fifth and the fiftieth
    printed. 0 when the heap stayed within 1 MB and no thread was left behind, 8 when either
    grew, 10 when no window came. */
int openAndCloseEditors()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    qvtest::MemoryReading first, last;
    const int cycles = 50;
    {
        TandelAudioProcessor own;
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            auto editor = std::make_unique<TandelAudioProcessorEditor> (own);
            qvtest::showOnDesktop (*editor);
            qvtest::pumpFor (150);
            if (editor->getPeer() == nullptr)
                return 10;
            editor->proButton.triggerClick();
            qvtest::pumpFor (60);
            editor->easyButton.triggerClick();
            editor->repaint();
            qvtest::pumpFor (60);
            editor->removeFromDesktop();
            editor.reset();
            qvtest::pumpFor (30);
            // The framework's caches (glyphs, images, the kit's plates) fill during the first few.
            if (cycle == 4)
                first = qvtest::MemoryReading::now();
            last = qvtest::MemoryReading::now();
        }
    }
    tandel::look::MetalLnF::releaseDefault();
    return qvtest::judgeMemoryGrowth (("after 5 editors opened and closed and after " + std::to_string (cycles)).c_str(), first, last);
}

QVTEST_CHILD (editorsOpenAndClose)
{
    return openAndCloseEditors();
}

using EditorOnScreen = qvtest::TempHome;

TEST_F (EditorOnScreen, FiftyEditorsOpenedAndClosedHoldNoMoreMemory)
{
    EXPECT_EQ (qvtest::runChildOnDisplay ("editorsOpenAndClose", 1920, 1200), 0)
        << "8 the heap grew over 1 MB or threads were left between the fifth and the fiftieth; 10 no window";
}

TEST_F (EditorOnScreen, RealEventsLandInTheProcessorAndEachViewIsPhotographed)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing (scripts/setup.sh installs it)";
    for (const auto& [child, screen] : { std::pair<const char*, const char*> { "editorOnScreenAt1", "1920x1200x24" },
                                         std::pair<const char*, const char*> { "editorOnScreenAt2", "3400x2400x24" } })
    {
        int code = -1;
        for (int run = 0; run < 2 && code == -1; ++run)
        {
            qvtest::XvfbServer xvfb (screen);
            ASSERT_TRUE (xvfb.running()) << "Xvfb could not be started: " << xvfb.log();
            code = qvtest::runChild (child, { { "DISPLAY", xvfb.display() } });
            xvfb.stop();
        }
        EXPECT_EQ (code, 0) << child << ": 10 no window; 20-22 the Pan drag (value, hand flags, touch); 23 the EQ click; "
                                        "30-31 the EASY/PRO buttons; 90 no photograph";
    }
    for (const char* name : { "pro-vocal", "pro-kick", "pro-master", "easy-strip", "pro-vocal-x2", "pro-kick-x2", "pro-master-x2", "easy-strip-x2" })
        EXPECT_TRUE (juce::File (qvtest::screenshotPath ("editor", name)).existsAsFile()) << name;
}

TEST_F (EditorOnScreen, KeysOnTheFocusedChildLandInTheProcessor)
{
    const int code = qvtest::runChildOnDisplay ("editorKeys", 1920, 1200);
    EXPECT_EQ (code, 0) << "-2 no X server; 10 no window; 100 + row: the row's control never took the keyboard focus; "
                           "200 + row: its parameter did not move as the key asks; 300 + row: another parameter moved";
}
