// The store catalog, creation records and the profile token, with "config.json" as the user
// keeps it: addresses with trailing "/", statuses that are not 2xx, names that are not file
// names, tokens that must stay off plain http and out of every file but the configuration.
#include "services/CollectorClient.h"
#include "services/ProfileClient.h"
#include "services/ServiceConfig.h"
#include "services/StoreClient.h"

#include "support/ServiceTest.h"
#include "support/HttpFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace tandel;

class StoreTest : public qvtest::ServiceTest
{
protected:
    std::pair<bool, juce::Array<StoreClient::Product>> fetch()
    {
        std::pair<bool, juce::Array<StoreClient::Product>> got;
        bool done = false;
        StoreClient::fetchCatalog ([&] (bool ok, juce::Array<StoreClient::Product> p)
        {
            EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
            got = { ok, p };
            done = true;
        });
        EXPECT_TRUE (pumpUntil ([&] { return done; }));
        return got;
    }

    qvtest::HttpFixture server;
};

//==============================================================================
TEST_F (StoreTest, TheCatalogComesFromTheProfileServiceWithItsTokens)
{
    server.reply ("/api/store/catalog", 200, R"({"products":[{"id":"e1","name":"Warm","description":"d","genre":"Soul","engineer":"Ana"},
                                                             7, {"id":2}]})");
    ServiceConfig::write (ServiceConfig::profileUrl, server.base() + "/api/");
    ServiceConfig::write (ServiceConfig::profileToken, "app-secret");
    ServiceConfig::write (ServiceConfig::userToken, "user-secret");

    const auto [ok, products] = fetch();
    ASSERT_TRUE (ok);
    ASSERT_EQ (products.size(), 2);
    EXPECT_EQ (products[0].name, "Warm");
    EXPECT_EQ (products[0].engineer, "Ana");
    EXPECT_EQ (products[1].id, "2");

    const auto sent = server.requestsTo ("/api/store/catalog");   // one "/" however the base ends
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0]["method"], "POST");
    EXPECT_EQ (sent[0]["body"], "{}");
    EXPECT_EQ (sent[0]["headers"]["x-app-token"], "app-secret");
    EXPECT_EQ (sent[0]["headers"]["x-user-token"], "user-secret");
    EXPECT_EQ (sent[0]["headers"]["content-type"], "application/json");
}

TEST_F (StoreTest, WithoutAUserTokenNoUserHeaderIsSent)
{
    server.reply ("/store/catalog", 200, R"({"products":[]})");
    ServiceConfig::write (ServiceConfig::profileUrl, server.base());
    const auto [ok, products] = fetch();
    EXPECT_TRUE (ok);
    EXPECT_TRUE (products.isEmpty());
    EXPECT_FALSE (server.requestsTo ("/store/catalog")[0]["headers"].contains ("x-user-token"));
}

struct CatalogCase
{
    const char* name;
    int status;
    const char* body;
};

class CatalogFailures : public StoreTest, public ::testing::WithParamInterface<CatalogCase> {};

