// The sounds page's cards read from planted "rulebooks" and "created" folders: which files get
// a card, own before engineers, the engineers' order (rank, stars truncated and clamped, id),
// names seen once ignoring case, the descriptions' cut, broken and special files, the display
// names; a book rewritten while the cards are read; the cards and the selected engineer
// through the component.

#include "app/HouseNames.h"
#include "app/RulebookCards.h"
#include "processor/PluginProcessor.h"
#include "rules/DataFiles.h"
#include "rules/JsonReader.h"
#include "studio/NameBytes.h"
#include "support/AppComponentFixture.h"
#include "support/OnScreen.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace
{

using tandel::appshell::CardEntry;
using tandel::appshell::collectCards;
using tandel::appshell::prettyName;

// Plants files in a temporary data folder and calls collectCards() on its two folders directly,
// without building the component. Order, ownership and texts can so be checked free of the house
// books that the program installs.
class RulebookCards : public qvtest::TempHome
{
protected:
    void book (const std::string& id, const std::string& text) { writeDataFile ("rulebooks/" + id + ".json", text); }
    // A book is the user's own when a file of the same name stands in "created" too; the book
    // itself stays in "rulebooks".
    void own (const std::string& id, const std::string& text)
    {
        book (id, text);
        writeDataFile ("created/" + id + ".json", text);
    }
    std::vector<CardEntry> cards()
    {
        const juce::File data (dataDir());
        return collectCards (data.getChildFile ("rulebooks"), data.getChildFile ("created"));
    }
    // Folds ownership into the id ("own:mine"), so that one comparison of lists checks order,
    // ownership and the absence of further cards.
    static std::vector<std::string> ids (const std::vector<CardEntry>& c)
    {
        std::vector<std::string> out;
        for (const auto& e : c)
            out.push_back ((e.own ? "own:" : "") + e.id.toStdString());
        return out;
    }
};

TEST_F (RulebookCards, WhichFilesOwnFirstThenRankStarsAndId)
{
    book ("zeta", R"({"stars": 2.9})");       // counts 2
    book ("alpha", R"({"stars": 9})");        // counts 5
    book ("beta", R"({"engineer": "Beta"})"); // no stars: 5
    book ("gamma", R"({"stars": 3, "engineer": "Gamma Person"})");
    book ("delta", R"({"stars": -4})");       // counts 0
    book ("ombe", R"({"stars": 0})");
    book ("ixomar", R"({"stars": 0})");
    // Both have 4 stars, so the ids decide: sam_a comes first and keeps the name, sam_b is
    // dropped.
    book ("sam_a", R"({"stars": 4, "engineer": "Sam Mix"})");
    book ("sam_b", R"({"stars": 4, "engineer": "SAM MIX"})");   // same name but for case: one card
    book ("broken", "{ not json");
    // Each holds a plain valid object, so it can only be the id that keeps it off the page.
    for (auto* hidden : { "default", "my_test_tweak", "punchy", "blank", "seld_amory", "ixomar_default", "ixomar_signature" })
        book (hidden, "{}");
    writeDataFile ("rulebooks/UPPER.JSON", "{}");             // no rulebook: the pattern is case-sensitive
    writeDataFile ("rulebooks/sub/inner.json", "{}");         // not directly in the folder
    writeDataFile ("rulebooks/.hidden.json", "{}");
    ASSERT_EQ (::mkfifo ((dataDir() + "/rulebooks/fifo.json").c_str(), 0600), 0);
    // The name clash is found through "engineer", ignoring case, though the card itself is titled
    // from the id.
    own ("mine", R"({"engineer": "gamma person", "description": "Edit these numbers to taste"})");   // hides gamma

    const auto c = cards();
    // Own cards come first, then ixomar and ombe by rank although both have 0 stars. The rest go
    // by falling stars: alpha, beta, broken and fifo at 5 in id order, sam_a at 4, zeta at 2,
    // delta at 0.
    const std::vector<std::string> expected { "own:mine", "ixomar", "ombe", "alpha", "beta", "broken", "fifo", "sam_a", "zeta", "delta" };
    EXPECT_EQ (ids (c), expected);

    // Returns a copy; an id without a card gives a default entry, so the expectation on it fails
    // without a crash.
    auto find = [&] (const char* id) {
        for (const auto& e : c)
            if (e.id == id)
                return e;
        return CardEntry();
    };
    EXPECT_EQ (find ("mine").title, "Mine");
    EXPECT_EQ (find ("mine").description, "A custom mixing style.");
    EXPECT_EQ (find ("beta").title, "Beta");
    EXPECT_EQ (find ("beta").description, "Mix engineer.");
    EXPECT_EQ (find ("broken").title, "Broken") << "a book that does not parse still gets its card";
    EXPECT_EQ (find ("fifo").title, "Fifo") << "a FIFO is refused without blocking and gets its card";
    EXPECT_EQ (find ("sam_a").title, "Sam Mix");
    EXPECT_EQ (find ("ixomar").description, "The default QUORVEN mix. Balanced, clean, ready to go.");
}

TEST_F (RulebookCards, OwnCardsTextsAndDescriptionsCut)
{
    // 72 characters is the longest description shown whole; one more and it is cut and gets three
    // dots.
    const std::string d72 = "Warm and wide mix for the band with a deep low end and an airy top shine";   // 72
    ASSERT_EQ (d72.size(), 72u);
    // With no space to cut at, the text is cut hard at 72, giving 75 characters with the dots.
    const std::string d73 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu";   // 73, no space
    ASSERT_EQ (d73.size(), 73u);
    // In this text "lima" begins at index 69, so the first 72 characters end in "lim". The last
    // space is at 68, and the card reads up to "kilo" followed by the dots.
    const std::string spaced = "alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima mike november";
    // The raw literal ends with the opening quote of the value and the last piece closes it. No
    // escaping is done, so the texts may hold no quote or backslash.
    own ("a_72", R"({"description": ")" + d72 + "\"}");
    own ("a_73", R"({"description": ")" + d73 + "\"}");
    own ("a_sp", R"({"description": ")" + spaced + "\"}");
    // This id has a fixed text even as an own book, and at 75 characters it is not cut to 72.
    own ("ombe", R"({"engineer": "Someone"})");
    own ("my-mix", "[1, 2]");
    const auto c = cards();
    std::map<std::string, std::string> desc;
    for (const auto& e : c)
    {
        EXPECT_TRUE (e.own);
        desc[e.id.toStdString()] = e.description.toStdString();
    }
    EXPECT_EQ (desc["a_72"], d72);
    EXPECT_EQ (desc["a_73"], d73.substr (0, 72) + "...");
    // The first 72 characters end inside a word; their last space lies after position 30.
    const auto first72 = spaced.substr (0, 72);
    EXPECT_EQ (desc["a_sp"], first72.substr (0, first72.rfind (' ')) + "...");
    EXPECT_EQ (desc["ombe"], "A young engineer with a rare gift. Multi-disciplinary musician and scholar.");
    EXPECT_EQ (desc["my-mix"], "A custom mixing style.");
}

