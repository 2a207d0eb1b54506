// The measurement kit against devices whose answer is known in closed form (a gain, cookbook
// biquads evaluated on the unit circle, a clipper's Fourier series, a static compressor's
// curve, a comb's RT60, an echo's delay, a resampler's pitch), at several rates and block
// sizes, plus the faults it exists to survive: guests that blow up, ignore reset or keep a tail.

#include "rack/MeasurementKit.h"
#include "support/CalDevices.h"
#include "support/ReverbMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace tandel::cal;
namespace dev = qvtest::cal;

namespace
{
struct Format
{
    double sampleRate;
    int blockSize;
};

class KitFormats : public ::testing::TestWithParam<Format>
{
protected:
    double sr() const { return GetParam().sampleRate; }
    int bs() const { return GetParam().blockSize; }
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return std::to_string ((int) info.param.sampleRate) + "Hz_" + std::to_string (info.param.blockSize);
}

INSTANTIATE_TEST_SUITE_P (Rates, KitFormats,
                          ::testing::Values (Format { 44100.0, 512 }, Format { 48000.0, 64 },
                                             Format { 48000.0, 1000 }, Format { 96000.0, 256 }),
                          formatName);

constexpr double kDbHalf = -6.020599913279624;
} // namespace

TEST_P (KitFormats, PassThroughReadsNeutralEverywhere)
{
    const auto b = measure ([] (juce::AudioBuffer<float>&) {}, sr(), bs(), 2, 63, {}, kLearnBandHz);
    for (double band : b.bands)
        EXPECT_NEAR (band, 0.0, 0.01);
    EXPECT_NEAR (b.bb, 0.0, 0.01);
    EXPECT_NEAR (b.tilt, 0.0, 0.01);
    EXPECT_NEAR (b.gr, 0.0, 0.01);
    EXPECT_NEAR (b.grHot, 0.0, 0.01);
    EXPECT_NEAR (b.bgr, 0.0, 0.01);
    EXPECT_NEAR (b.bgrOff, 0.0, 0.01);
    EXPECT_LE (b.thd, -100.0);
    EXPECT_DOUBLE_EQ (b.tsec, 0.0);
    EXPECT_DOUBLE_EQ (b.echo, 0.0);
    EXPECT_LE (b.tdb, -200.0);
    EXPECT_NEAR (b.pc, kPitchDetuneCents, 1e-9);   // the candidate at 0 cents is the input itself
    EXPECT_NEAR (b.pp, 0.0, 1e-9);
    EXPECT_TRUE (b.t && b.d && b.hbd && b.hh && b.ht && b.hp);
    EXPECT_DOUBLE_EQ (b.bgrHz, kLearnBandHz);
}

TEST_P (KitFormats, HalfGainReadsMinusSixPointZeroTwo)
{
    Behaviour b;
    measureTone (dev::gainDevice (0.5), sr(), bs(), 2, b, -18.0, {});
    for (double band : b.bands)
        EXPECT_NEAR (band, kDbHalf, 0.005);
    EXPECT_NEAR (b.tilt, 0.0, 0.005);
    EXPECT_NEAR (b.bb, kDbHalf, 0.005);
}

TEST_P (KitFormats, EachChannelIsReadWhereItDiffers)
{
    // Left passes, right is a 1 kHz bell of +6 dB: the sweep gives each channel its own curve,
    // and every measure reads the channel a ScopedHeardChannel names (channel 0 otherwise).
    const auto bell = dev::Biquad::bell (1000.0, 6.0, 1.0, sr());
    const auto device = dev::perChannelDevice (dev::gainDevice (1.0), dev::biquadDevice (bell));
    const std::vector<double> freqs { 100.0, 1000.0, 5000.0 };
    const auto both = measureResponses (device, sr(), bs(), 2, freqs, -24.0, {});
    ASSERT_EQ (both.size(), 2u);
    for (size_t f = 0; f < freqs.size(); ++f)
    {
        EXPECT_NEAR (both[0][f], 0.0, 0.1) << freqs[f];
        EXPECT_NEAR (both[1][f], bell.magnitudeDb (freqs[f], sr()), 0.15) << freqs[f];
    }
    Behaviour left, right;
    measureTone (device, sr(), bs(), 2, left, -18.0, {});
    {
        const ScopedHeardChannel heard (1);
        measureTone (device, sr(), bs(), 2, right, -18.0, {});
        EXPECT_NEAR (measureResponse (device, sr(), bs(), 2, freqs, -24.0, {})[1], 6.0, 0.15);
    }
    EXPECT_NEAR (left.bands[4], 0.0, 0.01);
    EXPECT_NEAR (right.bands[4], 6.0, 0.05);
    {
        const ScopedHeardChannel beyond (7);   // a channel not rendered reads channel 0
        Behaviour b;
        measureTone (device, sr(), bs(), 2, b, -18.0, {});
        EXPECT_NEAR (b.bands[4], 0.0, 0.01);
    }
}

