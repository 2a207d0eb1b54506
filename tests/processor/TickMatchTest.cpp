// The reference match on a master processor ticked by the test: which target files it adopts
// (once per "ts", never a hostile one), how its offsets slew, what the match panel's stop writes
// back while another program writes the same file, and what reaches the master's tone.

#include "tests/processor/TickFixture.h"

#include "rules/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
using qvtest::TickHarness;
using P = TandelAudioProcessor;

class TickMatch : public qvtest::TickTest
{
protected:
    P& master()
    {
        auto& p = add ("Stereo Out");
        // What the master heard: even shares, listened long enough for the offsets to act.
        p.masterBandAvg = { 0.1, 0.2, 0.3, 0.2, 0.2 };
        p.masterListenSeconds = 30.0;
        // The Master Bus chain's smoothed mid and side energies (no block runs here).
        p.matchMidEnergy.store (0.8f);
        p.matchSideEnergy.store (0.2f);
        return p;
    }

    /** A target file as another program writes it: the bands 10 dB above or below the mix's
        own high share when `highDb` says so. */
    std::string target (long long ts, bool enabled, double highDb = 0.0, const char* name = "Ref", double width = 0.5) const
    {
        const double g = std::pow (10.0, highDb / 20.0);
        return "{\"enabled\":" + std::string (enabled ? "true" : "false") + ",\"ts\":" + std::to_string (ts)
               + ",\"name\":\"" + name + "\",\"lufs\":-9.0,\"width\":" + std::to_string (width)
               + ",\"bands\":{\"sub\":0.1,\"low\":0.2,\"low_mid\":0.1,\"mid\":0.3,\"high_mid\":0.1,\"high\":"
               + std::to_string (0.2 * g) + ",\"air\":" + std::to_string (0.2 * g) + "}}";
    }

    void write (const std::string& text) { writeDataFile ("match_target.json", text); }

    static juce::var fileNow()
    {
        return tandel::JsonReader::varFromFile (P::matchTargetFile());
    }
};

TEST_F (TickMatch, TheSameTsIsAdoptedOnce)
{
    auto& p = master();
    write (target (100, true, 10.0));
    tick (p);
    ASSERT_TRUE (p.match.on);
    const double high = p.match.high;
    EXPECT_GT (high, 4.0);

    write (target (100, true, -10.0));   // same ts, other bands: not adopted
    tick (p);
    EXPECT_DOUBLE_EQ (p.match.high, high);
    EXPECT_EQ (p.matchFileReads, 2);
}

TEST_F (TickMatch, DisabledKeepsTheTargetValuesAndTheOffsetsGlideBack)
{
    auto& p = master();
    write (target (100, true, 10.0));
    tick (p, 5);
    const double high = p.match.high;
    EXPECT_NEAR (p.matchHighOffsetDb, 0.75f, 1e-4);

    write (target (200, false, -10.0));
    tick (p);
    EXPECT_FALSE (p.match.on);
    EXPECT_DOUBLE_EQ (p.match.high, high);
    EXPECT_NEAR (p.matchHighOffsetDb, 0.60f, 1e-4);
    tick (p, 4);
    EXPECT_EQ (p.matchHighOffsetDb, 0.0f);
}

TEST_F (TickMatch, ATargetTenDbBrighterReachesThreeDbInExactlyTwentyTicks)
{
    auto& p = master();
    write (target (100, true, 10.0));
    tick (p, 19);
    EXPECT_NEAR (p.matchHighOffsetDb, 2.85f, 1e-4);
    tick (p);
    EXPECT_EQ (p.matchHighOffsetDb, 3.0f);
    tick (p, 5);
    EXPECT_EQ (p.matchHighOffsetDb, 3.0f);
    // Width: target 0.5 against sqrt (0.2) = 0.447 measured: 1 + 0.053 x 1.5, in steps of 0.01.
    EXPECT_NEAR (p.matchWidthFactor.load(), 1.0 + (0.5 - std::sqrt (0.2)) * 1.5, 1e-4);
}

TEST_F (TickMatch, OffsetsWaitForEightSecondsOfListening)
{
    auto& p = master();
    p.masterListenSeconds = 7.5;
    write (target (100, true, 10.0));
    tick (p, 3);
    EXPECT_TRUE (p.match.on);
    EXPECT_EQ (p.matchHighOffsetDb, 0.0f);
}

TEST_F (TickMatch, AFileWithoutBandsIsNeverAdoptedThoughItsTsIsRemembered)
{
    auto& p = master();
    write (R"({"enabled":true,"ts":300,"name":"x"})");
    tick (p);
    EXPECT_FALSE (p.match.on);
    EXPECT_EQ (p.match.ts, 300.0);
    write (target (300, true, 10.0));
    tick (p);
    EXPECT_FALSE (p.match.on);
}

