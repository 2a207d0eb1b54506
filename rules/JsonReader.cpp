/*
 * Parses size- and depth-limited JSON, from text or from a file, into either of the JSON library's
 * value types or a framework value. A file is read whole and handed to the `parse` overload for
 * the wanted type. Each overload first refuses text that is too large or holds a NUL, then
 * replaces lone surrogate escapes, and last runs the library's event parser into a builder. The
 * caller's output is assigned only after the whole text has parsed, and `error` is cleared at that
 * point, so a failed parse leaves the output as it was.
 */
#include "rules/JsonReader.h"

#include "rules/DataFiles.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tandel
{

namespace
{
    /** Why the text may not be parsed at all ("" when it may). A NUL byte can never stand in
        JSON text, and the library's parser would take it for the end of the input. */
    std::string refusal (std::string_view text, const JsonReader::Limits& limits)
    {
        // The size is compared first, so an oversized text is turned away without being scanned.
        if (text.size() > limits.maxBytes)
            return "the text is larger than " + std::to_string (limits.maxBytes) + " bytes";
        if (text.find ('\0') != std::string_view::npos)
            return "the text holds a NUL byte";
        return {};
    }

    std::string tooDeep (int maxDepth)
    {
        return "the text nests deeper than " + std::to_string (maxDepth) + " levels";
    }

    /** The library's message without its "[json.exception...] " prefix. */
    std::string notJson (const std::exception& e)
    {
        std::string what = e.what();
        // `rfind` at position 0 is a "starts with" test. The cut falls just after the first "] ",
        // and a message of another form is kept whole.
        if (const auto close = what.find ("] "); what.rfind ("[json.exception", 0) == 0 && close != std::string::npos)
            what = what.substr (close + 2);
        return "the text is not JSON (" + what + ")";
    }

    const char* const kNotFinite = "a number is too large to keep";

    // Value of the four hex digits at `at`, or -1 when the text ends too early or one of them is
    // no hex digit. "00e9" builds up as 0, 0, 14, 14 * 16 + 9 = 233.
    int hex4 (std::string_view text, std::size_t at)
    {
        if (at + 4 > text.size())
            return -1;
        int v = 0;
        for (std::size_t i = at; i < at + 4; ++i)
        {
            const char c = text[i];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return -1;
            v = v * 16 + d;
        }
        return v;
    }

    /** The text with every escape of half a surrogate pair that stands alone ("\ud800" with no
        low half after it, or a low half with none before) written as U+FFFD, the replacement
        character; `storage` holds the copy when one is needed. The framework writes such an
        escape for a name whose bytes on disk are not UTF-8 text, and refusing the whole file
        for it would lose every setting the file holds. */
    std::string_view withLoneSurrogatesReplaced (std::string_view text, std::string& storage)
    {
        // Positions of the first hex digit of each escape to replace; the text is copied only if
        // there are some.
        std::vector<std::size_t> lone;
        for (std::size_t i = 0; i + 1 < text.size();)
        {
            if (text[i] != '\\')
            {
                ++i;
                continue;
            }
            if (text[i + 1] != 'u')
            {
                // Both characters are stepped over together, so in an escaped backslash followed
                // by "ud800" the second backslash is not taken for the start of an escape.
                i += 2;
                continue;
            }
            const int v = hex4 (text, i + 2);
            if (v >= 0xD800 && v <= 0xDBFF)
            {
                // The escape fills i to i + 5, so its partner's backslash, 'u' and digits start at
                // i + 6, i + 7 and i + 8. A full pair is skipped as twelve characters.
                const bool lowFollows = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u'
                                        && hex4 (text, i + 8) >= 0xDC00 && hex4 (text, i + 8) <= 0xDFFF;
                if (lowFollows)
                {
                    i += 12;
                    continue;
                }
                lone.push_back (i + 2);
            }
            else if (v >= 0xDC00 && v <= 0xDFFF)
            {
                lone.push_back (i + 2);
            }
            // A malformed escape, where `hex4` gave -1, also comes here unchanged and is left for
            // the parser to refuse.
            i += 6;
        }
        if (lone.empty())
            return text;
        storage.assign (text.data(), text.size());
        // Four characters replace four, so the positions collected earlier stay valid through the
        // loop.
        for (const auto at : lone)
            storage.replace (at, 4, "fffd");
        return storage;
    }

    template <typename JsonT>
    bool parseDocument (std::string_view text, JsonT& out, std::string& error, JsonReader::Limits limits)
    {
        if (auto why = refusal (text, limits); ! why.empty())
        {
            error = std::move (why);
            return false;
        }
        // The view may point into this string afterwards, so it has to live until the parser is
        // done.
        std::string mended;
        text = withLoneSurrogatesReplaced (text, mended);
        JsonReader::DocumentBuilder<JsonT> builder ((std::size_t) std::max (0, limits.maxDepth));
        try
        {
            // The two flags make the parser strict about text after the value, which is refused,
            // and make comments an error.
            if (! JsonT::sax_parse (text.data(), text.data() + text.size(), &builder,
                                    nlohmann::json::input_format_t::json, true, false))
            {
                error = "the text is not JSON";
                return false;
            }
        }
        catch (const nlohmann::json::exception& e)
        {
            // These are the library's exception ids. Two get a wording of their own here; the
            // others keep the library's message.
            if (e.id == 112)
                error = tooDeep (limits.maxDepth);
            else if (e.id == 406)   // the parser's own "number overflow"
                error = kNotFinite;
            else
                error = notJson (e);
            return false;
        }
        out = std::move (builder.result);
        error.clear();
        return true;
    }

    //==============================================================================
    /** Builds a framework value from the library's parser events, refusing nesting deeper than
        the limit and member names the framework cannot hold. */
    class VarBuilder
    {
    public:
        // A negative depth becomes 0, which refuses every object and array but still lets a lone
        // number, string or literal through.
        explicit VarBuilder (int depth) : maxDepth ((std::size_t) std::max (0, depth)) {}

        juce::var result;
        // Set when an event handler stops the parse by returning false; `parse` reads its error
        // message from here.
        std::string refusal;

        bool null() { return add (juce::var()); }
        bool boolean (bool v) { return add (juce::var (v)); }
        bool number_integer (std::int64_t v)
        {
            // The smallest type that holds the number is chosen, so ordinary values arrive as the
            // framework's int.
            if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                return add (juce::var ((int) v));
            return add (juce::var ((juce::int64) v));
        }
        bool number_unsigned (std::uint64_t v)
        {
            if (v <= (std::uint64_t) std::numeric_limits<int>::max())
                return add (juce::var ((int) v));
            if (v <= (std::uint64_t) std::numeric_limits<juce::int64>::max())
                return add (juce::var ((juce::int64) v));
            // Above the signed 64-bit range only a double is left, which keeps about 16
            // significant digits: 9223372036854775807 is still exact, larger values may be
            // rounded.
            return add (juce::var ((double) v));
        }
        bool number_float (double v, const std::string&)
        {
            // An overflow such as 1e999 is normally reported by the parser through `parse_error`;
            // both routes give the same message.
            if (! std::isfinite (v))
                return refuse (kNotFinite);
            return add (juce::var (v));
        }
        bool string (std::string& v) { return add (juce::var (juce::String::fromUTF8 (v.data(), (int) v.size()))); }
        // Part of the event interface the parser requires; JSON text has no binary values.
        bool binary (nlohmann::json::binary_t&) { return refuse ("the text holds binary data"); }

        bool start_object (std::size_t)
        {
            // Checked before the push, with `frames` holding the containers now open. With a limit
            // of 2, "[[1]]" passes and the third bracket of "[[[1]]]" is refused.
            if (frames.size() >= maxDepth)
                return refuse (tooDeep ((int) maxDepth));
            frames.push_back ({ juce::var (new juce::DynamicObject()), {}, true });
            return true;
        }
        bool start_array (std::size_t)
        {
            if (frames.size() >= maxDepth)
                return refuse (tooDeep ((int) maxDepth));
            frames.push_back ({ juce::var (juce::Array<juce::var>()), {}, false });
            return true;
        }
        bool key (std::string& k)
        {
            // Kept in the object's own frame until its value is complete, so the keys of a nested
            // object cannot overwrite it.
            frames.back().key = juce::String::fromUTF8 (k.data(), (int) k.size());
            if (frames.back().key.isEmpty())
                return refuse ("an object member has no name");
            return true;
        }
        bool end_object() { return close(); }
        bool end_array() { return close(); }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception& e)
        {
            return refuse (e.id == 406 ? kNotFinite : notJson (e));
        }

    private:
        struct Frame
        {
            juce::var container;
            juce::String key;
            bool object;
        };
        // The limit and the stack of open containers, innermost last. A container joins its parent
        // only when it closes.
        const std::size_t maxDepth;
        std::vector<Frame> frames;

        bool refuse (std::string why)
        {
            refusal = std::move (why);
            return false;
        }

        bool close()
        {
            // The value is taken out and its frame popped before `add` runs, because `add` puts it
            // into whatever frame is then on top, which must be the parent.
            auto value = std::move (frames.back().container);
            frames.pop_back();
            return add (std::move (value));
        }

        bool add (juce::var v)
        {
            // With no container open, this is the root value of the document.
            if (frames.empty())
            {
                result = std::move (v);
                return true;
            }
            auto& top = frames.back();
            // Setting a property replaces an earlier one of the same name, so {"a":1,"a":2} ends
            // with 2.
            if (top.object)
                top.container.getDynamicObject()->setProperty (juce::Identifier (top.key), std::move (v));
            else
                top.container.getArray()->add (std::move (v));
            return true;
        }
    };

    template <typename Out>
    bool parseFileInto (const juce::File& file, Out& out, std::string& error, JsonReader::Limits limits, FileStamp* stamp)
    {
        // The byte limit is given to the read as well as to the parse, so it already applies when
        // the file is loaded. The type of `out` selects the `parse` overload.
        std::string text;
        if (! files::readRegularFile (file, text, error, limits.maxBytes, stamp))
            return false;
        return JsonReader::parse (text, out, error, limits);
    }
}