TEST_P (KitFormats, BellAndShelfMatchTheirTransferFunctions)
{
    const auto bell = dev::Biquad::bell (1000.0, 6.0, 1.0, sr());
    const auto shelf = dev::Biquad::lowShelf (200.0, -9.0, sr());
    for (const auto& q : { bell, shelf })
    {
        Behaviour b;
        measureTone (dev::biquadDevice (q), sr(), bs(), 1, b, -18.0, {});
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR (b.bands[k], q.magnitudeDb (bandFreqs()[(size_t) k], sr()), 0.05) << "band " << k;
    }
}

TEST_P (KitFormats, HardClipperReducesAndDistortsAsItsFourierSeriesSays)
{
    const double ceiling = 0.5;
    Behaviour b;
    measureDyn (dev::clipperDevice (ceiling), sr(), bs(), 2, b, {}, -30.0, -6.0, 1000.0, -1.0);
    auto outDb = [&] (double inDb)
    {
        const double amp = std::sqrt (2.0) * std::pow (10.0, inDb / 20.0);
        return 10.0 * std::log10 (dev::clippedSineMeanSquare (amp, ceiling));
    };
    EXPECT_NEAR (b.gr, 24.0 - (outDb (-6.0) - outDb (-30.0)), 0.05);
    EXPECT_NEAR (b.grHot, 29.0 - (outDb (-1.0) - outDb (-30.0)), 0.05);

    const double clipAt = 0.2;   // the -12 dB harmonics sine peaks at 0.355
    measureHarm (dev::clipperDevice (clipAt), sr(), bs(), 2, b, {}, 1000.0, -12.0, 20);
    EXPECT_NEAR (b.thd, dev::clippedSineThdDb (std::sqrt (2.0) * std::pow (10.0, -12.0 / 20.0), clipAt), 0.1);
}

TEST_P (KitFormats, StaticCompressorFollowsItsCurve)
{
    const double threshold = -20.0, ratio = 4.0;
    Behaviour b;
    measureDyn (dev::staticCompressorDevice (threshold, ratio, sr(), 2.0), sr(), bs(), 2, b, {}, -30.0, -6.0, 1000.0, -1.0);
    auto out = [&] (double in) { return dev::staticCurveDb (in, threshold, ratio); };
    EXPECT_NEAR (b.gr, 24.0 - (out (-6.0) - out (-30.0)), 0.1);       // 10.5 dB
    EXPECT_NEAR (b.grHot, 29.0 - (out (-1.0) - out (-30.0)), 0.1);    // 14.25 dB

    // Broadband: the band tone pushes the whole device down, the reference tone with it.
    measureBandDyn (dev::staticCompressorDevice (threshold, ratio, sr(), 2.0), sr(), bs(), 2, b, 6300.0, {}, -30.0, -6.0, -20.0, 250.0);
    EXPECT_GT (b.bgr, 5.0);
    EXPECT_GT (b.bgrOff, 5.0);
}

TEST_P (KitFormats, CombDecayTimeWithinFivePercent)
{
    for (double rt60 : { 0.5, 1.5, 3.0 })
    {
        Behaviour b;
        measureTail (dev::combDevice (rt60, 0.0297, sr()), sr(), bs(), 1, b, {}, 20.0, 2000.0);
        EXPECT_NEAR (b.tsec, rt60, 0.05 * rt60) << "RT60 " << rt60;
        EXPECT_TRUE (b.ht);
    }
}

