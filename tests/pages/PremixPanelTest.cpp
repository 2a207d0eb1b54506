// The pre-mix page in a window of its own on a private X display (the page lives in a child):
// the folder taken as the chooser hands it over, LISTEN pressed with the pointer through the
// window's own event entry, the pass's file read back, and the screen photographed before and
// after with its painted pixels checked against colours the test computes. Also: the report
// box's face is monospaced, a cancelled or empty pick changes nothing, OPEN IN THE STUDIO hands
// over the folder, and a page deleted while it listens or builds leaves the worker to finish
// alone. A whole run goes through the framework's own folder dialog.

#include "pages/PremixPanel.h"

#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "services/InFlightWorkers.h"
#include "support/OnScreen.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/WavFiles.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{

constexpr int pageWidth = 1280, pageHeight = 860;

/** A song folder of three stems (a vocal, a bass, a kick) under `dir`. */
void writeSong (const std::string& dir)
{
    juce::File (dir).createDirectory();
    const double rate = 48000.0;
    for (const auto& [name, hz, amp] : std::vector<std::tuple<std::string, double, double>> {
             { "Lead Vocal", 220.0, 0.2 }, { "Bass", 55.0, 0.4 }, { "Kick", 60.0, 0.5 } })
    {
        std::vector<float> x ((size_t) (rate * 8.0));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) (amp * std::sin (2.0 * 3.14159265358979 * hz * (double) i / rate));
        qvtest::writeWav (dir + "/" + name + ".wav", { x }, rate, 16);
    }
}

int fail (int code, const char* what)
{
    std::fprintf (stderr, "premix page: %s\n", what);
    return code;
}

/** Runs the message loop until `done` or `ms` pass; true when done. */
template <typename Done>
bool pumpUntil (Done&& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        qvtest::pumpFor (20);
    }
    return true;
}

int goldPixels (const juce::Image& shot, juce::Rectangle<int> area)
{
    return qvtest::pixelsNear (shot, area, tandel::look::gold, 60);
}