TEST_F (RulebookCards, ABookRewrittenWhileTheCardsAreReadKeepsEveryCardOnce)
{
    for (int i = 0; i < 40; ++i)
        book ("eng_" + std::to_string (i), R"({"stars": )" + std::to_string (i % 6) + "}");
    std::atomic<bool> stop { false };
    // Rewrites every third book, 14 of the 40, without a pause while the main thread lists the
    // folder.
    std::thread writer ([&] {
        int n = 0;
        while (! stop.load())
            for (int i = 0; i < 40; i += 3)
                tandel::files::replaceWithText (juce::File (dataDir() + "/rulebooks/eng_" + std::to_string (i) + ".json"),
                                                R"({"stars": )" + juce::String (++n % 7) + "}");
    });
    for (int round = 0; round < 30; ++round)
    {
        const auto c = cards();
        std::set<std::string> seen;
        // insert() reports false for an id already seen, so this catches a card listed twice, and
        // the count below one that is lost.
        for (const auto& e : c)
            EXPECT_TRUE (seen.insert (e.id.toStdString()).second) << e.id;
        // EXPECT, not ASSERT: leaving the test here would destroy a thread not yet joined, which
        // ends the whole process.
        EXPECT_EQ (c.size(), 40u);
    }
    stop = true;
    writer.join();
}

