// What a track's name seats, the tagger's labels, the instrument's hysteresis and the
// full-mix detector, as tables of cases.

#include "rules/InstrumentRules.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using namespace tandel::rules;

struct NameRow
{
    const char* name;
    bool master;
    int bus;
};
std::ostream& operator<< (std::ostream& os, const NameRow& r) { return os << '"' << r.name << '"'; }

class TrackNames : public ::testing::TestWithParam<NameRow>
{
};

TEST_P (TrackNames, SeatAndBusKind)
{
    const auto& r = GetParam();
    EXPECT_EQ (nameSeatsMaster (r.name), r.master);
    EXPECT_EQ (busKindFromName (r.name), r.bus);
}

INSTANTIATE_TEST_SUITE_P (Rows, TrackNames, ::testing::Values (
    NameRow { "Vox Bus", false, 2 },
    NameRow { "vox bus", false, 2 },
    NameRow { "Master", true, 0 },
    NameRow { "MASTER", true, 0 },
    NameRow { "Stereo Out", true, 0 },
    NameRow { "Output", true, 0 },
    NameRow { "Output 3", false, 0 },          // only the whole name "output" seats the master
    NameRow { "Mix Bus", true, 0 },            // a bus word, but a master name: no bus
    NameRow { "2-Bus", true, 0 },
    NameRow { "2 bus comp", true, 0 },
    NameRow { "Sub Bass", false, 0 },          // "sub" but no kind word
    NameRow { "Sub Drums", false, 1 },         // "sub" and a drum word
    NameRow { "Perc Group", false, 3 },
    NameRow { "Drum Perc Bus", false, 3 },     // percussion is tested before drums
    NameRow { "Kit Grp", false, 1 },
    NameRow { "BV stack", false, 2 },
    NameRow { "Gtr Aux", false, 4 },
    NameRow { "Keys Folder", false, 4 },
    NameRow { "FX Bus", false, 0 },            // a bus, no kind: no change
    NameRow { "Kick In", false, 0 },           // a kind word without a bus word
    NameRow { "", false, 0 },
    NameRow { "bus\0drums", false, 0 }         // the name ends at the NUL as the host gives it
));

TEST (BusInstrument, KindsAndCap)
{
    const std::vector<std::pair<int, std::string>> rows {
        { -3, "" }, { 0, "" }, { 1, "drums" }, { 2, "vocals" }, { 3, "percussion" }, { 4, "keys" }, { 5, "keys" }, { 1000, "keys" }
    };
    for (const auto& [mode, inst] : rows)
        EXPECT_EQ (busInstrument (mode), inst) << mode;
}

TEST (TaggerLabels, EveryRowAndUnknownLabels)
{
    EXPECT_EQ (taggerLabelInstrument ("kick drum"), "kick");
    EXPECT_EQ (taggerLabelInstrument ("808 sub bass"), "sub bass");
    EXPECT_EQ (taggerLabelInstrument ("female singing voice"), "lead vocals");
    EXPECT_EQ (taggerLabelInstrument ("electric piano"), "keys");
    EXPECT_EQ (taggerLabelInstrument ("sound effect"), "");
    EXPECT_EQ (taggerLabelInstrument ("Kick Drum"), "");    // labels are exact
    EXPECT_EQ (taggerLabelInstrument (""), "");
}

//==============================================================================
struct HoldStep
{
    const char* candidate;
    bool guessing;
    const char* stableAfter;
};

struct HoldRow
{
    const char* name;
    const char* stable;
    std::vector<HoldStep> steps;
};
std::ostream& operator<< (std::ostream& os, const HoldRow& r) { return os << r.name; }

class Hysteresis : public ::testing::TestWithParam<HoldRow>
{
};

