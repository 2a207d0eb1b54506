// The rules' readers of text others hand them (a pasted rulebook, "chains.json", a rulebook
// already in the folder) against text nested 100,000 deep, which overflowed the stack of the
// framework's reader, and a FIFO where a file belongs. Each in a bounded child.
#include "rules/ReferenceRulebook.h"
#include "rules/RulebookScorer.h"
#include "rules/SavedChains.h"

#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

namespace
{
    juce::String deepArrays()
    {
        return juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    }

    const std::map<std::string, std::function<bool()>>& readers()
    {
        static const std::map<std::string, std::function<bool()>> table {
            { "scorer", [] { return RulebookScorer::score ("{\"eq\":" + deepArrays() + "}").text == "Not a valid rulebook."; } },
            { "chains", [] { return tandel::chain::names().isEmpty(); } },
            { "reference", []
              {
                  // The book of the same name is not ours (it cannot be read): a fresh name is taken.
                  const auto saved = tandel::rules::saveReferenceRulebook ("{\"name\":\"Match\"}", "Match");
                  return saved.existsAsFile() && saved.getFileName() != tandel::rules::referenceRulebookFileName ("Match");
              } },
        };
        return table;
    }
}

QVTEST_CHILD (rulesReadHostileText)
{
    const auto it = readers().find (std::getenv ("QV_READER"));
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = it != readers().end() && it->second();
    return ok && std::chrono::steady_clock::now() - t0 < std::chrono::seconds (5) ? 0 : 1;
}

struct HostileText
{
    const char* reader;
    bool fifo;
};

void PrintTo (const HostileText& c, std::ostream* os) { *os << c.reader; }

class RulesOutsideJson : public qvtest::TempHome, public ::testing::WithParamInterface<HostileText> {};

TEST_P (RulesOutsideJson, IsRefusedWithoutACrashOrAWait)
{
    const auto& c = GetParam();
    const auto chains = tandel::chain::chainsFile();
    const auto book = juce::File (dataDir()).getChildFile ("rulebooks").getChildFile (tandel::rules::referenceRulebookFileName ("Match"));
    book.getParentDirectory().createDirectory();
    for (const auto& f : { chains, book })
    {
        if (c.fifo)
            ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (f.replaceWithText ("{\"engineer\":\"Reference Match\",\"x\":" + deepArrays() + "}"));
    }
    const auto outcome = qvtest::runChildWithin ("rulesReadHostileText", 30000, { { "QV_READER", c.reader } });
    EXPECT_TRUE (outcome.ok()) << c.reader << ": " << qvtest::describe (outcome);
}

INSTANTIATE_TEST_SUITE_P (Readers, RulesOutsideJson, ::testing::Values (
    HostileText { "scorer", false }, HostileText { "chains", false }, HostileText { "reference", false },
    HostileText { "chains", true }, HostileText { "reference", true }),
    [] (const auto& info) { return std::string (info.param.reader) + (info.param.fifo ? "Fifo" : "Deep"); });
