// The rulebook builder's words to the language model, answered by a local server: the words sent
// in id order with the engineer's name ("My Rulebook" for an empty name box), a JSON answer that
// becomes the next save's starting book, an answer that is not a book leaving the earlier draft in
// force, and the page deleted while its request is held (the answer then finds no page; under the
// address sanitizer a touch of the freed page fails).

#include "pages/BookBuilderPanel.h"

#include "services/HttpClient.h"
#include "services/LanguageModelRoute.h"
#include "services/ServiceConfig.h"
#include "support/HttpFixture.h"
#include "support/ModelReplies.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{

class BookBuilderWords : public qvtest::TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        tandel::ServiceConfig::write (tandel::ServiceConfig::relayUrl, "");
        tandel::ServiceConfig::write (tandel::ServiceConfig::llmUrl, server.base (1));
        tandel::ServiceConfig::write (tandel::ServiceConfig::anthropicKey, "sk-ant-test-KEY-0123456789");
    }

    ~BookBuilderWords() override { tandel::HttpClient::shutdown(); }

    void answer (const std::string& text)
    {
        server.reply (tandel::LanguageModelRoute::kDirectPath, 200, qvtest::messagesReply (text), 1);
    }

    template <typename Done>
    static bool pumpUntil (Done&& done, int ms = 15000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (! done() && std::chrono::steady_clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return done();
    }

    /** The user's message of the one request sent so far. */
    std::string sentWords()
    {
        const auto sent = server.requestsTo (tandel::LanguageModelRoute::kDirectPath);
        if (sent.size() != 1)
            return {};
        const auto body = nlohmann::json::parse (sent[0]["body"].get<std::string>(), nullptr, false);
        return body.is_object() ? body["messages"][0]["content"].dump() : std::string();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    qvtest::HttpFixture server;
};

TEST_F (BookBuilderWords, TheDraftStartsTheNextSaveAndAnAnswerThatIsNoBookLeavesIt)
{
    tandel::BookBuilderPanel page;
    page.talkAboutBox.setSelectedId (4);
    page.takeTranscript (true, "tight and round");
    page.talkAboutBox.setSelectedId (1);
    page.takeTranscript (true, "dry and loud");

    answer (R"({"name": "x", "from_words": {"yes": true}})");
    page.buildFromWords();
    EXPECT_FALSE (page.wordsButton.isEnabled());
    EXPECT_EQ (page.statusLabel.getText(), "Turning your words into a book draft...");
    ASSERT_TRUE (pumpUntil ([&page] { return page.wordsButton.isEnabled(); }));
    EXPECT_TRUE (page.isUsingWordsDraft()) << page.statusLabel.getText();
    const auto words = sentWords();
    EXPECT_NE (words.find ("Engineer name: My Rulebook"), std::string::npos) << words;
    const auto lead = words.find ("Lead vocal: dry and loud"), bass = words.find ("Bass: tight and round");
    EXPECT_TRUE (lead != std::string::npos && bass != std::string::npos && lead < bass) << words;

    // An answer with no book in it: said, and the draft that came before stays.
    server.reset();
    answer ("Sorry, I cannot help with that.");
    page.buildFromWords();
    ASSERT_TRUE (pumpUntil ([&page] { return page.wordsButton.isEnabled(); }));
    EXPECT_TRUE (page.isUsingWordsDraft());
    EXPECT_NE (page.statusLabel.getText(), "Draft ready from your words. Any typed fields still win. Press SAVE MY BOOK.");

    page.nameBox.setText ("From Words", false);
    page.save();
    const auto saved = nlohmann::json::parse (qvtest::readFile (dataDir() + "/rulebooks/my_from_words.json"), nullptr, false);
    ASSERT_TRUE (saved.is_object());
    EXPECT_EQ (saved["from_words"]["yes"], true);
}

TEST_F (BookBuilderWords, PageDeletedWhileItsRequestIsHeld)
{
    server.route ({ { "route", tandel::LanguageModelRoute::kDirectPath }, { "mode", "held" }, { "server", 1 },
                    { "status", 200 }, { "body", qvtest::messagesReply (R"({"name": "late"})") } });
    {
        tandel::BookBuilderPanel page;
        page.takeTranscript (true, "more punch");
        page.buildFromWords();
        ASSERT_TRUE (pumpUntil ([this] { return server.requestsTo (tandel::LanguageModelRoute::kDirectPath).size() == 1; }));
    }
    server.release (tandel::LanguageModelRoute::kDirectPath, 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    SUCCEED() << "the held answer arrived after the page was gone and touched nothing";
}

} // namespace
