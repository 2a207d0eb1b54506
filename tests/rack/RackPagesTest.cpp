/*
 * Checks the tandel::rackipc page layer against real shared memory objects: how text is cut into
 * fixed fields, how pages are named, created, opened and swept, and how the load allowance is read
 * from the environment. The creation and opening tests first plant an object in a chosen state,
 * then call the function and inspect both its result and what is left under /dev/shm. Table suites
 * feed one TEST_P body from a list of cases. Where a second user is needed,
 * racktest::createForeignPage returns an empty string on success or the reason it could not help.
 */
#include "RackTestKit.h"

#include "rack/ipc/RackPages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ipc = tandel::rackipc;

namespace
{

// The pid keeps test processes running side by side apart, and the counter keeps calls within one
// process apart. In process 4242 the first call with "fifo" gives "/quorven-test.4242.fifo.1".
std::string uniqueName (const char* what)
{
    static int counter = 0;
    return "/quorven-test." + std::to_string (::getpid()) + "." + what + "." + std::to_string (++counter);
}

/** A pid that certainly belongs to no process: a child that has ended and been reaped. */
pid_t deadPid()
{
    // The child leaves through _exit so that it runs none of the parent's exit handlers. The wait
    // matters as well: an unreaped child is a zombie and still occupies its pid.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    ::waitpid (child, nullptr, 0);
    return child;
}

//==============================================================================
struct TextCase
{
    const char* label;
    std::string text;
    // Size of the whole field, terminator included. It must stay below the 40 bytes of the test
    // buffer, because the byte at this index is read as a guard.
    std::size_t width;
    std::string stored;
};

class PutText : public ::testing::TestWithParam<TextCase> {};

TEST_P (PutText, CutsToTheFieldAndAlwaysTerminates)
{
    const auto& c = GetParam();
    char field[40];
    // Filling with 'x' makes both mistakes visible: a tail that was not zeroed and a write beyond
    // the width.
    std::memset (field, 'x', sizeof (field));
    ipc::putText (field, c.width, c.text);

    EXPECT_EQ (ipc::getText (field, c.width), c.stored) << c.label;
    for (std::size_t i = c.stored.size(); i < c.width; ++i)
        EXPECT_EQ (field[i], '\0') << c.label << ": the rest of the field is zeroed";
    EXPECT_EQ (field[c.width], 'x') << c.label << ": nothing written past the field";
}

// Width 8 leaves 7 bytes for text. In "no half characters" the seventh byte would be the first
// half of µ, so only 6 are kept; in the last case µ fills bytes six and seven and just the "s" is
// dropped. The "s" also ends the hex escape, as it is no hex digit.
INSTANTIATE_TEST_SUITE_P (Table, PutText, ::testing::Values (
    TextCase { "fits", "Gain", 8, "Gain" },
    TextCase { "exactly width - 1", "1234567", 8, "1234567" },
    TextCase { "too long", "123456789", 8, "1234567" },
    TextCase { "empty", "", 8, "" },
    // "µs" is two bytes then one: a cut after the first byte of µ would leave broken UTF-8.
    TextCase { "no half characters", "abcdef\xC2\xB5s", 8, "abcdef" },
    TextCase { "whole character fits", "abcde\xC2\xB5s", 8, "abcde\xC2\xB5" }));

TEST (GetText, StopsAtTheFieldEndWithoutATerminator)
{
    char field[8];
    std::memset (field, 'A', sizeof (field));
    // No width is passed, so the limit of 8 has to come from the array type; a plain pointer would
    // not carry it.
    EXPECT_EQ (ipc::getText (field), "AAAAAAAA");
}

TEST (PageNames, FollowTheProtocol)
{
    EXPECT_EQ (ipc::farmPageName (4242), "/quorven.farm.4242");
    EXPECT_EQ (ipc::chairPageName (4242, 17), "/quorven.rack.4242.17");
    EXPECT_EQ (ipc::shmFilePath ("/quorven.farm.4242"), "/dev/shm/quorven.farm.4242");
}

//==============================================================================
TEST (CreatePage, NeverBlocksOnAFifoUnderTheNameAndLeavesItAlone)
{
    // Our own FIFO (any user may plant one; opening it for reading would wait for a writer).
    const std::string name = uniqueName ("fifo");
    ASSERT_EQ (::mkfifo (ipc::shmFilePath (name).c_str(), 0600), 0);

    int fd = -1;
    void* mapped = nullptr;
    // The FIFO belongs to this very user, yet the result is the same as for a foreign page: the
    // kind of object counts, not just its owner.
    EXPECT_EQ (ipc::createPage (name, sizeof (ipc::Farm), fd, mapped), ipc::CreateResult::heldByOtherUser)
        << "only a regular page of ours is a stale page";
    EXPECT_EQ (fd, -1);
    struct stat info {};
    ASSERT_EQ (::lstat (ipc::shmFilePath (name).c_str(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_EQ (ipc::openPage (name, sizeof (ipc::Farm), fd, mapped), ipc::OpenResult::notOurs) << "nor is it served";
    ::unlink (ipc::shmFilePath (name).c_str());
}

TEST (CreatePage, IsOwnerOnlySizedAndZeroed)
{
    racktest::HandPage page (uniqueName ("create"), sizeof (ipc::Shared));
    ASSERT_TRUE (page.ok);

    struct stat info {};
    ASSERT_EQ (::fstat (page.fd, &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (info.st_uid, ::geteuid());
    EXPECT_EQ ((std::size_t) info.st_size, sizeof (ipc::Shared));

    const auto* bytes = static_cast<const unsigned char*> (page.mapped);
    // A stride just under 4096 skips no 4 KiB page and shifts the offset within it by 3 bytes each
    // time, which samples a large layout cheaply.
    for (std::size_t i = 0; i < sizeof (ipc::Shared); i += 4093)
        ASSERT_EQ (bytes[i], 0) << "byte " << i;
}

TEST (CreatePage, ReplacesOurOwnStalePageRatherThanReusingIt)
{
    const std::string name = uniqueName ("stale");
    {
        // The leftover differs from a fresh page in mode, size and first bytes, so reuse would
        // show in at least one of the checks below. The name is deliberately not unlinked here.
        const int fd = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::ftruncate (fd, 16), 0);
        ASSERT_EQ (::write (fd, "stale", 5), 5);
        ::close (fd);
    }

    racktest::HandPage page (name, sizeof (ipc::Farm));
    ASSERT_TRUE (page.ok);
    struct stat info {};
    ASSERT_EQ (::fstat (page.fd, &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u) << "a new object, not the stale one with its mode";
    EXPECT_EQ ((std::size_t) info.st_size, sizeof (ipc::Farm));
    EXPECT_EQ (static_cast<const char*> (page.mapped)[0], '\0');
}

TEST (CreatePage, LeavesANameThatAnotherUserHoldsAlone)
{
    const std::string name = uniqueName ("foreign");
    const std::string why = racktest::createForeignPage (name, 64);
    if (! why.empty())
        GTEST_SKIP() << why;

    int fd = -1;
    void* mapped = nullptr;
    EXPECT_EQ (ipc::createPage (name, sizeof (ipc::Farm), fd, mapped), ipc::CreateResult::heldByOtherUser);
    EXPECT_EQ (fd, -1);
    EXPECT_EQ (mapped, nullptr);

    struct stat info {};
    ASSERT_EQ (::stat (ipc::shmFilePath (name).c_str(), &info), 0) << "the other user's page is still there";
    EXPECT_EQ (info.st_uid, 65534u);
    EXPECT_EQ (info.st_size, 64);
    ::shm_unlink (name.c_str());
}

//==============================================================================
struct OpenCase
{
    const char* label;
    mode_t mode;
    off_t size;
    // Every refusal in the table is notOurs; cannotOpen is kept for a name that does not exist.
    ipc::OpenResult expected;
};

class OpenPage : public ::testing::TestWithParam<OpenCase> {};

TEST_P (OpenPage, ChecksOwnerAccessAndSizeBeforeMapping)
{
    const auto& c = GetParam();
    const std::string name = uniqueName ("open");
    const int made = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE (made, 0);
    // The mode given to shm_open is filtered by the umask: with 022, a requested 0606 would become
    // 0604. fchmod sets the exact bits.
    ASSERT_EQ (::fchmod (made, c.mode), 0);
    ASSERT_EQ (::ftruncate (made, c.size), 0);
    ::close (made);

    int fd = -1;
    void* mapped = nullptr;
    EXPECT_EQ (ipc::openPage (name, sizeof (ipc::Shared), fd, mapped), c.expected) << c.label;
    if (c.expected == ipc::OpenResult::opened)
    {
        // The whole layout is reachable: no SIGBUS at the last audio sample.
        auto& page = *static_cast<ipc::Shared*> (mapped);
        page.audio[1][ipc::kMaxBlockSamples - 1] = 1.0f;
    }
    else
    {
        EXPECT_EQ (fd, -1);
        EXPECT_EQ (mapped, nullptr);
    }
    // Also reached after a refusal, with fd -1 and a null mapping, so closePage has to accept that
    // pair.
    ipc::closePage (fd, mapped, sizeof (ipc::Shared));
    ::shm_unlink (name.c_str());
}

INSTANTIATE_TEST_SUITE_P (Table, OpenPage, ::testing::Values (
    OpenCase { "ours, full size", 0600, (off_t) sizeof (ipc::Shared), ipc::OpenResult::opened },
    OpenCase { "ours, longer", 0600, (off_t) sizeof (ipc::Shared) + 4096, ipc::OpenResult::opened },
    OpenCase { "short object", 0600, 4096, ipc::OpenResult::notOurs },
    OpenCase { "empty object", 0600, 0, ipc::OpenResult::notOurs },
    OpenCase { "group may read", 0640, (off_t) sizeof (ipc::Shared), ipc::OpenResult::notOurs },
    OpenCase { "anyone may write", 0606, (off_t) sizeof (ipc::Shared), ipc::OpenResult::notOurs }));

TEST (OpenPage, MissingNameCannotBeOpened)
{
    int fd = -1;
    void* mapped = nullptr;
    EXPECT_EQ (ipc::openPage (uniqueName ("missing"), sizeof (ipc::Farm), fd, mapped), ipc::OpenResult::cannotOpen);
}

TEST (OpenPage, AnotherUsersPageIsNotOurs)
{
    const std::string name = uniqueName ("theirs");
    const std::string why = racktest::createForeignPage (name, sizeof (ipc::Farm));
    if (! why.empty())
        GTEST_SKIP() << why;

    int fd = -1;
    void* mapped = nullptr;
    EXPECT_EQ (ipc::openPage (name, sizeof (ipc::Farm), fd, mapped), ipc::OpenResult::notOurs);
    ::shm_unlink (name.c_str());
}

//==============================================================================
TEST (SweepStalePages, RemovesOnlyOurOwnPagesOfDeadProcesses)
{
    const pid_t gone = deadPid();
    const std::string staleFarm = ipc::farmPageName ((unsigned long) gone);
    const std::string staleChair = ipc::chairPageName ((unsigned long) gone, 3);
    // pid 1 always lives; our own pages are never swept (999 is no chair number in use).
    const std::string liveChair = ipc::chairPageName (1ul, 0);
    // Built as a chair name, so what protects it is the live pid of this process.
    const std::string ownFarm = ipc::chairPageName ((unsigned long) ::getpid(), 999);
    // Not one of ours although it begins alike.
    const std::string lookalike = "/quorven.rack." + std::to_string (gone) + ".x";

    // Held by pointer, so a growing vector moves only the pointers and never a HandPage itself.
    std::vector<std::unique_ptr<racktest::HandPage>> pages;
    for (const auto& n : { staleFarm, staleChair, liveChair, ownFarm, lookalike })
    {
        pages.push_back (std::make_unique<racktest::HandPage> (n, 64));
        ASSERT_TRUE (pages.back()->ok) << n;
    }

    const std::string foreignStale = ipc::chairPageName ((unsigned long) gone, 9);
    // Without a second user only this one check is dropped; the rest of the sweep is still tested,
    // so there is no skip.
    const bool haveForeign = racktest::createForeignPage (foreignStale, 64).empty();

    ipc::sweepStalePages();   // (another test process may have swept them already)

    auto exists = [] (const std::string& n) { struct stat s {}; return ::stat (ipc::shmFilePath (n).c_str(), &s) == 0; };
    EXPECT_FALSE (exists (staleFarm));
    EXPECT_FALSE (exists (staleChair));
    EXPECT_TRUE (exists (liveChair));
    EXPECT_TRUE (exists (ownFarm));
    EXPECT_TRUE (exists (lookalike));
    if (haveForeign)
    {
        EXPECT_TRUE (exists (foreignStale)) << "another user's page is not ours to remove";
        ::shm_unlink (foreignStale.c_str());
    }
}

} // namespace

//==============================================================================
// The rack host's load allowance from QUORVEN_RACK_LOAD_SECONDS: 1 to 600 s, anything that is
// not a finite number the default of 30 s.
struct AllowanceCase
{
    const char* text;   ///< null: unset
    int expectedMs;
};

class LoadAllowance : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P (LoadAllowance, IsHeldWithinItsRange)
{
    const char* was = std::getenv ("QUORVEN_RACK_LOAD_SECONDS");
    // Copied because setenv and unsetenv may invalidate the pointer from getenv. Afterwards that
    // pointer is only compared with null, to tell a variable that was set from one that was not.
    const std::string previous = was != nullptr ? was : "";
    if (GetParam().text == nullptr)
        ::unsetenv ("QUORVEN_RACK_LOAD_SECONDS");
    else
        ::setenv ("QUORVEN_RACK_LOAD_SECONDS", GetParam().text, 1);
    // An EXPECT rather than an ASSERT, so the restoring code below still runs after a failure. The
    // cases share a process, so loadAllowanceMs must not keep its first answer.
    EXPECT_EQ (ipc::loadAllowanceMs(), GetParam().expectedMs) << (GetParam().text != nullptr ? GetParam().text : "(unset)");
    if (was != nullptr)
        ::setenv ("QUORVEN_RACK_LOAD_SECONDS", previous.c_str(), 1);
    else
        ::unsetenv ("QUORVEN_RACK_LOAD_SECONDS");
}

// Finite values are clamped, then given in milliseconds: "2.5" becomes 2500, "1e9" stops at
// 600000, and "-1" and "1e-300" rise to 1000. Infinity is not clamped to the upper limit but falls
// back to 30000, like "nan" and "text".
INSTANTIATE_TEST_SUITE_P (Table, LoadAllowance, ::testing::Values (
    AllowanceCase { nullptr, 30000 }, AllowanceCase { "", 30000 }, AllowanceCase { "45", 45000 }, AllowanceCase { "2.5", 2500 },
    AllowanceCase { "0", 1000 }, AllowanceCase { "-1", 1000 }, AllowanceCase { "1e9", 600000 }, AllowanceCase { "text", 30000 },
    AllowanceCase { "nan", 30000 }, AllowanceCase { "inf", 30000 }, AllowanceCase { "-inf", 30000 }, AllowanceCase { "1e-300", 1000 }));
