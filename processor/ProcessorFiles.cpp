#include "processor/ProcessorFiles.h"

#include "rules/DataFiles.h"

#include <sys/stat.h>

namespace tandel
{

juce::File homeDir()
{
    return files::dataFolder().getParentDirectory();
}

FileStamp FileStamp::of (const juce::File& file)
{
    FileStamp stamp;
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return stamp;
    stamp.exists = true;
   #if defined (__APPLE__)
    stamp.mtimeNs = (std::int64_t) info.st_mtimespec.tv_sec * 1000000000LL + info.st_mtimespec.tv_nsec;
   #else
    stamp.mtimeNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
   #endif
    stamp.size = (std::int64_t) info.st_size;
    stamp.inode = (std::uint64_t) info.st_ino;
    return stamp;
}

bool isSafeEngineerId (const juce::String& id)
{
    if (id.isEmpty() || id.length() > 128 || id.startsWithChar ('.') || id.contains (".."))
        return false;
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == ' ' || c == '_' || c == '.' || c == '-';
        if (! ok)
            return false;
    }
    return true;
}

} // namespace tandel
