// The mastering engine measured from outside: its meter against libebur128 (an independent
// BS.1770 implementation) on EBU Tech 3341-style signals made here and on music and speech
// with pauses; its ride against the target as libebur128 hears the output; its limiter's
// ceiling (sample peak and libebur128's true peak) for any input; its exact delay; recovery
// from non-finite input; and the absence of clicks when a decision or the switch changes.

#include "dsp/MasteringEngine.h"
#include "dsp/TruePeakDetector.h"
#include "rules/MasterRules.h"
#include "EngineTestKit.h"
#include "support/AllocationCounter.h"
#include "support/Material.h"
#include "support/ReferenceLoudness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
    using qvtest::referenceLufs;
    using Stereo = std::vector<std::vector<float>>;
    constexpr int kBlock = 512;

    double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

    /** Runs the engine over `x` in blocks of `block`, in place; `each` runs before every block. */
    void run (MasteringEngine& e, Stereo& x, int block = kBlock, const std::function<void (std::size_t)>& each = {})
    {
        const std::size_t n = x[0].size();
        for (std::size_t start = 0; start < n; start += (std::size_t) block)
        {
            if (each)
                each (start);
            const std::size_t len = std::min<std::size_t> ((std::size_t) block, n - start);
            float* ptrs[2] = { x[0].data() + start, x.size() > 1 ? x[1].data() + start : nullptr };
            juce::dsp::AudioBlock<float> b (ptrs, x.size(), len);
            e.process (b);
        }
    }

    void prepareEngine (MasteringEngine& e, double rate, int chans = 2, int block = kBlock)
    {
        e.prepare ({ rate, (juce::uint32) block, (juce::uint32) chans });
    }

    Stereo scaled (Stereo x, double gain)
    {
        for (auto& ch : x)
            for (float& v : ch)
                v = (float) (v * gain);
        return x;
    }

    Stereo toLufs (const Stereo& x, double rate, double lufs)
    {
        return scaled (x, dbToGain (lufs - referenceLufs (x, rate)));
    }

    Stereo sineStereo (double rate, double seconds, double dbfs, double hz = 1000.0)
    {
        auto s = qvtest::sine (hz, rate, (std::size_t) (seconds * rate), dbToGain (dbfs));
        return { s, s };
    }

    Stereo concat (std::initializer_list<Stereo> parts)
    {
        Stereo out (2);
        for (const auto& p : parts)
            for (int c = 0; c < 2; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), p[(size_t) c].begin(), p[(size_t) c].end());
        return out;
    }

    Stereo noiseBursts (double rate, double seconds, double onSec, double offSec, double dbfs)
    {
        const std::size_t n = (std::size_t) (seconds * rate);
        auto l = qvtest::whiteNoise (n, dbToGain (dbfs), 11);
        auto r = qvtest::whiteNoise (n, dbToGain (dbfs), 12);
        for (std::size_t i = 0; i < n; ++i)
            if (std::fmod ((double) i / rate, onSec + offSec) >= onSec)
                l[i] = r[i] = 0.0f;
        return { l, r };
    }

    Stereo speechWithPauses (double rate, double gapSec)
    {
        auto v = qvtest::material::speech ("The quick brown fox jumps over the lazy dog, then rests for a while.",
                                           rate, 5, gapSec);
        return { v, v };
    }

    //==============================================================================
    struct MeterCase
    {
        const char* label;
        double rate;
        std::function<Stereo (double)> make;
        double toleranceLu;
    };

    std::ostream& operator<< (std::ostream& os, const MeterCase& c) { return os << c.label; }

    class MasteringMeter : public ::testing::TestWithParam<MeterCase> {};
}

TEST_P (MasteringMeter, IntegratedLoudnessMatchesLibebur128)
{
    // The gating follows the standard's 400 ms blocks, so the two agree to float precision
    // (under 1e-6 LU measured); 0.01 LU leaves room for nothing but rounding.
    const auto& c = GetParam();
    Stereo x = c.make (c.rate);
    ASSERT_FALSE (x[0].empty()) << "material could not be made (espeak-ng missing?)";
    const double reference = referenceLufs (x, c.rate);

    MasteringEngine e;
    prepareEngine (e, c.rate);
    e.enabled = true;
    e.holdGain = true;
    run (e, x);
    EXPECT_NEAR (e.integratedLufs.load(), reference, c.toleranceLu) << "libebur128 " << reference;
}

