#include "dsp/EqEngine.h"
#include "EngineContract.h"
#include "EngineTestKit.h"
#include "support/EqBands.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using qvtest::eqBand;
using tandel::rules::EqBand;

namespace
{
    juce::dsp::ProcessSpec spec (double sampleRate, int maxBlock, int channels)
    {
        return { sampleRate, (juce::uint32) maxBlock, (juce::uint32) channels };
    }

    /** Prepares, publishes and prepares again: the band set is heard at once, without a crossfade. */
    void settle (EqEngine& eq, double sampleRate, int maxBlock, int channels, const std::vector<EqBand>& bands)
    {
        eq.prepare (spec (sampleRate, maxBlock, channels));
        eq.setDecision (bands);
        eq.prepare (spec (sampleRate, maxBlock, channels));
    }

    void processBuffer (EqEngine& eq, juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        eq.process (block);
    }

    juce::AudioBuffer<float> run (EqEngine& eq, const juce::AudioBuffer<float>& input, int blockSize)
    {
        return qvtest::runInBlocks (input, blockSize, [&eq] (juce::AudioBuffer<float>& b) { processBuffer (eq, b); });
    }

    /** The same signal on every channel, channel c scaled by 1 / (c + 1) so channels differ. */
    juce::AudioBuffer<float> toBuffer (const std::vector<float>& x, int channels)
    {
        juce::AudioBuffer<float> buffer (channels, (int) x.size());
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < (int) x.size(); ++i)
                buffer.setSample (c, i, x[(size_t) i] / (float) (c + 1));
        return buffer;
    }

    std::vector<float> channel (const juce::AudioBuffer<float>& b, int ch)
    {
        return { b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples() };
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels)
    {
        float d = 0.0f;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                d = std::max (d, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return d;
    }

    std::vector<char> builtFlags (EqEngine& eq)
    {
        const juce::SpinLock::ScopedLockType hold (eq.lock);
        return eq.built;
    }

    /** A programme-like test signal: a tone plus seeded noise. */
    std::vector<float> programme (double sampleRate, std::size_t length)
    {
        auto x = qvtest::sine (440.0, sampleRate, length, 0.4);
        const auto n = qvtest::whiteNoise (length, 0.2, 7);
        for (std::size_t i = 0; i < length; ++i)
            x[i] += n[i];
        return x;
    }

    const std::vector<EqBand> typicalBands {
        eqBand ("hpf", 80.0), eqBand ("cut", 300.0).gainDb (-3.0).q (1.5), eqBand ("cut", 3000.0).gainDb (2.5).q (1.0),
        eqBand ("air", 11000.0).gainDb (2.0), eqBand ("pultec", 60.0).boostDb (2.5)
    };

    //==============================================================================
    /** Analytic magnitude of the RBJ cookbook designs, in double precision. */
    struct Biquad
    {
        double b0, b1, b2, a0, a1, a2;

        double magnitudeDb (double freqHz, double sampleRate) const
        {
            const auto z1 = std::polar (1.0, -2.0 * M_PI * freqHz / sampleRate);
            const auto z2 = z1 * z1;
            return 20.0 * std::log10 (std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2)));
        }
    };

    Biquad cookbook (const std::string& kind, double fs, double f, double gainDb, double q)
    {
        const double w0 = 2.0 * M_PI * f / fs, cw = std::cos (w0), sw = std::sin (w0);
        const double A = std::pow (10.0, gainDb / 40.0), alpha = sw / (2.0 * q), r = 2.0 * std::sqrt (A) * alpha;
        if (kind == "hpf")
            return { (1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        if (kind == "cut")
            return { 1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A };
        if (kind == "air") // high shelf
            return { A * ((A + 1) + (A - 1) * cw + r), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - r),
                     (A + 1) - (A - 1) * cw + r, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - r };
        // "low" and "pultec": low shelf
        return { A * ((A + 1) - (A - 1) * cw + r), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - r),
                 (A + 1) + (A - 1) * cw + r, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - r };
    }

    std::vector<float> impulseResponse (EqEngine& eq, std::size_t length)
    {
        auto out = run (eq, toBuffer (qvtest::impulse (length), 1), 512);
        return channel (out, 0);
    }

    std::string figure (double value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.3g", value);
        return text;
    }

    std::vector<double> logGrid (double fromHz, double toHz, int points)
    {
        std::vector<double> grid;
        for (int i = 0; i < points; ++i)
            grid.push_back (fromHz * std::pow (toHz / fromHz, (double) i / (points - 1)));
        return grid;
    }
}

//==============================================================================
struct ResponseCase
{
    const char* name;
    const char* kind;
    double freqHz, gainDb, q, boostDb;
    double designGainDb, designQ; // what the cookbook curve is drawn with
    double sampleRate;
};

class EqEngineResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P (EqEngineResponse, MatchesCookbookCurveFrom20HzTo045Fs)
{
    const auto& c = GetParam();
    EqEngine eq;
    settle (eq, c.sampleRate, 512, 1, { eqBand (c.kind, c.freqHz).gainDb (c.gainDb).q (c.q).boostDb (c.boostDb) });
    ASSERT_EQ (builtFlags (eq), std::vector<char> { 1 });

