#pragma once

/** The three jobs of QuorvenRackHost, each returning the program's exit code:
    0 normal end (scan done, quit, stop word, parent gone), 2 usage, 3 a page or the farm
    cannot be opened, 4 it cannot be mapped, 5 it is not ours (another user's, open to others,
    too short, or the wrong magic or version), 6 no plug-in format of the given name. */
#include <string>
#include <vector>

namespace rackhost
{

/** Prints the scan protocol for every plug-in type in `fileOrIdentifier` of `formatName`. */
int runScan (const char* formatName, const char* fileOrIdentifier);

/** Lists the plug-in files of `formatName` in `folders` (recursively, never entering a folder
    twice, whatever links lead back into it), a "QVSCAN-ENTER <folder>" line before each folder
    is read and a "QVSCAN-FILE <path>" line per file, then "QVSCAN-DONE". Folders and files
    named in `skip` are left out. */
int runScanList (const char* formatName, const std::vector<std::string>& folders, const std::vector<std::string>& skip);

/** Describes every LV2 plug-in of the default folders and `folders` in the scan protocol, a
    "QVSCAN-ENTER <bundle>" line before each bundle's metadata is checked (a bundle that could
    block a reader for ever, or one named in `skip`, is left out). */
int runScanLv2 (const std::vector<std::string>& folders, const std::vector<std::string>& skip);

/** Serves every chair the farm page `farmName` names until the stop word or parent death. */
int runFarm (const char* farmName);

/** Serves the one chair page `pageName` until quit or parent death. */
int runSinglePage (const char* pageName);

} // namespace rackhost
