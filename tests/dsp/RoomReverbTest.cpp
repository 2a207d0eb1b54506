#include "dsp/InstructionSet.h"
#include "dsp/RoomReverb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
/** A row: the rate, stereo or mono, and what happens on the way (settings moved every few
    blocks, a reset, the same rate set again, frozen settings). */
struct RoomCase
{
    const char* what;
    double rate;
    bool stereo;
    bool moveSettings;
    bool frozenSometimes;
    bool hostile = false;   ///< subnormal blocks, +40 dBFS samples, and a NaN near the end
};

class RoomReverbAgainstTheFramework : public ::testing::TestWithParam<RoomCase>
{
};

// The room is the framework's reverb worked faster: every sample of every block, through
// settings that glide, a reset, the same rate set again and freeze, is the framework's own
// output to the bit, at every rate (odd ones too) and block size.
void checkAgainstTheFramework (const RoomCase& c)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f), unit (0.0f, 1.0f);
    auto settings = [&]
    {
        juce::Reverb::Parameters p;
        p.roomSize = unit (rng);
        p.damping = unit (rng);
        p.wetLevel = unit (rng);
        p.dryLevel = unit (rng);
        p.width = unit (rng);
        p.freezeMode = c.frozenSometimes && unit (rng) < 0.3f ? 0.5f + 0.5f * unit (rng) : 0.0f;
        return p;
    };

    juce::Reverb framework;
    RoomReverb room;
    const auto first = settings();
    framework.setParameters (first);
    room.setParameters (first);
    framework.setSampleRate (c.rate);
    room.setSampleRate (c.rate);

    std::vector<float> left (1200), right (1200), left2, right2;
    long differing = 0, compared = 0;
    for (int block = 0; block < 240; ++block)
    {
        const int n = 1 + (int) (rng() % 1100);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = block % 9 == 4 ? 0.0f : sample (rng);   // now and then a silent left
            right[(size_t) i] = sample (rng);
        }
        if (c.hostile)
        {
            // Subnormal blocks (the combs' own flush is the framework's), one sample at +40 dBFS
            // now and then, and a NaN late on that both carry to the end alike.
            if (block % 7 == 3)
                for (int i = 0; i < n; ++i)
                {
                    left[(size_t) i] *= 1.0e-39f;
                    right[(size_t) i] *= 1.0e-39f;
                }
            if (block % 11 == 5)
                left[(size_t) (n / 2)] = 100.0f;
            if (block == 230)
                (c.stereo ? right : left)[0] = std::numeric_limits<float>::quiet_NaN();
        }
        if (c.moveSettings && block % 13 == 6)
        {
            const auto p = settings();
            framework.setParameters (p);
            room.setParameters (p);
        }
        if (block == 120)
        {
            framework.reset();
            room.reset();
        }
        if (block == 180)
        {
            framework.setSampleRate (c.rate);
            room.setSampleRate (c.rate);
        }
        left2.assign (left.begin(), left.begin() + n);
        right2.assign (right.begin(), right.begin() + n);
        if (c.stereo)
        {
            framework.processStereo (left.data(), right.data(), n);
            room.processStereo (left2.data(), right2.data(), n);
        }
        else
        {
            framework.processMono (left.data(), n);
            room.processMono (left2.data(), n);
        }
        for (int i = 0; i < n; ++i)
        {
            differing += std::memcmp (&left[(size_t) i], &left2[(size_t) i], sizeof (float)) != 0;
            differing += c.stereo && std::memcmp (&right[(size_t) i], &right2[(size_t) i], sizeof (float)) != 0;
            compared += c.stereo ? 2 : 1;
        }
    }
    EXPECT_EQ (differing, 0) << c.what << ": " << differing << " of " << compared << " samples differ";
    EXPECT_EQ (room.getParameters().roomSize, framework.getParameters().roomSize);
}

TEST_P (RoomReverbAgainstTheFramework, EverySampleIsTheFrameworksToTheBit)
{
    checkAgainstTheFramework (GetParam());
}

// The same with the SSE2 path where the processor would take AVX2: both are the framework's.
TEST_P (RoomReverbAgainstTheFramework, NarrowInstructionsToo)
{
    tandel::simd::useNarrowOnly (true);
    checkAgainstTheFramework (GetParam());
    tandel::simd::useNarrowOnly (false);
}

INSTANTIATE_TEST_SUITE_P (Rooms, RoomReverbAgainstTheFramework, ::testing::Values (
    RoomCase { "stereo 48 kHz, settings held", 48000.0, true, false, false },
    RoomCase { "stereo 48 kHz, settings moving", 48000.0, true, true, false },
    RoomCase { "mono 48 kHz, settings moving", 48000.0, false, true, false },
    RoomCase { "stereo 44.1 kHz, frozen now and then", 44100.0, true, true, true },
    RoomCase { "mono 22.05 kHz", 22050.0, false, true, false },
    RoomCase { "stereo 96 kHz", 96000.0, true, true, false },
    RoomCase { "stereo 192 kHz", 192000.0, true, true, true },
    RoomCase { "stereo at an odd 47 999.7 Hz", 47999.7, true, true, false },
    RoomCase { "mono 8 kHz", 8000.0, false, true, true },
    RoomCase { "stereo 48 kHz, hostile levels", 48000.0, true, true, false, true },
    RoomCase { "mono 44.1 kHz, hostile levels", 44100.0, false, true, true, true }
));

// Before a rate is set there are no lines: the samples pass as they are and nothing is
// allocated until `setSampleRate` (a strip built and never prepared holds no reverb memory).
TEST (RoomReverb, BeforeARateTheSamplesPassAsTheyAre)
{
    RoomReverb room;
    std::vector<float> left { 0.5f, -0.25f, 1.0f }, right { 0.1f, 0.2f, 0.3f };
    const auto l0 = left, r0 = right;
    room.processStereo (left.data(), right.data(), 3);
    room.processMono (left.data(), 3);
    room.reset();
    EXPECT_EQ (left, l0);
    EXPECT_EQ (right, r0);
}
} // namespace