    const auto ir = impulseResponse (eq, (std::size_t) (c.sampleRate / 2));
    const auto curve = cookbook (c.kind, c.sampleRate, c.freqHz, c.designGainDb, c.designQ);

    double worstDb = 0.0, worstHz = 0.0;
    for (double hz : logGrid (20.0, 0.45 * c.sampleRate, 90))
    {
        const double err = std::abs (qvtest::magnitudeDbAt (ir, hz, c.sampleRate) - curve.magnitudeDb (hz, c.sampleRate));
        if (err > worstDb)
        {
            worstDb = err;
            worstHz = hz;
        }
    }
    EXPECT_LT (worstDb, 0.02) << "worst at " << worstHz << " Hz";
    RecordProperty ("worstErrorDb", figure (worstDb));
}

static std::vector<ResponseCase> responseCases()
{
    const ResponseCase kinds[] = {
        { "Hpf80", "hpf", 80.0, 0.0, 0.0, 0.0, 0.0, 0.70710678, 0.0 },
        { "BellCut1k", "cut", 1000.0, -6.0, 1.5, 0.0, -6.0, 1.5, 0.0 },
        { "BellBoost3k", "cut", 3000.0, 4.0, 0.7, 0.0, 4.0, 0.7, 0.0 },
        { "BellDefaultQ", "cut", 250.0, -4.0, 0.0, 0.0, -4.0, 1.5, 0.0 },
        { "AirShelf11k", "air", 11000.0, 2.0, 0.0, 0.0, 2.0, 0.70710677, 0.0 },
        { "PultecShelf60", "pultec", 60.0, 0.0, 0.0, 2.5, 2.5, 0.70710677, 0.0 },
        { "LowShelf200", "low", 200.0, -3.0, 0.0, 0.0, -3.0, 0.70710677, 0.0 },
    };
    std::vector<ResponseCase> cases;
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (auto c : kinds)
        {
            c.sampleRate = fs;
            cases.push_back (c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Table, EqEngineResponse, ::testing::ValuesIn (responseCases()),
                          [] (const auto& info) { return std::string (info.param.name) + "_" + std::to_string ((int) info.param.sampleRate); });

//==============================================================================
/** The analogue prototype bell at normalised frequency w: centre w0, bandwidth dw measured at
    the gain sqrt (g), H(s) = (s^2 + sqrt (g) dw s + w0^2) / (s^2 + dw / sqrt (g) s + w0^2). */
double analogueBellDb (double w, double w0, double dw, double g)
{
    const std::complex<double> s (0.0, w);
    const double root = std::sqrt (g);
    return 20.0 * std::log10 (std::abs ((s * s + root * dw * s + w0 * w0) / (s * s + dw / root * s + w0 * w0)));
}

class EqEngineMatchedBell : public ::testing::TestWithParam<double> {};

TEST_P (EqEngineMatchedBell, NyquistGainEqualsTheAnaloguePrototype)
{
    const double fs = GetParam(), f0 = 8000.0, q = 1.0, gainDb = 6.0;
    const double g = std::pow (10.0, gainDb / 20.0);

    EqEngine eq;
    eq.analogTop = true;
    settle (eq, fs, 512, 1, { eqBand ("cut", f0).gainDb (gainDb).q (q) });
    const auto ir = impulseResponse (eq, 8192);

    const double prototypeNyquistDb = analogueBellDb (M_PI, 2.0 * M_PI * f0 / fs, 2.0 * M_PI * f0 / fs / q, g);

    const double nyquistDb = qvtest::magnitudeDbAt (ir, fs / 2.0, fs);
    EXPECT_NEAR (nyquistDb, prototypeNyquistDb, 0.02);
    EXPECT_NEAR (qvtest::magnitudeDbAt (ir, f0, fs), gainDb, 0.02);
    RecordProperty ("nyquistErrorDb", figure (nyquistDb - prototypeNyquistDb));
    RecordProperty ("centreErrorDb", figure (qvtest::magnitudeDbAt (ir, f0, fs) - gainDb));
    EXPECT_GT (prototypeNyquistDb, 0.15); // a standard bell would be at 0 dB here: the designs really differ

    EqEngine standard;
    settle (standard, fs, 512, 1, { eqBand ("cut", f0).gainDb (gainDb).q (q) });
    EXPECT_NEAR (qvtest::magnitudeDbAt (impulseResponse (standard, 8192), fs / 2.0, fs), 0.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P (Rates, EqEngineMatchedBell, ::testing::Values (44100.0, 48000.0, 96000.0));

// The whole curve of the matched bell against its analogue prototype, from 20 Hz to 0.49 fs: the
// design exists to follow the prototype up to Nyquist, where the standard bell is squeezed by the
// bilinear warp. Bands whose upper edge reaches 0.9 of Nyquist get the standard bell instead
// (matching them turned a 15 kHz bell into a broadband shelf: +3.5 dB at 1 kHz).
struct MatchedCase
{
    const char* name;
    double sampleRate, freqHz, gainDb, q;
    double worstDb;   ///< largest error against the prototype; < 0: the standard bell is expected
};

class EqEngineMatchedCurve : public ::testing::TestWithParam<MatchedCase> {};

TEST_P (EqEngineMatchedCurve, WholeCurveFollowsTheAnaloguePrototype)
{
    const auto& c = GetParam();
    const double g = std::pow (10.0, c.gainDb / 20.0);
    const double w0 = 2.0 * M_PI * c.freqHz / c.sampleRate, dw = w0 / c.q;

    auto curveError = [&] (bool analogTop) {
        EqEngine eq;
        eq.analogTop = analogTop;
        settle (eq, c.sampleRate, 512, 1, { eqBand ("cut", c.freqHz).gainDb (c.gainDb).q (c.q) });
        const auto ir = impulseResponse (eq, 16384);
        double worst = 0.0;
        for (double hz : logGrid (20.0, 0.49 * c.sampleRate, 120))
            worst = std::max (worst, std::abs (qvtest::magnitudeDbAt (ir, hz, c.sampleRate)
                                               - analogueBellDb (2.0 * M_PI * hz / c.sampleRate, w0, dw, g)));
        return std::make_pair (worst, ir);
    };
    const auto [matchedWorst, matchedIr] = curveError (true);
    const auto [standardWorst, standardIr] = curveError (false);
    RecordProperty ("worstErrorDb", figure (matchedWorst));

    if (c.worstDb >= 0.0)
    {
        EXPECT_LT (matchedWorst, c.worstDb);
        EXPECT_LT (matchedWorst, standardWorst);   // closer to the prototype than the standard bell
        EXPECT_NEAR (qvtest::magnitudeDbAt (matchedIr, c.freqHz, c.sampleRate), c.gainDb, 0.02);
        EXPECT_NEAR (qvtest::magnitudeDbAt (matchedIr, c.sampleRate / 2.0, c.sampleRate), analogueBellDb (M_PI, w0, dw, g), 0.02);
    }
    else
    {
        for (double hz : { 1000.0, 4000.0, c.freqHz })
            EXPECT_NEAR (qvtest::magnitudeDbAt (matchedIr, hz, c.sampleRate), qvtest::magnitudeDbAt (standardIr, hz, c.sampleRate), 1e-9) << hz;
        EXPECT_NEAR (qvtest::magnitudeDbAt (matchedIr, 1000.0, c.sampleRate), 0.0, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, EqEngineMatchedCurve, ::testing::Values (
    MatchedCase { "Boost8kQ07At48k", 48000.0, 8000.0, 12.0, 0.7, 0.75 },
    MatchedCase { "Boost8kQ07At44k", 44100.0, 8000.0, 12.0, 0.7, 0.9 },
    MatchedCase { "Cut6kQ2At48k", 48000.0, 6000.0, -12.0, 2.0, 0.2 },
    MatchedCase { "Boost10kAt96k", 96000.0, 10000.0, 6.0, 1.0, 0.2 },
    MatchedCase { "Cut12kQ15At48k", 48000.0, 12000.0, -6.0, 1.5, 0.4 },
    MatchedCase { "Boost10kAt44k", 44100.0, 10000.0, 9.0, 1.0, 0.7 },
    MatchedCase { "Cut20kAt96k", 96000.0, 20000.0, -9.0, 0.7, 1.0 },
    MatchedCase { "Boost15kAt44kStandard", 44100.0, 15000.0, 4.0, 0.7, -1.0 },
    MatchedCase { "Cut16kAt48kStandard", 48000.0, 16000.0, -6.0, 0.7, -1.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EqEngineDesign, MatchedBellOnlyFromFiveKilohertzAndFallsBackAtUnityGain)
{
    EqEngine eq;
    eq.prepare (spec (48000.0, 512, 1));
    eq.analogTop = true;

    const auto raw = [] (const EqEngine::Coefficients::Ptr& c) {
        return std::vector<double> (c->coefficients.begin(), c->coefficients.end());
    };
    const auto standardAt = [&] (double hz, double db) {
        using D = juce::dsp::IIR::ArrayCoefficients<double>;
        auto a = D::makePeakFilter (48000.0, hz, 1.0, std::pow (10.0, db / 20.0));
        return std::vector<double> { a[0] / a[3], a[1] / a[3], a[2] / a[3], a[4] / a[3], a[5] / a[3] };
    };

    EXPECT_NE (raw (eq.makeCoeffs (eqBand ("cut", 8000.0).gainDb (6.0).q (1.0))), standardAt (8000.0, 6.0));
    EXPECT_EQ (raw (eq.makeCoeffs (eqBand ("cut", 4999.0).gainDb (6.0).q (1.0))), standardAt (4999.0, 6.0));
    EXPECT_EQ (EqEngine::makeOrfanidisBell (48000.0, 8000.0, 1.0, 1.0), nullptr);
    EXPECT_EQ (raw (eq.makeCoeffs (eqBand ("cut", 8000.0).q (1.0))), standardAt (8000.0, 0.0));

    eq.analogTop = false;
    EXPECT_EQ (raw (eq.makeCoeffs (eqBand ("cut", 8000.0).gainDb (6.0).q (1.0))), standardAt (8000.0, 6.0));
}

TEST (EqEngineDesign, MatchedBellIsNeverMarginallyStable)
{
    // At fs/8 with Q at or below 0.05 the widened bell wraps past Nyquist; such designs must be
    // refused (the standard bell takes over), and every design accepted must be strictly stable.
    int refused = 0;
    for (double fs : { 44100.0, 48000.0 })
        for (double q : { 0.01, 0.03, 0.05, 0.1, 0.5 })
            for (double ratio : { 1.0 / 16, 1.0 / 8, 1.0 / 6, 1.0 / 4 })
                for (double db : { -12.0, -3.0, 3.0, 12.0 })
                {
                    auto c = EqEngine::makeOrfanidisBell (fs, fs * ratio, q, std::pow (10.0, db / 20.0));
                    if (c == nullptr)
                    {
                        ++refused;
                        continue;
                    }
                    const double a1 = c->coefficients[3], a2 = c->coefficients[4];
                    EXPECT_LT (std::abs (a2), 1.0) << fs << " " << q << " " << ratio << " " << db;
                    EXPECT_LT (std::abs (a1), 1.0 + a2) << fs << " " << q << " " << ratio << " " << db;
                }
    EXPECT_GT (refused, 0); // the fs/8, Q <= 0.05 cases
}

//==============================================================================
TEST (EqEngineDesign, FrequencyGainAndKindLimits)
{
    EqEngine eq;
    eq.prepare (spec (48000.0, 512, 1));
    const auto raw = [&] (const EqBand& b) {
        auto c = eq.makeCoeffs (b);
        return c == nullptr ? std::vector<double> {} : std::vector<double> (c->coefficients.begin(), c->coefficients.end());
    };
    const auto allFinite = [] (const std::vector<double>& v) {
        return ! v.empty() && std::all_of (v.begin(), v.end(), [] (double x) { return std::isfinite (x); });
    };

    EXPECT_EQ (raw (eqBand ("hpf", 5.0)), raw (eqBand ("hpf", 20.0)));
    EXPECT_EQ (raw (eqBand ("hpf", 30000.0)), raw (eqBand ("hpf", 21600.0)));
    EXPECT_EQ (raw (eqBand ("cut", 30000.0).gainDb (3.0).q (1.0)), raw (eqBand ("cut", 21600.0).gainDb (3.0).q (1.0)));
    EXPECT_EQ (raw (eqBand ("cut", 500.0).gainDb (3.0).q (-2.0)), raw (eqBand ("cut", 500.0).gainDb (3.0).q (1.5)));

    // At or below -100 dB every gain kind is built at -100 dB: finite, never a division by zero.
    for (const char* kind : { "cut", "air", "low" })
    {
        EXPECT_TRUE (allFinite (raw (eqBand (kind, 1000.0).gainDb (-100.0).q (1.0)))) << kind;
        EXPECT_EQ (raw (eqBand (kind, 1000.0).gainDb (-400.0).q (1.0)), raw (eqBand (kind, 1000.0).gainDb (-100.0).q (1.0))) << kind;
    }
    EXPECT_EQ (raw (eqBand ("pultec", 60.0).boostDb (-1000.0)), raw (eqBand ("pultec", 60.0).boostDb (-100.0)));

    // The deep shelf still passes the other side of its corner.
    {
        EqEngine deep;
        settle (deep, 48000.0, 512, 1, { eqBand ("low", 100.0).gainDb (-200.0) });
        const auto ir = impulseResponse (deep, 24000);
        EXPECT_NEAR (qvtest::magnitudeDbAt (ir, 15000.0, 48000.0), 0.0, 0.1);
        EXPECT_LT (qvtest::magnitudeDbAt (ir, 20.0, 48000.0), -60.0);
    }

    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (const EqBand& b : std::initializer_list<EqBand> { eqBand ("notch", 1000.0), eqBand ("Cut", 1000.0).gainDb (3.0), eqBand ("", 1000.0),
                           eqBand ("cut", nan).gainDb (3.0), eqBand ("cut", 1000.0).gainDb (inf), eqBand ("air", 1000.0).gainDb (nan) })
        EXPECT_EQ (eq.makeCoeffs (b), nullptr) << b.kind << " " << b.freqHz << " " << b.gainDb;
}

//==============================================================================
struct SignatureCase
{
    std::vector<EqBand> bands;
    const char* text;
};

class EqEngineSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P (EqEngineSignature, Text)
{
    EXPECT_EQ (EqEngine::bandSignature (GetParam().bands), juce::String (GetParam().text));
}

TEST (EqEngineSignatureLimits, HugeAndNonFiniteValuesStillGiveText)
{
    const auto huge = EqEngine::bandSignature ({ eqBand ("cut", 1e300).gainDb (-1e300).q (1e300) });
    EXPECT_TRUE (huge.startsWith ("cut:1000000")) << huge;
    EXPECT_TRUE (huge.contains (":-1000000")) << huge;
    EXPECT_TRUE (huge.endsWith (";")) << huge;
    EXPECT_NE (EqEngine::bandSignature ({ eqBand ("cut", std::nan ("")).q (1.0) }),
               EqEngine::bandSignature ({ eqBand ("cut", 0.0).q (1.0) }));
}

INSTANTIATE_TEST_SUITE_P (Table, EqEngineSignature, ::testing::Values (
    SignatureCase { {}, "" },
    SignatureCase { { eqBand ("cut", 1002.4).gainDb (-3.26).q (1.2) }, "cut:1000:-3.5:1.0;" },
    SignatureCase { { eqBand ("cut", 1002.5).gainDb (-3.25).q (1.25) }, "cut:1005:-3.5:1.5;" },  // halves away from zero
    SignatureCase { { eqBand ("cut", 1000.0).gainDb (-0.2).q (0.2) }, "cut:1000:0.0:0.0;" },      // never "-0.0"
    SignatureCase { { eqBand ("hpf", 81.0), eqBand ("pultec", 60.0).boostDb (2.5) }, "hpf:80:0.0:0.0;pultec:60:2.5:0.0;" },
    // A pultec's gain in the signature is its boost, so a changed boost is rebuilt.
    SignatureCase { { eqBand ("pultec", 60.0).gainDb (4.0).boostDb (1.0) }, "pultec:60:1.0:0.0;" }));

//==============================================================================
TEST (EqEngineBookkeeping, BuildsTheFirstElevenBuildableBands)
{
    EqEngine eq;
    eq.prepare (spec (48000.0, 256, 2));

    std::vector<EqBand> fourteen;
    for (int i = 0; i < 14; ++i)
        fourteen.push_back (eqBand ("cut", 200.0 * (i + 1)).gainDb (-1.0).q (1.0));
    eq.setDecision (fourteen);
    std::vector<char> expected (14, 1);
    std::fill (expected.begin() + 11, expected.end(), 0);
    EXPECT_EQ (builtFlags (eq), expected);

    // An unbuildable band does not use up one of the eleven places.
    fourteen[0].kind = "notch";
    fourteen[3].freqHz = std::numeric_limits<double>::quiet_NaN();
    eq.setDecision (fourteen);
    EXPECT_EQ (builtFlags (eq), (std::vector<char> { 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0 }));
}

TEST (EqEngineBookkeeping, RebuildsOnlyWhenTheSignatureChanges)
{
    EqEngine eq;
    eq.prepare (spec (48000.0, 256, 1));
    juce::AudioBuffer<float> buffer (1, 256);
    buffer.clear();

    struct Step { double gainDb; bool rebuilds; };
    const Step steps[] = { { -3.1, true }, { -3.1, false }, { -3.2, false }, { -3.3, true }, { -3.3, false } };
    for (const auto& s : steps)
    {
        eq.setDecision ({ eqBand ("cut", 1000.0).gainDb (s.gainDb).q (1.0) });
        EXPECT_EQ (eq.hasPendingSet(), s.rebuilds) << s.gainDb;
        for (int i = 0; i < 20 && (eq.hasPendingSet() || eq.isCrossfading()); ++i)
            processBuffer (eq, buffer);
    }
}

// prepare empties the signature, so the next tick rebuilds the unchanged list; fading from the
// running bank into a cold one with the same coefficients once added a start-up transient.
TEST (EqEngineBookkeeping, TheUnchangedListRebuiltAfterPrepareIsTakenUpWithoutAFade)
{
    EqEngine eq, untouched;
    settle (eq, 48000.0, 256, 2, typicalBands);
    settle (untouched, 48000.0, 256, 2, typicalBands);
    const auto input = toBuffer (programme (48000.0, 12000), 2);
    auto out = qvtest::runInBlocks (input, 256, [&, block = 0] (juce::AudioBuffer<float>& b) mutable {
        if (block++ == 8)
        {
            eq.setDecision (typicalBands);
            EXPECT_TRUE (eq.hasPendingSet());
        }
        processBuffer (eq, b);
        EXPECT_FALSE (eq.isCrossfading());
    });
    EXPECT_FALSE (eq.hasPendingSet());
    EXPECT_EQ (largestDifference (out, run (untouched, input, 256), 2), 0.0f);
}

TEST (EqEngineBookkeeping, AnEmptyListAfterPrepareOrResetClearsTheBands)
{
    for (bool viaReset : { false, true })
    {
        EqEngine eq;
        settle (eq, 48000.0, 256, 1, typicalBands);
        if (viaReset)
            eq.reset();

        eq.setDecision ({});
        EXPECT_TRUE (eq.hasPendingSet());
        const auto input = toBuffer (programme (48000.0, 48000), 1);
        const auto out = run (eq, input, 256);
        // After the 45 ms fade the block passes unchanged.
        for (int i = 4000; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (0, i), input.getSample (0, i)) << i;
        EXPECT_TRUE (builtFlags (eq).empty());
    }
}

TEST (EqEngineBookkeeping, NoSectionsPassesTheBlockUnchanged)
{
    const auto input = toBuffer (programme (48000.0, 4096), 2);

    EqEngine unprepared;
    EXPECT_EQ (largestDifference (run (unprepared, input, 512), input, 2), 0.0f);

    EqEngine empty;
    empty.prepare (spec (48000.0, 512, 2));
    EXPECT_EQ (largestDifference (run (empty, input, 512), input, 2), 0.0f);

    EqEngine unbuildable;
    settle (unbuildable, 48000.0, 512, 2, { eqBand ("notch", 1000.0), eqBand ("shelf", 100.0) });
    EXPECT_EQ (largestDifference (run (unbuildable, input, 512), input, 2), 0.0f);
}

TEST (EqEngineBookkeeping, PublishedDuringAFadeWaitsThenFadesInOverItsOwn45Ms)
{
    const double fs = 48000.0;
    const int block = 64;
    EqEngine eq;
    eq.prepare (spec (fs, block, 1));
    eq.setDecision ({ eqBand ("cut", 1000.0).gainDb (-6.0).q (1.0) });

    juce::AudioBuffer<float> buffer (1, block);
    const auto fadeSamples = (int) std::lround (0.045 * fs);
    int firstFadeEnd = -1, secondFadeStart = -1, secondFadeEnd = -1;
    for (int b = 0; b < 200; ++b)
    {
        buffer.clear();
        if (b == 10)
        {
            eq.setDecision ({ eqBand ("cut", 1000.0).gainDb (6.0).q (1.0) });
            EXPECT_TRUE (eq.isCrossfading());
        }
        const bool waitingBefore = eq.hasPendingSet();
        processBuffer (eq, buffer);
        const int end = (b + 1) * block;
        if (firstFadeEnd < 0 && ! eq.isCrossfading())
            firstFadeEnd = end;
        else if (firstFadeEnd >= 0 && secondFadeStart < 0 && waitingBefore && ! eq.hasPendingSet())
            secondFadeStart = b * block;
        else if (secondFadeStart >= 0 && secondFadeEnd < 0 && ! eq.isCrossfading())
            secondFadeEnd = end;
        if (b > 10 && firstFadeEnd < 0)
        {
            EXPECT_TRUE (eq.hasPendingSet()) << b;
        }
    }
    // The first fade ends in the block holding sample 2160; the second starts at the next block.
    EXPECT_GE (firstFadeEnd, fadeSamples);
    EXPECT_LT (firstFadeEnd, fadeSamples + block + 1);
    EXPECT_EQ (secondFadeStart, firstFadeEnd);
    EXPECT_GE (secondFadeEnd - secondFadeStart, fadeSamples);
    EXPECT_LE (secondFadeEnd - secondFadeStart, fadeSamples + block);
}

TEST (EqEngineBookkeeping, CrossfadeLasts45MsAtEveryRate)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        EqEngine eq;
        eq.prepare (spec (fs, 1, 1));
        eq.setDecision (typicalBands);
        juce::AudioBuffer<float> one (1, 1);
        int samples = 0;
        do
        {
            one.clear();
            processBuffer (eq, one);
            ++samples;
        } while (eq.isCrossfading() && samples < 100000);
        EXPECT_NEAR (samples, 0.045 * fs, 1.0) << fs;
    }
}

//==============================================================================
struct SwitchCase
{
    const char* name;
    std::vector<EqBand> from, to;
};

class EqEngineSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P (EqEngineSwitch, LargestStepStaysWithinTheSteadyStep)
{
    const double fs = 48000.0;
    const int block = 256;
    EqEngine eq;
    settle (eq, fs, block, 1, GetParam().from);

    const auto input = toBuffer (qvtest::sine (1000.0, fs, (std::size_t) fs, 0.5), 1);
    const int switchAt = 12 * block; // 64 ms of steady state first
    auto out = qvtest::runInBlocks (input, block, [&, pos = 0] (juce::AudioBuffer<float>& b) mutable {
        if (pos == switchAt)
            eq.setDecision (GetParam().to);
        processBuffer (eq, b);
        pos += b.getNumSamples();
    });

    const int fadeEnd = switchAt + (int) (0.045 * fs) + block;
    const double before = qvtest::largestStep (out, 0, block * 4, switchAt);
    const double after = qvtest::largestStep (out, 0, fadeEnd + 4800, out.getNumSamples());
    const double during = qvtest::largestStep (out, 0, switchAt, fadeEnd + 4800);
    EXPECT_LE (during, 1.05 * std::max (before, after)) << "before " << before << " after " << after;
    RecordProperty ("stepRatio", figure (during / std::max (before, after)));
}

INSTANTIATE_TEST_SUITE_P (Table, EqEngineSwitch, ::testing::Values (
    SwitchCase { "CutToBoost", { eqBand ("cut", 1000.0).gainDb (-6.0).q (1.5) }, { eqBand ("cut", 1000.0).gainDb (6.0).q (1.5) } },
    SwitchCase { "BoostToCut", { eqBand ("cut", 1000.0).gainDb (9.0).q (4.0) }, { eqBand ("cut", 1000.0).gainDb (-9.0).q (4.0) } },
    SwitchCase { "NothingToFullSet", {}, typicalBands },
    SwitchCase { "FullSetToNothing", typicalBands, {} },
    SwitchCase { "MovedBell", { eqBand ("cut", 700.0).gainDb (8.0).q (2.0) }, { eqBand ("cut", 1400.0).gainDb (8.0).q (2.0) } },
    SwitchCase { "HighPassUp", { eqBand ("hpf", 60.0) }, { eqBand ("hpf", 900.0) } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    /** The equaliser under the engine contract: the typical band set, and a changed set with
        another output gain (so the crossfade and the gain glide run together). With `analogTop`
        the bells at and above 5 kHz use the matched design. */
    template <bool analogTop>
    struct EqUnderContract final : qvtest::ContractEngine
    {
        EqEngine eq;
        juce::dsp::ProcessSpec prepared {};

        void prepare (const juce::dsp::ProcessSpec& s) override
        {
            prepared = s;
            eq.prepare (s);
        }
        void decide (qvtest::ContractDecision which) override
        {
            const bool busy = which == qvtest::ContractDecision::busy;
            eq.analogTop = analogTop;
            eq.outputGain = busy ? 1.0f : 0.7f;
            if (analogTop)
                eq.setDecision (busy ? std::vector<EqBand> { eqBand ("cut", 6000.0).gainDb (6.0).q (0.7), eqBand ("cut", 12000.0).gainDb (-4.0).q (1.0) }
                                     : std::vector<EqBand> { eqBand ("cut", 1200.0).gainDb (-5.0).q (0.7), eqBand ("cut", 9000.0).gainDb (5.0).q (2.0) });
            else
                eq.setDecision (busy ? typicalBands
                                     : std::vector<EqBand> { eqBand ("hpf", 120.0), eqBand ("cut", 1000.0).gainDb (-6.0).q (1.0), eqBand ("air", 9000.0).gainDb (3.0) });
        }
        void settle() override { eq.prepare (prepared); } // installs the published set at once
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { eq.process (block); }
        int reportedLatencySamples() const override { return eq.getLatencySamples(); }
    };
}

INSTANTIATE_TEST_SUITE_P (EqEngine, EngineContract, ::testing::Values (
    qvtest::contractFor<EqUnderContract<false>> ("Typical"),
    qvtest::contractFor<EqUnderContract<true>> ("MatchedTopBells")),
    qvtest::contractName);

//==============================================================================
TEST (EqEngineRealtime, EveryBlockSizeGivesTheSameOutputAsWholeBlocks)
{
    const int maxBlock = 128;
    const auto input = toBuffer (programme (48000.0, 24000), 2);

    // Published after prepare, so the 45 ms fade runs across block boundaries too.
    auto render = [&] (int blockSize) {
        EqEngine eq;
        eq.prepare (spec (48000.0, maxBlock, 2));
        eq.setDecision (typicalBands);
        return run (eq, input, blockSize);
    };

    const auto whole = render (input.getNumSamples());
    ASSERT_TRUE (qvtest::allFinite (whole));
    EXPECT_GT (largestDifference (whole, input, 2), 0.01f); // the bands really act
    for (int size : qvtest::robustnessBlockSizes (maxBlock))
        EXPECT_EQ (largestDifference (render (size), whole, 2), 0.0f) << "block " << size;
}

// Channels beyond the prepared count are the engine contract's; a block narrower than prepared
// filters just its channels, as the first channels of a prepared-width block.
TEST (EqEngineRealtime, ANarrowerBlockFiltersJustItsChannels)
{
    const auto input = toBuffer (programme (48000.0, 9000), 2);
    EqEngine stereo;
    settle (stereo, 48000.0, 512, 2, typicalBands);
    const auto reference = run (stereo, input, 512);

    EqEngine narrow;
    settle (narrow, 48000.0, 512, 2, typicalBands);
    juce::AudioBuffer<float> mono (1, input.getNumSamples());
    mono.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    EXPECT_EQ (channel (run (narrow, mono, 512), 0), channel (reference, 0));
}

// A section with poles near the origin decays by hundreds of decades within a long silent block:
// without flushing, its memories and the samples it writes pass through the subnormal range,
// where every operation is many times slower and the next engine is handed subnormal audio.
TEST (EqEngineRealtime, SilentTailOfALongBlockHoldsNoSubnormalSamples)
{
    const int length = 16384;
    EqEngine eq;
    settle (eq, 48000.0, length, 1, { eqBand ("hpf", 21000.0), eqBand ("cut", 20000.0).gainDb (6.0).q (0.3),
                                      eqBand ("air", 18000.0).gainDb (3.0), eqBand ("cut", 300.0).gainDb (-3.0).q (1.5) });
    const auto out = run (eq, toBuffer (qvtest::impulse (length, 0, 0.5), 1), length);
    int subnormal = 0;
    for (float v : channel (out, 0))
        subnormal += std::fpclassify (v) == FP_SUBNORMAL ? 1 : 0;
    EXPECT_EQ (subnormal, 0);
}

TEST (EqEngineRealtime, ImpulseComesOutAtTheReportedLatency)
{
    static_assert (EqEngine::latencySamples == 0);
    const int at = 100;

    EqEngine flat;
    settle (flat, 48000.0, 512, 1, { eqBand ("cut", 1000.0).q (1.0), eqBand ("air", 9000.0) });
    const auto input = toBuffer (qvtest::impulse (4096, at), 1);
    EXPECT_EQ (channel (run (flat, input, 512), 0), channel (input, 0));

    EqEngine shaped;
    settle (shaped, 48000.0, 512, 1, { eqBand ("cut", 1000.0).gainDb (-3.0).q (1.0), eqBand ("air", 9000.0).gainDb (1.5) });
    const auto out = run (shaped, input, 512);
    for (int i = 0; i < at; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
    EXPECT_EQ (qvtest::peakIndex (out), at + EqEngine::latencySamples);
}

// One NaN or infinite sample is filtered as silence: nothing non-finite comes out (it once gave
// NaN for the rest of the block), and the output is that of a zero in its place. Mono runs a lone
// channel beside silence, three channels a pair and a lone one.
TEST (EqEngineRealtime, OneNonFiniteSampleIsFilteredAsSilence)
{
    const double fs = 48000.0;
    const int block = 512;
    for (int channels : { 1, 2, 3 })
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() })
        {
            const auto clean = toBuffer (programme (fs, 8 * block), channels);
            auto zeroed = clean;
            auto dirty = clean;
            const int at = 3 * block + 10;
            for (int c = 0; c < channels; c += 2)
            {
                dirty.setSample (c, at, bad);
                zeroed.setSample (c, at, 0.0f);
            }
            EqEngine eq, reference;
            settle (eq, fs, block, channels, typicalBands);
            settle (reference, fs, block, channels, typicalBands);
            const auto out = run (eq, dirty, block);
            const auto expected = run (reference, zeroed, block);
            EXPECT_TRUE (qvtest::allFinite (out)) << channels << " " << bad;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    ASSERT_EQ (out.getSample (c, i), expected.getSample (c, i)) << channels << " " << c << " " << i;
        }
}

// A burst at rest is the engine contract's; here the burst arrives while a new band set fades in.
TEST (EqEngineRealtime, RecoversFromNonFiniteInputDuringAFade)
{
    const double fs = 48000.0;
    const int block = 256;
    const auto clean = toBuffer (programme (fs, 48000), 2);

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        EqEngine eq;
        settle (eq, fs, block, 2, typicalBands);

        auto input = clean;
        const int burstFrom = 10 * block + 17, burstTo = burstFrom + 40;
        for (int c = 0; c < 2; ++c)
            for (int i = burstFrom; i < burstTo; i += 3)
                input.setSample (c, i, bad);

        auto out = qvtest::runInBlocks (input, block, [&, pos = 0] (juce::AudioBuffer<float>& b) mutable {
            if (pos == 10 * block)
                eq.setDecision ({ eqBand ("cut", 2000.0).gainDb (4.0).q (1.0) });
            processBuffer (eq, b);
            pos += b.getNumSamples();
        });

        // The burst ends inside block 10; block 11 on must be clean.
        juce::AudioBuffer<float> after (2, out.getNumSamples() - 11 * block);
        for (int c = 0; c < 2; ++c)
            after.copyFrom (c, 0, out, c, 11 * block, after.getNumSamples());
        EXPECT_TRUE (qvtest::allFinite (after)) << bad;
    }
}

//==============================================================================
TEST (EqEngineOutputGain, GlidesToItsTargetAndResetRestoresUnity)
{
    const double fs = 48000.0;
    const auto input = toBuffer (qvtest::sine (1000.0, fs, 24000, 0.5), 1);

    EqEngine reference;
    settle (reference, fs, 256, 1, typicalBands);
    const auto plain = run (reference, input, 256);

    EqEngine eq;
    settle (eq, fs, 256, 1, typicalBands);
    eq.outputGain = 0.25f;
    const auto out = run (eq, input, 256);

    for (int i = 4800; i < out.getNumSamples(); ++i)
        ASSERT_NEAR (out.getSample (0, i), 0.25f * plain.getSample (0, i), 1e-6f) << i;
    // No jump: the output never moves more per sample than the unity-gain signal does.
    EXPECT_LE (qvtest::largestStep (out, 0, 1, 4800), 1.001 * qvtest::largestStep (plain, 0, 1, 4800));

    eq.reset();
    EXPECT_EQ (eq.outputGain.load(), 1.0f);
}
