// The my-rulebook page on the whole component: both files written byte-equal (CR LF, no byte-
// order mark), ids that would replace a house engineer or a left-out id numbered instead, a
// failed write that changes nothing, Undo and Redo through the files, the offline fallback of
// "Build with QUORVEN" against a test server, and the dial group's visibility.

#include "rules/DataFiles.h"
#include "support/AppPageFixture.h"
#include "support/HttpFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

class MyRulebookPage : public qvtest::AppPageFixture
{
protected:
    std::string bookFile (const std::string& folder, const std::string& id) { return qvtest::readFile (dataDir() + "/" + folder + "/" + id + ".json"); }
};

TEST_F (MyRulebookPage, SaveWritesBothFilesAlikeAndSelectsTheBook)
{
    auto& a = make();
    a.startOwnRulebook();
    EXPECT_EQ (a.currentPage(), App::myRulebook);
    a.recipeName.setText ("My Mix!");
    a.dials[0].setValue (56.0);
    a.saveRecipe();
    const auto books = bookFile ("rulebooks", "my_mix");
    ASSERT_FALSE (books.empty());
    EXPECT_EQ (books, bookFile ("created", "my_mix"));
    EXPECT_NE (books.rfind ("\xef\xbb\xbf", 0), 0u);
    EXPECT_NE (books.find ("\r\n"), std::string::npos);
    EXPECT_EQ (a.engineer, "my_mix");
    EXPECT_EQ (a.currentPage(), App::sounds);
    EXPECT_EQ (a.sourceTag, "dials");
    EXPECT_TRUE (a.nudgeLabel.getText().startsWith ("created \"My Mix!\""));
}

TEST_F (MyRulebookPage, AHouseOrLeftOutNameIsStoredUnderTheNextFreeId)
{
    auto& a = make();
    struct Case
    {
        const char* name;
        const char* id;
    };
    for (const auto& c : { Case { "Ixomar", "ixomar_2" }, Case { "Blank", "blank_2" }, Case { "Default", "default_2" } })
    {
        a.startOwnRulebook();
        a.recipeName.setText (c.name);
        a.saveRecipe();
        EXPECT_EQ (a.engineer, c.id) << c.name;
        EXPECT_FALSE (bookFile ("created", c.id).empty()) << c.name;
    }
    // An own book of the same name is updated in place.
    a.startOwnRulebook();
    a.recipeName.setText ("Ixomar");
    a.dials[4].setValue (100.0);
    a.saveRecipe();
    EXPECT_EQ (a.engineer, "ixomar_2");
    EXPECT_NE (bookFile ("rulebooks", "ixomar_2").find ("-12"), std::string::npos);
}

TEST_F (MyRulebookPage, AFailedWriteSaysSoAndChangesNothing)
{
    auto& a = make();
    const auto before = a.engineer;
    ASSERT_TRUE (juce::File (dataDir() + "/rulebooks/my_mix.json").createDirectory());   // cannot be replaced
    juce::File (dataDir() + "/created/my_mix.json").create();                             // own, so the id is kept
    a.startOwnRulebook();
    a.saveRecipe();
    EXPECT_EQ (a.nudgeLabel.getText(), "Could not save that rulebook.");
    EXPECT_EQ (a.engineer, before);
    EXPECT_EQ (a.currentPage(), App::myRulebook);
    EXPECT_FALSE (a.undoButton.isEnabled());
}

TEST_F (MyRulebookPage, UndoAndRedoPutEarlierTextsBackInBothFiles)
{
    auto& a = make();
    a.startOwnRulebook();
    a.recipeName.setText ("Steps");
    for (double loud : { 0.0, 50.0, 100.0 })
    {
        a.dials[4].setValue (loud);
        a.saveRecipe();
    }
    EXPECT_TRUE (a.undoButton.isEnabled());
    EXPECT_FALSE (a.redoButton.isEnabled());
    a.undoRecipe();
    a.undoRecipe();
    EXPECT_NE (bookFile ("rulebooks", "steps").find ("-22"), std::string::npos);
    EXPECT_EQ (bookFile ("rulebooks", "steps"), bookFile ("created", "steps"));
    EXPECT_EQ (a.nudgeLabel.getText(), "undone - back a step");
    EXPECT_FALSE (a.undoButton.isEnabled());
    a.redoRecipe();
    EXPECT_NE (bookFile ("rulebooks", "steps").find ("-17"), std::string::npos);
    EXPECT_EQ (a.nudgeLabel.getText(), "redone");
}

struct ModelCase
{
    const char* name;
    int status;
    const char* body;
    bool haveKey;
};

class BuildFallsBack : public MyRulebookPage, public ::testing::WithParamInterface<ModelCase>
{
};

TEST_P (BuildFallsBack, EveryFailureSetsTheDialsFromTheWords)
{
    const auto& c = GetParam();
    qvtest::HttpFixture server;
    tandel::ServiceConfig::write (tandel::ServiceConfig::llmUrl, server.base());
    tandel::ServiceConfig::write (tandel::ServiceConfig::relayUrl, server.base());
    if (c.haveKey)
        tandel::ServiceConfig::write (tandel::ServiceConfig::anthropicKey, "test-key");
    server.reply ("/v1/messages", c.status, c.body);
    auto& a = make();
    a.startOwnRulebook();
    a.recipeName.setText ("Ana");
    a.recipeWords.setText ("bright and wide");
    a.buildWithAi();
    if (c.haveKey)
        EXPECT_FALSE (a.buildAiButton.isEnabled()) << c.name;   // held while asked (no key: answered at once)
    ASSERT_TRUE (pumpUntil ([&] { return a.buildAiButton.isEnabled(); }, 60000)) << c.name;
    EXPECT_EQ (a.nudgeLabel.getText(), "QUORVEN is offline, so I set the dials from your words. Tweak them, then Save.") << c.name;
    EXPECT_EQ ((int) a.dials[0].getValue(), 78) << c.name;
    EXPECT_EQ ((int) a.dials[3].getValue(), 82) << c.name;
    EXPECT_TRUE (a.dialsShown);
    EXPECT_TRUE (a.saveRecipeButton.isVisible());
}

