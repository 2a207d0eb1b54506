#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace juce
{
class File;
class var;
}

namespace tandel
{

struct FileStamp;

/** How much outside JSON text a caller takes: bytes and nesting (see JsonReader). */
struct JsonLimits
{
    std::size_t maxBytes = 1u << 20;   ///< JsonReader::kSettingsMaxBytes unless said
    int maxDepth = 64;                 ///< JsonReader::kMaxDepth unless said
};

/** The one reader of JSON text that comes from outside the program: server replies, files in
    the data folder that another process, another program or a person may have written, texts
    the user pasted. Everything such text reaches goes through here; nothing else parses it.

    What it refuses, each with a reason for people (and never by crashing or by taking memory
    without bound):
      - text longer than `Limits::maxBytes`, before any of it is parsed;
      - arrays and objects nested deeper than `Limits::maxDepth`. The framework's own reader
        recursed once per level (100,000 "[" in a 200 KB reply overflowed the worker's stack),
        and the JSON library's copy, compare and dump still recurse, so a value deeper than a
        small bound must never exist in the program at all;
      - anything but strict JSON (RFC 8259): comments, single quotes, trailing commas, text
        after the document, ill-formed UTF-8, a NUL byte anywhere, an empty text;
      - numbers too large for a double (1e400): a value the program cannot write back as JSON;
      - for juce::var, an object member with an empty name (the framework's values cannot hold one).

    Limits chosen: a depth of 64 is ten times the deepest document the program reads or writes
    (a rulebook, 6 levels; replies and settings 3), and at 64 levels every recursive walk of the
    value stays within a few kilobytes of stack. Sizes are the caller's: kSettingsMaxBytes for
    the small settings files, kJsonReplyMaxBytes (services) for replies, kDocumentMaxBytes for
    rulebooks and other documents.

    Parsing is the JSON library's event parser, which keeps its own stack on the heap and never
    recurses; the values are built from its events. Never throws. Pure; any thread.

    Files: parseFile reads through files::readRegularFile, which opens without blocking and
    takes only a regular file (a FIFO, a device, a socket or a folder is refused at once) of at
    most maxBytes. */
class JsonReader
{
public:
    /** Deepest nesting of arrays and objects accepted (see the class note). */
    static constexpr int kMaxDepth = 64;
    /** Settings and small state files of the data folder ("config.json", "brain.json", ...). */
    static constexpr std::size_t kSettingsMaxBytes = 1u << 20;
    /** Rulebooks, caches and other documents of the data folder. */
    static constexpr std::size_t kDocumentMaxBytes = 16u << 20;

    using Limits = JsonLimits;

    /** Parses `text` into `out`; false with `error` set (and `out` untouched) when refused. */
    static bool parse (std::string_view text, nlohmann::json& out, std::string& error, Limits limits = {});
    static bool parse (std::string_view text, nlohmann::ordered_json& out, std::string& error, Limits limits = {});
    static bool parse (std::string_view text, juce::var& out, std::string& error, Limits limits = {});

    /** The parsed value, or a void var when refused (the framework reader's own failure value). */
    static juce::var toVar (std::string_view text, Limits limits = {});

    /** Reads `file` (a regular file of at most limits.maxBytes) and parses it. `stamp`, when
        given, receives the stamp of exactly the file that was read. */
    static bool parseFile (const juce::File& file, nlohmann::json& out, std::string& error, Limits limits = {},
                           FileStamp* stamp = nullptr);
    static bool parseFile (const juce::File& file, nlohmann::ordered_json& out, std::string& error, Limits limits = {},
                           FileStamp* stamp = nullptr);
    static bool parseFile (const juce::File& file, juce::var& out, std::string& error, Limits limits = {},
                           FileStamp* stamp = nullptr);

    /** parseFile's value, or a void var when the file is missing or refused. */
    static juce::var varFromFile (const juce::File& file, Limits limits = {});

    //==============================================================================
    /** Builds a document of the JSON library from its event parser, refusing nesting deeper
        than the given depth. Members and elements wait on one shared stack until their
        container closes, which is then made at its final size in one go (the library's own
        builder grows every container as it goes and moves each value again at every growth).
        Duplicate keys behave as in the library: the last value wins, at the first key's place.
        Errors are thrown as the library's own parse_error (the rulebook loader relies on that;
        parse() above catches them). */
    template <typename JsonT>
    class DocumentBuilder
    {
    public:
        explicit DocumentBuilder (std::size_t maxDepthToAccept) : maxDepth (maxDepthToAccept) {}

        JsonT result;

