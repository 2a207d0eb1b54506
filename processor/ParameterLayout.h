#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>

/** The track processor's 89 parameters as one compile-time table.

    The identifiers are the contract with hosts (automation lanes, saved projects) and with the
    processor's own saved state: never rename or reorder an entry. The table is constexpr data
    (no static juce objects, so nothing depends on static-initialisation order or outlives the
    leak detector); `makeLayout` turns it into framework parameters. Any thread may read it. */
namespace tandel::params
{

/** How a parameter is built. */
enum class Kind
{
    toggle,   ///< juce::AudioParameterBool
    choice,   ///< juce::AudioParameterChoice over `choices`
    number,   ///< juce::AudioParameterFloat over [minValue, maxValue], `step`, `skew`
    amount    ///< a number 0..200 step 1, default 100: a percentage of what was decided
};

/** One row of the layout. */
struct Spec
{
    const char* id;
    const char* name;
    Kind kind;
    float minValue;
    float maxValue;
    float step;
    float skew;
    float defaultValue;                 ///< plain value; a choice's index; a toggle's 0 or 1
    const char* const* choices = nullptr;
    int numChoices = 0;
};

inline constexpr int kNumParameters = 89;
inline constexpr int kNumInstrumentChoices = 49;
inline constexpr int kNumQuietParams = 29;

/** The instrument choice texts of parameter "instrument", index order. */
extern const std::array<const char*, kNumInstrumentChoices> kInstrumentChoiceTexts;

/** The instrument label the decision tick uses for each choice index (same order). */
extern const std::array<const char*, kNumInstrumentChoices> kInstrumentLabels;

/** The controls whose effect can be inaudible on some tracks; index = position. Entry 19
    ("advSpatial") is the explanation key of the "spatial" control and names no parameter. */
extern const std::array<const char*, kNumQuietParams> kQuietParams;

/** The whole layout, host order. */
extern const std::array<Spec, kNumParameters> kSpecs;

/** Index of `id` in kQuietParams, or -1. */
int quietParamIndex (const juce::String& id) noexcept;

/** The row with that identifier, or null. */
const Spec* find (const juce::String& id) noexcept;

/** The choice texts of a row as a StringArray (empty for other kinds). */
juce::StringArray choiceTexts (const Spec& spec);

/** Builds the framework parameters, in table order. */
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

} // namespace tandel::params
