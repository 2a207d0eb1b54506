// Our own engines measured with the guests' ruler, each held to a computation that shares
// nothing with the measurement kit: the saturation's harmonics against its stage curve's
// exact static response, the reverb's decay time against Schroeder's backward integration
// (T30) of its own impulse response, and the tuner's pull against a zero-crossing pitch
// estimate of its own output.

#include "rack/MeasurementKit.h"
#include "rack/ReferenceMeasures.h"
#include "dsp/LushVerb.h"
#include "dsp/PitchEngine.h"
#include "support/CalDevices.h"
#include "support/ReverbMeasures.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace tandel::cal;
namespace dev = qvtest::cal;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

tandel::rules::SatDecision flavours (bool console, bool tape, bool tube)
{
    tandel::rules::SatDecision d;
    d.console = console;
    d.tape = tape;
    d.tube = tube;
    return d;
}

/** THD (harmonics 2..8 over the fundamental, dB) of a sine of peak `amp` through the static
    curve y = (1 − a)·x + a·f(x), from a DFT over one period. */
double staticCurveThdDb (const std::function<double (double)>& f, double a, double amp)
{
    constexpr int n = 4096;
    double re[9] = {}, im[9] = {};
    for (int i = 0; i < n; ++i)
    {
        const double t = 2.0 * dev::kPi * i / n;
        const double x = amp * std::sin (t);
        const double y = (1.0 - a) * x + a * f (x);
        for (int k = 1; k <= 8; ++k)
        {
            re[k] += y * std::cos (k * t);
            im[k] += y * std::sin (k * t);
        }
    }
    double h = 0.0;
    for (int k = 2; k <= 8; ++k)
        h += re[k] * re[k] + im[k] * im[k];
    return 10.0 * std::log10 (h / (re[1] * re[1] + im[1] * im[1]));
}

struct ThdCase
{
    const char* name;
    bool console, tape;
    float drive;
    double strength;                       // the stage's strength at drive 1
    std::function<double (double)> curve;
};

void PrintTo (const ThdCase& c, std::ostream* os) { *os << c.name; }

class ReferenceThd : public ::testing::TestWithParam<ThdCase>
{
};
} // namespace

//==============================================================================
TEST_P (ReferenceThd, MatchesTheStageCurvesStaticHarmonics)
{
    const auto& c = GetParam();
    const double measured = referenceThdDb (flavours (c.console, c.tape, false), c.drive, kRate, kBlock);
    const double amp = std::sqrt (2.0) * std::pow (10.0, -12.0 / 20.0);   // the kit's -12 dB RMS sine
    const double expected = staticCurveThdDb (c.curve, c.strength * c.drive, amp);
    std::printf ("[reference] %s: thd %.2f dB, static curve %.2f dB\n", c.name, measured, expected);
    EXPECT_NEAR (measured, expected, 0.5);
}

