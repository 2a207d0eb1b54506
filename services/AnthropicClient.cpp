/*
 * Sends a user's mixing words to the Claude model and turns the reply into rulebook JSON that the
 * rulebook loader accepts. Both entry points refuse blank input, build a body with their own
 * prompt and post it through LanguageModelRoute. The replies share one continuation, which
 * extracts and checks the book, hides the key in errors and delivers the outcome. Refusals call
 * the callback directly, before the entry point returns, while replies reach it through
 * HttpClient::deliver.
 */
#include "services/AnthropicClient.h"

#include "services/HttpClient.h"
#include "services/LanguageModelRoute.h"

#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "rules/Rulebook.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace
{
    using tandel::LanguageModelRoute;

    constexpr LanguageModelRoute::Texts kTexts { AnthropicClient::kCannotReach, AnthropicClient::kKeyRejected,
                                                 AnthropicClient::kUnexpected, "Claude error (",
                                                 "). Try again in a moment." };

    LanguageModelRoute::Settings settings (bool useRelay, AnthropicClient::Timing timing)
    {
        LanguageModelRoute::Settings s;
        s.relayTimeoutMs = timing.relayTimeoutMs;
        s.directTimeoutMs = timing.directTimeoutMs;
        s.replyDeadlineMs = timing.replyDeadlineMs;
        s.useRelay = useRelay;
        return s;
    }

    juce::String utf8 (const std::string& s)
    {
        // Decoded explicitly because juce::String's plain char constructor is meant for ASCII, and
        // replies and messages may hold other characters.
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }

    void deliver (AnthropicClient::Callback callback, bool ok, juce::String text)
    {
        // The lambda is mutable so the text can be moved into the callback. An empty callback is
        // accepted and the outcome dropped.
        tandel::HttpClient::deliver ({}, false, [callback = std::move (callback), ok, text = std::move (text)]() mutable
        {
            if (callback)
                callback (ok, std::move (text));
        });
    }

    /** Reads the rulebook out of a reply on the HTTP worker and hands the outcome on. A peer's
        error message is shown as it came, but never the user's `key` in it (a proxy in front of
        the API may repeat the key it was given). */
    AnthropicClient::Posted readingRulebook (AnthropicClient::Callback callback, juce::String key)
    {
        // Good for one call only, since delivering moves the callback out.
        return [callback = std::move (callback), key = std::move (key)] (std::string reply, juce::String error) mutable
        {
            juce::String json;
            // Extraction runs only when the transport reported no error, so a transport message is
            // not overwritten. When extraction fails, it fills in the error itself.
            const bool ok = error.isEmpty() && AnthropicClient::extractRulebookJson (reply, json, error);
            // The key may be empty on the engineer route, where there is nothing to hide.
            if (! ok && key.isNotEmpty())
                error = error.replace (key, "(key hidden)");
            deliver (std::move (callback), ok, ok ? json : error);
        };
    }

    /** The members of every object in `doc` (nested at most JsonReader::kMaxDepth deep). */
    std::size_t membersIn (const tandel::Rulebook::Json& doc)
    {
        // Array elements are not counted themselves, only the members of objects inside them:
        // {"a":{"b":1},"c":[{"d":2}]} gives 2 + 1 + 1 = 4.
        std::size_t n = doc.is_object() ? doc.size() : 0;
        if (doc.is_structured())
            for (const auto& v : doc)
                n += membersIn (v);
        return n;
    }

    void postWith (const juce::String& apiKey, std::string body, bool useRelay, AnthropicClient::Timing timing,
                   AnthropicClient::Posted done)
    {
        auto plan = LanguageModelRoute::planFromConfig (body, apiKey.toStdString(), settings (useRelay, timing));
        LanguageModelRoute::post (std::move (plan), kTexts, [done = std::move (done)] (std::string reply, std::string error)
        {
            // The route reports errors as UTF-8 bytes, converted here for both entry points and
            // postToAnthropic.
            if (done)
                done (std::move (reply), utf8 (error));
        });
    }
}

//==============================================================================
void AnthropicClient::interpret (const juce::String& name, const juce::String& instructions,
                                 const juce::String& currentRulebookJson, Callback callback)
{
    const auto key = readApiKey();
    // Checked before the instructions, so a user lacking both is told about the key first. This
    // request is posted without the relay and needs the user's own key.
    if (key.isEmpty())
    {
        if (callback)
            callback (false, utf8 (kNoKey));
        return;
    }
    if (instructions.trim().isEmpty())
    {
        if (callback)
            callback (false, kNoInstructions);
        return;
    }
    // The key goes along twice: once to send the request, once so the continuation can blank it
    // out of an error text.
    postWith (key, buildRequestBody (name, instructions, currentRulebookJson), false, timing,
              readingRulebook (std::move (callback), key));
}

void AnthropicClient::interpretEngineer (const juce::String& engineerName, const juce::String& words,
                                         const juce::String& measuredNumbers, Callback callback)
{
    // Either text is enough; only when both are blank is there nothing to build a book from.
    if (words.trim().isEmpty() && measuredNumbers.trim().isEmpty())
    {
        if (callback)
            callback (false, kNothingToCapture);
        return;
    }
    // An empty key is not refused here, unlike in interpret, because this request is posted with
    // the relay enabled.
    const auto key = readApiKey();
    postWith (key, buildEngineerBody (engineerName, words, measuredNumbers), true, timing,
              readingRulebook (std::move (callback), key));
}

