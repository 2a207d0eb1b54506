/*
 * Turns a parsed target object into checked numbers, and those into the tone and width offsets of
 * one tick. `readMatchTarget` validates each field on its own and reduces the five band energies
 * to a `Tilt`; `matchOffsets` compares that with a measured tilt and width; `slewToward` moves one
 * held value a step nearer its goal. No state is kept here, so the caller carries the current
 * offsets from tick to tick.
 */
#include "rules/MatchRules.h"

#include <algorithm>
#include <cmath>

namespace tandel::rules
{
namespace
{
/** A JSON number held by `v` (int, int64 or double), or false. */
bool numberOf (const juce::var& v, double& out)
{
    if (v.isInt() || v.isInt64() || v.isDouble())
    {
        out = (double) v;
        return true;
    }
    return false;
}

// Both bounds are accepted. On failure `out` keeps its old value, so a default set by the caller
// survives.
bool numberWithin (const juce::var& object, const char* key, double lo, double hi, double& out)
{
    double v = 0.0;
    if (! numberOf (object.getProperty (key, {}), v) || ! std::isfinite (v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}
} // namespace

bool isJsonObject (const juce::var& v) noexcept
{
    return v.isObject() && ! v.isArray() && v.getDynamicObject() != nullptr;
}

Tilt bandTilt (double sub, double low, double mid, double high, double air) noexcept
{
    // The 1e-9 puts a silent band at -180 dB; minus infinity would make the mean and the
    // differences non-finite. A common scale cancels: ten times the energy adds 20 dB to each
    // level and to the mean.
    const double lowDb = 20.0 * std::log10 (sub + low + 1e-9);
    const double midDb = 20.0 * std::log10 (mid + 1e-9);
    const double highDb = 20.0 * std::log10 (high + air + 1e-9);
    const double mean = (lowDb + midDb + highDb) / 3.0;
    return { lowDb - mean, midDb - mean, highDb - mean };
}

MatchTarget readMatchTarget (const juce::var& object)
{
    MatchTarget t;
    if (! isJsonObject (object))
        return t;

    double ts = 0.0;
    const auto tsValue = object.getProperty ("ts", {});
    // The bound lies below 2^63 (about 9.22e18), so the casts to 64 bits cannot overflow.
    if (numberOf (tsValue, ts) && std::isfinite (ts) && std::abs (ts) < 9.0e18)
    {
        const juce::int64 whole = tsValue;   // integers exactly; a fraction truncated
        t.ts = tsValue.isDouble() ? (std::int64_t) std::trunc (ts) : (std::int64_t) whole;
    }
    const auto enabled = object.getProperty ("enabled", {});
    t.enabled = enabled.isBool() && (bool) enabled;
    const auto name = object.getProperty ("name", {});
    if (name.isString())
        t.name = name.toString();

    // Missing numbers read 0 (the format's default); present ones must be in range.
    t.lufsOk = ! object.hasProperty ("lufs") || numberWithin (object, "lufs", -200.0, 50.0, t.lufs);
    t.widthOk = ! object.hasProperty ("width") || numberWithin (object, "width", 0.0, 1.0, t.width);
    if (! t.lufsOk)
        t.lufs = 0.0;
    if (! t.widthOk)
        t.width = 0.0;
    double crest = 0.0;
    if (numberWithin (object, "crest", 0.0, 200.0, crest))
        t.crest = crest;

    const auto bands = object.getProperty ("bands", {});
    if (isJsonObject (bands))
    {
        double e[5] {};
        const char* keys[5] { "sub", "low", "mid", "high", "air" };
        bool ok = true;
        // A missing band stays 0, but one present and invalid ends the loop and drops the whole
        // set.
        for (int i = 0; i < 5 && ok; ++i)
            ok = ! bands.hasProperty (keys[i]) || numberWithin (bands, keys[i], 0.0, kMaxBandEnergy, e[i]);
        if (ok)
        {
            t.bandsOk = true;
            t.tilt = bandTilt (e[0], e[1], e[2], e[3], e[4]);
        }
    }
    return t;
}

double measuredWidth (double midEnergy, double sideEnergy) noexcept
{
    if (! std::isfinite (midEnergy) || ! std::isfinite (sideEnergy) || midEnergy < 0.0 || sideEnergy < 0.0)
        return 0.0;
    // With mid 3 and side 1 this gives sqrt (1 / 4) = 0.5; the 1e-12 makes silence 0 instead of 0
    // / 0.
    return std::sqrt (sideEnergy / (midEnergy + sideEnergy + 1e-12));
}

MatchOffsets matchOffsets (const Tilt& target, double targetWidth, const Tilt& measured, double measuredWidthNow) noexcept
{
    const auto diff = [] (double a, double b, double lo, double hi, double rest)
    {
        const double d = a - b;
        // The finite test comes first because clamping lets a NaN through.
        return std::isfinite (d) ? std::clamp (d, lo, hi) : rest;
    };
    MatchOffsets o;
    o.high = diff (target.high, measured.high, -3.0, 3.0, 0.0);
    o.low = diff (target.low, measured.low, -3.0, 3.0, 0.0);
    o.mid = diff (target.mid, measured.mid, -3.0, 3.0, 0.0);
    // Target 0.5 against measured 0.4 gives 1.15; a gap of 0.2 gives 1.3, held to 1.25.
    const double w = (targetWidth - measuredWidthNow) * 1.5 + 1.0;
    o.width = std::isfinite (w) ? std::clamp (w, 0.85, 1.25) : 1.0;
    return o;
}

double slewToward (double current, double target, double step, double rest) noexcept
{
    if (! std::isfinite (current))
        current = rest;
    if (! std::isfinite (target))
        target = rest;
    // Returning the target itself prevents overshoot: from 0 to 0.4 by 0.15 goes 0.15, 0.30, 0.4.
    if (std::abs (target - current) <= step + 1e-4)   // sums of float steps still land on the target
        return target;
    return current + (target > current ? step : -step);
}

} // namespace tandel::rules