INSTANTIATE_TEST_SUITE_P (Cases, MasteringMeter, ::testing::Values (
    MeterCase { "sine1k_minus23_48k", 48000.0, [] (double r) { return sineStereo (r, 20.0, -23.0); }, 0.01 },
    MeterCase { "sine1k_minus33_48k", 48000.0, [] (double r) { return sineStereo (r, 20.0, -33.0); }, 0.01 },
    MeterCase { "sine1k_minus23_44k", 44100.0, [] (double r) { return sineStereo (r, 20.0, -23.0); }, 0.01 },
    MeterCase { "sine1k_minus23_96k", 96000.0, [] (double r) { return sineStereo (r, 10.0, -23.0); }, 0.01 },
    MeterCase { "sine100Hz_minus20_96k", 96000.0, [] (double r) { return sineStereo (r, 10.0, -20.0, 100.0); }, 0.01 },
    MeterCase { "gated_36_23_36", 48000.0, [] (double r) {
        return concat ({ sineStereo (r, 10.0, -36.0), sineStereo (r, 20.0, -23.0), sineStereo (r, 10.0, -36.0) }); }, 0.01 },
    MeterCase { "absoluteGate_72_23_72", 48000.0, [] (double r) {
        return concat ({ sineStereo (r, 10.0, -72.0), sineStereo (r, 20.0, -23.0), sineStereo (r, 10.0, -72.0) }); }, 0.01 },
    MeterCase { "stepped_26_20_26", 48000.0, [] (double r) {
        return concat ({ sineStereo (r, 8.0, -26.0), sineStereo (r, 8.0, -20.0), sineStereo (r, 8.0, -26.0) }); }, 0.01 },
    MeterCase { "songWithOneSecondPauses", 48000.0, [] (double r) {
        return qvtest::material::song (r, 24.0, 0.5, 3.0, 1.0); }, 0.01 },
    MeterCase { "noiseBursts_half_on_1_5_off", 48000.0, [] (double r) { return noiseBursts (r, 30.0, 0.5, 1.5, -20.0); }, 0.01 },
    MeterCase { "speechWithOneSecondGaps", 48000.0, [] (double r) { return speechWithPauses (r, 1.0); }, 0.01 }));

//==============================================================================
namespace
{
    struct RideCase
    {
        const char* label;
        std::function<Stereo (double)> make;
    };
    std::ostream& operator<< (std::ostream& os, const RideCase& c) { return os << c.label; }
    class MasteringRide : public ::testing::TestWithParam<RideCase> {};
}

TEST_P (MasteringRide, SettlesAtTargetMinusOffsetAsLibebur128HearsIt)
{
    // A -23 LUFS programme with target -14 and offset 0.5: +8.5 dB of pre-gain, the output at
    // -14.5 LUFS. Measured on the last part of the output, after the ride has settled.
    const double rate = 48000.0;
    Stereo x = toLufs (GetParam().make (rate), rate, -23.0);
    ASSERT_FALSE (x[0].empty());
    MasteringEngine e;
    prepareEngine (e, rate);
    e.enabled = true;
    e.targetLufs = -14.0f;
    e.targetOffsetDb = 0.5f;
    e.maxGain = 15.848933f;
    e.ceiling = (float) dbToGain (-1.0);
    run (e, x);

    std::cout << "[ride] " << GetParam().label << ": pre-gain " << 20.0 * std::log10 (e.preGainNow.load()) << " dB, limiter loss "
              << e.limiterLossDbNow.load() << " LU, held back " << e.backoffDbNow.load() << " dB\n";
    EXPECT_NEAR (20.0 * std::log10 (e.preGainNow.load()), 8.5, 0.5);
    const std::size_t tail = x[0].size() / 2;
    Stereo last { std::vector<float> (x[0].begin() + (long) tail, x[0].end()), std::vector<float> (x[1].begin() + (long) tail, x[1].end()) };
    EXPECT_NEAR (referenceLufs (last, rate), -14.5, 0.5);
    EXPECT_LE (e.backoffDbNow.load(), 0.5f) << "this material needs no crush guard";
}

