#pragma once

#include "services/LanguageModelRoute.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

/** Asks a language model (model "claude-opus-4-8") to write rulebooks: `interpret` turns a
    user's typed or spoken mixing instructions into a new rulebook, or applies them as a change
    to the user's current one (the app's build-with-words flow); `interpretEngineer` captures a
    professional engineer's whole signature style from their own description and, when given,
    the measured numbers of one of their reference mixes (the rulebook builder and the engineer
    application pages).

    A call builds its request on the calling thread, sends it through LanguageModelRoute
    (`interpret` on the direct road only, `interpretEngineer` through the relay first), reads
    the reply on the HTTP worker and hands (ok, text) to the callback on the message thread:
    the rulebook as JSON in the framework's multi-line layout, or a sentence for the user. A
    book is handed over only when the rulebook loader takes it. Up to 8000 tokens take minutes
    to write and arrive whole: a road may take 45 s (relay) or 60 s (direct) to connect and
    then stay silent until the reply comes, at most 300 s after the start.

    Refusals found without the network (no key for `interpret`, nothing to say) call back at
    once on the calling thread. Every other outcome reaches the callback exactly once, on the
    message thread, unless the process shuts down with the request in flight.

    The object holds no state but its timing (fixed at construction; tests give shorter
    times) and no liveness flag: a callback that refers to a component must check that the
    component still exists. Entries on the message thread; the static helpers
    are pure and run on any thread. */
class AnthropicClient
{
public:
    using Callback = std::function<void (bool ok, juce::String text)>;

    static constexpr const char* kModel = "claude-opus-4-8";
    static constexpr int kMaxTokens = 8000;
    static constexpr int kRelayTimeoutMs = 45000;    ///< to connect to the relay
    static constexpr int kDirectTimeoutMs = 60000;   ///< to connect to the Messages API
    static constexpr int kReplyDeadlineMs = 300000;  ///< for the whole reply, from the start

    /** How long each road is given: the values above unless a test asks for shorter ones. */
    struct Timing
    {
        int relayTimeoutMs = kRelayTimeoutMs;
        int directTimeoutMs = kDirectTimeoutMs;
        int replyDeadlineMs = kReplyDeadlineMs;
    };

    AnthropicClient() = default;
    explicit AnthropicClient (Timing timingToUse) : timing (timingToUse) {}

    //==============================================================================
    /** A rulebook named `name` from `instructions`; with a current rulebook (its JSON text, not
        blank), that book with only this change applied. */
    void interpret (const juce::String& name, const juce::String& instructions, const juce::String& currentRulebookJson,
                    Callback callback);

    /** A complete rulebook of `engineerName`'s style from their `words` and the `measuredNumbers`
        of a reference mix (either may be empty, not both). */
    void interpretEngineer (const juce::String& engineerName, const juce::String& words, const juce::String& measuredNumbers,
                            Callback callback);

    //==============================================================================
    /** The user's key, "anthropic_api_key" of "config.json", trimmed; "" when missing. */
    static juce::String readApiKey();

    /** The request bodies (one JSON line each). */
    static std::string buildRequestBody (const juce::String& name, const juce::String& instructions,
                                         const juce::String& currentRulebookJson);
    static std::string buildEngineerBody (const juce::String& engineerName, const juce::String& words,
                                          const juce::String& measuredNumbers);

    /** Sends `body` to the Messages API with `apiKey`; `done (reply, error)` runs once on the
        HTTP worker (on the calling thread when nothing can be sent). */
    using Posted = std::function<void (std::string reply, juce::String error)>;
    static void postToAnthropic (const juce::String& apiKey, std::string body, Posted done);

    /** The rulebook in a reply of the Messages API: true with `json` set (the object of the
        first text element, from its first "{" to its last "}", written out again), false with
        `error` set when there is none or the rulebook loader would refuse it. */
    static bool extractRulebookJson (const std::string& replyText, juce::String& json, juce::String& error);

    //==============================================================================
    /** The system prompts of `interpret` (the rulebook writer) and of `interpretEngineer` (the
        style capture). Built once. */
    static const std::string& rulebookWriterPrompt();
    static const std::string& styleCapturePrompt();

    //==============================================================================
    // Messages, as the user sees them.
    static constexpr const char* kNoKey = tandel::LanguageModelRoute::kNoKey;
    static constexpr const char* kNoInstructions = "Type what you want changed first.";
    static constexpr const char* kNothingToCapture = "Describe your approach or drop a reference mix first.";
    static constexpr const char* kCannotReach = "Could not reach Claude. Check your internet connection.";
    static constexpr const char* kKeyRejected = "Claude rejected the key (check ~/.tandel/config.json).";
    static constexpr const char* kUnexpected = "Claude sent something unexpected. Try again.";
    static constexpr const char* kNotValid = "Claude's recipe wasn't valid. Try rephrasing.";
    static constexpr const char* kNoRecipe = "Claude returned no recipe. Try again.";

private:
    Timing timing;
};
