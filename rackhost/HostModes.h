#pragma once

/** The three jobs of QuorvenRackHost, each returning the program's exit code:
    0 normal end (scan done, quit, stop word, parent gone), 2 usage, 3 a page or the farm
    cannot be opened, 4 it cannot be mapped, 5 it is not ours (another user's, open to others,
    too short, or the wrong magic or version), 6 no plug-in format of the given name. */
namespace rackhost
{

/** Prints the scan protocol for every plug-in type in `fileOrIdentifier` of `formatName`. */
int runScan (const char* formatName, const char* fileOrIdentifier);

/** Serves every chair the farm page `farmName` names until the stop word or parent death. */
int runFarm (const char* farmName);

/** Serves the one chair page `pageName` until quit or parent death. */
int runSinglePage (const char* pageName);

} // namespace rackhost
