// The match panel and the keep flow of a captured sound: the verdict against differences
// worked out by hand, the table drawn from 60 px and its arrows found as pixels, a rendered
// song dropped as a WAV measured into "match_target.json" and named in the processor's report,
// drops the framework offers (".mp3" with ".txt", a drop while measuring), the four take flags;
// then the captured book applied as "__session_ref__", the Keep dialog answered through its
// own text field and buttons (names with blanks, slashes, an engineer's own, none), Dismiss,
// and an editor closed with the dialog or the panel open.

#include "EditorFixture.h"

#include "editor/MatchPanel.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "rules/DataFiles.h"
#include "rules/ReferenceRulebook.h"
#include "services/InFlightWorkers.h"
#include "support/Material.h"
#include "support/OnScreen.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace
{
using tandel::MatchPanel;
using Report = TandelAudioProcessor::MatchReport;

class MatchTest : public qvtest::EditorTest
{
protected:
    static Report heard()
    {
        Report r;
        r.targetPresent = true;
        r.enoughListening = true;
        r.targetName = "Record";
        r.targetLufs = r.measuredLufs = -12.0;
        r.targetWidth = r.measuredWidth = 0.4;
        return r;
    }

    /** Runs the message loop until `done` or 60 s (a bound on a hang only). */
    template <typename Done>
    static bool pumpUntil (Done done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! done() && std::chrono::steady_clock::now() < end)
            qvtest::pumpFor (20);
        return done();
    }

    /** The panel's timer until its analysis has ended. */
    static bool waitForAnalysis (MatchPanel& panel)
    {
        return pumpUntil ([&] { panel.timerCallback(); return ! panel.analysing(); });
    }
};

//==============================================================================
// Words

TEST_F (MatchTest, TheVerdictNamesOnlyDifferencesPastTheirLines)
{
    TandelAudioProcessor p;
    MatchPanel panel (p);
    struct Row { const char* name; double low, top, loud, targetWidth, measuredWidth; const char* verdict; };
    const Row rows[] = {
        { "close", 0, 0, 0, 0.4, 0.4, "The record and your song already sit close. Small moves only." },
        { "top 1.5 exactly", 0, 1.5, 0, 0.4, 0.4, "The record and your song already sit close. Small moves only." },
        { "top 1.51", 0, 1.51, 0, 0.4, 0.4, "The record is brighter on top." },
        { "low and loud", 1.6, 0, 2.5, 0.4, 0.4, "The record is heavier in the low end than your mix and squashed harder than your mix." },
        { "three", 0, 2, -3, 0.5, 0.4, "The record is brighter on top, quieter than your mix and very wide." },
        { "lighter darker narrower", -2, -2, 0, 0.3, 0.4, "The record is lighter in the low end than your mix, darker on top and narrower than your mix." },
        { "width 1.1 exactly", 0, 0, 0, 0.44, 0.4, "The record and your song already sit close. Small moves only." },
        { "no width measured", 0, 0, 0, 0.9, 0.0, "The record and your song already sit close. Small moves only." },
    };
    for (const auto& r : rows)
    {
        panel.report = heard();
        panel.report.targetLowDb = r.low;
        panel.report.targetHighDb = r.top;
        panel.report.targetLufs = -12.0 + r.loud;
        panel.report.targetWidth = r.targetWidth;
        panel.report.measuredWidth = r.measuredWidth;
        EXPECT_EQ (panel.verdict(), juce::String (r.verdict)) << r.name;
    }
    panel.report = Report();
    EXPECT_EQ (panel.verdict(), "Drop a finished song and I will measure what it does.");
    panel.report.targetPresent = true;
    EXPECT_EQ (panel.verdict(), "Still listening to your mix. Play it through for a few seconds.");
}

//==============================================================================
// The table

class MatchTable : public MatchTest
{
protected:
    /** The table alone painted into an image of the panel's size. */
    static juce::Image table (MatchPanel& panel, juce::Rectangle<int> area)
    {
        panel.tableArea = area;
        juce::Image image (juce::Image::RGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);
        panel.paintTable (g);
        return image;
    }