INSTANTIATE_TEST_SUITE_P (Material, MasteringRide, ::testing::Values (
    RideCase { "song", [] (double r) {
        auto a = qvtest::material::song (r, 20.0, 0.5);
        return concat ({ a, a }); } },
    RideCase { "songWithPauses", [] (double r) { return qvtest::material::song (r, 40.0, 0.5, 3.0, 1.0); } },
    RideCase { "sparseNoiseBursts", [] (double r) { return noiseBursts (r, 40.0, 0.5, 1.5, -20.0); } },
    RideCase { "speechWithGaps", [] (double r) { return concat ({ speechWithPauses (r, 1.0), speechWithPauses (r, 1.0) }); } }));

//==============================================================================
// A bounce's master hears the whole song once through the make-up a listen left it (which the
// listen learned before the lanes were staged, so it can be far off), then holds the make-up the
// rule works out from that hearing for the whole render. The second pass, measured by
// libebur128, lands on the target: the limiter's loss measured at a much higher make-up is not
// won back at a lower one (taken whole it left the song 1.1 LU loud).
namespace
{
    struct WholeSongCase
    {
        const char* label;
        std::function<Stereo (double)> make;
        double heldGainDb;   ///< the make-up the first pass is heard through
    };
    std::ostream& operator<< (std::ostream& os, const WholeSongCase& c) { return os << c.label; }
    class MasteringWholeSong : public ::testing::TestWithParam<WholeSongCase> {};
}

TEST_P (MasteringWholeSong, TheMakeupHeardThroughAnotherGainLandsTheSongOnTarget)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    const Stereo song = toLufs (c.make (rate), rate, -23.0);
    ASSERT_FALSE (song[0].empty());
    const auto heldThrough = [&] (double gainDb, MasteringEngine& e)
    {
        prepareEngine (e, rate);
        e.enabled = true;
        e.targetLufs = -14.0f;
        e.targetOffsetDb = 0.5f;
        e.maxGain = 15.848933f;
        e.ceiling = (float) dbToGain (-1.0);
        e.presetPreGain ((float) dbToGain (gainDb));
        e.holdGain = true;
        Stereo x = song;
        run (e, x);
        return x;
    };

    MasteringEngine first;
    heldThrough (c.heldGainDb, first);
    tandel::rules::WholeSongHearing h;
    h.targetLufs = -14.5;
    h.songLufs = first.rideLufsNow.load();
    h.heldGainDb = 20.0 * std::log10 (first.preGainNow.load());
    h.limiterLossDb = first.limiterLossDbNow.load();
    h.crushAllowanceDb = first.crushAllowanceDb.load();
    h.backoffDb = first.backoffDbNow.load();
    h.maxGainDb = 24.0;
    const double makeupDb = tandel::rules::wholeSongMakeupDb (h);
    ASSERT_TRUE (std::isfinite (makeupDb));

    MasteringEngine second;
    const auto out = heldThrough (makeupDb, second);
    const double lufs = referenceLufs (out, rate);
    std::cout << "[whole song] " << c.label << ": heard through " << h.heldGainDb << " dB (loss " << h.limiterLossDb
              << " LU), make-up " << makeupDb << " dB, the render at " << lufs << " LUFS\n";
    EXPECT_NEAR (lufs, -14.5, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Material, MasteringWholeSong, ::testing::Values (
    WholeSongCase { "songHeardFarTooHot", [] (double r) { return qvtest::material::song (r, 30.0, 0.5); }, 16.0 },
    WholeSongCase { "songHeardAtItsMakeup", [] (double r) { return qvtest::material::song (r, 30.0, 0.5); }, 8.5 },
    WholeSongCase { "songHeardQuiet", [] (double r) { return qvtest::material::song (r, 30.0, 0.5); }, 0.0 },
    WholeSongCase { "noiseBurstsHeardFarTooHot", [] (double r) { return noiseBursts (r, 30.0, 0.5, 1.5, -20.0); }, 18.0 },
    WholeSongCase { "speechHeardFarTooHot", [] (double r) { return concat ({ speechWithPauses (r, 1.0), speechWithPauses (r, 1.0) }); }, 16.0 }));

