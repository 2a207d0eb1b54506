#include "rules/Rulebook.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel
{

namespace
{
    std::string fileStem (const std::string& path)
    {
        const auto slash = path.find_last_of ("/\\");
        std::string file = slash == std::string::npos ? path : path.substr (slash + 1);
        const auto dot = file.find_last_of ('.');
        return dot == std::string::npos ? file : file.substr (0, dot);
    }

    /** Deepest nesting of arrays and objects a book may have. Copying a JSON value recurses
        once per level, so an absurdly deep document would overflow the stack later. */
    constexpr int maxNesting = 512;

    /** Throws the library's parse error when the first JSON value of `text` nests deeper than
        maxNesting. Brackets inside strings do not count; scanning ends with the first value. */
    void checkNesting (const std::string& text)
    {
        int depth = 0;
        bool inString = false, escaped = false;
        for (size_t i = 0; i < text.size(); ++i)
        {
            const char c = text[i];
            if (inString)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"')
                inString = true;
            else if (c == '[' || c == '{')
            {
                if (++depth > maxNesting)
                    throw Rulebook::Json::parse_error::create (112, i + 1, "nesting deeper than 512 levels", nullptr);
            }
            else if ((c == ']' || c == '}') && --depth <= 0)
                return;
        }
    }

    Rulebook withName (Rulebook::Json doc, const std::string& fallback)
    {
        Rulebook book;
        // value() throws the library's type error for a non-object document or a non-string name.
        book.name = doc.value ("name", fallback);
        book.doc = std::move (doc);
        return book;
    }
}

Rulebook Rulebook::fromString (const std::string& text, const std::string& fallbackName)
{
    checkNesting (text);
    return withName (Json::parse (text, nullptr, true, false), fallbackName);
}

Rulebook Rulebook::fromFile (const std::string& path)
{
    std::ifstream in (path);
    if (! in.is_open())
        throw std::runtime_error ("Rulebook: cannot open " + path);

    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    checkNesting (text);
    std::istringstream stream (std::move (text));
    Json doc;
    stream >> doc; // reads one value; whatever follows it is left unread
    return withName (std::move (doc), fileStem (path));
}

Rulebook Rulebook::fromDirectory (const std::string& dir, const std::string& id)
{
    std::string path = dir;
    if (path.empty() || (path.back() != '/' && path.back() != '\\'))
        path += '/';
    return fromFile (path + id + ".json");
}

const Rulebook::Json& Rulebook::nullJson()
{
    static const Json none;
    return none;
}

Rulebook::Json Rulebook::section (const std::string& sectionName) const
{
    return sectionRef (sectionName);
}

const Rulebook::Json& Rulebook::sectionRef (const std::string& sectionName) const
{
    if (doc.is_object())
    {
        auto it = doc.find (sectionName);
        if (it != doc.end() && it->is_object())
            return *it;
    }
    return nullJson();
}

bool Rulebook::hasSection (const std::string& sectionName) const
{
    const auto& s = sectionRef (sectionName);
    return s.is_object() && ! s.empty();
}

//==============================================================================
namespace rb::seen
{
    std::mutex& mtx()
    {
        static std::mutex m;
        return m;
    }

    std::set<std::string>& keys()
    {
        static std::set<std::string> k;
        return k;
    }

    bool on()
    {
        static const bool enabled = []
        {
            if (std::getenv ("QUORVEN_BOOK_TRACE") == nullptr)
                return false;
            // Construct what dump() uses before registering it, so they outlive the exit handler.
            mtx();
            keys();
            std::atexit ([] { dump(); });
            return true;
        }();
        return enabled;
    }

    void note (const std::string& key)
    {
        if (! on())
            return;
        std::lock_guard<std::mutex> lock (mtx());
        keys().insert (key);
    }

    std::string outputPath()
    {
        const char* v = std::getenv ("QUORVEN_BOOK_TRACE");
        if (v != nullptr && *v != '\0' && std::string (v) != "1")
            return v;
        return "/tmp/quorven_book_read.txt";
    }

    void dump()
    {
        const std::string path = outputPath();
        std::lock_guard<std::mutex> lock (mtx());

        std::string text;
        for (const auto& k : keys())
            text += k + "\n";

        // Written to a private temporary sibling and renamed into place: a link planted at the
        // well-known path in a shared folder is replaced, never followed, and the file is owner-only.
        std::string tmp = path + ".XXXXXX";
        const int fd = ::mkstemp (tmp.data());
        if (fd < 0)
            return;
        ::fchmod (fd, 0600);

        bool ok = true;
        for (size_t off = 0; ok && off < text.size();)
        {
            const auto n = ::write (fd, text.data() + off, text.size() - off);
            ok = n > 0;
            off += ok ? (size_t) n : 0;
        }
        ok = (::close (fd) == 0) && ok;
        if (! ok || ::rename (tmp.c_str(), path.c_str()) != 0)
            ::unlink (tmp.c_str());
    }
}

} // namespace tandel