    /** The arrow box of row `row` for a table at `area`: the 26-px column between the record's
        and the song's (name column 88, each value column (S - 114) / 2). */
    static juce::Rectangle<int> arrowBox (juce::Rectangle<int> area, int row)
    {
        const int S = area.getWidth() - 20, U = (S - 114) / 2, rowH = std::max ((area.getHeight() - 28) / 6, 18);
        return { area.getX() + 10 + 88 + U, area.getY() + 22 + row * rowH, 26, rowH };
    }
};

TEST_F (MatchTable, TheKeptStillPartsFollowTheSizeAndTheFiguresTheReport)
{
    // A panel painted once (its still layer drawn), then given another report, a status, a
    // hovering drag and a new size, paints as a panel built in that state does: no figure,
    // well or row name left from before. Scale 1 and 2.
    TandelAudioProcessor p;
    const auto shot = [] (MatchPanel& panel, float scale) { return panel.createComponentSnapshot (panel.getLocalBounds(), true, scale); };
    auto later = heard();
    later.targetLowDb = 3.0;
    later.targetLufs = -8.0;
    later.active = true;
    const auto setUp = [&later] (MatchPanel& panel)
    {
        panel.stopTimer();
        panel.report = later;
        panel.analysisStatus = "measuring... 40%";
        panel.dragHover = true;
    };
    for (float scale : { 1.0f, 2.0f })
    {
        MatchPanel kept (p);
        kept.stopTimer();
        kept.setSize (800, 560);
        kept.report = heard();
        shot (kept, scale);
        setUp (kept);
        kept.setSize (700, 470);
        MatchPanel fresh (p);
        fresh.setSize (700, 470);
        setUp (fresh);
        EXPECT_EQ (qvtest::largestChannelDifference (shot (kept, scale), shot (fresh, scale)), 0) << scale;
    }
}

TEST_F (MatchTable, DrawsFromSixtyPixelsHigh)
{
    TandelAudioProcessor p;
    MatchPanel panel (p);
    panel.setSize (800, 560);
    panel.report = heard();
    const auto blank = [] (const juce::Image& im)
    {
        for (int y = 0; y < im.getHeight(); y += 2)
            for (int x = 0; x < im.getWidth(); x += 2)
                if (im.getPixelAt (x, y).getARGB() != 0xff000000)
                    return false;
        return true;
    };
    EXPECT_TRUE (blank (table (panel, { 20, 100, 600, 59 })));
    EXPECT_FALSE (blank (table (panel, { 20, 100, 600, 60 })));
}

TEST_F (MatchTable, ArrowsPointWhereTheRecordIsHigherOrLower)
{
    TandelAudioProcessor p;
    MatchPanel panel (p);
    panel.setSize (800, 560);
    const juce::Rectangle<int> area (20, 100, 600, 220);
    panel.report = heard();
    panel.report.targetHighDb = 1.2;     // no phrase, but an arrow up in TOP
    panel.report.targetLowDb = -1.0;     // exactly 1: no arrow
    panel.report.targetMidDb = -1.5;     // down
    panel.report.targetLufs = -9.5;      // 2.5 louder: up
    panel.report.targetWidth = 0.43;     // 0.03: no arrow (and under 1.1 x: no phrase)
    panel.report.targetCrest = std::numeric_limits<double>::quiet_NaN();
    panel.report.measuredCrestDb = 9.0;
    EXPECT_EQ (panel.verdict(), "The record is squashed harder than your mix.");
    const auto image = table (panel, area);
    auto goldIn = [&] (int row) { return qvtest::pixelsNear (image, arrowBox (area, row), tandel::look::gold, 60); };
    auto upper = [&] (int row) { auto b = arrowBox (area, row); return qvtest::pixelsNear (image, b.withHeight (b.getHeight() / 2), tandel::look::gold, 60); };
    EXPECT_LT (goldIn (0), 3) << "LOW END: a difference of 1 is no arrow";
    EXPECT_GT (goldIn (1), 15) << "MIDS";
    EXPECT_GT (goldIn (2), 15) << "TOP";
    EXPECT_GT (goldIn (3), 15) << "LOUDNESS";
    EXPECT_LT (goldIn (4), 3) << "WIDTH";
    EXPECT_LT (goldIn (5), 3) << "PUNCH: the record's crest is not known";
    // Up: more of the triangle's ink above the centre (its base is below); down the reverse.
    EXPECT_LT (upper (2), goldIn (2) - upper (2)) << "TOP points up";
    EXPECT_GT (upper (1), goldIn (1) - upper (1)) << "MIDS points down";
}

