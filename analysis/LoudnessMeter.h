#pragma once

#include <array>
#include <cstdint>
#include <vector>

/** Loudness after ITU-R BS.1770: K-weighting, 400 ms blocks made of four 100 ms steps, an
    absolute gate at -70 LUFS and a relative gate 10 LU under the mean of the blocks above it.
    Shared by the mastering engine (sample by sample on the audio thread) and the reference
    profile (whole buffers on a worker). */
namespace tandel::analysis
{

/** K-weighted mean square to LUFS (the standard's -0.691 offset), with `floor` under the mean
    square. */
double lufsOfMeanSquare (double meanSquare, double floor = 1e-12) noexcept;

/** The two K-weighting stages (shelf, then high-pass) as biquads {b0, b1, b2, a1, a2}, a0 = 1:
    the standard's analogue parameters through the bilinear transform, so 48 kHz gives the
    coefficients the standard lists and other rates the same curve. */
std::array<std::array<double, 5>, 2> kWeighting (double sampleRate) noexcept;

/** One channel's K-weighting in double precision (in single precision the high-pass's
    memories round badly at high rates). */
class KWeightingFilter
{
public:
    void setSampleRate (double sampleRate) noexcept;
    void clear() noexcept;
    double run (double x) noexcept
    {
        double y = x;
        for (auto& s : stages)
        {
            const double out = s.b0 * y + s.z1;
            s.z1 = s.b1 * y - s.a1 * out + s.z2;
            s.z2 = s.b2 * y - s.a2 * out;
            y = out;
        }
        return y;
    }

private:
    struct Stage { double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0; };
    std::array<Stage, 2> stages {};
};

/** The gated integrated loudness of a stream of K-weighted energies. Blocks go into a histogram
    of 0.01 LU bins from -70 to +10 LUFS; blocks in the bin that holds the relative gate count
    as above it (an error under 0.01 LU; quarter-LU bins read a programme alternating -36 and
    -23 LUFS 2.7 LU low). prepare allocates; everything else is real-time safe. */
class GatedLoudness
{
public:
    /** Sizes the histogram and the 100 ms step for the rate (44100 when <= 0); clears. */
    void prepare (double sampleRate);
    void clear() noexcept;

    /** One sample frame's K-weighted energy, summed over the channels. */
    void add (double energy) noexcept
    {
        stepEnergy += energy;
        if (++stepCounter >= stepSamples)
            completeStep();
    }

    /** One whole 100 ms step at once: `stepEnergySum` is the sum of its sample frames' K-weighted
        energies (what `add` would have gathered over the step). */
    void addStep (double stepEnergySum) noexcept
    {
        stepEnergy = stepEnergySum;
        completeStep();
    }

    /** Samples in one 100 ms step at the prepared rate. */
    int samplesPerStep() const noexcept { return stepSamples; }

    bool valid() const noexcept { return integratedValid; }
    double integratedMeanSquare() const noexcept { return integratedMs; }
    /** The integrated loudness, or -70 until a block passed both gates. */
    double integratedLufs() const noexcept;
    /** False when a sum left the finite range (the owner clears and starts again). */
    bool finite() const noexcept;

private:
    void completeStep() noexcept;

    int stepSamples = 4410;
    int stepCounter = 0;
    double stepEnergy = 0.0;
    std::array<double, 4> stepSums {};
    std::int64_t steps = 0;
    std::vector<double> histEnergy, histCount;
    double gatedEnergy = 0.0, gatedCount = 0.0;
    double integratedMs = 0.0;
    bool integratedValid = false;
};

/** Integrated loudness of `numChannels` channels of `samples` samples (each channel weighted 1,
    as for left and right); -70 when no block passes the gates. Non-finite samples count as
    silence. Allocates; any thread. */
double integratedLoudness (const float* const* channels, int numChannels, std::uint64_t samples, double sampleRate);

} // namespace tandel::analysis
