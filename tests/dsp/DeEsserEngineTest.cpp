#include "dsp/DeEsserEngine.h"
#include "tests/dsp/EngineTestKit.h"
#include "support/Signals.h"
#include "support/Voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
    using cd = std::complex<double>;

    /** Textbook Linkwitz-Riley 4th order: two cascaded bilinear Butterworth sections (RBJ
        cookbook, Q = 1/sqrt 2), evaluated analytically at `f`. Independent of JUCE's TPT form. */
    cd butterworth2 (double f, double fc, double rate, bool high)
    {
        const double w0 = 2.0 * M_PI * fc / rate, alpha = std::sin (w0) / (2.0 * std::sqrt (0.5)), c = std::cos (w0);
        const double b0 = high ? (1 + c) / 2 : (1 - c) / 2, b1 = high ? -(1 + c) : 1 - c, b2 = b0;
        const double a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        const cd z1 = std::polar (1.0, -2.0 * M_PI * f / rate), z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
    }
    cd lr4 (double f, double fc, double rate, bool high)
    {
        const cd h = butterworth2 (f, fc, rate, high);
        return high ? h * h : h * h; // both LR4 outputs are the Butterworth squared (in phase)
    }

    struct Parts { cd low, band, top; };

    /** The three parts' responses of the split for a tone at f. */
    Parts textbookParts (double f, double f1, double f2, double rate)
    {
        const cd ap2 = lr4 (f, f2, rate, false) + lr4 (f, f2, rate, true);
        return { lr4 (f, f1, rate, false) * ap2,
                 lr4 (f, f1, rate, true) * lr4 (f, f2, rate, false),
                 lr4 (f, f1, rate, true) * lr4 (f, f2, rate, true) };
    }

    /** Complex amplitude of a tone at f in x (least-squares over a whole number of periods). */
    cd toneAt (const std::vector<float>& x, double f, double rate)
    {
        cd sum;
        for (size_t n = 0; n < x.size(); ++n)
            sum += (double) x[n] * std::polar (1.0, -2.0 * M_PI * f * (double) n / rate);
        return 2.0 * sum / (double) x.size();
    }

    void prepare (DeEsserEngine& e, double rate, int channels = 2, int block = 512)
    {
        e.prepare ({ rate, (juce::uint32) block, (juce::uint32) channels });
    }

    void set (DeEsserEngine& e, bool on, float freq, float threshold, float ratio, float range)
    {
        e.enabled = on;
        e.frequencyHz = freq;
        e.thresholdDb = threshold;
        e.ratio = ratio;
        e.rangeDb = range;
        e.paramsChanged = true;
    }

    juce::AudioBuffer<float> run (DeEsserEngine& e, const juce::AudioBuffer<float>& in, int block = 512)
    {
        return qvtest::runInBlocks (in, block, [&] (juce::AudioBuffer<float>& b) {
            juce::dsp::AudioBlock<float> blk (b);
            e.process (blk);
        });
    }
}

//==============================================================================
struct ReductionCase
{
    const char* name;
    double bandLevelDb; ///< wanted peak level of the band part, dB
    float threshold, ratio, range;
};

class DeEsserReduction : public ::testing::TestWithParam<ReductionCase> {};

// A steady tone in the band: the gain the engine applies to the band, solved from the output's
// complex amplitude with the textbook split, against the gain computer's formula applied to the
// band level the textbook split gives.
TEST_P (DeEsserReduction, BandGainFollowsTheFormula)
{
    const auto& c = GetParam();
    // A low band (1000..1550 Hz) so that the sampled peaks of the tone (38 samples a period)
    // sit within 0.03 dB of its true peak, which the formula's level is.
    constexpr double rate = 48000.0, f = 1250.0;
    DeEsserEngine e;
    prepare (e, rate);
    set (e, true, 1000.0f, c.threshold, c.ratio, c.range);
    e.reset();
    const auto [f1, f2] = DeEsserEngine::crossovers (1000.0f, rate);
    const Parts p = textbookParts (f, f1, f2, rate);
    const double amplitude = std::pow (10.0, c.bandLevelDb / 20.0) / std::abs (p.band);

    const int total = (int) rate; // 1 s; measure the last 4800 samples (125 whole periods)
    auto in = qvtest::bufferOf (qvtest::sine (f, rate, (size_t) total, amplitude), 1);
    const auto out = run (e, in);
    const auto y = qvtest::channelOf (out, 0, total - 4800, total);
    const auto x = qvtest::channelOf (in, 0, total - 4800, total);
    const cd measured = toneAt (y, f, rate) / toneAt (x, f, rate);
    const cd bandGain = (measured - p.low - p.top) / p.band;
    // The detector as defined: a peak follower (1 ms attack, 50 ms release) on |band|, which
    // for a steady tone settles a little under the tone's peak; its mean gain over the window.
    const double peak = std::pow (10.0, c.bandLevelDb / 20.0);
    const double attack = std::exp (-1.0 / (0.001 * rate)), release = std::exp (-1.0 / (0.05 * rate));
    double envelope = 0.0, gainSum = 0.0;
    for (int n = 0; n < total; ++n)
    {
        const double p = std::abs (peak * std::sin (2.0 * M_PI * f * n / rate));
        envelope = p + (envelope - p) * (p > envelope ? attack : release);
        if (n >= total - 4800)
            gainSum += std::pow (10.0, -DeEsserEngine::reductionDb ((float) (20.0 * std::log10 (envelope)), c.threshold, c.ratio, c.range) / 20.0);
    }
    const double expectedDb = 20.0 * std::log10 (gainSum / 4800.0);
    EXPECT_NEAR (20.0 * std::log10 (std::abs (bandGain)), expectedDb, 0.05) << c.name;
    EXPECT_NEAR (std::arg (bandGain), 0.0, 0.02) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, DeEsserReduction, ::testing::Values (
    ReductionCase { "minus10_capped_at_range", -10.0, -22.0f, 4.0f, 6.0f },
    ReductionCase { "minus20_gives_1_5", -20.0, -22.0f, 4.0f, 6.0f },
    ReductionCase { "below_threshold", -30.0, -22.0f, 4.0f, 6.0f },
    ReductionCase { "ratio_1_reduces_nothing", -6.0, -22.0f, 1.0f, 6.0f },
    ReductionCase { "ratio_2_wide_range", -10.0, -22.0f, 2.0f, 20.0f },
    ReductionCase { "zero_range", -6.0, -22.0f, 4.0f, 0.0f }
), [] (const auto& info) { return std::string (info.param.name); });

