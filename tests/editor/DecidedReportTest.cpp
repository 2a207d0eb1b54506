// The decision report: readouts to the report's lines (a table, each row the lines expected in
// order, written out here), the report view's items, marks and plain text, and the overlay on
// a display (clicks over it never reach the knob under it; Copy puts the plain text on the
// clipboard).

#include "EditorFixture.h"

#include "editor/DecidedOverlay.h"
#include "editor/FullReport.h"
#include "look/MetalLnF.h"
#include "support/OnScreen.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

namespace
{
using Readout = tandel::ProcessorReadout;

// Splits the report at its line breaks and drops the empty lines, so the table below need not list
// the gaps between sections. The false keeps lines made only of spaces, so a stray one would still
// be there to be found.
juce::StringArray reportLines (const Readout& r)
{
    auto lines = juce::StringArray::fromLines (tandel::report::fullReport (r));
    lines.removeEmptyStrings (false);
    return lines;
}

/** True when `want` occur in `lines` in this order (other lines may stand between). */
::testing::AssertionResult inOrder (const juce::StringArray& lines, const std::vector<juce::String>& want)
{
    // The position carries over from one wanted line to the next and never goes back, which is
    // what makes this a check of order and not just of presence.
    int at = 0;
    for (const auto& w : want)
    {
        // Whole lines are compared, so a changed number or full stop counts as a missing line.
        while (at < lines.size() && lines[at] != w)
            ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing or out of order: \"" << w << "\" in\n" << lines.joinIntoString ("\n");
        // Steps past the match, so a line wanted twice has to occur twice.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// One row of the table: `set` changes a default Readout, so a row names only the fields it cares
// about. The name goes into failure messages and, with spaces turned to underscores, into the
// test's own name.
struct ReportCase
{
    const char* name;
    std::function<void (Readout&)> set;
    std::vector<juce::String> lines;       ///< in this order
    std::vector<juce::String> absent;      ///< never
};

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P (Report, LinesInOrder)
{
    Readout r;
    GetParam().set (r);
    const auto lines = reportLines (r);
    // EXPECT and not ASSERT, so the absent lines are still checked when an expected one is
    // missing.
    EXPECT_TRUE (inOrder (lines, GetParam().lines)) << GetParam().name;
    // Absence is also by whole line: the "." in the last row forbids a line that is a lone full
    // stop, not every full stop.
    for (const auto& a : GetParam().absent)
        EXPECT_FALSE (lines.contains (a)) << GetParam().name << ": " << a;
}

// The separator of the report's first line: a middle dot with two spaces on each side. It is not
// ASCII, so the bytes go through CharPointer_UTF8.
const juce::String dot (juce::CharPointer_UTF8 ("  \u00b7  "));

// The numbers are chosen to show how each is rounded: 4.9 seconds heard reads "4s", cut and not
// rounded, while a target of -13.6 reads "-14 LUFS".
INSTANTIATE_TEST_SUITE_P (Table, Report, ::testing::Values (
    ReportCase { "click", [] (Readout& r) { r.isClick = true; r.instrumentText = "click"; r.secondsHeard = 4.9f; },
                 { "click" + dot + "still listening (4s heard)", "## THE CLICK",
                   "This is the metronome. QUORVEN passes it through untouched and keeps it out of every decision.", "~ Because no engineer mixes the click." },
                 { "## LEVEL", "## THE PLAN" } },
    ReportCase { "master", [] (Readout& r) { r.isMaster = true; r.mapSettled = true; r.styleName = "Ixomar"; r.genreLabel = "Generic"; r.targetDb = -13.6f; },
                 { "Master Bus" + dot + "Ixomar" + dot + "heard the whole song", "## THE PLAN", "## LEVEL", "Placed dead center.", "## EQ",
                   "Flat - this one did not need tone work.", "## COMPRESSION", "Off - this track did not need it.", "## CHARACTER",
                   "Clean - no colour added.", "## SPACE", "Completely dry.", "## MASTER LOUDNESS", "Aiming -14 LUFS, arriving a touch under.",
                   "~ Because under the target means mastering LIFTS the song; over it means squashing. Loud but never crushed." },
                 { "## WHAT IXO HEARD", "~ Because power parts stay in the middle; the sides are for width parts.",
                   "~ Because spaces push things back; felt-not-heard is the law. This list hides nothing." } },
    ReportCase { "vocal strip", [] (Readout& r)
                 {
                     // The "auto: " prefix stays in the first line but is gone from "This track
                     // is: lead vocals" and from the reason under it.
                     r.instrumentText = "auto: lead vocals";
                     r.instrumentSource = "heard by ear";
                     r.genreLabel = "Soul";
                     r.listening = true;
                     r.secondsHeard = 31.0f;
                     // Negative is left: -0.25 reads "Placed 25% left."
                     r.pan = -0.25f;
                     r.fileGainDb = -3.04f;
                     // The seated level is the fader plus the map's correction below: -6.0 + 0.5
                     // gives "-5.5 dB". The staged gain is reported apart from it, -3.04 as "-3.0
                     // dB".
                     r.faderDb = -6.0f;
                     r.mapCorr = 0.5f;
                     // A middle dot parts the moves and "||" parts a move from its recorded
                     // reason. Only the 300 Hz cut carries one, "the room boomed"; the high-pass
                     // and the air shelf must get their stock reasons.
                     r.eqText = juce::String (juce::CharPointer_UTF8 ("HPF 80 Hz \u00b7 -3 dB at 300 Hz || the room boomed \u00b7 +2 dB air shelf"));
                     // Times are rounded to whole milliseconds (12.4 to 12, 140.6 to 141), the
                     // ratio and the working depth to one decimal (4.26 to 4.3).
                     r.compOn = true; r.compRatio = 3.0f; r.compAttackMs = 12.4f; r.compReleaseMs = 140.6f; r.compTargetDb = 4.26f;
                     r.deEssOn = true; r.deEssFreqHz = 6500.0f; r.deEssRangeDb = 4.0f;
                     r.satConsole = true; r.consoleModel = "SSL"; r.satTape = true;
                     r.reverbOn = true; r.reverbType = "Plate"; r.reverbLevelDb = -18.4f;
                     r.glueRoomOn = true; r.glueRoomWetDb = -24.0f;
                     // 1.25 is exact in a float, so this is a true tie at one decimal. The row
                     // expects "1.2 dB"; a formatter that rounds halves up would print 1.3 and
                     // fail.
                     r.dryCutDb = 1.25f;
                     // The outer spaces must be trimmed for "Comp: your LA-2A" to match. The blank
                     // line proves nothing here, since reportLines drops empty lines itself.
                     r.chairReport = "  Comp: your LA-2A  \n\nEQ: own engine";
                 },
                 { "auto: lead vocals" + dot + "Soul" + dot + "still listening (31s heard)", "## WHAT IXO HEARD",
                   "This track is: lead vocals   (heard by ear)",
                   "~ Because every move below is chosen for a lead vocals. If that's wrong, set Track Type and Ixo re-decides everything for the right instrument.",
                   "## STILL LISTENING", "## LEVEL", "Staged -3.0 dB, then seated -5.5 dB.", "Placed 25% left.",
                   "~ Because the session map spreads instruments so no two fight for the same spot.", "## EQ", "HPF 80 Hz.",
                   "~ Because nothing musical lives below there - only rumble that eats headroom.", "-3 dB at 300 Hz.", "~ Because the room boomed.",
                   "+2 dB air shelf.", "~ Because the engineer's air move - open top, no harshness.", "## COMPRESSION",
                   "3.0:1, attack 12 ms, release 141 ms, working about 4.3 dB.", "## CLEANUP", "Softened the S sounds around 6500 Hz, up to 4.0 dB.",
                   "## CHARACTER", "console warmth (SSL) + tape.", "## SPACE", "Plate send, quiet (-18 dB).",
                   "Plus the shared master room over the whole mix (-24 dB).", "The added space was pulled back 1.2 dB.",
                   "~ Because the recording already carried its own room - measure first, then move.",
                   "~ Because spaces push things back; felt-not-heard is the law. This list hides nothing.", "## YOUR OWN PLUGINS",
                   "Comp: your LA-2A", "EQ: own engine" },
                 { "Completely dry.", "## MASTER LOUDNESS" } },
    ReportCase { "reasonless moves", [] (Readout& r)
                 {
                     r.instrumentText = "bass";
                     // 0.4% to the left has to read as dead center, not as "0% left".
                     r.pan = -0.004f;
                     // Dots without spaces round them must still part the moves, and the blank
                     // piece between two dots must vanish instead of leaving a lone ".". With no
                     // reason recorded, the cut and the Pultec move get stock reasons, while the 2
                     // kHz boost gets the sentence that admits the gap.
                     r.eqText = juce::String (juce::CharPointer_UTF8 ("-4 dB at 250 Hz\u00b7Pultec lift \u00b7  \u00b7 +1 dB at 2 kHz"));
                 },
                 { "Placed dead center.", "~ Because power parts stay in the middle; the sides are for width parts.", "-4 dB at 250 Hz.",
                   "~ Because a build-up was measured there fighting the mix.", "Pultec lift.", "~ Because the book's low trick - body without boom.",
                   "+1 dB at 2 kHz.", "~ Because this move was made without recording a reason - that is a gap, not a decision.", "Completely dry." },
                 { "## CLEANUP", "." } }),
    [] (const ::testing::TestParamInfo<ReportCase>& info) { return juce::String (info.param.name).replace (" ", "_").toStdString(); });

//==============================================================================
TEST (ReportView, MarksBecomeItemsAndPlainTextDropsThem)
{
    juce::ScopedJuceInitialiser_GUI framework;
    tandel::DecidedReportView view;
    // Asks for a width of 40, below the minimum checked further down. The text ends in two line
    // breaks: the first closes the reason, the second makes one empty item, hence five items and
    // not six.
    view.setText ("Head\n## LEVEL\nStaged 0.0 dB.\n~ Because it was loud.\n\n", 40);
    const auto& items = view.getItems();
    // An ASSERT, because the lines after it index up to item 4.
    ASSERT_EQ (items.size(), 5);
    // Kind 0 is a "## " heading and kind 2 a "~ " reason; the mark itself is stripped from the
    // item's text.
    EXPECT_EQ (items[1].kind, 0);
    EXPECT_EQ (items[1].text, "LEVEL");
    EXPECT_EQ (items[3].kind, 2);
    EXPECT_EQ (items[3].text, "Because it was loud.");
    EXPECT_EQ (items[4].height, 6.0f);
    EXPECT_EQ (view.getWidth(), 80);   // never laid out narrower
    EXPECT_GT (items[1].top, items[0].top + items[0].height + 11.0f);   // a heading's gap
    // A reason's mark becomes a three-space indent, a heading's simply goes, and the empty item
    // keeps its line break.
    EXPECT_EQ (view.plainText(), "Head\nLEVEL\nStaged 0.0 dB.\n   Because it was loud.\n\n");
}

//==============================================================================
int overlayOnScreen()
{
    // A non-null createInstance makes JUCE treat this child process as a standalone program; no
    // application object is needed, so it returns null.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    // The checks up to the drag return at once. Later ones store their code and carry on to the
    // clean-up, so when several fail the last one is reported.
    int code = 0;
    {
        // Declared before the editor, which refers to it, so that the editor is destroyed first.
        TandelAudioProcessor own;
        own.parameters.getParameter ("instrument")->setValueNotifyingHost (own.parameters.getParameter ("instrument")->convertTo0to1 (1.0f));
        TandelAudioProcessorEditor editor (own);
        qvtest::showOnDesktop (editor);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        auto* peer = editor.getPeer();
        if (peer == nullptr)
            return 10;
        editor.whatIxoDidButton.triggerClick();
        // triggerClick only posts the click; the message loop has to run before its effect can be
        // read. The same holds for the Copy and Close clicks below.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        auto* overlay = editor.decidedOverlay.get();
        if (overlay == nullptr || ! overlay->isVisible() || overlay->getBounds() != editor.getLocalBounds())
            return 11;
        // The line breaks on both sides demand the heading alone on its line, with its "## "
        // already stripped.
        if (! overlay->view.plainText().contains ("\nWHAT IXO HEARD\n"))
            return 12;

        // A drag over the Pan knob under the card's veil moves nothing.
        const auto& knob = editor.knobs[TandelAudioProcessorEditor::knWidth];
        // The pointer works in the window's coordinates, so the knob's centre is converted to the
        // editor's.
        const auto at = editor.getLocalPoint (&knob, knob.getLocalBounds().getCentre()).toFloat();
        const float before = own.parameters.getRawParameterValue ("macWidth")->load();
        qvtest::PeerPointer pointer { *peer };
        pointer.move (at);
        pointer.press (at);
        // Eight steps of 8 px upwards, ending at -64, where the button is released.
        for (int i = 1; i <= 8; ++i)
            pointer.to (at.translated (0.0f, -8.0f * (float) i), true);
        pointer.release (at.translated (0.0f, -64.0f));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        if (own.parameters.getRawParameterValue ("macWidth")->load() != before)
            return 13;

        editor.stopTimer();   // its refresh would hand the overlay the track's report again
        overlay->setReport ("## LEVEL\n~ Because it was loud.\n");
        overlay->copyButton.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        if (juce::SystemClipboard::getTextFromClipboard() != overlay->view.plainText())
            code = 14;
        if (overlay->copyButton.getButtonText() != "Copied!")
            code = 15;
        overlay->setReport ("## LEVEL\n~ Because it was loud.\n");
        if (overlay->copyButton.getButtonText() != "Copied!")
            code = 16;   // the same text changes nothing
        overlay->closeButton.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        // Close hides the overlay but the editor keeps it, so the pointer taken above stays usable
        // here.
        if (overlay->isVisible() || editor.decidedOverlay == nullptr)
            code = 17;
        editor.removeFromDesktop();
    }
    // Comes after the inner scope, when the editor and its processor are already gone.
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

} // namespace

QVTEST_CHILD (decidedOverlayOnScreen)
{
    return overlayOnScreen();
}

using DecidedOverlayOnScreen = qvtest::TempHome;

TEST_F (DecidedOverlayOnScreen, TakesEveryClickAndCopiesThePlainText)
{
    // The name must match the QVTEST_CHILD above. The overlay's result comes back as the child's
    // exit code, 0 when every check held.
    const int code = qvtest::runChildOnDisplay ("decidedOverlayOnScreen", 1600, 1200);
    EXPECT_EQ (code, 0) << "-2 no X server; 10 no window; 11 the overlay not over the whole editor; 12 not the track's report; "
                           "13 a drag under it moved a knob; 14 the clipboard is not the plain text; 15 Copy not \"Copied!\"; "
                           "16 the same report reset Copy; 17 Close did not hide it";
}