/** The median ratio of brightness on row `y` to brightness on row `refY`, across `band`. */
double rowRatio (const juce::Image& shot, juce::Rectangle<int> band, int y, int refY)
{
    std::vector<double> ratios;
    for (int x = band.getX() + 2; x < band.getRight() - 2; x += 3)
    {
        const auto a = shot.getPixelAt (x, y), b = shot.getPixelAt (x, refY);
        const double ref = b.getRed() + b.getGreen() + b.getBlue();
        if (ref > 6.0)
            ratios.push_back ((a.getRed() + a.getGreen() + a.getBlue()) / ref);
    }
    if (ratios.empty())
        return -1.0;
    std::nth_element (ratios.begin(), ratios.begin() + (long) ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}


int pageOnScreen()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const std::string song = std::getenv ("PREMIX_SONG");
    int code = 0;
    {
        tandel::PremixPanel page;
        page.setSize (pageWidth, pageHeight);
        juce::File opened;
        page.onOpenInStudio = [&opened] (juce::File f) { opened = f; };
        qvtest::showOnDesktop (page);
        qvtest::pumpFor (400);
        auto* peer = page.getPeer();
        if (peer == nullptr)
            return fail (10, "no window");
        qvtest::PeerPointer pointer { *peer };
        const auto centre = [] (juce::Component& c) { return c.getBounds().getCentre().toFloat(); };

        // The report's face is monospaced: 22 narrow and 22 wide letters take the same width.
        const auto face = tandel::PremixPanel::reportFont();
        if (std::abs (face.getStringWidthFloat (juce::String::repeatedString ("i", 22))
                      - face.getStringWidthFloat (juce::String::repeatedString ("W", 22))) > 0.01f)
            return fail (11, "the report box's face is not monospaced");

        // Nothing picked: OPEN IN THE STUDIO and LISTEN do nothing.
        pointer.click (centre (page.studioButton));
        pointer.click (centre (page.listenButton));
        qvtest::pumpFor (100);
        if (opened != juce::File() || page.isAnalysing())
            return fail (12, "a control acted before a folder was picked");

        // A cancelled chooser changes nothing; a folder without audio changes only FOUND.
        page.resolveStemsPick (juce::File());
        if (page.foundLabel.getText() != "Nothing picked yet.")
            return fail (13, "a cancelled pick changed the page");
        page.resolveStemsPick (juce::File (song).getParentDirectory().getChildFile ("empty"));
        if (! page.foundLabel.getText().startsWith ("No audio found there") || page.listenButton.isEnabled())
            return fail (14, "an empty folder was taken");

        page.resolveStemsPick (juce::File (song));
        if (page.foundLabel.getText() != "3 files found" || ! page.listenButton.isEnabled() || page.statusLabel.getText() != "Ready.")
            return fail (15, "the song folder was not taken");
        if (tandel::PremixPanel::lastDir() != juce::File (song))
            return fail (16, "premix_last.txt does not lead back to the folder");
        pointer.click (centre (page.studioButton));
        if (opened != juce::File (song))
            return fail (17, "OPEN IN THE STUDIO did not hand over the stems folder");

        page.repaint();
        qvtest::pumpFor (400);
        const auto before = qvtest::photographScreen ("pages", "premix-before-listen");
        if (! before.isValid())
            return fail (18, "no photograph before LISTEN");
        const auto& areas = page.layout();
        const auto digit = [] (juce::Rectangle<int> header) { return header.withWidth (22); };
        // Section 1's digit is full gold; section 3's is dimmed to 0.3 over the metal.
        if (goldPixels (before, digit (areas.header1)) < 15)
            return fail (19, "section 1's digit is not drawn in gold");
        if (goldPixels (before, digit (areas.header3)) != 0)
            return fail (20, "section 3's digit is not dimmed before the song is known");
        // A divider: black at 0.5 on its middle row halves the metal; white at 0.05 below lifts it.
        const int mid = areas.divider1.getCentreY();
        const double dark = rowRatio (before, areas.divider1, mid, mid - 4);
        const double light = rowRatio (before, areas.divider1, mid + 1, mid - 4);
        std::printf ("[ measured ] divider rows against the metal: %.3f (expect 0.5), %.3f (expect above 1)\n", dark, light);
        if (dark < 0.42 || dark > 0.58 || light < 1.0)
            return fail (21, "the divider's lines are not drawn as computed");
        if (page.takesButton.isVisible() || page.buildButton.isVisible())
            return fail (22, "comp controls show before the song is known");

        // LISTEN through the window: one pass, then the file and the page's words.
        pointer.click (centre (page.listenButton));
        if (! page.isAnalysing() || page.listenButton.isEnabled())
            return fail (23, "LISTEN did not start a pass");
        const int workers = tandel::InFlightWorkers::count();
        page.analyse();   // a second press while one runs is ignored
        if (tandel::InFlightWorkers::count() != workers)
            return fail (24, "a second LISTEN started a second pass");
        if (! pumpUntil ([&page] { return ! page.isAnalysing(); }, 120000))
            return fail (25, "the pass never finished");
        if (page.statusLabel.getText() != "3 stems analysed. Numbers saved." || ! page.songKnown())
            return fail (26, "the page did not report the pass");
        if (! page.reportBox.getText().startsWith ("SONG:  ") || ! page.reportBox.getText().contains ("Lead Vocal"))
            return fail (27, "the report box does not show the report");
        const auto parsed = juce::JSON::parse (tandel::PremixPanel::tandelDir().getChildFile ("premix.json"));
        const auto* stems = parsed.getProperty ("stems", {}).getArray();
        juce::StringArray names;
        for (const auto& s : stems != nullptr ? *stems : juce::Array<juce::var>())
            names.add (s.getProperty ("name", {}).toString());
        if (names.size() != 3 || ! names.contains ("Lead Vocal") || ! names.contains ("Bass") || ! names.contains ("Kick"))
            return fail (28, "premix.json does not hold the three stems");
        if (! page.takesButton.isVisible() || ! page.buildButton.isVisible() || ! page.approveNoteLabel.isVisible())
            return fail (29, "comp controls are hidden after the pass");

        qvtest::pumpFor (400);
        const auto after = qvtest::photographScreen ("pages", "premix-after-listen");
        if (! after.isValid())
            return fail (30, "no photograph after LISTEN");
        if (goldPixels (after, digit (areas.header3)) < 15)
            return fail (31, "section 3's digit stays dimmed once the song is known");
        // The primary button is drawn in gold, the others are not.
        if (goldPixels (after, page.studioButton.getBounds()) < 30 || goldPixels (after, page.listenButton.getBounds()) != 0)
            return fail (32, "OPEN IN THE STUDIO is not the gold button");
        page.removeFromDesktop();
    }
    return code;
}

} // namespace

QVTEST_CHILD (premixPageOnScreen)
{
    return pageOnScreen();
}

class PremixPage : public qvtest::TempHome
{
};