        bool null() { return add (JsonT (nullptr)); }
        bool boolean (bool v) { return add (JsonT (v)); }
        bool number_integer (typename JsonT::number_integer_t v) { return add (JsonT (v)); }
        bool number_unsigned (typename JsonT::number_unsigned_t v) { return add (JsonT (v)); }
        bool number_float (typename JsonT::number_float_t v, const std::string&) { return add (JsonT (v)); }
        bool string (std::string& v) { return add (JsonT (std::move (v))); }
        bool binary (typename JsonT::binary_t& v) { return add (JsonT::binary (std::move (v))); }

        bool start_object (std::size_t) { return open(); }
        bool start_array (std::size_t) { return open(); }
        bool key (std::string& k)
        {
            keys.push_back (std::move (k));
            return true;
        }

        bool end_object()
        {
            const Frame f = frames.back();
            frames.pop_back();
            JsonT object (JsonT::value_t::object);
            collect (object.template get_ref<typename JsonT::object_t&>(), f);
            values.resize (f.firstValue);
            keys.resize (f.firstKey);
            return add (std::move (object));
        }

        bool end_array()
        {
            const Frame f = frames.back();
            frames.pop_back();
            JsonT array (JsonT::value_t::array);
            auto& elements = array.template get_ref<typename JsonT::array_t&>();
            elements.reserve (values.size() - f.firstValue);
            for (std::size_t i = f.firstValue; i < values.size(); ++i)
                elements.push_back (std::move (values[i]));
            values.resize (f.firstValue);
            return add (std::move (array));
        }

        /** Rethrows the parser's own error with its own type (as the library's builder does). */
        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception& e)
        {
            if (auto* p = dynamic_cast<const typename JsonT::parse_error*> (&e))
                throw *p;
            if (auto* o = dynamic_cast<const typename JsonT::out_of_range*> (&e))
                throw *o;
            throw JsonT::parse_error::create (101, 0, e.what(), nullptr);
        }

    private:
        struct Frame
        {
            std::size_t firstValue;
            std::size_t firstKey;
        };
        const std::size_t maxDepth;
        std::vector<Frame> frames;
        std::vector<JsonT> values;
        std::vector<std::string> keys;

        /** True for the insertion-ordered map (a vector of members, searched member by member). */
        template <typename Map, typename = void>
        struct InsertionOrdered : std::false_type {};
        template <typename Map>
        struct InsertionOrdered<Map, std::void_t<decltype (std::declval<Map&>().reserve (0))>> : std::true_type {};

        /** Up to this many members, an insertion-ordered object is searched member by member. */
        static constexpr std::size_t kMembersSearchedInLine = 16;

        /** Moves the closing object's members into `members`: the last value of a name wins, at
            the place where the name first came. The insertion-ordered map finds a name by
            looking at every member, which made an object of n members cost n * n / 2 look-ups
            (80,000 members in a megabyte: 10 s): past a few members, the names are looked up
            in an index instead. */
        template <typename Map>
        void collect (Map& members, const Frame& f)
        {
            const auto count = values.size() - f.firstValue;
            if constexpr (InsertionOrdered<Map>::value)
            {
                members.reserve (count);   // no reallocation below: the index's views stay valid
                if (count > kMembersSearchedInLine)
                {
                    std::unordered_map<std::string_view, std::size_t> index;
                    index.reserve (count);
                    for (std::size_t i = f.firstValue, k = f.firstKey; i < values.size(); ++i, ++k)
                    {
                        if (const auto found = index.find (keys[k]); found != index.end())
                        {
                            (members.begin() + (std::ptrdiff_t) found->second)->second = std::move (values[i]);
                            continue;
                        }
                        members.emplace_back (std::move (keys[k]), std::move (values[i]));
                        index.emplace (std::string_view (members.back().first), members.size() - 1);
                    }
                    return;
                }
            }
            for (std::size_t i = f.firstValue, k = f.firstKey; i < values.size(); ++i, ++k)
                members[std::move (keys[k])] = std::move (values[i]);
        }

        bool open()
        {
            if (frames.size() >= maxDepth)
                throw JsonT::parse_error::create (112, 0, "nesting deeper than " + std::to_string (maxDepth) + " levels", nullptr);
            frames.push_back ({ values.size(), keys.size() });
            return true;
        }

        bool add (JsonT v)
        {
            if (frames.empty())
                result = std::move (v);
            else
                values.push_back (std::move (v));
            return true;
        }
    };
};

static_assert (JsonLimits{}.maxBytes == JsonReader::kSettingsMaxBytes && JsonLimits{}.maxDepth == JsonReader::kMaxDepth,
               "the default limits are the settings cap and the shared depth");

} // namespace tandel