TEST_P (KitFormats, EchoAtTwoHundredFiftyMilliseconds)
{
    Behaviour b;
    measureTail (dev::echoDevice (0.25, 0.5, sr()), sr(), bs(), 2, b, {}, 20.0, 2000.0);
    // Where the echo starts, not where its loudest millisecond falls inside the echoed burst.
    EXPECT_NEAR (b.echo, 250.0, 1.0);
    // The echo carries a quarter of the burst's energy into a listening stretch 100 times as
    // long: 10·log10(0.25/100) = -26.02 dB.
    EXPECT_NEAR (b.tdb, 10.0 * std::log10 (0.25 / 100.0), 0.3);
}

TEST_P (KitFormats, ResamplerPullingFiftyCentsDown)
{
    const double ratio = std::pow (2.0, -50.0 / 1200.0);
    Behaviour b;
    measurePitch (dev::resamplerDevice (ratio), sr(), bs(), 2, b, {}, 440.0, kPitchDetuneCents, 900.0);
    const double expectedCents = kPitchDetuneCents - 50.0;   // where the tone comes out re 440 Hz
    EXPECT_NEAR (b.pc, expectedCents, 2.5);                   // candidates lie 4 cents apart
    EXPECT_NEAR (b.pp, 100.0 * (1.0 - std::abs (b.pc / kPitchDetuneCents)), 1e-9);
}

//==============================================================================
TEST (MeasurementKit, NothingAskedGivesTheDefaults)
{
    const auto b = measure (dev::gainDevice (0.5), 48000.0, 512, 2, 0, {}, 6300.0);
    for (double band : b.bands)
        EXPECT_EQ (band, 0.0);
    EXPECT_EQ (b.thd, -120.0);
    EXPECT_EQ (b.tdb, -120.0);
    EXPECT_EQ (b.bb, 0.0);
    EXPECT_FALSE (b.t || b.d || b.hbd || b.hh || b.ht || b.hp);
}

TEST (MeasurementKit, BadFormatRendersNothingAndLeavesTheRecord)
{
    int renders = 0, resets = 0;
    auto render = [&] (juce::AudioBuffer<float>&) { ++renders; };
    auto reset = [&] { ++resets; };
    Behaviour b;
    b.bb = 7.0;
    measureTone (render, 48000.0, 0, 2, b, -18.0, reset);
    measureDyn (render, 0.0, 512, 2, b, reset, -30, -6, 1000, -1);
    measureTail (render, 48000.0, 512, 0, b, reset, 20, 2000);
    measurePitch ({}, 48000.0, 512, 2, b, reset, 440, 30, 900);
    measureHarm (render, std::numeric_limits<double>::quiet_NaN(), 512, 2, b, reset, 1000, -12, 20);
    EXPECT_EQ (renders, 0);
    EXPECT_EQ (resets, 0);
    EXPECT_EQ (b.bb, 7.0);
    EXPECT_FALSE (b.t || b.d || b.ht || b.hp || b.hh);
}

TEST (MeasurementKit, OddArgumentsFollowTheirRules)
{
    Behaviour b;
    measureBandDyn (dev::gainDevice (1.0), 48000.0, 256, 1, b, 5.0, {}, -30, -6, -20, 250);
    EXPECT_EQ (b.bgrHz, 5.0);          // probed at 20 Hz, reported as asked
    EXPECT_NEAR (b.bgr, 0.0, 0.05);

    measurePitch (dev::gainDevice (1.0), 48000.0, 256, 1, b, {}, 440.0, 0.0, 900.0);
    EXPECT_EQ (b.pp, 0.0);

    // A tiny rate keeps fewer than 65 samples: the input frequency is taken as it is.
    measurePitch (dev::gainDevice (1.0), 1000.0, 8, 1, b, {}, 100.0, 30.0, 100.0);
    EXPECT_DOUBLE_EQ (b.pc, 30.0);

    // Under 2 samples per millisecond the envelope frames are single samples; still no tail.
    measureTail (dev::gainDevice (1.0), 1500.0, 16, 1, b, {}, 20.0, 200.0);
    EXPECT_TRUE (b.ht);
    EXPECT_EQ (b.tsec, 0.0);
    EXPECT_EQ (b.echo, 0.0);
}

