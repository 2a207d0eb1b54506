// The switches of "config.json" ("ixo_voice"): what a stored value reads as, and a write that
// keeps every other key, leaves the file owner-only, leaves a file that is no JSON object
// alone, and loses nothing to a second process writing another key at the same time.

#include "services/ServiceConfig.h"

#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace
{
using tandel::ServiceConfig;

struct Stored
{
    const char* json;
    bool found;
    bool value;
};

class SwitchReads : public qvtest::TempHome, public ::testing::WithParamInterface<Stored> {};

TEST_P (SwitchReads, AsTheStoredValueSays)
{
    writeDataFile ("config.json", GetParam().json);
    for (const bool before : { false, true })
    {
        bool v = before;   // untouched unless found
        EXPECT_EQ (ServiceConfig::readBool (ServiceConfig::ixoVoice, v), GetParam().found) << GetParam().json;
        EXPECT_EQ (v, GetParam().found ? GetParam().value : before) << GetParam().json;
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, SwitchReads, ::testing::Values (
    Stored { R"({"ixo_voice":false})", true, false },
    Stored { R"({"ixo_voice":true})", true, true },
    Stored { R"({"ixo_voice":0})", true, false },
    Stored { R"({"ixo_voice":2})", true, true },
    Stored { R"({"ixo_voice":"true"})", true, true },
    Stored { R"({"ixo_voice":"false"})", true, false },
    Stored { R"({"other":1})", false, true },
    Stored { R"({"ixo_voice":null})", false, false },
    Stored { R"([true])", false, true },
    Stored { R"({"ixo_voice":)", false, false }),
    [] (const auto& info) { return std::to_string (info.index); });

using SwitchWrites = qvtest::TempHome;

TEST_F (SwitchWrites, KeepEveryOtherKeyAndTheFileOwnerOnly)
{
    writeDataFile ("config.json", R"({"anthropic_api_key":"sk-keep","relay_url":"https://relay.example","n":3})");
    ASSERT_TRUE (ServiceConfig::writeBool (ServiceConfig::ixoVoice, false));
    const auto j = nlohmann::json::parse (qvtest::readFile (ServiceConfig::file().getFullPathName().toStdString()));
    EXPECT_EQ (j.value ("anthropic_api_key", ""), "sk-keep");
    EXPECT_EQ (j.value ("relay_url", ""), "https://relay.example");
    EXPECT_EQ (j.value ("n", 0), 3);
    ASSERT_TRUE (j.contains ("ixo_voice"));
    EXPECT_EQ (j["ixo_voice"], false);
    struct stat info {};
    ASSERT_EQ (::stat (ServiceConfig::file().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    bool v = true;
    EXPECT_TRUE (ServiceConfig::readBool (ServiceConfig::ixoVoice, v));
    EXPECT_FALSE (v);
}

TEST_F (SwitchWrites, StartAFileThatIsMissing)
{
    ASSERT_TRUE (ServiceConfig::writeBool (ServiceConfig::ixoVoice, true));
    const auto j = nlohmann::json::parse (qvtest::readFile (ServiceConfig::file().getFullPathName().toStdString()));
    EXPECT_EQ (j, nlohmann::json ({ { "ixo_voice", true } }));
}

TEST_F (SwitchWrites, LeaveAFileThatIsNoObjectAlone)
{
    for (const char* text : { "[1,2,3]", "{\"ixo_voice\": tru", "\"text\"" })
    {
        const auto path = writeDataFile ("config.json", text);
        EXPECT_FALSE (ServiceConfig::writeBool (ServiceConfig::ixoVoice, false)) << text;
        EXPECT_EQ (qvtest::readFile (path), text);
    }
}

QVTEST_CHILD (configSwitchWriter)
{
    int failed = 0;
    for (int i = 0; i < 300; ++i)
    {
        bool v = (i % 2) == 0;
        if (! ServiceConfig::writeBool (ServiceConfig::ixoVoice, (i % 2) == 1) || ! ServiceConfig::readBool (ServiceConfig::ixoVoice, v)
            || v != ((i % 2) == 1))
            ++failed;
    }
    return failed == 0 ? 0 : 1;
}

QVTEST_CHILD (configKeyWriter)
{
    int failed = 0;
    for (int i = 0; i < 300; ++i)
        if (! ServiceConfig::write ("relay_url", "https://r" + std::to_string (i) + ".example"))
            ++failed;
    return failed == 0 ? 0 : 1;
}

TEST_F (SwitchWrites, ASecondProcessWritingAnotherKeyLosesNothing)
{
    writeDataFile ("config.json", R"({"anthropic_api_key":"sk-keep"})");
    const pid_t a = qvtest::startChild ("configSwitchWriter", {});
    const pid_t b = qvtest::startChild ("configKeyWriter", {});
    const auto outcomeA = qvtest::waitWithin (a, 120000);
    const auto outcomeB = qvtest::waitWithin (b, 120000);
    EXPECT_TRUE (outcomeA.ok()) << qvtest::describe (outcomeA);
    EXPECT_TRUE (outcomeB.ok()) << qvtest::describe (outcomeB);
    const auto j = nlohmann::json::parse (qvtest::readFile (ServiceConfig::file().getFullPathName().toStdString()));
    EXPECT_EQ (j.value ("anthropic_api_key", ""), "sk-keep");
    EXPECT_EQ (j.value ("relay_url", ""), "https://r299.example");
    ASSERT_TRUE (j.contains ("ixo_voice"));
    EXPECT_EQ (j["ixo_voice"], true);
}

} // namespace
