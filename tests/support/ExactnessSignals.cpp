/*
 * Builds repeatable two-channel test material and compares two processed copies of it bit for bit.
 * rows() crosses the kinds with rates and block sizes, and nameOf turns each row into a test name.
 * signal() makes a row's material. A Twin then takes it one stretch at a time: take() fills both
 * copies, the caller runs one loop on each through the channel pointers, and same() compares what
 * they left behind.
 */
#include "ExactnessSignals.h"

#include "Material.h"
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qvtest::exactness
{

const std::vector<Kind>& allKinds()
{
    static const std::vector<Kind> kinds { Kind::silence, Kind::noise, Kind::song, Kind::nonFiniteBursts, Kind::denormalTail };
    return kinds;
}

std::string nameOf (Kind kind)
{
    switch (kind)
    {
        case Kind::silence:         return "Silence";
        case Kind::noise:           return "Noise";
        case Kind::song:            return "Song";
        case Kind::nonFiniteBursts: return "NonFiniteBursts";
        case Kind::denormalTail:    return "DenormalTail";
    }
    return "Unknown";
}

std::vector<std::vector<float>> signal (Kind kind, double rate, double seconds)
{
    const auto frames = (size_t) std::llround (rate * seconds);
    switch (kind)
    {
        case Kind::silence:
            return { std::vector<float> (frames, 0.0f), std::vector<float> (frames, 0.0f) };
        case Kind::noise:
            return { whiteNoise (frames, 0.25, 11), whiteNoise (frames, 0.25, 12) };
        case Kind::song:
            return material::song (rate, seconds, 0.7, 1.5, 0.4);
        case Kind::nonFiniteBursts:
        {
            auto s = material::song (rate, seconds, 0.7);
            const float wild[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity() };
            // A run of one to 40 wild samples every ~0.25 s, alternating channels.
            int burst = 0;
            // The step grows by 37 samples per burst, so bursts drift against the block
            // boundaries: at 48 kHz they start at 4800, 16837 (12000 + 37 on) and 28911 (12000 +
            // 74 on).
            for (size_t at = (size_t) (0.1 * rate); at < frames; at += (size_t) (0.25 * rate) + (size_t) (burst * 37))
            {
                // Lengths run 1, 14, 27, 40, 13 and so on. Channel and value cycle by 2 and 3, so
                // six bursts put each wild value in each channel once.
                const size_t length = 1 + (size_t) ((burst * 13) % 40);
                for (size_t i = at; i < std::min (frames, at + length); ++i)
                    s[(size_t) (burst % 2)][i] = wild[burst % 3];
                ++burst;
            }
            return s;
        }
        case Kind::denormalTail:
        {
            auto s = material::song (rate, seconds, 0.7);
            // Material shorter than 0.3 s gives from == frames, and the song stays undecayed.
            const size_t from = std::min (frames, (size_t) (0.3 * rate));
            // The first channel falls by 60 dB every 10 ms into the subnormals, then stays there
            // (subnormal values up to 5e-42 to the end); the second plays on, so a stage that
            // follows both stays busy while one channel is subnormal.
            const auto step = (float) std::pow (10.0, -3.0 / (0.01 * rate));
            for (size_t k = 0; k < 1; ++k)
            {
                auto& ch = s[k];
                float level = 1.0f;
                for (size_t i = from; i < frames; ++i)
                {
                    level *= step;
                    const float decayed = ch[i] * level;
                    // The integer factor lies in -3500..3500 and comes from the index alone, so
                    // each run repeats it. A zero sample takes this branch too: a pause in the
                    // song becomes subnormals as soon as the decay starts.
                    ch[i] = std::abs (decayed) > 1.0e-38f ? decayed
                                                          : 1.4e-45f * (float) ((int) ((i * 7919 + k * 104729) % 7001) - 3500);
                }
            }
            return s;
        }
    }
    return {};
}

std::vector<Row> rows()
{
    std::vector<Row> all;
    for (const Kind kind : allKinds())
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const int block : { 1, 32, 512, 4096 })
                all.push_back ({ kind, rate, block });
    return all;
}

std::string nameOf (const Row& row)
{
    // Test names may hold only letters, digits and underscores; the cast to int keeps out the
    // decimal point that to_string gives a double.
    return nameOf (row.kind) + "_" + std::to_string ((int) row.rate) + "Hz_" + std::to_string (row.block);
}

// Both channels of `input` must reach at + n samples. The pointers are set again on each call
// because assign may move the storage, so fetch tested() and reference() data after take().
void Twin::take (const std::vector<std::vector<float>>& input, int at, int n)
{
    length = n;
    for (size_t k = 0; k < 2; ++k)
    {
        a[k].assign (input[k].begin() + at, input[k].begin() + at + n);
        b[k] = a[k];
        testedChannels[k] = a[k].data();
        referenceChannels[k] = b[k].data();
    }
}

::testing::AssertionResult Twin::same (int channels) const
{
    // Comparing bytes lets identical NaNs match and tells +0 from -0, where == would do the
    // opposite. `channels` may be at most 2; before the first take() the length is 0 and the check
    // succeeds.
    for (size_t k = 0; k < (size_t) channels; ++k)
        for (int i = 0; i < length; ++i)
            if (std::memcmp (&a[k][(size_t) i], &b[k][(size_t) i], sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << k << " sample " << i << " of " << length << ": "
                                                     << a[k][(size_t) i] << " against " << b[k][(size_t) i];
    return ::testing::AssertionSuccess();
}

} // namespace qvtest::exactness
