#include "services/PluginMicClient.h"

#include "services/HttpClient.h"
#include "services/LanguageModelRoute.h"

#include "rules/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <set>
#include <utility>

namespace
{
    using tandel::LanguageModelRoute;
    using Json = nlohmann::json;

    /** A track number has at most this many digits (it must fit an int). */
    constexpr std::size_t kMaxTrackDigits = 9;

    LanguageModelRoute::Settings settings (bool useRelay, PluginMicClient::Timing timing)
    {
        LanguageModelRoute::Settings s;
        s.relayTimeoutMs = timing.routeTimeoutMs;
        s.directTimeoutMs = timing.routeTimeoutMs;
        s.promptCachingBeta = true;
        s.useRelay = useRelay;
        return s;
    }

    juce::String utf8 (const std::string& s)
    {
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }

    constexpr LanguageModelRoute::Texts kTexts { PluginMicClient::kCannotReach, PluginMicClient::kKeyRejected,
                                                 PluginMicClient::kUnexpected, "Claude error (", ")" };

    void postWith (const juce::String& apiKey, std::string body, bool useRelay, PluginMicClient::Timing timing,
                   PluginMicClient::Posted done)
    {
        auto plan = LanguageModelRoute::planFromConfig (body, apiKey.toStdString(), settings (useRelay, timing));
        LanguageModelRoute::post (std::move (plan), kTexts, [done = std::move (done)] (std::string reply, std::string error)
        {
            if (done)
                done (std::move (reply), utf8 (error));
        });
    }

    //==============================================================================
    /** A string without NUL characters (an escaped \u0000 cannot cut a name short later). */
    bool isText (const Json& v)
    {
        return v.is_string() && v.get_ref<const std::string&>().find ('\0') == std::string::npos;
    }

    std::string textOr (const Json& object, const char* key, std::string fallback = {})
    {
        const auto it = object.find (key);
        return it != object.end() && isText (*it) ? it->get<std::string>() : fallback;
    }

