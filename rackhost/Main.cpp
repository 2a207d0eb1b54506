#include "rackhost/HostModes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// QuorvenRackHost: hosts other makers' plug-ins outside the main program, so that a guest
// that crashes or hangs cannot take the main program down. Started only by the main program:
//   QuorvenRackHost --scan <format> <fileOrIdentifier>   print what a plug-in file holds
//   QuorvenRackHost --scan-list <format> [--skip <path>]... <folder>...   list a format's plug-in files
//   QuorvenRackHost --scan-lv2 [--skip <path>]... <folder>...   describe every LV2 plug-in
//   QuorvenRackHost /quorven.farm.<pid>                  serve every chair of that farm page
//   QuorvenRackHost /quorven.rack.<pid>.<n>              serve that one chair page
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs ("usage: QuorvenRackHost <page-or-farm-name> | --scan <format> <fileOrIdentifier>\n", stderr);
        return 2;
    }

    const bool list = std::strcmp (argv[1], "--scan-list") == 0, lv2 = std::strcmp (argv[1], "--scan-lv2") == 0;
    if (list || lv2)
    {
        if (list && argc < 3)
        {
            std::fputs ("usage: QuorvenRackHost --scan-list <format> [--skip <path>]... <folder>...\n", stderr);
            return 2;
        }
        std::vector<std::string> folders, skip;
        for (int i = list ? 3 : 2; i < argc; ++i)
        {
            if (std::strcmp (argv[i], "--skip") == 0 && i + 1 < argc)
                skip.emplace_back (argv[++i]);
            else
                folders.emplace_back (argv[i]);
        }
        return list ? rackhost::runScanList (argv[2], folders, skip) : rackhost::runScanLv2 (folders, skip);
    }

    if (std::strcmp (argv[1], "--scan") == 0)
    {
        if (argc < 4)
        {
            std::fputs ("usage: QuorvenRackHost --scan <format> <fileOrIdentifier>\n", stderr);
            return 2;
        }
        return rackhost::runScan (argv[2], argv[3]);
    }

    if (std::strstr (argv[1], ".farm.") != nullptr)
        return rackhost::runFarm (argv[1]);

    return rackhost::runSinglePage (argv[1]);
}