TEST (MeasurementKit, SilentDeviceReadsAsDocumented)
{
    const auto b = measure (dev::gainDevice (0.0), 48000.0, 512, 2, 63, {}, 6300.0);
    for (double band : b.bands)
        EXPECT_NEAR (band, -240.0, 1.0);
    EXPECT_NEAR (b.tdb, -240.0, 1.0);
    EXPECT_EQ (b.tsec, 0.0);
    EXPECT_EQ (b.echo, 0.0);
    EXPECT_NEAR (b.gr, 24.0, 1e-9);
    EXPECT_EQ (b.thd, -120.0);
    EXPECT_NEAR (b.pp, 0.0, 1e-9);
}

// A guest at an extreme setting may output NaN or infinity: every reading must stay finite
// so the learned map can still be written and read.
TEST (MeasurementKit, NonFiniteOutputGivesFiniteReadings)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 3.0e38f })
    {
        const auto b = measure (dev::constantDevice (bad), 48000.0, 512, 2, 63, {}, 6300.0);
        const double fields[] = { b.bb, b.tilt, b.gr, b.grHot, b.bgr, b.bgrOff, b.thd, b.tsec, b.tdb, b.echo, b.pc, b.pp };
        for (double f : fields)
            EXPECT_TRUE (std::isfinite (f)) << bad;
        for (double band : b.bands)
            EXPECT_TRUE (std::isfinite (band)) << bad;
    }
}

// Many guests ignore reset (an LV2 reverb keeps ringing): the next probe must not hear the
// last one's tail. A comb ringing from a loud tail measure reads the same tone response as a
// fresh one.
TEST (MeasurementKit, ATailLeftByTheLastProbeDoesNotLeakIntoTheNext)
{
    const double sr = 48000.0;
    auto fresh = dev::combDevice (2.0, 0.0297, sr);
    Behaviour clean;
    measureTone (fresh, sr, 512, 1, clean, -18.0, {});

    auto ringing = dev::combDevice (2.0, 0.0297, sr);
    Behaviour tail, after;
    measureTail (ringing, sr, 512, 1, tail, [] {}, 20.0, 300.0);   // stops while the comb still rings
    measureTone (ringing, sr, 512, 1, after, -18.0, [] {});
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR (after.bands[k], clean.bands[k], 0.05) << "band " << k;
}

TEST (MeasurementKit, MeasureOneSplitsASetWithTheSameResults)
{
    const double sr = 48000.0;
    auto whole = measure (dev::combDevice (0.8, 0.0231, sr), sr, 512, 2, 63, {}, 6300.0);
    Behaviour parts;
    auto device = dev::combDevice (0.8, 0.0231, sr);
    for (int bit : kMeasureOrder)
        measureOne (bit, device, sr, 512, 2, parts, {}, 6300.0);
    for (int k = 0; k < 8; ++k)
        EXPECT_DOUBLE_EQ (whole.bands[k], parts.bands[k]);
    EXPECT_DOUBLE_EQ (whole.tsec, parts.tsec);
    EXPECT_DOUBLE_EQ (whole.gr, parts.gr);
    EXPECT_DOUBLE_EQ (whole.pc, parts.pc);
    EXPECT_DOUBLE_EQ (whole.thd, parts.thd);
}

// A guest with its own steady noise floor (hiss, a tape model) never falls under -90 dB: the
// wait for quiet after reset ends once the level stops falling instead of rendering its whole
// bound before every probe. One that rings on is waited for up to the bound, no longer.
TEST (MeasurementKit, WaitForQuietEndsAtASteadyFloorAndAtItsBound)
{
    const double sr = 48000.0;
    const int block = 512;
    auto counted = [] (dev::Render inner, int& blocks)
    {
        return dev::Render ([inner, &blocks] (juce::AudioBuffer<float>& b) { ++blocks; inner (b); });
    };
    auto hiss = [] (juce::AudioBuffer<float>& b)
    {
        juce::Random r (1);
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.getWritePointer (c)[i] += 0.001f * (2.0f * r.nextFloat() - 1.0f);   // about -65 dBFS
    };
    const int toneBlocks = 22;
    const int quarter = (int) std::ceil (0.25 * sr / block);

    int blocks = 0;
    Behaviour b;
    measureTone (counted (hiss, blocks), sr, block, 1, b, -18.0, {});
    EXPECT_LE (blocks, toneBlocks + 2 * quarter);
    EXPECT_NEAR (b.bands[4], 0.0, 0.1);

    // A comb that would ring for a minute is never waited for beyond the bound.
    blocks = 0;
    auto ringing = counted (dev::combDevice (60.0, 0.0297, sr), blocks);
    measureTone (ringing, sr, block, 1, b, -18.0, {});
    blocks = 0;
    measureTone (ringing, sr, block, 1, b, -18.0, {});
    EXPECT_LE (blocks, toneBlocks + (int) std::ceil (kMaxQuietSec * sr / block));
}

