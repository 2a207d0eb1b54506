// The live desk's audio path, driven through its device callback with a device that only
// answers questions (rate, block, which ports are connected): the sum against the plain sum of
// the inputs, the level and squeeze gains against 10^(dB/20), the output bent by the soft-clip
// formula under -1 dBFS, the packed JACK inputs each reaching its own channel, 24 inputs on 16
// channels, blocks longer than the prepared one, and no allocation on the audio thread.
#include "support/CaseNames.h"
#include "support/AllocationCounter.h"
#include "support/LiveDeskFixture.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

/** The soft clip written out from its definition: above the knee K = 0.85 c a sample becomes
    K + (c - K) tanh ((|x| - K) / (c - K)), sign kept. */
double softClipReference (double x, double c)
{
    const double k = 0.85 * c;
    const double a = std::abs (x);
    if (a <= k)
        return x;
    return std::copysign (k + (c - k) * std::tanh ((a - k) / (c - k)), x);
}

constexpr double kCeiling = 0.8912509381337456;   // -1 dBFS

class DeskAudio : public qvtest::LiveDeskFixture
{
protected:
    void SetUp() override
    {
        LiveDeskFixture::SetUp();
        makeDesk();
    }

    void start (int block, juce::BigInteger ins, int outs) { LiveDeskFixture::start (block, ins, outs); }
};

struct GainCase
{
    const char* name;
    float levelDb;
    float squeezeDb;
    double amplitude;   ///< of the first sine; the second is 0.7 of it (both inside the "Other" role's level window)
    bool clips;         ///< the expected output reaches past the soft clip's knee
};

class DeskGains : public DeskAudio, public ::testing::WithParamInterface<GainCase>
{
};

