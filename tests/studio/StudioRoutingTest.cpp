// Bus routing and its undo: the reports word for word, the bus table's rows, the stack of 20,
// undo past steps equal to the present, and a removed bus put back with its processor's state.

#include "StudioFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using qvtest::StudioTest;
using tandel::StudioEngine;

class StudioRouting : public StudioTest
{
protected:
    void SetUp() override
    {
        StudioTest::SetUp();
        for (const char* name : { "Kick In.wav", "Snare Top.wav", "Bass DI.wav", "Lead Vox.wav" })
            stem (name, { noise (4800, 1) }, 48000.0);
        ASSERT_EQ (load(), 4);
        engine->prepare (48000.0, 512);
    }

    int lane (const juce::String& name) const { return laneNamed (name); }

    int busOf (const juce::String& name) const { return engine->stems[(size_t) lane (name)]->bus.load(); }

    static float plain (TandelAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }
};

TEST_F (StudioRouting, CreateBusNamesByGlueAndRunsOutAtSixtyFour)
{
    EXPECT_EQ (engine->createBus ("", 7), 1);
    EXPECT_EQ (engine->busDefs[1].name, "Instrument bus");
    EXPECT_EQ (engine->busDefs[1].glue, 4);
    ASSERT_NE (engine->busProcs[1], nullptr);
    EXPECT_EQ (plain (*engine->busProcs[1], "busMode"), 4.0f);
    EXPECT_EQ (engine->createBus ("  Drums  ", 0), 2);
    EXPECT_EQ (engine->busDefs[2].name, "Drums");
    EXPECT_EQ (engine->busDefs[2].glue, 1);
    for (int i = 3; i <= 64; ++i)
        EXPECT_EQ (engine->createBus ("b", 2), i);
    EXPECT_EQ (engine->createBus ("one too many", 2), 0);
    EXPECT_EQ (engine->busCount.load(), 64);
    EXPECT_EQ ((int) engine->busIds().size(), 64);
}

TEST_F (StudioRouting, EnsureDefaultBusFindsOrMakesTheKindsDefault)
{
    const int own = engine->createBus ("My drums", 1);
    const int def = engine->ensureDefaultBus (1);
    EXPECT_NE (own, def) << "only a bus with the default name counts";
    EXPECT_EQ (engine->ensureDefaultBus (1), def);
    EXPECT_EQ (engine->busDefs[(size_t) def].name, "Drum bus");
}

TEST_F (StudioRouting, SetStemBusMakesTheFourDefaultBusesOnly)
{
    engine->setStemBus (lane ("Kick In"), 3);
    EXPECT_EQ (busOf ("Kick In"), 3);
    EXPECT_EQ (engine->busDefs[3].name, "Perc bus");
    EXPECT_EQ (engine->busCount.load(), 3);
    engine->setStemBus (lane ("Snare Top"), 9);
    EXPECT_EQ (busOf ("Snare Top"), 0) << "bus 9 does not exist: straight to the master";
    engine->setStemBus (99, 1);   // no such stem: nothing
    EXPECT_FALSE (engine->busDefs[1].exists);
}

TEST_F (StudioRouting, ReportsWordForWord)
{
    juce::String report;
    EXPECT_FALSE (engine->takeStemOffBus (17, report));
    EXPECT_EQ (report, "No such stem.");
    EXPECT_FALSE (engine->takeStemOffBus (lane ("Kick In"), report));
    EXPECT_EQ (report, "Kick In already goes straight to the master.");
    const int d = engine->createBus ("Drum bus", 1);
    engine->setStemBus (lane ("Kick In"), d);
    engine->setStemBus (lane ("Snare Top"), d);
    EXPECT_TRUE (engine->takeStemOffBus (lane ("Kick In"), report));
    EXPECT_EQ (report, "Kick In is off the drum bus - straight to the master now. UNDO puts it back.");
    EXPECT_FALSE (engine->removeBusKeepStems (40, report));
    EXPECT_EQ (report, "That bus is not there.");
    EXPECT_TRUE (engine->removeBusKeepStems (d, report));
    EXPECT_EQ (report, "Removed the drum bus. Its 1 stem now go straight to the master. UNDO puts it back.");
    EXPECT_TRUE (engine->undoRouting (report));
    EXPECT_EQ (report, "Put back: the drum bus.  1 stems moved.");
    EXPECT_EQ (busOf ("Snare Top"), d);
}

TEST_F (StudioRouting, RemovingTheHighestBusLowersTheCount)
{
    const int a = engine->createBus ("A", 2), b = engine->createBus ("B", 2), c = engine->createBus ("C", 2);
    juce::String report;
    ASSERT_TRUE (engine->removeBusKeepStems (b, report));
    EXPECT_EQ (engine->busCount.load(), c);
    ASSERT_TRUE (engine->removeBusKeepStems (c, report));
    EXPECT_EQ (engine->busCount.load(), a);
    EXPECT_EQ (engine->busProcs[(size_t) c], nullptr);
}

