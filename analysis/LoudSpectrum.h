#pragma once

#include "analysis/LevelAnalysis.h"

#include <cstdint>
#include <vector>

namespace tandel::analysis
{

/** A part's long-term spectrum, heard over its own loud passages.

    The tick measures a track on its newest 85 ms; a decision on the tone taken from a few such
    frames hears whatever the part was doing then: the rumble under a vocal before the singer
    comes in, the bleed between two hits. This keeps every frame it is given, its power spectrum
    filed by the frame's level in steps of `kStepDb`, and reads the tone of the frames that lie
    within `kLoudWindowDb` of the part's loud level: the step reached by the loudest tenth of the
    sounding frames (so one click does not set it, and a part that plays a little of the song is
    still heard where it plays). Within them each frame weighs by its energy, as a long analyser
    average does.

    A frame's level is read above `kLevelFromHz`, so a stretch of rumble alone is as quiet as the
    noise over it. Frames under -100 dBFS there are not sounding and are not kept.

    Sizes: one spectrum of n/2 + 1 floats per level step that holds frames (at most 40). A frame
    of another size or rate than the ones kept starts the average again. Allocates; message
    thread or a worker, not the audio thread. */
class LoudSpectrum
{
public:
    static constexpr double kStepDb = 3.0;
    static constexpr double kTopDb = 20.0;         ///< the highest step starts 3 dB under this
    static constexpr int kSteps = 40;               ///< steps from kTopDb down to -100 dBFS
    static constexpr double kLoudWindowDb = 12.0;
    static constexpr double kLoudShare = 0.1;
    static constexpr double kLevelFromHz = 40.0;

    /** Takes the newest n samples ending at `samples + count` (n = `count` rounded down to a
        power of two, at least 64), Hann-windowed. Non-finite samples count as silence. */
    void add (const float* samples, std::uint64_t count, double sampleRate);

    /** Forgets every frame. */
    void clear();

    /** Frames kept (sounding ones). */
    int framesHeard() const noexcept { return heard; }

    /** Frames that count as the part's loud passages now. */
    int loudFrames() const;

    /** The band shares, roll-off, centroid and flatness of the loud frames' summed spectrum,
        with the power under `ignoreBelowHz` left out (0: nothing left out). All 0 with no loud
        frame. */
    SpectrumStats loudStats (double ignoreBelowHz) const;

    /** The part's loud level (dBFS above kLevelFromHz, the lower edge of its step); -120 with
        no frame. */
    double loudLevelDb() const;

private:
    int loudStep() const;   ///< the lowest step that counts as loud; -1 with no frame

    std::vector<std::vector<float>> steps;   ///< summed power per level step (empty: none yet)
    std::vector<int> counts;
    std::uint64_t frameSize = 0;
    double rate = 0.0;
    int heard = 0;
};

} // namespace tandel::analysis