INSTANTIATE_TEST_SUITE_P (Table, BuildFallsBack,
                          ::testing::Values (ModelCase { "noKey", 200, "{}", false }, ModelCase { "unauthorised", 401, R"({"error":{}})", true },
                                             ModelCase { "notJson", 200, "<html>", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (MyRulebookPage, ClosingWhileTheModelIsAskedDropsTheAnswer)
{
    qvtest::HttpFixture server;
    tandel::ServiceConfig::write (tandel::ServiceConfig::llmUrl, server.base());
    tandel::ServiceConfig::write (tandel::ServiceConfig::relayUrl, server.base());
    tandel::ServiceConfig::write (tandel::ServiceConfig::anthropicKey, "test-key");
    server.route ({ { "route", "/v1/messages" }, { "status", 500 }, { "body", "{}" }, { "mode", "held" } });
    auto& a = make();
    a.recipeWords.setText ("warm");
    a.buildWithAi();
    pumpFor (100);
    app.reset();
    server.release ("/v1/messages");
    pumpFor (300);
    SUCCEED();
}

TEST_F (MyRulebookPage, TheDialGroupShowsOnlyOnThePageWithItsButton)
{
    auto& a = make();
    a.startOwnRulebook();
    EXPECT_FALSE (a.dials[0].isVisible());
    a.dialsButton.onClick();
    EXPECT_TRUE (a.dials[0].isVisible());
    EXPECT_EQ (a.dialsButton.getButtonText(), "Hide the dials");
    a.showPage (App::home, false);
    EXPECT_FALSE (a.dials[0].isVisible());
    EXPECT_FALSE (a.dialsButton.isVisible());
    EXPECT_FALSE (a.myRulebookButton.isVisible());
    EXPECT_FALSE (a.readWordsButton.isVisible());
}

// Names typed in other scripts keep nothing of the id's letters: each of them must still be its
// own book, never written over another own book of another name; the same name again updates its
// book in place.
TEST_F (MyRulebookPage, NamesOfOtherScriptsNeverReplaceAnotherOwnBook)
{
    auto& a = make();
    const char* const names[] = { "\xd0\x9c\xd0\xbe\xd0\xb9 \xd0\xbc\xd0\xb8\xd0\xba\xd1\x81",            // Cyrillic
                                  "\xd8\xb3\xd9\x87\xd8\xb1\xd8\xa9 \xd8\xa7\xd9\x84\xd9\x84\xd9\x8a\xd9\x84",   // Arabic, right to left
                                  "\xd7\xa9\xd7\x99\xd7\xa8",                                                    // Hebrew, right to left
                                  "\xe5\xa4\x9c\xe3\x81\xae\xe9\x9f\xb3",                                        // Japanese
                                  "My Mix", "my mix!" };
    const auto ownBooks = [this] {
        std::map<juce::String, juce::String> byName;   // a book's own name -> its id
        for (const auto& f : juce::File (dataDir() + "/created").findChildFiles (juce::File::findFiles, false, "*.json"))
        {
            if (! f.getFileName().endsWith (".record.json"))
                byName[juce::JSON::parse (f.loadFileAsString())["name"].toString()] = f.getFileNameWithoutExtension();
        }
        return byName;
    };
    for (const char* n : names)
    {
        a.startOwnRulebook();
        a.recipeName.setText (juce::String::fromUTF8 (n));
        a.saveRecipe();
    }
    auto books = ownBooks();
    EXPECT_EQ (books.size(), std::size (names));
    for (const char* n : names)
        EXPECT_EQ (books.count (juce::String::fromUTF8 (n)), 1u) << n;

    // The same name again: its own book, updated in place.
    const auto again = juce::String::fromUTF8 (names[1]);
    const auto id = books[again];
    a.startOwnRulebook();
    a.recipeName.setText (again);
    a.dials[4].setValue (100.0);
    a.saveRecipe();
    EXPECT_EQ (a.engineer, id);
    EXPECT_EQ (ownBooks().size(), std::size (names));
    EXPECT_NE (bookFile ("rulebooks", id.toStdString()).find ("-12"), std::string::npos);
}

} // namespace

//==============================================================================
// The page as a user sees it with the dials out: a name, words the dials took, and the dials
// where the words put them.
#include "support/AppComponentFixture.h"

namespace
{

class MyRulebookScreen : public qvtest::AppComponentFixture
{
};

TEST_F (MyRulebookScreen, TheDialsShownAfterWordsAndThePicture)
{
    writeDataFile ("intro_seen", "1");
    auto& a = make();
    a.startOwnRulebook();
    a.recipeName.setText ("Warm Nights");
    a.recipeWords.setText ("warm and wide, loud");
    a.applyWords();
    if (! a.dialsShown)
        a.dialsButton.onClick();
    ASSERT_TRUE (a.dialsShown);
    for (int d = 0; d < tandel::appshell::kDials; ++d)
    {
        EXPECT_TRUE (a.dials[d].isVisible()) << d;
        EXPECT_FALSE (a.dials[d].getBounds().isEmpty()) << d;
    }
    EXPECT_TRUE (a.saveRecipeButton.isVisible());
    keep (snapshot(), "my_rulebook_dials");
    keep (snapshot (2.0f), "my_rulebook_dials_scale2");
}

} // namespace
