#include "rackhost/HostModes.h"

#include <cstdio>
#include <cstring>

// QuorvenRackHost: hosts other makers' plug-ins outside the main program, so that a guest
// that crashes or hangs cannot take the main program down. Started only by the main program:
//   QuorvenRackHost --scan <format> <fileOrIdentifier>   print what a plug-in file holds
//   QuorvenRackHost /quorven.farm.<pid>                  serve every chair of that farm page
//   QuorvenRackHost /quorven.rack.<pid>.<n>              serve that one chair page
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs ("usage: QuorvenRackHost <page-or-farm-name> | --scan <format> <fileOrIdentifier>\n", stderr);
        return 2;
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