TEST (PrettyName, Table)
{
    // Underscores and dashes part the words, empty words drop out ("x__y" gives "X Y") and only
    // the first letter of each is raised, so "Big" stays. With no word left, as in "___", the id
    // comes back unchanged. The word "ixomar" is replaced even inside a longer id.
    const std::pair<const char*, const char*> rows[] = {
        { "ixomar", "QUORVEN" },     { "ixomar_default", "QUORVEN Default" }, { "my_mix", "My Mix" },
        { "tovi_marsk", "Tovi Marsk" }, { "a-b", "A B" },                       { "___", "___" },
        { "x__y", "X Y" },           { "-lead-", "Lead" },                     { "already Big", "Already Big" },
        { "", "" },
    };
    for (const auto& [id, name] : rows)
        EXPECT_EQ (prettyName (juce::String (juce::CharPointer_UTF8 (id))), juce::String (juce::CharPointer_UTF8 (name))) << id;
}

TEST (CardStars, Table)
{
    // A missing member or a value that is no object counts 5, not 0. Numbers lose their fraction
    // and are held to 0..5, and a number in quotes is taken too.
    const std::pair<const char*, int> rows[] = { { "{}", 5 }, { R"({"stars": 2.9})", 2 }, { R"({"stars": 9})", 5 },
                                                 { R"({"stars": -1})", 0 }, { R"({"stars": "3"})", 3 }, { "[1]", 5 },
                                                 { R"({"stars": 0})", 0 } };
    for (const auto& [text, stars] : rows)
        EXPECT_EQ (tandel::appshell::cardStars (juce::JSON::parse (juce::String (text))), stars) << text;
    // A void var is what a failed parse leaves, which is why a broken book sorts among those with
    // 5 stars.
    EXPECT_EQ (tandel::appshell::cardStars (juce::var()), 5);
}

//==============================================================================
class CardsInTheApp : public qvtest::AppComponentFixture
{
};

TEST_F (CardsInTheApp, AClickSelectsAndSavesTheEngineerAndTheLiveBoxListsTheCards)
{
    // The files have to be there before make(): the cards are already listed when it returns.
    writeDataFile ("intro_seen", "1");
    writeDataFile ("rulebooks/ombe.json", R"({"engineer": "Ombeli"})");
    writeDataFile ("rulebooks/zed.json", R"({"engineer": "Zed"})");
    writeDataFile ("rulebooks/mine.json", R"({"engineer": "Me"})");
    // An empty object is enough here: it is the file's presence that makes the book an own one.
    writeDataFile ("created/mine.json", "{}");
    auto& a = make();
    // The house books the program installs stand among them; "ixomar" and "ombe" lead the engineers.
    ASSERT_GE (a.cardIds.size(), 4);
    EXPECT_EQ (a.cardIds[0], "mine");
    EXPECT_EQ (a.cardIds[1], "ixomar");
    EXPECT_EQ (a.cardIds[2], "ombe");
    const int zed = a.cardIds.indexOf ("zed");
    ASSERT_GT (zed, 2);
    EXPECT_EQ (a.ownCardCount, 1);
    EXPECT_EQ (a.editButtons.size(), 1u);
    a.showPage (App::sounds, true);
    EXPECT_TRUE (a.ownHeading.isVisible());
    EXPECT_TRUE (a.engineersHeading.isVisible());
    EXPECT_EQ (a.nudgeLabel.getText(), "Tap a sound above to pick it.");

    // Calls the handler itself, without a pointer event. cards and cardIds run in parallel, so the
    // id's index finds the card.
    a.cards[(size_t) zed]->onClick();
    EXPECT_EQ (a.engineer, "zed");
    EXPECT_TRUE (a.cards[(size_t) zed]->selected);
    EXPECT_FALSE (a.cards[1]->selected);
    // Read straight after the click with no pumping: the choice has to be saved within the
    // handler.
    EXPECT_EQ (juce::JSON::parse (juce::String (qvtest::readFile (dataDir() + "/session.json")))["engineer"].toString(), "zed");
    EXPECT_TRUE (a.nudgeLabel.getText().contains ("Zed selected."));

    a.showPage (App::live, true);
    a.sessionDoor.onClick();
    ASSERT_EQ (a.liveEngineerBox.getNumItems(), a.cardIds.size());
    EXPECT_EQ (a.liveEngineerBox.getItemText (2), "Ombe");
    // Item ids are the card index plus one, as a ComboBox keeps 0 for nothing selected.
    EXPECT_EQ (a.liveEngineerBox.getSelectedId(), zed + 1);
    // Id 3 is index 2, ombe. The synchronous notification runs the change handler before the call
    // returns.
    a.liveEngineerBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (a.engineer, "ombe");
    EXPECT_TRUE (a.cards[2]->selected);
}