struct HostileFile
{
    const char* name;
    std::string text;
};

class TickMatchHostile : public TickMatch, public ::testing::WithParamInterface<HostileFile>
{
};

TEST_P (TickMatchHostile, LeavesTheMasterUnchanged)
{
    auto& p = master();
    write (target (100, true, 6.0));
    tick (p, 3);
    const auto before = p.match;
    const float offset = p.matchHighOffsetDb;

    write (GetParam().text);
    tick (p);
    EXPECT_EQ (p.match.on, before.on);
    EXPECT_DOUBLE_EQ (p.match.high, before.high);
    EXPECT_DOUBLE_EQ (p.match.low, before.low);
    EXPECT_TRUE (std::isfinite (p.matchHighOffsetDb));
    EXPECT_NEAR (p.matchHighOffsetDb, offset + 0.15f, 1e-4);   // still gliding toward the good target
    EXPECT_TRUE (std::isfinite (p.matchWidthFactor.load()));
}

INSTANTIATE_TEST_SUITE_P (
    Files, TickMatchHostile,
    ::testing::Values (
        HostileFile { "negative", R"({"enabled":true,"ts":200,"bands":{"sub":-5,"low":-5,"mid":0.3,"high":0.2,"air":0.2}})" },
        HostileFile { "NaNText", R"({"enabled":true,"ts":200,"bands":{"sub":NaN,"low":0.2,"mid":0.3,"high":0.2,"air":0.2}})" },
        HostileFile { "NaNString", R"({"enabled":true,"ts":200,"bands":{"sub":"NaN","low":0.2,"mid":0.3,"high":0.2,"air":0.2}})" },
        HostileFile { "Huge", R"({"enabled":true,"ts":200,"bands":{"sub":1e308,"low":1e308,"mid":0.3,"high":0.2,"air":0.2}})" },
        HostileFile { "Overflow", R"({"enabled":true,"ts":200,"bands":{"high":1e400}})" },
        HostileFile { "TwoMiB", std::string (R"({"enabled":true,"ts":200,"pad":")") + std::string (2u << 20, 'x')
                                    + R"(","bands":{"sub":0.5,"low":0.5,"mid":0.001,"high":0.001,"air":0.001}})" },
        HostileFile { "NotJson", "\x01\x02garbage{" },
        HostileFile { "Array", "[1,2,3]" },
        HostileFile { "Deep", std::string (5000, '[') }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (TickMatch, TwoWritesWithinOneSecondAreBothSeen)
{
    auto& p = master();
    write (target (100, true, 10.0));
    tick (p);
    ASSERT_TRUE (p.match.on);
    juce::Thread::sleep (100);
    write (target (101, false, 10.0));
    tick (p);
    EXPECT_FALSE (p.match.on);
    EXPECT_EQ (p.match.ts, 101.0);
}

TEST_F (TickMatch, ADeletedFileClearsTheObjectButKeepsTheTarget)
{
    auto& p = master();
    write (target (100, true, 10.0));
    tick (p);
    ASSERT_TRUE (P::matchTargetFile().deleteFile());
    tick (p);
    EXPECT_FALSE (p.matchReport().targetPresent);
    EXPECT_TRUE (p.match.on);
    EXPECT_FALSE (p.matchSetEnabled (false));
    EXPECT_FALSE (P::matchTargetFile().exists());
}

TEST_F (TickMatch, ASpecialFileWhereTheTargetBelongsIsNoTargetAndNeverBlocks)
{
    auto& p = master();
    write (target (100, true, 10.0));
    tick (p);
    ASSERT_TRUE (p.matchReport().targetPresent);
    const auto file = P::matchTargetFile();
    const auto path = file.getFullPathName().toStdString();
    // A FIFO nobody writes to (an open that blocked would hang the tick), a link to
    // /dev/zero (endless), a link loop, a folder.
    for (int kind = 0; kind < 4; ++kind)
    {
        ASSERT_TRUE (file.deleteRecursively());
        if (kind == 0)
            ASSERT_EQ (mkfifo (path.c_str(), 0600), 0);
        else if (kind == 1)
            ASSERT_EQ (symlink ("/dev/zero", path.c_str()), 0);
        else if (kind == 2)
            ASSERT_EQ (symlink (path.c_str(), path.c_str()), 0);
        else
            ASSERT_TRUE (file.createDirectory());
        tick (p);
        EXPECT_FALSE (p.matchReport().targetPresent) << kind;
        EXPECT_TRUE (p.match.on) << kind;   // the adopted target stays
        EXPECT_TRUE (std::isfinite (p.matchHighOffsetDb));
    }
    ASSERT_TRUE (file.deleteRecursively());
}

TEST_F (TickMatch, StopWithNoFileReadWritesNothing)
{
    auto& p = master();
    EXPECT_FALSE (p.matchSetEnabled (false));
    EXPECT_FALSE (P::matchTargetFile().exists());
}

TEST_F (TickMatch, ANewerTargetAnotherProcessWroteSurvivesTheStop)
{
    auto& p = master();
    write (target (100, true, 10.0, "Old"));
    tick (p);
    ASSERT_TRUE (p.match.on);

    // Another process replaces the file with a newer target (the poll has not seen it).
    const auto newer = target (5'000'000'000'000LL, true, -10.0, "Newer");
    const auto path = P::matchTargetFile().getFullPathName();
    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { "/bin/sh", "-c", "printf '%s' \"$0\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
                                                  juce::String (newer), path }));
    ASSERT_TRUE (other.waitForProcessToFinish (10000));
    ASSERT_EQ (other.getExitCode(), 0u);

    ASSERT_TRUE (p.matchSetEnabled (false));
    const auto file = fileNow();
    EXPECT_EQ (file.getProperty ("name", {}).toString(), "Newer");
    EXPECT_FALSE ((bool) file.getProperty ("enabled", true));
    EXPECT_GT ((juce::int64) file.getProperty ("ts", 0), 5'000'000'000'000LL);   // newer than what it replaced
    // The stop is adopted by the next poll: the match stops, the old target's values stay.
    const double high = p.match.high;
    tick (p);
    EXPECT_FALSE (p.match.on);
    EXPECT_DOUBLE_EQ (p.match.high, high);
    // The file is indented JSON with CR LF line ends.
    const auto text = P::matchTargetFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
}