TEST_P (Hysteresis, StandsWhenItShould)
{
    const auto& r = GetParam();
    InstrumentHold hold;
    hold.stable = r.stable;
    int i = 0;
    for (const auto& s : r.steps)
    {
        stepInstrumentHold (hold, s.candidate, s.guessing);
        EXPECT_EQ (hold.answer(), s.stableAfter) << "step " << i;
        ++i;
    }
}

std::vector<HoldStep> repeat (const char* cand, bool guessing, int n, const char* before, const char* after)
{
    std::vector<HoldStep> steps;
    for (int i = 0; i < n; ++i)
        steps.push_back ({ cand, guessing, i + 1 < n ? before : after });
    return steps;
}

std::vector<HoldStep> concat (std::vector<HoldStep> a, const std::vector<HoldStep>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P (Rows, Hysteresis, ::testing::Values (
    HoldRow { "kick holds seven snares, the eighth stands", "kick", repeat ("snare", false, 8, "kick", "snare") },
    HoldRow { "a kick between snares restarts the count", "kick",
              concat (concat (repeat ("snare", true, 7, "kick", "kick"), { { "kick", true, "kick" } }),
                      repeat ("snare", true, 7, "kick", "kick")) },
    HoldRow { "from nothing a guess stands on its third sighting", "", repeat ("bass", true, 3, "unknown", "bass") },
    HoldRow { "bass and sub bass count as one", "",
              { { "bass", true, "unknown" }, { "sub bass", true, "unknown" }, { "bass", true, "bass" } } },
    HoldRow { "no guessing: stands at once", "unknown", { { "toms", false, "toms" } } },
    HoldRow { "unknown changes nothing", "kick", concat (repeat ("snare", true, 7, "kick", "kick"),
                                                         { { "unknown", true, "kick" }, { "snare", true, "snare" } }) },
    HoldRow { "a second candidate restarts the wait", "",
              { { "kick", true, "unknown" }, { "kick", true, "unknown" }, { "toms", true, "unknown" },
                { "kick", true, "unknown" }, { "kick", true, "unknown" }, { "kick", true, "kick" } } },
    HoldRow { "a standing bass is not replaced by sub bass", "bass", repeat ("sub bass", true, 12, "bass", "bass") }
));

//==============================================================================
TEST (FullMix, TwentyLoudTicksOfAWholeMixTakeTheChair)
{
    const std::map<std::string, double> mix { { "sub", 0.06 }, { "low", 0.25 }, { "low_mid", 0.15 }, { "mid", 0.3 },
                                              { "high_mid", 0.12 }, { "high", 0.08 }, { "air", 0.04 } };
    FullMixWatch w;
    // The averages start at 0 and move a tenth of the way per tick: 0.12 of tops needs about
    // 2 ticks, 0.31 of lows 4; the tick count is what holds it back.
    for (int i = 0; i < 19; ++i)
        EXPECT_FALSE (stepFullMix (w, mix, -20.0)) << i;
    EXPECT_TRUE (stepFullMix (w, mix, -20.0));
    // Quiet ticks neither count nor move the averages.
    FullMixWatch quiet;
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE (stepFullMix (quiet, mix, -50.0));
    EXPECT_EQ (quiet.ticks, 0);
    EXPECT_FALSE (stepFullMix (quiet, mix, std::numeric_limits<double>::quiet_NaN()));
}

TEST (FullMix, AKickIsNoMix)
{
    // A kick has lows but next to no tops: never a mix, however long it plays.
    const std::map<std::string, double> kick { { "sub", 0.5 }, { "low", 0.4 }, { "mid", 0.09 }, { "air", 0.001 } };
    FullMixWatch w;
    for (int i = 0; i < 200; ++i)
        EXPECT_FALSE (stepFullMix (w, kick, -10.0));
    const std::map<std::string, double> broken { { "sub", std::numeric_limits<double>::quiet_NaN() },
                                                 { "mid", std::numeric_limits<double>::infinity() } };
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE (stepFullMix (w, broken, -10.0));
}

} // namespace
