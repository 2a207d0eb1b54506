#include "rack/ipc/Lv2Folders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandel::rackipc
{

std::vector<std::string> extraLv2Folders()
{
    std::vector<std::string> folders;
    const char* extra = std::getenv ("QUORVEN_RACK_LV2_PATH");
    if (extra == nullptr)
        return folders;

    std::string folder;
    for (const char* c = extra;; ++c)
    {
        if (*c == ':' || *c == ';' || *c == '\0')
        {
            if (! folder.empty() && folder.front() == '/')   // relative folders are ignored
                folders.push_back (folder);
            folder.clear();
            if (*c == '\0')
                break;
        }
        else
        {
            folder.push_back (*c);
        }
    }
    return folders;
}

namespace
{
    bool regularWithoutBlocking (const std::string& path)
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return false;
        struct stat info {};
        const bool regular = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
        ::close (fd);
        return regular;
    }

    bool endsWith (const char* name, const char* suffix)
    {
        const auto n = std::strlen (name), k = std::strlen (suffix);
        return n >= k && std::strcmp (name + n - k, suffix) == 0;
    }

    std::vector<std::string> childFolders (const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir (folder.c_str()))
        {
            while (const dirent* entry = ::readdir (dir))
                if (entry->d_name[0] != '.')
                    names.emplace_back (entry->d_name);   // names with line breaks are sorted out by the caller
            ::closedir (dir);
        }
        std::sort (names.begin(), names.end());
        return names;
    }
}

bool lv2BundleReadable (const std::string& bundle)
{
    if (! regularWithoutBlocking (bundle + "/manifest.ttl"))
        return false;
    DIR* dir = ::opendir (bundle.c_str());
    if (dir == nullptr)
        return false;
    bool readable = true;
    while (const dirent* entry = ::readdir (dir))
        if (endsWith (entry->d_name, ".ttl") && ! regularWithoutBlocking (bundle + "/" + entry->d_name))
            readable = false;
    ::closedir (dir);
    return readable;
}

std::vector<std::string> readableLv2Folders (const std::vector<std::string>& folders, const std::string& linkParent,
                                             const std::vector<std::string>& skip, void (*onBundle) (const std::string&))
{
    std::vector<std::string> result;
    int farms = 0;
    for (const auto& folder : folders)
    {
        struct stat info {};
        if (::stat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            continue;

        std::vector<std::string> good;
        bool allGood = true;
        for (const auto& name : childFolders (folder))
        {
            const std::string bundle = folder + "/" + name;
            if (name.find_first_of ("\r\n") != std::string::npos)
            {
                allGood = false;   // its name could pass for other lines of a scan's listing
                continue;
            }
            if (onBundle != nullptr)
                onBundle (bundle);
            struct stat entry {};
            if (::stat (bundle.c_str(), &entry) != 0 || ! S_ISDIR (entry.st_mode))
                continue;   // not a bundle: the world ignores it too
            if (std::find (skip.begin(), skip.end(), bundle) == skip.end() && lv2BundleReadable (bundle))
                good.push_back (name);
            else
                allGood = false;
        }
        if (allGood)
        {
            result.push_back (folder);
            continue;
        }

        // Links to the good bundles only, in a folder of their own.
        const std::string links = linkParent + "/lv2-folder-" + std::to_string (++farms);
        if (linkParent.empty() || ::mkdir (links.c_str(), 0700) != 0)
            continue;   // nowhere to put them: the folder is left out rather than read
        for (const auto& name : good)
            ::symlink ((folder + "/" + name).c_str(), (links + "/" + name).c_str());
        result.push_back (links);
    }
    return result;
}

} // namespace tandel::rackipc