TEST_F (PremixPage, ListenThroughTheWindowPhotographed)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing (scripts/setup.sh installs it)";
    const auto song = home() + "/My Song";
    writeSong (song);
    juce::File (home() + "/empty").createDirectory();
    const int code = qvtest::runChildOnDisplay ("premixPageOnScreen", pageWidth, pageHeight + 100,
                                                { { "PREMIX_SONG", song }, { "TANDEL_HOME", home() } });
    ASSERT_EQ (code, 0) << "see the child's message above";
}

//==============================================================================
// The page deleted while its pass runs: the worker finishes alone, writes the file, and its
// completion finds no page (run under the address sanitizer, a touch of the freed page fails).

QVTEST_CHILD (premixDeletedWhileListening)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const std::string song = std::getenv ("PREMIX_SONG");
    {
        auto page = std::make_unique<tandel::PremixPanel>();
        page->setSize (pageWidth, pageHeight);
        page->resolveStemsPick (juce::File (song));
        page->analyse();
        if (! page->isAnalysing())
            return 10;
        page.reset();
    }
    if (! pumpUntil ([] { return tandel::InFlightWorkers::count() == 0; }, 120000))
        return 11;
    qvtest::pumpFor (200);   // the completion posted by the worker runs against a gone page
    const auto parsed = juce::JSON::parse (tandel::PremixPanel::tandelDir().getChildFile ("premix.json"));
    const auto* stems = parsed.getProperty ("stems", {}).getArray();
    return stems != nullptr && stems->size() == 3 ? 0 : 12;
}

// A folder whose files are all named like audio but none is (text, 0 bytes, a lying header):
// the pass hears no stem, says so, and keeps the premix.json of the song analysed before.
QVTEST_CHILD (premixNothingReadable)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const std::string song = std::getenv ("PREMIX_SONG");
    juce::File (song).createDirectory();
    juce::File (song + "/Vocal.wav").replaceWithText ("not audio");
    juce::File (song + "/Bass.wav").create();
    juce::File (song + "/Keys.wav").replaceWithText ("RIFF\xff\xff\xff\xffWAVEfmt ");
    const auto premix = tandel::PremixPanel::tandelDir().getChildFile ("premix.json");
    const juce::String before = "{\"song\": {}, \"stems\": [{\"file\": \"/songs/earlier/Vocal.wav\"}]}";
    if (! premix.replaceWithText (before))
        return 10;
    tandel::PremixPanel page;
    page.resolveStemsPick (juce::File (song));
    if (page.foundLabel.getText() != "3 files found")
        return fail (11, "the three files are not listed");
    page.analyse();
    if (! pumpUntil ([&page] { return ! page.isAnalysing(); }, 60000))
        return fail (12, "the pass never finished");
    if (premix.loadFileAsString() != before)
        return fail (13, "a pass that heard nothing replaced the earlier song's premix.json");
    if (page.statusLabel.getText().contains ("Numbers saved") || page.songKnown())
        return fail (14, "a pass that heard nothing reports numbers saved");
    if (! page.statusLabel.getText().startsWith ("None of the 3 files"))
        return fail (15, "the status does not say that no file could be read");
    return 0;
}

