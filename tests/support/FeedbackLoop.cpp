/*
 * Closes a loop around a block processor and measures how loudly chosen frequencies sound in the
 * result. Each block of microphone signal is the programme, fixed noise and what earlier speaker
 * output returned through the room; the processor changes it in place, and its output feeds the
 * room for later blocks. The level functions read such a signal window by window.
 */
#include "support/FeedbackLoop.h"

#include "support/BandPass.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>

namespace qvtest
{
namespace
{
} // namespace

std::vector<float> runFeedbackLoop (const std::vector<float>& programme, const FeedbackLoopSpec& spec,
                                    const std::function<void (float*, int)>& process)
{
    const std::size_t n = programme.size();
    const int delay = std::max (1, (int) std::lround (spec.delayMs * 0.001 * spec.sampleRate));
    // A block never exceeds the delay, so each return it reads was written by an earlier block. At
    // 48 kHz, 10 ms is 480 samples: a block size of 256 stands, 1024 is cut to 480.
    const int block = std::clamp (spec.blockSize, 1, delay);
    const std::size_t reflected = (std::size_t) delay + (std::size_t) std::max (0L, std::lround (spec.reflectionLateMs * 0.001 * spec.sampleRate));
    const auto noise = whiteNoise (n, std::pow (10.0, -70.0 / 20.0) * std::sqrt (3.0), 1234);
    BandPass room (spec.resonanceHz, spec.resonanceQ, spec.sampleRate);
    std::vector<float> speaker (n, 0.0f), mic ((size_t) block);
    std::vector<double> line ((size_t) delay, 0.0);   // what the room returns, `delay` samples late
    std::size_t linePos = 0;
    for (std::size_t start = 0; start < n; start += (std::size_t) block)
    {
        const int len = (int) std::min<std::size_t> ((std::size_t) block, n - start);
        for (int i = 0; i < len; ++i)
        {
            // The reflection comes back at least a whole block late: what it returns is already played.
            const std::size_t t = start + (size_t) i;
            const double wall = t >= reflected ? spec.reflectionGain * speaker[t - reflected] : 0.0;
            // The slot read here was filled `delay` samples ago; the second loop overwrites it
            // with this sample's own return, so reading must come first.
            mic[(size_t) i] = (float) (programme[t] + noise[t] + line[(linePos + (size_t) i) % (size_t) delay] + wall);
        }
        process (mic.data(), len);
        for (int i = 0; i < len; ++i)
        {
            // A NaN or infinity becomes silence, as it would otherwise stay in the band-pass state
            // and circulate for the rest of the run.
            const float out = std::isfinite (mic[(size_t) i]) ? mic[(size_t) i] : 0.0f;
            speaker[start + (size_t) i] = out;
            // The sample played now comes back `delay` samples later.
            line[(linePos + (size_t) i) % (size_t) delay] = spec.loopGain * room.run (std::clamp ((double) out, -1.0e6, 1.0e6));
        }
        linePos = (linePos + (size_t) len) % (size_t) delay;
    }
    return speaker;
}

std::vector<double> narrowbandLevelDb (const std::vector<float>& x, double hz, double sampleRate, double windowSec)
{
    BandPass band (hz, 30.0, sampleRate);
    const std::size_t window = std::max<std::size_t> (1, (std::size_t) (windowSec * sampleRate));
    std::vector<double> levels;
    double peak = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        peak = std::max (peak, std::abs (band.run (x[i])));
        // A short last window gives a level too: 1000 samples in windows of 480 give three levels.
        if ((i + 1) % window == 0 || i + 1 == x.size())
        {
            // The floor of 1e-12 makes silence read -240 dB, the value the several-frequency
            // version starts from.
            levels.push_back (20.0 * std::log10 (std::max (peak, 1e-12)));
            peak = 0.0;
        }
    }
    return levels;
}

std::vector<double> narrowbandLevelDb (const std::vector<float>& x, const std::vector<double>& hz, double sampleRate, double windowSec)
{
    std::vector<double> loudest;
    for (double f : hz)
    {
        const auto there = narrowbandLevelDb (x, f, sampleRate, windowSec);
        loudest.resize (there.size(), -240.0);
        for (std::size_t i = 0; i < there.size(); ++i)
            loudest[i] = std::max (loudest[i], there[i]);
    }
    return loudest;
}

void addFrequency (std::vector<double>& known, double hz)
{
    // Zero, negative and NaN frequencies are ignored. With 1000 known, 1004 is dropped and 1005 is
    // added.
    if (hz > 0.0 && std::none_of (known.begin(), known.end(), [hz] (double k) { return std::abs (k - hz) < 5.0; }))
        known.push_back (hz);
}

} // namespace qvtest
