#include "rules/Rulebook.h"

#include "diag/Diagnostics.h"
#include "rules/JsonReader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

    using Json = Rulebook::Json;

    /** Deepest nesting of arrays and objects a book may have: books keep the bound they have
        always had (the shared reader's bound is far lower). Copying a JSON value recurses once
        per level, so an absurdly deep document would overflow the stack later. */
    constexpr size_t maxNesting = 512;

    /** Parses one document; `strict` also refuses anything but white space after it. */
    template <typename Input>
    Json parseDocument (Input&& input, bool strict)
    {
        JsonReader::DocumentBuilder<Json> builder (maxNesting);
        Json::sax_parse (std::forward<Input> (input), &builder, nlohmann::json::input_format_t::json, strict, false);
        return std::move (builder.result);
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
    return withName (parseDocument (text, true), fallbackName);
}

Rulebook Rulebook::fromFile (const std::string& path)
{
    // A folder opens as a stream on Linux and only fails at the first read, which the parser
    // would report as an empty document without naming the path.
    struct stat info {};
    std::ifstream in (path);
    if (! in.is_open() || (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode)))
        throw std::runtime_error ("Rulebook: cannot open " + path);

    // Parsed straight from the stream, which is read only up to the end of the first value: text
    // after the document is never read, so a pipe or a file with a long tail does not hold it up.
    return withName (parseDocument (in, false), fileStem (path));
}

Rulebook Rulebook::fromTextOfFile (const std::string& text, const std::string& path)
{
    return withName (parseDocument (text, false), fileStem (path));
}

Rulebook Rulebook::fromDirectory (const std::string& dir, const std::string& id)
{
    if (id.empty() || id == "." || id == ".." || id.find_first_of (std::string ("/\\\0", 3)) != std::string::npos)
        throw std::runtime_error ("Rulebook: not a book id: " + id);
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
    rb::seen::observe (&doc, sectionName, rb::seen::Lookup::section, nullptr);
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
            if (! diag::switchedOn ("QUORVEN_BOOK_TRACE"))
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
        const char* v = diag::setting ("QUORVEN_BOOK_TRACE");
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
