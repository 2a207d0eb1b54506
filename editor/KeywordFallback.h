#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace tandel::persona
{

/** The local answer to an instruction when the language model cannot give one: fixed phrases
    in the words nudge or switch the track's own controls, and the persona says what it did.

    `planKeywordFallback` is pure: it reads the track's parameters through a small view and
    returns the writes in order and the reply; the editor (`keywordFallbackTweak`) applies
    them. Its steps, in order:
    1. nine phrase groups (warmth, bright, punch, width, depth, vocal, level, attack, release),
       each nudging its macro by 0.14 when its more-words match and its less-words do not (or
       the other way round), tested as plain text of the lower-cased words;
    2. pan: "hard left" / "hard right" / "pan left" / "pan right", the first that matches;
    3. the voice effect: megaphone or phone words switch the lo-fi voice on (and pick where),
       with an off word they switch it off;
    4. while nothing moved: high clutter calms the master's multiband, or a track's highs;
    5. while nothing moved: every control of `tandel::ixoReach` its words reach, in table
       order. Here a wording counts only as whole words (a blank before it, no letter or digit
       after it): "unmute" does not mention "mute", "chair" not "air", "frequency" not "eq",
       "human" not "hum". A direction word ("more", "less", "turn off", "bypass", ...) gives
       the direction when the row's own raise and lower words do not.
    The reply lists what moved ("more warmth  pan left  on: gentle gate"), or is empty when
    nothing did.

    Never throws; any thread. The phrase tables are constant. */

/** The parameters the planner reads. */
struct KeywordView
{
    /** The normalised value (0..1) of parameter `id`, or nothing when the track has none. */
    std::function<std::optional<float> (const juce::String& id)> valueOf;
    /** The processor is a master ("mode" above 0.5). */
    bool onMaster = false;
};

/** One write the editor makes, in plan order. */
struct KeywordWrite
{
    juce::String id;
    float value = 0.0f;        ///< normalised 0..1, or the choice index when `choiceIndex`
    bool choiceIndex = false;  ///< `value` is a choice's index (set as that choice)
    bool claim = false;        ///< the dial is claimed for the hand after the write
};

struct KeywordPlan
{
    std::vector<KeywordWrite> writes;
    juce::String reply;        ///< what was done, trimmed ("" when nothing matched)
    int applied = 0;           ///< the steps that acted
};

KeywordPlan planKeywordFallback (const juce::String& instruction, const KeywordView& view);

/** The sentence shown when nothing matched. */
constexpr const char* kDidNotCatch = "Ixo: didn't catch that. Try: more warmth / less bright / wider / telephone on the chorus";

/** A nudge of the normalised range, up or down. */
constexpr float kNudge = 0.14f;

/** True when one of the comma-separated `phrases` stands in `padded` (blank-padded text) as
    whole words: a blank before it, no letter or digit after it. Empty phrases never match. */
bool wholeWordsMatch (const juce::String& padded, const char* phrases);

} // namespace tandel::persona
