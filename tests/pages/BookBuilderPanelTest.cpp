// The rulebook builder page: saving through its own widgets (names refused, saved, updated,
// values tamed and counted), a fresh machine without a rulebooks folder, an own book loaded back
// into the form, a FIFO among the own books, the genre page emptying the form, the form's one and
// two columns at 639 and 640 pixels, and the spoken route (the missing model, takes filed per
// instrument in id order, the model's draft and its refusal). On a private X display: typing
// into form boxes with key presses, SAVE clicked, the doors and the talk ring painted, and the
// landing view and the two-column form photographed.

#include "pages/BookBuilderPanel.h"

#include "support/OnScreen.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"
#include "support/XdoDriver.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

namespace
{

size_t row (const std::string& section, const std::string& caption)
{
    const auto& rows = tandel::bookform::specs();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].section == section && rows[i].caption == caption)
            return i;
    return 0;
}

class BookBuilder : public qvtest::TempHome
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;

    juce::String status (const tandel::BookBuilderPanel& page) const { return page.statusLabel.getText(); }

    tandel::bookform::Json saved (const std::string& stem) const
    {
        return tandel::bookform::Json::parse (qvtest::readFile (dataDir() + "/rulebooks/" + stem + ".json"), nullptr, false);
    }
};

struct SaveCase
{
    const char* name;
    const char* status;   ///< what the status line starts with
    const char* stem;     ///< the file written, or "" for none
};

class BookBuilderSaves : public BookBuilder, public ::testing::WithParamInterface<SaveCase>
{
};

