// The stems bounce with pass-through strips: the file names (a hidden or overlong name must not
// lose a stem), one file per playing lane and the mutes left as they were, the mixed stems
// summed by sox against the unmastered mix, every file the song's length (soxi), the numbered
// folders, a cancel in the second stem, and the mutes back after an exception.

#include "StudioFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace
{

using qvtest::StudioTest;
using tandel::StudioEngine;

struct NameCase
{
    const char* label;
    std::string laneName;
    int lane;
    std::vector<std::string> already;   ///< files already in the folder
    std::string expected;
};

class StemFileNames : public StudioTest, public ::testing::WithParamInterface<NameCase>
{
};

TEST_P (StemFileNames, CleanedAndFree)
{
    const auto& c = GetParam();
    const auto dir = juce::File (home()).getChildFile ("stems");
    ASSERT_TRUE (dir.createDirectory());
    for (const auto& f : c.already)
        ASSERT_TRUE (dir.getChildFile (f).replaceWithText ("x"));
    const auto got = StudioEngine::stemFileIn (dir, juce::String::fromUTF8 (c.laneName.c_str()), c.lane);
    EXPECT_EQ (got.getFileName().toStdString(), c.expected);
    EXPECT_EQ (got.getParentDirectory(), dir);
    // The name can be made: what a bounce writes under it is seen by a directory listing.
    ASSERT_TRUE (got.replaceWithText ("y"));
    EXPECT_TRUE (dir.findChildFiles (juce::File::findFiles, false, "*").contains (got));
}

INSTANTIATE_TEST_SUITE_P (
    Cases, StemFileNames,
    ::testing::Values (NameCase { "SlashAndHashGo", "Kick/In #1", 0, {}, "KickIn 1.wav" },
                       NameCase { "NothingAllowedLeft", "#\xc3\xa4\xc3\xb6!", 2, {}, "stem 3.wav" },
                       NameCase { "SecondGtr", "Gtr", 1, { "Gtr.wav" }, "Gtr 2.wav" },
                       NameCase { "ThirdGtr", "Gtr", 1, { "Gtr.wav", "Gtr 2.wav" }, "Gtr 3.wav" },
                       NameCase { "LeadingDotsWouldHideIt", "..Bass", 0, {}, "Bass.wav" },
                       NameCase { "OnlyDots", "...", 4, {}, "stem 5.wav" },
                       NameCase { "UmlautsDropped", "Gesang S\xc3\xbc\xc3\x9f", 0, {}, "Gesang S.wav" },
                       NameCase { "LongNameCutToAHundred", std::string (300, 'a'), 0, {}, std::string (100, 'a') + ".wav" },
                       NameCase { "ClimbsOut", "../x", 0, {}, "x.wav" },
                       NameCase { "FolderPart", "a/b", 0, {}, "ab.wav" },
                       NameCase { "Empty", "", 0, {}, "stem 1.wav" },
                       NameCase { "Dot", ".", 1, {}, "stem 2.wav" },
                       NameCase { "LeadingDash", "-rf", 0, {}, "-rf.wav" },
                       NameCase { "NewlineAndTab", "Vox\nTake\t2", 0, {}, "VoxTake2.wav" },
                       NameCase { "SpacesOnly", "   ", 6, {}, "stem 7.wav" },
                       NameCase { "DotsAfterSpaces", " . .Bass", 0, {}, "Bass.wav" }),
    [] (const ::testing::TestParamInfo<NameCase>& info) { return std::string (info.param.label); });

class StudioStemsBounce : public StudioTest
{
protected:
    static constexpr size_t kFrames = 48000 * 2;

    /** Four stems; the master, the lanes and a bus of different latencies. */
    void loadFour()
    {
        stem ("Kick In.wav", { noise (kFrames, 11) }, 48000.0, 32);
        stem ("Snare Top.wav", { noise (kFrames, 12), noise (kFrames, 13) }, 48000.0, 32);
        stem ("Keys.wav", { noise (kFrames, 14), noise (kFrames, 15) }, 48000.0, 32);
        stem ("Lead Vox.wav", { noise (kFrames, 16) }, 48000.0, 32);
        useFakes ({ 0, 300, 64, 4096, 17, 700 });   // four lanes, the master, then the drum bus
        ASSERT_EQ (load(), 4);
        engine->prepare (48000.0, 512);
    }

    static std::int64_t soxiFrames (const juce::File& f, const juce::File& scratch)
    {
        const auto cmd = "soxi -s '" + f.getFullPathName().toStdString() + "' > '" + scratch.getFullPathName().toStdString() + "'";
        if (std::system (cmd.c_str()) != 0)
            return -1;
        return scratch.loadFileAsString().trim().getLargeIntValue();
    }

    std::vector<bool> mutes() const
    {
        std::vector<bool> m;
        for (auto& s : engine->stems)
            m.push_back (s->muted.load());
        return m;
    }
};

TEST_F (StudioStemsBounce, OneFilePerPlayingLaneAndTheMutesStay)
{
    loadFour();
    engine->stems[(size_t) laneNamed ("Keys")]->muted.store (true);
    const auto before = mutes();
    const auto dir = engine->nextStemsFolder (true);
    juce::StringArray written;
    EXPECT_EQ (engine->bounceStemsIndividually (dir, true, written, 0.5), 3);
    written.sort (true);
    EXPECT_EQ (written.joinIntoString ("|"), "Kick In.wav|Lead Vox.wav|Snare Top.wav");
    EXPECT_EQ (mutes(), before);
    EXPECT_FALSE (engine->skipMaster);
    const auto scratch = juce::File (home()).getChildFile ("soxi.txt");
    for (const auto& name : written)
        EXPECT_EQ (soxiFrames (dir.getChildFile (name), scratch), (std::int64_t) (2.5 * 48000)) << name;
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, "*").size(), 3) << "no siblings left behind";
}