TEST (DeEsser, ReductionFormulaRows)
{
    EXPECT_FLOAT_EQ (DeEsserEngine::reductionDb (-10.0f, -22.0f, 4.0f, 6.0f), 6.0f);
    EXPECT_FLOAT_EQ (DeEsserEngine::reductionDb (-20.0f, -22.0f, 4.0f, 6.0f), 1.5f);
    EXPECT_FLOAT_EQ (DeEsserEngine::reductionDb (-22.0f, -22.0f, 4.0f, 6.0f), 0.0f);
    EXPECT_FLOAT_EQ (DeEsserEngine::reductionDb (0.0f, -22.0f, 1.0f, 6.0f), 0.0f);
}

TEST (DeEsser, CrossoversAreBoundedByTheRate)
{
    const auto [a1, a2] = DeEsserEngine::crossovers (20000.0f, 44100.0);
    EXPECT_FLOAT_EQ (a1, 19845.0f);
    EXPECT_FLOAT_EQ (a2, 21168.0f);
    const auto [b1, b2] = DeEsserEngine::crossovers (300.0f, 48000.0);
    EXPECT_FLOAT_EQ (b1, 1000.0f);
    EXPECT_FLOAT_EQ (b2, 1550.0f);
}

//==============================================================================
class DeEsserFlatness : public ::testing::TestWithParam<double> {};