INSTANTIATE_TEST_SUITE_P (
    Flavours, ReferenceThd,
    ::testing::Values (
        ThdCase { "console_drive1", true, false, 1.0f, 0.06, [] (double x) { return std::tanh (1.4 * x) / std::tanh (1.4); } },
        ThdCase { "console_drive2", true, false, 2.0f, 0.06, [] (double x) { return std::tanh (1.4 * x) / std::tanh (1.4); } },
        ThdCase { "tape_drive05", false, true, 0.5f, 0.08, [] (double x) { return std::atan (1.56 * x) / std::atan (1.56); } },
        ThdCase { "tape_drive2", false, true, 2.0f, 0.08, [] (double x) { return std::atan (1.56 * x) / std::atan (1.56); } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ReferenceMeasures, NoFlavourOrNoDriveIsNoColourAndDriveIsKeptInItsRange)
{
    EXPECT_EQ (referenceThdDb (flavours (false, false, false), 2.0f, kRate, kBlock), -120.0);
    EXPECT_EQ (referenceThdDb (flavours (true, true, true), 0.001f, kRate, kBlock), -120.0);
    EXPECT_EQ (referenceThdDb (flavours (false, true, false), std::nanf (""), kRate, kBlock), -120.0);

    const auto tape = flavours (false, true, false);
    EXPECT_EQ (referenceThdDb (tape, 3.0f, kRate, kBlock), referenceThdDb (tape, 2.0f, kRate, kBlock));
    EXPECT_EQ (referenceThdDb (tape, 1.01f, kRate, kBlock), referenceThdDb (tape, 1.0f, kRate, kBlock));
    EXPECT_LT (referenceThdDb (tape, 1.0f, kRate, kBlock), referenceThdDb (tape, 2.0f, kRate, kBlock) - 3.0);
}

//==============================================================================
namespace
{
/** T60 by Schroeder integration of the reverb's own impulse response (left channel), fitted
    from -5 dB down to `toDb`. */
double schroederDecay (LushVerb::Type type, double toDb)
{
    LushVerb verb;
    verb.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    verb.setCharacter (type);
    verb.reset();
    const int total = (int) (8.0 * kRate);
    std::vector<float> ir;
    ir.reserve ((size_t) total);
    juce::AudioBuffer<float> b (2, kBlock);
    for (int n = 0; n < total; n += kBlock)
    {
        b.clear();
        if (n == 0)
        {
            b.setSample (0, 0, 1.0f);
            b.setSample (1, 0, 1.0f);
        }
        juce::dsp::AudioBlock<float> block (b);
        verb.process (juce::dsp::ProcessContextReplacing<float> (block));
        for (int i = 0; i < kBlock; ++i)
            ir.push_back (b.getSample (0, i));
    }
    return qvtest::reverb::decayTimeSec (ir, kRate, -5.0, toDb);
}
} // namespace

// The kit reads the decay from its -5..-35 dB stretch (T30) when the tail falls that far, as each
// of these does, so that is what the impulse response's Schroeder curve is held to; T20 is
// printed beside it (the hall's slope flattens a little further down: 3.75 s against 3.95 s,
// and the kit's reading, once it waits for a settled guest, lies on T30).
TEST (ReferenceMeasures, TailOfEachReverbTypeMatchesSchroederIntegration)
{
    const std::pair<const char*, LushVerb::Type> types[] = { { "plate", LushVerb::plate },
                                                             { "hall", LushVerb::hall },
                                                             { "room", LushVerb::room } };
    for (const auto& [text, type] : types)
    {
        const double measured = referenceTailSec (text, kRate, kBlock);
        const double t20 = schroederDecay (type, -25.0), t30 = schroederDecay (type, -35.0);
        std::printf ("[reference] %s: tsec %.3f s, Schroeder T20 %.3f s, T30 %.3f s\n", text, measured, t20, t30);
        EXPECT_NEAR (measured, t30, std::max (0.1, 0.05 * t30)) << text;
    }
    // Exact, case-sensitive names: "Hall" is the plate.
    EXPECT_EQ (referenceTailSec ("Hall", kRate, kBlock), referenceTailSec ("plate", kRate, kBlock));
    EXPECT_EQ (referenceTailSec ("", kRate, kBlock), referenceTailSec ("plate", kRate, kBlock));
}

//==============================================================================
namespace
{
/** The pull (% of the kit's detune removed) of our tuner, read from its own output by
    counting rising zero crossings (interpolated) over the second half of 900 ms. */
double zeroCrossingPull (const TuningSetting& tuning)
{
    PitchEngine engine;
    engine.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    engine.enabled.store (true);
    engine.setMode (tuning.hardTune, tuning.retuneMs, tuning.humanizePct);
    engine.reset();

    const double fin = 440.0 * std::pow (2.0, kPitchDetuneCents / 1200.0);
    const double amp = std::sqrt (2.0) * std::pow (10.0, -14.0 / 20.0);
    const int blocks = (int) (0.9 * kRate / kBlock);
    std::vector<float> out;
    juce::AudioBuffer<float> b (2, kBlock);
    long n = 0;
    for (int k = 0; k < blocks; ++k)
    {
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, (float) (amp * std::sin (2.0 * dev::kPi * fin * (double) (n + i) / kRate)));
        juce::dsp::AudioBlock<float> block (b);
        engine.process (block);
        if (k >= blocks / 2)
            for (int i = 0; i < kBlock; ++i)
                out.push_back (b.getSample (0, i));
        n += kBlock;
    }
    const double hz = qvtest::zeroCrossingHz (out.data(), out.size(), kRate);
    const double cents = 1200.0 * std::log2 (hz / 440.0);
    return 100.0 * (1.0 - std::abs (cents / kPitchDetuneCents));
}
} // namespace

TEST (ReferenceMeasures, PitchPullMatchesAZeroCrossingEstimateOfTheTunersOutput)
{
    const TuningSetting settings[] = { { true, 6.0f, 0.0f }, { false, 20.0f, 0.0f }, { false, 400.0f, 100.0f } };
    const double centsTolerance = 5.0;
    for (const auto& s : settings)
    {
        const double measured = referencePitchPull (s, kRate, kBlock);
        const double independent = zeroCrossingPull (s);
        std::printf ("[reference] hard %d, retune %.0f ms, humanize %.0f %%: pull %.1f %%, zero crossings %.1f %%\n",
                     (int) s.hardTune, s.retuneMs, s.humanizePct, measured, independent);
        EXPECT_NEAR (measured, independent, 100.0 * centsTolerance / kPitchDetuneCents);
    }
    // Hard tune pulls the note in and ignores the soft settings.
    EXPECT_GT (referencePitchPull ({ true, 6.0f, 0.0f }, kRate, kBlock), 80.0);
    EXPECT_EQ (referencePitchPull ({ true, 6.0f, 0.0f }, kRate, kBlock), referencePitchPull ({ true, 300.0f, 90.0f }, kRate, kBlock));
}