    bool isWholeNumberText (const std::string& s)
    {
        return ! s.empty() && s.size() <= kMaxTrackDigits
            && std::all_of (s.begin(), s.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }

    /** "absolute" as a flag: true, a number other than 0, or the text "true" or "1". */
    bool flagOf (const Json& v)
    {
        if (v.is_boolean())
            return v.get<bool>();
        if (v.is_number())
            return v.get<double>() != 0.0;
        if (isText (v))
        {
            const auto t = juce::String (utf8 (v.get<std::string>())).trim().toLowerCase();
            return t == "true" || t == "1";
        }
        return false;
    }

    /** A number that fits a float, from a JSON number, a flag, or a text holding nothing but a
        JSON number. False for anything else, for values beyond a float's range and for -0 made
        from nothing. */
    bool floatOf (const Json& v, float& out)
    {
        double d = 0.0;
        if (v.is_boolean())
            d = v.get<bool>() ? 1.0 : 0.0;
        else if (v.is_number())
            d = v.get<double>();
        else if (isText (v))
        {
            Json parsed;
            std::string why;
            if (! tandel::JsonReader::parse (v.get_ref<const std::string&>(), parsed, why, { 64, 1 }) || ! parsed.is_number())
                return false;
            d = parsed.get<double>();
        }
        else
            return false;
        if (! std::isfinite (d) || std::abs (d) > (double) FLT_MAX)
            return false;
        out = (float) d;
        return true;
    }

    /** The roster number of a move: "" when absent, digits when given as digits or as a whole
        number; false when it is anything else. */
    bool trackOf (const Json& move, std::string& out)
    {
        out.clear();
        const auto it = move.find ("track");
        if (it == move.end() || it->is_null())
            return true;
        if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))
            out = std::to_string (it->get<std::uint64_t>());
        else if (isText (*it))
            out = LanguageModelRoute::trim (it->get<std::string>());
        else
            return false;
        return out.empty() || isWholeNumberText (out);
    }

    /** One move of a reply, checked; false to drop it. */
    bool readMove (const Json& m, PluginMicClient::Move& move)
    {
        if (! m.is_object())
            return false;
        const auto param = LanguageModelRoute::trim (textOr (m, "param"));
        if (param.empty() || ! PluginMicClient::isTaughtParam (param))
            return false;
        std::string track;
        if (! trackOf (m, track))
            return false;

        move.param = utf8 (param);
        move.direction = utf8 (textOr (m, "direction"));
        move.amount = utf8 (textOr (m, "amount"));
        move.track = utf8 (track);
        const auto absolute = m.find ("absolute");
        move.absolute = absolute != m.end() && flagOf (*absolute);
        move.value = 0.5f;
        if (move.absolute)
        {
            const auto value = m.find ("value");
            move.value = 0.0f;   // an absolute move without a value sets 0
            if (value != m.end() && ! value->is_null() && ! floatOf (*value, move.value))
                return false;
        }
        return true;
    }

    /** The text inside a fenced code block (three backticks, an optional language word, a line
        break, the text, three backticks), or the text itself when it is not fenced. A fence
        without a line break or without its closing backticks keeps what follows the opening. */
    std::string unfenced (std::string text)
    {
        if (text.rfind ("```", 0) != 0)
            return text;
        const auto lineEnd = text.find ('\n');
        auto inner = lineEnd == std::string::npos ? text.substr (3) : text.substr (lineEnd + 1);
        if (const auto close = inner.rfind ("```"); close != std::string::npos)
            inner.resize (close);
        return LanguageModelRoute::trim (std::move (inner));
    }

    /** Hands (ok, result) to the callback on the message thread. */
    void deliver (PluginMicClient::Callback callback, bool ok, PluginMicClient::Result result)
    {
        // Handed over, not copied: a large reply costs the message thread nothing but the call.
        tandel::HttpClient::deliver ({}, false, [callback = std::move (callback), ok, result = std::move (result)]() mutable
        {
            if (callback)
                callback (ok, std::move (result));
        });
    }

    /** Posts `body` and reads the reply on the HTTP worker; with a `listing` (UTF-8), keeps only
        the moves on its tracks. The listing travels as its own bytes, not as a copy of the
        caller's string: a copy would share the caller's buffer with the worker through a
        reference count that the race checker cannot see (the framework is built without it). */
    void ask (std::string body, bool session, std::string listing, PluginMicClient::Timing timing,
              PluginMicClient::Callback callback)
    {
        postWith (PluginMicClient::readApiKey(), std::move (body), true, timing,
                  [session, listing = std::move (listing), callback = std::move (callback)]
                  (std::string reply, juce::String error) mutable
        {
            PluginMicClient::Result result;
            bool ok = false;
            if (error.isNotEmpty())
                result.advice = error;
            else
            {
                ok = PluginMicClient::parseReply (reply, result, error);
                if (! ok)
                {
                    result.moves.clear();
                    result.advice = error;
                }
                else if (session)
                    PluginMicClient::keepRosterMoves (result, utf8 (listing));
            }
            deliver (std::move (callback), ok, std::move (result));
        });
    }
}

//==============================================================================
void PluginMicClient::interpret (const juce::String& said, const juce::String& trackType, const juce::String& currentValues,
                                 bool pro, Callback callback)
{
    if (said.trim().isEmpty())
    {
        Result result;
        result.advice = utf8 (kBlankTrack);
        if (callback)
            callback (false, result);
        return;
    }
    ask (buildBody (said, trackType, currentValues, pro), false, {}, timing, std::move (callback));
}

void PluginMicClient::interpretSession (const juce::String& askText, const juce::String& listing, bool pro, Callback callback)
{
    if (askText.trim().isEmpty())
    {
        Result result;
        result.advice = kBlankSession;
        if (callback)
            callback (false, result);
        return;
    }
    ask (buildSessionBody (askText, listing, pro), true, listing.toStdString(), timing, std::move (callback));
}

