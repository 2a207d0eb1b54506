#pragma once

#include "rules/Rulebook.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

/** Watches which settings code reads from one rulebook while it lives: every lookup that the
    rulebook accessors and the `tandel::rb` readers make inside the book's document, with the
    path of the JSON value looked into, the key, how it was read and the reader's default.
    Lookups in other JSON (copies, the decision server's replies, a missing section's shared
    null value) are not recorded.

    One watcher at a time per process (the observer hook is a single function pointer); the
    book must not change while it is watched. Single-threaded use only. */
namespace qvtest::books
{

struct Read
{
    std::vector<std::string> container;   ///< path of the value looked into ({} for the document)
    std::string key;
    tandel::rb::seen::Lookup how = tandel::rb::seen::Lookup::member;
    std::optional<double> numberDefault;
    std::optional<bool> booleanDefault;
    std::optional<std::string> textDefault;

    /** container + key */
    std::vector<std::string> segs() const;
};

class BookReads
{
public:
    explicit BookReads (const tandel::Rulebook& book);
    ~BookReads();
    BookReads (const BookReads&) = delete;
    BookReads& operator= (const BookReads&) = delete;

    const std::vector<Read>& reads() const { return recorded; }

private:
    static void observe (const void* container, const std::string& key, tandel::rb::seen::Lookup how, const void* def);
    void index (const tandel::Rulebook::Json& node, std::vector<std::string>& path);

    std::map<const void*, std::vector<std::string>> paths;
    std::vector<Read> recorded;
};

} // namespace qvtest::books