TEST_F (StudioRouting, UngroupAllThenUndoSkipsAStepEqualToThePresent)
{
    juce::String report;
    EXPECT_EQ (engine->ungroupAll (report), 0);
    EXPECT_EQ (report, "Nothing was on a bus - every stem already goes straight to the master.");
    ASSERT_EQ (engine->routingSteps.size(), 1u);
    EXPECT_EQ (engine->routingSteps.back().label, "all the groups");
    EXPECT_FALSE (engine->undoRouting (report)) << "the only step equals the present";
    EXPECT_EQ (report, "There is no earlier routing on record to go back to.");

    const int v = engine->createBus ("Vocal bus", 2);
    engine->setStemBus (lane ("Lead Vox"), v);
    engine->pushRouting ("the vocal bus");
    engine->setStemBus (lane ("Bass DI"), v);
    EXPECT_EQ (engine->ungroupAll (report), 2);
    EXPECT_EQ (report, "2 of 4 stems now go straight to the master, and 1 bus removed. Nothing was deleted; UNDO puts it back.");
    EXPECT_TRUE (engine->undoRouting (report));
    EXPECT_EQ (busOf ("Lead Vox"), v);
    EXPECT_EQ (busOf ("Bass DI"), v);
    EXPECT_TRUE (engine->undoRouting (report));
    EXPECT_EQ (busOf ("Bass DI"), 0);
    EXPECT_EQ (busOf ("Lead Vox"), v);
}

TEST_F (StudioRouting, OnlyTheNewestTwentyStepsStay)
{
    for (int i = 0; i < 25; ++i)
        engine->pushRouting ("step " + juce::String (i));
    ASSERT_EQ (engine->routingSteps.size(), 20u);
    EXPECT_EQ (engine->routingSteps.front().label, "step 5");
}

TEST_F (StudioRouting, UndoPutsARemovedBusBackWithItsProcessorsState)
{
    const int d = engine->createBus ("Drum bus", 1);
    engine->setStemBus (lane ("Kick In"), d);
    // The user's move on the bus strip: its genre.
    StudioEngine::setPlain (*engine->busProcs[(size_t) d], "genre", 2.0f);
    juce::String report;
    ASSERT_TRUE (engine->removeBusKeepStems (d, report));
    EXPECT_EQ (engine->busProcs[(size_t) d], nullptr);
    ASSERT_TRUE (engine->undoRouting (report));
    ASSERT_NE (engine->busProcs[(size_t) d], nullptr);
    EXPECT_EQ (plain (*engine->busProcs[(size_t) d], "genre"), 2.0f) << "the bus as it was, not a fresh strip";
    EXPECT_EQ (plain (*engine->busProcs[(size_t) d], "busMode"), 1.0f);
    EXPECT_EQ (busOf ("Kick In"), d);
    // Put back while playing: the processor is prepared, so the next block renders through it.
    juce::AudioBuffer<float> out (2, 512);
    engine->renderBlock (out);
}

TEST_F (StudioRouting, UndoAfterAStemWasAddedCoversTheStemsBothKnow)
{
    const int d = engine->createBus ("Drum bus", 1);
    engine->setStemBus (lane ("Kick In"), d);
    engine->pushRouting ("before");
    engine->setStemBus (lane ("Kick In"), 0);
    auto extra = std::make_unique<tandel::StemTrack>();
    extra->name = "Shaker";
    engine->stems.push_back (std::move (extra));
    juce::String report;
    ASSERT_TRUE (engine->undoRouting (report));
    EXPECT_EQ (busOf ("Kick In"), d);
    EXPECT_EQ (engine->stems.back()->bus.load(), 0);
}

TEST_F (StudioRouting, ANewSongStartsWithoutTheOldSongsUndo)
{
    engine->createBus ("Drum bus", 1);
    engine->pushRouting ("old song");
    ASSERT_EQ (load(), 4);
    EXPECT_TRUE (engine->routingSteps.empty());
}

