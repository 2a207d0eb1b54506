#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/** The rulebook key table as rulebooks/README.md writes it, and the house books as the
    repository holds them, for tests that check books against the table and code against both.

    A row names a setting by its path from the top of the document, segment by segment; a
    segment in angle brackets ("<instrument>", "<zone>", "<n>", ...) stands for any member of
    that kind. A patch under situation_modes/<situation> or genre_variants/<genre> is merged
    onto the book, so its members are matched as if they stood at the top. */
namespace qvtest::books
{

using Json = nlohmann::ordered_json;
using Segments = std::vector<std::string>;

struct Row
{
    Segments full;                     ///< the path and the key, split at '/'
    std::string path, key;             ///< as the table shows them ("" for the top level)
    std::vector<std::string> readers;  ///< "(to be built)" marks a reader not written yet
    std::string kind, range, missing;
    bool optional = false;             ///< an entry may leave it out on purpose

    std::string name() const { return path.empty() ? key : path + "/" + key; }
    /** A reader that exists today (not "(to be built)"). */
    bool hasLandedReader() const;
    bool readBy (const std::string& reader) const;
    /** "When missing" starts with "absent": leaving the key out is itself a setting. */
    bool absenceMeansSomething() const { return missing.rfind ("absent", 0) == 0; }
};

/** The repository's rulebooks folder. */
std::string rulebooksDir();

/** The rows of README.md's key table; empty with `error` set when the file or its table cannot
    be read. */
std::vector<Row> keyTable (std::string& error);

/** Whether one concrete segment fits a pattern segment ("<instrument>" takes the instrument
    vocabulary, "<n>" digits, free placeholders anything). */
bool segmentFits (const std::string& pattern, const std::string& segment);

/** The row whose full path fits `segs`, or null. */
const Row* rowFor (const std::vector<Row>& rows, const Segments& segs);

/** True when some row, or a patch, lies below `segs`. */
bool rowsBelow (const std::vector<Row>& rows, const Segments& segs);

/** One setting of a book: where it stands, the path its row is found under, and its value. */
struct Leaf
{
    Segments segs, effective;
    const Json* value = nullptr;

    std::string where() const;
};

/** Every setting of `doc` (its "_notes" left out): containers with rows below them are entered,
    patches are entered with their prefix dropped, everything else is a leaf. */
std::vector<Leaf> leaves (const std::vector<Row>& rows, const Json& doc);

/** Empty when `value` lies in the row's range ("lo..hi"; "name lo..hi, ..." for the members of
    objects in a list; "one of: a, b" for texts; a ratio text "a:b" as a / b); else why not. */
std::string outOfRange (const Row& row, const Json& value);

/** The house book ids and their repository text. */
const std::vector<std::string>& houseIds();
std::string repositoryText (const std::string& id);

} // namespace qvtest::books
