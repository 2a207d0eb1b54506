#include "analysis/YinDetector.h"
#include "support/DetectionSignals.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

namespace det = qvtest::detection;

namespace
{
    /** The pitch engine's frame: 46 ms, at most 2048 samples, at least 256. */
    int pitchEngineFrame (double rate)
    {
        return std::max (256, std::min ((int) (0.046 * rate), 2048));
    }

    YinDetector configured (double rate, int frameSize)
    {
        YinDetector y;
        y.configure (rate, frameSize);
        return y;
    }

    /** Pitches from 80 Hz to 1000 Hz in sixth-octave steps, 1000 Hz included. */
    std::vector<double> pitchLadder()
    {
        std::vector<double> f;
        for (double hz = 80.0; hz < 1000.0; hz *= std::pow (2.0, 1.0 / 6.0))
            f.push_back (hz);
        f.push_back (1000.0);
        return f;
    }
}

//==============================================================================

TEST (YinConfigure, LagsAndBuffersFollowRateAndFrame)
{
    struct Case { double rate; int frame; double expectedRate; int window, tauMin, tauMax; };
    const Case cases[] = {
        { 48000.0, 2048, 48000.0, 1024, 43, 687 },
        { 48000.0, 1024, 48000.0, 512, 43, 511 },   // the frame caps the longest lag
        { 44100.0, 2028, 44100.0, 1014, 40, 631 },
        { 96000.0, 2048, 96000.0, 1024, 87, 1023 },
        { 0.0, 1024, 48000.0, 512, 43, 511 },       // no rate: 48 kHz
        { -1.0, 1024, 48000.0, 512, 43, 511 },
        { 8000.0, 256, 8000.0, 128, 7, 116 },
        { 2000.0, 256, 2000.0, 128, 2, 30 },        // shortest lag raised to 2
        { 1.0e300, 1024, 1.0e300, 512, 1024, 511 }, // absurd rate: no lags, and no overflow
        { std::numeric_limits<double>::quiet_NaN(), 1024, 48000.0, 512, 43, 511 },
        { 48000.0, 10, 48000.0, 5, 10, 4 },         // frame too short for any lag
    };
    for (const auto& c : cases)
    {
        const auto y = configured (c.rate, c.frame);
        EXPECT_EQ (y.sampleRate, c.expectedRate) << c.rate;
        EXPECT_EQ (y.frameSize, c.frame) << c.rate;
        EXPECT_EQ (y.window, c.window) << c.rate;
        EXPECT_EQ (y.tauMin, c.tauMin) << c.rate;
        EXPECT_EQ (y.tauMax, c.tauMax) << c.rate;
        EXPECT_EQ (y.diff, std::vector<float> ((size_t) c.tauMax + 2, 0.0f)) << c.rate;
        EXPECT_EQ (y.cmnd.size(), (size_t) c.tauMax + 2) << c.rate;
    }
}

TEST (YinDetect, Sine220HzInA1024Frame)
{
    auto y = configured (48000.0, 1024);
    const auto x = qvtest::sine (220.0, 48000.0, 1024, 0.5);
    float confidence = -1.0f;
    EXPECT_NEAR (y.detect (x.data(), 0.12f, confidence), 220.0f, 0.05f);
    EXPECT_GT (confidence, 0.99f);
    EXPECT_LE (confidence, 1.0f);
}

