#pragma once

#include <array>
#include <algorithm>
#include <cmath>

namespace tandel::audio
{

/** The level servo's ear: the RMS (dBFS, the mean square over the channels) of the strip's
    chain over the newest stretch of sounding audio, where a block sounds when its own RMS is
    above -60 dBFS. Silent blocks are skipped, not counted as silence: a vocal between phrases
    keeps its level.

    The stretch is as long as the caller asks, from 3 s up to ten minutes: the strip asks for as
    many seconds as its track has sounded in the song, so once the song has been heard the ear
    holds one whole pass of it. A listener judges a track's level over the song; a 3 s ear judges
    the section that happens to be playing (a pad read -27.9 dB over the song's end and -24.6 dB
    over the whole song), and a servo that stops within 1 dB of that is off by the difference
    between the sections.

    Each block is taken at the level the strip would give at unity gains (the block's mean square
    divided by the square of the gain the caller applied): the reading is what the chain makes of
    the track, and the caller adds the gains the input, the fader and the seat trim head to, so a move
    of any of them shows in full on the next reading instead of creeping in over the window.

    Slots of 0.25 s of sounding audio; a slot fills, then the oldest is dropped. Until the first
    slot fills the reading is -120 (nothing measured yet).

    A fresh start (the caller's `mark` moves on): the strip has changed what it does before its
    fader (its settled input gain, its chain's settled decisions), so what the ear holds from
    before no longer tells what the strip makes of the track. The ear drops it and reads -120
    until it has heard the whole stretch it is asked for again: a reading over part of a song
    would judge the section that happened to play.

    Audio thread only (prepare while the audio is stopped); no allocation, no lock. */
class ServoMeter
{
public:
    static constexpr double kSlotSeconds = 0.25;
    static constexpr double kShortestSeconds = 3.0;
    static constexpr double kLongestSeconds = 600.0;
    static constexpr int kSlots = (int) (kLongestSeconds / kSlotSeconds);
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
        fresh = false;
        reading = -120.0f;
    }

    /** Adds a block as the strip puts it out; `inputGain` is the linear gain the strip's gain
        stages applied to it, `windowSeconds` the stretch of sounding audio the reading covers (held in
        3..600 s), `mark` the caller's count of fresh starts. Returns the reading, in dBFS at
        unity input gain. */
    float add (const float* const* ch, int channels, int n, float inputGain, double windowSeconds, int mark = 0) noexcept
    {
        if (mark != markSeen)
        {
            reset();
            markSeen = mark;
            fresh = true;
        }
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
        const double g = (double) inputGain;
        if (! (g > 1.0e-6) || ! std::isfinite (g))
            return reading;

        sums[(size_t) slot] += sumSq / (g * g);
        counts[(size_t) slot] += (double) n;
        if (counts[(size_t) slot] < slotSamples)
            return reading;

        // The slot is full (in frames): the reading covers the newest full slots the window asks.
        counts[(size_t) slot] *= (double) used;
        filled = std::min (kSlots, filled + 1);
        const double seconds = std::isfinite (windowSeconds) ? std::clamp (windowSeconds, kShortestSeconds, kLongestSeconds)
                                                             : kShortestSeconds;
        const int wanted = std::min (kSlots, std::max (1, (int) std::lround (seconds / kSlotSeconds)));
        const int window = std::min (filled, wanted);
        double s = 0.0, c = 0.0;
        for (int j = 0; j < window; ++j)
        {
            const auto at = (size_t) ((slot - j + kSlots) % kSlots);
            s += sums[at];
            c += counts[at];
        }
        slot = (slot + 1) % kSlots;
        sums[(size_t) slot] = 0.0;
        counts[(size_t) slot] = 0.0;
        if (fresh && filled < wanted)
            return reading;   // still -120: the stretch since the fresh start is not whole yet
        reading = c > 0.0 && s > 0.0 ? (float) std::max (-120.0, 10.0 * std::log10 (s / c)) : -120.0f;
        return reading;
    }

    float value() const noexcept { return reading; }

private:
    std::array<double, kSlots> sums {}, counts {};
    double slotSamples = 12000.0;
    int slot = 0, filled = 0, markSeen = 0;
    bool fresh = false;   ///< started afresh: no reading until the asked stretch is whole
    float reading = -120.0f;
};

} // namespace tandel::audio