TEST (MasteringEngine, EstimateSetsTheMakeupWithinTheFirst400Ms)
{
    const double rate = 44100.0;
    Stereo x = sineStereo (rate, 1.0, -23.0 - 0.691 + 3.01 - 0.0);   // any level well above the gate
    x = toLufs (x, rate, -23.0);
    MasteringEngine e;
    prepareEngine (e, rate);
    e.enabled = true;
    e.maxGain = 4.0f;
    Stereo first { std::vector<float> (x[0].begin(), x[0].begin() + 17640), std::vector<float> (x[1].begin(), x[1].begin() + 17640) };
    run (e, first);
    EXPECT_TRUE (e.estimateDoneNow.load());
    EXPECT_NEAR (20.0 * std::log10 (e.preGainNow.load()), 8.5, 0.3);
}

TEST (MasteringEngine, MaxGainBoundsTheMakeup)
{
    const double rate = 48000.0;
    Stereo x = toLufs (sineStereo (rate, 4.0, -30.0), rate, -30.0);
    MasteringEngine e;
    prepareEngine (e, rate);
    e.enabled = true;
    e.maxGain = 4.0f;   // +12 dB, while +15.5 are asked for
    run (e, x);
    EXPECT_NEAR (e.preGainNow.load(), 4.0f, 1e-3f);
}

TEST (MasteringEngine, BelowTheRideGateThePreGainHolds)
{
    const double rate = 48000.0;
    Stereo x = toLufs (qvtest::material::song (rate, 8.0, 0.5), rate, -50.0);
    MasteringEngine e;
    prepareEngine (e, rate);
    e.enabled = true;
    run (e, x);
    EXPECT_FLOAT_EQ (e.preGainNow.load(), 1.0f);
}

TEST (MasteringEngine, HeavyLimitingBacksTheTargetOffAndSettledFreezesIt)
{
    // A square wave has no crest to spare: pushing it into the ceiling is crushing, so the
    // held-back push grows; with the song map settled it stays where it is.
    const double rate = 48000.0;
    const std::size_t n = (std::size_t) (12 * rate);
    Stereo x (2, std::vector<float> (n));
    for (std::size_t i = 0; i < n; ++i)
        x[0][i] = x[1][i] = (std::fmod ((double) i * 100.0 / rate, 1.0) < 0.5 ? 0.3f : -0.3f);
    MasteringEngine e;
    prepareEngine (e, rate);
    e.enabled = true;
    e.maxGain = 15.848933f;
    e.targetLufs = 0.0f;
    e.crushAllowanceDb = 0.5f;
    e.ceiling = (float) dbToGain (-1.0);
    run (e, x);
    const float held = e.backoffDbNow.load();
    EXPECT_GT (held, 0.2f);
    e.songMapSettled = true;
    Stereo quiet = scaled (x, 0.5);
    run (e, quiet);
    EXPECT_FLOAT_EQ (e.backoffDbNow.load(), held);
}

//==============================================================================
namespace
{
    struct CeilingCase
    {
        const char* label;
        std::function<Stereo (double)> make;
        double preGainDb;
        bool truePeakChecked;   ///< music and noise: true peak within ceiling + 0.5 dB
    };
    std::ostream& operator<< (std::ostream& os, const CeilingCase& c) { return os << c.label; }
    class MasteringCeiling : public ::testing::TestWithParam<CeilingCase> {};

    Stereo squares (double rate, double seconds, double amplitude, double hz)
    {
        const std::size_t n = (std::size_t) (seconds * rate);
        Stereo x (2, std::vector<float> (n));
        for (std::size_t i = 0; i < n; ++i)
        {
            x[0][i] = (float) (std::fmod ((double) i * hz / rate, 1.0) < 0.5 ? amplitude : -amplitude);
            x[1][i] = -x[0][i];
        }
        return x;
    }

    Stereo pinkNoise (double rate, double seconds, std::uint32_t seed)
    {
        return qvtest::material::pinkNoise (rate, seconds, seed, 0.89);
    }

    Stereo bursts24 (double rate)
    {
        // +24 dBFS noise bursts of 3 ms to 200 ms between stretches of quiet music.
        auto x = qvtest::material::song (rate, 6.0, 0.1);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (std::size_t start = 4800; start + 9600 < x[0].size(); start += 24000)
        {
            const std::size_t len = 144 + (start / 24000) * 1200;
            for (std::size_t i = start; i < start + len; ++i)
            {
                x[0][i] = 15.85f * u (rng);
                x[1][i] = 15.85f * u (rng);
            }
        }
        return x;
    }
}