//==============================================================================
namespace
{
/** out = dry · x + level · x[n − D]: a delay whose dry part can be turned down alone. */
dev::Render dryAndEcho (double dry, double delaySec, double level, double sr)
{
    auto echo = dev::echoDevice (delaySec, level, sr);
    return [echo, dry] (juce::AudioBuffer<float>& b)
    {
        juce::AudioBuffer<float> in;
        in.makeCopyOf (b);
        echo (b);   // x + level · x[n − D]
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.addFrom (c, 0, in, c, 0, b.getNumSamples(), (float) (dry - 1.0));
    };
}

/** Two combs side by side, a fast strong one and a slow weak one: a decay whose first 25 dB
    and first 35 dB give different times. */
dev::Render doubleSlope (double sr)
{
    auto fast = dev::combDevice (0.4, 0.0297, sr);
    auto slow = dev::combDevice (4.0, 0.0371, sr);
    return [fast, slow] (juce::AudioBuffer<float>& b)
    {
        juce::AudioBuffer<float> other;
        other.makeCopyOf (b);
        fast (b);
        slow (other);
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.addFrom (c, 0, other, c, 0, b.getNumSamples(), 0.03f);
    };
}

/** The impulse response of a fresh device, `seconds` long. */
std::vector<float> impulseOf (dev::Render device, double sr, double seconds)
{
    const int n = (int) (seconds * sr);
    std::vector<float> ir;
    juce::AudioBuffer<float> b (1, 512);
    for (int at = 0; at < n; at += 512)
    {
        b.clear();
        if (at == 0)
            b.setSample (0, 0, 1.0f);
        device (b);
        for (int i = 0; i < 512 && at + i < n; ++i)
            ir.push_back (b.getSample (0, i));
    }
    return ir;
}
} // namespace

// "Wet -20 dB" must not be met by turning the dry part down: the tail is read against the dry
// burst that went in.
TEST (MeasurementKit, TheTailLevelIsReadAgainstTheDryInputNotTheGuestsOwnOutput)
{
    const double sr = 48000.0, level = 0.5;
    Behaviour full, quiet;
    measureTail (dryAndEcho (1.0, 0.25, level, sr), sr, 512, 2, full, {}, 20.0, 2000.0);
    measureTail (dryAndEcho (0.1, 0.25, level, sr), sr, 512, 2, quiet, {}, 20.0, 2000.0);
    const double expected = 10.0 * std::log10 (level * level / 100.0);   // the echo's energy over 100 × the burst's length
    EXPECT_NEAR (full.tdb, expected, 0.3);
    EXPECT_NEAR (quiet.tdb, full.tdb, 0.1) << "turning the dry down moved the tail level";
}

// The dry path is what comes out of the burst as it went in: a device's dry share in dB, the
// echo beside it (5 ms, inside the burst, or 250 ms) not counted, and none when only echoes
// come out (a crossfade turned fully wet).
TEST (MeasurementKit, TheDryPathIsTheShareOfTheBurstThatComesOutAsItWentIn)
{
    const double sr = 48000.0;
    struct Row { double dry, delaySec, level, expectDb, within; };
    const Row rows[] = {
        { 1.0, 0.25, 0.5, 0.0, 0.1 },      { 0.5, 0.25, 0.5, -6.02, 0.1 }, { 0.1, 0.25, 1.0, -20.0, 0.3 },
        { 0.5, 0.005, 0.5, -6.02, 0.6 },   { 0.0, 0.25, 1.0, -200.0, 60.0 },
        { 0.0, 0.005, 1.0, -60.0, 40.0 },   // an echo inside the burst follows it only by chance: under -20 dB
    };
    for (const auto& r : rows)
    {
        Behaviour b;
        measureTail (dryAndEcho (r.dry, r.delaySec, r.level, sr), sr, 512, 2, b, {}, 20.0, 2000.0);
        EXPECT_NEAR (b.ddb, r.expectDb, r.within) << "dry " << r.dry << ", echo at " << r.delaySec << " s";
    }
}

