// Lanes by instrument: the automatic grouping's sentences word for word and the routing read
// back, the book's minimum read the way the desk reads it, the lanes never grouped, one undo
// step for the whole grouping, and a saved chain reaching the lanes of one instrument.

#include "StudioFixture.h"

#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using qvtest::StudioTest;

/** A stem file and the instrument its processor is told (empty: left unresolved). */
struct LaneSpec
{
    // Must end in a four-character extension such as ".wav": loadLanes cuts four characters off to
    // get the lane's name.
    std::string file;
    std::string instrument;
};

// One row of the table: the lanes and the book to set up, the routing done by hand beforehand, the
// argument for the grouping, and the outcome expected of it.
struct GroupCase
{
    // Becomes the test's name through the generator at the end of the table, so it must be unique
    // and hold only letters, digits or underscores.
    const char* label;
    std::vector<LaneSpec> lanes;
    std::string bookMinimum;                                  ///< "min_tracks_for_bus" as JSON text; empty: a book without it; "house": the default engineer's
    std::vector<std::pair<std::string, std::string>> userBus; ///< lane name -> a bus the user made first
    // Passed straight to autoGroupIntoBuses. With the same three drum lanes, false leaves the
    // snare on the user's bus and groups 2, while true takes it as well and groups 3.
    bool regroup;
    // The expected return value, which counts the lanes moved and not the buses made.
    int grouped;
    std::string report;
    // Only the lanes listed here are checked; an empty list leaves the row to its count and its
    // report.
    std::vector<std::pair<std::string, std::string>> busOf;   ///< lane name -> bus name ("" = master)
};

class StudioGrouping : public StudioTest
{
protected:
    // Searches for an exact match, since the label's position in the list is the value the
    // parameter takes. An unknown label records a failure but still returns 0, so the test carries
    // on with the first instrument.
    static int instrumentChoice (const std::string& label)
    {
        for (int i = 0; i < (int) tandel::params::kInstrumentLabels.size(); ++i)
            if (label == tandel::params::kInstrumentLabels[(size_t) i])
                return i;
        ADD_FAILURE() << "no instrument " << label;
        return 0;
    }

    // Stems are loaded first because the instruments are set on the processors that loading makes.
    // A failed ASSERT ends only this helper, not the test that called it.
    void loadLanes (const std::vector<LaneSpec>& lanes, const std::string& bookMinimum)
    {
        // Every lane gets the same tenth of a second of noise (4800 samples, one seed), so rows
        // can differ only by name, instrument, book and routing.
        for (const auto& l : lanes)
            stem (l.file, { noise (4800, 7) }, 48000.0);
        ASSERT_EQ (load(), (int) lanes.size());
        // "house": the default engineer's own house book; empty: a book without the section.
        if (bookMinimum != "house")
        {
            // The minimum is pasted in as raw JSON, so a text value has to bring its own quotes,
            // as "\"many\"" does, while 3.9 goes in bare.
            writeDataFile ("rulebooks/grouper.json",
                           bookMinimum.empty() ? std::string (R"({"name": "Grouper"})")
                                               : R"({"name": "Grouper", "grouping": {"min_tracks_for_bus": )" + bookMinimum + "}}");
            engine->setEngineer ("grouper");
        }
        for (const auto& l : lanes)
            if (! l.instrument.empty())
            {
                const auto name = juce::String (l.file).dropLastCharacters (4);   // without ".wav"
                auto& p = *engine->stems[(size_t) laneNamed (name)]->processor;
                tandel::StudioEngine::setPlain (p, "instrument", (float) instrumentChoice (l.instrument));
                // Reads the choice back as a label, which proves that the index landed on the
                // instrument meant.
                ASSERT_EQ (p.currentInstrument(), l.instrument);
            }
        engine->prepare (48000.0, 512);
    }

    // The lane must exist: laneNamed answers -1 for an unknown name, and the cast would turn that
    // into a huge index.
    juce::String busNameOf (const juce::String& lane) const
    {
        // Bus 0 is the master and is reported as an empty name, matching the "" in the table;
        // other numbers index busDefs directly.
        const int b = engine->stems[(size_t) laneNamed (lane)]->bus.load();
        return b == 0 ? juce::String() : engine->busDefs[(size_t) b].name;
    }
};

// Each row runs on a newly built fixture, so buses and undo steps from one row never reach the
// next.
class GroupingTable : public StudioGrouping, public ::testing::WithParamInterface<GroupCase>
{
};

