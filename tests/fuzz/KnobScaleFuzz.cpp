// A guest knob's scale read from value texts a plug-in wrote (any bytes, split into the texts at
// its two ends and its middle, and its name): reading never faults, a logarithmic scale has
// finite ends at least ten apart, and every position maps to a finite normalised value in 0..1
// that never falls as the position rises, and back to a position in 0..1.
#include "rack/KnobScale.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Texts separated by NUL bytes: low end, middle, high end, name; a missing one is empty.
    std::vector<std::string> parts (4);
    size_t part = 0;
    for (size_t i = 0; i < size && part < parts.size(); ++i)
    {
        if (data[i] == 0)
            ++part;
        else
            parts[part] += (char) data[i];
    }
    float probe = 0.0f;
    if (size >= sizeof (float))
        std::memcpy (&probe, data + size - sizeof (float), sizeof (float));

    tandel::cal::ParamAccess access;
    access.isContinuous = [] (int) { return true; };
    access.name = [&parts] (int) { return juce::String::fromUTF8 (parts[3].data(), (int) parts[3].size()); };
    access.textAt = [&parts] (int, float v)
    {
        const auto& t = v <= 0.0f ? parts[0] : v >= 1.0f ? parts[2] : parts[1];
        return juce::String::fromUTF8 (t.data(), (int) t.size());
    };

    const auto scale = tandel::cal::scaleOf (access, 0);
    if (scale.logarithmic && ! (std::isfinite (scale.lo) && std::isfinite (scale.hi) && scale.lo > 0.0 && scale.hi >= 10.0 * scale.lo))
        std::abort();

    float last = -1.0f;
    for (int k = 0; k <= 64; ++k)
    {
        const float v = scale.valueAt (k / 64.0);
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f || v + 1e-6f < last)
            std::abort();
        last = v;
        const double p = scale.positionOf (v);
        if (! std::isfinite (p) || p < 0.0 || p > 1.0)
            std::abort();
    }
    for (double odd : { (double) probe, -1.0, 2.0, std::nan (""), 1e308, -1e308 })
    {
        const float v = scale.valueAt (odd);
        const double p = scale.positionOf ((float) odd);
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f || ! std::isfinite (p) || p < 0.0 || p > 1.0)
            std::abort();
    }
    return 0;
}
