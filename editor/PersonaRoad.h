#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

namespace tandel::persona
{

/** The pure steps of one instruction to the persona on a track (the editor's
    `applySpokenTweak` runs them): which words take a move back or bring one back, whether the
    words ask an opinion, the context line the language model reads, what to do with its reply,
    where a move lands and how the reply names what moved.

    No state, no framework objects but texts and ranges; never throws. Any thread. */

//==============================================================================
/** Take-back and bring-back: `takeBack` when the lower-cased, trimmed words hold one of "undo",
    "go back", "revert", "as it was", "take it back" and none of "redo", "bring it back",
    "do it again"; `bringBack` the other way round; `none` for neither or both. */
enum class UndoWords
{
    none,
    takeBack,
    bringBack
};
UndoWords undoWordsOf (const juce::String& instruction);

/** The words ask an opinion ("should i", "do you think", ... anywhere; "should ", "is it ",
    "does it need" at the very start, blanks included; capitals do not matter). */
bool isQuestion (const juce::String& instruction);

//==============================================================================
/** What the context line reports of a track. Macros are normalised 0..1, empty when the track
    has no such parameter; levels dB. */
struct ContextFacts
{
    int breathsEased = 0;
    /** "macWarmth", "macBright", "macPunch", "macWidth", "macDepth", "macVocal", in that order. */
    std::array<std::optional<float>, 6> macros {};
    float outDb = -120.0f;
    float peakDb = -100.0f;
    float targetDb = -999.0f;        ///< -999 or below: no target
    bool loudnessSettled = false;    ///< the target is reported only once the loudness has settled
    float compGrDb = 0.0f;
    juce::String ears;               ///< the processor's buzz sentence
};

/** The macros' ids, in the context line's order. */
extern const std::array<const char*, 6> kContextMacros;

/** "Breaths eased so far: N. Warmth 50%, ... METER: out -14.2 dB[, target -14.0 dB], peak
    -3.1 dB, comp GR 2.5 dB. EARS: ...": a macro is its value times 100 cut to a whole number
    and "%", or "?"; every dB figure has one decimal (a figure that is no number reads -120.0). */
juce::String contextLine (const ContextFacts& facts);

//==============================================================================
/** What the road does with the language model's answer. */
enum class ReplyAction
{
    showAndSpeak,        ///< "Ixo: " + the reply, spoken; nothing applied
    wouldDoIt,           ///< a question answered with moves but no words
    yourCall,            ///< a question answered with neither
    applyMoves,          ///< the moves are applied
    keywordFallback,     ///< the local keyword table answers
    yourCallNoAnswer     ///< a question the model did not answer
};
ReplyAction replyActionFor (bool ok, bool question, bool replyEmpty, int moveCount);

constexpr const char* kThinking = "thinking...";
constexpr const char* kWouldDoIt = "Ixo: I would, yes - say the word and I will do it (undo works after).";
constexpr const char* kYourCall = "Ixo: your call - tell me to do it and I will.";
constexpr const char* kYourCallNoAnswer = "That one is your call - tell me to do it and I will, and you can say undo after.";
constexpr const char* kCouldNotReach = "Ixo: I understood you, but I could not reach that control from here. Say it another way, or move it yourself and I will follow.";

//==============================================================================
/** A relative move's step of the normalised range: 0.07 "small", 0.25 "large", else 0.14. */
float relativeStep (const juce::String& amount);

/** `current` moved by the step of `amount`, up when `direction` is "up" and down otherwise,
    clamped to 0..1. */
float relativeTarget (float current, const juce::String& direction, const juce::String& amount);

/** The nearest whole number, halves to the even one (2.5 -> 2, 3.5 -> 4); 0 for no number. */
int roundHalfToEven (float value);

/** The normalised value of an absolute move of `value` on parameter `paramId` whose plain
    range is `range`: on a choice, the index rounded halves-to-even; "trimPan" takes the value
    as normalised (the model is taught 0..1, 0.5 centre); any other takes it in the parameter's
    own units (dB, Hz, an amount), clamped to its range. Always within 0..1. */
float absoluteTarget (const juce::String& paramId, float value, const juce::NormalisableRange<float>& range, bool isChoice);

//==============================================================================
/** The word a reply uses for a parameter ("outTrim" -> "level", ...), or the id itself. */
juce::String friendlyName (const juce::String& paramId);

/** One move's label: the friendly name, with " up" or " down" for a relative move. */
juce::String moveLabel (const juce::String& paramId, bool absolute, const juce::String& direction);

/** "Ixo: " + reply, then "  [" + labels + "]" when there are labels. */
juce::String appliedReplyText (const juce::String& reply, const juce::StringArray& labels);

} // namespace tandel::persona
