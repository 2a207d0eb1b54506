#pragma once

#include "rules/WriterSiblings.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandel
{

/** What identifies one version of a file that another process replaces: nanosecond
    modification time, size and inode. JUCE's own modification time has one-second resolution
    on Linux, so two writes within a second would look like one; a rename-into-place always
    changes the inode. `exists` false: no regular file there (every other field 0). */
struct FileStamp
{
    bool exists = false;
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;

    /** The stamp of the regular file at `file` (following links); not `exists` for anything else. */
    static FileStamp of (const juce::File& file);

    bool operator== (const FileStamp& o) const noexcept
    {
        return exists == o.exists && mtimeNs == o.mtimeNs && size == o.size && inode == o.inode;
    }
    bool operator!= (const FileStamp& o) const noexcept { return ! operator== (o); }
};

} // namespace tandel

/** The per-user data folder, the safe way to read a file that others may have planted or
    replaced, and the safe way to replace a file in it. */
namespace tandel::files
{

/** The per-user data folder: $TANDEL_HOME/.tandel when TANDEL_HOME is set and not empty, else
    ~/.tandel. Not created. Any thread. */
juce::File dataFolder();

/** dataFolder().getChildFile (relativePath), kept while the folder stays the same: every
    processor asks for the same few files each tick, and each answer built afresh parsed the
    whole path again (about 4,700 instructions). `relativePath` may hold '/' separators; the
    caller vets any part that comes from outside. Any thread. */
juce::File dataFile (const juce::String& relativePath);

/** dataFolder(), created with its parents when missing; an invalid File when it cannot be made.
    Any thread (two threads creating it at once both succeed). */
juce::File dataFolderCreated();

/** Reads the whole of `file` into `text` when it is a regular file of at most `maxBytes`.
    Never blocks and never reads more than maxBytes + 1 bytes: the type is checked before
    opening and again on the opened file (opened with O_NONBLOCK), so a FIFO, a device (a link
    to /dev/zero), a socket or a folder is refused at once, as is a file that is, or grows while
    read, larger than the cap. False with `error` set for people ("no such file" when nothing is
    there). `stamp`, when given, receives the stamp of the file that was read. Any thread. */
bool readRegularFile (const juce::File& file, std::string& text, std::string& error, std::size_t maxBytes,
                      FileStamp* stamp = nullptr);

/** Writes all of `bytes` from the descriptor's current offset, again after EINTR; false on any
    short or failed write. Any thread. */
bool writeAll (int fd, std::string_view bytes);

/** Replaces `target` with `text` so that a reader (or a crash) only ever sees the old file or
    the whole new one: the text goes to a sibling of its own ("<name>.writing-<pid>-<n>", or for
    a name too long to take that tail, a shorter one that `writerPrefix` gives; created
    exclusively, so two threads or two processes never share one), is flushed to disk and
    checked, and only then renamed over the target. Any name a folder can hold is written; a
    name longer than `kLongestNameBytes` and a target that is a folder are refused.
    On failure the sibling is removed, the target is left as it was, false is returned and
    `whyNot`, when given, says why for people (it is cleared on success).
    After a write, siblings that writers killed before their rename left behind are removed
    (their process gone, the sibling at least a minute old).
    Creates the parent folder when missing. Any thread; writers that read, change and write a
    file others change too hold a FileLock around all three. */
bool replaceWithText (const juce::File& target, const juce::String& text, juce::String* whyNot = nullptr);

/** replaceWithText for files that hold keys or tokens: the sibling is created readable and
    writable by its owner only (0600) before the first byte is written, so the text is never
    readable by others, not even for a moment, and the renamed file keeps that mode. */
bool replaceWithPrivateText (const juce::File& target, const juce::String& text, juce::String* whyNot = nullptr);

/** replaceWithText for bytes that are not text (saved states, binary records): the same fresh
    sibling, flush, read-back and rename over the target, so a crash or a full disk leaves the
    old file or the whole new one. A null `data` with a size above 0 is refused. */
bool replaceWithBytes (const juce::File& target, const void* data, std::size_t size, juce::String* whyNot = nullptr);

/** Moves a damaged `file` aside to a fresh sibling "<name>.damaged" (made unique) so that
    whatever it held can still be rescued; returns the new location, or an invalid File when
    it could not be moved. */
juce::File keepAside (const juce::File& file);

/** Appends `line` (folded onto one line: every control character becomes a blank) and a line
    break to the log `file`, creating it when missing, without ever blocking: opened with
    O_NONBLOCK | O_APPEND, only a regular file is written (a FIFO, a device or a folder there is
    refused), and nothing is written once the file holds `maxBytes` or more; a line the disk
    has no room for leaves no part of itself. False when nothing was written. Any thread; one write call, so lines of two writers never interleave. */
bool appendLine (const juce::File& file, const juce::String& line, std::size_t maxBytes);

/** An exclusive advisory lock for a read-modify-write of `target` among threads and processes:
    held on a sibling "<name>.lock" (never the file itself, which each write replaces), taken
    within `waitMs` or not at all, released by the destructor. The sibling stays behind (empty,
    owner-only): removing it would let two writers lock two different files. */
class FileLock
{
public:
    static constexpr int defaultWaitMs = 2000;

    explicit FileLock (const juce::File& target, int waitMs = defaultWaitMs);
    ~FileLock();
    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    /** True when the lock is held. */
    bool held() const noexcept { return fd >= 0; }

private:
    int fd = -1;
};

} // namespace tandel::files