TEST_P (BookBuilderSaves, StatusAndFile)
{
    const auto c = GetParam();
    tandel::BookBuilderPanel page;
    page.nameBox.setText (juce::String::fromUTF8 (c.name), false);
    page.save();
    EXPECT_TRUE (status (page).startsWith (juce::String::fromUTF8 (c.status))) << status (page);
    int mine = 0;
    for (const auto& e : juce::RangedDirectoryIterator (tandel::BookBuilderPanel::bookDir(), false, "my_*.json"))
        mine += e.getFile().existsAsFile() ? 1 : 0;
    EXPECT_EQ (mine, std::string (c.stem).empty() ? 0 : 1);
    if (! std::string (c.stem).empty())
    {
        EXPECT_TRUE (saved (c.stem).is_object());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, BookBuilderSaves,
    ::testing::Values (SaveCase { "", "Give your book a name first.", "" },
                       SaveCase { "!!!", "That name has no letters I can use - try another.", "" },
                       SaveCase { "Blank", "That name is taken by a house book - pick your own name.", "" },
                       SaveCase { "KING", "That name is taken by a house book - pick your own name.", "" },
                       SaveCase { "blanket", "Saved \"My blanket\"", "my_blanket" },
                       SaveCase { "My Sound", "Saved \"My My Sound\" - it is now in every engineer list, private to this computer.", "my_sound" },
                       SaveCase { "\xc3\x89t\xc3\xa9 2024", "Saved \"My \xc3\x89t\xc3\xa9 2024\"", "my_t_2024" }));

// A name whose file name (with the save's temporary suffix) a folder cannot hold, 255 bytes:
// the page says so and writes nothing, rather than blaming the disk. 200 letters still save.
TEST_F (BookBuilder, NameTooLongForAFileNameIsRefusedByName)
{
    tandel::BookBuilderPanel page;
    for (const int letters : { 201, 240, 300, 10000 })
    {
        page.nameBox.setText (juce::String::repeatedString ("a", letters), false);
        page.save();
        EXPECT_TRUE (status (page).startsWith ("That name is too long")) << letters << " letters: " << status (page).substring (0, 120);
        EXPECT_TRUE (page.myBooks().empty()) << letters << " letters";
    }
    page.nameBox.setText (juce::String::repeatedString ("a", 200), false);
    page.save();
    EXPECT_TRUE (status (page).startsWith ("Saved")) << status (page).substring (0, 120);
    EXPECT_EQ (page.myBooks().size(), 1u);
}

TEST_F (BookBuilder, FreshMachineSavesUpdatesAndCountsTamedValues)
{
    ASSERT_FALSE (juce::File (dataDir (false) + "/rulebooks").exists());
    tandel::BookBuilderPanel page;
    EXPECT_TRUE (juce::File (dataDir() + "/rulebooks/blank.json").existsAsFile());
    EXPECT_TRUE (page.startingBook().is_object() && page.startingBook().contains ("eq"));
    page.nameBox.setText ("My Sound", false);
    page.editors[row ("LEAD VOCAL", "High-pass")]->setText ("20000", false);
    page.save();
    EXPECT_TRUE (status (page).endsWith ("(1 wild value tamed into honest range.)")) << status (page);
    const auto book = saved ("my_sound");
    EXPECT_EQ (book["style_name"], "My My Sound");
    EXPECT_EQ (book["engineer"], "My Sound");
    EXPECT_EQ (book["_built_with"], "QUORVEN Rulebook Builder");
    EXPECT_EQ (book["eq"]["instrument_hpf"]["lead vocals"].get<double>(), 900.0);
    page.editors[row ("MASTER", "Loudness target")]->setText ("3", false);
    page.save();
    EXPECT_TRUE (status (page).startsWith ("Updated \"My My Sound\"")) << status (page);
    EXPECT_TRUE (status (page).endsWith ("(2 wild values tamed into honest range.)")) << status (page);
    ASSERT_EQ (page.myBooks().size(), 1u);
    EXPECT_EQ (page.myBooksBox.getItemText (0), "sound");
}

TEST_F (BookBuilder, OwnBookLoadsIntoTheForm)
{
    tandel::BookBuilderPanel first;   // makes the folder
    writeDataFile ("rulebooks/my_high_life.json", R"({"name": "my_high_life", "style_name": "My Highlife",
        "compression": {"profile_for": {"lead vocals": "vocal_x"}, "profiles": {"vocal_x": {"ratio": "3:1", "attack_ms": 12.34}}},
        "gain": {"instrument_targets": {"lead_vocal": {"target": -18}}},
        "eq": {"problem_zones": {"mud": {"threshold": 0.27}}, "instrument_boosts": {"lead vocals": [{"hz": 12000, "db": 1.5, "q": 0.9}]}},
        "bass_enhance": {"mix": 0.15}, "master_glue": {"enabled": false},
        "genre_variants": {"highlife": {"gain": {"instrument_targets": {"lead_vocal": {"target": -30}}}}}})");
    tandel::BookBuilderPanel page;
    ASSERT_EQ (page.myBooksBox.getNumItems(), 1);
    EXPECT_EQ (page.myBooksBox.getItemText (0), "high life");
    page.myBooksBox.setSelectedId (1, juce::sendNotificationSync);   // the change loads it
    EXPECT_EQ (page.nameBox.getText(), "Highlife");
    EXPECT_EQ (page.editors[row ("LEAD VOCAL", "Compressor ratio")]->getText(), "3:1");
    EXPECT_EQ (page.editors[row ("LEAD VOCAL", "Compressor attack")]->getText(), "12.3");
    EXPECT_EQ (page.editors[row ("LEAD VOCAL", "Level target")]->getText(), "-18");
    EXPECT_EQ (page.editors[row ("LEAD VOCAL", "Air shelf (12k)")]->getText(), "1.5");
    EXPECT_EQ (page.editors[row ("BASS", "Phone-speaker harmonics")]->getText(), "15");
    EXPECT_EQ (page.choices[row ("TONE CLEANING", "Mud cleaning strength")]->getSelectedId(), 2);
    EXPECT_EQ (page.choices[row ("MASTER", "Glue room")]->getSelectedId(), 3);
    EXPECT_TRUE (status (page).startsWith ("Loaded \"My Highlife\" for editing.")) << status (page);
    EXPECT_EQ (page.startingBook()["style_name"], "My Highlife");
}