TEST_F (CardsInTheApp, TheSelectedCardsGoldOutlineAndSparkleAndThePagesScreens)
{
    writeDataFile ("intro_seen", "1");
    writeDataFile ("rulebooks/ombe.json", R"({"engineer": "Ombeli", "bio": "Strings and air."})");
    writeDataFile ("rulebooks/ixomar.json", R"({"engineer": "QUORVEN"})");
    writeDataFile ("rulebooks/zed.json", R"({"engineer": "Zed", "stars": 4, "genre": "Afrobeats"})");
    writeDataFile ("rulebooks/my_mix.json", R"({"engineer": "My Mix"})");
    writeDataFile ("created/my_mix.json", "{}");
    auto& a = make();
    a.showPage (App::home, true);
    keep (snapshot(), "house_home_pickers");

    a.showPage (App::sounds, true);
    ASSERT_GE (a.cardIds.size(), 4);
    ASSERT_EQ (a.cardIds[0], "my_mix");
    ASSERT_EQ (a.cardIds[1], "ixomar");
    ASSERT_EQ (a.cardIds[2], "ombe");
    a.cards[2]->onClick();
    const auto shot = snapshot();
    keep (shot, "house_sounds_cards");

    // Bright, warm and far from grey: (212, 175, 55) passes, while (180, 180, 180) fails on its
    // blue.
    auto isGold = [] (juce::Colour c) { return c.getRed() > 170 && c.getGreen() > 110 && c.getBlue() < 120 && c.getRed() > c.getBlue() + 80; };
    // Card 1 is the control: the same two pixels must not be gold on a card that isn't selected.
    for (int i : { 1, 2 })
    {
        const auto r = a.getLocalArea (a.cards[(size_t) i].get(), a.cards[(size_t) i]->getLocalBounds());
        const bool selected = i == 2;
        // The outline crosses the card's left edge half way down; the sparkle's centre lies 16 in
        // from the top-right corner.
        EXPECT_EQ (isGold (shot.getPixelAt (r.getX(), r.getCentreY())), selected) << i;
        EXPECT_EQ (isGold (shot.getPixelAt (r.getRight() - 16, r.getY() + 16)), selected) << i;
    }

    a.showPage (App::live, true);
    keep (snapshot(), "house_live_choice");
    a.sessionDoor.onClick();
    keep (snapshot(), "house_live_controls");
    // The same reading stamps the files and is passed to poll(), so their age comes out as 0
    // however long the test takes between.
    const auto now = juce::Time::getMillisecondCounter();
    // Each row is a file name and its members without braces; the loop adds these and ts, giving
    // for "d" {"room": 1, "darken": 2.4, "ts": ...}.
    const std::pair<const char*, const char*> sources[] = {
        { "a", R"("inst": "kick", "rms": -14, "peak": -8, "floor": -24, "ceil": -12, "learned": -16, "mic": 1, "gate": 0)" },
        { "b", R"("inst": "lead vocal", "rms": -9, "peak": -4, "floor": -20, "ceil": -10, "learned": -13, "mic": 1, "gate": -20)" },
        { "c", R"("inst": "bass", "rms": -30, "peak": -22, "floor": -26, "ceil": -14, "learned": -999)" },
        { "d", R"("room": 1, "darken": 2.4)" },
        { "e", R"("master": 1, "peak": -0.9, "air": 1.2)" },
    };
    for (const auto& [id, members] : sources)
        writeDataFile (std::string ("live/") + id + ".json", std::string ("{") + members + ", \"ts\": " + std::to_string (now) + "}");
    a.soundcheckButton.onClick();
    a.liveMeters->poll (now);
    keep (snapshot(), "house_live_soundcheck");
    a.goLiveButton.onClick();
    a.liveMeters->poll (now);
    keep (snapshot(), "house_live_live");
}

} // namespace

