// The decision tick's small rules as tables: a decision mirrored on a 0..200 knob and the
// user's move taken from it, the trim claim's threshold, the gate after the analysis, and the gain staging's readiness.

#include "rules/TickRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

namespace
{
using tandel::rules::KnobMirror;
using Outcome = KnobMirror::Outcome;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct MirrorRow
{
    const char* name;
    // Runs 0 to 200. A knob in the hand's control reads back as knob / 200 x scale, so 150 on a
    // scale of 6 is 4.5.
    double knob;
    bool held;
    // Where the tick last left the knob. Empty means it has not written yet, and a move cannot
    // then be told from the knob's starting place.
    std::optional<double> reflected;
    double value;
    double scale;
    Outcome outcome;
    double valueAfter;    ///< the decision after the step
    double position;      ///< mirrored only
    bool write;           ///< mirrored only
};

// Gives GoogleTest a readable name for a failing row.
std::ostream& operator<< (std::ostream& os, const MirrorRow& r) { return os << r.name; }

class Mirror : public ::testing::TestWithParam<MirrorRow>
{
};

TEST_P (Mirror, DecisionKnobAndHand)
{
    const auto& r = GetParam();
    const auto m = tandel::rules::mirrorOnKnob (r.knob, r.held, r.reflected, r.value, r.scale);
    EXPECT_EQ (m.outcome, r.outcome);
    // Nothing else is compared in this case; one such row carries a decision that is not a number,
    // which would equal nothing.
    if (r.outcome == Outcome::nothing)
        return;
    // Infinity less infinity is not a number, so EXPECT_NEAR would fail on two equal infinities.
    if (std::isinf (r.valueAfter))
    {
        EXPECT_EQ (m.value, r.valueAfter);
    }
    else
    {
        EXPECT_NEAR (m.value, r.valueAfter, 1e-9);
    }
    // The other outcomes write nothing to the knob, and their rows hold 0 and false as fillers.
    if (r.outcome == Outcome::mirrored)
    {
        EXPECT_NEAR (m.position, r.position, 1e-9);
        EXPECT_EQ (m.write, r.write);
    }
}

// Knob 100 is half of the scale; positions are value / scale x 200 within 0..200.
INSTANTIATE_TEST_SUITE_P (Rows, Mirror, ::testing::Values (
    MirrorRow { "ScaleZeroLeavesAllAlone", 100, false, std::nullopt, 3.0, 0.0, Outcome::nothing, 3.0, 0, false },
    MirrorRow { "NegativeScaleLeavesAllAlone", 100, false, std::nullopt, 3.0, -6.0, Outcome::nothing, 3.0, 0, false },
    MirrorRow { "ScaleNotANumberLeavesAllAlone", 100, false, std::nullopt, 3.0, kNaN, Outcome::nothing, 3.0, 0, false },
    MirrorRow { "InfiniteScaleLeavesAllAlone", 100, false, std::nullopt, 3.0, kInf, Outcome::nothing, 3.0, 0, false },
    MirrorRow { "DecisionNotANumberLeavesAllAlone", 100, false, std::nullopt, kNaN, 6.0, Outcome::nothing, 0, 0, false },
    MirrorRow { "FirstDecisionWritten", 100, false, std::nullopt, 1.5, 6.0, Outcome::mirrored, 1.5, 50, true },
    MirrorRow { "AboveScaleSitsAt200", 100, false, std::nullopt, 9.0, 6.0, Outcome::mirrored, 9.0, 200, true },
    MirrorRow { "InfiniteDecisionSitsAt200", 100, false, std::nullopt, kInf, 6.0, Outcome::mirrored, kInf, 200, true },
    MirrorRow { "NegativeSitsAt0", 100, false, std::nullopt, -2.0, 6.0, Outcome::mirrored, -2.0, 0, true },
    MirrorRow { "HalfAStepIsNotRewritten", 100.5, false, 100.0, 3.0, 6.0, Outcome::mirrored, 3.0, 100, false },
    MirrorRow { "MoreThanHalfAStepIsRewritten", 100.6, false, 100.0, 3.0, 6.0, Outcome::mirrored, 3.0, 100, true },
    MirrorRow { "OneAwayFromTheTickIsRewritten", 101.0, false, 100.0, 3.0, 6.0, Outcome::mirrored, 3.0, 100, true },
    MirrorRow { "ExactlyTheLimitIsStillTheTicks", (double) 101.2f, false, 100.0, 3.0, 6.0, Outcome::mirrored, 3.0, 100, true },
    MirrorRow { "ExactlyHalfAStepAsFloats", (double) 100.5f, false, 100.0, 3.0, 6.0, Outcome::mirrored, 3.0, 100, false },
    MirrorRow { "OnePointThreeAwayIsTheHand", 101.0, false, 99.7, 3.0, 6.0, Outcome::takenNow, 101.0 / 200 * 6, 0, false },
    MirrorRow { "DownwardMoveIsTheHandToo", 40.0, false, 100.0, 3.0, 6.0, Outcome::takenNow, 1.2, 0, false },
    MirrorRow { "HeldKnobIsTheDecision", 150.0, true, 100.0, 3.0, 6.0, Outcome::hand, 4.5, 0, false },
    MirrorRow { "HeldWinsOverAnyDistance", 0.0, true, std::nullopt, 3.0, 6.0, Outcome::hand, 0.0, 0, false },
    MirrorRow { "NoMemoryNeverTakesTheHand", 200.0, false, std::nullopt, 3.0, 6.0, Outcome::mirrored, 3.0, 100, true }),
    [] (const auto& info) { return std::string (info.param.name); });

struct ClaimRow
{
    const char* name;
    double current;
    // About -900 and below means no value has been seen yet.
    double last;
    bool moved;
};

std::ostream& operator<< (std::ostream& os, const ClaimRow& r) { return os << r.name; }

class Claim : public ::testing::TestWithParam<ClaimRow>
{
};

TEST_P (Claim, MovedBeyondTheThreshold)
{
    const auto& r = GetParam();
    EXPECT_EQ (tandel::rules::trimMoved (r.current, r.last), r.moved);
}

// The normalised values come as floats: 0.004 between two floats is float noise of 0.004.
INSTANTIATE_TEST_SUITE_P (Rows, Claim, ::testing::Values (
    ClaimRow { "NeverSeenIsNeverMoved", 0.9, -999.0, false },
    ClaimRow { "JustBelowNeverSeen", 0.9, -900.5, false },
    ClaimRow { "LastNotANumber", 0.9, kNaN, false },
    ClaimRow { "CurrentNotANumber", kNaN, 0.5, false },
    ClaimRow { "Unchanged", 0.5, 0.5, false },
    ClaimRow { "ExactlyTheThreshold", 0.504, 0.5, false },
    ClaimRow { "ExactlyTheThresholdAsFloats", (double) 0.504f, (double) 0.5f, false },
    ClaimRow { "ExactlyTheThresholdDown", (double) 0.496f, (double) 0.5f, false },
    ClaimRow { "JustAboveTheThreshold", 0.5041, 0.5, true },
    ClaimRow { "JustAboveDown", 0.4959, 0.5, true },
    ClaimRow { "OneStepOfAPanTrim", 0.505, 0.5, true }),
    [] (const auto& info) { return std::string (info.param.name); });

struct GateRow
{
    const char* name;
    // Built by gate() below, which fixes the sample rate.
    tandel::rules::AnalysisGate gate;
    bool ends;
};

std::ostream& operator<< (std::ostream& os, const GateRow& r) { return os << r.name; }

class Gate : public ::testing::TestWithParam<GateRow>
{
};

// True means the tick stops here and decides nothing more.
TEST_P (Gate, EndsTheTickAfterTheAnalysis)
{
    EXPECT_EQ (tandel::rules::tickEndsAfterAnalysis (GetParam().gate), GetParam().ends);
}

// The three flags stand side by side in the order click, settled, first moment passed, so a swap
// would compile unnoticed.
tandel::rules::AnalysisGate gate (double rms, bool click, bool settled, bool passed, double fresh)
{
    tandel::rules::AnalysisGate g;
    g.rmsDb = rms;
    g.click = click;
    g.settled = settled;
    g.firstSettledPassed = passed;
    g.freshAudioSamples = fresh;
    // At this rate 48000 fresh samples are exactly one second, which the settled rows turn on.
    g.sampleRateHz = 48000.0;
    return g;
}

// Silence includes -119 dB itself, and a level that is not a number counts as silent. A click ends
// the tick at any loudness tested, here -10 dB. Otherwise three things must meet: settled, first
// moment passed and more than one second of samples. 48001 ends the tick and 48000 does not, while
// an unsettled strip goes on even after ten seconds.
INSTANTIATE_TEST_SUITE_P (Rows, Gate, ::testing::Values (
    GateRow { "Sounding", gate (-20, false, false, false, 0), false },
    GateRow { "Silent", gate (-125, false, false, false, 0), true },
    GateRow { "AtTheSilenceLine", gate (-119, false, false, false, 0), true },
    GateRow { "JustAboveSilence", gate (-118.9, false, false, false, 0), false },
    GateRow { "LevelNotANumber", gate (kNaN, false, false, false, 0), true },
    GateRow { "Click", gate (-10, true, false, false, 0), true },
    GateRow { "SettledAndStopped", gate (-20, false, true, true, 48001), true },
    GateRow { "SettledOneSecondExactly", gate (-20, false, true, true, 48000), false },
    GateRow { "SettledButFirstMomentAhead", gate (-20, false, true, false, 96000), false },
    GateRow { "NeverSettledIsAlwaysAnalysed", gate (-20, false, false, true, 480000), false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct GainRow
{
    const char* name;
    // Three ticks are enough; two are not, unless the strip has settled.
    int warmupTicks;
    bool settled;
    double loudDb;
    // When false, the loudness is not asked for: a strip that has never sounded is ready at -120
    // dB.
    bool soundedOnce;
    bool ready;
};

// Shown by GoogleTest beside a failing row.
std::ostream& operator<< (std::ostream& os, const GainRow& r) { return os << r.name; }

using tandel::rules::gainStagingReady;

class GainStaging : public ::testing::TestWithParam<GainRow>
{
};

// Two conditions must both hold: warm or settled, and a usable loudness if the strip has sounded.
// Usable means finite and above the -100 dB floor, so -99.9 passes and -100 does not.
TEST_P (GainStaging, ReadyAfterItsWarmUpOrTheSettleWithALoudnessMeasured)
{
    const auto& r = GetParam();
    EXPECT_EQ (gainStagingReady (r.warmupTicks, r.settled, r.loudDb, r.soundedOnce), r.ready);
}

// The two rows with a loudness that is not finite are both warm and settled, so the loudness alone
// must hold them back.
INSTANTIATE_TEST_SUITE_P (Rows, GainStaging, ::testing::Values (
    GainRow { "twoTicksWarm", 2, false, -20.0, true, false },
    GainRow { "threeTicksWarm", 3, false, -20.0, true, true },
    GainRow { "settledCold", 0, true, -20.0, true, true },
    GainRow { "loudnessAtItsFloor", 3, false, -100.0, true, false },
    GainRow { "loudnessJustAbove", 3, false, -99.9, true, true },
    GainRow { "neverSounded", 3, false, -120.0, false, true },
    GainRow { "loudnessNotANumber", 3, true, kNaN, true, false },
    GainRow { "loudnessInfinite", 3, true, kInf, true, false }),
    [] (const ::testing::TestParamInfo<GainRow>& info) { return std::string (info.param.name); });

} // namespace
