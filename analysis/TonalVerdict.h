#pragma once

#include <juce_core/juce_core.h>

/** Whether the tonal shape of what a track heard suits the chosen genre. */
namespace tandel::tonal
{

/** A genre's ideal tilt over the low, mid and high regions, dB. */
struct Target
{
    float low = 1.0f;
    float mid = 0.5f;
    float high = -0.5f;
    const char* label = "Generic";   ///< the genre's display name (a constant)
};

/** How far the measured shape departs from the genre's, and the sentence that says so. */
struct Verdict
{
    bool valid = false;
    float lowDev = 0.0f;    ///< dB, after measured and target shapes are both centred on their means
    float midDev = 0.0f;
    float highDev = 0.0f;
    juce::String text;
    const char* label = "Generic";   ///< set even when not valid
};

/** The target of the first genre whose test holds on the lower-cased text (substring tests in
    a fixed order: "afro" before "dance", "dancehall" before "dance", ...); "Generic" otherwise.
    Pure; any thread. */
Target targetFor (const juce::String& genre);

/** Compares accumulated band energies (linear, any common scale) with the genre's tilt. Invalid
    with an empty text when fewer than 8 seconds were heard. The region of largest deviation
    (mid must beat low, high must beat both, strictly) names the fault; under 2 dB the shape is
    called balanced. Energies that are negative or not finite give an invalid verdict with an
    empty text (no region can be named). Pure; any thread. */
Verdict evaluate (float sub, float low, float mid, float high, float air, const juce::String& genre, double seconds);

} // namespace tandel::tonal
