#pragma once

#include "rules/DataFiles.h"
#include "rules/Rulebook.h"

#include <cstdint>
#include <memory>
#include <string>

/** Reading rulebook files: the checks every book file passes before it is parsed, and a
    process-wide memory of what each file held at each of its stamps, so that however many
    processors follow one book, a save of it is read and parsed once.

    Any thread: the memory is guarded by its own mutex, which is held while a file is read, so
    two threads asking for one new stamp wait for one parse rather than making two. */
namespace tandel::rulebookfiles
{

/** Why a file gave no book. */
enum class Fault
{
    none,      ///< it gave a book
    missing,   ///< nothing there, or it cannot be opened at all
    damaged    ///< not a regular file, too large, not JSON, or not an object with a member
};

struct Read
{
    std::shared_ptr<const Rulebook> book;   ///< null unless `fault` is none
    Fault fault = Fault::missing;
    std::string problem;                    ///< why not, in words ("" for a book)
};

/** Largest rulebook file read. The house books are tens of kilobytes. */
inline constexpr std::int64_t maxFileBytes = 8 * 1024 * 1024;

/** Reads the book file at `path` now: only a regular file of at most maxFileBytes is opened (a
    FIFO, a device or a folder could block or never end); the document must be a JSON object
    with at least one member. Named like Rulebook::fromFile names it. Never throws. */
Read read (const std::string& path);

/** The same read, made at most once per process for each (path, stamp): a caller that takes
    the file's stamp (FileStamp::of) and finds it unchanged since the last read of that path
    gets the same book (or the same fault) without touching the file. A book is remembered only
    while someone still holds it; a fault is remembered until the stamp changes, so a broken
    save is not parsed again by every processor on every tick. */
Read readOnce (const std::string& path, const FileStamp& stamp);

/** Files parsed by `read` and `readOnce` in this process so far (tests and benchmarks). */
std::int64_t parseCount() noexcept;

} // namespace tandel::rulebookfiles