// The decay is read over the first 35 dB of Schroeder's integral, as a reverberation time is
// (T30), and long tails are listened to until they have fallen that far.
TEST (MeasurementKit, DecayIsTheT30OfTheImpulseResponseAlsoForLongAndDoubleSlopedTails)
{
    const double sr = 48000.0;
    Behaviour b;
    measureTail (doubleSlope (sr), sr, 512, 1, b, {}, 20.0, 2000.0);
    const double t30 = qvtest::reverb::decayTimeSec (impulseOf (doubleSlope (sr), sr, 12.0), sr, -5.0, -35.0);
    const double t20 = qvtest::reverb::decayTimeSec (impulseOf (doubleSlope (sr), sr, 12.0), sr, -5.0, -25.0);
    std::printf ("[kit] double slope: kit %.2f s, T30 %.2f s, T20 %.2f s\n", b.tsec, t30, t20);
    ASSERT_GT (std::abs (t30 - t20), 0.15 * t30) << "the fixture must tell T20 from T30";
    EXPECT_NEAR (b.tsec, t30, 0.1 * t30);

    for (double rt60 : { 6.0, 9.0 })
    {
        measureTail (dev::combDevice (rt60, 0.0297, sr), sr, 512, 1, b, {}, 20.0, 2000.0);
        EXPECT_NEAR (b.tsec, rt60, 0.05 * rt60) << "RT60 " << rt60;
    }
}

namespace
{
/** Early reflections alone: the dry sound at 0.8, then `count` single reflections spread over
    10 ms .. `lengthSec` (their level falling 10 dB across it, signs at random), then nothing.
    Its Schroeder integral falls slowly and then off a cliff where the set ends. */
dev::Render earlyReflections (double lengthSec, int count, double sr)
{
    struct Tap
    {
        int at;
        float gain;
    };
    auto taps = std::make_shared<std::vector<Tap>>();
    juce::Random random (77 + count);
    taps->push_back ({ 0, 0.8f });
    for (int k = 0; k < count; ++k)
    {
        const double t = 0.01 + random.nextDouble() * (lengthSec - 0.01);
        const double level = 0.3 * std::sqrt (40.0 / count) * std::pow (10.0, -0.5 * t / lengthSec);
        taps->push_back ({ (int) (t * sr), (float) (random.nextBool() ? level : -level) });
    }
    const int span = (int) (lengthSec * sr) + 1;
    auto lines = std::make_shared<std::vector<std::vector<float>>>();
    auto write = std::make_shared<int> (0);
    return [taps, span, lines, write] (juce::AudioBuffer<float>& b)
    {
        if ((int) lines->size() != b.getNumChannels())
            lines->assign ((size_t) b.getNumChannels(), std::vector<float> ((size_t) span, 0.0f));
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            for (int c = 0; c < b.getNumChannels(); ++c)
            {
                auto& line = (*lines)[(size_t) c];
                line[(size_t) *write] = b.getSample (c, i);
                float y = 0.0f;
                for (const auto& tap : *taps)
                {
                    int at = *write - tap.at;
                    if (at < 0)
                        at += span;
                    y += tap.gain * line[(size_t) at];
                }
                b.setSample (c, i, y);
            }
            *write = (*write + 1) % span;
        }
    };
}
} // namespace

// A short, sparse set of early reflections: integrated over a 20 ms burst's response the cliff
// where the set ends is smeared and the decay read 10-21 % short (a real guest's 1.0 s tail
// came out 1.14 s by its impulse response); the decay is the impulse response's.
TEST (MeasurementKit, TheDecayOfAShortSparseSetOfReflectionsIsTheT30OfItsImpulseResponse)
{
    const double sr = 48000.0;
    for (double length : { 0.15, 0.33, 0.5 })
        for (int count : { 40, 400 })
        {
            Behaviour b;
            measureTail (earlyReflections (length, count, sr), sr, 512, 2, b, {}, 20.0, 2000.0);
            const double t30 = qvtest::reverb::decayTimeSec (impulseOf (earlyReflections (length, count, sr), sr, 3.0), sr, -5.0, -35.0);
            std::printf ("[kit] reflections over %.2f s, %d: kit %.3f s, T30 %.3f s\n", length, count, b.tsec, t30);
            EXPECT_NEAR (b.tsec, t30, 0.05 * t30) << length << " s, " << count << " reflections";
        }
}