TEST_F (MatchTable, NotEnoughListeningShowsDashesForTheTiltsButTheWidth)
{
    TandelAudioProcessor p;
    MatchPanel panel (p);
    panel.setSize (800, 560);
    const juce::Rectangle<int> area (20, 100, 600, 220);
    panel.report = heard();
    const auto full = table (panel, area);
    panel.report.enoughListening = false;
    panel.report.measuredLufs = -70.0;
    const auto early = table (panel, area);
    // The song column: "-" is a few pixels of the song's colour; a value is many.
    const int S = 580, U = (S - 114) / 2, rowH = (220 - 28) / 6;
    auto songInk = [&] (const juce::Image& im, int row)
    {
        return qvtest::pixelsNear (im, { 20 + 124 + U, 100 + 22 + row * rowH, U, rowH }, tandel::look::mine, 80);
    };
    for (int row : { 0, 1, 2, 3 })
    {
        EXPECT_GT (songInk (full, row), 3 * songInk (early, row)) << row;
    }
    EXPECT_NEAR (songInk (full, 4), songInk (early, 4), 2) << "the width is shown either way";
}

//==============================================================================
// Files and switches

TEST_F (MatchTest, ARenderedSongDroppedBecomesTheMatchTarget)
{
    TandelAudioProcessor p;
    set (p, "mode", 1.0f);
    MatchPanel panel (p);
    panel.setSize (800, 560);
    const auto path = home() + "/Night Drive.wav";
    ASSERT_TRUE (qvtest::writeWav (path, qvtest::material::song (48000.0, 6.0), 48000.0));
    EXPECT_TRUE (panel.isInterestedInFileDrag ({ path }));
    panel.filesDropped ({ path }, 10, 10);
    EXPECT_TRUE (panel.analysing());
    EXPECT_EQ (panel.analysisStatus, "reading \"Night Drive.wav\"...");
    // A second drop while measuring changes nothing.
    panel.filesDropped ({ home() + "/other.wav" }, 10, 10);
    EXPECT_TRUE (panel.analysisStatus == "reading \"Night Drive.wav\"..." || panel.analysisStatus.startsWith ("listening... "));
    ASSERT_TRUE (waitForAnalysis (panel));
    EXPECT_EQ (panel.analysisStatus, "");
    EXPECT_TRUE (TandelAudioProcessor::matchTargetFile().existsAsFile());
    p.pollMatchTarget();
    panel.timerCallback();
    EXPECT_TRUE (panel.report.targetPresent);
    EXPECT_EQ (panel.report.targetName, "Night Drive");
    EXPECT_TRUE (panel.moveButton.isEnabled());
}

TEST_F (MatchTest, OnlyAcceptedExtensionsAreTakenAndTheFirstOfThemAnalysed)
{
    TandelAudioProcessor p;
    MatchPanel panel (p);
    const auto mp3 = home() + "/song.mp3", txt = home() + "/notes.txt";
    qvtest::writeWav (mp3, qvtest::material::song (48000.0, 1.0), 48000.0);   // WAV bytes, not an MP3
    EXPECT_FALSE (panel.isInterestedInFileDrag ({ txt }));
    EXPECT_TRUE (panel.isInterestedInFileDrag ({ txt, mp3 }));
    EXPECT_TRUE (panel.isInterestedInFileDrag ({ "/x/Y.FLAC" }));
    panel.fileDragEnter ({ txt, mp3 }, 1, 1);
    EXPECT_TRUE (panel.dragHover);
    panel.fileDragExit ({});
    EXPECT_FALSE (panel.dragHover);
    panel.filesDropped ({ txt, mp3 }, 1, 1);
    EXPECT_EQ (panel.analysisStatus, "reading \"song.mp3\"...");
    ASSERT_TRUE (waitForAnalysis (panel));
    EXPECT_EQ (panel.analysisStatus, "could not read that file - try WAV or AIFF") << "no MP3 reader in this build";
    EXPECT_FALSE (TandelAudioProcessor::matchTargetFile().existsAsFile());
    // A new drop after a failure starts again.
    const auto wav = home() + "/again.wav";
    qvtest::writeWav (wav, qvtest::material::song (48000.0, 3.0), 48000.0);
    panel.filesDropped ({ wav }, 1, 1);
    EXPECT_TRUE (panel.analysing());
    ASSERT_TRUE (waitForAnalysis (panel));
}

