// Book files read once per save in the whole process: one parse per stamp however many ask,
// a broken save parsed once and remembered, special files never opened.

#include "rules/RulebookFiles.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace files = tandel::rulebookfiles;

class BookFileMemory : public ::testing::Test
{
protected:
    void SetUp() override { dir = qvtest::makeTempDir ("quorven-books"); }
    void TearDown() override { qvtest::removeTree (dir); }

    std::string write (const std::string& name, const std::string& text)
    {
        const auto path = dir + "/" + name;
        std::ofstream (path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    static tandel::FileStamp stampOf (const std::string& path) { return tandel::FileStamp::of (juce::File (path)); }

    /** Reads `path` at its current stamp, counting the parses it cost. */
    static files::Read readCounting (const std::string& path, std::int64_t& parses)
    {
        const auto before = files::parseCount();
        auto r = files::readOnce (path, stampOf (path));
        parses += files::parseCount() - before;
        return r;
    }

    std::string dir;
};

TEST_F (BookFileMemory, OneParsePerStampHoweverManyAsk)
{
    const auto path = write ("eng.json", R"({"name": "Eng", "gain": {"headroom_db": 3}})");
    std::int64_t parses = 0;
    auto first = readCounting (path, parses);
    ASSERT_EQ (first.fault, files::Fault::none) << first.problem;
    for (int i = 0; i < 63; ++i)
    {
        auto again = readCounting (path, parses);
        EXPECT_EQ (again.book.get(), first.book.get()) << "the same book, shared";
    }
    EXPECT_EQ (parses, 1);
    EXPECT_EQ (first.book->name, "Eng");

    // Same second, other size: a new stamp, read again.
    write ("eng.json", R"({"name": "Eng", "gain": {"headroom_db": 4.5}})");
    auto second = readCounting (path, parses);
    EXPECT_EQ (parses, 2);
    EXPECT_EQ (second.book->doc["gain"]["headroom_db"], 4.5);

    // Moved into place under the same name, same bytes and time: a new inode is a new save.
    const auto temp = write (".eng.json.tmp", R"({"name": "Eng", "gain": {"headroom_db": 4.5}})");
    struct stat old {};
    ASSERT_EQ (::stat (path.c_str(), &old), 0);
    const struct timespec times[2] = { old.st_atim, old.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, temp.c_str(), times, 0), 0);
    ASSERT_EQ (::rename (temp.c_str(), path.c_str()), 0);
    readCounting (path, parses);
    EXPECT_EQ (parses, 3);
}

TEST_F (BookFileMemory, ABrokenSaveIsParsedOnceAndRemembered)
{
    const auto path = write ("eng.json", R"({"name": "Eng", "gain": {)");
    std::int64_t parses = 0;
    for (int i = 0; i < 10; ++i)
    {
        const auto r = readCounting (path, parses);
        EXPECT_EQ (r.fault, files::Fault::damaged);
        EXPECT_EQ (r.book, nullptr);
        EXPECT_FALSE (r.problem.empty());
    }
    EXPECT_EQ (parses, 1);
}

TEST_F (BookFileMemory, WhatIsNotABookGivesNoBook)
{
    struct Case
    {
        const char* text;
        files::Fault fault;
        const char* problem;
    };
    const Case cases[] = {
        { "{}", files::Fault::damaged, "empty book" },
        { "[1, 2]", files::Fault::damaged, nullptr },
        { "", files::Fault::damaged, nullptr },
        { R"({"name": 5})", files::Fault::damaged, nullptr },
        { "\xff\xfe{\0}", files::Fault::damaged, nullptr },
        { R"({"name": "x"} trailing words)", files::Fault::none, nullptr },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const auto path = write ("case" + std::to_string (n++) + ".json", c.text);
        const auto r = files::read (path);
        EXPECT_EQ (r.fault, c.fault) << c.text;
        EXPECT_EQ (r.book != nullptr, c.fault == files::Fault::none) << c.text;
        if (c.problem != nullptr)
        {
            EXPECT_EQ (r.problem, c.problem) << c.text;
        }
    }
    EXPECT_EQ (files::read (dir + "/absent.json").fault, files::Fault::missing);
}

TEST_F (BookFileMemory, SpecialFilesAndHugeOnesAreNeverParsed)
{
    const auto fifo = dir + "/fifo.json";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto zero = dir + "/zero.json";
    ASSERT_EQ (::symlink ("/dev/zero", zero.c_str()), 0);
    const auto folder = dir + "/folder.json";
    ASSERT_EQ (::mkdir (folder.c_str(), 0700), 0);
    const auto huge = dir + "/huge.json";
    {
        std::ofstream out (huge, std::ios::binary);
        out << "{\"name\": \"";
        out << std::string ((size_t) files::maxFileBytes, 'a');
        out << "\"}";
    }
    const auto before = files::parseCount();
    for (const auto& path : { fifo, zero, folder, huge })
    {
        const auto r = files::readOnce (path, stampOf (path));
        EXPECT_EQ (r.fault, files::Fault::damaged) << path;
    }
    EXPECT_EQ (files::parseCount(), before) << "none of them was opened for parsing";
}

TEST_F (BookFileMemory, AFifoSwappedInWhileReadingNeverBlocks)
{
    // The name flips between a book and a FIFO with no writer as fast as the kernel allows: a
    // reader that looks at the type and then opens by name can open the FIFO and wait for ever
    // (on the message thread, with the host). Each read must end, with a book or a refusal.
    const auto path = write ("swap.json", R"({"name": "Eng", "gain": {"headroom_db": 3}})");
    const auto other = dir + "/other.json";
    ASSERT_EQ (::mkfifo (other.c_str(), 0600), 0);

    std::atomic<bool> stop { false };
    std::thread swapper ([&]
    {
        while (! stop.load())
            ::renameat2 (AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });

    std::atomic<int> books { 0 }, refusals { 0 }, reads { 0 };
    auto reader = std::async (std::launch::async, [&]
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (std::chrono::steady_clock::now() < until)
        {
            const auto r = files::read (path);
            ++reads;
            if (r.fault == files::Fault::none)
                ++books;
            else
                ++refusals;
        }
    });
    const bool ended = reader.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
    stop = true;
    swapper.join();
    if (! ended)
    {
        // Let the stuck open go (a writer on the FIFO, whichever name holds it now) so the
        // suite can report instead of hanging.
        for (const auto& name : { path, other })
        {
            const int fd = ::open (name.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close (fd);
        }
        reader.wait();
    }
    EXPECT_TRUE (ended) << "a read blocked on the FIFO after " << reads.load() << " reads";
    EXPECT_GT (books.load(), 0);
    EXPECT_GT (refusals.load(), 0);
}

TEST_F (BookFileMemory, ABookIsRememberedOnlyWhileSomeoneHoldsIt)
{
    const auto path = write ("eng.json", R"({"name": "Eng", "gain": {}})");
    std::int64_t parses = 0;
    readCounting (path, parses);          // nobody keeps it
    readCounting (path, parses);
    EXPECT_EQ (parses, 2) << "a book nobody holds is not kept alive by the memory";
}

TEST_F (BookFileMemory, EightThreadsOnANewSaveMakeOneParse)
{
    const auto path = write ("eng.json", R"({"name": "Eng", "gain": {"headroom_db": 1}})");
    const auto stamp = stampOf (path);
    const auto before = files::parseCount();
    std::vector<files::Read> got (8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back ([&, i] { got[i] = files::readOnce (path, stamp); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (files::parseCount() - before, 1);
    for (const auto& r : got)
        EXPECT_EQ (r.book.get(), got[0].book.get());
}

} // namespace