TEST_F (BookBuilder, GenrePageEmptiesTheForm)
{
    tandel::BookBuilderPanel page;
    page.editors[0]->setText ("4:1", false);
    page.choices[row ("MASTER", "Glue room")]->setSelectedId (2);
    page.pageBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (page.genre(), "highlife");
    EXPECT_EQ (page.editors[0]->getText(), "");
    EXPECT_EQ (page.choices[row ("MASTER", "Glue room")]->getSelectedId(), 1);
    EXPECT_EQ (status (page), "Editing the Highlife page - only fields you fill here differ from your base.");
    page.pageBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (status (page), "Editing the BASE - every genre starts from these values.");
}

// The form's columns: an inner width of 639 (page 689) is one column, 640 (page 690) two, and no
// section is split across them.
TEST_F (BookBuilder, FormColumnsAtSixThirtyNineAndSixForty)
{
    for (const int pageWidth : { 689, 690 })
    {
        tandel::BookBuilderPanel page;
        page.setSize (pageWidth, 860);
        page.openQuestionnaire();
        std::set<int> columns;
        std::map<std::string, std::set<int>> bySection;
        const auto& rows = tandel::bookform::specs();
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const int x = page.fieldLabels[i]->getX();
            columns.insert (x);
            bySection[rows[i].section].insert (x);
        }
        EXPECT_EQ (columns.size(), pageWidth == 689 ? 1u : 2u) << pageWidth;
        for (const auto& [section, xs] : bySection)
            EXPECT_EQ (xs.size(), 1u) << section << " split at " << pageWidth;
        EXPECT_EQ (page.formContent.getWidth(), pageWidth - 36 - 14);
    }
}

TEST_F (BookBuilder, SpokenWordsFiledPerInstrumentInIdOrder)
{
    tandel::BookBuilderPanel page;
    page.toggleSpeak();   // no model in this data folder
    EXPECT_EQ (status (page), "The voice model is not installed on this computer - type the fields instead.");
    EXPECT_EQ (page.talkButton.getButtonText(), "TAP + TALK");

    page.buildFromWords();
    EXPECT_EQ (status (page), "Speak at least one instrument first.");
    page.talkAboutBox.setSelectedId (3);
    page.takeTranscript (true, "more punch");
    page.takeTranscript (true, "less room");
    page.talkAboutBox.setSelectedId (1);
    page.takeTranscript (false, "Heard silence - try again, a bit closer to the mic.");
    EXPECT_EQ (status (page), "Heard silence - try again, a bit closer to the mic.");
    page.takeTranscript (true, "bright and upfront");
    EXPECT_EQ (page.spokenBox.getText(), "LEAD VOCAL: bright and upfront\nDRUMS: more punch less room\n");
    EXPECT_EQ (tandel::bookform::wordsText (page.spokenWords(), false), "Lead vocal: bright and upfront\nDrums: more punch less room\n");
}

TEST_F (BookBuilder, DraftFromWordsStartsTheNextSaveUnlessABookIsLoaded)
{
    tandel::BookBuilderPanel page;
    page.takeDraft (false, "Could not reach Claude. Check your internet connection.");
    EXPECT_EQ (status (page), "Could not reach Claude. Check your internet connection.");
    EXPECT_TRUE (page.wordsButton.isEnabled());
    page.takeDraft (true, R"({"name": "x", "from_words": true})");
    EXPECT_TRUE (page.isUsingWordsDraft());
    page.takeDraft (true, "this is no JSON");
    EXPECT_EQ (status (page), "The draft came back unreadable - try once more.");
    EXPECT_TRUE (page.isUsingWordsDraft());
    page.nameBox.setText ("Words", false);
    page.editors[row ("MASTER", "Loudness target")]->setText ("-11", false);
    page.save();
    const auto book = saved ("my_words");
    EXPECT_EQ (book["from_words"], true);
    EXPECT_EQ (book["mastering"]["target_lufs"].get<double>(), -11.0);
    EXPECT_FALSE (book.contains ("eq")) << "the draft, not the blank book, was the start";

    page.myBooksBox.setSelectedId (1, juce::sendNotificationSync);   // the book just saved, loaded back
    EXPECT_FALSE (page.isUsingWordsDraft());
}

//==============================================================================
// A FIFO named like an own book is listed but never blocks the page.

