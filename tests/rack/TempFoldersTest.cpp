#include "rack/ipc/TempFolders.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace ipc = tandel::rackipc;

// A guest may leave folders it cannot write in its temporary folder (a read-only resource tree
// copied out with its modes, a folder it closed to everyone): the folder is still removed
// whole when its rack host ends. Run as an ordinary user (root writes anywhere), in a child.
QVTEST_CHILD (removeTreeWithClosedFolders)
{
    if (::getuid() == 0 && (::setgid (65534) != 0 || ::setuid (65534) != 0))
        return 77;
    const char* base = std::getenv ("QVTEST_TEMP_BASE");
    ::setenv ("TMPDIR", base, 1);
    const std::string folder = ipc::makePrivateTempFolder ("rackhost");
    if (folder.empty())
        return 2;
    for (const char* sub : { "/res", "/res/read-only", "/closed", "/closed/inner" })
        if (::mkdir ((folder + sub).c_str(), 0700) != 0)
            return 3;
    for (const char* file : { "/res/read-only/a.wav", "/closed/inner/b.bin", "/res/c.txt" })
        if (FILE* f = std::fopen ((folder + file).c_str(), "w"))
            std::fclose (f);
    ::chmod ((folder + "/res/read-only").c_str(), 0555);
    ::chmod ((folder + "/res").c_str(), 0555);
    ::chmod ((folder + "/closed/inner").c_str(), 0);
    ::chmod ((folder + "/closed").c_str(), 0);
    ipc::removeTree (folder);
    struct stat info {};
    return ::lstat (folder.c_str(), &info) == 0 ? 1 : 0;
}

TEST (TempFolders, AFolderIsRemovedWholeWhateverModesItsFoldersWereLeftWith)
{
    char base[] = "/tmp/quorven-temp-base.XXXXXX";
    ASSERT_NE (::mkdtemp (base), nullptr);
    ::chmod (base, 0777);
    const int code = qvtest::runChild ("removeTreeWithClosedFolders", { { "QVTEST_TEMP_BASE", base } });
    ::system ((std::string ("chmod -R u+rwx '") + base + "' 2>/dev/null; rm -rf '" + base + "'").c_str());
    if (code == 77)
        GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ (code, 0) << "1: the folder was left behind; 2, 3: the fixture could not be made";
}