namespace
{

TEST_F (CardsInTheApp, DeletingTheSelectedOwnBookFallsBackToDefaultAndSaves)
{
    writeDataFile ("intro_seen", "1");
    writeDataFile ("rulebooks/mine.json", R"({"engineer": "Me"})");
    writeDataFile ("created/mine.json", "{}");
    writeDataFile ("rulebooks/other.json", R"({"engineer": "Other"})");
    writeDataFile ("created/other.json", "{}");
    writeDataFile ("session.json", R"({"engineer": "mine"})");
    auto& a = make();
    ASSERT_EQ (a.ownCardCount, 2);

    a.removeOwnRulebook ("other");
    EXPECT_EQ (a.engineer, "mine") << "another book's deletion leaves the selection";
    a.removeOwnRulebook ("mine");
    EXPECT_FALSE (juce::File (dataDir() + "/rulebooks/mine.json").exists());
    EXPECT_FALSE (juce::File (dataDir() + "/created/mine.json").exists());
    // "default" is an id that gets no card, so after this no card stands for the selection.
    EXPECT_EQ (a.engineer, "default");
    EXPECT_EQ (juce::JSON::parse (juce::String (qvtest::readFile (dataDir() + "/session.json")))["engineer"].toString(), "default");
    EXPECT_EQ (a.ownCardCount, 0);
    EXPECT_EQ (a.currentPage(), App::sounds);
    EXPECT_EQ (a.nudgeLabel.getText(), "deleted \"mine\"");
}

} // namespace

namespace
{

TEST_F (CardsInTheApp, AProcessorToldDefaultKeepsMixingWithABook)
{
    writeDataFile ("intro_seen", "1");
    writeDataFile ("rulebooks/mine.json", R"({"engineer": "Me"})");
    writeDataFile ("created/mine.json", "{}");
    auto& a = make();
    TandelAudioProcessor p;
    const auto before = p.styleId;
    // The address is kept as well as the id, so a book replaced by another object under the same
    // id would show.
    const auto* bookBefore = &p.currentBook();
    a.engineer = "mine";
    a.removeOwnRulebook ("mine");
    ASSERT_EQ (a.engineer, "default");
    p.followSessionEngineer();
    // The processor has taken note of the new name, yet keeps its book.
    EXPECT_EQ (p.lastSessionEngineer, "default");
    EXPECT_EQ (p.styleId, before) << "no book is named default: the one in force stays";
    EXPECT_EQ (&p.currentBook(), bookBefore);
}

} // namespace

//==============================================================================
// A card clicked with pointer events through the window's peer on a real display.

namespace
{

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Runs in a child process, as the display must be in the environment before the framework starts.
// The result is the exit code: 0, or the number of the first check that failed.
int clickACardOnScreen()
{
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI framework;
    tandel::look::MetalLnF::makeDefault();
    int code = 0;
    {
        // The inner block ends the component's life before releaseDefault(), and both come before
        // the framework shuts down at the end of the function.
        tandel::TandelAppComponent a;
        a.setSize (1290, 860);
        a.setTopLeftPosition (0, 0);
        a.addToDesktop (0);
        a.setVisible (true);
        a.showPage (tandel::TandelAppComponent::sounds, true);
        pump (500);
        auto* peer = a.getPeer();
        if (peer == nullptr || a.cards.size() < 2)
            code = 10;
        else
        {
            qvtest::PeerPointer pointer { *peer };
            const auto target = a.getLocalArea (a.cards[1].get(), a.cards[1]->getLocalBounds()).getCentre().toFloat();
            pointer.click (target);
            pump (300);
            const auto saved = juce::JSON::parse (tandel::files::dataFolder().getChildFile ("session.json").loadFileAsString());
            if (a.engineer != a.cardIds[1] || saved["engineer"].toString() != a.cardIds[1])
                code = 11;
            else if (! a.cards[1]->selected || a.cards[0]->selected)
                code = 12;
            // A press inside and a release outside the card chooses nothing.
            const auto other = a.getLocalArea (a.cards[0].get(), a.cards[0]->getLocalBounds()).getCentre().toFloat();
            pointer.move (other);
            pointer.press (other);
            // No release lies between the two presses, so the button is held while the pointer
            // moves 200 px down.
            pointer.press (other + juce::Point<float> (0.0f, 200.0f));
            pointer.release (other + juce::Point<float> (0.0f, 200.0f));
            pump (200);
            if (code == 0 && a.engineer != a.cardIds[1])
                code = 13;
        }
        a.removeFromDesktop();
    }
    tandel::look::MetalLnF::releaseDefault();
    return code;
}

QVTEST_CHILD (clickACardOnScreenChild)
{
    return clickACardOnScreen();
}

TEST_F (RulebookCards, ACardClickedWithPointerEventsSelectsAndSaves)
{
    writeDataFile ("intro_seen", "1");
    book ("ombe", R"({"engineer": "Ombeli"})");
    book ("zed", R"({"engineer": "Zed"})");
    qvtest::XvfbServer xvfb ("1400x1000x24");
    ASSERT_TRUE (xvfb.running()) << xvfb.log();
    const auto code = qvtest::runChild ("clickACardOnScreenChild", { { "DISPLAY", xvfb.display() }, { "QUORVEN_SILENT_RIG", "1" } });
    EXPECT_EQ (code, 0) << "10: no window or cards; 11: not selected or not saved; 12: the flags; 13: a release outside chose";
}

} // namespace

