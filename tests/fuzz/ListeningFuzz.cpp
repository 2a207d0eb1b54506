// The block listening's arithmetic on arbitrary numbers: a song map restored from any five
// doubles (a saved state is outside input), then blocks of any levels, peaks and durations, keeps
// every reading finite and in its range (levels -120 dB or more, the active share 0..100 %, the
// dynamics not negative); the opening's fingerprint of any samples, any second and any length is
// the same value twice and reads nothing past the block.
#include "FuzzBytes.h"

#include "processor/audio/Listening.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void check (const tandel::audio::LevelStatistics& s)
{
    const float levels[] = { s.slowLevelDb(), s.peakMaxDb(), s.loudDb(), s.avgDb(), s.floorDb() };
    for (const float db : levels)
        if (! std::isfinite (db) || db < -120.0f)
            std::abort();
    if (! std::isfinite (s.highShareDb()))
        std::abort();
    if (! (s.activePct() >= 0.0f && s.activePct() <= 100.0f))
        std::abort();
    if (! (std::isfinite (s.dynDb()) && s.dynDb() >= 0.0f))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using qvfuzz::numberAt;
    tandel::audio::LevelStatistics stats;
    stats.restore (numberAt (data, size, 0), numberAt (data, size, 8), numberAt (data, size, 16), numberAt (data, size, 24),
                   numberAt (data, size, 32));
    check (stats);

    // Blocks after the restore: mean square, high part, peak and duration, four doubles each.
    std::size_t at = 40;
    for (int block = 0; block < 64 && at + 32 <= size; ++block, at += 32)
    {
        const double ms = numberAt (data, size, at), high = numberAt (data, size, at + 8);
        float peak = 0.0f;
        std::memcpy (&peak, data + at + 16, sizeof (peak));
        stats.smooth (ms, high, peak, numberAt (data, size, at + 24));
        stats.measure (ms, peak);
        check (stats);
    }

    // The fingerprint of what is left, as samples, for a second chosen by the first byte.
    if (size > 0)
    {
        const int sec = (int) (std::int8_t) data[0];
        const std::size_t rest = size - std::min (size, at);
        std::vector<float> mono (rest / sizeof (float));
        if (! mono.empty())
            std::memcpy (mono.data(), data + at, mono.size() * sizeof (float));
        const float peak = mono.empty() ? 0.0f : mono[0];
        const auto a = tandel::audio::fingerprint::addSecond (tandel::audio::fingerprint::kSeed, sec, peak, mono.data(), (int) mono.size());
        const auto b = tandel::audio::fingerprint::addSecond (tandel::audio::fingerprint::kSeed, sec, peak, mono.data(), (int) mono.size());
        if (a != b)
            std::abort();
    }
    return 0;
}
