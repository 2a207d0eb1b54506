#pragma once

#include <map>
#include <string>

namespace tandel
{

/** What the system heard on one track. Producers start from these values and overwrite
    what they measure; every rule accepts a field left at its starting value.
    The field names double as the JSON keys the decision-server client sends. */
struct Features
{
    std::string detectedInstrument = "unknown";  ///< an instrument name (see InstrumentNames.h)
    double rmsDbfs = -120.0;                     ///< RMS level, dBFS
    double peakDbfs = -120.0;                    ///< peak level, dBFS
    double crestFactorDb = 0.0;                  ///< peak minus RMS, dB
    double lufsIntegrated = -120.0;              ///< integrated loudness, LUFS
    double dynamicRangeDb = 0.0;                 ///< dynamic range, dB
    double spectralCentroidHz = 0.0;             ///< spectral centroid, Hz
    double spectralRolloffHz = 8000.0;           ///< 85 % roll-off frequency, Hz
    double spectralFlatness = 0.0;               ///< 0..1
    std::map<std::string, double> frequencyBands;///< energy share 0..1 per kBands name
    double transientDensity = 0.0;
    double activePct = 100.0;                    ///< share of listening time sounding, 0..100
    double stereoWidth = 0.0;
    double stereoCorrelation = 1.0;              ///< -1..1
};

namespace analysis
{
    /** One named spectrum band: lowHz <= f < highHz. */
    struct Band
    {
        const char* name;
        double lowHz;
        double highHz;
    };

    /** The seven bands every share is keyed by, low to high. */
    inline constexpr Band kBands[7] = {
        { "sub",      20.0,    60.0 },
        { "low",      60.0,   250.0 },
        { "low_mid", 250.0,   500.0 },
        { "mid",     500.0,  2000.0 },
        { "high_mid", 2000.0, 4000.0 },
        { "high",    4000.0,  8000.0 },
        { "air",     8000.0, 20000.0 },
    };
}

} // namespace tandel