TEST_P (MasteringCeiling, OutputNeverPassesTheCeiling)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    Stereo x = c.make (rate);
    const float ceiling = (float) dbToGain (-1.0);
    MasteringEngine e;
    prepareEngine (e, rate);
    e.enabled = true;
    e.ceiling = ceiling;
    e.maxGain = 15.848933f;
    e.presetPreGain ((float) dbToGain (c.preGainDb));
    e.holdGain = true;
    run (e, x);

    float peak = 0.0f;
    for (const auto& ch : x)
        for (float v : ch)
        {
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
    EXPECT_LE (peak, ceiling);
    double truePeakDb = 0.0;
    referenceLufs (x, rate, &truePeakDb);
    if (c.truePeakChecked)
    {
        EXPECT_LE (truePeakDb, -1.0 + 0.5) << "libebur128 true peak";
    }
    RecordProperty ("true_peak_dbtp", std::to_string (truePeakDb));
    std::cout << "[ceiling] " << c.label << ": sample peak " << 20.0 * std::log10 (peak) << " dBFS, true peak "
              << truePeakDb << " dBTP (ceiling -1)\n";
}

INSTANTIATE_TEST_SUITE_P (Inputs, MasteringCeiling, ::testing::Values (
    CeilingCase { "songReduced12Db", [] (double r) { return qvtest::material::song (r, 8.0, 0.89); }, 12.0, true },
    CeilingCase { "songReduced6Db", [] (double r) { return qvtest::material::song (r, 8.0, 0.89); }, 6.0, true },
    CeilingCase { "pinkNoiseReduced12Db", [] (double r) { return pinkNoise (r, 6.0, 21); }, 12.0, true },
    CeilingCase { "whiteNoiseReduced12Db", [] (double r) {
        return Stereo { qvtest::whiteNoise ((std::size_t) (6 * r), 0.89, 21), qvtest::whiteNoise ((std::size_t) (6 * r), 0.89, 22) }; }, 12.0, false },
    CeilingCase { "plus24DbfsBursts", bursts24, 0.0, false },
    CeilingCase { "squares100HzPlus12", [] (double r) { return squares (r, 4.0, 4.0, 100.0); }, 0.0, false },
    CeilingCase { "squares5kHzPlus12", [] (double r) { return squares (r, 4.0, 4.0, 5000.0); }, 0.0, false }));

//==============================================================================
TEST (MasteringEngine, TruePeakTapsReadBetweenSamples)
{
    // A sine at a quarter of the rate sampled 45 degrees off its crest reads 0.707 at every
    // sample; the half-sample point must read close to the true crest of 1.
    const auto& taps = TruePeakDetector::filterTaps();
    constexpr int n = TruePeakDetector::taps, w = TruePeakDetector::windowSamples();
    std::vector<float> x ((size_t) w);
    for (int i = 0; i < w; ++i)
        x[(size_t) i] = (float) std::cos (0.5 * M_PI * (i - (w / 2 - 0.5)));   // crest half-way through the middle interval, +-0.707 at the samples
    double mid = 0.0;
    for (int i = 0; i < n; ++i)
        mid += taps[(size_t) i][4] * x[(size_t) i + 1];
    EXPECT_NEAR (std::abs (mid), 1.0, 0.005);
    EXPECT_NEAR (TruePeakDetector::intervalPeak (x.data()), 1.0f, 0.005f);
    // The taps of the points p and 1 - p are mirror images of each other.
    for (int i = 0; i < n; ++i)
        for (int k = 1; k < TruePeakDetector::points; ++k)
            EXPECT_NEAR (taps[(size_t) i][(size_t) k], taps[(size_t) (n - 1 - i)][(size_t) (TruePeakDetector::points - k)], 1e-7) << i << " " << k;
}

