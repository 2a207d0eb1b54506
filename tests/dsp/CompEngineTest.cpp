/*
 * Drives the compressor engine with synthetic signals and checks both the values it publishes and
 * the audio it returns. Tests build a decision with decisionFor, publish it and snap the glides
 * with startAt, then run audio through process or processBuffer. Curves, times, makeup, wet share
 * and meters are held against figures worked out here; the idle, allocation and recovery tests
 * look for unchanged, finite or restored output. Calling setDecision without a reset afterwards is
 * how a test lets a change glide.
 */
#include "dsp/CompEngine.h"

#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/HarmonicFit.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
using tandel::rules::CompDecision;

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;
constexpr double kThresholdDb = -20.0;

/** Which setting of the gain computer a row exercises: the hard knee, a 6 dB soft knee, or a
    zero knee with programme-dependent release. */
enum class Path { hard, softKnee, autoRelease };

// These strings become parts of test names, where GoogleTest accepts only letters, digits and
// underscores, so a label for a new Path must keep to them.
const char* pathName (Path p)
{
    switch (p)
    {
        case Path::hard: return "Hard";
        case Path::softKnee: return "SoftKnee";
        case Path::autoRelease: return "AutoRelease";
    }
    return "?";
}

// Baseline that tests copy and then edit. Fields not set here, such as makeupMode and makeupShare,
// keep CompDecision's defaults, which the mapping rows show to be automatic makeup with a share of
// 0.55. A target of 0 turns that into 0 dB, so the measured gain is the gain computer's alone.
CompDecision decisionFor (Path path, double ratio = 4.0, double mixPct = 100.0)
{
    CompDecision d;
    d.active = true;
    d.ratio = ratio;
    d.thresholdDb = kThresholdDb;
    d.attackMs = 5.0;
    d.releaseMs = 80.0;
    d.mixPct = mixPct;
    d.targetGrDb = 0.0;   // no automatic makeup unless a test asks for it
    d.kneeDb = path == Path::softKnee ? 6.0 : 0.0;
    d.releaseAuto = path == Path::autoRelease;
    return d;
}

// ProcessSpec is filled by position as rate, block size, channels, the reverse of this function's
// own parameter order.
void prepareEngine (CompEngine& e, int channels = 2, int maxBlock = kMaxBlock, double rate = kRate)
{
    e.prepare ({ rate, (juce::uint32) maxBlock, (juce::uint32) channels });
}

/** Publishes `d` and snaps every glide to it, so that the engine starts from rest at `d`. */
void startAt (CompEngine& e, const CompDecision& d)
{
    // Publishing comes first because reset snaps to the decision that is current when it runs. In
    // the opposite order the first audio would still be gliding from the earlier settings to d.
    e.setDecision (d);
    e.reset();
}

// Works in place: AudioBlock only points at the buffer's samples. Callers that need the input
// afterwards copy it or sum its energy beforehand.
void processBuffer (CompEngine& e, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    e.process (block);
}

juce::AudioBuffer<float> process (CompEngine& e, const juce::AudioBuffer<float>& input, int blockSize)
{
    return qvtest::runInBlocks (input, blockSize, [&e] (juce::AudioBuffer<float>& b) { processBuffer (e, b); });
}

/** Independent seeded noise on each channel. */
juce::AudioBuffer<float> noise (int channels, int samples, double amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        // The seed depends on the channel alone, 1 for the first and 2 for the second, so a
        // failing run can be repeated with the same samples.
        const auto x = qvtest::whiteNoise ((std::size_t) samples, amplitude, (std::uint32_t) (c + 1));
        b.copyFrom (c, 0, x.data(), samples);
    }
    return b;
}

/** A square wave of constant |x| = 10^(levelDb/20) on every channel: the peak detectors then see
    one steady level, so the steady-state gain is exactly the static curve. */
juce::AudioBuffer<float> square (int channels, int samples, double levelDb, int halfPeriod = 24)
{
    juce::AudioBuffer<float> b (channels, samples);
    // -20 dB gives 0.1 and -40 dB gives 0.01. With the default half period, samples 0 to 23 are +a
    // and 24 to 47 are -a, which is 1 kHz at a rate of 48 kHz. No sample is zero, which lets tests
    // divide output by input sample by sample.
    const float a = (float) std::pow (10.0, levelDb / 20.0);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, (i / halfPeriod) % 2 == 0 ? a : -a);
    return b;
}

