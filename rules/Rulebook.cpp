#include "rules/Rulebook.h"

#include "diag/Diagnostics.h"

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

    /** Deepest nesting of arrays and objects a book may have. Copying a JSON value recurses
        once per level, so an absurdly deep document would overflow the stack later. */
    constexpr size_t maxNesting = 512;

    /** Builds the document from the parser's events. Members and elements wait on one shared
        stack until their container closes, which is then made at its final size in one go:
        the library's own builder grows every container as it goes and moves each value again
        on every growth, which was most of the load time of a large book. Refuses nesting
        deeper than maxNesting. Duplicate keys behave as in the library: the last value wins,
        at the first key's place. */
    class DocumentBuilder
    {
    public:
        Json result;

        bool null() { return add (Json (nullptr)); }
        bool boolean (bool v) { return add (Json (v)); }
        bool number_integer (Json::number_integer_t v) { return add (Json (v)); }
        bool number_unsigned (Json::number_unsigned_t v) { return add (Json (v)); }
        bool number_float (Json::number_float_t v, const std::string&) { return add (Json (v)); }
        bool string (std::string& v) { return add (Json (std::move (v))); }
        bool binary (Json::binary_t& v) { return add (Json::binary (std::move (v))); }

        bool start_object (std::size_t) { return open (true); }
        bool start_array (std::size_t) { return open (false); }
        bool key (std::string& k)
        {
            keys.push_back (std::move (k));
            return true;
        }

        bool end_object()
        {
            const Frame f = frames.back();
            frames.pop_back();
            Json object (Json::value_t::object);
            auto& members = object.get_ref<Json::object_t&>();
            members.reserve (values.size() - f.firstValue);
            for (size_t i = f.firstValue, k = f.firstKey; i < values.size(); ++i, ++k)
                members[std::move (keys[k])] = std::move (values[i]);
            values.resize (f.firstValue);
            keys.resize (f.firstKey);
            return add (std::move (object));
        }

        bool end_array()
        {
            const Frame f = frames.back();
            frames.pop_back();
            Json array (Json::value_t::array);
            auto& elements = array.get_ref<Json::array_t&>();
            elements.reserve (values.size() - f.firstValue);
            for (size_t i = f.firstValue; i < values.size(); ++i)
                elements.push_back (std::move (values[i]));
            values.resize (f.firstValue);
            return add (std::move (array));
        }

        /** Rethrows the parser's own error with its own type (as the library's builder does). */
        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception& e)
        {
            if (auto* p = dynamic_cast<const Json::parse_error*> (&e))
                throw *p;
            if (auto* o = dynamic_cast<const Json::out_of_range*> (&e))
                throw *o;
            throw Json::parse_error::create (101, 0, e.what(), nullptr);
        }

    private:
        struct Frame
        {
            size_t firstValue;
            size_t firstKey;
        };
        std::vector<Frame> frames;
        std::vector<Json> values;
        std::vector<std::string> keys;

        bool open (bool)
        {
            if (frames.size() >= maxNesting)
                throw Json::parse_error::create (112, 0, "nesting deeper than 512 levels", nullptr);
            frames.push_back ({ values.size(), keys.size() });
            return true;
        }

        bool add (Json v)
        {
            if (frames.empty())
                result = std::move (v);
            else
                values.push_back (std::move (v));
            return true;
        }
    };

    /** Parses one document; `strict` also refuses anything but white space after it. */
    template <typename Input>
    Json parseDocument (Input&& input, bool strict)
    {
        DocumentBuilder builder;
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