juce::String PluginMicClient::readApiKey()
{
    return utf8 (LanguageModelRoute::readApiKey());
}

//==============================================================================
std::string PluginMicClient::makeBody (const std::string& systemText, const juce::String& userText, int maxTokens)
{
    return LanguageModelRoute::makeBody (kModel, systemText, userText.toStdString(), maxTokens);
}

std::string PluginMicClient::buildBody (const juce::String& said, const juce::String& trackType,
                                        const juce::String& currentValues, bool pro)
{
    juce::String user;
    user << "Track type: " << (trackType.isEmpty() ? juce::String ("unknown") : trackType) << "\n";
    if (currentValues.isNotEmpty())
        user << "Current values: " << currentValues << "\n";
    user << "Mode: " << (pro ? juce::String ("Pro (apply moves directly)")
                             : utf8 ("Easy (advice only \xe2\x80\x94 tell the user which knob to turn)"))
         << "\n\n";
    user << "What the user said: \"" << said.trim() << "\"";
    return makeBody (systemPrompt(), user, kTrackMaxTokens);
}

std::string PluginMicClient::buildSessionBody (const juce::String& askText, const juce::String& listing, bool pro)
{
    juce::String user;
    user << "The session:\n" << listing << "\n"
         << (pro ? "Mode: PRO (apply the moves)\n" : "Mode: EASY (advise only)\n")
         << "The ask: \"" << askText << "\"";
    return makeBody (sessionSystemPrompt(), user, kSessionMaxTokens);
}

//==============================================================================
void PluginMicClient::post (const juce::String& apiKey, std::string body, Posted done)
{
    postWith (apiKey, std::move (body), true, {}, std::move (done));
}

void PluginMicClient::postDirect (const juce::String& apiKey, std::string body, Posted done)
{
    postWith (apiKey, std::move (body), false, {}, std::move (done));
}

//==============================================================================
bool PluginMicClient::parseReply (const std::string& replyText, Result& result, juce::String& error)
{
    result = {};
    Json reply;
    std::string why;
    if (! tandel::JsonReader::parse (replyText, reply, why, { tandel::kJsonReplyMaxBytes }) || ! reply.is_object())
    {
        error = kUnexpected;
        return false;
    }
    const auto content = reply.find ("content");
    if (content == reply.end() || ! content->is_array() || content->empty())
    {
        error = kEmpty;
        return false;
    }
    const auto texts = LanguageModelRoute::contentTexts (reply);
    if (texts.empty())
    {
        error = kNoText;
        return false;
    }

    Json answer;
    if (! tandel::JsonReader::parse (unfenced (texts.back()), answer, why, { tandel::kJsonReplyMaxBytes }) || ! answer.is_object())
    {
        error = kNonJson;
        return false;
    }

    result.advice = utf8 (textOr (answer, "advice")).trim();
    const auto moves = answer.find ("moves");
    if (moves != answer.end() && moves->is_array())
    {
        result.moves.ensureStorageAllocated ((int) std::min<std::size_t> (moves->size(), 4096));
        for (const auto& m : *moves)
        {
            Move move;
            if (readMove (m, move))
                result.moves.add (std::move (move));
        }
    }
    return true;
}

void PluginMicClient::keepRosterMoves (Result& result, const juce::String& listing)
{
    std::set<long long> roster;
    for (const auto& line : juce::StringArray::fromLines (listing))
    {
        const auto t = line.trimStart();
        const auto digits = t.initialSectionContainingOnly ("0123456789");
        if (digits.isNotEmpty() && digits.length() <= (int) kMaxTrackDigits && t.substring (digits.length()).startsWith ("."))
            roster.insert (digits.getLargeIntValue());
    }
    juce::Array<Move> kept;
    for (const auto& m : result.moves)
        if (m.track.isNotEmpty() && roster.count (m.track.getLargeIntValue()) > 0)
            kept.add (m);
    result.moves = std::move (kept);
}
