#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

/** Turns what a user typed or said into parameter moves, by asking a language model (model
    "claude-haiku-4-5"): `interpret` for one track (the editor's instruction road),
    `interpretSession` for the whole roster at once (the mixer room's ask).

    A call builds its request on the calling thread from a system prompt (the track or the
    session prompt, each ending with the full reach block of `tandel::ixoReach`) and a short
    user message, sends it through the relay and then the direct road (LanguageModelRoute:
    30 s per road), reads the model's JSON answer on the HTTP worker and hands (ok, result) to
    the callback on the message thread: exactly once per call, or never when the process shuts
    down with the request in flight. Blank input is refused at once, on the calling thread,
    and sends nothing.

    Everything in a reply is outside input: it is read through the one JSON reader (capped at
    kJsonReplyMaxBytes, nested at most 64 deep) and every move is checked before the caller
    sees it: its parameter must be one the prompts teach (each of which is a parameter of the
    track processor; a test holds them together), an absolute value must be a finite number
    that fits a float, a track must be a roster number. A move that fails is dropped.

    The object holds no state but its timing (fixed at construction; tests give shorter
    times) and no liveness flag: the callback is kept alive until it has run, and a callback
    that refers to a component must check that the component still exists (a SafePointer).
    Threads: the entries on the message thread; the static helpers are
    pure and run on any thread. */
class PluginMicClient
{
public:
    /** One parameter move. */
    struct Move
    {
        juce::String param;       ///< a parameter identifier of the track processor; never empty
        juce::String direction;   ///< "up" or "down" for a relative move, as the model wrote it
        juce::String amount;      ///< "small", "medium" or "large" for a relative move, as written
        bool absolute = false;    ///< set `value` instead of nudging
        float value = 0.5f;       ///< the absolute value (finite); 0.5 when the move is relative
        juce::String track;       ///< the roster number (digits) in a session reply; else empty
    };

    /** An interpreted instruction. On failure: no moves, and the message for the user in
        `advice`. */
    struct Result
    {
        juce::Array<Move> moves;  ///< in reply order
        juce::String advice;      ///< the persona's one-line answer (trimmed), or the error text
    };

    using Callback = std::function<void (bool ok, Result result)>;

    static constexpr const char* kModel = "claude-haiku-4-5";
    static constexpr int kTrackMaxTokens = 512;
    static constexpr int kSessionMaxTokens = 1024;
    /** Per road: the connection time-out and the longest silence (the reply comes whole). */
    static constexpr int kRouteTimeoutMs = 30000;

    /** How long each road is given: the values above unless a test asks for shorter ones. */
    struct Timing
    {
        int routeTimeoutMs = kRouteTimeoutMs;
    };

    PluginMicClient() = default;
    explicit PluginMicClient (Timing timingToUse) : timing (timingToUse) {}

    //==============================================================================
    /** One track: `said` (the user's words), `trackType` ("unknown" when empty), the track's
        current values (a line the editor builds, may be empty) and whether the moves will be
        applied (`pro`) or only advised. */
    void interpret (const juce::String& said, const juce::String& trackType, const juce::String& currentValues,
                    bool pro, Callback callback);

    /** The whole session: `ask`, the roster `listing` (one line per track, "N. name - instrument")
        and the mode. Moves that name no roster number of the listing are dropped. */
    void interpretSession (const juce::String& ask, const juce::String& listing, bool pro, Callback callback);

    //==============================================================================
    /** The user's key, "anthropic_api_key" of "config.json", trimmed; "" when missing. */
    static juce::String readApiKey();

    /** The request bodies (one JSON line each). */
    static std::string buildBody (const juce::String& said, const juce::String& trackType,
                                  const juce::String& currentValues, bool pro);
    static std::string buildSessionBody (const juce::String& ask, const juce::String& listing, bool pro);
    static std::string makeBody (const std::string& systemText, const juce::String& userText, int maxTokens);

    /** Sends `body` by the relay, then directly with `apiKey`; `done (reply, error)` runs once on
        the HTTP worker (on the calling thread when nothing can be sent): the reply body, or an
        error text for the user ("" when the reply came). */
    using Posted = std::function<void (std::string reply, juce::String error)>;
    static void post (const juce::String& apiKey, std::string body, Posted done);

    /** The direct road alone. */
    static void postDirect (const juce::String& apiKey, std::string body, Posted done);

    /** Reads a reply of the Messages API: true when its text held a JSON object, with `result`
        filled (moves checked as the class note says); false with `error` set otherwise. */
    static bool parseReply (const std::string& replyText, Result& result, juce::String& error);

    /** Drops the moves whose track is not a roster number of `listing` (the numbers that begin
        its lines, "N."). */
    static void keepRosterMoves (Result& result, const juce::String& listing);

    //==============================================================================
    /** The track prompt followed by the full reach block. Built once. */
    static const std::string& systemPrompt();

    /** The session prompt followed by the full reach block. Built once. */
    static const std::string& sessionSystemPrompt();

    /** The full reach block: a heading line, then one line per row of `tandel::ixoReach`. Built
        once on first use (thread-safe) and kept for the life of the process. */
    static const std::string& fullReachBlock();

    /** Every parameter the prompts teach: the reach table's and the track prompt's list. A
        move naming anything else is dropped. */
    static const std::vector<std::string>& taughtParams();
    static bool isTaughtParam (const juce::String& param);
    static bool isTaughtParam (const std::string& param);

    /** The parameters the track prompt's list names, in its order. */
    static const std::vector<std::string>& trackPromptParams();

    //==============================================================================
    // Messages, as the user sees them.
    static constexpr const char* kBlankTrack = "Didn't catch that \xe2\x80\x94 try again";
    static constexpr const char* kBlankSession = "Didn't catch that - try again";
    static constexpr const char* kCannotReach = "Can't reach Claude \xe2\x80\x94 check internet.";
    static constexpr const char* kKeyRejected = "API key rejected \xe2\x80\x94 check ~/.tandel/config.json";
    static constexpr const char* kUnexpected = "Unexpected response from Claude.";
    static constexpr const char* kEmpty = "Empty response.";
    static constexpr const char* kNoText = "No text in response.";
    static constexpr const char* kNonJson = "Claude returned non-JSON.";

private:
    Timing timing;
};
