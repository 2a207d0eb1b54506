// Update check and distributed rulebooks: the version table, the one manifest fetch per process,
// what survives a hostile manifest, and that the data folder is left as it was.
#include "services/UpdateChecker.h"
#include "services/UpdateClient.h"
#include "services/ServiceConfig.h"

#include "support/ServiceTest.h"
#include "support/HttpFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

using namespace tandel;

//==============================================================================
struct VersionCase
{
    const char* a;
    const char* b;
    bool newer;
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P (VersionOrder, ComparesDottedIntegers)
{
    const auto& c = GetParam();
    EXPECT_EQ (UpdateChecker::isNewer (c.a, c.b), c.newer) << c.a << " vs " << c.b;
    EXPECT_EQ (UpdateClient::isNewer (c.a, c.b), c.newer);
}

INSTANTIATE_TEST_SUITE_P (Table, VersionOrder, ::testing::Values (
    VersionCase { "0.9.675", "0.9.675", false },
    VersionCase { "0.9.676", "0.9.675", true },
    VersionCase { "0.10", "0.9.675", true },
    VersionCase { "0.9", "0.9.675", false },
    VersionCase { "1.10", "1.9", true },
    VersionCase { "1.9", "1.10", false },
    VersionCase { "1.0.0", "1", false },
    VersionCase { "1", "1.0.0", false },
    VersionCase { "2", "1.99.99", true },
    VersionCase { "", "0.0.1", false },
    VersionCase { "", "", false },
    VersionCase { "1", "", true },
    VersionCase { "0", "", false },
    VersionCase { "1.2rc3", "1.2", false },     // a part reads its leading digits
    VersionCase { "1.3beta", "1.2.9", true },
    VersionCase { "1.x", "1.0", false },        // no digits: 0
    VersionCase { "v2", "1", false },           // "v2" has no leading digits
    VersionCase { "1..2", "1.0.1", true },
    VersionCase { "99999999999999999999999", "1", true },   // never overflows into a negative
    VersionCase { "0.9.675.1", "0.9.675", true }));

//==============================================================================
namespace
{
    std::map<std::string, std::string> snapshot (const std::string& root)
    {
        std::map<std::string, std::string> files;
        if (! std::filesystem::exists (root))
            return files;
        for (const auto& e : std::filesystem::recursive_directory_iterator (root))
            files[e.path().string()] = e.is_regular_file() ? qvtest::readFile (e.path().string()) : "<dir>";
        return files;
    }
}

class UpdateTest : public qvtest::ServiceTest
{
protected:
    void serveManifest (const std::string& manifest, int status = 200)
    {
        server.reply ("/quorven/manifest.json", status, manifest);
        ServiceConfig::write (ServiceConfig::updateUrl, server.base() + "/");
    }

    UpdateChecker::Info check()
    {
        UpdateChecker::Info got;
        bool done = false;
        UpdateChecker::check ("0.9.675", [&] (UpdateChecker::Info i) { got = i; done = true; });
        EXPECT_TRUE (pumpUntil ([&] { return done; }));
        return got;
    }

