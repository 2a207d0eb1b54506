#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>

/** The reference match's arithmetic: what a target file says, the tilt of five band energies,
    how far the master's measured tone and width are from a target, and the slew that moves the
    offsets there. Pure functions of their arguments; never throw; any thread.

    A target file is written by other processes and programs (the match panel, the studio, the
    app shell, or anyone): every number read from it is checked before it is used. A negative
    band energy makes 20·log10 of a negative sum, a NaN, and a NaN offset never slews back (each
    comparison with it fails), so bands are taken only when all five read values are finite and
    within 0..kMaxBandEnergy. */
namespace tandel::rules
{

/** Largest band energy a target may carry (energies are shares 0..1 or raw sums). */
inline constexpr double kMaxBandEnergy = 1.0e6;
/** How long the master must have listened before the offsets act, seconds. */
inline constexpr double kMatchListenSeconds = 8.0;
/** How far each offset moves per tick, dB, and the width factor per tick. */
inline constexpr double kMatchSlewDb = 0.15;
inline constexpr double kMatchWidthSlew = 0.01;

/** Levels of three bands relative to their mean, dB. */
struct Tilt
{
    double low = 0.0, mid = 0.0, high = 0.0;
};

/** 20·log10 (sub + low + 1e-9), 20·log10 (mid + 1e-9), 20·log10 (high + air + 1e-9), each less
    their mean. Inputs are taken as they are: callers check them (`readMatchTarget`). */
Tilt bandTilt (double sub, double low, double mid, double high, double air) noexcept;

/** What one parse of the target file says. */
struct MatchTarget
{
    std::int64_t ts = 0;          ///< "ts" truncated; 0 when missing or not a finite number
    bool enabled = false;         ///< "enabled" is JSON true
    juce::String name;            ///< "name" when a string
    bool bandsOk = false;         ///< "bands" is an object whose five read energies are valid
    Tilt tilt;                    ///< the bands' tilt (bandsOk only)
    bool lufsOk = false, widthOk = false;
    double lufs = 0.0;            ///< "lufs" (missing: 0), finite and within -200..50
    double width = 0.0;           ///< "width" (missing: 0), finite and within 0..1
    double crest = std::numeric_limits<double>::quiet_NaN();   ///< "crest" when present and valid, else NaN
};

/** A JSON object (the framework's values count arrays as objects too). */
bool isJsonObject (const juce::var& v) noexcept;

/** Reads a parsed target object. A value out of its range or not finite makes its field not
    valid (bands: the whole set); a missing "lufs" or "width" reads 0 as the file format says. */
MatchTarget readMatchTarget (const juce::var& object);

/** Where the offsets head this tick. */
struct MatchOffsets
{
    double low = 0.0, mid = 0.0, high = 0.0;   ///< dB, each -3..+3
    double width = 1.0;                        ///< 0.85..1.25
};

/** sqrt (side / (mid + side + 1e-12)); 0 for non-finite or negative energies. */
double measuredWidth (double midEnergy, double sideEnergy) noexcept;

/** The target less the measured tilt, each clamped to -3..+3, and the width factor
    clamp ((targetWidth - measuredWidth) × 1.5 + 1, 0.85, 1.25). A non-finite difference gives
    no change (0 dB, factor 1). */
MatchOffsets matchOffsets (const Tilt& target, double targetWidth, const Tilt& measured, double measuredWidthNow) noexcept;

/** `current` moved to `target` when within `step` of it, else by exactly `step` toward it; a
    non-finite target heads to `rest`, a non-finite current starts from `rest`. */
double slewToward (double current, double target, double step, double rest) noexcept;

} // namespace tandel::rules