/** Gain in dB from `in` to `out` over [from, to) of every channel (ratio of mean |x|). */
double gainDbOver (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int from, int to)
{
    double sumIn = 0.0, sumOut = 0.0;
    for (int c = 0; c < in.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
        {
            sumIn += std::abs (in.getSample (c, i));
            sumOut += std::abs (out.getSample (c, i));
        }
    // Sums are pooled over the channels before the ratio, so louder channels weigh more. Halving
    // the samples gives -6.02 dB; callers negate the result to get a positive reduction. The input
    // range must hold some non-zero sample, since sumIn is the divisor.
    return 20.0 * std::log10 (sumOut / sumIn);
}

double rmsDb (const juce::AudioBuffer<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    // Mean square over all channels: a steady 0.5 reads -6.02 dB. The floor of 1e-24 makes digital
    // silence read -240 dB instead of minus infinity. The range must not be empty, as its length
    // is a divisor.
    return 10.0 * std::log10 (std::max (sum / ((double) b.getNumChannels() * (to - from)), 1e-24));
}

double largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels)
{
    double worst = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

/** The soft-knee static curve: gain reduction in dB (positive) at a steady peak level. */
double staticReductionDb (double levelDb, double thresholdDb, double ratio, double kneeDb)
{
    const double over = levelDb - thresholdDb;
    // Slope of the gain in dB per dB above the threshold: -0.75 for a ratio of 4, -0.5 for 2, 0
    // for 1.
    const double s = 1.0 / ratio - 1.0;
    double t = 0.0;
    // Below the knee, above it, inside it. At threshold -20, ratio 4 and knee 6, a level of -17
    // has over = 3, which still falls in the quadratic and gives 0.75 x 36 / 12 = 2.25 dB, the
    // same as the straight line's 0.75 x 3, so the pieces join. With a zero knee the first two
    // tests take every finite level, over = 0 included, and the division by kneeDb is not reached.
    if (2.0 * over <= -kneeDb)
        t = 0.0;
    else if (2.0 * over > kneeDb)
        t = s * over;
    else
        t = s * (over + kneeDb / 2.0) * (over + kneeDb / 2.0) / (2.0 * kneeDb);
    return -t;
}

//==============================================================================
// The engine contract, once per gain-computer setting.

/** The compressor under the engine contract: a busy decision on setting `from`, and a
    changed one on setting `to` with a lower threshold, a higher ratio and explicit makeup. */
template <Path from, Path to, int mixPct>
struct CompUnderContract final : qvtest::ContractEngine
{
    CompEngine engine;

    void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
    void decide (qvtest::ContractDecision which) override
    {
        const bool busy = which == qvtest::ContractDecision::busy;
        CompDecision d = decisionFor (busy ? from : to, 4.0, (double) mixPct);
        if (! busy)
        {
            // Rows whose from and to are the same Path get their whole change from these four
            // fields. The threshold moves by 10 dB and the ratio by 2, well beyond the small moves
            // that setDecision ignores in the settle test. Mode 1 makes makeupDb count; in the
            // automatic mode it is ignored.
            d.thresholdDb = -30.0;
            d.ratio = 6.0;
            d.makeupMode = 1;
            d.makeupDb = 2.0;
        }
        engine.setDecision (d);
    }
    void settle() override { engine.reset(); }
    void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
    int reportedLatencySamples() const override { return engine.getLatencySamples(); }
};

// Programme-dependent release takes its release time once per block, so its output depends on
// the block size by design. The detectors' release (80 ms) and the automatic release's memory
// (400 ms) set how long a non-finite burst may be felt. Changes move within one setting
// and from one to the other (where a move once clicked).
INSTANTIATE_TEST_SUITE_P (CompEngine, EngineContract, ::testing::Values (
    qvtest::contractFor<CompUnderContract<Path::hard, Path::hard, 100>> ("Hard").withRecoveryMs (1000.0),
    qvtest::contractFor<CompUnderContract<Path::softKnee, Path::softKnee, 50>> ("SoftKneeMix50").withRecoveryMs (1000.0),
    qvtest::contractFor<CompUnderContract<Path::autoRelease, Path::autoRelease, 50>> ("AutoReleaseMix50").withRecoveryMs (1000.0).blockDependent(),
    qvtest::contractFor<CompUnderContract<Path::hard, Path::hard, 50>> ("HardMix50").withRecoveryMs (1000.0),
    qvtest::contractFor<CompUnderContract<Path::softKnee, Path::softKnee, 100>> ("SoftKnee").withRecoveryMs (1000.0),
    qvtest::contractFor<CompUnderContract<Path::autoRelease, Path::autoRelease, 100>> ("AutoRelease").withRecoveryMs (1000.0).blockDependent(),
    qvtest::contractFor<CompUnderContract<Path::hard, Path::softKnee, 100>> ("HardToSoftKnee").withRecoveryMs (1000.0),
    qvtest::contractFor<CompUnderContract<Path::softKnee, Path::hard, 100>> ("SoftKneeToHard").withRecoveryMs (1000.0),
    qvtest::contractFor<CompUnderContract<Path::hard, Path::autoRelease, 50>> ("HardToAutoReleaseMix50").withRecoveryMs (1000.0)),
    qvtest::contractName);

//==============================================================================
// Decision mapping.

struct MappingCase
{
    const char* name;
    std::function<void (CompDecision&)> change;
    std::function<float (const CompEngine&)> read;
    float expected;
};

class CompEngineMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P (CompEngineMapping, ClampsAndMapsEachField)
{
    const auto& c = GetParam();
    // A new engine per row, never prepared: setDecision publishes without that. Being new matters
    // to the NaN and infinity rows, whose expected values are the engine's starting ones: an
    // infinite ratio leaves 2.0 in place, not the 3.0 of the decision below.
    CompEngine e;
    CompDecision d = decisionFor (Path::hard, 3.0);
    c.change (d);
    e.setDecision (d);
    // The tolerance is absolute. Near 1000 neighbouring floats lie about 6e-5 apart, so the values
    // held there must match exactly.
    EXPECT_NEAR (c.read (e), c.expected, 1e-5f);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P (Fields, CompEngineMapping, ::testing::Values (
    MappingCase { "RatioBelowOneIsOne", [] (CompDecision& d) { d.ratio = 0.5; }, [] (const CompEngine& e) { return e.ratio.load(); }, 1.0f },
    MappingCase { "AttackZeroIsFloored", [] (CompDecision& d) { d.attackMs = 0.0; }, [] (const CompEngine& e) { return e.attackMs.load(); }, 0.01f },
    MappingCase { "ReleaseZeroIsOneMs", [] (CompDecision& d) { d.releaseMs = 0.0; }, [] (const CompEngine& e) { return e.releaseMs.load(); }, 1.0f },
    MappingCase { "MixAboveFullIsFull", [] (CompDecision& d) { d.mixPct = 150.0; }, [] (const CompEngine& e) { return e.mix.load(); }, 1.0f },
    MappingCase { "MixNegativeIsDry", [] (CompDecision& d) { d.mixPct = -20.0; }, [] (const CompEngine& e) { return e.mix.load(); }, 0.0f },
    MappingCase { "KneeNegativeIsZero", [] (CompDecision& d) { d.kneeDb = -3.0; }, [] (const CompEngine& e) { return e.kneeDb.load(); }, 0.0f },
    MappingCase { "FastRatioFloor", [] (CompDecision& d) { d.autoReleaseFastRatio = 0.01; }, [] (const CompEngine& e) { return e.autoReleaseFastRatio.load(); }, 0.05f },
    MappingCase { "SlowRatioCeiling", [] (CompDecision& d) { d.autoReleaseSlowRatio = 20.0; }, [] (const CompEngine& e) { return e.autoReleaseSlowRatio.load(); }, 8.0f },
    MappingCase { "WindowFloor", [] (CompDecision& d) { d.autoReleaseWindowMs = 10.0; }, [] (const CompEngine& e) { return e.autoReleaseWindowMs.load(); }, 50.0f },
    MappingCase { "WindowCeiling", [] (CompDecision& d) { d.autoReleaseWindowMs = 1e6; }, [] (const CompEngine& e) { return e.autoReleaseWindowMs.load(); }, 4000.0f },
    MappingCase { "ExplicitMakeup", [] (CompDecision& d) { d.makeupMode = 1; d.makeupDb = 3.5; }, [] (const CompEngine& e) { return e.makeupDb.load(); }, 3.5f },
    MappingCase { "ExplicitMakeupCeiling", [] (CompDecision& d) { d.makeupMode = 1; d.makeupDb = 30.0; }, [] (const CompEngine& e) { return e.makeupDb.load(); }, 24.0f },
    MappingCase { "ExplicitMakeupFloor", [] (CompDecision& d) { d.makeupMode = 1; d.makeupDb = -30.0; }, [] (const CompEngine& e) { return e.makeupDb.load(); }, -24.0f },
    MappingCase { "AutoMakeupShareOfTargetTimesMix", [] (CompDecision& d) { d.makeupShare = 0.5; d.targetGrDb = 6.0; d.mixPct = 50.0; },
                  [] (const CompEngine& e) { return e.makeupDb.load(); }, 1.5f },
    MappingCase { "AutoMakeupShareClamped", [] (CompDecision& d) { d.makeupShare = 2.0; d.targetGrDb = 4.0; },
                  [] (const CompEngine& e) { return e.makeupDb.load(); }, 4.0f },
    MappingCase { "AutoMakeupIgnoresMakeupDb", [] (CompDecision& d) { d.makeupMode = 2; d.makeupDb = 9.0; d.targetGrDb = 4.0; },
                  [] (const CompEngine& e) { return e.makeupDb.load(); }, 2.2f },
    MappingCase { "AutoMakeupHeldToCeiling", [] (CompDecision& d) { d.makeupShare = 1.0; d.targetGrDb = 1000.0; },
                  [] (const CompEngine& e) { return e.makeupDb.load(); }, 24.0f },
    MappingCase { "HugeThresholdHeld", [] (CompDecision& d) { d.thresholdDb = 1e300; }, [] (const CompEngine& e) { return e.thresholdDb.load(); }, 1000.0f },
    MappingCase { "HugeNegativeThresholdHeld", [] (CompDecision& d) { d.thresholdDb = -1e300; }, [] (const CompEngine& e) { return e.thresholdDb.load(); }, -1000.0f },
    MappingCase { "HugeKneeHeld", [] (CompDecision& d) { d.kneeDb = 1e30; }, [] (const CompEngine& e) { return e.kneeDb.load(); }, 1000.0f },
    MappingCase { "HugeTargetMakeupHeld", [] (CompDecision& d) { d.makeupShare = 1.0; d.targetGrDb = 1e308; },
                  [] (const CompEngine& e) { return e.makeupDb.load(); }, 24.0f },
    MappingCase { "NaNThresholdKeepsPublished", [] (CompDecision& d) { d.thresholdDb = kNaN; }, [] (const CompEngine& e) { return e.thresholdDb.load(); }, -18.0f },
    MappingCase { "InfiniteRatioKeepsPublished", [] (CompDecision& d) { d.ratio = kInf; }, [] (const CompEngine& e) { return e.ratio.load(); }, 2.0f },
    MappingCase { "NaNMixKeepsPublished", [] (CompDecision& d) { d.mixPct = kNaN; }, [] (const CompEngine& e) { return e.mix.load(); }, 1.0f },
    MappingCase { "NaNTargetKeepsPublishedMakeup", [] (CompDecision& d) { d.targetGrDb = kNaN; }, [] (const CompEngine& e) { return e.makeupDb.load(); }, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (CompEngineSettle, SmallMovesAreNotTakenAndALargerOneTakesEverything)
{
    CompEngine e;
    CompDecision d = decisionFor (Path::hard, 3.0);
    d.makeupMode = 1;
    d.makeupDb = 2.0;
    e.setDecision (d);

    CompDecision nudged = d;
    // Each field moves by less than the step that counts as a change: 0.4 dB, 0.05 and 0.1 dB.
    // None is published, so the engine still holds d.
    nudged.thresholdDb += 0.4;
    nudged.ratio += 0.05;
    nudged.makeupDb += 0.1;
    e.setDecision (nudged);
    EXPECT_FLOAT_EQ (e.thresholdDb.load(), (float) d.thresholdDb);
    EXPECT_FLOAT_EQ (e.ratio.load(), (float) d.ratio);
    EXPECT_FLOAT_EQ (e.makeupDb.load(), (float) d.makeupDb);

    // Only the threshold now moves far enough, 0.6 dB from the published value. Ratio and makeup
    // still carry their small nudges, 3.05 and 2.1, and must be published along with it: a
    // decision is taken whole or not at all.
    nudged.thresholdDb = d.thresholdDb + 0.6;
    e.setDecision (nudged);
    EXPECT_FLOAT_EQ (e.thresholdDb.load(), (float) nudged.thresholdDb);
    EXPECT_FLOAT_EQ (e.ratio.load(), (float) nudged.ratio);
    EXPECT_FLOAT_EQ (e.makeupDb.load(), (float) nudged.makeupDb);

    CompDecision off = nudged;
    // The other fields equal what is already published, so the active flag alone has to get the
    // decision through.
    off.active = false;
    e.setDecision (off);
    EXPECT_FALSE (e.active.load());
}

// A decision that changes only the knee or the release mode changes how the gain moves; if it
// were dropped as "unchanged", a book edited to a soft knee would never be heard.
TEST (CompEngineSettle, KneeOrReleaseModeAloneIsTakenAndHeard)
{
    CompEngine e;
    prepareEngine (e);
    const CompDecision hard = decisionFor (Path::hard);
    e.setDecision (hard);

    CompDecision softer = hard;
    softer.kneeDb = 12.0;
    e.setDecision (softer);
    EXPECT_FLOAT_EQ (e.kneeDb.load(), 12.0f);
    e.reset();

    const auto in = square (2, 48000, kThresholdDb);
    const auto out = process (e, in, kMaxBlock);
    const double reductionDb = -gainDbOver (in, out, 47000, 48000);
    // Exactly at the threshold the curve gives 0.75 x 36 / 24 = 1.125 dB. Even at the low end of
    // the 0.1 dB tolerance that stays above the 1.0 dB asked for next, which a knee that was never
    // taken could not reach.
    EXPECT_NEAR (reductionDb, staticReductionDb (kThresholdDb, kThresholdDb, 4.0, 12.0), 0.1);
    EXPECT_GT (reductionDb, 1.0);   // the hard knee gives none at the threshold

    CompDecision automatic = softer;
    automatic.releaseAuto = true;
    e.setDecision (automatic);
    EXPECT_TRUE (e.releaseAuto.load());
}

//==============================================================================
// Static curve: steady peak level in dB -> gain reduction, against the formula.

struct CurveCase
{
    Path path;
    double ratio;
    double levelDb;
    double sampleRate;
};

class CompEngineCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P (CompEngineCurve, SteadyReductionFollowsTheStaticCurve)
{
    const auto& c = GetParam();
    CompEngine e;
    prepareEngine (e, 2, kMaxBlock, c.sampleRate);
    const CompDecision d = decisionFor (c.path, c.ratio);
    startAt (e, d);

    // One second of signal at any rate, which is 200 times the 5 ms attack, so the last 1000
    // samples show the settled gain.
    const int n = (int) c.sampleRate;
    const auto in = square (2, n, c.levelDb);
    const auto out = process (e, in, kMaxBlock);
    const double measured = -gainDbOver (in, out, n - 1000, n);
    const double expected = staticReductionDb (c.levelDb, kThresholdDb, c.ratio, d.kneeDb);
    EXPECT_NEAR (measured, expected, 0.1) << pathName (c.path) << " ratio " << c.ratio << " level " << c.levelDb;
}

std::vector<CurveCase> curveCases()
{
    std::vector<CurveCase> rows;
    // Steps of 1 dB cover the 6 dB knee from edge to edge, -23 to -17, where the quadratic
    // applies; the outer levels test the flat and the straight part on either side.
    for (double level : { -40.0, -24.0, -23.0, -22.0, -21.0, -20.0, -19.0, -18.0, -17.0, -16.0, -12.0, -3.0 })
        rows.push_back ({ Path::softKnee, 4.0, level, kRate });
    for (double level : { -30.0, -21.0, -10.0 })
        rows.push_back ({ Path::softKnee, 2.0, level, 44100.0 });
    for (double level : { -25.0, -20.0, -19.5, -15.0, -5.0 })
        rows.push_back ({ Path::autoRelease, 4.0, level, kRate });
    for (double level : { -25.0, -15.0, -5.0 })
        rows.push_back ({ Path::hard, 4.0, level, kRate });
    rows.push_back ({ Path::hard, 10.0, -10.0, 96000.0 });
    rows.push_back ({ Path::softKnee, 10.0, -10.0, 96000.0 });
    return rows;
}

INSTANTIATE_TEST_SUITE_P (Levels, CompEngineCurve, ::testing::ValuesIn (curveCases()),
    [] (const auto& info)
    {
        // Test names must be unique and free of signs and points. The level is negated and
        // multiplied by ten, so -19.5 becomes 195; rounded to whole dB it would give 20 and clash
        // with the -20 row. The ratio is cut to a whole number, so two rows must not differ in its
        // fraction alone.
        const auto& c = info.param;
        return std::string (pathName (c.path)) + "Ratio" + std::to_string ((int) c.ratio) + "Level"
             + std::to_string ((int) std::round (-c.levelDb * 10)) + "Rate" + std::to_string ((int) c.sampleRate);
    });

// The knee's corner values, through the engine: at the threshold s * (K/2)^2 / (2K) = 0.5625 dB
// for ratio 4 and a 6 dB knee; none where the knee starts (3 dB below), none at the threshold of
// a hard knee. A square wave holds the detector at one level.
TEST (CompEngineCurve, KneeCornerValues)
{
    struct Corner { double levelDb, kneeDb, expectedDb; };
    for (const Corner c : { Corner { -20.0, 6.0, 0.75 * 9.0 / 12.0 }, Corner { -23.0, 6.0, 0.0 }, Corner { -20.0, 0.0, 0.0 },
                            Corner { -17.0, 6.0, 0.75 * 3.0 } })
    {
        CompEngine e;
        prepareEngine (e);
        CompDecision d = decisionFor (Path::hard);
        // Only the knee width varies, on top of the hard settings. The last corner, -17 dB, is the
        // upper edge of a 6 dB knee, where the reduction is already that of the straight line,
        // 0.75 x 3 = 2.25 dB.
        d.kneeDb = c.kneeDb;
        startAt (e, d);
        const auto in = square (2, 24000, c.levelDb);
        const auto out = process (e, in, kMaxBlock);
        EXPECT_NEAR (-gainDbOver (in, out, 23000, 24000), c.expectedDb, 0.01) << c.levelDb << " dB, knee " << c.kneeDb;
    }
}

//==============================================================================
// Attack and release are the 63 % times of the gain change, whatever the knee: a square wave
// steps from below the threshold to 10 dB above it (attack) or back (release), and the time until
// the reduction in dB has covered 63 % of its way is measured sample by sample.

struct TimeCase
{
    const char* name;
    double kneeDb;
    bool attack;          ///< else release
    double timeMs;
    double sampleRate;
};

class CompEngineTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P (CompEngineTimes, SixtyThreePercentTimeIsTheSetTime)
{
    const auto& c = GetParam();
    CompEngine e;
    prepareEngine (e, 2, kMaxBlock, c.sampleRate);
    CompDecision d = decisionFor (Path::hard);
    d.kneeDb = c.kneeDb;
    // The time not under test is short, so the gain has settled before the step: in a release row
    // the 1 ms attack has a full second on the loud level first.
    d.attackMs = c.attack ? c.timeMs : 1.0;
    d.releaseMs = c.attack ? 50.0 : c.timeMs;
    startAt (e, d);

    // Long enough after the step for the gain to settle within 0.01 % of its way.
    const int before = (int) c.sampleRate, after = (int) (c.sampleRate * std::max (1.0, 10.0 * c.timeMs / 1000.0));
    // 20 dB below and 10 dB above the threshold. At ratio 4 the loud level asks for 7.5 dB with
    // either knee, since 10 dB is beyond the upper edge of the 6 dB one.
    const double quietDb = -40.0, loudDb = kThresholdDb + 10.0;
    // The whole buffer gets the first level, then everything from the step on is overwritten. The
    // second square starts its phase afresh, which does not disturb |x|.
    auto in = square (2, before + after, c.attack ? quietDb : loudDb);
    const auto second = square (2, after, c.attack ? loudDb : quietDb);
    for (int ch = 0; ch < 2; ++ch)
        in.copyFrom (ch, before, second, ch, 0, after);
    const auto out = process (e, in, kMaxBlock);

    // Gain is read from single samples, which works because the square wave is never zero and
    // input and output line up in time.
    auto reductionAt = [&] (int i) { return -20.0 * std::log10 (std::abs (out.getSample (0, i) / in.getSample (0, i))); };
    const double startDb = reductionAt (before - 1);
    const double endDb = reductionAt (before + after - 1);
    ASSERT_GT (std::abs (endDb - startDb), 5.0);
    // 0.632 is 1 - 1/e. For an attack from 0 to 7.5 dB the mark is 4.74 dB; for a release from 7.5
    // to 0 dB it is 7.5 - 4.74 = 2.76 dB.
    const double mark = startDb + 0.632 * (endDb - startDb);
    int reached = -1;
    // Stops at the first crossing, rising for an attack and falling for a release. The first
    // sample after the step counts as 1, so 10 ms at 48 kHz should give about 480, with 24 either
    // way allowed by the 5 % below. No crossing leaves -1.
    for (int i = before; i < before + after && reached < 0; ++i)
        if ((endDb > startDb) ? reductionAt (i) >= mark : reductionAt (i) <= mark)
            reached = i - before + 1;
    ASSERT_GE (reached, 0);
    const double measuredMs = reached * 1000.0 / c.sampleRate;
    EXPECT_NEAR (measuredMs, c.timeMs, 0.05 * c.timeMs);
    RecordProperty ("measuredMs", std::to_string (measuredMs));
}

INSTANTIATE_TEST_SUITE_P (Table, CompEngineTimes, ::testing::Values (
    TimeCase { "HardAttack10ms", 0.0, true, 10.0, 48000.0 },
    TimeCase { "HardRelease100ms", 0.0, false, 100.0, 48000.0 },
    TimeCase { "SoftKneeAttack10ms", 6.0, true, 10.0, 48000.0 },
    TimeCase { "SoftKneeRelease100ms", 6.0, false, 100.0, 48000.0 },
    TimeCase { "HardAttack2ms44k", 0.0, true, 2.0, 44100.0 },
    TimeCase { "HardRelease300ms96k", 0.0, false, 300.0, 96000.0 },
    TimeCase { "SoftKneeAttack30ms96k", 6.0, true, 30.0, 96000.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The hard knee on a 50 Hz sine, 10 ms attack and 100 ms release: its distortion is that of the
// gain following the waveform at the set times (-39.7 dB THD measured by a probe, where a
// detector 2 pi too fast gave -27.8 dB).
TEST (CompEngineTimes, BassSineDistortionStaysLow)
{
    CompEngine e;
    prepareEngine (e, 1);
    CompDecision d = decisionFor (Path::hard);
    d.attackMs = 10.0;
    d.releaseMs = 100.0;
    startAt (e, d);
    const int n = 96000;
    juce::AudioBuffer<float> in (1, n);
    const auto tone = qvtest::sine (50.0, kRate, (std::size_t) n, 0.5);
    in.copyFrom (0, 0, tone.data(), n);
    const auto out = process (e, in, kMaxBlock);
    // Skips the first second so that the attack transient is over. The 32768 samples analysed end
    // at 80768, inside the 96000 available.
    const auto split = qvtest::splitHarmonics (out.getReadPointer (0) + 48000, 32768, 50.0, kRate);
    EXPECT_LT (split.thdDb(), -35.0);
    RecordProperty ("thdDb", std::to_string (split.thdDb()));
}

//==============================================================================
// Makeup.

struct MakeupCase
{
    const char* name;
    std::int8_t mode;
    double share;
    double targetGrDb;
    double mixPct;
    double makeupDb;
    double expectedDb;
};

class CompEngineMakeup : public ::testing::TestWithParam<MakeupCase> {};

// The noise stays within 0.01, 40 dB below the raised threshold, so the gain computer is idle and
// the level change is the makeup. Measuring the very first block shows that reset snaps it: a
// glide from 0 dB would cover only part of the way.
TEST_P (CompEngineMakeup, FirstBlockAfterResetCarriesTheWholeMakeup)
{
    const auto& c = GetParam();
    CompEngine e;
    prepareEngine (e);
    CompDecision d = decisionFor (Path::hard, 4.0, c.mixPct);
    d.thresholdDb = 0.0;   // the signal stays far below: only the makeup changes the level
    d.makeupMode = c.mode;
    d.makeupShare = c.share;
    d.targetGrDb = c.targetGrDb;
    d.makeupDb = c.makeupDb;
    startAt (e, d);

    auto in = noise (2, kMaxBlock, 0.01);
    auto out = in;
    processBuffer (e, out);
    EXPECT_NEAR (gainDbOver (in, out, 0, kMaxBlock), c.expectedDb, 1e-3);
}

INSTANTIATE_TEST_SUITE_P (Modes, CompEngineMakeup, ::testing::Values (
    MakeupCase { "AutoHalfShareHalfMix", 0, 0.5, 6.0, 50.0, 0.0, 1.5 },
    MakeupCase { "AutoDefaultShare", 0, 0.55, 4.0, 100.0, 0.0, 2.2 },
    MakeupCase { "AutoNoTarget", 0, 0.55, 0.0, 100.0, 5.0, 0.0 },
    MakeupCase { "Explicit", 1, 0.55, 4.0, 100.0, 3.0, 3.0 },
    MakeupCase { "ExplicitNegative", 1, 0.55, 4.0, 50.0, -6.0, -6.0 },
    MakeupCase { "ExplicitCeiling", 1, 0.55, 4.0, 100.0, 30.0, 24.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (CompEngineMakeupGlide, ANewMakeupGlidesSevenPercentPerBlock)
{
    CompEngine e;
    prepareEngine (e);
    CompDecision d = decisionFor (Path::hard);
    d.thresholdDb = 0.0;
    d.makeupMode = 1;
    d.makeupDb = 0.0;
    startAt (e, d);

    auto first = noise (2, kMaxBlock, 0.01);
    processBuffer (e, first);   // primes the makeup at 0 dB

    d.makeupDb = 12.0;
    e.setDecision (d);
    for (int k = 1; k <= 10; ++k)
    {
        juce::AudioBuffer<float> in (2, kMaxBlock);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (in.getWritePointer (ch), 0.01f, kMaxBlock);
        auto out = in;
        processBuffer (e, out);
        // Each block ends on the glide's value and starts from the previous block's end.
        const double endDb = 12.0 * (1.0 - std::pow (0.93, k));
        const double startDb = 12.0 * (1.0 - std::pow (0.93, k - 1));
        EXPECT_NEAR (20.0 * std::log10 (out.getSample (0, kMaxBlock - 1) / 0.01), endDb, 1e-3) << "block " << k;
        const double gStart = std::pow (10.0, startDb / 20.0), gEnd = std::pow (10.0, endDb / 20.0);
        // The ramp inside a block is linear in gain, not in dB, and its first sample is already
        // one step in. In block 1 the gain goes from 1 to 1.1015, so that step is about 0.0002,
        // twice the tolerance.
        EXPECT_NEAR (out.getSample (1, 0) / 0.01, gStart + (gEnd - gStart) / kMaxBlock, 1e-4) << "block " << k;
    }
}

// Makeup and wet share move within the block, so a low tone shows no step at block boundaries
// larger than its own steady steps (a once-per-block makeup step put energy above 5 kHz at
// -69 dBc, against -121 dBc steady).
struct RampCase
{
    const char* name;
    double makeupFromDb, makeupToDb, mixFromPct, mixToPct;
};

class CompEngineRamps : public ::testing::TestWithParam<RampCase> {};

TEST_P (CompEngineRamps, NoStepAtBlockBoundaries)
{
    const auto& c = GetParam();
    // The change must arrive exactly on a block start, as the callback tests pos for equality:
    // lead is 24064, a multiple of 512. The four seconds leave the glides time to finish before
    // the last 100 ms are measured.
    const int lead = 47 * kMaxBlock, total = 4 * 48000;
    CompEngine e;
    prepareEngine (e);
    CompDecision d = decisionFor (Path::hard, 4.0, c.mixFromPct);
    d.thresholdDb = -30.0;
    d.makeupMode = 1;
    d.makeupDb = c.makeupFromDb;
    startAt (e, d);
    CompDecision to = d;
    to.makeupDb = c.makeupToDb;
    to.mixPct = c.mixToPct;

    // The tone peaks at the block boundary where the change arrives, so a gain step there
    // shows in full.
    juce::AudioBuffer<float> signal (2, total);
    // The phase term cancels the angle the tone has reached at sample lead and adds a quarter
    // turn, so the sine is at its crest there.
    const auto tone = qvtest::sine (80.0, kRate, (std::size_t) total, 0.5, 0.5 * M_PI - 2.0 * M_PI * 80.0 * lead / kRate);
    for (int ch = 0; ch < 2; ++ch)
        signal.copyFrom (ch, 0, tone.data(), total);
    const auto out = qvtest::runInBlocks (signal, kMaxBlock, [&, pos = 0] (juce::AudioBuffer<float>& b) mutable {
        if (pos == lead)
            e.setDecision (to);
        processBuffer (e, b);
        pos += b.getNumSamples();
    });

    // Reference steps come from 100 ms windows just before the change and at the end, eight cycles
    // of 80 Hz each. The larger one is taken because 12 dB of makeup makes one end much steeper
    // than the other.
    const double steady = std::max (qvtest::largestStep (out, 0, lead - 4800, lead), qvtest::largestStep (out, 0, total - 4800, total));
    const double during = qvtest::largestStep (out, 0, lead, total);
    EXPECT_LE (during, 1.05 * steady) << "steady " << steady;
    RecordProperty ("stepRatio", std::to_string (during / steady));
}

INSTANTIATE_TEST_SUITE_P (Table, CompEngineRamps, ::testing::Values (
    RampCase { "MakeupUp12", 0.0, 12.0, 100.0, 100.0 },
    RampCase { "MakeupDown12", 12.0, 0.0, 100.0, 100.0 },
    RampCase { "MixFullToThirty", 0.0, 0.0, 100.0, 30.0 },
    RampCase { "MixThirtyToFull", 0.0, 0.0, 30.0, 100.0 },
    RampCase { "MakeupAndMix", -6.0, 6.0, 50.0, 90.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Parallel compression: out = dry (1 - m) + compressed m.

struct MixCase
{
    Path path;
    double mixPct;
};

class CompEngineMix : public ::testing::TestWithParam<MixCase> {};

TEST_P (CompEngineMix, BlendsDryAndCompressedByTheWetShare)
{
    const auto& c = GetParam();
    const auto in = noise (2, 24000, 0.5);

    // The comparison rests on both engines computing the same gain from the same input, whatever
    // their wet share. The fully wet output then stands for the compressed part inside the blended
    // one.
    CompEngine wetOnly;
    prepareEngine (wetOnly);
    startAt (wetOnly, decisionFor (c.path, 4.0, 100.0));
    const auto wet = process (wetOnly, in, kMaxBlock);

    CompEngine blended;
    prepareEngine (blended);
    startAt (blended, decisionFor (c.path, 4.0, c.mixPct));
    const auto out = process (blended, in, kMaxBlock);

    const float m = (float) (c.mixPct / 100.0);
    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            const double expected = in.getSample (ch, i) * (1.0f - m) + wet.getSample (ch, i) * m;
            worst = std::max (worst, std::abs (expected - out.getSample (ch, i)));
        }
    EXPECT_LT (worst, 1e-6);
    EXPECT_LT (rmsDb (wet, 0, 24000), rmsDb (in, 0, 24000) - 1.0);   // the wet path really compressed
}

INSTANTIATE_TEST_SUITE_P (Shares, CompEngineMix, ::testing::Values (
    MixCase { Path::hard, 0.0 }, MixCase { Path::hard, 25.0 }, MixCase { Path::hard, 50.0 },
    MixCase { Path::softKnee, 30.0 }, MixCase { Path::softKnee, 75.0 }, MixCase { Path::autoRelease, 50.0 }),
    [] (const auto& info)
    {
        return std::string (pathName (info.param.path)) + "Mix" + std::to_string ((int) (info.param.mixPct * 100));
    });

//==============================================================================
// Gain-reduction measurement.

TEST (CompEngineMeter, AveragesEnergyRatioAndIgnoresSilence)
{
    CompEngine e;
    prepareEngine (e);
    startAt (e, decisionFor (Path::hard));

    juce::AudioBuffer<float> silent (2, kMaxBlock);
    silent.clear();
    processBuffer (e, silent);
    EXPECT_EQ (e.meterBlocks.load(), 0);
    EXPECT_FLOAT_EQ (e.meterAvgGrDb.load(), 0.0f);

    double inEnergy = 0.0, outEnergy = 0.0;
    const auto loud = noise (2, 8 * kMaxBlock, 0.5);
    for (int k = 0; k < 8; ++k)
    {
        juce::AudioBuffer<float> block (2, kMaxBlock);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, loud, ch, k * kMaxBlock, kMaxBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kMaxBlock; ++i)
                inEnergy += (double) block.getSample (ch, i) * block.getSample (ch, i);
        processBuffer (e, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kMaxBlock; ++i)
                outEnergy += (double) block.getSample (ch, i) * block.getSample (ch, i);
    }
    EXPECT_EQ (e.meterBlocks.load(), 8);
    // The average is a ratio of total energies, not a mean of per-block dB. Input energies 100 and
    // 1 with outputs 50 and 1 would give 10 log10 (101 / 51) = 2.97 dB, where averaging 3.01 and 0
    // gives 1.5 dB.
    const float expected = (float) (10.0 * std::log10 (inEnergy / outEnergy));
    EXPECT_NEAR (e.meterAvgGrDb.load(), expected, 1e-4f);
    EXPECT_GT (expected, 1.0f);

    processBuffer (e, silent);
    EXPECT_EQ (e.meterBlocks.load(), 8);
    EXPECT_FLOAT_EQ (e.meterAvgGrDb.load(), expected);

    // A request flag: the next process call acts on it and clears it, even when the block is
    // silent. Silence is used here so that nothing new is counted and the zeros can be seen.
    e.meterReset.store (true);
    processBuffer (e, silent);
    EXPECT_FALSE (e.meterReset.load());
    EXPECT_EQ (e.meterBlocks.load(), 0);
    EXPECT_FLOAT_EQ (e.meterAvgGrDb.load(), 0.0f);
}

/** A meter's reading: each block's energy ratio, taken by the test from the buffers it fed and
    got back, followed 0.07 of the way per block; and the settled value against the static curve. */
struct BlockMeterCase { const char* name; double levelDb; double ratio; };

class CompEngineBlockMeter : public ::testing::TestWithParam<BlockMeterCase> {};

TEST_P (CompEngineBlockMeter, FollowsEachBlocksEnergyRatioAndSettlesOnTheStaticCurve)
{
    const auto& row = GetParam();
    CompEngine e;
    prepareEngine (e);
    startAt (e, decisionFor (Path::hard, row.ratio));

    const int blocks = 240;   // 0.93^240 leaves 3e-8 of the start
    const auto input = square (2, blocks * kMaxBlock, row.levelDb);
    double follow = 0.0;
    for (int k = 0; k < blocks; ++k)
    {
        juce::AudioBuffer<float> block (2, kMaxBlock);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, k * kMaxBlock, kMaxBlock);
        double in = 0.0, out = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kMaxBlock; ++i)
                in += (double) block.getSample (ch, i) * block.getSample (ch, i);
        processBuffer (e, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kMaxBlock; ++i)
                out += (double) block.getSample (ch, i) * block.getSample (ch, i);
        // Each block closes 7 % of the gap to its own reading, so a steady 9 dB would give 0.63
        // after one block and 1.22 after two.
        follow += 0.07 * (10.0 * std::log10 (in / out) - follow);
        ASSERT_NEAR (e.blockGrDb.load(), follow, 1e-3) << "block " << k;
    }
    // Static curve: above the threshold the output rises 1/ratio dB per dB.
    const double over = std::max (0.0, row.levelDb - kThresholdDb);
    // Settled values are 0 dB for the row below the threshold, then 12 x 0.75 = 9, 10 x 0.5 = 5
    // and 18 x 0.95 = 17.1 dB.
    EXPECT_NEAR (e.blockGrDb.load(), over * (1.0 - 1.0 / row.ratio), 0.05);
}

INSTANTIATE_TEST_SUITE_P (Table, CompEngineBlockMeter, ::testing::Values (
    BlockMeterCase { "Below", -30.0, 4.0 }, BlockMeterCase { "NineDb", -8.0, 4.0 },
    BlockMeterCase { "TwoToOne", -10.0, 2.0 }, BlockMeterCase { "Limiting", -2.0, 20.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (CompEngineBlockMeter, SilenceNonFiniteBlocksAndMeterResetsLeaveIt)
{
    CompEngine e;
    prepareEngine (e);
    startAt (e, decisionFor (Path::hard));
    // 0.93^120 is about 0.00017, so the meter has come within about 0.002 dB of the 9 dB that a
    // level of -8 dB asks for.
    for (int k = 0; k < 120; ++k)
    {
        auto block = square (2, kMaxBlock, -8.0);
        processBuffer (e, block);
    }
    const float settled = e.blockGrDb.load();
    ASSERT_GT (settled, 8.0f);

    juce::AudioBuffer<float> silent (2, kMaxBlock);
    silent.clear();
    processBuffer (e, silent);
    // Exact equality here and below: the stored value must not be touched, so even a tiny decay
    // towards zero would fail.
    EXPECT_EQ (e.blockGrDb.load(), settled) << "silence";

    juce::AudioBuffer<float> bad (2, kMaxBlock);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kMaxBlock; ++i)
            bad.setSample (ch, i, std::numeric_limits<float>::quiet_NaN());
    processBuffer (e, bad);
    EXPECT_EQ (e.blockGrDb.load(), settled) << "a non-finite block (silenced inside)";

    e.meterReset.store (true);
    processBuffer (e, silent);
    EXPECT_EQ (e.blockGrDb.load(), settled) << "the average's reset is not the meter's";

    // Cleared directly on the atomic, without a new decision. The quiet block lies 20 dB below the
    // threshold, so an engine still metering would pull the value down towards 0 dB.
    e.active.store (false);
    auto quiet = square (2, kMaxBlock, -40.0);
    processBuffer (e, quiet);
    EXPECT_EQ (e.blockGrDb.load(), settled) << "inactive";
}

//==============================================================================
// Idle, lifecycle and robustness.

TEST (CompEngineIdle, InactiveEngineLeavesTheBlockBitIdentical)
{
    const auto in = noise (2, 4096, 0.9);
    // The second pass covers an engine with detector and gain state left from real compression;
    // switching it off must take effect from the next block, with no fade.
    for (bool everActive : { false, true })
    {
        CompEngine e;
        prepareEngine (e);
        if (everActive)
        {
            startAt (e, decisionFor (Path::softKnee));
            auto warm = in;
            processBuffer (e, warm);
            CompDecision off = decisionFor (Path::softKnee);
            off.active = false;
            e.setDecision (off);
        }
        const auto out = process (e, in, kMaxBlock);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (in.getReadPointer (ch), out.getReadPointer (ch), sizeof (float) * 4096), 0);
    }
}

TEST (CompEngineIdle, UnpreparedEngineLeavesTheBlockAlone)
{
    CompEngine e;
    // The decision is active, so only the missing prepare keeps the engine from compressing noise
    // that reaches well above the threshold.
    e.setDecision (decisionFor (Path::hard));
    const auto in = noise (2, 1024, 0.9);
    const auto out = process (e, in, 1024);
    EXPECT_EQ (largestDifference (in, out, 2), 0.0);
}

TEST (CompEngineRealtime, NoAllocationWhileDecisionsChangeBetweenBlocks)
{
    CompEngine e;
    prepareEngine (e);
    std::vector<CompDecision> decisions;
    for (Path p : { Path::hard, Path::softKnee, Path::autoRelease })
        for (double mixPct : { 100.0, 40.0 })
            decisions.push_back (decisionFor (p, 4.0, mixPct));
    decisions.back().makeupMode = 1;
    decisions.back().makeupDb = 6.0;
    // Seven decisions in all: three paths at two wet shares, then this inactive copy. The 39
    // rounds below go through the list more than five times, so the engine is also switched off
    // and on under the guard.
    CompDecision off = decisions.front();
    off.active = false;
    decisions.push_back (off);

    startAt (e, decisions.front());
    // Room for 40 blocks of 513 samples. The run uses 512 + 13 x 513 + 26 x 512 = 20493 of the
    // 20520, so no sub-block reaches past the end.
    const auto in = noise (4, 40 * (kMaxBlock + 1), 0.7);
    auto work = in;
    juce::dsp::AudioBlock<float> all (work);
    auto settle = all.getSubsetChannelBlock (0, 2).getSubBlock (0, kMaxBlock);
    // One block runs before the guard starts, so whatever happens only at a first call is not
    // counted.
    e.process (settle);

    qvtest::AllocationGuard guard;
    int pos = kMaxBlock;
    for (int k = 0; k < 39; ++k)
    {
        e.setDecision (decisions[(size_t) k % decisions.size()]);
        e.meterReset.store (k % 5 == 0);
        // Every third block is one sample too long and carries two channels the engine was not
        // prepared for.
        const int n = k % 3 == 0 ? kMaxBlock + 1 : kMaxBlock;
        auto part = all.getSubsetChannelBlock (0, k % 3 == 0 ? 4 : 2).getSubBlock ((size_t) pos, (size_t) n);
        e.process (part);
        pos += n;
    }
    EXPECT_EQ (guard.count(), 0);
    EXPECT_TRUE (qvtest::allFinite (work));
}

// Programme-dependent release takes its release time once per block, so it is checked for
// robustness, not for identity across block sizes.
TEST (CompEngineBlocks, AutoReleaseSurvivesEveryBlockSize)
{
    const auto in = noise (2, 24000, 0.6);
    for (int n : qvtest::robustnessBlockSizes (kMaxBlock))
    {
        CompEngine e;
        prepareEngine (e);
        startAt (e, decisionFor (Path::autoRelease, 4.0, 50.0));
        const auto out = process (e, in, n);
        EXPECT_TRUE (qvtest::allFinite (out)) << n;
        EXPECT_LT (rmsDb (out, 12000, 24000), rmsDb (in, 12000, 24000) - 1.0) << n;
    }
}

TEST (CompEngineChannels, FewerChannelsThanPreparedAreCompressed)
{
    CompEngine e;
    prepareEngine (e, 2);
    startAt (e, decisionFor (Path::softKnee));
    const auto in = noise (1, 24000, 0.6);
    const auto out = process (e, in, kMaxBlock);
    EXPECT_LT (rmsDb (out, 12000, 24000), rmsDb (in, 12000, 24000) - 1.0);
}

//==============================================================================
// Recovery, per gain-computer setting and wet share.

struct PathMix
{
    Path path;
    double mixPct;
};

std::string pathMixName (const ::testing::TestParamInfo<PathMix>& info)
{
    return std::string (pathName (info.param.path)) + "Mix" + std::to_string ((int) info.param.mixPct);
}

const auto kPathMixes = ::testing::Values (PathMix { Path::hard, 100.0 }, PathMix { Path::hard, 50.0 },
                                           PathMix { Path::softKnee, 100.0 }, PathMix { Path::softKnee, 50.0 },
                                           PathMix { Path::autoRelease, 100.0 }, PathMix { Path::autoRelease, 50.0 });

class CompEngineRecovery : public ::testing::TestWithParam<PathMix> {};

TEST_P (CompEngineRecovery, NonFiniteBurstThenCleanAudioRecovers)
{
    const auto& c = GetParam();
    const int total = 3 * 48000;
    const int burstAt = 48000;
    const auto clean = noise (2, total, 0.5);
    auto dirty = clean;
    // Besides NaN and both infinities there is a finite 1e30, whose square overflows a float: a
    // sample can be finite on arrival and still turn a float energy sum infinite.
    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1.0e30f };
    // The burst is one block long but starts at 48000, which is 93.75 blocks in, so it spans two
    // calls and leaves good samples in both. The channel offset puts different values on the two
    // channels at each sample.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kMaxBlock; ++i)
            dirty.setSample (ch, burstAt + i, poison[(i + ch) % 4]);

    CompEngine reference;
    prepareEngine (reference);
    startAt (reference, decisionFor (c.path, 4.0, c.mixPct));
    const auto expected = process (reference, clean, kMaxBlock);

    CompEngine e;
    prepareEngine (e);
    startAt (e, decisionFor (c.path, 4.0, c.mixPct));
    const auto out = process (e, dirty, kMaxBlock);

    EXPECT_TRUE (qvtest::allFinite (out));
    EXPECT_TRUE (std::isfinite (e.meterAvgGrDb.load()));
    // The last half second, which starts about 1.5 s after the burst ends.
    const int tail = total - 24000;
    EXPECT_NEAR (rmsDb (out, tail, total), rmsDb (expected, tail, total), 0.1);
}

INSTANTIATE_TEST_SUITE_P (Paths, CompEngineRecovery, kPathMixes, pathMixName);

// A threshold at -200 dB or below once made the output NaN on silence; absurd
// thresholds and knees, and glides between them, must neither overflow into NaN nor leave the
// gain computer stuck once a sane decision follows.
TEST (CompEngineRecovery, ExtremeDecisionsStayFiniteAndRecover)
{
    juce::AudioBuffer<float> in (2, 4096);
    in.clear();
    const auto loud = noise (2, 2048, 0.5);
    for (int ch = 0; ch < 2; ++ch)
        in.copyFrom (ch, 2048, loud, ch, 0, 2048);
    const auto program = noise (2, 96000, 0.5);
    const int tail = 96000 - 12000;

    for (Path p : { Path::hard, Path::softKnee })
    {
        CompEngine fresh;
        prepareEngine (fresh);
        startAt (fresh, decisionFor (p));
        const double expectedDb = rmsDb (process (fresh, program, kMaxBlock), tail, 96000);

        // 3e38 still fits in a float, whose limit is about 3.4e38, but doubling it does not. The
        // mapping rows show such thresholds and knees being held to 1000 dB.
        for (double thresholdDb : { -3e38, -1000.0, -250.0, -200.0, 60.0, 3e38 })
            for (double kneeDb : { 0.0, 6.0, 3e38 })
            {
                CompEngine e;
                prepareEngine (e);
                CompDecision d = decisionFor (p);
                d.thresholdDb = thresholdDb;
                d.kneeDb = p == Path::hard ? 0.0 : kneeDb;
                startAt (e, d);
                auto out = process (e, in, kMaxBlock);
                EXPECT_TRUE (qvtest::allFinite (out)) << thresholdDb << " " << kneeDb << " " << pathName (p);

                d.thresholdDb = -thresholdDb;   // glide across the whole range
                // Published without a reset, so the threshold has to travel from one extreme to
                // the other while audio runs, for instance 500 dB from -250 to 250.
                e.setDecision (d);
                out = process (e, in, kMaxBlock);
                EXPECT_TRUE (qvtest::allFinite (out)) << -thresholdDb << " " << kneeDb << " " << pathName (p);

                // Again no reset: the engine must find its way back within two seconds, of which
                // the last quarter second is compared.
                e.setDecision (decisionFor (p));
                out = process (e, program, kMaxBlock);
                EXPECT_TRUE (qvtest::allFinite (out));
                EXPECT_NEAR (rmsDb (out, tail, 96000), expectedDb, 0.5) << thresholdDb << " " << kneeDb << " " << pathName (p);
            }
    }
}

//==============================================================================
// Programme-dependent release: a long held reduction releases slower than a short burst.

double recoveryMs (bool releaseAuto, int burstSamples, double burstDb)
{
    // Measures how long after a loud burst the gain takes to come back within 1 dB of unity. The
    // background at -50 dB lies 20 dB below the threshold and wants no reduction, so what remains
    // after the burst is the release.
    CompEngine e;
    prepareEngine (e, 1);
    CompDecision d = decisionFor (releaseAuto ? Path::autoRelease : Path::softKnee);
    d.kneeDb = releaseAuto ? 0.0 : 0.02;   // a (near) hard knee either way, so only the release differs
    d.thresholdDb = -30.0;
    d.attackMs = 1.0;
    d.releaseMs = 150.0;
    startAt (e, d);

    const int quiet = 96000;
    auto in = square (1, burstSamples + quiet, -50.0);
    const auto loud = square (1, burstSamples, burstDb);
    in.copyFrom (0, 0, loud, 0, 0, burstSamples);
    const auto out = process (e, in, kMaxBlock);

    // 0.891 is -1 dB. A reduction of 4.5 dB fading exponentially in dB with 150 ms would get there
    // after 150 x ln 4.5, about 226 ms.
    for (int i = burstSamples; i < burstSamples + quiet; ++i)
        if (std::abs (out.getSample (0, i)) >= std::abs (in.getSample (0, i)) * 0.891f)   // within 1 dB of unity
            return (i - burstSamples) * 1000.0 / kRate;
    return 1.0e9;
}

// Held to a moderate depth (4.5 dB); a deep reduction builds up the sustained memory while it
// releases and so stretches its own release even after a short burst.
TEST (CompEngineAutoRelease, ReleaseStretchesAfterSustainedReduction)
{
    const double burstDb = -24.0;
    // Even the short burst lasts ten times the 1 ms attack, so each run starts its release from
    // nearly the same reduction and only the time held differs.
    const double shortAuto = recoveryMs (true, 480, burstDb);      // 10 ms burst
    const double longAuto = recoveryMs (true, 144000, burstDb);    // 3 s held
    const double shortFixed = recoveryMs (false, 480, burstDb);
    const double longFixed = recoveryMs (false, 144000, burstDb);

    EXPECT_LT (shortAuto, 0.8 * shortFixed);   // fast release after a short burst
    EXPECT_GT (longAuto, 2.0 * longFixed);     // slow release after a held reduction
    EXPECT_GT (longAuto, 3.0 * shortAuto);
    // The control: with a fixed release the length of the burst must make no difference, so the
    // gap found above comes from the automatic mode.
    EXPECT_NEAR (longFixed, shortFixed, 0.05 * shortFixed);
}

} // namespace

//==============================================================================
// Moving between hard and soft knee or into and out of automatic release (where the engine once
// switched between two gain computers and clicked): the output never steps more than the
// steady signal.

namespace
{
struct MoveCase
{
    const char* name;
    Path from, to;
    int blockSize;
    double freqHz;
    double amplitude = 0.7;
    double thresholdDb = kThresholdDb;
};

class CompEngineComputerMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P (CompEngineComputerMove, NoStepLargerThanTheSteadySignal)
{
    const auto& c = GetParam();
    const int lead = 24000, total = 96000;
    CompEngine e;
    prepareEngine (e, 2, 512);
    // Both ends of the move share the row's threshold, so nothing but the knee or the release mode
    // changes.
    auto decision = [&c] (Path p)
    {
        CompDecision d = decisionFor (p);
        d.thresholdDb = c.thresholdDb;
        return d;
    };
    startAt (e, decision (c.from));

    juce::AudioBuffer<float> signal (2, total);
    const auto tone = qvtest::sine (c.freqHz, kRate, (std::size_t) total, c.amplitude, 0.3);
    for (int ch = 0; ch < 2; ++ch)
        signal.copyFrom (ch, 0, tone.data(), total);
    const auto out = qvtest::runInBlocks (signal, c.blockSize, [&, pos = 0] (juce::AudioBuffer<float>& b) mutable {
        // True for exactly one block at the sizes in the table. 24000 is no multiple of 512, so
        // the first block to qualify starts at 24064, and the next, at 24576, is past the window's
        // end of 24512; with 64 or 1 the block at 24000 itself qualifies.
        if (pos >= lead && pos < lead + c.blockSize)
            e.setDecision (decision (c.to));
        processBuffer (e, b);
        pos += b.getNumSamples();
    });

    // The two settings may leave the tone with different slopes, so the limit is the larger of the
    // steps found 100 ms before the move and at the end of the run.
    const double steady = std::max (qvtest::largestStep (out, 0, lead - 4800, lead), qvtest::largestStep (out, 0, total - 4800, total));
    const double during = qvtest::largestStep (out, 0, lead, total);
    EXPECT_LE (during, 1.05 * steady) << "steady " << steady;
    RecordProperty ("stepRatio", std::to_string (during / steady));
}

// An amplitude of 0.5012 lies 24 dB above a threshold of -30 dB, so ratio 4 asks for 18 dB of
// reduction, and any mismatch between two settings has much gain to show in.
INSTANTIATE_TEST_SUITE_P (Table, CompEngineComputerMove, ::testing::Values (
    MoveCase { "HardToSoftKnee512", Path::hard, Path::softKnee, 512, 1000.0 },
    MoveCase { "SoftKneeToHard512", Path::softKnee, Path::hard, 512, 1000.0 },
    MoveCase { "HardToAutoRelease64", Path::hard, Path::autoRelease, 64, 1000.0 },
    MoveCase { "AutoReleaseToHard64", Path::autoRelease, Path::hard, 64, 1000.0 },
    MoveCase { "HardToSoftKneeBass512", Path::hard, Path::softKnee, 512, 80.0 },
    MoveCase { "SoftKneeToHardBass1", Path::softKnee, Path::hard, 1, 80.0 },
    // 100 Hz at -6 dBFS, threshold -30 dB, ratio 4: where the moves once stepped 97x and 262x.
    MoveCase { "HardToSoftKnee100HzMinus6", Path::hard, Path::softKnee, 512, 100.0, 0.5012, -30.0 },
    MoveCase { "SoftKneeToHard100HzMinus6", Path::softKnee, Path::hard, 512, 100.0, 0.5012, -30.0 },
    MoveCase { "HardToAutoRelease100HzMinus6", Path::hard, Path::autoRelease, 512, 100.0, 0.5012, -30.0 },
    MoveCase { "AutoReleaseToHard100HzMinus6", Path::autoRelease, Path::hard, 512, 100.0, 0.5012, -30.0 }),
    [] (const auto& info) { return std::string (info.param.name); });
}