juce::String AnthropicClient::readApiKey()
{
    return utf8 (LanguageModelRoute::readApiKey());
}

void AnthropicClient::postToAnthropic (const juce::String& apiKey, std::string body, Posted done)
{
    // Uses a default Timing instead of the class's own, no relay, and hands over the raw reply
    // without extracting a rulebook.
    postWith (apiKey, std::move (body), false, {}, std::move (done));
}

//==============================================================================
std::string AnthropicClient::buildRequestBody (const juce::String& name, const juce::String& instructions,
                                               const juce::String& currentRulebookJson)
{
    juce::String user;
    // A current book turns the request into an edit. The model is asked for the full book because
    // the reply is taken as a complete rulebook, not merged into the old one.
    if (currentRulebookJson.trim().isNotEmpty())
        user << "Recipe name (keep \"name\" and \"engineer\" as): " << name
             << "\n\nHere is my CURRENT rulebook JSON:\n" << currentRulebookJson
             << "\n\nApply ONLY this change and return the FULL updated rulebook, keeping everything else exactly the same:\n"
             << instructions;
    else
        user << "Recipe name (use this as \"name\" and \"engineer\"): " << name << "\n\nMy mix instructions:\n" << instructions;
    // The same kMaxTokens later bounds how many members extractRulebookJson accepts, so changing
    // it moves both limits.
    return LanguageModelRoute::makeBody (kModel, rulebookWriterPrompt(), user.toStdString(), kMaxTokens);
}

std::string AnthropicClient::buildEngineerBody (const juce::String& engineerName, const juce::String& words,
                                                const juce::String& measuredNumbers)
{
    juce::String user;
    user << "Engineer name: " << engineerName << "\n\n";
    // A blank section is left out with its heading, so the model is not shown an empty one.
    if (words.trim().isNotEmpty())
        user << "How I mix, in my words:\n" << words.trim() << "\n\n";
    if (measuredNumbers.trim().isNotEmpty())
        user << "Measured numbers from one of my real mixes (use these to ground the tone, width and loudness):\n"
             << measuredNumbers.trim() << "\n\n";
    user << "Build my complete rulebook now.";
    return LanguageModelRoute::makeBody (kModel, styleCapturePrompt(), user.toStdString(), kMaxTokens);
}

//==============================================================================
bool AnthropicClient::extractRulebookJson (const std::string& replyText, juce::String& json, juce::String& error)
{
    // The reply is read in layers: the API's envelope, the model's text inside it, then that text
    // again as framework values. Each failure sets the error and returns false.
    nlohmann::json reply;
    std::string why;
    if (! tandel::JsonReader::parse (replyText, reply, why, { tandel::kJsonReplyMaxBytes }) || ! reply.is_object())
    {
        error = kUnexpected;
        return false;
    }
    // The API can answer with a well-formed error object. Its message is quoted when it is a
    // string; otherwise only the prefix is shown.
    if (const auto type = reply.find ("type"); type != reply.end() && type->is_string() && *type == "error")
    {
        std::string message;
        if (const auto e = reply.find ("error"); e != reply.end() && e->is_object())
            if (const auto m = e->find ("message"); m != e->end() && m->is_string())
                message = m->get<std::string>();
        error = "Claude error: " + utf8 (message);
        return false;
    }

    const auto texts = LanguageModelRoute::contentTexts (reply);
    if (texts.empty())
    {
        error = kNoRecipe;
        return false;
    }
    auto text = texts.front();
    // Models often wrap JSON in prose or a code fence, so the text is cut from the first '{' to
    // the last '}': 'Here: {"name":"X"} Enjoy' becomes '{"name":"X"}'. A stray brace in the prose
    // widens the cut, and the parse below then decides.
    const auto open = text.find ('{');
    const auto close = text.rfind ('}');
    if (open != std::string::npos && close != std::string::npos && open < close)
        text = text.substr (open, close - open + 1);

    // A book of more members than the reply may hold tokens is not the model's (each member
    // takes at least one): refused before the framework's values are built, whose objects
    // search their members once per member added (a megabyte of members took seconds on the
    // HTTP worker, which every request of the program shares).
    tandel::Rulebook::Json doc;
    if (! tandel::JsonReader::parse (text, doc, why, { tandel::kJsonReplyMaxBytes }) || ! doc.is_object()
        || membersIn (doc) > (std::size_t) kMaxTokens)
    {
        error = kNotValid;
        return false;
    }

    // The book as the framework writes it (its multi-line layout, up to 15 decimals), and only
    // when the rulebook loader takes it: a book it refuses would fail only when the user saves it.
    juce::var book;
    if (! tandel::JsonReader::parse (text, book, why, { tandel::kJsonReplyMaxBytes }) || ! book.isObject())
    {
        error = kNotValid;
        return false;
    }
    const auto written = tandel::files::jsonText (book, false, 15);
    try
    {
        // The loaded book is discarded; the call serves only to see whether the loader throws.
        // Catching everything keeps its exceptions out of the HTTP worker.
        tandel::Rulebook::fromString (written.toStdString(), {});
    }
    catch (...)
    {
        error = kNotValid;
        return false;
    }
    // Assigned only after every check has passed, so on failure the caller's json is left as it
    // was.
    json = written;
    return true;
}