TEST_F (TickMatch, AFailedWriteIsReported)
{
    auto& p = master();
    write (target (100, true, 10.0));
    tick (p);
    // The file becomes a folder: nothing can replace it.
    ASSERT_TRUE (P::matchTargetFile().deleteFile());
    ASSERT_TRUE (P::matchTargetFile().createDirectory());
    EXPECT_FALSE (p.matchSetEnabled (false));
    EXPECT_FALSE (p.matchAdoptTarget ({}, "x"));
}

TEST_F (TickMatch, AnAdoptedProfileIsReadBackAsATarget)
{
    auto& p = master();
    tandel::analysis::ReferenceProfile profile;
    profile.sub = 0.1;
    profile.low = 0.2;
    profile.mid = 0.3;
    profile.high = 0.2;
    profile.air = 0.2;
    profile.lufs = -8.5;
    profile.widthRatio = 0.6;
    profile.crestDb = 9.0;
    ASSERT_TRUE (p.matchAdoptTarget (profile, "Bright \"mix\""));
    tick (p);
    EXPECT_TRUE (p.match.on);
    EXPECT_EQ (p.match.name, "Bright \"mix\"");
    EXPECT_DOUBLE_EQ (p.match.lufs, -8.5);
    EXPECT_DOUBLE_EQ (p.match.width, 0.6);
    EXPECT_DOUBLE_EQ (p.match.crest, 9.0);
    const auto r = p.matchReport();
    EXPECT_TRUE (r.targetPresent);
    EXPECT_TRUE (r.active);
    EXPECT_EQ (r.measuredLufs, -70.0);
    EXPECT_NEAR (r.measuredWidth, std::sqrt (0.2), 1e-9);
    // A second adoption in the same millisecond still carries a newer ts.
    ASSERT_TRUE (p.matchAdoptTarget (profile, "Again"));
    tick (p);
    EXPECT_EQ (p.match.name, "Again");
}

TEST_F (TickMatch, AStripNeverPollsTheFile)
{
    auto& strip = add ("Lead Vox");
    write (target (100, true, 10.0));
    tick (strip, 3);
    EXPECT_EQ (strip.matchFileReads, 0);
    EXPECT_FALSE (strip.match.on);
}

TEST_F (TickMatch, TheTiltReachesTheMastersToneWithTheToneSwitch)
{
    writeDataFile ("rulebooks/eng.json", R"({"name":"Eng"})");
    auto& p = master();
    ASSERT_TRUE (p.setStyle ("eng", false));
    TickHarness::set (p, "autoEq", 1.0f);
    write (target (100, true, 10.0));
    for (int i = 0; i < 4; ++i)   // +0.6 dB; a silent master makes no decision
    {
        TickHarness::feedTone (p);
        tick (p);
    }
    auto airAt7k = [&p]
    {
        const juce::SpinLock::ScopedLockType l (p.decisionLock);
        for (const auto& b : p.masterShownBands)
            if (b.kind == "air" && b.freqHz == 7000.0)
                return b.gainDb;
        return 0.0;
    };
    EXPECT_NEAR (airAt7k(), 0.6, 1e-4);
    p.matchToneOn.store (false);
    TickHarness::feedTone (p);
    tick (p);
    EXPECT_EQ (airAt7k(), 0.0);
}

} // namespace