// The mixed stems (no master) added up by sox equal the unmastered mix: each lane went through
// its own strip, its bus and its alignment exactly as in the mix.
TEST_F (StudioStemsBounce, MixedStemsSumToTheUnmasteredMix)
{
    loadFour();
    engine->setStemBus (laneNamed ("Kick In"), 1);
    engine->setStemBus (laneNamed ("Snare Top"), 1);
    const auto dir = engine->nextStemsFolder (false);
    EXPECT_TRUE (dir.getFileName() == "mixed stems 1");
    juce::StringArray written;
    ASSERT_EQ (engine->bounceStemsIndividually (dir, false, written, 0.25), 4);

    engine->skipMaster = true;
    const auto mix = juce::File (home()).getChildFile ("unmastered.wav");
    juce::String why;
    ASSERT_TRUE (engine->bounceTo (mix, 0.25, &why)) << why;
    engine->skipMaster = false;

    std::string cmd = "sox -m";
    for (const auto& name : written)
        cmd += " -v 1 '" + dir.getChildFile (name).getFullPathName().toStdString() + "'";
    const auto sum = home() + "/stems-sum.wav";
    cmd += " -e floating-point -b 32 '" + sum + "'";
    ASSERT_EQ (std::system (cmd.c_str()), 0) << cmd;
    const auto a = qvtest::readWav (mix.getFullPathName().toStdString());
    const auto b = qvtest::readWav (sum);
    ASSERT_EQ (a.size(), 2u);
    ASSERT_EQ (b.size(), 2u);
    ASSERT_EQ (a[0].size(), b[0].size());
    double peak = 0.0, level = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
        {
            peak = std::max (peak, std::abs ((double) a[c][i] - (double) b[c][i]));
            level = std::max (level, std::abs ((double) a[c][i]));
        }
    EXPECT_GT (level, 0.05) << "the mix holds the stems";
    // 24-bit files: each stem is rounded once, so the sum differs by at most 4 steps of 2^-23.
    EXPECT_LE (20.0 * std::log10 (std::max (peak, 1e-12)), -120.0);
}

