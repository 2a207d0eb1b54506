// The instrument-name functions on arbitrary bytes (embedded NULs, broken UTF-8), and the pan
// rules reading the same name: every answer is one of the known names or empty, and the
// filing key of a known instrument is the instrument itself.
#include "analysis/InstrumentNames.h"
#include "rules/PanRules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace an = tandel::analysis;
    const std::string name ((const char*) data, size);

    const auto instrument = an::instrumentFromName (name);
    if (! instrument.empty()
        && std::find (an::kInstrumentNames.begin(), an::kInstrumentNames.end(), instrument) == an::kInstrumentNames.end())
        std::abort();
    const auto key = an::canonicalInstrument (name);
    if (! instrument.empty() && key != instrument)
        std::abort();
    (void) an::isVocalName (name);
    (void) an::isLeadVocalName (name);
    (void) an::isHarmonicBedInstrument (name);

    static const tandel::Rulebook book = tandel::Rulebook::fromString (
        R"({"stereo": {"pan_magnitude": {"guitar": 80, "unknown": 0.5}, "name_position": {"room": -0.3},
                       "side_hints": {"dbl": -1, "hi": 3}}})", "fuzz");
    const auto pan = tandel::rules::panRules (instrument, name, (std::int32_t) (size % 7), book, -1);
    if (! (pan.pan >= -1.0 && pan.pan <= 1.0))
        std::abort();
    return 0;
}