namespace
{

// A deletion the file system refuses (the book made immutable, as a backup tool or another user
// can): it must say so and change nothing, never report the book deleted and move the
// selection while the book stays on its card.
TEST_F (CardsInTheApp, ADeletionTheFileSystemRefusesSaysSoAndChangesNothing)
{
    writeDataFile ("intro_seen", "1");
    writeDataFile ("rulebooks/mine.json", R"({"engineer": "Me"})");
    writeDataFile ("created/mine.json", "{}");
    writeDataFile ("session.json", R"({"engineer": "mine"})");
    const auto book = dataDir() + "/rulebooks/mine.json";
    // Setting the flag takes a file system that has it and the rights to use it; without them the
    // test is skipped.
    if (std::system (("chattr +i '" + book + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system cannot make a file immutable";
    auto& a = make();
    ASSERT_EQ (a.ownCardCount, 1);
    a.removeOwnRulebook ("mine");
    // Noted before the flag is lifted and checked after it, so a failure of these checks can't
    // leave an immutable file in the temporary home.
    const bool bookStays = juce::File (book).exists(), markStays = juce::File (dataDir() + "/created/mine.json").exists();
    std::system (("chattr -i '" + book + "'").c_str());
    EXPECT_TRUE (bookStays);
    // Without the mark the book would come back as an engineer's card.
    EXPECT_TRUE (markStays) << "the book stays the user's own";
    EXPECT_EQ (a.engineer, "mine");
    EXPECT_EQ (juce::JSON::parse (juce::String (qvtest::readFile (dataDir() + "/session.json")))["engineer"].toString(), "mine");
    EXPECT_EQ (a.ownCardCount, 1);
    EXPECT_FALSE (a.nudgeLabel.getText().startsWith ("deleted")) << a.nudgeLabel.getText();
}

} // namespace

// Books whose file names are not UTF-8 on disk and read as a lone surrogate or a code point past
// U+10FFFF: picking one wrote "engineer": "z\ud800" into session.json, which the processors'
// reader refused, so every processor lost the house settings. They get no card; every card
// picked, the ordinary book beside them among them, writes a file the reader takes.
TEST_F (CardsInTheApp, BooksNamedWithoutUtf8NeverMakeTheSessionUnreadable)
{
    writeDataFile ("intro_seen", "1");
    for (const std::string odd : { std::string ("z\xed\xa0\x80"), std::string ("y\xf7\xbf\xbf\xbf") })
    {
        writeDataFile ("rulebooks/odd.json", R"({"engineer": "Odd"})");
        // Written under a plain name and renamed by the system call, so the odd bytes reach the
        // disk as they are, with no string class in between.
        ASSERT_EQ (::rename ((dataDir() + "/rulebooks/odd.json").c_str(), (dataDir() + "/rulebooks/" + odd + ".json").c_str()), 0);
    }
    writeDataFile ("rulebooks/zed.json", R"({"engineer": "Zed"})");
    auto& a = make();
    for (const auto& id : a.cardIds)
        EXPECT_TRUE (tandel::holdsOnlyScalarValues (id)) << id.toStdString().size() << " bytes";
    const int zed = a.cardIds.indexOf ("zed");
    ASSERT_GE (zed, 0);
    a.showPage (App::sounds, true);
    // The click handlers must leave a.cards in place, since the loop is walking it.
    for (auto& card : a.cards)
    {
        card->onClick();
        const auto text = qvtest::readFile (dataDir() + "/session.json");
        // Uses the project's own reader and not juce::JSON, because what counts is whether the
        // processors' side takes the file.
        EXPECT_TRUE (tandel::JsonReader::toVar (text).isObject()) << text;
    }
}
