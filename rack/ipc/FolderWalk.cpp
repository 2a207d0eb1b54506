#include "rack/ipc/FolderWalk.h"

#include <algorithm>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace tandel::rackipc
{

bool walkPluginFolders (const std::vector<std::string>& folders, const FolderWalk& walk)
{
    std::set<std::pair<dev_t, ino_t>> entered;
    struct Pending
    {
        std::string path;
        int depth;
    };
    std::vector<Pending> pending;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        pending.push_back ({ *it, 0 });

    auto skipped = [&] (const std::string& path) { return std::find (walk.skip.begin(), walk.skip.end(), path) != walk.skip.end(); };
    auto stopped = [&] { return walk.stop != nullptr && walk.stop->load(); };

    while (! pending.empty())
    {
        if (stopped())
            return false;
        const Pending folder = pending.back();
        pending.pop_back();
        if (skipped (folder.path))
            continue;

        struct stat info {};
        if (::stat (folder.path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode)
            || ! entered.insert ({ info.st_dev, info.st_ino }).second)
            continue;

        if (walk.onEnter)
            walk.onEnter (folder.path);
        std::vector<std::string> names;
        if (DIR* dir = ::opendir (folder.path.c_str()))
        {
            while (const dirent* entry = ::readdir (dir))
            {
                const std::string name (entry->d_name);
                // A name with a line break could not be told apart in a listing read line by
                // line (it could pass for another entry): such entries are left out.
                if (name != "." && name != ".." && name.find_first_of ("\r\n") == std::string::npos)
                    names.push_back (name);
            }
            ::closedir (dir);
        }
        std::sort (names.begin(), names.end());

        std::vector<Pending> inner;
        for (const auto& name : names)
        {
            if (stopped())
                return false;
            const std::string path = folder.path == "/" ? "/" + name : folder.path + "/" + name;
            if (skipped (path))
                continue;
            struct stat entry {};
            if (::stat (path.c_str(), &entry) != 0)
                continue;
            const bool isFolder = S_ISDIR (entry.st_mode);
            if ((isFolder || S_ISREG (entry.st_mode)) && walk.isPluginFile && walk.isPluginFile (path))
            {
                if (walk.onFile)
                    walk.onFile (path);
            }
            else if (isFolder && folder.depth < walk.maxDepth)
            {
                inner.push_back ({ path, folder.depth + 1 });
            }
        }
        // Depth first, in name order.
        for (auto it = inner.rbegin(); it != inner.rend(); ++it)
            pending.push_back (*it);
    }
    return true;
}

} // namespace tandel::rackipc