TEST (YinDetect, NoPitchInSilenceOrBadInput)
{
    auto y = configured (48000.0, 1024);
    const auto tone = qvtest::sine (220.0, 48000.0, 1024, 0.5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    std::vector<float> silent (1024, 0.0f);
    // Energy 1024 * 9.5e-6^2 = 9.2e-8: just below the 1e-7 floor.
    std::vector<float> nearlySilent (1024);
    for (std::size_t i = 0; i < nearlySilent.size(); ++i)
        nearlySilent[i] = (i % 2 ? 9.5e-6f : -9.5e-6f);
    auto withNan = tone;
    withNan[500] = nan;
    auto withInf = tone;
    withInf[3] = inf;

    struct Case { const char* what; const std::vector<float>* frame; };
    const Case cases[] = {
        { "silent", &silent }, { "below the energy floor", &nearlySilent },
        { "NaN sample", &withNan }, { "infinite sample", &withInf },
    };
    for (const auto& c : cases)
    {
        float confidence = -1.0f;
        EXPECT_EQ (y.detect (c.frame->data(), 0.12f, confidence), 0.0f) << c.what;
        EXPECT_EQ (confidence, 0.0f) << c.what;
    }
    float confidence = -1.0f;
    EXPECT_EQ (y.detect (nullptr, 0.12f, confidence), 0.0f);
    EXPECT_EQ (confidence, 0.0f);
}

TEST (YinDetect, ConfigurationsThatDoNotFitGiveNoPitch)
{
    const auto tone = qvtest::sine (220.0, 48000.0, 2048, 0.5);
    struct Case { const char* what; void (*spoil) (YinDetector&); };
    const Case cases[] = {
        { "never configured", [] (YinDetector& y) { y = YinDetector {}; } },
        { "tauMin = tauMax", [] (YinDetector& y) { y.tauMin = y.tauMax; } },
        { "tauMin 0", [] (YinDetector& y) { y.tauMin = 0; } },
        { "work vectors too short", [] (YinDetector& y) { y.diff.resize (10); } },
        { "cmnd too short", [] (YinDetector& y) { y.cmnd.resize ((size_t) y.tauMax); } },
        { "lags reach past the frame", [] (YinDetector& y) { y.window = y.frameSize; } },
        { "frame shorter than window + lags", [] (YinDetector& y) { y.frameSize = 600; } },
    };
    for (const auto& c : cases)
    {
        auto y = configured (48000.0, 1024);
        c.spoil (y);
        float confidence = -1.0f;
        EXPECT_EQ (y.detect (tone.data(), 0.12f, confidence), 0.0f) << c.what;
        EXPECT_EQ (confidence, 0.0f) << c.what;
    }
}

TEST (YinDetect, DifferenceMatchesANaiveSumForEveryLag)
{
    // Odd windows and lag ranges exercise the vector loop's remainders.
    struct Case { int frame, window, tauMin, tauMax; };
    const Case cases[] = { { 2048, 1024, 43, 687 }, { 1024, 512, 43, 511 }, { 301, 149, 2, 151 }, { 64, 29, 3, 33 } };
    const auto noise = qvtest::whiteNoise (2048, 0.5, 7);
    for (const auto& c : cases)
    {
        YinDetector y;
        y.sampleRate = 48000.0;
        y.frameSize = c.frame;
        y.window = c.window;
        y.tauMin = c.tauMin;
        y.tauMax = c.tauMax;
        y.diff.assign ((size_t) c.tauMax + 2, 0.0f);
        y.cmnd.assign ((size_t) c.tauMax + 2, 0.0f);
        float confidence = 0.0f;
        y.detect (noise.data(), 0.12f, confidence);

        double runningSum = 0.0;
        for (int tau = 1; tau <= c.tauMax; ++tau)
        {
            double d = 0.0;
            for (int j = 0; j < c.window; ++j)
            {
                const double e = (double) noise[(size_t) j] - noise[(size_t) (j + tau)];
                d += e * e;
            }
            runningSum += d;
            ASSERT_NEAR (y.diff[(size_t) tau], d, 1e-5 * d) << "window " << c.window << " lag " << tau;
            ASSERT_NEAR (y.cmnd[(size_t) tau], tau * d / runningSum, 1e-4) << "window " << c.window << " lag " << tau;
        }
        EXPECT_EQ (y.cmnd[0], 1.0f);
    }
}

namespace
{
    /** The method written out plainly in double precision: every lag from 1 computed, then the
        global minimum, the dip threshold, the first dip and the parabola. */
    float naiveYin (const YinDetector& y, const float* x, float threshold, float& confidence)
    {
        confidence = 0.0f;
        std::vector<double> d ((size_t) y.tauMax + 1, 0.0), c ((size_t) y.tauMax + 1, 1.0);
        double running = 0.0;
        for (int tau = 1; tau <= y.tauMax; ++tau)
        {
            for (int j = 0; j < y.window; ++j)
                d[(size_t) tau] += ((double) x[j] - x[j + tau]) * ((double) x[j] - x[j + tau]);
            running += d[(size_t) tau];
            c[(size_t) tau] = running <= 1e-12 ? 1.0 : tau * d[(size_t) tau] / running;
        }
        int g = y.tauMin;
        for (int tau = y.tauMin; tau <= y.tauMax; ++tau)
            if (c[(size_t) tau] < c[(size_t) g])
                g = tau;
        const double limit = std::max (1.15 * c[(size_t) g], (double) threshold);
        int chosen = g;
        for (int tau = y.tauMin; tau < y.tauMax; ++tau)
            if (c[(size_t) tau] < limit && c[(size_t) tau] <= c[(size_t) tau - 1] && c[(size_t) tau] <= c[(size_t) tau + 1])
            {
                chosen = tau;
                break;
            }
        double refined = chosen;
        if (chosen > y.tauMin && chosen < y.tauMax)
        {
            const double a = c[(size_t) chosen - 1], b = c[(size_t) chosen + 1];
            const double den = a - 2.0 * c[(size_t) chosen] + b;
            if (std::abs (den) > 1e-9)
                refined = chosen + 0.5 * (a - b) / den;
        }
        confidence = (float) std::clamp (1.0 - c[(size_t) chosen], 0.0, 1.0);
        return (float) (y.sampleRate / refined);
    }
}

TEST (YinDetect, StoppingAtTheSettledDipGivesTheFullScansAnswer)
{
    // The scan stops once the first dip below the threshold is settled; the plain full scan
    // must agree on every frame: voices (stopping early), low voices (stopping late), noise
    // and a voice buried in noise (no early stop), at thresholds from strict to lax.
    auto y = configured (48000.0, 2048);
    std::vector<std::vector<float>> signals;
    for (double f0 : { 82.0, 147.0, 220.0, 440.0, 880.0 })
        signals.push_back (det::VibratoVoice { f0, 5.5, 50.0 }.render (48000.0, 12000));
    signals.push_back (qvtest::whiteNoise (12000, 0.3, 11));
    // In noise, a dip just below the threshold may be followed by a lower one that raises the
    // dip threshold over an earlier dip (110 Hz at threshold 0.15 has such frames).
    for (auto [f0, noiseLevel] : { std::pair { 196.0, 0.4 }, std::pair { 110.0, 0.2 } })
    {
        auto buried = det::VibratoVoice { f0, 5.5, 50.0 }.render (48000.0, 12000);
        const auto noise = qvtest::whiteNoise (12000, noiseLevel, 5);
        for (std::size_t i = 0; i < buried.size(); ++i)
            buried[i] += noise[i];
        signals.push_back (buried);
    }

    int frames = 0;
    for (const auto& x : signals)
        for (float threshold : { 0.05f, 0.12f, 0.15f, 0.3f })
            for (std::size_t offset = 0; offset + 2048 <= x.size(); offset += 1111)
            {
                float ours = 0.0f, theirs = 0.0f;
                const float hz = y.detect (x.data() + offset, threshold, ours);
                const float reference = naiveYin (y, x.data() + offset, threshold, theirs);
                EXPECT_NEAR (hz, reference, 1e-4f * reference) << "threshold " << threshold << " offset " << offset;
                EXPECT_NEAR (ours, theirs, 1e-4f);
                ++frames;
            }
    EXPECT_GT (frames, 100);
}

TEST (YinDetect, NoiseHasLowConfidence)
{
    auto y = configured (48000.0, 2048);
    const auto noise = qvtest::whiteNoise (2048, 0.5, 3);
    float confidence = 1.0f;
    y.detect (noise.data(), 0.12f, confidence);
    EXPECT_LT (confidence, 0.3f);
}

//==============================================================================
// Sines and a sung-like voice with vibrato, 80 Hz to 1000 Hz, in the pitch engine's frame
// (2048 samples at 48 kHz, 2028 at 44.1 kHz) and in the comp builder's 1024-sample frame
// (whose longest lag at 48 kHz stops near 94 Hz, so it starts at 100 Hz).

struct PitchCase
{
    double rate;
    int frame;
    double freqHz;
};

void PrintTo (const PitchCase& c, std::ostream* os)
{
    *os << c.freqHz << " Hz at " << c.rate << " Hz, frame " << c.frame;
}

class YinPitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P (YinPitch, SineWithin0p05Percent)
{
    const auto c = GetParam();
    auto y = configured (c.rate, c.frame);
    for (double phase : { 0.0, 1.0, 2.5 })
    {
        const auto x = qvtest::sine (c.freqHz, c.rate, (size_t) c.frame, 0.5, phase);
        float confidence = 0.0f;
        const float hz = y.detect (x.data(), 0.12f, confidence);
        EXPECT_NEAR (hz, c.freqHz, 0.0005 * c.freqHz) << "phase " << phase;
        EXPECT_GT (confidence, 0.99f);
    }
}

TEST_P (YinPitch, VibratoVoiceWithinHalfAPercent)
{
    // 5.5 Hz vibrato, ±50 cents. The reference is the voice's pitch at the middle of the span
    // the difference function compares (samples 0 .. window + lag).
    const auto c = GetParam();
    auto y = configured (c.rate, c.frame);
    const det::VibratoVoice voice { c.freqHz, 5.5, 50.0 };
    const auto x = voice.render (c.rate, (size_t) (0.4 * c.rate));
    for (std::size_t offset = 0; offset + (size_t) c.frame <= x.size(); offset += 997)
    {
        float confidence = 0.0f;
        const float hz = y.detect (x.data() + offset, 0.12f, confidence);
        ASSERT_GT (hz, 0.0f);
        const double lag = c.rate / hz;
        const double truth = voice.freqAt (((double) offset + (y.window + lag - 1.0) / 2.0) / c.rate);
        EXPECT_NEAR (hz, truth, 0.005 * truth) << "offset " << offset;
        EXPECT_GT (confidence, 0.7f) << "offset " << offset;
    }
}

static std::vector<PitchCase> pitchCases()
{
    std::vector<PitchCase> cases;
    for (double rate : { 48000.0, 44100.0 })
        for (double f : pitchLadder())
            cases.push_back ({ rate, pitchEngineFrame (rate), f });
    for (double f : pitchLadder())
        if (f >= 100.0)
            cases.push_back ({ 48000.0, 1024, f });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (From80To1000Hz, YinPitch, ::testing::ValuesIn (pitchCases()));

TEST (YinDetect, VoiceNearTheTopOfTheRangeIsNotAnOctaveLow)
{
    // Near 1 kHz the period is only a few lags above tauMin. Normalised by the mean difference
    // of those few lags alone, the period's dip stayed above the threshold and the second
    // period's dip was taken: about 500 Hz with confidence 0.99.
    auto y = configured (48000.0, 2048);
    for (double f0 : { 930.0, 960.0, 990.0, 1050.0 })
    {
        const det::VibratoVoice voice { f0, 5.5, 50.0 };
        const auto x = voice.render (48000.0, 48000 / 2);
        for (std::size_t offset = 0; offset + 2048 <= x.size(); offset += 997)
        {
            float confidence = 0.0f;
            const float hz = y.detect (x.data() + offset, 0.12f, confidence);
            EXPECT_GT (hz, 0.8 * f0) << f0 << " Hz at offset " << offset;
        }
    }
}