// A long decay beside a loud dry part: the impulse's own frame is not the tail's loudest, or the
// listening would end once the tail is 50 dB under the impulse, before it has fallen 35 dB.
TEST (MeasurementKit, ALongDecayBesideALoudDryPartIsHeardUntilItHasFallen)
{
    const double sr = 48000.0;
    for (double rt60 : { 3.0, 4.0, 6.0 })
    {
        auto withDry = [rt60, sr]
        {
            auto comb = dev::combDevice (rt60, 0.0297, sr);
            return dev::Render ([comb] (juce::AudioBuffer<float>& b)
            {
                juce::AudioBuffer<float> dry;
                dry.makeCopyOf (b);
                comb (b);
                b.applyGain (0.03f);
                for (int c = 0; c < b.getNumChannels(); ++c)
                    b.addFrom (c, 0, dry, c, 0, b.getNumSamples(), 0.8f);
            });
        };
        Behaviour b;
        measureTail (withDry(), sr, 512, 2, b, {}, 20.0, 2000.0);
        const double t30 = qvtest::reverb::decayTimeSec (impulseOf (withDry(), sr, 12.0), sr, -5.0, -35.0);
        std::printf ("[kit] RT60 %.1f s beside a dry part: kit %.3f s, T30 %.3f s\n", rt60, b.tsec, t30);
        EXPECT_NEAR (b.tsec, t30, 0.05 * t30) << "RT60 " << rt60;
    }
}

// A compressor whose detector takes half a second still reduces the low level after the last
// measure's hottest step, and has not reached the hot level's reduction a quarter second in:
// each level is held until the output stops moving.
TEST (MeasurementKit, ASlowCompressorIsReadOnceItHasSettledEvenRightAfterAnotherMeasure)
{
    const double sr = 48000.0, threshold = -20.0, ratio = 4.0;
    auto device = dev::staticCompressorDevice (threshold, ratio, sr, 500.0);
    auto out = [&] (double in) { return dev::staticCurveDb (in, threshold, ratio); };
    Behaviour first, second;
    measureDyn (device, sr, 512, 2, first, {}, -30.0, -6.0, 1000.0, -1.0);
    measureDyn (device, sr, 512, 2, second, {}, -30.0, -6.0, 1000.0, -1.0);
    for (const auto* b : { &first, &second })
    {
        EXPECT_NEAR (b->gr, 24.0 - (out (-6.0) - out (-30.0)), 0.2);
        EXPECT_NEAR (b->grHot, 29.0 - (out (-1.0) - out (-30.0)), 0.2);
    }
}

// The echo is where it starts, for echoes short and long, quiet, inverted and dulled: the
// loudest millisecond of an echoed 20 ms burst falls anywhere inside it (up to 20 ms late, 17 %
// of a 120 ms goal).
struct EchoCase
{
    double delaySec;
    double level;
    bool dulled;   ///< through a one-pole low-pass at 2 kHz after the line
};

class KitEchoes : public ::testing::TestWithParam<EchoCase>
{
};

TEST_P (KitEchoes, AnEchoIsReadWhereItStarts)
{
    const auto c = GetParam();
    const double sr = 48000.0;
    auto line = dev::echoDevice (c.delaySec, c.level, sr);
    auto lowPass = std::make_shared<std::vector<double>> (2, 0.0);
    const double a = std::exp (-2.0 * juce::MathConstants<double>::pi * 2000.0 / sr);
    const bool dulled = c.dulled;
    const dev::Render device = [line, lowPass, a, dulled] (juce::AudioBuffer<float>& b)
    {
        line (b);
        if (! dulled)
            return;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                auto& y = (*lowPass)[(size_t) ch];
                y = (1.0 - a) * b.getSample (ch, i) + a * y;
                b.setSample (ch, i, (float) y);
            }
    };
    Behaviour b;
    measureTail (device, sr, 512, 2, b, {}, 20.0, 2000.0);
    EXPECT_NEAR (b.echo, 1000.0 * c.delaySec, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Delays, KitEchoes, ::testing::Values (
    EchoCase { 0.035, 0.5, false }, EchoCase { 0.12, 0.5, false }, EchoCase { 0.3333, 0.1, false },
    EchoCase { 0.8, -0.7, false }, EchoCase { 1.9, 0.5, false }, EchoCase { 0.25, 0.5, true }));

