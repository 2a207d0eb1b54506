// The tone and dynamics arithmetic on arbitrary input: any JSON as a "plugin_jobs" section and
// its values, any bytes as an instrument name, any numbers (NaN, infinities, denormals) as
// shares, excesses, gains, ratios and warmth. Nothing throws or crashes; what reaches an engine
// or a knob text stays finite and within its range.

#include "tests/fuzz/FuzzBytes.h"
#include "rules/ToneRules.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using qvfuzz::numberAt;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tandel::rules;
    if (size < 2)
        return 0;
    const std::string text (reinterpret_cast<const char*> (data), size);
    const std::string name (text.substr (0, 1 + data[0] % 24));

    // A section from the bytes, and every value in it as a set text.
    const auto section = tandel::Rulebook::Json::parse (text, nullptr, false);
    if (! section.is_discarded())
    {
        if (const auto* entry = pluginJobsEntry (section, name); entry != nullptr && ! entry->is_object())
            std::abort();
        if (section.is_object())
            for (const auto& v : section)
                (void) pluginSetText (v);
    }

    const double a = numberAt (data, size, 1), b = numberAt (data, size, 9), c = numberAt (data, size, 17),
                 d = numberAt (data, size, 25), e = numberAt (data, size, 33);
    for (const double v : { a, b, c })
        for (int decimals = -1; decimals <= 7; decimals += 4)
            if (fixedText (v, decimals).empty())
                std::abort();

    if (const auto f = airFactor (name, a, b); f && ! (*f >= 0.0 && *f <= 1.0))
        std::abort();
    const double bright = brightnessDecided (a);
    if (! (bright >= 0.0 && bright <= 200.0))
        std::abort();
    const double cut = ringCutDb (a, b, c, d, e, a);
    if (! std::isfinite (cut) || cut < 0.0)
        std::abort();
    if (const auto g = ceilingCutDb (a, b, c, d); g && ! (*g <= 0.0 && ! std::isnan (*g)))
        std::abort();

    std::vector<EqBand> bands;
    for (std::size_t at = 1; at + 24 <= size && bands.size() < 24; at += 24)
    {
        EqBand band;
        const char* kinds[] = { "hpf", "cut", "air", "low", "pultec", "" };
        band.kind = kinds[data[at] % 6];
        band.freqHz = numberAt (data, size, at);
        band.gainDb = numberAt (data, size, at + 8);
        band.q = numberAt (data, size, at + 16);
        band.boostDb = a;
        band.attenDb = b;
        bands.push_back (band);
    }
    shiftForHighRegister (bands, a, b, c);
    (void) eqTargets (bands);
    const auto plan = eqGoalPlan (bands);
    for (const auto& [hz, db] : plan.moves)
        if (! std::isfinite (hz) || ! std::isfinite (db))
            std::abort();

    CompDecision comp;
    comp.active = (data[1] & 1) != 0;
    comp.ratio = a;
    comp.thresholdDb = b;
    comp.attackMs = c;
    comp.targetGrDb = d;
    const double punch = punchDecided (comp);
    if (! (punch >= 0.0 && punch <= 200.0))
        std::abort();
    applyPunch (comp, e, {});
    applyCaps (comp, {});
    (void) compTargets (comp);
    if (const auto held = giveBackFromReadings (a, b); held && ! (*held >= 0.0 && *held <= 12.0))
        std::abort();

    SatDecision sat;
    sat.tape = (data[1] & 2) != 0;
    coloursFromWarmth (sat, a);
    const double drive = warmthDrive (a);
    if (std::isnan (drive) || drive < 0.0)
        std::abort();
    const double warmth = warmthDecided (sat);
    if (! (warmth >= 40.0 && warmth <= 175.0))
        std::abort();
    (void) satGoalKey (sat, b);
    return 0;
}
