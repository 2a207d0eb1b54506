#pragma once

#include <array>
#include <algorithm>
#include <cmath>

namespace tandel::audio
{

/** The level servo's ear: the RMS (dBFS, the mean square over the channels) of the last three
    seconds of sounding audio, where a block sounds when its own RMS is above -60 dBFS. Silent
    blocks are skipped, not counted as silence: a vocal between phrases keeps its level. The
    strip hears it just before its fader and adds the gain the fader and the seat trim are
    heading to, so a servo step shows in full on the next reading.

    Thirty slots of 0.1 s of sounding audio each; a slot fills, then the oldest is dropped. Until
    the first slot fills the reading is -120 (nothing measured yet).

    Audio thread only (prepare while the audio is stopped); no allocation, no lock. */
class ServoMeter
{
public:
    static constexpr int kSlots = 30;
    static constexpr double kSlotSeconds = 0.1;
    static constexpr double kSoundingMeanSquare = 1.0e-6;   // -60 dBFS

    void prepare (double sampleRate) noexcept
    {
        slotSamples = std::max (1.0, (sampleRate > 0.0 ? sampleRate : 48000.0) * kSlotSeconds);
        reset();
    }

    void reset() noexcept
    {
        sums.fill (0.0);
        counts.fill (0.0);
        slot = 0;
        filled = 0;
        reading = -120.0f;
    }

    /** Adds a block (after the fader); returns the reading. */
    float add (const float* const* ch, int channels, int n) noexcept
    {
        const int used = std::min (channels, 2);
        if (used <= 0 || n <= 0)
            return reading;
        double sumSq = 0.0;
        for (int k = 0; k < used; ++k)
            for (int i = 0; i < n; ++i)
                sumSq += (double) ch[k][i] * ch[k][i];
        const double count = (double) used * n;
        if (! std::isfinite (sumSq) || ! (sumSq / count > kSoundingMeanSquare))
            return reading;

        sums[(size_t) slot] += sumSq;
        counts[(size_t) slot] += (double) n;
        if (counts[(size_t) slot] < slotSamples)
            return reading;

        // The slot is full (in frames): the reading covers every full slot.
        counts[(size_t) slot] *= (double) used;
        filled = std::min (kSlots, filled + 1);
        double s = 0.0, c = 0.0;
        for (int j = 0; j < filled; ++j)
        {
            const auto at = (size_t) ((slot - j + kSlots) % kSlots);
            s += sums[at];
            c += counts[at];
        }
        slot = (slot + 1) % kSlots;
        sums[(size_t) slot] = 0.0;
        counts[(size_t) slot] = 0.0;
        reading = c > 0.0 && s > 0.0 ? (float) std::max (-120.0, 10.0 * std::log10 (s / c)) : -120.0f;
        return reading;
    }

    float value() const noexcept { return reading; }

private:
    std::array<double, kSlots> sums {}, counts {};
    double slotSamples = 4800.0;
    int slot = 0, filled = 0;
    float reading = -120.0f;
};

} // namespace tandel::audio