// A line fed back at full strength repeats every 160 ms as loud as the first repeat (and the
// noise of later repeats can peak higher): the echo is the first repeat's time.
TEST (MeasurementKit, ALineFedBackAtFullStrengthIsReadAtItsFirstRepeat)
{
    const double sr = 48000.0;
    for (double rt60 : { 60.0, 1.0e6 })
    {
        Behaviour b;
        measureTail (dev::combDevice (rt60, 0.16, sr), sr, 512, 2, b, {}, 20.0, 2000.0);
        EXPECT_NEAR (b.echo, 160.0, 1.0) << "RT60 " << rt60;
    }
}

// A delay line longer than the quiet start gives back the last measure's signal in the middle
// of the next: a tone measure's tones come back 1.5 s later, inside the next tail measure's
// listening, and read as its echo. With the line's length as the hold, the next measure reads
// as a fresh one.
TEST (MeasurementKit, AHeldQuietKeepsALongLinesEarlierSignalOutOfTheNextMeasure)
{
    const double sr = 48000.0;
    Behaviour fresh, leaked, held, before;
    measureTail (dev::echoDevice (1.5, 0.7, sr), sr, 512, 1, fresh, {}, 20.0, 2000.0);
    EXPECT_NEAR (fresh.echo, 1500.0, 1.0);

    auto line = dev::echoDevice (1.5, 0.7, sr);
    measureTone (line, sr, 512, 1, before, -18.0, {});
    measureTail (line, sr, 512, 1, leaked, {}, 20.0, 2000.0);
    ASSERT_GT (std::abs (leaked.echo - fresh.echo), 100.0) << "without a hold the fixture must leak";

    auto heldLine = dev::echoDevice (1.5, 0.7, sr);
    measureTone (heldLine, sr, 512, 1, before, -18.0, {});
    {
        const ScopedQuietHold hold (1.6);
        measureTail (heldLine, sr, 512, 1, held, {}, 20.0, 2000.0);
    }
    EXPECT_DOUBLE_EQ (held.echo, fresh.echo);
    EXPECT_NEAR (held.tdb, fresh.tdb, 0.05);
}

// The shape of a response: a sweep read at any frequency matches bell, shelf and high-pass
// transfer functions evaluated on the unit circle.
TEST_P (KitFormats, TheSweptResponseFollowsTransferFunctionsEverywhere)
{
    std::vector<double> freqs;
    for (double f = 30.0; f < 0.4 * sr(); f *= std::pow (2.0, 1.0 / 6.0))
        freqs.push_back (f);
    for (const auto& q : { dev::Biquad::bell (1000.0, 6.0, 1.0, sr()), dev::Biquad::lowShelf (200.0, -9.0, sr()) })
    {
        const auto gains = measureResponse (dev::biquadDevice (q), sr(), bs(), 2, freqs, -20.0, {});
        for (size_t k = 0; k < freqs.size(); ++k)
            EXPECT_NEAR (gains[k], q.magnitudeDb (freqs[k], sr()), 0.25) << freqs[k] << " Hz";
    }
    const auto hp = measureResponse (dev::onePoleHighPass (100.0, sr()), sr(), bs(), 2, freqs, -20.0, {});
    for (size_t k = 0; k < freqs.size(); ++k)
        EXPECT_NEAR (hp[k], dev::onePoleHighPassDb (100.0, freqs[k], sr()), 0.25) << freqs[k] << " Hz";
}

// A pull is told to a cent: the pitch search ends a quarter of a cent apart.
TEST_P (KitFormats, PitchIsReadToACent)
{
    const double ratio = std::pow (2.0, -13.0 / 1200.0);
    Behaviour b;
    measurePitch (dev::resamplerDevice (ratio), sr(), bs(), 2, b, {}, 440.0, kPitchDetuneCents, 900.0);
    EXPECT_NEAR (b.pc, kPitchDetuneCents - 13.0, 0.5);
}
