#include "support/StemFeatures.h"

#include "analysis/LevelAnalysis.h"

#include <algorithm>
#include <cmath>

namespace qvtest
{

StemSpectrum stemSpectrum (const std::vector<float>& x, double sampleRate)
{
    StemSpectrum s;
    const std::size_t frame = 4096;
    double energyTotal = 0.0, rolloff = 0.0, centroid = 0.0, flatness = 0.0;
    for (std::size_t start = 0; start + frame <= x.size(); start += frame)
    {
        double e = 0.0;
        for (std::size_t i = start; i < start + frame; ++i)
            e += (double) x[i] * x[i];
        const auto f = tandel::analysis::analyzeFrequency (x.data() + start, frame, sampleRate, frame);
        for (const auto& [name, share] : f.bands)
            s.bands[name] += share * e;
        rolloff += f.rolloffHz * e;
        centroid += f.centroidHz * e;
        flatness += f.flatness * e;
        energyTotal += e;
    }
    if (energyTotal > 0.0)
    {
        for (auto& [name, v] : s.bands)
            v /= energyTotal;
        s.rolloffHz = rolloff / energyTotal;
        s.centroidHz = centroid / energyTotal;
        s.flatness = flatness / energyTotal;
    }

    // Sounding: within 30 dB of the loudest 50 ms block (bleed under a kick does not count).
    const std::size_t block = (std::size_t) (0.05 * sampleRate);
    std::vector<double> levels;
    for (std::size_t start = 0; block > 0 && start + block <= x.size(); start += block)
        levels.push_back (tandel::analysis::rmsDbfs (x.data() + start, block));
    const double loudest = levels.empty() ? -120.0 : *std::max_element (levels.begin(), levels.end());
    int sounding = 0;
    double power = 0.0;
    for (double l : levels)
        if (l > std::max (loudest - 30.0, -60.0))
        {
            ++sounding;
            power += std::pow (10.0, l / 10.0);
        }
    s.activePct = 100.0 * sounding / std::max ((int) levels.size(), 1);
    s.soundingRmsDbfs = sounding > 0 ? 10.0 * std::log10 (power / sounding) : -120.0;
    return s;
}

tandel::Features stemFeatures (const std::vector<float>& x, double sampleRate, const std::string& instrument)
{
    const auto s = stemSpectrum (x, sampleRate);
    tandel::Features f;
    f.detectedInstrument = instrument;
    f.frequencyBands = s.bands;
    f.spectralRolloffHz = s.rolloffHz;
    f.spectralCentroidHz = s.centroidHz;
    f.spectralFlatness = s.flatness;
    f.activePct = s.activePct;
    f.rmsDbfs = s.soundingRmsDbfs;
    f.peakDbfs = tandel::analysis::peakDbfs (x.data(), x.size());
    f.crestFactorDb = f.peakDbfs - f.rmsDbfs;
    f.dynamicRangeDb = f.crestFactorDb;
    return f;
}

} // namespace qvtest
