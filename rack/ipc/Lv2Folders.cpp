#include "rack/ipc/Lv2Folders.h"

#include <cstdlib>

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

} // namespace tandel::rackipc
