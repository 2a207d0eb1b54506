// The level servo's ear started afresh: when the strip has settled anew the ear drops what it
// heard before, reads nothing until it has heard the whole stretch it is asked for again, and
// then reads the new audio alone. Levels against the closed form of a sine's RMS (amplitude
// over the square root of two).

#include "processor/audio/ServoMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using tandel::audio::ServoMeter;

constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

/** Feeds `seconds` of a 997 Hz sine at `rmsDb` dBFS RMS (as the strip puts it out, after a gain
    of `gainDb`), both channels, every `gapEvery`-th block silent (0: none); returns the seconds
    of sounding audio fed before the reading first rose above -120 (-1 if it never did) and
    leaves the last reading in `reading`. */
struct Feeder
{
    ServoMeter meter;
    double phase = 0.0;
    float reading = -120.0f;

    double feed (double seconds, double rmsDb, double gainDb, double windowSeconds, int mark, int gapEvery = 0)
    {
        const double amp = std::sqrt (2.0) * std::pow (10.0, (rmsDb + gainDb) / 20.0);
        const auto gain = (float) std::pow (10.0, gainDb / 20.0);
        std::vector<float> l (kBlock), r (kBlock);
        const float* ch[] = { l.data(), r.data() };
        const int blocks = (int) std::lround (seconds * kRate / kBlock);
        double sounding = 0.0, firstReadingAt = -1.0;
        for (int b = 0; b < blocks; ++b)
        {
            const bool silent = gapEvery > 0 && b % gapEvery == gapEvery - 1;
            for (int i = 0; i < kBlock; ++i)
            {
                const float v = silent ? 0.0f : (float) (amp * std::sin (phase));
                phase += 2.0 * M_PI * 997.0 / kRate;
                l[(size_t) i] = r[(size_t) i] = v;
            }
            const bool wasNone = reading <= -119.0f;
            reading = meter.add (ch, 2, kBlock, gain, windowSeconds, mark);
            if (! silent)
                sounding += kBlock / kRate;
            if (wasNone && reading > -119.0f && firstReadingAt < 0.0)
                firstReadingAt = sounding;
        }
        return firstReadingAt;
    }
};

struct Row
{
    const char* what;
    double beforeDb, afterDb;   ///< the strip's output before and after it settled anew (RMS at unity)
    double gainDb;              ///< the gain stages' gain, divided back out by the ear
    double windowSeconds;       ///< the stretch asked (the track's sounded seconds)
    int gapEvery;               ///< every n-th block silent (0: none)
};

TEST (ServoMeterFreshStart, ReadsNothingUntilItsWholeStretchIsHeardAgainThenTheNewAudioAlone)
{
    const Row rows[] = {
        { "8 dB louder, 20 s asked", -28.0, -20.0, 0.0, 20.0, 0 },
        { "6 dB quieter, 20 s asked", -17.0, -23.0, 0.0, 20.0, 0 },
        { "through 6 dB of gain", -26.0, -21.0, 6.0, 20.0, 0 },
        { "under 9 dB of cut", -30.0, -19.0, -9.0, 12.0, 0 },
        { "silent blocks between", -25.0, -18.0, 0.0, 10.0, 3 },
        { "the shortest stretch (1 s asked: 3 s)", -24.0, -20.0, 0.0, 1.0, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Feeder f;
        f.meter.prepare (kRate);
        f.feed (30.0, row.beforeDb, row.gainDb, row.windowSeconds, 0, row.gapEvery);
        ASSERT_NEAR (f.reading, row.beforeDb, 0.01) << "the ear before the fresh start";

        // The strip settles anew: a new mark. Nothing is read until the stretch is whole again.
        const double stretch = std::max (3.0, row.windowSeconds);
        const double firstAt = f.feed (stretch + 5.0, row.afterDb, row.gainDb, row.windowSeconds, 1, row.gapEvery);
        ASSERT_GT (firstAt, 0.0) << "a reading comes once the stretch is whole";
        EXPECT_NEAR (firstAt, stretch, ServoMeter::kSlotSeconds + kBlock / kRate) << "seconds of sounding audio before the first reading";
        EXPECT_NEAR (f.reading, row.afterDb, 0.01) << "the new audio alone, nothing of before";
    }
}

TEST (ServoMeterFreshStart, AnEarNotStartedAfreshStillHoldsWhatCameBefore)
{
    // The fault the fresh start mends: the same change heard by an ear that keeps its window reads
    // a blend of the two levels for a whole stretch, close enough to the old level for a servo to
    // take three readings in range and stop on it.
    Feeder kept, fresh;
    kept.meter.prepare (kRate);
    fresh.meter.prepare (kRate);
    kept.feed (30.0, -22.0, 0.0, 20.0, 0);
    fresh.feed (30.0, -22.0, 0.0, 20.0, 0);
    kept.feed (10.0, -16.0, 0.0, 20.0, 0);
    fresh.feed (10.0, -16.0, 0.0, 20.0, 1);
    const double blend = 10.0 * std::log10 ((std::pow (10.0, -2.2) + std::pow (10.0, -1.6)) / 2.0);
    EXPECT_NEAR (kept.reading, blend, 0.05) << "half a stretch of each";
    EXPECT_LE (fresh.reading, -119.0f) << "the fresh ear has not heard its stretch yet";
    fresh.feed (11.0, -16.0, 0.0, 20.0, 1);
    EXPECT_NEAR (fresh.reading, -16.0, 0.01);
}

TEST (ServoMeterFreshStart, TheSameMarkNeverStartsItAgain)
{
    // Blocks after the fresh start carry the same mark: the ear fills and keeps reading.
    Feeder f;
    f.meter.prepare (kRate);
    f.feed (5.0, -20.0, 0.0, 3.0, 4);
    EXPECT_NEAR (f.reading, -20.0, 0.01);
    f.feed (2.0, -26.0, 0.0, 3.0, 4);   // 2 of the 3 s newer: a blend, not a fresh -120
    EXPECT_GT (f.reading, -26.0f);
    EXPECT_LT (f.reading, -20.0f);
}
} // namespace