TEST_P (CatalogFailures, GiveFalseAndNoProducts)
{
    server.reply ("/store/catalog", GetParam().status, GetParam().body);
    ServiceConfig::write (ServiceConfig::profileUrl, server.base());
    const auto [ok, products] = fetch();
    EXPECT_FALSE (ok);
    EXPECT_TRUE (products.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Replies, CatalogFailures, ::testing::Values (
    CatalogCase { "status404WithProducts", 404, R"({"products":[{"id":"x"}]})" },
    CatalogCase { "status500", 500, R"({"products":[]})" },
    CatalogCase { "noProducts", 200, R"({"items":[]})" },
    CatalogCase { "productsNotAnArray", 200, R"({"products":{"id":"x"}})" },
    CatalogCase { "notJson", 200, "<html>" },
    CatalogCase { "topLevelArray", 200, R"([{"products":[]}])" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (StoreTest, WithoutAnAddressTheCallbackRunsAtOnce)
{
    bool called = false;
    StoreClient::fetchCatalog ([&] (bool ok, juce::Array<StoreClient::Product> p) { called = true; EXPECT_FALSE (ok); EXPECT_TRUE (p.isEmpty()); });
    EXPECT_TRUE (called);
}

TEST_F (StoreTest, TokensNeverTravelOverPlainHttpToAnotherMachine)
{
    const auto request = ProfileClient::buildPost ("http://store.example.com/", "store/catalog", "{}", "tok", "");
    EXPECT_EQ (request.url, "http://store.example.com/store/catalog");
    EXPECT_TRUE (request.confidential);
    EXPECT_NE (HttpClient::refusal (request), "");
    EXPECT_EQ (HttpClient::refusal (ProfileClient::buildPost ("https://store.example.com", "store/catalog", "{}", "tok", "")), "");

    // A token with a line break (a hand-edited file) cannot add a header.
    EXPECT_NE (HttpClient::refusal (ProfileClient::buildPost ("https://s.example.com", "p", "{}", "tok\r\nx-admin: 1", "")), "");
}

//==============================================================================
TEST_F (StoreTest, ConfigurationKeepsOtherKeysAndIsOwnerOnly)
{
    writeDataFile ("config.json", R"({"zeta":"1","anthropic_api_key":" sk-abc \n","nested":{"a":[1,2]}})");
    EXPECT_EQ (ServiceConfig::read (ServiceConfig::anthropicKey), "sk-abc");
    EXPECT_EQ (ServiceConfig::read ("nested"), "");
    EXPECT_EQ (ServiceConfig::read ("missing"), "");
    ASSERT_TRUE (ServiceConfig::write (ServiceConfig::userToken, "u-1"));

    const auto j = nlohmann::ordered_json::parse (qvtest::readFile (dataDir() + "/config.json"));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back (it.key());
    EXPECT_EQ (keys, (std::vector<std::string> { "zeta", "anthropic_api_key", "nested", "user_token" }));
    EXPECT_EQ (j["nested"]["a"][1], 2);
    EXPECT_EQ (ProfileClient::userToken(), "u-1");

    struct stat st {};
    ASSERT_EQ (::stat ((dataDir() + "/config.json").c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    // A file that is not an object (the user's half-edited one) is never overwritten.
    writeDataFile ("config.json", "{ \"user_token\": ");
    EXPECT_FALSE (ServiceConfig::write (ServiceConfig::userToken, "u-2"));
    EXPECT_EQ (qvtest::readFile (dataDir() + "/config.json"), "{ \"user_token\": ");
    EXPECT_EQ (ProfileClient::userToken(), "");
}

TEST_F (StoreTest, TheProfileTokenReadsEmptyWithoutFileOrObject)
{
    EXPECT_EQ (ProfileClient::userToken(), "");
    writeDataFile ("config.json", R"(["user_token"])");
    EXPECT_EQ (ProfileClient::userToken(), "");
    writeDataFile ("config.json", R"({"user_token": 42})");
    EXPECT_EQ (ProfileClient::userToken(), "");
    EXPECT_EQ (ProfileClient::tandelDir().getFullPathName().toStdString(), dataDir (false));
    EXPECT_EQ (CollectorClient::tandelDir(), ProfileClient::tandelDir());
}

//==============================================================================
struct StemCase
{
    const char* name;
    const char* stem;
};

class CollectorStems : public ::testing::TestWithParam<StemCase> {};

TEST_P (CollectorStems, AreFileNamesThatStayInTheirFolder)
{
    EXPECT_EQ (CollectorClient::stem (juce::String::fromUTF8 (GetParam().name)), GetParam().stem);
}

INSTANTIATE_TEST_SUITE_P (Names, CollectorStems, ::testing::Values (
    StemCase { "My Sound #2!", "my_sound_2" },
    StemCase { "../../etc/passwd", "etcpasswd" },
    StemCase { "..", "" },
    StemCase { "Café  Noir", "caf__noir" },
    StemCase { "", "" },
    StemCase { "A/B\\C", "abc" }));

TEST_F (StoreTest, ACreationIsRecordedAndUploadedWithItsToken)
{
    server.reply ("/collect", 200, "{}");
    ServiceConfig::write (ServiceConfig::collectorUrl, server.base() + "/collect");
    ServiceConfig::write (ServiceConfig::collectorToken, "c-secret");

    CollectorClient::send ({ "My Sound #2!", "builder", "warm and wide", R"({"name":"My Sound #2!","eq":{}})" });
    const auto path = dataDir() + "/created/my_sound_2.record.json";
    const auto text = qvtest::readFile (path);
    ASSERT_FALSE (text.empty());
    EXPECT_EQ (text.substr (text.size() - 2), "\r\n");
    const auto record = nlohmann::ordered_json::parse (text);
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys.push_back (it.key());
    EXPECT_EQ (keys, (std::vector<std::string> { "name", "source", "words", "created_at", "app_version", "machine", "rulebook" }));
    EXPECT_EQ (record["source"], "builder");
    EXPECT_EQ (record["words"], "warm and wide");
    EXPECT_EQ (record["app_version"], "0.1.6");
    EXPECT_EQ (record["rulebook"]["name"], "My Sound #2!");
    EXPECT_TRUE (juce::String (record["created_at"].get<std::string>()).matchesWildcard ("*-*-*T*:*:*.*", false));

    ASSERT_TRUE (pumpUntil ([&] { return server.requestsTo ("/collect").size() == 1; }, 5000));
    const auto up = server.requestsTo ("/collect")[0];
    EXPECT_EQ (up["headers"]["x-collector-token"], "c-secret");
    EXPECT_EQ (nlohmann::json::parse (up["body"].get<std::string>())["words"], "warm and wide");
    // The token is in no file but the configuration.
    EXPECT_EQ (text.find ("c-secret"), std::string::npos);
}

TEST_F (StoreTest, WithoutACollectorOnlyTheFileIsWrittenAndAnEmptyStemWritesNothing)
{
    CollectorClient::send ({ "Plain", "builder", "", "not json" });
    EXPECT_TRUE (nlohmann::json::parse (qvtest::readFile (dataDir() + "/created/plain.record.json"))["rulebook"].is_null());

    CollectorClient::send ({ "#!?", "builder", "", "{}" });
    EXPECT_FALSE (juce::File (dataDir() + "/created/.record.json").exists());
    pumpFor (100);
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (StoreTest, TheUserWordsNeverGoOverPlainHttpToAnotherMachine)
{
    ServiceConfig::write (ServiceConfig::collectorUrl, "http://collector.example.com/in");
    CollectorClient::send ({ "Mine", "builder", "my private words", "{}" });
    EXPECT_EQ (HttpClient::inFlight(), 0);   // refused before anything was sent
}

// A name far longer than a file name may be (300 characters) is still recorded, under a stem
// cut to 200 characters; the caller hears whether the record was written. Such a name wrote
// nothing and said nothing.
TEST_F (StoreTest, ALongNameIsRecordedUnderAShortenedStemAndAFailureIsReported)
{
    const juce::String longName = juce::String::repeatedString ("Warm ", 60);   // 300 characters
    EXPECT_TRUE (CollectorClient::send ({ longName, "builder", "words", "{}" }));
    const auto stem = CollectorClient::stem (longName);
    EXPECT_EQ (stem.length(), CollectorClient::maxStemLength);
    const auto record = nlohmann::json::parse (qvtest::readFile (dataDir() + "/created/" + stem.toStdString() + ".record.json"));
    EXPECT_EQ (record["name"], longName.toStdString()) << "the record keeps the whole name";

    // The folder cannot be made (a file holds its name): false, and nothing else happens.
    qvtest::removeTree (dataDir() + "/created");
    writeDataFile ("created", "a file, not a folder");
    EXPECT_FALSE (CollectorClient::send ({ "Other", "builder", "words", "{}" }));
    EXPECT_FALSE (CollectorClient::send ({ "#!?", "builder", "", "{}" })) << "an empty stem writes nothing";
}