QVTEST_CHILD (bookBuilderFifoBook)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto dir = tandel::BookBuilderPanel::bookDir();
    dir.createDirectory();
    if (::mkfifo (dir.getChildFile ("my_pipe.json").getFullPathName().toRawUTF8(), 0600) != 0)
        return 10;
    tandel::BookBuilderPanel page;
    if (page.myBooks().size() != 1)
        return 11;
    page.myBooksBox.setSelectedId (1, juce::sendNotificationSync);
    return page.statusLabel.getText() == "Could not read that book." ? 0 : 12;
}

TEST_F (BookBuilder, FifoAmongTheOwnBooksNeverBlocks)
{
    const auto outcome = qvtest::runChildWithin ("bookBuilderFifoBook", 30000, { { "TANDEL_HOME", home() } });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

//==============================================================================
// On screen.

int fail (int code, const char* what)
{
    std::fprintf (stderr, "book builder: %s\n", what);
    return code;
}



int builderOnScreen()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    tandel::BookBuilderPanel page;
    page.setSize (1280, 860);
    qvtest::showOnDesktop (page);
    qvtest::pumpFor (500);
    auto* peer = page.getPeer();
    if (peer == nullptr)
        return fail (10, "no window");
    qvtest::PeerPointer pointer { *peer };
    const auto inPage = [&page] (juce::Component& c) { return page.getLocalArea (&c, c.getLocalBounds()); };

    // The door is hovered and pressed through the X server, as a user's pointer does: the
    // photographs read the server's screen, and the server's own pointer and buttons then agree
    // with what the page was told (a press fed to the page alone is let go by the next crossing
    // event the server sends, which carries no button).
    qvtest::XdoDriver xdo (std::getenv ("DISPLAY"));
    const auto window = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto until = [] (auto&& done, int boundMs)
    {
        for (const auto start = juce::Time::getMillisecondCounter(); ! done() && juce::Time::getMillisecondCounter() - start < (juce::uint32) boundMs;)
            qvtest::pumpFor (50);
        return done();
    };

    // The landing view: the TYPE IT door glows brighter hovered than resting.
    xdo.move (window, 5, 5);
    qvtest::pumpFor (600);
    const auto resting = qvtest::photographScreen ("pages", "builder-landing");
    if (! resting.isValid())
        return fail (11, "no photograph of the landing view");
    const auto door = inPage (page.typeDoor);
    const auto centre = door.getCentre();
    xdo.move (window, centre.x, centre.y);
    if (! until ([&page] { return page.typeDoor.isOver(); }, 10000))
        return fail (19, "the pointer over the door does not hover it");
    qvtest::pumpFor (300);
    auto hovered = qvtest::photographScreen ("pages", "builder-door-hovered");
    // Resting (glow 0.8) the lit plate is darkened by black at alpha (1 - 0.8) x 0.7 = 0.14;
    // hovered (glow 1) not at all: the field inside the door reads 0.86 of the hovered one.
    const auto field = door.reduced (door.getWidth() / 5, door.getHeight() / 5).withHeight (door.getHeight() / 5);
    const auto brightness = [&field] (const juce::Image& shot)
    {
        double sum = 0.0;
        for (int y = field.getY(); y < field.getBottom(); ++y)
            for (int x = field.getX(); x < field.getRight(); ++x)
            {
                const auto p = shot.getPixelAt (x, y);
                sum += p.getRed() + p.getGreen() + p.getBlue();
            }
        return sum;
    };
    double glowRatio = brightness (resting) / std::max (1.0, brightness (hovered));
    // The X server can show the hovered repaint late on a loaded machine: photographed again.
    for (const auto start = juce::Time::getMillisecondCounter();
         (glowRatio < 0.80 || glowRatio > 0.92) && juce::Time::getMillisecondCounter() - start < 20000;)
    {
        qvtest::pumpFor (300);
        hovered = qvtest::photographScreen ("pages", "builder-door-hovered");
        glowRatio = brightness (resting) / std::max (1.0, brightness (hovered));
    }
    std::printf ("[ measured ] resting door field against the hovered one: %.3f (computed 0.86)\n", glowRatio);
    if (glowRatio < 0.80 || glowRatio > 0.92)
        return fail (12, "the door's glow is not drawn as computed");
    // The talk button's ring is gold (at alpha 0.7 over the door: a strong red over blue).
    int ring = 0;
    const auto talk = inPage (page.talkButton);
    for (int y = talk.getY(); y < talk.getBottom(); ++y)
        for (int x = talk.getX(); x < talk.getRight(); ++x)
        {
            const auto p = resting.getPixelAt (x, y);
            ring += p.getRed() > 150 && p.getRed() > p.getBlue() + 80 ? 1 : 0;
        }
    std::printf ("[ measured ] gold pixels of the talk ring: %d\n", ring);
    if (ring < 60)
        return fail (13, "the talk button has no gold ring");

    // Pressed (glow 0.55) the black goes up to alpha 0.315: 0.685 of the hovered field.
    // The screen is read from the X server, which on a loaded machine can show the repaint
    // late: photographed again (up to 20 s: each photograph is a process of its own) until the
    // pressed drawing is there.
    if (! xdo.press (window, centre.x, centre.y) || ! until ([&page] { return page.typeDoor.isDown(); }, 10000))
        return fail (21, "the press on the door does not hold it down");
    double pressedRatio = 1.0;
    for (const auto start = juce::Time::getMillisecondCounter(); juce::Time::getMillisecondCounter() - start < 20000;)
    {
        qvtest::pumpFor (300);
        if (! page.typeDoor.isDown())
            return fail (23, "the held door was let go while nothing let it go");
        pressedRatio = brightness (qvtest::photographScreen ("pages", "builder-door-pressed")) / std::max (1.0, brightness (hovered));
        if (pressedRatio >= 0.62 && pressedRatio <= 0.75)
            break;
    }
    std::printf ("[ measured ] pressed door field against the hovered one: %.3f (computed 0.685)\n", pressedRatio);
    if (pressedRatio < 0.62 || pressedRatio > 0.75)
        return fail (20, "the pressed door is not drawn as computed");

    // Let go on the door: TYPE IT opens the form; typed with key presses, SAVE clicked.
    xdo.release();
    if (! until ([&page] { return page.isFormShown(); }, 10000))
        return fail (14, "TYPE IT did not open the form");
    page.nameBox.setText ("Screen Sound", false);
    auto& ratio = *page.editors[0];
    pointer.click (inPage (ratio).getCentre().toFloat());
    qvtest::pumpFor (100);
    for (const char c : std::string ("5:1"))
        ratio.keyPressed (juce::KeyPress (c, juce::ModifierKeys(), (juce::juce_wchar) c));
    if (ratio.getText() != "5:1")
        return fail (15, "typing into the ratio box did not land");
    qvtest::pumpFor (300);
    if (! qvtest::photographScreen ("pages", "builder-form").isValid())
        return fail (16, "no photograph of the form");
    pointer.click (inPage (page.saveButton).getCentre().toFloat());
    qvtest::pumpFor (200);
    const auto book = tandel::bookform::Json::parse (qvtest::readFile (tandel::BookBuilderPanel::bookDir().getChildFile ("my_screen_sound.json").getFullPathName().toStdString()),
                                                     nullptr, false);
    if (! book.is_object())
        return fail (17, "SAVE wrote no book");
    const auto lead = book["compression"]["profile_for"].value ("lead vocals", std::string());
    if (book["compression"]["profiles"][lead].value ("ratio", std::string()) != "5:1")
        return fail (18, "the typed ratio is not in the saved book");
    page.removeFromDesktop();
    return 0;
}

QVTEST_CHILD (bookBuilderOnScreen)
{
    return builderOnScreen();
}

TEST_F (BookBuilder, OnScreenTypedSavedAndPhotographed)
{
    if (qvtest::programPath ("import").empty())
        GTEST_SKIP() << "ImageMagick's import is missing (scripts/setup.sh installs it)";
    const int code = qvtest::runChildOnDisplay ("bookBuilderOnScreen", 1280, 960, { { "TANDEL_HOME", home() } });
    ASSERT_EQ (code, 0) << "see the child's message above";
}

} // namespace