// Lanes are dragged into a new order between a routing change and its undo: the undo puts each
// lane back on its own bus, not on the bus of whichever lane now stands where it stood.
TEST_F (StudioRouting, UndoAfterLanesWereMovedPutsEachLaneOnItsOwnBus)
{
    const int d = engine->createBus ("Drum bus", 1);
    const int v = engine->createBus ("Vocal bus", 2);
    engine->setStemBus (lane ("Kick In"), d);
    engine->setStemBus (lane ("Snare Top"), d);
    engine->setStemBus (lane ("Lead Vox"), v);
    const std::map<juce::String, int> before { { "Kick In", d }, { "Snare Top", d }, { "Bass DI", 0 }, { "Lead Vox", v } };
    juce::String report;
    ASSERT_EQ (engine->ungroupAll (report), 3);

    // The first lane to the end, taken by a block.
    const auto move = [this] (int from, int to)
    {
        engine->parkedMove.store (((std::int64_t) (from + 1) << 32) | (std::int64_t) (to + 1));
        juce::AudioBuffer<float> out (2, 512);
        engine->renderBlock (out);
        EXPECT_EQ (engine->parkedMove.load(), 0);
    };
    const auto order = [this]
    {
        juce::StringArray names;
        for (auto& s : engine->stems)
            names.add (s->name);
        return names.joinIntoString (", ");
    };
    const auto first = order();
    move (0, 3);
    ASSERT_NE (order(), first) << "the lanes moved";

    ASSERT_TRUE (engine->undoRouting (report));
    EXPECT_EQ (report, "Put back: all the groups.  3 stems moved.");
    for (const auto& [name, bus] : before)
        EXPECT_EQ (busOf (name), bus) << name << " (lanes now " << order() << ")";

    // And the other way: a step taken after the move, undone, leaves every lane where it was.
    engine->setStemBus (lane ("Bass DI"), d);
    engine->pushRouting ("the bass");
    engine->setStemBus (lane ("Bass DI"), 0);
    move (2, 0);
    ASSERT_TRUE (engine->undoRouting (report));
    EXPECT_EQ (busOf ("Bass DI"), d);
    EXPECT_EQ (busOf ("Kick In"), d);
    EXPECT_EQ (busOf ("Lead Vox"), v);
}

/** A bus name a user may type, and the glue kind asked for. */
struct BusNameCase
{
    const char* label;
    const char* name;
    int glue;
};

class BusNames : public StudioRouting, public ::testing::WithParamInterface<BusNameCase>
{
};

// A bus is a bus whatever its name says: the strip's own name rules would seat "Mix Bus",
// "Master" or "Output" as the master (the limiter and loudness target on one group) and read
// "Kick Sub" as a drum bus. Made by createBus, by undo without a saved state, and read back from
// a session, the strip stays a bus of the glue kind asked for.
TEST_P (BusNames, StayBusesOfTheirGlueKind)
{
    const auto& c = GetParam();
    const int n = engine->createBus (juce::String::fromUTF8 (c.name), c.glue);
    ASSERT_GE (n, 1);
    ASSERT_NE (engine->busProcs[(size_t) n], nullptr);
    EXPECT_EQ (plain (*engine->busProcs[(size_t) n], "mode"), 0.0f) << c.name << " made by createBus";
    EXPECT_EQ (plain (*engine->busProcs[(size_t) n], "busMode"), (float) c.glue) << c.name;
    EXPECT_EQ (engine->busDefs[(size_t) n].name, juce::String::fromUTF8 (c.name).trim());

    // Removed, its saved state forgotten, and put back: a fresh strip built under the same name.
    juce::String report;
    ASSERT_TRUE (engine->removeBusKeepStems (n, report));
    ASSERT_FALSE (engine->routingSteps.empty());
    engine->routingSteps.back().busStates.clear();
    ASSERT_TRUE (engine->undoRouting (report));
    ASSERT_NE (engine->busProcs[(size_t) n], nullptr);
    EXPECT_EQ (plain (*engine->busProcs[(size_t) n], "mode"), 0.0f) << c.name << " put back by undo";
    EXPECT_EQ (plain (*engine->busProcs[(size_t) n], "busMode"), (float) c.glue) << c.name;
}

INSTANTIATE_TEST_SUITE_P (
    Hostile, BusNames,
    ::testing::Values (BusNameCase { "MixBus", "Mix Bus", 4 }, BusNameCase { "Master", "Master", 1 },
                       BusNameCase { "Output", "output", 2 }, BusNameCase { "StereoOut", "Stereo Out", 3 },
                       BusNameCase { "TwoBus", "2 bus", 4 }, BusNameCase { "KickSubAsVocal", "Kick Sub", 2 },
                       BusNameCase { "VoxGroupAsDrums", "Vox group", 1 },
                       BusNameCase { "ControlsAndNewline", "Drums\n\t\x01 master", 1 },
                       BusNameCase { "Unicode", "Gr\xc3\xbc\xc3\x9f" "e Master \xe2\x80\x94 \xf0\x9f\x8e\xb8", 4 }),
    [] (const ::testing::TestParamInfo<BusNameCase>& info) { return std::string (info.param.label); });

} // namespace