TEST_P (GroupingTable, ReportAndRouting)
{
    const auto& c = GetParam();
    loadLanes (c.lanes, c.bookMinimum);
    for (const auto& [lane, bus] : c.userBus)
    {
        // A usable bus number is above 0, because 0 stands for the master.
        const int b = engine->createBus (bus, 4);
        ASSERT_GT (b, 0);
        engine->setStemBus (laneNamed (lane), b);
    }
    // Counted after the user's own buses are made and assigned, so that any steps those left are
    // not charged to the grouping.
    const auto stepsBefore = engine->routingSteps.size();
    juce::String report;
    EXPECT_EQ (engine->autoGroupIntoBuses (report, c.regroup), c.grouped);
    EXPECT_EQ (report.toStdString(), c.report);
    EXPECT_EQ (engine->routingSteps.size(), stepsBefore + 1) << "one undo step, even when nothing moves";
    for (const auto& [lane, bus] : c.busOf)
        EXPECT_EQ (busNameOf (lane).toStdString(), bus) << lane;
}

// The book rows pin how the minimum is read. 3.9 loses its fraction and acts as 3: the two kicks
// stay out, while piano, organ and guitar together make exactly three. Both 12 and "many" act as
// 2, so a pair of kicks is enough.
INSTANTIATE_TEST_SUITE_P (
    Cases, GroupingTable,
    ::testing::Values (
        GroupCase { "DrumsTogetherLeadAndBassKeptOff",
                    { { "Kick In.wav", "" }, { "Kick Out.wav", "" }, { "Snare Top.wav", "" }, { "Lead Vox.wav", "lead vocals" }, { "Bass DI.wav", "" } },
                    "", {}, false, 3,
                    "Grouped 3 of 5 stems: 3 into the drum bus.  Left out: 2 kept off a bus on purpose (lead vocal / bass).",
                    { { "Kick In", "Drum bus" }, { "Kick Out", "Drum bus" }, { "Snare Top", "Drum bus" }, { "Lead Vox", "" }, { "Bass DI", "" } } },
        GroupCase { "OnePianoAlone", { { "Piano.wav", "" } }, "", {}, false, 0,
                    "Grouped 0 of 1 stems.  Why: 1 alone in their family, so a bus would add nothing.", { { "Piano", "" } } },
        GroupCase { "BookAskingTwelveCountsAsTwo", { { "Kick In.wav", "" }, { "Kick Out.wav", "" } }, "12", {}, false, 2,
                    "Grouped 2 of 2 stems: 2 into the drum bus.", { { "Kick In", "Drum bus" } } },
        GroupCase { "BookThreePointNineIsThree",
                    { { "Kick In.wav", "" }, { "Kick Out.wav", "" }, { "Piano.wav", "" }, { "Organ.wav", "" }, { "Gtr 1.wav", "" } },
                    "3.9", {}, false, 3,
                    "Grouped 3 of 5 stems: 3 into the instrument bus.  Left out: 2 alone in their family, so a bus would add nothing.",
                    { { "Kick In", "" }, { "Piano", "Instrument bus" }, { "Gtr 1", "Instrument bus" } } },
        GroupCase { "BookNotANumberCountsAsTwo", { { "Kick In.wav", "" }, { "Kick Out.wav", "" } }, "\"many\"", {}, false, 2,
                    "Grouped 2 of 2 stems: 2 into the drum bus.", {} },
        GroupCase { "YourOwnBusStays", { { "Kick In.wav", "" }, { "Kick Out.wav", "" }, { "Snare Top.wav", "" } }, "",
                    { { "Snare Top", "My snare" } }, false, 2,
                    "Grouped 2 of 3 stems: 2 into the drum bus.  Left out: 1 already routed by you.",
                    { { "Snare Top", "My snare" }, { "Kick In", "Drum bus" } } },
        GroupCase { "RegroupTakesYourOwnBusToo", { { "Kick In.wav", "" }, { "Kick Out.wav", "" }, { "Snare Top.wav", "" } }, "",
                    { { "Snare Top", "My snare" } }, true, 3, "Grouped 3 of 3 stems: 3 into the drum bus.",
                    { { "Snare Top", "Drum bus" } } },
        GroupCase { "LeadVoxByItsNameAlone", { { "Lead Vox 2.wav", "" }, { "BV 1.wav", "" }, { "BV 2.wav", "" } }, "", {}, false, 2,
                    "Grouped 2 of 3 stems: 2 into the vocal bus.  Left out: 1 kept off a bus on purpose (lead vocal / bass).",
                    { { "Lead Vox 2", "" }, { "BV 1", "Vocal bus" } } },
        GroupCase { "BassByItsInstrumentAlone", { { "Gtr 1.wav", "sub bass" }, { "Gtr 2.wav", "" } }, "", {}, false, 0,
                    "Grouped 0 of 2 stems.  Why: 1 kept off a bus on purpose (lead vocal / bass); 1 alone in their family, so a bus would add nothing.",
                    {} },
        GroupCase { "DefaultEngineersHouseBookAsksThree", { { "Kick In.wav", "" }, { "Kick Out.wav", "" } }, "house", {}, false, 0,
                    "Grouped 0 of 2 stems.  Why: 2 alone in their family, so a bus would add nothing.", {} },
        GroupCase { "NamesNobodyKnows", { { "Zzz.wav", "" }, { "Qqq.wav", "" } }, "", {}, false, 0,
                    "Grouped 0 of 2 stems.  Why: 2 Ixo cannot name yet.", {} }),
    [] (const ::testing::TestParamInfo<GroupCase>& info) { return std::string (info.param.label); });

