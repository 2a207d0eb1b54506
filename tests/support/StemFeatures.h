#pragma once

#include "analysis/Features.h"

#include <map>
#include <string>
#include <vector>

/** What a listener measures of a whole mono stem, for rule tests on rendered material. */
namespace qvtest
{

/** Band shares of `x` over consecutive 4096-sample frames, each frame weighted by its energy
    (so the loud passages speak, silence does not), and the share of 50 ms blocks that sound
    (within 30 dB of the loudest block and above -60 dBFS). */
struct StemSpectrum
{
    std::map<std::string, double> bands;  ///< kBands name -> energy share 0..1
    double rolloffHz = 0.0;               ///< energy-weighted mean of the frames' 85 % roll-off
    double centroidHz = 0.0;              ///< energy-weighted mean of the frames' centroid
    double flatness = 0.0;                ///< energy-weighted mean of the frames' flatness
    double activePct = 0.0;               ///< sounding blocks, 0..100
    double soundingRmsDbfs = -120.0;      ///< RMS over the sounding blocks only
};

StemSpectrum stemSpectrum (const std::vector<float>& x, double sampleRate);

/** The features the decision tick would hand the rules for this stem once it has heard it:
    RMS over the sounding passages, the peak, crest and dynamic range as peak minus that RMS,
    the stem spectrum, and `instrument`. */
tandel::Features stemFeatures (const std::vector<float>& x, double sampleRate, const std::string& instrument);

} // namespace qvtest
