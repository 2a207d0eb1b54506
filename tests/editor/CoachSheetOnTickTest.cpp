// The coaching sheet of a processor the decision tick decided: an engineer's book read from the
// rulebooks folder, the strip ticked as a host would, then what the planner gathers and the
// sheet it makes. A bass whose book allocates a cut below the kick gets the boom move; its
// "sidechain" section decides the duck move (an empty one plans none).

#include "support/TickFixture.h"

#include "editor/CoachInputs.h"

#include <gtest/gtest.h>

namespace
{
using P = TandelAudioProcessor;

class CoachOnTick : public qvtest::TickTest
{
protected:
    /** A sounding strip on engineer "eng" whose book is `json`, set by hand to `instrument`. */
    P& strip (const std::string& json, const char* instrument)
    {
        writeDataFile ("rulebooks/eng.json", json);
        auto& p = add ("Track");
        EXPECT_TRUE (p.setStyle ("eng", false));
        qvtest::TickHarness::set (p, "instrument", (float) qvtest::TickHarness::instrumentChoice (instrument));
        p.stripRmsDb.store (-20.0f);
        p.stripPeakDb.store (-8.0f);
        p.phaseProbe = [&p] (const tandel::tick::Phase& phase)
        {
            if (phase.number == 28)
            {
                p.stripRmsDb.store (-20.0f);
                p.stripPeakDb.store (-8.0f);
            }
            if (phase.number == 36)
                p.features.detectedInstrument = p.currentInstrument();
        };
        return p;
    }

    static int countKind (const tandel::coach::Sheet& s, int kind)
    {
        int n = 0;
        for (const auto& step : s.steps)
            n += step.kind == kind ? 1 : 0;
        return n;
    }
};

TEST_F (CoachOnTick, ABassWithACutBelowTheKickAndASidechainGetsTheBoomAndTheDuck)
{
    auto& p = strip (R"({"name":"Eng","allocation":{"kick":60,"bass":100,"competitors_cut_db":1.5},
                         "sidechain":{"bass_from_kick_db":3}})", "bass");
    const auto before = tandel::coach::gatherInputs (p, {});
    EXPECT_FALSE (before.heard) << "nothing decided before the first tick";
    tick (p);
    ASSERT_FALSE (p.decidedEqBands().empty());
    juce::Array<tandel::coach::ShelfItem> shelf;
    shelf.add (tandel::coach::ShelfItem { "Pro-Q 3", "vst3:proq" });
    const auto in = tandel::coach::gatherInputs (p, shelf);
    EXPECT_TRUE (in.heard);
    EXPECT_TRUE (in.lowCut) << "the 60 Hz cut of 1.5 dB cleans the low end";
    EXPECT_FALSE (in.lowCutBig);
    EXPECT_TRUE (in.duckWanted);
    EXPECT_EQ (in.eqTool, "Pro-Q 3");
    EXPECT_EQ (in.engineerId, "eng");

    const auto sheet = tandel::coach::buildSheet (p, shelf);
    EXPECT_EQ (sheet.steps.front().kind, 0);
    EXPECT_EQ (sheet.steps.back().kind, 11);
    bool boomTool = false, duckNeed = false;
    for (const auto& s : sheet.steps)
    {
        boomTool |= s.kind == 2 && s.key == "boom" && s.standDown == 2 && s.text.contains ("Pro-Q 3");
        duckNeed |= s.kind == 1 && s.text.contains ("the kick and the bass live in the same small room");
    }
    EXPECT_TRUE (boomTool);
    EXPECT_TRUE (duckNeed);
    EXPECT_EQ (countKind (sheet, 1), in.compActive ? 3 : 2);
}

TEST_F (CoachOnTick, AnEmptySidechainSectionPlansNoDuck)
{
    for (const char* section : { R"("sidechain":{})", R"("sidechain":[])", R"("other":1)" })
    {
        auto& p = strip (std::string (R"({"name":"Eng","allocation":{"kick":60,"bass":100,"competitors_cut_db":1.5},)") + section + "}", "bass");
        tick (p);
        EXPECT_FALSE (tandel::coach::gatherInputs (p, {}).duckWanted) << section;
    }
}

} // namespace