TEST_F (StudioGrouping, NoStemsStillLeavesOneUndoStep)
{
    // The stems folder exists but is empty, so nothing is loaded and the engine has no lanes.
    EXPECT_EQ (load(), 0);
    juce::String report;
    EXPECT_EQ (engine->autoGroupIntoBuses (report, false), 0);
    EXPECT_EQ (report, "Grouped 0 of 0 stems.  Nothing here needs a bus.");
    EXPECT_EQ (engine->routingSteps.size(), 1u);
}

TEST_F (StudioGrouping, OneUndoPutsTheWholeGroupingBack)
{
    // Two drums and two instruments: each family just meets a minimum of two, which gives four
    // lanes moved and two buses.
    loadLanes ({ { "Kick In.wav", "" }, { "Snare Top.wav", "" }, { "Piano.wav", "" }, { "Organ.wav", "" } }, "");
    juce::String report;
    ASSERT_EQ (engine->autoGroupIntoBuses (report, false), 4);
    EXPECT_EQ (engine->busIds().size(), 2u);
    // The undo overwrites the report that the grouping filled in, so the sentence checked next is
    // the undo's own.
    ASSERT_TRUE (engine->undoRouting (report));
    EXPECT_EQ (report, "Put back: the automatic grouping.  4 stems moved.");
    for (const auto* lane : { "Kick In", "Snare Top", "Piano", "Organ" })
        EXPECT_EQ (busNameOf (lane), "") << lane;
    EXPECT_TRUE (engine->busIds().empty()) << "the buses the grouping made go with it";
}

TEST_F (StudioGrouping, NeverAutoBusByInstrumentAndByName)
{
    // The two takes have names that say nothing, so their instrument decides; the other lanes have
    // no instrument set, so their name decides.
    loadLanes ({ { "Take 1.wav", "rap vocals" }, { "Take 2.wav", "backing vocals" }, { "808 Sub.wav", "" },
                 { "LEAD VX.wav", "" }, { "Piano.wav", "" } },
               "");
    EXPECT_TRUE (engine->neverAutoBus (laneNamed ("Take 1")));
    EXPECT_FALSE (engine->neverAutoBus (laneNamed ("Take 2")));
    EXPECT_TRUE (engine->neverAutoBus (laneNamed ("808 Sub")));
    EXPECT_TRUE (engine->neverAutoBus (laneNamed ("LEAD VX"))) << "names are compared in lower case";
    EXPECT_FALSE (engine->neverAutoBus (laneNamed ("Piano")));
    // Five lanes make 0 to 4 the valid numbers, and one on either side answers false. As laneNamed
    // gives -1 for a misspelt lane, the false expectations above hold only if their names match
    // the files.
    EXPECT_FALSE (engine->neverAutoBus (-1));
    EXPECT_FALSE (engine->neverAutoBus (5));
}

TEST_F (StudioGrouping, ChainReachesTheLanesOfOneInstrument)
{
    loadLanes ({ { "Vox A.wav", "lead vocals" }, { "Vox B.wav", "backing vocals" }, { "Vox C.wav", "" }, { "Piano.wav", "piano" } }, "");
    tandel::chain::Chain chain;
    chain.name = "Voice";
    chain.used[0] = chain.used[3] = true;   // two jobs, each served by the strip itself
    // Starts at a value no call should leave, so a call that failed to write it would show.
    int touched = -1;
    juce::StringArray notes;
    // The result counts jobs times lanes: 2 jobs on 2 lanes give 4. The padding and the capital
    // show that the text is trimmed and compared without case, and "vocals" matches as part of a
    // longer label.
    EXPECT_EQ (engine->applyChainToInstrument (chain, "  Vocals ", false, touched, notes), 4);
    EXPECT_EQ (touched, 2) << "lead and backing vocals; never a lane whose instrument is unknown";
    EXPECT_TRUE (notes.isEmpty());
    // Vox C counts this time although its instrument is unknown: 2 jobs on 4 lanes give 8.
    EXPECT_EQ (engine->applyChainToInstrument (chain, "", false, touched, notes), 8);
    EXPECT_EQ (touched, 4) << "a blank instrument reaches every lane with a processor";
    EXPECT_EQ (engine->applyChainToInstrument (chain, "tuba", false, touched, notes), 0);
    // The count is written even when nothing matches, replacing the 4 from the call before.
    EXPECT_EQ (touched, 0);
}

} // namespace