TEST (MasteringEngine, TruePeakDetectorReadsAlikeOnEveryPathAndInPieces)
{
    // The readings of a whole signal in one call and in odd-sized calls agree, and each equals
    // the portable filter's reading of its interval; quiet stretches read at most the skip level.
    const auto x = qvtest::whiteNoise (4000, 0.8, 5);
    const auto quiet = qvtest::whiteNoise (4000, 0.01, 6);
    for (const auto* sig : { &x, &quiet })
    {
        TruePeakDetector whole, pieces;
        whole.prepare (4096);
        pieces.prepare (100);
        std::vector<float> a (sig->size()), b (sig->size());
        const float* in[1] = { sig->data() };
        whole.process (in, 1, (int) sig->size(), a.data(), 0.5f);
        for (std::size_t at = 0; at < sig->size(); at += 37)
        {
            const float* part[1] = { sig->data() + at };
            const int len = (int) std::min<std::size_t> (37, sig->size() - at);
            pieces.process (part, 1, len, b.data() + at, 0.5f);
        }
        for (std::size_t i = (std::size_t) TruePeakDetector::windowSamples(); i < sig->size(); ++i)
        {
            // The reading of sample i is of the interval latencySamples() back: the window of
            // the samples ending at i.
            const float exact = TruePeakDetector::intervalPeak (sig->data() + i - (TruePeakDetector::windowSamples() - 1));
            if (exact > 0.5f)
            {
                ASSERT_NEAR (a[i], exact, 1e-5f) << i;
                ASSERT_NEAR (b[i], exact, 1e-5f) << i;
            }
            else
            {
                ASSERT_LE (exact, a[i] + 1e-6f) << "a skipped reading is an upper bound, " << i;
                ASSERT_LE (exact, b[i] + 1e-6f) << i;
            }
        }
    }
}

namespace
{
    class MasteringDelay : public ::testing::TestWithParam<double> {};
}

