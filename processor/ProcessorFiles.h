#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Small file helpers of the track processor: the base folder, change stamps for files other
    processes rewrite, and the rule for engineer ids that become file names. */
namespace tandel
{

/** The base folder: $TANDEL_HOME when set and not empty, else the user's home. Every processor
    file lives under its ".tandel". Any thread. */
juce::File homeDir();

/** What identifies one version of a file that another process replaces: nanosecond
    modification time, size and inode. JUCE's own modification time has one-second resolution
    on Linux, so two writes within a second would look like one; a rename-into-place always
    changes the inode. `exists` false: no file (every other field 0). */
struct FileStamp
{
    bool exists = false;
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;

    static FileStamp of (const juce::File& file);

    bool operator== (const FileStamp& o) const noexcept
    {
        return exists == o.exists && mtimeNs == o.mtimeNs && size == o.size && inode == o.inode;
    }
    bool operator!= (const FileStamp& o) const noexcept { return ! operator== (o); }
};

/** True for an engineer id that may name a file in the rulebooks folder: 1..128 characters of
    [A-Za-z0-9 _.-], not starting with '.', never "..". Ids come from saved states, session.json
    and other processes, so anything else is refused rather than cleaned. */
bool isSafeEngineerId (const juce::String& id);

} // namespace tandel