// Two sines on two channels come out as their sum times the level and squeeze gains, through
// the soft clip under -1 dBFS, the path's reported latency later, on both outputs.
TEST_P (DeskGains, TwoSinesComeOutAsTheirGainedSumThroughTheSoftClip)
{
    const auto& c = GetParam();
    start (128, qvtest::FakeAudioDevice::firstChannels (2), 2);
    for (int ch = 0; ch < 2; ++ch)
        desk->channel (ch).levelDb = c.levelDb;
    desk->squeezeDb = c.squeezeDb;

    const int length = 48000;
    const Signals in { qvtest::sine (440.0, 48000.0, length, c.amplitude), qvtest::sine (661.0, 48000.0, length, c.amplitude * 0.7) };
    const auto out = play (in, 2, 128);
    const int latency = desk->latencySamples();
    ASSERT_GT (latency, 0);

    const double gain = std::pow (10.0, c.levelDb / 20.0) * std::pow (10.0, c.squeezeDb / 20.0);
    double worst = 0.0, largest = 0.0;
    bool bent = false;
    for (int i = 4800; i + latency < length; ++i)
    {
        const double sum = ((double) in[0][(size_t) i] + (double) in[1][(size_t) i]) * gain;
        const double expected = softClipReference (sum, kCeiling);
        bent = bent || std::abs (expected - sum) > 1e-3;
        for (int o = 0; o < 2; ++o)
        {
            const double got = out[(size_t) o][(size_t) (i + latency)];
            worst = std::max (worst, std::abs (got - expected));
            largest = std::max (largest, std::abs (got));
        }
    }
    EXPECT_LT (worst, 2e-4) << c.name;
    EXPECT_EQ (bent, c.clips) << c.name;
    EXPECT_LE (largest, kCeiling + 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Table, DeskGains,
                          ::testing::Values (GainCase { "plain sum", 0.0f, 0.0f, 0.1, false },
                                             GainCase { "level plus 12 dB", 12.0f, 0.0f, 0.1, false },
                                             GainCase { "level minus 12 dB", -12.0f, 0.0f, 0.3, false },
                                             GainCase { "squeeze 6 dB", 0.0f, 6.0f, 0.15, false },
                                             GainCase { "squeeze into the clip", 0.0f, 6.0f, 0.4, true },
                                             GainCase { "level and squeeze into the clip", 12.0f, 6.0f, 0.2, true }),
                          [] (const auto& info) { return qvtest::caseName (info.param.name); });

// A device with one output gets the sum on it alone.
TEST_F (DeskAudio, OneOutputCarriesTheWholeSum)
{
    start (128, qvtest::FakeAudioDevice::firstChannels (2), 1);
    const int length = 24000;
    const Signals in { qvtest::sine (300.0, 48000.0, length, 0.1), qvtest::sine (500.0, 48000.0, length, 0.1) };
    const auto out = play (in, 1, 128);
    const int latency = desk->latencySamples();
    double worst = 0.0;
    for (int i = 2400; i + latency < length; ++i)
        worst = std::max (worst, std::abs ((double) out[0][(size_t) (i + latency)] - ((double) in[0][(size_t) i] + in[1][(size_t) i])));
    EXPECT_LT (worst, 2e-4);
}

/** Impulses at distinct times, one per input: input k fires at 64 + 40 k. */
std::vector<std::vector<float>> impulsesPerInput (int inputs, int length)
{
    std::vector<std::vector<float>> in;
    for (int k = 0; k < inputs; ++k)
        in.push_back (qvtest::impulse ((size_t) length, (size_t) (64 + 40 * k), 0.1));
    return in;
}

// An interface with 24 inputs: the first 16 get channels, the rest are not heard.
TEST_F (DeskAudio, TwentyFourInputsGiveSixteenChannels)
{
    start (128, qvtest::FakeAudioDevice::firstChannels (24), 2);
    EXPECT_EQ (desk->activeChannelCount(), 16);
    const int length = 2048;
    const auto out = play (impulsesPerInput (24, length), 2, 128);
    const int latency = desk->latencySamples();
    for (int k = 0; k < 24; ++k)
        EXPECT_NEAR (out[0][(size_t) (64 + 40 * k + latency)], k < 16 ? 0.1f : 0.0f, 1e-5f) << "input " << k;
}

// JACK hands over connected ports only, packed: with port 2 of 4 disconnected the three
// pointers belong to channels 1, 3 and 4, each with its own level.
TEST_F (DeskAudio, APackedInputReachesItsOwnChannel)
{
    juce::BigInteger connected;
    connected.setBit (0);
    connected.setBit (2);
    connected.setBit (3);
    start (128, connected, 2);
    EXPECT_EQ (desk->activeChannelCount(), 4);
    const float levels[4] = { 0.0f, -100.0f, -6.0f, 6.0f };
    for (int ch = 0; ch < 4; ++ch)
        desk->channel (ch).levelDb = levels[ch];
    const int length = 2048;
    const auto out = play (impulsesPerInput (3, length), 2, 128);
    const int latency = desk->latencySamples();
    const int channelOf[3] = { 0, 2, 3 };
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR (out[1][(size_t) (64 + 40 * k + latency)], 0.1 * std::pow (10.0, levels[channelOf[k]] / 20.0), 1e-5) << "pointer " << k;
}

// Blocks longer than the prepared one (a JACK server's block changed without a new start, or a
// block past the work buffer) give the same output as prepared-size blocks, sample for sample.
TEST_F (DeskAudio, LongerBlocksThanPreparedPlayTheSame)
{
    const int length = 3 * 10000;
    const Signals in { qvtest::sine (440.0, 48000.0, length, 0.3), qvtest::whiteNoise (length, 0.2, 7) };
    start (128, qvtest::FakeAudioDevice::firstChannels (2), 2);
    const auto reference = play (in, 2, 128);
    for (int block : { 1024, 10000 })
    {
        start (128, qvtest::FakeAudioDevice::firstChannels (2), 2);
        const auto got = play (in, 2, block);
        int differing = 0;
        for (int i = 0; i < length; ++i)
            differing += got[0][(size_t) i] != reference[0][(size_t) i];
        EXPECT_EQ (differing, 0) << "blocks of " << block;
    }
}

// The callback allocates nothing, with the killer on and a soundcheck summing.
TEST_F (DeskAudio, TheCallbackAllocatesNothing)
{
    if (! qvtest::allocationCountingAvailable())
        GTEST_SKIP() << "allocations are not counted in this build";
    start (128, qvtest::FakeAudioDevice::firstChannels (16), 2);
    desk->killer.enabled = true;
    desk->soundcheck = true;
    Signals in;
    for (int k = 0; k < 16; ++k)
        in.push_back (qvtest::sine (200.0 + 50.0 * k, 48000.0, 4096, 0.05));
    play (in, 2, 128);   // warm up
    std::vector<float> left (128), right (128);
    std::vector<const float*> ins (16);
    float* outs[2] = { left.data(), right.data() };
    long allocations = 0;
    for (int at = 0; at + 128 <= 4096; at += 128)
    {
        for (size_t k = 0; k < 16; ++k)
            ins[k] = in[k].data() + at;
        qvtest::AllocationGuard guard;
        desk->audioDeviceIOCallbackWithContext (ins.data(), 16, outs, 2, 128, {});
        allocations += guard.count();
    }
    EXPECT_EQ (allocations, 0);
}

// An impulse on a channel of every role comes out exactly the reported latency later, and the
// same after the device starts again.
TEST_F (DeskAudio, AnImpulseArrivesTheReportedLatencyLaterOnEveryRole)
{
    for (int restart = 0; restart < 2; ++restart)
    {
        start (128, qvtest::FakeAudioDevice::firstChannels (6), 2);
        const int latency = desk->latencySamples();
        for (int role = 1; role <= 6; ++role)
            desk->roleBoxes[(size_t) role - 1].setSelectedId (role, juce::sendNotificationSync);
        std::vector<std::vector<float>> in;
        for (int k = 0; k < 6; ++k)
            in.push_back (qvtest::impulse (48000, (size_t) (4000 + 6000 * k), 0.5));
        const auto out = play (in, 2, 128);
        for (int k = 0; k < 6; ++k)
        {
            const size_t from = (size_t) (3000 + 6000 * k), to = from + 6000;
            size_t loudest = from;
            for (size_t i = from; i < to; ++i)
                if (std::abs (out[0][i]) > std::abs (out[0][loudest]))
                    loudest = i;
            EXPECT_EQ ((int) loudest, 4000 + 6000 * k + latency) << "role " << k + 1 << ", start " << restart + 1;
        }
    }
}

} // namespace