// Enabled but reducing nothing, the three parts sum flat: the magnitude of the impulse response
// within 0.1 dB from 20 Hz to 0.45·rate (without the low part's all-pass it dips ~6 dB near f2).
TEST_P (DeEsserFlatness, SumsFlatAtUnityBandGain)
{
    const double rate = GetParam();
    for (float freq : { 3000.0f, 7000.0f, 12000.0f })
    {
        DeEsserEngine e;
        prepare (e, rate, 1);
        set (e, true, freq, 0.0f, 4.0f, 6.0f); // a threshold no band reaches
        e.reset();
        auto in = qvtest::bufferOf (qvtest::impulse (16384, 0, 0.25), 1);
        const auto ir = qvtest::channelOf (run (e, in), 0);
        for (double f = 20.0; f < 0.45 * rate; f *= 1.05)
            ASSERT_NEAR (qvtest::magnitudeDbAt (ir, f, rate), 20.0 * std::log10 (0.25), 0.1) << rate << " Hz rate, band " << freq << ", at " << f;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, DeEsserFlatness, ::testing::Values (44100.0, 48000.0, 96000.0));

//==============================================================================
namespace
{
    /** Energy of x between loHz and hiHz, by a Hann-windowed DFT over frames (numpy-style
        Welch sum), independent of the engine's filters. */
    double bandEnergy (const std::vector<float>& x, double rate, double loHz, double hiHz)
    {
        const int n = 1024;
        double total = 0.0;
        for (size_t start = 0; start + n <= x.size(); start += n / 2)
            for (int k = (int) std::ceil (loHz * n / rate); k <= (int) std::floor (hiHz * n / rate); ++k)
            {
                cd s;
                for (int i = 0; i < n; ++i)
                    s += (double) x[start + (size_t) i] * (0.5 - 0.5 * std::cos (2 * M_PI * i / n)) * std::polar (1.0, -2 * M_PI * k * i / n);
                total += std::norm (s);
            }
        return total;
    }
}

// Sibilant speech: the sibilance band loses energy, the body of the voice keeps it.
TEST (DeEsser, ReducesSibilanceOfSpeechAndLeavesTheBody)
{
    constexpr double rate = 48000.0;
    auto voice = qvtest::spokenVoice ("she sells sea shells by the sea shore", rate);
    ASSERT_FALSE (voice.empty()) << "espeak-ng and sox are needed for this test";
    DeEsserEngine e;
    prepare (e, rate, 1);
    // espeak renders at 22.05 kHz: its sibilance sits between 4 and 7 kHz.
    set (e, true, 4500.0f, -50.0f, 4.0f, 12.0f);
    e.reset();
    const auto out = qvtest::channelOf (run (e, qvtest::bufferOf (voice, 1)), 0);
    const double sibIn = bandEnergy (voice, rate, 4600.0, 6800.0), sibOut = bandEnergy (out, rate, 4600.0, 6800.0);
    const double bodyIn = bandEnergy (voice, rate, 150.0, 2500.0), bodyOut = bandEnergy (out, rate, 150.0, 2500.0);
    const double sibDb = 10.0 * std::log10 (sibOut / sibIn), bodyDb = 10.0 * std::log10 (bodyOut / bodyIn);
    std::printf ("[deess] sibilance %.2f dB, body %.2f dB\n", sibDb, bodyDb);
    EXPECT_LT (sibDb, -3.5);
    EXPECT_NEAR (bodyDb, 0.0, 0.2);
}

// Switching on or off, or a new frequency, moves smoothly: the largest sample step around the
// change stays within that of the steady signal.
TEST (DeEsser, SwitchAndRetuneDoNotClick)
{
    constexpr double rate = 48000.0;
    auto x = qvtest::sine (6000.0, rate, 48000, 0.5);
    const auto low = qvtest::sine (300.0, rate, 48000, 0.4);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += low[i];
    DeEsserEngine e;
    prepare (e, rate, 1);
    set (e, false, 5000.0f, -40.0f, 8.0f, 12.0f);
    e.reset();
    auto buffer = qvtest::bufferOf (x, 1);
    int block = 0;
    const auto out = qvtest::runInBlocks (buffer, 512, [&] (juce::AudioBuffer<float>& b) {
        if (block == 30) set (e, true, 5000.0f, -40.0f, 8.0f, 12.0f);
        if (block == 60) set (e, true, 7000.0f, -40.0f, 8.0f, 12.0f);
        if (block == 80) set (e, false, 7000.0f, -40.0f, 8.0f, 12.0f);
        ++block;
        juce::dsp::AudioBlock<float> blk (b);
        e.process (blk);
    });
    // The off stretch carries the most energy through the split: its steps bound every other.
    const double steady = qvtest::largestStep (out, 0, 1000, 30 * 512);
    EXPECT_LT (qvtest::largestStep (out, 0, 1000, 48000), 1.02 * steady);
}

TEST (DeEsser, DecisionWritesTheOwnersFields)
{
    DeEsserEngine e;
    tandel::rules::DeEssDecision d;
    d.active = true;
    d.rangeDb = 0.05;
    e.setDecision (d);
    EXPECT_FALSE (e.enabled.load());
    d.rangeDb = -3.0;
    d.ratio = 0.5;
    e.setDecision (d);
    EXPECT_FALSE (e.enabled.load());
    EXPECT_EQ (e.rangeDb.load(), 0.0f);
    EXPECT_EQ (e.ratio.load(), 1.0f);
    d.rangeDb = 4.0;
    e.setDecision (d);
    EXPECT_TRUE (e.enabled.load());
    EXPECT_TRUE (e.paramsChanged.load());
}

//==============================================================================
#include "tests/dsp/EngineContract.h"

namespace
{
    /** Busy: a 3000..4650 Hz band pressed 12 dB; changed: the same band allowed only 3 dB. */
    struct DeEsserUnderContract final : qvtest::ContractEngine
    {
        DeEsserEngine engine;
        void prepare (const juce::dsp::ProcessSpec& s) override { engine.prepare (s); }
        void decide (qvtest::ContractDecision which) override
        {
            tandel::rules::DeEssDecision d;
            d.active = true;
            d.frequencyHz = 3000.0;
            d.thresholdDb = -40.0;
            d.ratio = 4.0;
            d.rangeDb = which == qvtest::ContractDecision::busy ? 12.0 : 3.0;
            engine.setDecision (d);
        }
        void settle() override { engine.reset(); }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
        // The split is an all-pass: no latency, but its group delay moves broadband sound's
        // correlation peak by a sample at a 3 kHz band (see DeEsserEngine.h).
        double unreportedDelaySamples() const override { return 1.0; }
    };
}

// The probe sits inside the band, where the range change is heard.
INSTANTIATE_TEST_SUITE_P (DeEsserEngine, EngineContract,
                          ::testing::Values (qvtest::contractFor<DeEsserUnderContract> ("DeEsser").withProbe (3700.0, 0.5)),
                          qvtest::contractName);
