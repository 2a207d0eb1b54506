// The mix bounce with pass-through strips: the file against sox's sum of the stems (nothing of
// the engine's own arithmetic), impulses landing on one sample whatever the lane's rate,
// channels, latency or bus, the exact length, cancelling, and an old file that a failed bounce
// must leave alone.

#include "StudioFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace
{

using qvtest::StudioTest;
using tandel::StudioEngine;

class StudioBounce : public StudioTest
{
protected:
    /** The largest difference between two stereo files' first frames, dBFS. */
    static double differenceDb (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
    {
        const size_t frames = std::min (a[0].size(), b[0].size());
        double peak = 0.0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < frames; ++i)
                peak = std::max (peak, std::abs ((double) a[std::min (c, a.size() - 1)][i] - (double) b[std::min (c, b.size() - 1)][i]));
        return 20.0 * std::log10 (std::max (peak, 1e-12));
    }

    bool bounce (const juce::File& out, double tail, juce::String* why = nullptr)
    {
        return engine->bounceTo (out, tail, why);
    }
};

TEST_F (StudioBounce, NullsAgainstSoxSumOfTheStems)
{
    // Three stems at the engine rate, 32-bit float, on lanes of latency 0, 300 and 4096.
    const size_t n = 48000 * 3;
    const auto a = stem ("Bass DI.wav", { noise (n, 1) }, 48000.0, 32);
    const auto b = stem ("Keys.wav", { noise (n, 2), noise (n, 3) }, 48000.0, 32);
    const auto c = stem ("Lead Vox.wav", { noise (n, 4), noise (n, 5) }, 48000.0, 32);
    useFakes ({ 0, 300, 4096, 0 });
    ASSERT_EQ (load(), 3);
    engine->prepare (48000.0, 512);
    const auto out = juce::File (home()).getChildFile ("bounce.wav");
    juce::String why;
    ASSERT_TRUE (bounce (out, 1.0, &why)) << why;

    // The mono stem plays on both sides: sox makes it two channels first, then sums at unity.
    const auto a2 = home() + "/bass-stereo.wav";
    const auto up = "sox '" + a + "' -e floating-point -b 32 '" + a2 + "' remix 1 1";
    ASSERT_EQ (std::system (up.c_str()), 0) << up;
    const auto sum = home() + "/sox-sum.wav";
    const auto cmd = "sox -m -v 1 '" + a2 + "' -v 1 '" + b + "' -v 1 '" + c + "' -e floating-point -b 32 '" + sum + "'";
    ASSERT_EQ (std::system (cmd.c_str()), 0) << cmd;
    double rate = 0;
    const auto mine = qvtest::readWav (out.getFullPathName().toStdString(), &rate);
    const auto ref = qvtest::readWav (sum);
    ASSERT_EQ (mine.size(), 2u);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (mine[0].size(), (size_t) (4 * 48000)) << "song plus tail, exactly";
    EXPECT_LE (differenceDb (mine, ref), -120.0);
}

struct ImpulseLane
{
    double rate;
    int channels;
    int latency;
    bool onBus;
};

class ImpulseAlignment : public StudioBounce, public ::testing::WithParamInterface<ImpulseLane>
{
};

// An impulse at 1.000 s of its file lands on sample 48000 of the bounce (48 kHz), measured as
// the centre of the interpolated peak (parabola through the three largest samples).
TEST_P (ImpulseAlignment, LandsOnOneSample)
{
    const auto lane = GetParam();
    const size_t frames = (size_t) (lane.rate * 2.0);
    std::vector<std::vector<float>> ch ((size_t) lane.channels, std::vector<float> (frames, 0.0f));
    for (auto& c : ch)
        c[(size_t) lane.rate] = 0.5f;
    stem ("Imp.wav", ch, lane.rate, 32);
    // A second lane with the longest latency, so the impulse's lane is compensated.
    stem ("Other.wav", { std::vector<float> (96000, 0.0f) }, 48000.0, 32);
    useFakes ({ lane.latency, 4096, 0, 128 });   // lanes in load order, then master, then the bus
    ASSERT_EQ (load(), 2);
    if (lane.onBus)
    {
        engine->busDefs[1].exists = true;
        engine->busProcs[1] = engine->makeProcessor();
        engine->busCount.store (1);
        for (auto& s : engine->stems)
            if (s->name == "Imp")
                s->bus.store (1);
    }
    engine->prepare (48000.0, 512);
    const auto out = juce::File (home()).getChildFile ("imp.wav");
    juce::String why;
    ASSERT_TRUE (bounce (out, 0.0, &why)) << why;
    const auto got = qvtest::readWav (out.getFullPathName().toStdString());
    ASSERT_EQ (got[0].size(), 96000u);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto& s = got[c];
        size_t at = 0;
        for (size_t i = 1; i < s.size(); ++i)
            if (std::abs (s[i]) > std::abs (s[at]))
                at = i;
        ASSERT_GT (at, 0u);
        const double y0 = s[at - 1], y1 = s[at], y2 = s[at + 1];
        const double centre = (double) at + 0.5 * (y0 - y2) / (y0 - 2.0 * y1 + y2);
        EXPECT_NEAR (centre, 48000.0, 0.5) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesChannelsLatencies, ImpulseAlignment,
                          ::testing::Values (ImpulseLane { 48000.0, 1, 0, false }, ImpulseLane { 48000.0, 2, 300, false },
                                             ImpulseLane { 44100.0, 1, 4096, false }, ImpulseLane { 44100.0, 2, 0, false },
                                             ImpulseLane { 44100.0, 2, 300, true }, ImpulseLane { 48000.0, 1, 0, true }));

TEST_F (StudioBounce, TwoSecondSongWithTwoSecondTailHoldsExactlyFourSeconds)
{
    stem ("Kick In.wav", { noise (96000, 7) }, 48000.0);
    useFakes ({ 0, 0 });
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    const auto out = juce::File (home()).getChildFile ("four.wav");
    ASSERT_TRUE (bounce (out, 2.0));
    const auto soxi = juce::File (home()).getChildFile ("soxi.txt");
    const auto cmd = "soxi -s '" + out.getFullPathName().toStdString() + "' > '" + soxi.getFullPathName().toStdString() + "'";
    ASSERT_EQ (std::system (cmd.c_str()), 0);
    EXPECT_EQ (soxi.loadFileAsString().trim().getLargeIntValue(), 192000);
    const auto bitsCmd = "soxi -b '" + out.getFullPathName().toStdString() + "' > '" + soxi.getFullPathName().toStdString() + "'";
    ASSERT_EQ (std::system (bitsCmd.c_str()), 0);
    EXPECT_EQ (soxi.loadFileAsString().trim().getIntValue(), 24);
}

TEST_F (StudioBounce, CancelLeavesTheOldFileAndNoSibling)
{
    stem ("Kick In.wav", { noise (96000, 7) }, 48000.0);
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    const auto out = juce::File (home()).getChildFile ("Bounces").getChildFile ("keep.wav");
    out.getParentDirectory().createDirectory();
    ASSERT_TRUE (out.replaceWithText ("the old mix"));
    for (int phase : { 0, 1 })
    {
        engine->bounceProgress = [this, phase] (int p, double, double) { if (p == phase) engine->cancelBounce.store (true); };
        juce::String why;
        EXPECT_FALSE (bounce (out, 1.0, &why));
        EXPECT_TRUE (why.contains ("cancelled")) << why;
        EXPECT_EQ (out.loadFileAsString(), "the old mix");
        EXPECT_EQ (out.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
            << "nothing but the old file in its folder (phase " << phase << ")";
    }
}

TEST_F (StudioBounce, AStemThatChangesDuringTheBounceFailsIt)
{
    const auto path = stem ("Kick In.wav", { noise (96000, 7) }, 48000.0);
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    const auto out = juce::File (home()).getChildFile ("changed.wav");
    bool replaced = false;
    engine->bounceProgress = [&] (int p, double, double)
    {
        if (p == 1 && ! replaced)
        {
            replaced = true;
            juce::File (path).deleteFile();
        }
    };
    juce::String why;
    EXPECT_FALSE (bounce (out, 0.5, &why));
    EXPECT_TRUE (why.contains ("Kick In.wav")) << why;
    EXPECT_FALSE (out.exists());
}

TEST_F (StudioBounce, NextBounceFileCountsFromOne)
{
    const auto dir = juce::File (home()).getChildFile ("Song - QUORVEN");
    dir.getChildFile ("Bounces").createDirectory();
    writeDataFile ("x", "x");
    ASSERT_TRUE (qvtest::writeWav (dir.getChildFile ("Kick.wav").getFullPathName().toStdString(), { noise (4800, 1) }, 48000.0));
    juce::String note;
    ASSERT_EQ (engine->loadFolder (dir, note), 1);
    EXPECT_EQ (engine->nextBounceFile().getFileName(), "Song mix 1.wav");
    dir.getChildFile ("Bounces").getChildFile ("Song mix 1.wav").replaceWithText ("x");
    EXPECT_EQ (engine->nextBounceFile().getFileName(), "Song mix 2.wav");
    EXPECT_EQ (engine->nextBounceFile().getParentDirectory(), dir.getChildFile ("Bounces"));
}

// A folder (or a link to one) holding a bounce's number would make every bounce to the next
// bounce file fail at its rename: the number is passed over, as a file's is.
TEST_F (StudioBounce, NextBounceFilePassesOverFoldersOfItsName)
{
    const auto dir = juce::File (home()).getChildFile ("Song - QUORVEN");
    ASSERT_TRUE (dir.getChildFile ("Bounces").createDirectory());
    ASSERT_TRUE (qvtest::writeWav (dir.getChildFile ("Kick.wav").getFullPathName().toStdString(), { noise (4800, 1) }, 48000.0));
    juce::String note;
    ASSERT_EQ (engine->loadFolder (dir, note), 1);
    engine->prepare (48000.0, 512);
    ASSERT_TRUE (dir.getChildFile ("Bounces").getChildFile ("Song mix 1.wav").createDirectory());
    ASSERT_TRUE (juce::File (home()).createSymbolicLink (dir.getChildFile ("Bounces").getChildFile ("Song mix 2.wav"), true));
    const auto next = engine->nextBounceFile();
    EXPECT_EQ (next.getFileName(), "Song mix 3.wav");
    juce::String why;
    EXPECT_TRUE (bounce (next, 0.0, &why)) << why;
}

/** A sample a float stem may hold that no recording can: what it does to the rest of the song. */
struct WildSample
{
    const char* label;
    float value;
};

class WildSamples : public StudioBounce, public ::testing::WithParamInterface<WildSample>
{
protected:
    /** Bounces a 3 s 220 Hz tone, 32-bit float, through real strips; `wild` at a crest just after 1 s when set. */
    std::vector<std::vector<float>> bounceTone (const char* name, bool wild)
    {
        std::vector<float> tone (48000 * 3);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / 48000.0);
        if (wild)
            tone[48000 + 55] = GetParam().value;   // a crest of the tone
        juce::File (stemsDir).deleteRecursively();
        juce::File (stemsDir).createDirectory();
        stem ("Keys.wav", { tone }, 48000.0, 32);
        engine = std::make_unique<StudioEngine>();   // the real strips
        engine->poolWorkers = 0;
        EXPECT_EQ (load(), 1);
        engine->prepare (48000.0, 512);
        const auto out = juce::File (home()).getChildFile (name);
        juce::String why;
        EXPECT_TRUE (bounce (out, 0.5, &why)) << why;
        return qvtest::readWav (out.getFullPathName().toStdString());
    }

    static double rmsDb (const std::vector<float>& x, size_t from, size_t to)
    {
        double e = 0.0;
        for (size_t i = from; i < to && i < x.size(); ++i)
            e += (double) x[i] * x[i];
        return 10.0 * std::log10 (std::max (e / (double) std::max<size_t> (1, to - from), 1e-30));
    }
};

// One sample that is not a number, infinite or beyond any level a file means costs that sample,
// not the song: the strips' filters hold what they were fed, so it would otherwise sound (or fall
// silent) from there to the end, through the master into the whole mix.
TEST_P (WildSamples, CostOnlyThemselvesThroughRealStrips)
{
    const auto clean = bounceTone ("clean.wav", false);
    const auto hit = bounceTone ("hit.wav", true);
    ASSERT_EQ (clean.size(), 2u);
    ASSERT_EQ (hit.size(), 2u);
    ASSERT_EQ (clean[0].size(), hit[0].size());
    // The last second of the song, well after the sample: as loud as without it.
    for (size_t c = 0; c < 2; ++c)
    {
        const double a = rmsDb (clean[c], 48000 * 2, 48000 * 3), b = rmsDb (hit[c], 48000 * 2, 48000 * 3);
        EXPECT_GT (a, -40.0) << "the clean bounce sounds";
        EXPECT_NEAR (b, a, 1.0) << GetParam().label << ", channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (Values, WildSamples,
                          ::testing::Values (WildSample { "NaN", std::numeric_limits<float>::quiet_NaN() },
                                             WildSample { "PlusInf", std::numeric_limits<float>::infinity() },
                                             WildSample { "MinusInf", -std::numeric_limits<float>::infinity() },
                                             WildSample { "HugeFinite", 3.0e38f }),
                          [] (const ::testing::TestParamInfo<WildSample>& info) { return std::string (info.param.label); });

/** A bounce asked for somewhere awkward, or with a tail no one means. `setUp` makes the target
    (and whatever stands there) and returns it; `check` looks at what is left afterwards. */
struct BounceTarget
{
    const char* label;
    std::function<juce::File (const juce::File& home, const juce::File& stem)> setUp;
    double tail;
    bool succeeds;
    const char* errorHolds;   ///< words the error must hold when it fails
    std::function<void (const juce::File& target, const juce::File& stem)> check;
};

class BounceTargets : public StudioBounce, public ::testing::WithParamInterface<BounceTarget>
{
};

/** Every file below `dir` whose name holds ".writing-". */
int writingSiblingsBelow (const juce::File& dir)
{
    int n = 0;
    for (const auto& e : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFiles))
        n += e.getFile().getFileName().contains (".writing-") ? 1 : 0;
    return n;
}

// Each either writes the whole song (plus its tail) under the name asked for, or fails with a
// clear sentence, bounded in time, leaving whatever stood there and no sibling behind.
TEST_P (BounceTargets, WriteWholeOrFailClearly)
{
    const auto& c = GetParam();
    const auto stemFile = juce::File (stem ("Kick In.wav", { noise (48000, 7) }, 48000.0));
    ASSERT_EQ (load(), 1);
    engine->prepare (48000.0, 512);
    juce::MemoryBlock stemBytes;
    ASSERT_TRUE (stemFile.loadFileAsData (stemBytes));
    const auto top = juce::File (home());
    const auto target = c.setUp (top.getChildFile ("out"), stemFile);
    // A bounce that would run for ever is stopped after 100 s of audio: the test then fails.
    long blocks = 0;
    engine->bounceProgress = [&] (int, double, double)
    {
        if (++blocks > 48000 / 512 * 100)
            engine->cancelBounce.store (true);
    };
    juce::String why;
    const bool ok = bounce (target, c.tail, &why);
    EXPECT_EQ (ok, c.succeeds) << why;
    if (! c.succeeds)
    {
        EXPECT_TRUE (why.contains (c.errorHolds)) << "error: " << why;
    }
    juce::MemoryBlock after;
    EXPECT_TRUE (stemFile.loadFileAsData (after));
    EXPECT_EQ (after, stemBytes) << "the stem is never touched";
    EXPECT_EQ (writingSiblingsBelow (top), 0) << "no sibling left behind";
    if (c.check)
        c.check (target, stemFile);
    // The engine bounces as before afterwards.
    engine->bounceProgress = nullptr;
    EXPECT_TRUE (bounce (top.getChildFile ("after.wav"), 0.0));
}

/** Frames in a WAV file, by soxi. */
std::int64_t soxiFrames (const juce::File& f)
{
    const auto txt = f.getSiblingFile ("soxi.txt");
    const auto cmd = "soxi -s '" + f.getFullPathName().toStdString() + "' > '" + txt.getFullPathName().toStdString() + "' 2>/dev/null";
    if (std::system (cmd.c_str()) != 0)
        return -1;
    return txt.loadFileAsString().trim().getLargeIntValue();
}

INSTANTIATE_TEST_SUITE_P (
    Hostile, BounceTargets,
    ::testing::Values (
        BounceTarget { "TailOf1e300", [] (const juce::File& d, const juce::File&) { return d.getChildFile ("a.wav"); }, 1e300, false, "tail",
                       [] (const juce::File& t, const juce::File&) { EXPECT_FALSE (t.exists()); } },
        BounceTarget { "TailOfHundredsOfYears", [] (const juce::File& d, const juce::File&) { return d.getChildFile ("a.wav"); }, 1e10, false,
                       "tail", [] (const juce::File& t, const juce::File&) { EXPECT_FALSE (t.exists()); } },
        BounceTarget { "TailNaNIsNone", [] (const juce::File& d, const juce::File&) { return d.getChildFile ("a.wav"); },
                       std::numeric_limits<double>::quiet_NaN(), true, "", [] (const juce::File& t, const juce::File&) { EXPECT_EQ (soxiFrames (t), 48000); } },
        BounceTarget { "NegativeTailIsNone", [] (const juce::File& d, const juce::File&) { return d.getChildFile ("a.wav"); }, -3.0, true, "",
                       [] (const juce::File& t, const juce::File&) { EXPECT_EQ (soxiFrames (t), 48000); } },
        BounceTarget { "TailOfAMinute", [] (const juce::File& d, const juce::File&) { return d.getChildFile ("a.wav"); }, 60.0, true, "",
                       [] (const juce::File& t, const juce::File&) { EXPECT_EQ (soxiFrames (t), 61 * 48000); } },
        BounceTarget { "FoldersMissingTwoDeep",
                       [] (const juce::File& d, const juce::File&) { return d.getChildFile ("x").getChildFile ("y").getChildFile ("a.wav"); }, 0.0, true,
                       "", [] (const juce::File& t, const juce::File&) { EXPECT_EQ (soxiFrames (t), 48000); } },
        BounceTarget { "AnExistingFolder",
                       [] (const juce::File& d, const juce::File&)
                       {
                           d.getChildFile ("a.wav").createDirectory();
                           d.getChildFile ("a.wav").getChildFile ("inside.txt").replaceWithText ("kept");
                           return d.getChildFile ("a.wav");
                       },
                       0.0, false, "a.wav",
                       [] (const juce::File& t, const juce::File&) { EXPECT_EQ (t.getChildFile ("inside.txt").loadFileAsString(), "kept"); } },
        BounceTarget { "ParentIsAFile",
                       [] (const juce::File& d, const juce::File&)
                       {
                           d.createDirectory();
                           d.getChildFile ("plain").replaceWithText ("a file, not a folder");
                           return d.getChildFile ("plain").getChildFile ("a.wav");
                       },
                       0.0, false, "folder",
                       [] (const juce::File& t, const juce::File&) { EXPECT_EQ (t.getParentDirectory().loadFileAsString(), "a file, not a folder"); } },
        BounceTarget { "NameOf250Bytes",
                       [] (const juce::File& d, const juce::File&) { return d.getChildFile (juce::String::repeatedString ("n", 246) + ".wav"); }, 0.0, true,
                       "", [] (const juce::File& t, const juce::File&) { EXPECT_EQ (soxiFrames (t), 48000); } },
        BounceTarget { "NameOf250BytesInUnicode",
                       [] (const juce::File& d, const juce::File&)
                       {
                           return d.getChildFile (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xbc"), 123) + ".wav");
                       },
                       0.0, true, "", [] (const juce::File& t, const juce::File&) { EXPECT_EQ (soxiFrames (t), 48000); } },
        BounceTarget { "TheLanesOwnStem", [] (const juce::File&, const juce::File& stem) { return stem; }, 0.0, false, "stem", nullptr },
        BounceTarget { "ALinkToTheLanesStem",
                       [] (const juce::File& d, const juce::File& stem)
                       {
                           d.createDirectory();
                           stem.createSymbolicLink (d.getChildFile ("link.wav"), true);
                           return d.getChildFile ("link.wav");
                       },
                       0.0, true, "",
                       [] (const juce::File& t, const juce::File&)
                       {
                           EXPECT_FALSE (t.isSymbolicLink()) << "the link is replaced, never written through";
                           EXPECT_EQ (soxiFrames (t), 48000);
                       } },
        BounceTarget { "AFifo",
                       [] (const juce::File& d, const juce::File&)
                       {
                           d.createDirectory();
                           ::mkfifo (d.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0644);
                           return d.getChildFile ("pipe.wav");
                       },
                       0.0, true, "", [] (const juce::File& t, const juce::File&) { EXPECT_EQ (soxiFrames (t), 48000); } }),
    [] (const ::testing::TestParamInfo<BounceTarget>& info) { return std::string (info.param.label); });

} // namespace