TEST_F (MatchTest, TheSwitchesSetTheTakeFlags)
{
    TandelAudioProcessor p;
    p.matchWidthOn.store (false);
    MatchPanel panel (p);
    EXPECT_TRUE (panel.toneSwitch.getToggleState());
    EXPECT_FALSE (panel.widthSwitch.getToggleState());
    for (auto* s : { &panel.toneSwitch, &panel.loudnessSwitch, &panel.widthSwitch, &panel.punchSwitch })
        s->triggerClick();
    qvtest::pumpFor (5);
    EXPECT_FALSE (p.matchToneOn.load());
    EXPECT_FALSE (p.matchLoudnessOn.load());
    EXPECT_TRUE (p.matchWidthOn.load());
    EXPECT_FALSE (p.matchPunchOn.load());
    EXPECT_FALSE (panel.moveButton.isEnabled()) << "no target held";
    EXPECT_FALSE (panel.stopButton.isEnabled());
}

TEST_F (MatchTest, TheEditorsButtonOpensAndClosesThePanel)
{
    TandelAudioProcessor p;
    set (p, "mode", 1.0f);
    auto editor = makeEditor (p);
    editor->matchButton.triggerClick();
    qvtest::pumpFor (5);
    ASSERT_NE (editor->matchPanel, nullptr);
    EXPECT_EQ (p.refCaptureState.load(), tandel::capture::idle) << "Match no longer starts a capture";
    editor->matchPanel->closeButton.triggerClick();
    qvtest::pumpFor (50);
    EXPECT_EQ (editor->matchPanel, nullptr);
    editor->toggleMatchPanel();
    EXPECT_TRUE (editor->hostCloseTopLayer());
    EXPECT_EQ (editor->matchPanel, nullptr);
}

