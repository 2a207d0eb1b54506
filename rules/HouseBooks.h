#pragma once

#include "rules/DataFiles.h"
#include "rules/Rulebook.h"
#include "rules/RulebookFiles.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/** The house rulebooks: the engineers that ship with the program ("ixomar", the default sound,
    "tovi_marsk", "ombe", "ultimate", and "blank", the rulebook builder's starting skeleton).

    Their text is compiled into the program, so a processor mixes in the house sound on a
    machine where nothing was installed by hand, in a DAW as well as in the studio. Whoever
    keeps a rulebooks folder calls `installMissing` to write the house books that folder lacks
    (the builder and the engineer pages read the files themselves), and `load` to read a book
    with the embedded copy standing in for a house book whose file is missing or damaged.

    A file of a house book's name is the user's once it exists: it is never overwritten, not
    even when it does not parse (it may be a half-finished edit); the embedded copy is used in
    its place and the file is left for the user to mend.

    Nothing here knows the data folder: callers pass the rulebooks folder. Any thread; two
    threads or processes installing into one folder at once both succeed, and neither replaces
    a file the other wrote. */
namespace tandel::housebooks
{

/** The house book ids, in the order the program offers them. */
const std::vector<std::string>& ids();

/** True for exactly one of `ids()` (case-sensitive). */
bool isHouseBook (const std::string& id);

/** The embedded JSON text of a house book, byte for byte as shipped; empty for any other id.
    The text lives as long as the program. */
std::string_view text (const std::string& id);

/** The embedded house book, parsed (named by its "name"). Throws like Rulebook::fromString only
    if the shipped text were broken, which the tests rule out; an unknown id gives an empty
    book. */
Rulebook embedded (const std::string& id);

/** What `installMissing` did with each house book, by id. */
struct InstallReport
{
    std::vector<std::string> written;  ///< missing, now written whole
    std::vector<std::string> kept;     ///< something of that name was there already: left alone
    std::vector<std::string> failed;   ///< missing and could not be written (folder, disk, rights)
};

/** Writes every house book that `folder` lacks, creating the folder (and its parents) when
    needed. Each file is written to a hidden temporary sibling, flushed, and moved into place
    only if the name is still free, so a reader never sees half a book and a file that appeared
    meanwhile (a user's, or another process's copy) is never replaced. Anything already at the
    name, whatever it is (a file, a link, a folder), counts as kept. A failed write leaves no
    temporary file behind; one left by an installer killed between its write and its move is
    removed by the next installation once it is `abandonedAfterSeconds` old. */
InstallReport installMissing (const juce::File& folder);

/** Age after which a temporary sibling of a house book counts as abandoned: far longer than
    any write and flush of a book takes, so another process's write in progress is left alone. */
inline constexpr long abandonedAfterSeconds = 600;

/** Where the book `load` returned came from. */
enum class Source
{
    file,              ///< the folder's file
    embeddedMissing,   ///< a house book with no readable file: the embedded copy
    embeddedDamaged,   ///< a house book whose file is damaged: the embedded copy, the file untouched
    none               ///< no book: not a house book, and its file is missing or damaged
};

struct Loaded
{
    Rulebook book;          ///< empty when `source` is none
    Source source = Source::none;
    std::string problem;    ///< why the file was not used ("" when it was)
};

/** Reads engineer `id`'s book from `folder`/`id`.json. The file is used when it is a regular
    file of at most `maxFileBytes` that Rulebook::fromFile reads as a JSON object with at least
    one member. Otherwise a house book comes from the embedded copy and any other id gives
    `Source::none`. A FIFO, a device or a folder at the name is never opened (it could block or
    never end). An id that is empty, "." or "..", or holds '/', '\\' or a NUL byte never reaches
    the file system. Never throws. */
Loaded load (const juce::File& folder, const std::string& id);

/** Largest rulebook file `load` reads. The house books are tens of kilobytes. */
inline constexpr std::int64_t maxFileBytes = rulebookfiles::maxFileBytes;

/** What `loadShared` found: the book is shared with everyone else who loaded that version. */
struct Shared
{
    std::shared_ptr<const Rulebook> book;   ///< null when `source` is none
    Source source = Source::none;
    std::string problem;                    ///< why the file was not used ("" when it was)
    FileStamp stamp;                        ///< the file's stamp as it was read (not `exists`: none)
};

/** `load` for processors: each version of a book file (its stamp) is read and parsed once in
    the process however many processors load it (rulebookfiles::readOnce), each embedded book
    once. Never throws. */
Shared loadShared (const juce::File& folder, const std::string& id);

/** The embedded house book, parsed once per process; null for any other id. */
std::shared_ptr<const Rulebook> embeddedShared (const std::string& id);

} // namespace tandel::housebooks