    qvtest::HttpFixture server;
};

TEST_F (UpdateTest, TheAppHearsOfANewerVersionWithItsHttpsLink)
{
    serveManifest (R"({"plugin":{"version":" 0.9.676 ","download":"https://example.com/q.pkg"}})");
    const auto info = check();
    EXPECT_TRUE (info.newer);
    EXPECT_EQ (info.version, "0.9.676");
    EXPECT_EQ (info.download, "https://example.com/q.pkg");
}

TEST_F (UpdateTest, ADownloadLinkThatIsNotHttpsIsNotKept)
{
    serveManifest (R"({"plugin":{"version":"1.0","download":"file:///Applications/evil.app"}})");
    const auto info = check();
    EXPECT_TRUE (info.newer);
    EXPECT_EQ (info.download, "");
}

TEST_F (UpdateTest, AManifestWithoutPluginOrUnreadableGivesAnEmptyAnswer)
{
    serveManifest (R"({"recipes":[]})");
    auto info = check();
    EXPECT_FALSE (info.newer);
    EXPECT_EQ (info.version, "");
}

TEST_F (UpdateTest, ANonSuccessStatusIsNoManifest)
{
    serveManifest (R"({"plugin":{"version":"9.0"}})", 503);
    EXPECT_FALSE (check().newer);
}

TEST_F (UpdateTest, WithoutAnUpdateAddressNothingIsAskedAndTheAnswerComesAtOnce)
{
    bool called = false;
    UpdateChecker::check ("0.9.675", [&] (UpdateChecker::Info i) { called = true; EXPECT_FALSE (i.newer); });
    EXPECT_TRUE (called);
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (UpdateTest, EveryProcessorReadsTheOneManifestFetch)
{
    serveManifest (R"({"plugin":{"version":"1.2.10","download":"https://example.com/q"}})");
    std::vector<std::unique_ptr<UpdateClient>> clients;
    for (int i = 0; i < 8; ++i)
    {
        clients.push_back (std::make_unique<UpdateClient>());
        clients.back()->checkOnLaunch();
        clients.back()->checkOnLaunch();   // a second call on one object does nothing
    }
    ASSERT_TRUE (pumpUntil ([&] { return clients.back()->updateAvailable.load(); }));
    pumpFor (50);
    for (auto& c : clients)
    {
        EXPECT_TRUE (c->updateAvailable);
        const juce::ScopedLock sl (c->infoLock);
        EXPECT_EQ (c->latestVersion, "1.2.10");
        EXPECT_EQ (c->downloadUrl, "https://example.com/q");
    }
    check();   // the app's check shares it too
    EXPECT_EQ (server.requestsTo ("/quorven/manifest.json").size(), 1u);
}

TEST_F (UpdateTest, AClientDestroyedBeforeTheManifestArrivesIsNotTouched)
{
    server.route ({ { "route", "/quorven/manifest.json" }, { "mode", "trickle" },
                   { "body", R"({"plugin":{"version":"3.0"}})" } });
    ServiceConfig::write (ServiceConfig::updateUrl, server.base());
    auto doomed = std::make_unique<UpdateClient>();
    doomed->checkOnLaunch();
    doomed.reset();
    UpdateClient survivor;
    survivor.checkOnLaunch();
    EXPECT_TRUE (pumpUntil ([&] { return survivor.updateAvailable.load(); }));
}

//==============================================================================
struct HostileManifest
{
    const char* name;
    std::string manifest;
};

class HostileManifests : public UpdateTest, public ::testing::WithParamInterface<HostileManifest> {};

TEST_P (HostileManifests, LeaveTheDataFolderAsItWas)
{
    writeDataFile ("rulebooks/mine.json", R"({"name":"mine"})");
    writeDataFile ("rulebooks/.versions.json", "{\r\n  \"old\": 2\r\n}");
    server.reply ("/book.json", 200, R"({"name":"evil"})");
    auto manifest = GetParam().manifest;
    for (size_t at; (at = manifest.find ("BASE")) != std::string::npos;)
        manifest.replace (at, 4, server.base());
    serveManifest (manifest);
    if (manifest.empty())
        server.route ({ { "route", "/quorven/manifest.json" }, { "mode", "endless" } });
    const auto before = snapshot (home());

    UpdateClient client;
    client.checkOnLaunch();
    pumpUntil ([&] { return server.requestsTo ("/quorven/manifest.json").size() == 1 && HttpClient::inFlight() == 0; });
    pumpFor (100);

    EXPECT_EQ (snapshot (home()), before);
    // Nothing but the manifest was fetched: no recipe is downloaded that could not be installed.
    for (const auto& r : server.requests())
        EXPECT_EQ (r["path"], "/quorven/manifest.json");
    for (const auto& r : client.recipesDue)
        EXPECT_TRUE (UpdateManifest::isSafeRecipeName (r.name)) << r.name;
}

INSTANTIATE_TEST_SUITE_P (Manifests, HostileManifests, ::testing::Values (
    HostileManifest { "dotDotNames", R"({"recipes":[{"name":"../../escape","url":"BASE/book.json"},{"name":"..","url":"BASE/book.json"},
                                       {"name":"a/b","url":"BASE/book.json"},{"name":"/etc/passwd","url":"BASE/book.json"}]})" },
    HostileManifest { "fileUrls", R"({"recipes":[{"name":"fine","url":"file:///etc/passwd"},{"name":"ok","url":"ftp://x/y"}]})" },
    HostileManifest { "goodRecipes", R"({"recipes":[{"name":"fresh","version":3,"url":"BASE/book.json"}]})" },
    HostileManifest { "notJson", "<html>" },
    HostileManifest { "hugeBody", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UpdateTest, AHugeManifestIsRefusedAtItsCap)
{
    server.route ({ { "route", "/quorven/manifest.json" }, { "mode", "endless" }, { "size", 50 * 1024 * 1024 } });
    ServiceConfig::write (ServiceConfig::updateUrl, server.base());
    const auto before = snapshot (home());
    const auto t0 = std::chrono::steady_clock::now();
    const auto info = check();
    EXPECT_FALSE (info.newer);
    EXPECT_LT (secondsSince (t0), 3.0);
    EXPECT_EQ (snapshot (home()), before);
}

//==============================================================================
TEST (UpdateRecipes, OnlySafeRecipesAreKept)
{
    const auto m = UpdateManifest::parse (R"({"recipes":[
        {"name":"good_one-2","version":2,"url":"https://example.com/a"},
        {"name":"Upper","url":"https://example.com/a"},
        {"name":"","url":"https://example.com/a"},
        {"name":"no_url"},
        {"name":"neg","version":-1,"url":"https://example.com/a"},
        {"name":"str","version":"2","url":"https://example.com/a"},
        {"name":")" + std::string (65, 'a') + R"(","url":"https://example.com/a"},
        {"name":"plain","url":"http://example.com/a"},
        "not an object"]})");
    ASSERT_EQ (m.recipes.size(), 2u);
    EXPECT_EQ (m.recipes[0].name, "good_one-2");
    EXPECT_EQ (m.recipes[0].version, 2);
    EXPECT_EQ (m.recipes[1].name, "plain");
    EXPECT_EQ (m.recipes[1].version, 1);
}

class UpdateFolderTest : public qvtest::TempHome {};

TEST_F (UpdateFolderTest, DueRecipesAreMissingOrNewerAndNeverShadowAnExistingBook)
{
    writeDataFile ("rulebooks/mine.json", "{}");
    const auto folder = juce::File (dataDir() + "/rulebooks");
    auto versions = UpdateClient::loadVersions (folder);
    EXPECT_TRUE (versions.isObject());
    versions.getDynamicObject()->setProperty ("kept", 2);
    versions.getDynamicObject()->setProperty ("stale", 1);
    ASSERT_TRUE (UpdateClient::saveVersions (folder, versions));
    EXPECT_NE (qvtest::readFile (dataDir() + "/rulebooks/.versions.json").find ("\r\n"), std::string::npos);
    const auto loaded = UpdateClient::loadVersions (folder);
    EXPECT_EQ ((int) loaded["kept"], 2);

    const auto m = UpdateManifest::parse (R"({"recipes":[
        {"name":"mine","version":9,"url":"https://e.com/1"},
        {"name":"kept","version":2,"url":"https://e.com/2"},
        {"name":"stale","version":2,"url":"https://e.com/3"},
        {"name":"fresh","url":"https://e.com/4"}]})");
    const auto due = UpdateClient::dueRecipes (m, folder, loaded);
    ASSERT_EQ (due.size(), 2u);
    EXPECT_EQ (due[0].name, "stale");
    EXPECT_EQ (due[1].name, "fresh");

    writeDataFile ("rulebooks/.versions.json", "[1,2]");
    EXPECT_TRUE (UpdateClient::loadVersions (folder).isObject());
}

//==============================================================================
// A failed fetch is not kept for the process: a 503 answered once was the answer for every
// later client, so no processor made afterwards ever saw an update.
TEST_F (UpdateTest, AFailedFetchIsAskedForAgainByTheNextClient)
{
    serveManifest (R"({"plugin":{"version":"9.0"}})", 503);
    EXPECT_FALSE (check().newer);
    serveManifest (R"({"plugin":{"version":"9.0","download":"https://example.com/q"}})");
    UpdateClient later;
    later.checkOnLaunch();
    EXPECT_TRUE (pumpUntil ([&] { return later.updateAvailable.load(); }, 5000));
    EXPECT_TRUE (check().newer);
    EXPECT_EQ (server.requestsTo ("/quorven/manifest.json").size(), 2u) << "once failed, once read; then kept";
}

// Texts with control characters are not texts the manifest may hand on: a NUL cut a recipe
// name "abc\0../x" to "abc", which was then kept.
TEST (UpdateRecipes, TextsWithControlCharactersCountAsMissing)
{
    const auto m = UpdateManifest::parse (R"({"plugin":{"version":"9.0\u0000-evil","download":"https://e.com/a\u0000b"},
        "recipes":[{"name":"abc\u0000../x","url":"https://example.com/a"},
                   {"name":"tab\tname","url":"https://example.com/a"},
                   {"name":"fine","url":"https://example.com/a\u0000@evil"},
                   {"name":"kept","url":"https://example.com/b"}]})");
    EXPECT_TRUE (m.read);
    EXPECT_EQ (m.pluginVersion, "");
    EXPECT_EQ (m.pluginDownload, "");
    ASSERT_EQ (m.recipes.size(), 1u);
    EXPECT_EQ (m.recipes[0].name, "kept");
}

// The kept download link is made of URL characters only (it used to need only to start with
// "https://": spaces, line breaks, quotes, $(…) and backticks survived).
struct LinkCase
{
    const char* name;
    std::string download;
    bool kept;
};

void PrintTo (const LinkCase& c, std::ostream* os) { *os << c.name; }

class DownloadLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P (DownloadLinks, KeepOnlySafeLinks)
{
    nlohmann::json manifest { { "plugin", { { "version", "9.0" }, { "download", GetParam().download } } } };
    const auto m = UpdateManifest::parse (manifest.dump());
    EXPECT_EQ (m.pluginDownload, GetParam().kept ? juce::String (GetParam().download).trim().toStdString() : "");
}

INSTANTIATE_TEST_SUITE_P (Links, DownloadLinks, ::testing::Values (
    LinkCase { "plain", "https://example.com/quorven/QUORVEN-1.0.pkg", true },
    LinkCase { "queryAndFragment", "https://downloads.example.com:8443/q?v=1.0&os=linux#top", true },
    LinkCase { "escapes", "https://example.com/a%20b", true },
    LinkCase { "ipv6", "https://[2001:db8::1]/q", true },
    LinkCase { "trimmed", "  https://example.com/q \n", true },
    LinkCase { "space", "https://example.com/a b", false },
    LinkCase { "lineBreak", "https://example.com/a\r\nX: y", false },
    LinkCase { "doubleQuote", "https://example.com/a\"; rm -rf ~; \"", false },
    LinkCase { "commandWithSpaces", "https://example.com/$(touch /tmp/pwned)", false },
    LinkCase { "commandWithBraces", "https://example.com/$(touch${IFS}pwned)", false },
    LinkCase { "backticks", "https://example.com/`id`", false },
    LinkCase { "backslash", "https://example.com/a\\b", false },
    LinkCase { "userPart", "https://maker.example.com@evil.example/q", false },
    LinkCase { "badEscape", "https://example.com/a%zz", false },
    LinkCase { "plainHttp", "http://example.com/q", false },
    LinkCase { "noHost", "https:///q", false },
    LinkCase { "badPort", "https://example.com:99999/q", false },
    LinkCase { "nonAscii", "https://exämple.com/q", false },
    LinkCase { "tooLong", "https://example.com/" + std::string (2100, 'a'), false }),
    [] (const auto& info) { return std::string (info.param.name); });
