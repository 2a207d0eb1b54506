// The one writer of the master's match target: shares in the file the reader takes, a stamp
// newer than the file's whatever the clock says, and the processor's own adopt going through it.

#include "processor/MatchTarget.h"
#include "processor/PluginProcessor.h"
#include "rules/JsonObjectFile.h"
#include "rules/MatchRules.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace
{

class MatchTargetWriter : public qvtest::TempHome
{
protected:
    static tandel::analysis::ReferenceProfile shares (double low, double mid, double high)
    {
        tandel::analysis::ReferenceProfile p;
        p.sub = 0.0;
        p.low = low;
        p.lowMid = 0.0;
        p.mid = mid;
        p.highMid = 0.0;
        p.high = high;
        p.air = 0.0;
        return p;
    }
    static juce::var file() { return tandel::files::readJsonObject (tandel::match::targetFile()); }
};

TEST_F (MatchTargetWriter, TheReaderTakesTheBandsItWrote)
{
    ASSERT_TRUE (tandel::match::writeTarget (true, shares (0.5, 0.3, 0.2), "Ref"));
    const auto t = tandel::rules::readMatchTarget (file());
    EXPECT_TRUE (t.enabled);
    EXPECT_TRUE (t.bandsOk);
    EXPECT_EQ (t.name, "Ref");
    EXPECT_DOUBLE_EQ ((double) file()["bands"]["low"], 0.5);
}

TEST_F (MatchTargetWriter, AStampInTheFutureOrTheSameMillisecondStillMovesOn)
{
    // A file stamped an hour ahead (the clock was set back since).
    const juce::int64 ahead = juce::Time::currentTimeMillis() + 3600000;
    writeDataFile ("match_target.json", "{\"enabled\":true,\"ts\":" + std::to_string (ahead) + "}");
    ASSERT_TRUE (tandel::match::writeTarget (false, {}, "ignored"));
    const auto first = tandel::rules::readMatchTarget (file()).ts;
    EXPECT_EQ (first, ahead + 1);
    EXPECT_EQ (file()["name"].toString(), "");
    ASSERT_TRUE (tandel::match::writeTarget (true, shares (0.2, 0.6, 0.2), "again"));
    EXPECT_EQ (tandel::rules::readMatchTarget (file()).ts, first + 1);
}

TEST_F (MatchTargetWriter, TheProcessorsAdoptWritesTheSameFile)
{
    TandelAudioProcessor processor;
    ASSERT_TRUE (processor.matchAdoptTarget (shares (0.1, 0.8, 0.1), "From panel"));
    const auto t = tandel::rules::readMatchTarget (file());
    EXPECT_TRUE (t.bandsOk);
    EXPECT_EQ (t.name, "From panel");
    EXPECT_DOUBLE_EQ ((double) file()["bands"]["mid"], 0.8);
}

} // namespace