TEST_F (MatchTest, AnEditorClosedWhileItsPanelMeasures)
{
    TandelAudioProcessor p;
    const auto path = home() + "/long.wav";
    ASSERT_TRUE (qvtest::writeWav (path, qvtest::material::song (48000.0, 20.0), 48000.0));
    {
        auto editor = makeEditor (p);
        editor->toggleMatchPanel();
        editor->matchPanel->filesDropped ({ path }, 1, 1);
        ASSERT_TRUE (editor->matchPanel->analysing());
    }
    // The worker ends on its own and finds no one: nothing is adopted.
    qvtest::pumpFor (200);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (tandel::InFlightWorkers::count() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (TandelAudioProcessor::matchTargetFile().existsAsFile());
}

//==============================================================================
// Keeping a captured sound

/** A book as the capture's worker builds it: a rendered song measured and written as a book. */
juce::String capturedBook()
{
    tandel::analysis::ReferenceProfile profile;
    const auto path = juce::File::createTempFile (".wav");
    qvtest::writeWav (path.getFullPathName().toStdString(), qvtest::material::song (48000.0, 4.0), 48000.0);
    const bool ok = tandel::analysis::analyseFile (path, profile);
    path.deleteFile();
    return ok ? tandel::rules::referenceProfileToRulebook (profile, "Reference Match", false) : juce::String();
}

/** A master strip's editor in Pro whose capture has just come back with a book. */
std::unique_ptr<TandelAudioProcessorEditor> readyEditor (TandelAudioProcessor& p)
{
    auto* mode = p.parameters.getParameter ("mode");
    mode->setValueNotifyingHost (1.0f);
    auto editor = std::make_unique<TandelAudioProcessorEditor> (p);
    editor->proButton.triggerClick();
    qvtest::pumpFor (5);
    p.referenceText = capturedBook();
    p.refCaptureState.store (tandel::capture::bookReady);
    editor->handleRefCaptureDone();
    return editor;
}

juce::File rulebook (const juce::String& fileName)
{
    return tandel::files::dataFolder().getChildFile ("rulebooks").getChildFile (fileName);
}

struct KeepCase
{
    const char* name;
    const char* typed;
    const char* button;
    const char* file;       // written, or null
    const char* style;      // the style after
    const char* status;     // the status line after; null: as before
};

const KeepCase kKeepCases[] = {
    { "LateNight", " Late Night ", "Save", "Late Night.json", "Late Night", "saved as \"Late Night\" *" },
    { "Slashes", "my/book?", "Save", "my_book_.json", "my_book_", "saved as \"my/book?\" *" },
    { "Cancel", "Other", "Cancel", nullptr, "__session_ref__", nullptr },
    { "Blank", "   ", "Save", nullptr, "__session_ref__", nullptr },
    { "AnEngineersOwnName", "ixomar", "Save", "ixomar (2).json", "ixomar (2)", "saved as \"ixomar (2)\" *" },
    { "NoRulebooksFolder", "Late Night", "Save", nullptr, "__session_ref__", "could not save \"Late Night\" - check the data folder" },
};

/** One case of the Keep dialog on a real display: the dialog's own field typed into key by key
    and its button clicked. 0 when everything held; else the step that failed. */
int keepCaseOnDisplay (const KeepCase& c)
{
    TandelAudioProcessor p;
    auto editor = readyEditor (p);
    if (p.styleId != "__session_ref__" || ! editor->keepButton.isVisible())
        return 10;
    if (std::string (c.name) == "AnEngineersOwnName")
        juce::File (rulebook ("ixomar.json")).replaceWithText (R"({"engineer": "Ixomar", "note": "an engineer's own book"})");
    if (std::string (c.name) == "NoRulebooksFolder")
    {
        // A file where the folder belongs (a permission bit would not stop root).
        rulebook ("x").getParentDirectory().deleteRecursively();
        rulebook ("x").getParentDirectory().replaceWithText ("not a folder");
    }
    const auto before = editor->matchHint.getText();
    editor->keepButton.triggerClick();
    qvtest::pumpFor (50);
    auto* dialog = editor->keepDialog.getComponent();
    if (dialog == nullptr)
        return 11;
    auto* field = dialog->getTextEditor ("name");
    if (field == nullptr || field->getText() != "My Reference")
        return 12;
    field->selectAll();
    field->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    const auto typed = juce::String (juce::CharPointer_UTF8 (c.typed));
    for (auto ch : typed)
        field->keyPressed (juce::KeyPress (0, juce::ModifierKeys(), ch));
    if (field->getText() != typed)
        return 13;
    bool pressed = false;
    for (int i = 0; i < dialog->getNumChildComponents(); ++i)
        if (auto* b = dynamic_cast<juce::TextButton*> (dialog->getChildComponent (i)))
            if (b->getButtonText() == c.button)
            {
                b->triggerClick();
                pressed = true;
            }
    if (! pressed)
        return 14;
    qvtest::pumpFor (200);
    if (editor->keepDialog.getComponent() != nullptr)
        return 15;
    if (c.file != nullptr && ! rulebook (c.file).existsAsFile())
        return 20;
    if (p.styleId != juce::String (c.style))
        return 21;
    if (editor->matchHint.getText() != (c.status == nullptr ? before : juce::String (c.status)))
    {
        std::printf ("status: %s\n", editor->matchHint.getText().toRawUTF8());
        return 22;
    }
    if (editor->keepButton.isVisible() || editor->dismissButton.isVisible() || editor->pendingRefBook.isNotEmpty())
        return 23;
    return 0;
}

/** The editor closed while its Keep dialog is up: no window stays, nothing is saved. */
int keepClosedOnDisplay()
{
    TandelAudioProcessor p;
    const int windows = juce::Desktop::getInstance().getNumComponents();
    {
        auto editor = readyEditor (p);
        editor->keepButton.triggerClick();
        qvtest::pumpFor (50);
        if (editor->keepDialog.getComponent() == nullptr)
            return 30;
        if (juce::Desktop::getInstance().getNumComponents() <= windows)
            return 31;   // the dialog is a desktop window of its own
    }
    qvtest::pumpFor (200);
    if (juce::Desktop::getInstance().getNumComponents() != windows)
        return 32;
    if (p.styleId != "__session_ref__")
        return 33;
    return 0;
}

int keepOnDisplay()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const char* which = std::getenv ("QV_KEEP_CASE");
    const int index = which != nullptr ? std::atoi (which) : -1;
    int code = 0;
    if (index >= 0 && index < (int) std::size (kKeepCases))
        code = keepCaseOnDisplay (kKeepCases[index]);
    else
        code = keepClosedOnDisplay();
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

class KeepFlow : public MatchTest {};

TEST_F (KeepFlow, ABookReadyIsAppliedAsTheSessionsSound)
{
    TandelAudioProcessor p;
    auto editor = readyEditor (p);
    EXPECT_EQ (p.refCaptureState.load(), tandel::capture::idle);
    EXPECT_TRUE (rulebook ("__session_ref__.json").existsAsFile());
    EXPECT_EQ (p.styleId, "__session_ref__");
    EXPECT_EQ (editor->matchHint.getText(), "* applied - mix with it. Like it? Hit Keep.");
    EXPECT_TRUE (editor->keepButton.isVisible());
    EXPECT_TRUE (editor->dismissButton.isVisible());
    EXPECT_EQ (editor->pendingRefBook, p.referenceText);

    // An empty book applies nothing.
    p.referenceText = {};
    p.refCaptureState.store (tandel::capture::bookReady);
    editor->pendingRefBook.clear();
    editor->keepButton.setVisible (false);
    editor->handleRefCaptureDone();
    EXPECT_EQ (editor->matchHint.getText(), "analysis failed - try again with a longer clip");
    EXPECT_FALSE (editor->keepButton.isVisible());
}

TEST_F (KeepFlow, DismissHidesTheButtonsAndKeepsTheSound)
{
    TandelAudioProcessor p;
    auto editor = readyEditor (p);
    editor->dismissButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_FALSE (editor->keepButton.isVisible());
    EXPECT_FALSE (editor->dismissButton.isVisible());
    EXPECT_EQ (editor->matchHint.getText(), "dropped - press Match to try another song");
    EXPECT_EQ (p.styleId, "__session_ref__");
    editor->keepButton.triggerClick();
    qvtest::pumpFor (5);
    EXPECT_EQ (editor->keepDialog.getComponent(), nullptr) << "nothing to keep";
}

class KeepAnswers : public qvtest::TempHome, public ::testing::WithParamInterface<int> {};

TEST_P (KeepAnswers, TheDialogTypedIntoAndAnsweredOnADisplay)
{
    const auto& c = kKeepCases[GetParam()];
    const int code = qvtest::runChildOnDisplay ("keepDialogOnDisplay", 1280, 1024, { { "QV_KEEP_CASE", std::to_string (GetParam()) } });
    EXPECT_EQ (code, 0) << c.name << ": 10 no book applied; 11-15 the dialog (none, field, typing, button, still up); "
                                     "20 no file; 21 the style; 22 the status; 23 buttons or book left";
}

INSTANTIATE_TEST_SUITE_P (Table, KeepAnswers, ::testing::Range (0, (int) std::size (kKeepCases)),
                          [] (const auto& info) { return std::string (kKeepCases[info.param].name); });

TEST_F (KeepFlow, AnEditorClosedWithTheDialogUpLeavesNoWindow)
{
    const int code = qvtest::runChildOnDisplay ("keepDialogOnDisplay", 1280, 1024, { { "QV_KEEP_CASE", "-1" } });
    EXPECT_EQ (code, 0) << "30 no dialog; 31 not a window of its own; 32 a window left; 33 the style changed";
}

} // namespace

QVTEST_CHILD (keepDialogOnDisplay)
{
    return keepOnDisplay();
}
