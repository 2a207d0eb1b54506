#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace tandel::cal
{

/** The calibration's way to a guest's parameters: nine accessors bound to one guest, used by
    the learning run and the dialler (`textAt` tells a knob's scale without moving it, `steps`
    the values a switch takes). Parameter values are normalised 0..1; callers pass
    indices 0..count() − 1. Message thread, like the guest's own parameter calls. */
struct ParamAccess
{
    std::function<int()> count;                       ///< number of parameters
    std::function<juce::String (int)> name;           ///< a parameter's name, at most 48 characters
    std::function<float (int)> get;                   ///< normalised value
    std::function<void (int, float)> set;             ///< sets a value clamped to 0..1, notifying the host
    std::function<bool (int)> isContinuous;           ///< false for a switch of 16 steps or fewer
    std::function<void()> reset;                      ///< clears the guest's processing state
    std::function<juce::String (int)> text;           ///< current value text, with its unit label
    std::function<juce::String (int, float)> textAt;  ///< the text a normalised value would show, not applied
    std::function<int (int)> steps;                   ///< how many values a switch takes; 0 for a knob
};

/** Accessors bound to `guest`, which must outlive them. An index outside the guest's
    parameters reads as an empty name, 0 and continuous, and is ignored by `set`. */
ParamAccess makeParamAccess (juce::AudioProcessor& guest);

/** True for a parameter name that says it switches the whole guest on or off ("Bypass",
    "Active", "Enable", "Enabled", in any case, blanks around ignored). Plug-ins without a
    designated bypass parameter name theirs so. */
bool isBypassName (const juce::String& name);

/** The parameters never to sweep: the guest's designated bypass parameter and any whose name
    says bypass (isBypassName), in index order. */
std::vector<int> bypassParameters (juce::AudioProcessor& guest);

} // namespace tandel::cal