//==============================================================================
bool JsonReader::parse (std::string_view text, nlohmann::json& out, std::string& error, Limits limits)
{
    return parseDocument (text, out, error, limits);
}

bool JsonReader::parse (std::string_view text, nlohmann::ordered_json& out, std::string& error, Limits limits)
{
    return parseDocument (text, out, error, limits);
}

// Takes the same steps as `parseDocument`, but the builder records parse errors as text instead of
// throwing them.
bool JsonReader::parse (std::string_view text, juce::var& out, std::string& error, Limits limits)
{
    if (auto why = refusal (text, limits); ! why.empty())
    {
        error = std::move (why);
        return false;
    }
    std::string mended;
    text = withLoneSurrogatesReplaced (text, mended);
    VarBuilder builder (limits.maxDepth);
    bool ok = false;
    try
    {
        ok = nlohmann::json::sax_parse (text.data(), text.data() + text.size(), &builder,
                                        nlohmann::json::input_format_t::json, true, false);
    }
    catch (const std::exception& e)   // the parser's own errors reach parse_error; this is memory
    {
        builder.refusal = notJson (e);
    }
    if (! ok)
    {
        // The fallback covers a parse that stopped without the builder giving a reason.
        error = builder.refusal.empty() ? "the text is not JSON" : builder.refusal;
        return false;
    }
    out = std::move (builder.result);
    error.clear();
    return true;
}

// A failure gives a void value, and so does the valid text "null"; a caller that must tell them
// apart needs `parse`.
juce::var JsonReader::toVar (std::string_view text, Limits limits)
{
    juce::var v;
    std::string error;
    return parse (text, v, error, limits) ? v : juce::var();
}

bool JsonReader::parseFile (const juce::File& file, nlohmann::json& out, std::string& error, Limits limits, FileStamp* stamp)
{
    return parseFileInto (file, out, error, limits, stamp);
}

bool JsonReader::parseFile (const juce::File& file, nlohmann::ordered_json& out, std::string& error, Limits limits,
                            FileStamp* stamp)
{
    return parseFileInto (file, out, error, limits, stamp);
}

bool JsonReader::parseFile (const juce::File& file, juce::var& out, std::string& error, Limits limits, FileStamp* stamp)
{
    return parseFileInto (file, out, error, limits, stamp);
}

// The reason for a failure is dropped here, and as with `toVar` a void result may also be a file
// that holds just "null".
juce::var JsonReader::varFromFile (const juce::File& file, Limits limits)
{
    juce::var v;
    std::string error;
    return parseFile (file, v, error, limits) ? v : juce::var();
}

} // namespace tandel