TEST_F (StudioStemsBounce, NumberedFoldersNeverReused)
{
    loadFour();
    EXPECT_EQ (engine->nextStemsFolder (true).getFileName(), "mastered stems 1");
    ASSERT_TRUE (engine->nextStemsFolder (true).createDirectory());
    EXPECT_EQ (engine->nextStemsFolder (true).getFileName(), "mastered stems 2");
    EXPECT_EQ (engine->nextStemsFolder (false).getFileName(), "mixed stems 1");
    EXPECT_EQ (engine->nextStemsFolder (true).getParentDirectory(), engine->bouncesFolder());
    EXPECT_FALSE (engine->nextStemsFolder (false).exists()) << "nothing is created by asking";
    tandel::StudioEngine empty;
    EXPECT_EQ (empty.nextStemsFolder (true), juce::File());
}

// Whatever already has a numbered folder's name is passed over: a file "mixed stems 1" or a
// link of that name (to a folder elsewhere, or dangling) would make the stems bounce write
// nothing, or write through the link into another folder.
TEST_F (StudioStemsBounce, NumberedFoldersPassOverFilesAndLinksOfTheirNames)
{
    loadFour();
    const auto bounces = engine->bouncesFolder();
    ASSERT_TRUE (bounces.createDirectory());
    ASSERT_TRUE (bounces.getChildFile ("mixed stems 1").replaceWithText ("a file of the user's"));
    const auto elsewhere = juce::File (home()).getChildFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (elsewhere.createSymbolicLink (bounces.getChildFile ("mixed stems 2"), true));
    ASSERT_TRUE (juce::File (home()).getChildFile ("gone").createSymbolicLink (bounces.getChildFile ("mixed stems 3"), true));
    const auto next = engine->nextStemsFolder (false);
    EXPECT_EQ (next.getFileName(), "mixed stems 4");
    juce::StringArray written;
    EXPECT_EQ (engine->bounceStemsIndividually (next, false, written, 0.0), 4);
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing written through the link";
    EXPECT_EQ (bounces.getChildFile ("mixed stems 1").loadFileAsString(), "a file of the user's");
}

TEST_F (StudioStemsBounce, CancelInTheSecondStemKeepsTheFirstOnly)
{
    loadFour();
    int starts = 0;
    engine->bounceProgress = [this, &starts] (int phase, double done, double)
    {
        if (phase == 0 && done == 0.0 && ++starts == 2)
            engine->cancelBounce.store (true);
    };
    const auto before = mutes();
    const auto dir = engine->nextStemsFolder (false);
    juce::StringArray written;
    EXPECT_EQ (engine->bounceStemsIndividually (dir, false, written, 0.0), 1);
    EXPECT_EQ (written.size(), 1);
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "the cancelled file is gone, no more written";
    EXPECT_EQ (mutes(), before);
    EXPECT_FALSE (engine->skipMaster);
}

TEST_F (StudioStemsBounce, MutesAndMasterComeBackAfterAnException)
{
    loadFour();
    engine->stems[1]->muted.store (true);
    const auto before = mutes();
    engine->bounceProgress = [] (int, double, double) { throw std::runtime_error ("disk gone"); };
    juce::StringArray written;
    EXPECT_THROW (engine->bounceStemsIndividually (engine->nextStemsFolder (false), false, written, 0.0), std::runtime_error);
    EXPECT_EQ (mutes(), before);
    EXPECT_FALSE (engine->skipMaster);
}

TEST_F (StudioStemsBounce, NothingToBounce)
{
    juce::StringArray written;
    EXPECT_EQ (engine->bounceStemsIndividually (juce::File (home()).getChildFile ("x"), true, written, 0.0), 0);
    EXPECT_FALSE (juce::File (home()).getChildFile ("x").exists());
}

} // namespace
