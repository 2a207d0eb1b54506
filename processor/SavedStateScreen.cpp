#include "processor/SavedStateScreen.h"

#include <cstring>
#include <initializer_list>

namespace tandel::state
{
namespace
{
constexpr std::uint32_t kBinaryXmlMagic = 0x21324356;

std::uint32_t littleEndian32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/** Identifier characters of the writer's tag and attribute names (a subset of the reader's). */
bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

/** Walks the text with the grammar of the framework's XML writer, which is all the processor
    ever hands it. Being strict keeps the walk in step with the framework's reader: where that
    reader would recover from junk differently (skip to a far ';' for an unknown entity, end an
    element at a stray character and read what follows as its siblings), this walk refuses. */
class Walker
{
public:
    Walker (const char* text, std::size_t length, const ScreenLimits& limits)
        : t (text), n (length), limits_ (limits) {}

    Screen run()
    {
        while (i < n)
        {
            if (t[i] != '<')
            {
                if (const auto verdict = textRun ('<'); verdict != Screen::ok)
                    return verdict;
                continue;
            }
            const char next = i + 1 < n ? t[i + 1] : '\0';
            Screen verdict = Screen::ok;
            if (next == '!')
                return Screen::declaration;
            if (next == '?')
                verdict = instruction();
            else if (next == '/')
                verdict = closingTag();
            else
                verdict = openingTag();
            if (verdict != Screen::ok)
                return verdict;
        }
        return depth == 0 && elements > 0 ? Screen::ok : Screen::malformed;
    }

private:
    void skipSpace() { while (i < n && isSpace (t[i])) ++i; }

    bool name()
    {
        const auto start = i;
        while (i < n && isNameChar (t[i]))
            ++i;
        return i > start;
    }

    /** Character data up to `end` (a quote, or '<' for text between tags): only the
        references the writer makes, and a bounded cost for the reader's copying. */
    Screen textRun (char end)
    {
        const auto start = i;
        std::int64_t references = 0;
        while (i < n && t[i] != end)
        {
            if (t[i] == '&')
            {
                if (! reference())
                    return Screen::malformed;
                ++references;
                continue;
            }
            if (end != '<' && t[i] == '<')
                return Screen::malformed;
            ++i;
        }
        if ((2 * references + 1) * (std::int64_t) (i - start) > limits_.maxCopyBytes)
            return Screen::costlyText;
        return Screen::ok;
    }

    /** "&amp;", "&quot;", "&apos;", "&lt;", "&gt;", "&#digits;" or "&#xhex;". */
    bool reference()
    {
        ++i;
        for (const char* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = std::strlen (named);
            if (n - i >= length && std::memcmp (t + i, named, length) == 0)
            {
                i += length;
                return true;
            }
        }
        if (i >= n || t[i] != '#')
            return false;
        ++i;
        const bool hex = i < n && (t[i] == 'x' || t[i] == 'X');
        if (hex)
            ++i;
        int digits = 0;
        while (i < n && t[i] != ';')
        {
            const char c = t[i];
            const bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (! ok || ++digits > 8)
                return false;
            ++i;
        }
        if (i >= n || digits == 0)
            return false;
        ++i;
        return true;
    }

    /** "<?...?>", which the reader skips wherever it finds one (the writer's "<?xml ...?>"
        holds no markup). */
    Screen instruction()
    {
        for (i += 2; i + 1 < n; ++i)
        {
            if (t[i] == '<')
                return Screen::malformed;
            if (t[i] == '?' && t[i + 1] == '>')
            {
                i += 2;
                return Screen::ok;
            }
        }
        return Screen::malformed;
    }

    Screen closingTag()
    {
        i += 2;
        if (! name())
            return Screen::malformed;
        skipSpace();
        if (i >= n || t[i] != '>' || depth == 0)
            return Screen::malformed;
        ++i;
        --depth;
        return Screen::ok;
    }

    Screen openingTag()
    {
        ++i;
        if (! name())
            return Screen::malformed;
        if (++elements > limits_.maxElements)
            return Screen::tooManyElements;
        for (;;)
        {
            skipSpace();
            if (i >= n)
                return Screen::malformed;
            if (t[i] == '/')
            {
                if (i + 1 >= n || t[i + 1] != '>')
                    return Screen::malformed;
                i += 2;
                return Screen::ok;
            }
            if (t[i] == '>')
            {
                ++i;
                return ++depth > limits_.maxDepth ? Screen::tooDeep : Screen::ok;
            }
            // name = "value"
            if (! name())
                return Screen::malformed;
            skipSpace();
            if (i >= n || t[i] != '=')
                return Screen::malformed;
            ++i;
            skipSpace();
            if (i >= n || (t[i] != '"' && t[i] != '\''))
                return Screen::malformed;
            const char quote = t[i++];
            if (const auto verdict = textRun (quote); verdict != Screen::ok)
                return verdict;
            if (i >= n)
                return Screen::malformed;
            ++i;
        }
    }

    const char* t;
    std::size_t n;
    const ScreenLimits& limits_;
    std::size_t i = 0;
    int depth = 0;
    int elements = 0;
};
} // namespace

Screen screenSavedState (const void* data, std::size_t sizeInBytes, const ScreenLimits& limits)
{
    if (data == nullptr || sizeInBytes <= 8)
        return Screen::notBinaryXml;
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (littleEndian32 (bytes) != kBinaryXmlMagic)
        return Screen::notBinaryXml;
    if (sizeInBytes > limits.maxBytes)
        return Screen::tooLarge;

    // The text the framework's reader would see.
    std::size_t length = littleEndian32 (bytes + 4);
    if (length == 0 || (length & 0x80000000u) != 0)
        return Screen::notBinaryXml;
    length = length < sizeInBytes - 8 ? length : sizeInBytes - 8;
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    if (const void* nul = std::memchr (text, 0, length))
        length = (std::size_t) (static_cast<const char*> (nul) - text);
    return Walker (text, length, limits).run();
}

const char* screenReason (Screen verdict)
{
    switch (verdict)
    {
        case Screen::ok:              return "";
        case Screen::notBinaryXml:    return "not a saved state";
        case Screen::tooLarge:        return "larger than any state QUORVEN writes";
        case Screen::declaration:     return "holds an XML declaration QUORVEN never writes";
        case Screen::tooDeep:         return "nested deeper than QUORVEN's format";
        case Screen::tooManyElements: return "holds more elements than QUORVEN's format";
        case Screen::costlyText:      return "holds text that would take minutes to read";
        case Screen::malformed:       return "is not XML as QUORVEN writes it";
    }
    return "unreadable";
}

} // namespace tandel::state
