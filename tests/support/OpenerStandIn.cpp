/*
 * Puts a shell script named xdg-open first on PATH and shares one record file with it: the script
 * writes its arguments there, ran() checks that the file exists, and opened() waits for it, reads
 * it and deletes it.
 */
#include "support/OpenerStandIn.h"

#include "support/TempHome.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace qvtest
{

// mkdir makes only the last level, so `folder` must already exist.
OpenerStandIn::OpenerStandIn (const std::string& folder) : bin (folder + "/bin"), record (folder + "/opened.txt")
{
    ::mkdir (bin.c_str(), 0700);
    // Each argument on a line of its own, then a marker line; moved into place when whole.
    std::ofstream (bin + "/xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record
                                      << ".part'\necho '--end' >> '" << record << ".part'\nmv '" << record << ".part' '" << record
                                      << "'\n";
    ::chmod ((bin + "/xdg-open").c_str(), 0700);
    const char* path = std::getenv ("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    previousPath = path != nullptr ? path : "";
    ::setenv ("PATH", (bin + ":" + previousPath).c_str(), 1);
}

OpenerStandIn::~OpenerStandIn() { ::setenv ("PATH", previousPath.c_str(), 1); }

std::string OpenerStandIn::opened()
{
    // 500 looks 10 ms apart make the 5 s; the script's closing mv means a file that exists is
    // complete.
    for (int i = 0; i < 500 && ::access (record.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    const auto text = readFile (record);
    std::remove (record.c_str());
    return text;
}

bool OpenerStandIn::ran() const { return ::access (record.c_str(), F_OK) == 0; }

} // namespace qvtest
