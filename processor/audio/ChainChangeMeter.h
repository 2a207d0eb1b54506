#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandel::audio
{

/** What a strip's chain does to its track's level, dB: the chain's output against the strip's
    own input over the same blocks, by the same measure (mean square over the channels).

    The input is taken as the strip delays it to its reported latency (the closed strip's pad),
    the output after the final pad to the same latency, so both sides of a block hold the same
    moment of the song: with the input taken undelayed, a drum hit at the end of a block came
    out in the next, and a sparse part read its chain several dB off. A block counts when its
    input sounds (mean square above -60 dBFS), on both sides; the output is taken back to unity
    gains (divided by the square of the gain the strip's gain stages applied), so the reading is
    what the chain's processing makes of the part, not where its fader sits. A raw track through
    a chain that does nothing reads 0 dB.

    The sums run from the last fresh start (the caller's mark moves on when the strip has
    settled anew, as the level servo's ear does) over every sounding block since: after a
    listen, the whole song. NaN until a quarter of a second of sounding input has been heard.

    Audio thread only (prepare while the audio is stopped); no allocation, no lock. */
class ChainChangeMeter
{
public:
    static constexpr double kSoundingMeanSquare = 1.0e-6;   // -60 dBFS
    static constexpr double kLeastSeconds = 0.25;

    void prepare (double sampleRate) noexcept
    {
        leastFrames = std::max (1.0, (sampleRate > 0.0 ? sampleRate : 48000.0) * kLeastSeconds);
        reset();
    }

    void reset() noexcept
    {
        inSum = outSum = frames = 0.0;
    }

    /** Adds a block: `input` the strip's input delayed to its latency, `output` the strip's
        output padded to the same latency, `gain` the linear gain its gain stages applied to the
        output, `mark` the caller's count of fresh starts. */
    void add (const float* const* input, const float* const* output, int channels, int n, float gain, int mark = 0) noexcept
    {
        if (mark != markSeen)
        {
            reset();
            markSeen = mark;
        }
        const int used = std::min (channels, 2);
        const double g = (double) gain;
        if (used <= 0 || n <= 0 || ! (g > 1.0e-6) || ! std::isfinite (g))
            return;
        double in = 0.0, out = 0.0;
        for (int k = 0; k < used; ++k)
            for (int i = 0; i < n; ++i)
            {
                in += (double) input[k][i] * input[k][i];
                out += (double) output[k][i] * output[k][i];
            }
        const double count = (double) used * n;
        if (! std::isfinite (in) || ! std::isfinite (out) || ! (in / count > kSoundingMeanSquare))
            return;
        inSum += in;
        outSum += out / (g * g);
        frames += (double) n;
    }

    /** The chain's change in dB (output over input), NaN until enough has sounded. */
    float changeDb() const noexcept
    {
        if (frames < leastFrames || ! (inSum > 0.0))
            return std::numeric_limits<float>::quiet_NaN();
        return (float) std::max (-120.0, 10.0 * std::log10 (std::max (outSum, 1.0e-30) / inSum));
    }

private:
    double inSum = 0.0, outSum = 0.0, frames = 0.0;
    double leastFrames = 12000.0;
    int markSeen = 0;
};

} // namespace tandel::audio