TEST_P (MasteringDelay, ExactLookaheadOnAndOff)
{
    const double rate = GetParam();
    for (bool on : { true, false })
    {
        MasteringEngine e;
        prepareEngine (e, rate);
        e.enabled = on;
        e.presetPreGain (1.0f);
        e.holdGain = true;
        const int expected = std::max ((int) (0.005 * rate), TruePeakDetector::taps + 8);
        EXPECT_EQ (e.getLatencySamples(), expected);
        Stereo x (2, std::vector<float> (4096, 0.0f));
        x[0][100] = 0.25f;
        x[1][100] = -0.25f;
        run (e, x, 64);
        EXPECT_EQ (qvtest::peakIndex (juce::AudioBuffer<float> (std::vector<float*> { x[0].data(), x[1].data() }.data(), 2, 4096), 0),
                   100 + expected) << (on ? "on" : "off");
        EXPECT_NEAR (x[0][(size_t) (100 + expected)], 0.25f, 1e-6f);
        EXPECT_NEAR (x[1][(size_t) (100 + expected)], -0.25f, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, MasteringDelay, ::testing::Values (44100.0, 48000.0, 96000.0, 8000.0));

TEST (MasteringEngine, NonFiniteInputRecoversAndNeverComesOut)
{
    const double rate = 48000.0;
    Stereo clean = toLufs (qvtest::material::song (rate, 10.0, 0.5), rate, -20.0);
    Stereo dirty = clean;
    for (std::size_t i = 24000; i < 24100; ++i)
    {
        dirty[0][i] = std::numeric_limits<float>::quiet_NaN();
        dirty[1][i] = (i % 2) ? std::numeric_limits<float>::infinity() : -3.0e38f;
    }
    MasteringEngine a, b;
    for (auto* e : { &a, &b })
    {
        prepareEngine (*e, rate);
        e->enabled = true;
    }
    run (a, dirty);
    run (b, clean);
    for (const auto& ch : dirty)
        for (float v : ch)
            ASSERT_TRUE (std::isfinite (v));
    EXPECT_NEAR (a.loudnessLufs.load(), b.loudnessLufs.load(), 0.1f) << "the meter came back";
    EXPECT_TRUE (std::isfinite (a.preGainNow.load()));
    EXPECT_NEAR (a.integratedLufs.load(), b.integratedLufs.load(), 1.0f);
}

TEST (MasteringEngine, ChangedDecisionsDoNotClick)
{
    // A steady low sine; mid-stream the target jumps 6 dB, the ceiling drops 3 dB into the
    // signal and the engine is switched off and on again. The largest sample step after each
    // change stays within a small multiple of the steady sine's own step.
    const double rate = 48000.0;
    Stereo x = sineStereo (rate, 12.0, -12.0, 200.0);
    MasteringEngine e;
    prepareEngine (e, rate);
    e.enabled = true;
    e.targetLufs = -14.0f;
    e.ceiling = 1.0f;
    e.maxGain = 2.0f;
    run (e, x, kBlock, [&] (std::size_t start) {
        if (start >= (std::size_t) (3 * rate) && start < (std::size_t) (3 * rate) + kBlock) e.targetLufs = -8.0f;
        if (start >= (std::size_t) (5 * rate) && start < (std::size_t) (5 * rate) + kBlock) e.ceiling = (float) dbToGain (-9.0);
        if (start >= (std::size_t) (7 * rate) && start < (std::size_t) (7 * rate) + kBlock) e.enabled = false;
        if (start >= (std::size_t) (9 * rate) && start < (std::size_t) (9 * rate) + kBlock) e.enabled = true;
    });
    juce::AudioBuffer<float> out (std::vector<float*> { x[0].data(), x[1].data() }.data(), 2, (int) x[0].size());
    const double steady = qvtest::largestStep (out, 0, (int) (2.0 * rate), (int) (2.9 * rate));
    for (double t : { 3.0, 5.0, 7.0, 9.0 })
        EXPECT_LT (qvtest::largestStep (out, 0, (int) (t * rate) - kBlock, (int) ((t + 0.5) * rate)), 2.0 * steady) << "at " << t << " s";
}

TEST (MasteringEngine, UnchangedSettingsLeaveTheOutputBitIdentical)
{
    const double rate = 48000.0;
    Stereo a = qvtest::material::song (rate, 4.0, 0.5);
    Stereo b = a;
    MasteringEngine e1, e2;
    for (auto* e : { &e1, &e2 })
    {
        prepareEngine (*e, rate);
        e->enabled = true;
        e->targetLufs = -12.0f;
    }
    run (e1, a);
    run (e2, b, kBlock, [&] (std::size_t) { e2.targetLufs = -12.0f; e2.enabled = true; e2.ceiling = 0.95f; });
    EXPECT_EQ (a, b);
}

TEST (MasteringEngine, SplitBlocksMatchWholeBlocksAndNothingAllocates)
{
    const double rate = 48000.0;
    Stereo a = qvtest::material::song (rate, 3.0, 0.9);
    Stereo b = a;
    MasteringEngine e1, e2;
    prepareEngine (e1, rate, 2, 512);
    prepareEngine (e2, rate, 2, 512);
    e1.enabled = e2.enabled = true;
    e1.presetPreGain (2.0f);
    e2.presetPreGain (2.0f);
    run (e1, a, 512);
    {
        qvtest::AllocationGuard guard;
        run (e2, b, 7);
        if (qvtest::allocationCountingAvailable())
        {
            EXPECT_EQ (guard.count(), 0);
        }
    }
    // Ride targets run every 32 samples counted from the start, so the two agree exactly.
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < a[0].size(); ++i)
            ASSERT_NEAR (a[(size_t) c][i], b[(size_t) c][i], 1e-6f) << i;
}

TEST (MasteringEngine, MonoAndExtraChannels)
{
    const double rate = 48000.0;
    MasteringEngine e;
    prepareEngine (e, rate, 1);
    e.enabled = true;
    Stereo x = qvtest::material::song (rate, 2.0, 0.5);
    Stereo extra = x;
    juce::AudioBuffer<float> buf (2, (int) x[0].size());
    buf.copyFrom (0, 0, x[0].data(), (int) x[0].size());
    buf.copyFrom (1, 0, x[1].data(), (int) x[0].size());
    juce::dsp::AudioBlock<float> block (buf);
    e.process (block);
    for (int i = 0; i < buf.getNumSamples(); ++i)
        ASSERT_EQ (buf.getSample (1, i), extra[1][(size_t) i]) << "the channel beyond the prepared one is untouched";
    EXPECT_GT (e.loudnessLufs.load(), -40.0f);
}

//==============================================================================
// The engine contract, once per internal path and once per move between paths a decision can
// cause. The adapters preset the make-up at rest, so no block-wise estimate runs (the
// estimate's goal moves once per block by design) and the ride works sample by sample.
#include "EngineContract.h"

namespace
{
    enum class MasteringPath
    {
        ride,          ///< the ride moves toward a changed target (no limiting)
        limiting,      ///< pushed into a lowered ceiling; the change moves the ceiling
        held,          ///< the pre-gain held; the change lets it ride again
        switchedOff,   ///< switched on, the change switches it off (crossfade to the delayed dry signal)
        switchedOn,    ///< switched off, the change switches it on
    };

    template <MasteringPath path>
    struct MasteringUnderContract final : qvtest::ContractEngine
    {
        MasteringEngine engine;
        void prepare (const juce::dsp::ProcessSpec& spec) override { engine.prepare (spec); }
        void decide (qvtest::ContractDecision d) override
        {
            const bool busy = d == qvtest::ContractDecision::busy;
            engine.enabled = true;
            engine.targetLufs = -10.0f;
            engine.targetOffsetDb = 0.5f;
            engine.maxGain = 15.848933f;
            engine.ceiling = 1.0f;
            engine.holdGain = false;
            engine.preGainCoeff = engine.fastPreGainCoeff();
            switch (path)
            {
                case MasteringPath::ride:        engine.targetLufs = busy ? -10.0f : -13.0f; break;
                case MasteringPath::limiting:    engine.targetLufs = 0.0f; engine.ceiling = busy ? 0.5f : 0.35f; break;
                case MasteringPath::held:        engine.holdGain = busy; engine.targetLufs = -14.0f; break;
                case MasteringPath::switchedOff: engine.enabled = busy; break;
                case MasteringPath::switchedOn:  engine.enabled = ! busy; engine.targetLufs = -14.0f; break;
            }
        }
        void settle() override
        {
            engine.reset();
            engine.presetPreGain (1.0f);
        }
        void process (juce::dsp::AudioBlock<float>& block) noexcept override { engine.process (block); }
        int reportedLatencySamples() const override { return engine.getLatencySamples(); }
    };
}

// Under the limiter a non-finite burst's gap changes the gain for the limiter's release and the
// window after it; 1 s covers that.
INSTANTIATE_TEST_SUITE_P (MasteringEngine, EngineContract,
                          ::testing::Values (qvtest::contractFor<MasteringUnderContract<MasteringPath::ride>> ("Mastering"),
                                             qvtest::contractFor<MasteringUnderContract<MasteringPath::limiting>> ("MasteringLimiting").withRecoveryMs (1000.0),
                                             qvtest::contractFor<MasteringUnderContract<MasteringPath::held>> ("MasteringHeld"),
                                             qvtest::contractFor<MasteringUnderContract<MasteringPath::switchedOff>> ("MasteringSwitchedOff"),
                                             qvtest::contractFor<MasteringUnderContract<MasteringPath::switchedOn>> ("MasteringSwitchedOn")),
                          qvtest::contractName);

//==============================================================================
// Rendered songs (General MIDI through fluidsynth): the meter against libebur128 on the stereo
// mix (stems panned apart), and the ride settling a -23 LUFS mix at the target.
#include "support/SongRenderer.h"

namespace
{
    class MasteringOnRenderedSongs : public ::testing::TestWithParam<qvtest::SongSpec> {};
}

TEST_P (MasteringOnRenderedSongs, MeterAndRide)
{
    std::string error;
    const auto stems = qvtest::renderSong (GetParam(), error);
    ASSERT_TRUE (error.empty()) << error;
    const double rate = stems.sampleRateHz;
    Stereo mix = stems.stereoMix();

    Stereo measured = mix;
    MasteringEngine meter;
    prepareEngine (meter, rate);
    meter.enabled = true;
    meter.holdGain = true;
    run (meter, measured);
    EXPECT_NEAR (meter.integratedLufs.load(), referenceLufs (mix, rate), 0.1);

    Stereo quiet = toLufs (mix, rate, -23.0);
    MasteringEngine e;
    prepareEngine (e, rate);
    e.enabled = true;
    e.targetLufs = -14.0f;
    e.maxGain = 15.848933f;
    e.ceiling = (float) dbToGain (-1.0);
    run (e, quiet);
    const std::size_t tail = quiet[0].size() / 2;
    Stereo last { std::vector<float> (quiet[0].begin() + (long) tail, quiet[0].end()),
                  std::vector<float> (quiet[1].begin() + (long) tail, quiet[1].end()) };
    double truePeak = 0.0;
    EXPECT_NEAR (referenceLufs (last, rate, &truePeak), -14.5, 0.6) << "held back " << e.backoffDbNow.load() << " dB";
    EXPECT_LE (truePeak, -0.5);
}

namespace
{
    std::vector<qvtest::SongSpec> threeSongs()
    {
        auto songs = qvtest::songsForTests();
        songs.resize (std::min<std::size_t> (songs.size(), 3));
        return songs;
    }
}

INSTANTIATE_TEST_SUITE_P (Songs, MasteringOnRenderedSongs, ::testing::ValuesIn (threeSongs()));