TEST_F (PremixPage, NothingReadableKeepsTheEarlierFileAndSaysSo)
{
    const auto outcome = qvtest::runChildWithin ("premixNothingReadable", 120000,
                                                 { { "PREMIX_SONG", home() + "/Unreadable" }, { "TANDEL_HOME", home() } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

TEST_F (PremixPage, DeletedWhileListeningTheWorkerFinishesAlone)
{
    const auto song = home() + "/Song";
    writeSong (song);
    const auto outcome = qvtest::runChildWithin ("premixDeletedWhileListening", 120000,
                                                 { { "PREMIX_SONG", song }, { "TANDEL_HOME", home() } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

// The page deleted while a comp builds: the worker finishes alone and still writes the preview.
QVTEST_CHILD (premixDeletedWhileBuilding)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const std::string song = std::getenv ("PREMIX_SONG");
    {
        auto page = std::make_unique<tandel::PremixPanel>();
        page->applyTakes ({ juce::File (song + "/Lead Vocal.wav"), juce::File (song + "/Bass.wav") });
        page->buildComp();
        if (! page->isBuilding() || page->playButton.isEnabled() || page->replaceButton.isEnabled())
            return 10;
        page.reset();
    }
    if (! pumpUntil ([] { return tandel::InFlightWorkers::count() == 0; }, 120000))
        return 11;
    qvtest::pumpFor (200);
    return tandel::PremixPanel::previewFile().existsAsFile() ? 0 : 12;
}

TEST_F (PremixPage, DeletedWhileBuildingTheWorkerFinishesAlone)
{
    const auto song = home() + "/Song";
    writeSong (song);
    const auto outcome = qvtest::runChildWithin ("premixDeletedWhileBuilding", 120000,
                                                 { { "PREMIX_SONG", song }, { "TANDEL_HOME", home() } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

//==============================================================================
// The whole run as a user makes it, through the framework's own folder dialog (the native one
// when neither zenity nor kdialog is installed): PICK FOLDER clicked, the song's path typed into
// the dialog's name box and taken with Return, its open button clicked, LISTEN clicked, and
// "premix.json" read.

template <typename T>
T* findChild (juce::Component& root)
{
    if (auto* c = dynamic_cast<T*> (&root))
        return c;
    for (auto* child : root.getChildren())
        if (auto* found = findChild<T> (*child))
            return found;
    return nullptr;
}

int pickedInTheDialog()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    const std::string song = std::getenv ("PREMIX_SONG");
    tandel::PremixPanel page;
    page.setSize (pageWidth, pageHeight);
    qvtest::showOnDesktop (page);
    qvtest::pumpFor (400);
    if (page.getPeer() == nullptr)
        return fail (10, "no window");
    qvtest::PeerPointer { *page.getPeer() }.click (page.pickButton.getBounds().getCentre().toFloat());

    juce::FileChooserDialogBox* dialog = nullptr;
    pumpUntil ([&dialog]
               {
                   for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                       if (auto* d = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
                           dialog = d;
                   return dialog != nullptr && dialog->isShowing() && dialog->getPeer() != nullptr;
               },
               20000);
    if (dialog == nullptr)
        return fail (11, "the folder dialog never opened");
    if (dialog->getName() != "Pick the folder holding this song's stem files")
        return fail (12, "the dialog has another title");
    auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
    if (browser == nullptr)
        return fail (13, "no file browser in the dialog");
    juce::TextEditor* nameBox = nullptr;
    for (auto* child : browser->getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child); editor != nullptr && editor->isVisible())
            nameBox = editor;
    if (nameBox == nullptr)
        return fail (14, "no name box in the dialog");
    nameBox->grabKeyboardFocus();
    nameBox->setText (juce::String (song), true);
    nameBox->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    qvtest::pumpFor (300);
    if (browser->getRoot() != juce::File (song))
        return fail (15, "the typed path was not taken");

    juce::TextButton* open = nullptr;
    std::function<void (juce::Component&)> collect = [&open, &collect] (juce::Component& c)
    {
        if (auto* b = dynamic_cast<juce::TextButton*> (&c); b != nullptr && b->isVisible() && b->getButtonText() != "Cancel"
                                                               && b->getButtonText() != "New Folder")
            open = b;
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (*dialog);
    if (open == nullptr)
        return fail (16, "no open button in the dialog");
    qvtest::PeerPointer { *dialog->getPeer() }.click (dialog->getLocalArea (open, open->getLocalBounds()).getCentre().toFloat());
    if (! pumpUntil ([&page] { return page.listenButton.isEnabled(); }, 20000))
        return fail (17, "the folder picked in the dialog never reached the page");
    if (page.stemsFolder() != juce::File (song))
        return fail (18, "the page took another folder");

    qvtest::PeerPointer { *page.getPeer() }.click (page.listenButton.getBounds().getCentre().toFloat());
    if (! pumpUntil ([&page] { return page.songKnown(); }, 120000))
        return fail (19, "the pass never finished");
    const auto parsed = juce::JSON::parse (tandel::PremixPanel::tandelDir().getChildFile ("premix.json"));
    const auto* stems = parsed.getProperty ("stems", {}).getArray();
    if (stems == nullptr || stems->size() != 3)
        return fail (20, "premix.json does not hold the three stems");
    page.removeFromDesktop();
    return 0;
}

QVTEST_CHILD (premixPickedInTheDialog)
{
    return pickedInTheDialog();
}

TEST_F (PremixPage, FolderPickedInTheDialogThenListened)
{
    if (! qvtest::programPath ("zenity").empty() || ! qvtest::programPath ("kdialog").empty())
        GTEST_SKIP() << "a desktop's own chooser is installed: the folder dialog is not the framework's";
    const auto song = home() + "/Dialog Song";
    writeSong (song);
    const int code = qvtest::runChildOnDisplay ("premixPickedInTheDialog", pageWidth, pageHeight + 100,
                                                { { "PREMIX_SONG", song }, { "TANDEL_HOME", home() } });
    ASSERT_EQ (code, 0) << "see the child's message above";
}
