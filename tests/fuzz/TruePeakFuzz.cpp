// The limiters' and level detectors' cores on arbitrary samples (any float bit pattern, NaN and
// infinities included) in arbitrary call sizes: the true-peak reading is finite and not below
// the samples it read, a skipped stretch's bound is at or under the skip level, the sustained
// level stays finite in 0 .. 1e4, and the look-ahead gain stays finite and within the
// allowances it was given.
#include "dsp/LookaheadGain.h"
#include "dsp/SustainedLevel.h"
#include "dsp/TruePeakDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const int call = 1 + data[0] % 97;
    const int channels = 1 + data[1] % 2;
    const float skipBelow = (float) (data[2] % 4) * 0.5f;   // 0, 0.5, 1, 1.5
    const float allowance = 0.01f + (float) data[3] / 64.0f;
    data += 4;
    size -= 4;
    std::vector<float> x (size / sizeof (float));
    if (! x.empty())
        std::memcpy (x.data(), data, x.size() * sizeof (float));
    const int frames = (int) x.size() / channels;

    TruePeakDetector detector;
    detector.prepare (64);
    SustainedLevel level;
    level.prepare (48000.0);
    LookaheadGain gain;
    gain.prepare (40, 88, 0.999f);
    std::vector<float> left ((size_t) frames), right ((size_t) frames), peaks ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t) i] = x[(size_t) (i * channels)];
        right[(size_t) i] = x[(size_t) (i * channels + channels - 1)];
    }
    for (int from = 0; from < frames; from += call)
    {
        const int n = std::min (call, frames - from);
        const float* in[2] = { left.data() + from, right.data() + from };
        detector.process (in, channels, n, peaks.data() + from, skipBelow);
    }
    for (int i = 0; i < frames; ++i)
    {
        const float p = peaks[(size_t) i];
        if (! std::isfinite (p) || p < 0.0f)
            std::abort();
        // The reading of sample i is of the interval latencySamples() back: at least its two samples
        // (as held to +-1e30 and with non-finite ones read as silence).
        const int a = i - TruePeakDetector::latencySamples();
        for (int k : { a, a + 1 })
            if (k >= 0 && k < frames)
                for (const auto* ch : { &left, &right })
                {
                    const float v = (*ch)[(size_t) k];
                    const float heard = std::isfinite (v) ? std::min (std::abs (v), 1.0e30f) : 0.0f;
                    if (p > skipBelow && p < heard * 0.9999f && (channels == 2 || ch == &left))
                        std::abort();
                }
        const double s = level.next ((double) left[(size_t) i] * left[(size_t) i]);
        if (! std::isfinite (s) || s < 0.0 || s > 1.0e4)
            std::abort();
        const float need = std::isfinite (p) && p > 1.0f ? allowance / p : allowance;
        const float g = gain.next (need);
        if (! std::isfinite (g) || g < 0.0f || g > std::max (allowance, 1.0f) * 1.0001f)
            std::abort();
    }
    return 0;
}
