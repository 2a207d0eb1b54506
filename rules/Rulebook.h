#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace tandel
{

/** One engineer's mixing taste: an insertion-ordered JSON document and a name.

    A plain value: copies are deep, reading one book from several threads is safe,
    replacing a book while another thread reads it is not (hand a new one over whole).
    Loaders throw; every accessor and `rb` reader returns a default instead. */
class Rulebook
{
public:
    using Json = nlohmann::ordered_json;

    Json doc;          ///< the whole document; null until loaded
    std::string name;  ///< the document's "name", or the loader's fallback

    //==============================================================================
    /** Parses `text` (no comments, nothing but white space after the document).
        Throws nlohmann's parse error, or its type error when the top level is not an
        object or "name" is not a string. */
    static Rulebook fromString (const std::string& text, const std::string& fallbackName);

    /** Reads the first JSON value of the file; text after it is ignored.
        Throws std::runtime_error("Rulebook: cannot open " + path) when unreadable or a folder.
        The name falls back to the file's stem (after the last '/' or '\\', before the last '.'). */
    static Rulebook fromFile (const std::string& path);

    /** Parses `text`, already read from the file at `path`, exactly as fromFile parses that file:
        the first JSON value, text after it ignored, the name falling back to the path's stem.
        For readers that open the file themselves (without blocking, checking what they opened).
        Throws nlohmann's parse or type error as fromString does. */
    static Rulebook fromTextOfFile (const std::string& text, const std::string& path);

    /** fromFile (dir + "/" + id + ".json"), without doubling a trailing separator. `id` must be
        a bare name: empty, ".", "..", or one holding '/', '\\' or a NUL byte throws
        std::runtime_error("Rulebook: not a book id: " + id), so no id reaches outside `dir`. */
    static Rulebook fromDirectory (const std::string& dir, const std::string& id);

    //==============================================================================
    /** A copy of the top-level object member `sectionName`, or null. */
    Json section (const std::string& sectionName) const;

    /** A reference to that member, or to a process-wide static null value. */
    const Json& sectionRef (const std::string& sectionName) const;

    /** True only for an existing object member with at least one member of its own. */
    bool hasSection (const std::string& sectionName) const;

    /** The shared null value that sectionRef returns for a missing section. */
    static const Json& nullJson();
};

namespace rb
{
    /** Book-read trace: which setting keys were read during a run. Switched on by
        QUORVEN_BOOK_TRACE (any value); the sorted keys are written once at exit. */
    namespace seen
    {
        bool on();
        std::mutex& mtx();
        std::set<std::string>& keys();
        void note (const std::string& key);
        void dump();
        /** Where dump writes: the variable's value unless empty or "1", else the default file. */
        std::string outputPath();

        /** How a setting was looked up, for an observer of the reads. */
        enum class Lookup
        {
            number,   ///< rb::num; the default is a const double*
            boolean,  ///< rb::boolean; the default is a const bool*
            text,     ///< rb::str; the default is a const std::string*
            list,     ///< rb::listContains; no default
            member,   ///< a plain member lookup (rb::detail::member); no default
            section   ///< Rulebook::sectionRef and what builds on it; `container` is the document
        };

        /** Sees every lookup of a setting: the JSON value looked into (its address), the key,
            how it was read and the reader's default. Tests use it to map which settings a
            piece of code reads, section by section (the key trace above keeps only names).
            Called on the reading thread, before the value is found. */
        using Observer = void (*) (const void* container, const std::string& key, Lookup how, const void* defaultValue);

        /** One observer per process; null (the default) switches it off. */
        inline std::atomic<Observer>& observerSlot() noexcept
        {
            static std::atomic<Observer> slot { nullptr };
            return slot;
        }

        inline void setObserver (Observer o) noexcept { observerSlot().store (o, std::memory_order_release); }

        inline void observe (const void* container, const std::string& key, Lookup how, const void* defaultValue)
        {
            if (auto* o = observerSlot().load (std::memory_order_acquire))
                o (container, key, how, defaultValue);
        }
    }

    namespace detail
    {
        /** The member `key` of `obj` when `obj` is an object holding it, else null. Not observed. */
        template <typename JsonT>
        const JsonT* find (const JsonT& obj, const std::string& key)
        {
            if (! obj.is_object())
                return nullptr;
            auto it = obj.find (key);
            return it == obj.end() ? nullptr : &*it;
        }

        /** find, seen by the read observer: the lookup a rule makes when the key's presence or
            JSON type decides what it does. */
        template <typename JsonT>
        const JsonT* member (const JsonT& obj, const std::string& key)
        {
            seen::observe (&obj, key, seen::Lookup::member, nullptr);
            return find (obj, key);
        }
    }

    /** A number (integer, unsigned or floating) as double, else `def`. */
    template <typename JsonT>
    double num (const JsonT& obj, const std::string& key, double def)
    {
        seen::note (key);
        seen::observe (&obj, key, seen::Lookup::number, &def);
        auto* v = detail::find (obj, key);
        return (v != nullptr && v->is_number()) ? v->template get<double>() : def;
    }

    /** JSON true or false, else `def` (a number is not a boolean). */
    template <typename JsonT>
    bool boolean (const JsonT& obj, const std::string& key, bool def)
    {
        seen::note (key);
        seen::observe (&obj, key, seen::Lookup::boolean, &def);
        auto* v = detail::find (obj, key);
        return (v != nullptr && v->is_boolean()) ? v->template get<bool>() : def;
    }

    /** A JSON string, else a copy of `def`. */
    template <typename JsonT>
    std::string str (const JsonT& obj, const std::string& key, const std::string& def)
    {
        seen::note (key);
        seen::observe (&obj, key, seen::Lookup::text, &def);
        auto* v = detail::find (obj, key);
        return (v != nullptr && v->is_string()) ? v->template get<std::string>() : def;
    }

    /** True when `key` holds an array with a string element equal to `value`. */
    template <typename JsonT>
    bool listContains (const JsonT& obj, const std::string& key, const std::string& value)
    {
        seen::note (key);
        seen::observe (&obj, key, seen::Lookup::list, nullptr);
        auto* v = detail::find (obj, key);
        if (v == nullptr || ! v->is_array())
            return false;
        for (const auto& e : *v)
            if (e.is_string() && e.template get_ref<const std::string&>() == value)
                return true;
        return false;
    }
}

} // namespace tandel
