// Every reader of the services against what outsiders can hand it: replies and files nested
// 100,000 deep (each in a child process, where a crash is the fault), special files where a
// file is expected (a FIFO, a link to /dev/zero, a folder, a 100 MB file), and two processes
// writing "config.json" at once.
#include "services/BrainClient.h"
#include "services/CollectorClient.h"
#include "services/HttpClient.h"
#include "services/ServiceConfig.h"
#include "services/StoreClient.h"
#include "services/UpdateChecker.h"
#include "services/UpdateClient.h"

#include "support/ServiceTest.h"
#include "support/AllocationCounter.h"
#include "support/HttpFixture.h"
#include "support/Subprocess.h"

#include "rules/DataFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace tandel;
using Clock = std::chrono::steady_clock;

namespace
{
    /** 100,000 "[" and as many "]": 200 KB, well inside every cap, deep enough to overflow a
        stack by recursion. */
    std::string deepArrays() { return std::string (100000, '[') + std::string (100000, ']'); }

    /** A settings object holding a deep member: the whole file is refused. */
    std::string deepConfig() { return R"({"profile_url":"http://127.0.0.1:9","deep":)" + deepArrays() + "}"; }

    juce::File data (const char* relative) { return files::dataFolder().getChildFile (relative); }

    /** Runs the message loop until `done` or 10 s. */
    bool pump (const std::function<bool()>& done)
    {
        const auto end = Clock::now() + std::chrono::seconds (10);
        while (! done() && Clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return done();
    }

    //==============================================================================
    // One reader each, run in a child: 0 when it refused the input as it should, 1 when it took
    // it, a signal when it crashed. The parent set up the data folder and the server.
    using Reader = std::function<int()>;

    int catalogFrom (const char* base)
    {
        juce::ScopedJuceInitialiser_GUI gui;
        ServiceConfig::write (ServiceConfig::profileUrl, std::getenv (base));
        bool done = false, ok = true;
        int count = -1;
        StoreClient::fetchCatalog ([&] (bool o, juce::Array<StoreClient::Product> p) { ok = o; count = p.size(); done = true; });
        pump ([&] { return done; });
        HttpClient::shutdown();
        return done && ! ok && count == 0 ? 0 : 1;
    }

    const std::map<std::string, Reader>& readers()
    {
        static const std::map<std::string, Reader> table {
            { "catalogIpv4", [] { return catalogFrom ("QV_BASE4"); } },
            { "catalogIpv6", [] { return catalogFrom ("QV_BASE6"); } },
            { "decisionReply", []
              {
                  BrainClient::Blob blob;
                  BrainClient::parseInto (R"({"gain":{},"comp":{},"eq":)" + deepArrays() + "}", blob);
                  return blob.valid ? 1 : 0;
              } },
            { "manifest", []
              {
                  juce::ScopedJuceInitialiser_GUI gui;
                  ServiceConfig::write (ServiceConfig::updateUrl, std::getenv ("QV_BASE4"));
                  bool done = false;
                  UpdateChecker::Info info;
                  UpdateChecker::check ("0.9.675", [&] (UpdateChecker::Info i) { info = i; done = true; });
                  pump ([&] { return done; });
                  HttpClient::shutdown();
                  return done && ! info.newer ? 0 : 1;
              } },
            { "brainJson", []
              {
                  BrainClient c;
                  c.reloadConfig();
                  return c.enabled ? 1 : 0;
              } },
            { "installJson", []
              {
                  const auto id = BrainClient::installId();
                  // A new identifier, written in place of the deep file.
                  return id.length() == 32 && BrainClient::installId() == id ? 0 : 1;
              } },
            { "versionsJson", []
              {
                  const auto v = UpdateClient::loadVersions (data ("rulebooks"));
                  return v.isObject() && v.getDynamicObject()->getProperties().isEmpty() ? 0 : 1;
              } },
            { "configRead", [] { return ServiceConfig::read (ServiceConfig::profileUrl).empty() ? 0 : 1; } },
            { "configWrite", []
              {
                  // Left alone: it is not a settings object.
                  return ! ServiceConfig::write (ServiceConfig::userToken, "t")
                         && qvtest::readFile (ServiceConfig::file().getFullPathName().toStdString()) == deepConfig() ? 0 : 1;
              } },
            { "collectorRecord", []
              {
                  CollectorClient::Creation c { "Deep", "test", "words", juce::String (deepArrays()) };
                  const auto record = nlohmann::json::parse (CollectorClient::record (c).toStdString());
                  return record["rulebook"].is_null() && record["name"] == "Deep" ? 0 : 1;
              } },
        };
        return table;
    }
}

QVTEST_CHILD (deepInputReader)
{
    const char* which = std::getenv ("QV_READER");
    const auto it = which != nullptr ? readers().find (which) : readers().end();
    return it == readers().end() ? 97 : it->second();
}

//==============================================================================
class DeepInput : public qvtest::ServiceTest, public ::testing::WithParamInterface<const char*>
{
protected:
    qvtest::HttpFixture server;
};

TEST_P (DeepInput, IsRefusedWithoutACrash)
{
    const std::string reader = GetParam();
    const auto deep = deepArrays();
    std::map<std::string, std::string> env { { "QV_READER", reader }, { "QV_BASE4", server.base() } };
    if (reader == "catalogIpv6")
    {
        if (! server.hasIpv6())
            GTEST_SKIP() << "this machine has no IPv6 loopback";
        env["QV_BASE6"] = server.base (2);
        server.reply ("/store/catalog", 200, deep, 2);
    }
    server.reply ("/store/catalog", 200, deep);
    server.reply ("/quorven/manifest.json", 200, R"({"plugin":{"version":"9.0"},"recipes":)" + deep + "}");
    writeDataFile ("brain.json", R"({"url":"http://127.0.0.1:9","x":)" + deep + "}");
    writeDataFile ("install.json", deep);
    writeDataFile ("rulebooks/.versions.json", deep);
    if (reader == "configRead" || reader == "configWrite")
        writeDataFile ("config.json", deepConfig());

    const auto outcome = qvtest::runChildWithin ("deepInputReader", 30000, env, { "QUORVEN_BRAIN_URL" });
    EXPECT_TRUE (outcome.ok()) << reader << ": " << qvtest::describe (outcome);
    // The replies were really asked for and delivered whole.
    if (reader.rfind ("catalog", 0) == 0)
    {
        EXPECT_EQ (server.requestsTo ("/store/catalog").size(), 1u);
    }
    if (reader == "manifest")
    {
        EXPECT_EQ (server.requestsTo ("/quorven/manifest.json").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P (Readers, DeepInput, ::testing::Values (
    "catalogIpv4", "catalogIpv6", "decisionReply", "manifest", "brainJson", "installJson",
    "versionsJson", "configRead", "configWrite", "collectorRecord"));

//==============================================================================
// Special files where a settings file is expected: every reader answers at once as if the file
// were missing or damaged, and a writer leaves the thing in place. In a child with a bound: a
// reader that blocks on a FIFO would otherwise hang the suite.
QVTEST_CHILD (specialFileReaders)
{
    int wrong = 0;
    const auto check = [&] (bool ok, const char* what)
    {
        if (! ok)
        {
            std::fprintf (stderr, "%s\n", what);
            ++wrong;
        }
    };
    const auto t0 = Clock::now();
    check (ServiceConfig::read (ServiceConfig::profileUrl).empty(), "config.json was read");
    check (! ServiceConfig::write (ServiceConfig::userToken, "t"), "config.json was replaced");
    BrainClient brain;
    brain.reloadConfig();
    check (! brain.enabled, "brain.json was read");
    check (BrainClient::installId().length() == 32, "no install id");
    check (UpdateClient::loadVersions (data ("rulebooks")).isObject(), ".versions.json was read");
    const double seconds = std::chrono::duration<double> (Clock::now() - t0).count();
    check (seconds < 2.0, "the readers took more than 2 s");
    return wrong == 0 ? 0 : 1;
}

struct SpecialFile
{
    const char* name;
    std::function<void (const std::string& path)> make;
};

class SpecialFiles : public qvtest::ServiceTest, public ::testing::WithParamInterface<SpecialFile> {};

TEST_P (SpecialFiles, AreRefusedAtOnce)
{
    const auto dir = dataDir();
    ::mkdir ((dir + "/rulebooks").c_str(), 0700);
    for (const char* name : { "config.json", "brain.json", "install.json", "rulebooks/.versions.json" })
        GetParam().make (dir + "/" + name);
    const auto outcome = qvtest::runChildWithin ("specialFileReaders", 60000, {}, { "QUORVEN_BRAIN_URL" });
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
    struct stat info {};
    EXPECT_EQ (::lstat ((dir + "/config.json").c_str(), &info), 0) << "left in place";
}

INSTANTIATE_TEST_SUITE_P (Files, SpecialFiles, ::testing::Values (
    SpecialFile { "fifo", [] (const std::string& p) { ASSERT_EQ (::mkfifo (p.c_str(), 0600), 0); } },
    SpecialFile { "linkToDevZero", [] (const std::string& p) { ASSERT_EQ (::symlink ("/dev/zero", p.c_str()), 0); } },
    SpecialFile { "folder", [] (const std::string& p) { ASSERT_EQ (::mkdir (p.c_str(), 0700), 0); } },
    SpecialFile { "hundredMegabytes", [] (const std::string& p)
                  {
                      std::ofstream out (p, std::ios::binary);
                      out << R"({"profile_url":"http://127.0.0.1:9","url":"http://127.0.0.1:9","pad":")";
                      const std::string block (1 << 20, 'x');
                      for (int i = 0; i < 100; ++i)
                          out << block;
                      out << "\"}";
                  } }),
    [] (const auto& info) { return std::string (info.param.name); });

// All reads of "config.json" cost one stat per key and one parse per change of the file:
// counted in allocations (a parse of this file makes tens of thousands), not in time.
TEST_F (SpecialFiles, ConfigIsParsedOncePerChangeNotPerKey)
{
    nlohmann::ordered_json j;
    j["profile_url"] = "https://a.example";
    for (int i = 0; i < 9000; ++i)
        j["k" + std::to_string (i)] = std::string (80, 'v');
    writeDataFile ("config.json", j.dump());
    EXPECT_EQ (ServiceConfig::read (ServiceConfig::profileUrl), "https://a.example");

    if (qvtest::allocationCountingAvailable())
    {
        const qvtest::AllocationGuard guard;
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (ServiceConfig::read (ServiceConfig::profileUrl), "https://a.example");
        EXPECT_LT (guard.count(), 100 * 20) << "a parse per read makes 18,000 allocations";
    }
    // A change is seen at the next read, even within the same second and at the same size.
    j["profile_url"] = "https://b.example";
    writeDataFile ("config.json", j.dump());
    EXPECT_EQ (ServiceConfig::read (ServiceConfig::profileUrl), "https://b.example");
}

//==============================================================================
// Two processes write different keys of "config.json" 300 times each, each checking that its
// own write reads back. No write may fail, and neither process's last value may be lost.
QVTEST_CHILD (configWriter)
{
    const std::string key = std::getenv ("QV_KEY");
    int failed = 0;
    for (int i = 0; i < 300; ++i)
    {
        const auto value = key + "-" + std::to_string (i);
        if (! ServiceConfig::write (key, value) || ServiceConfig::read (key.c_str()) != value)
            ++failed;
    }
    if (failed > 0)
        std::fprintf (stderr, "%s: %d writes failed or did not read back\n", key.c_str(), failed);
    return failed == 0 ? 0 : 1;
}

TEST_F (SpecialFiles, TwoWritersNeverLoseEachOthersKeys)
{
    writeDataFile ("config.json", R"({"profile_url":"https://keep.example"})");
    const pid_t a = qvtest::startChild ("configWriter", { { "QV_KEY", "alpha" } });
    const pid_t b = qvtest::startChild ("configWriter", { { "QV_KEY", "beta" } });
    const auto outcomeA = qvtest::waitWithin (a, 120000);
    const auto outcomeB = qvtest::waitWithin (b, 120000);
    EXPECT_TRUE (outcomeA.ok()) << qvtest::describe (outcomeA);
    EXPECT_TRUE (outcomeB.ok()) << qvtest::describe (outcomeB);

    const auto final = nlohmann::json::parse (qvtest::readFile (ServiceConfig::file().getFullPathName().toStdString()));
    EXPECT_EQ (final.value ("alpha", ""), "alpha-299");
    EXPECT_EQ (final.value ("beta", ""), "beta-299");
    EXPECT_EQ (final.value ("profile_url", ""), "https://keep.example");
    // Nothing left beside it but the lock.
    for (const auto& f : juce::File (dataDir()).findChildFiles (juce::File::findFiles, false, "config.json*"))
        EXPECT_TRUE (f.getFileName() == "config.json" || f.getFileName() == "config.json.lock") << f.getFileName();
    struct stat info {};
    ASSERT_EQ (::stat (ServiceConfig::file().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}
