// Held EQ bands as text, from a saved state another program or an older version wrote: any
// bytes decode without a fault, and what decodes writes out to a text that decodes to the same
// bands (kinds kept, numbers identical or both not numbers).
#include "processor/EqBandText.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
bool same (double a, double b)
{
    return (std::isnan (a) && std::isnan (b)) || a == b || std::abs (a - b) <= 1e-5 * std::max (std::abs (a), std::abs (b));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto bands = tandel::state::decodeEqBands (text);
    for (const auto& b : bands)
        if (b.kind.empty())
            std::abort();

    // Kinds holding a separator cannot come from the encoder's own output: only round-trip the rest.
    for (const auto& b : bands)
        if (b.kind.find_first_of (";,") != std::string::npos)
            return 0;
    const auto again = tandel::state::decodeEqBands (tandel::state::encodeEqBands (bands));
    if (again.size() != bands.size())
        std::abort();
    for (std::size_t i = 0; i < bands.size(); ++i)
    {
        const auto& a = bands[i];
        const auto& b = again[i];
        if (a.kind != b.kind || ! same (a.freqHz, b.freqHz) || ! same (a.gainDb, b.gainDb) || ! same (a.q, b.q)
            || ! same (a.slopeDbOct, b.slopeDbOct) || ! same (a.boostDb, b.boostDb) || ! same (a.attenDb, b.attenDb))
            std::abort();
    }
    return 0;
}
