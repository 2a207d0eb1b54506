// Files others may plant or replace: reading only regular files within a cap (never blocking),
// replacing a file from several threads and processes at once, and the writers' lock.
#include "rules/DataFiles.h"

#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace tandel;

class DataFilesTest : public qvtest::TempHome {};

TEST_F (DataFilesTest, ReadsARegularFileUpToItsCapAndNoFurther)
{
    const auto path = writeDataFile ("a.txt", std::string (1000, 'a'));
    std::string text, error;
    FileStamp stamp;
    ASSERT_TRUE (files::readRegularFile (juce::File (path), text, error, 1000, &stamp)) << error;
    EXPECT_EQ (text, std::string (1000, 'a'));
    EXPECT_EQ (stamp, FileStamp::of (juce::File (path)));
    EXPECT_FALSE (files::readRegularFile (juce::File (path), text, error, 999));
    EXPECT_EQ (error, "the file is larger than 999 bytes");
    EXPECT_TRUE (text.empty());

    const auto empty = writeDataFile ("empty.txt", "");
    EXPECT_TRUE (files::readRegularFile (juce::File (empty), text, error, 0)) << error;
    EXPECT_TRUE (text.empty());
}

TEST_F (DataFilesTest, SpecialFilesAreRefusedWithoutBlocking)
{
    const auto dir = dataDir();
    const auto fifo = dir + "/fifo";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto zero = dir + "/zero";
    ASSERT_EQ (::symlink ("/dev/zero", zero.c_str()), 0);
    const auto dangling = dir + "/dangling";
    ASSERT_EQ (::symlink ((dir + "/nowhere").c_str(), dangling.c_str()), 0);

    for (const auto& path : { fifo, zero, dir, std::string ("/dev/null") })
    {
        std::string text, error;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE (files::readRegularFile (juce::File (path), text, error, 1 << 20)) << path;
        EXPECT_EQ (error, "not a regular file (a folder, a pipe or a device)") << path;
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(), 1.0);
        EXPECT_FALSE (FileStamp::of (juce::File (path)).exists) << path;
    }
    std::string text, error;
    EXPECT_FALSE (files::readRegularFile (juce::File (dangling), text, error, 100));
    EXPECT_EQ (error, "no such file");
}

// A log line is appended whole on one line, never blocks on a special file (a FIFO with or
// without a reader, a device, a folder) and stops at its cap.
TEST_F (DataFilesTest, AppendedLinesAreFoldedCappedAndNeverBlock)
{
    const auto dir = dataDir();
    const juce::File log (dir + "/sub/gl.log");
    EXPECT_TRUE (files::appendLine (log, "shader: 0:3(33): error\nsecond\r\tline", 1024));
    EXPECT_TRUE (files::appendLine (log, "two", 1024));
    EXPECT_EQ (log.loadFileAsString().toStdString(), "shader: 0:3(33): error second  line\ntwo\n");
    EXPECT_FALSE (files::appendLine (log, "over the cap", 40));
    EXPECT_EQ (log.getSize(), 40);

    const auto fifo = dir + "/fifo";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto devNull = dir + "/null";
    ASSERT_EQ (::symlink ("/dev/null", devNull.c_str()), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE (files::appendLine (juce::File (fifo), "x", 1024));
    const int reader = ::open (fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE (reader, 0);
    EXPECT_FALSE (files::appendLine (juce::File (fifo), "x", 1024));
    char byte = 0;
    EXPECT_LE (::read (reader, &byte, 1), 0);
    ::close (reader);
    EXPECT_FALSE (files::appendLine (juce::File (devNull), "x", 1024));
    EXPECT_FALSE (files::appendLine (juce::File (dir), "x", 1024));
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(), 1.0);
}

// On a disk that fills in the middle of a line, the log keeps only whole lines: the part that
// was written is taken back, and a later line starts on a line of its own. On a read-only
// disk nothing is written and nothing is made. A child in a mount namespace of its own, with a
// small tmpfs (and a read-only one) over folders of its data folder.
QVTEST_CHILD (appendOnAFullDisk)
{
    const std::string dir = std::getenv ("QV_DIR");
    const std::string full = dir + "/full", readOnly = dir + "/ro";
    if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0
        || ::mount ("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        return 77;
    const juce::File log (full + "/gl.log");
    // A first line that leaves 95 bytes of its page free, then a disk filled to the last page.
    const std::string first (4000, 'a');
    if (! tandel::files::appendLine (log, first, 1 << 20))
        return 1;
    {
        std::ofstream filler (full + "/filler", std::ios::binary);
        const std::string chunk (4096, 'x');
        while (filler.write (chunk.data(), (std::streamsize) chunk.size()))
        {
        }
    }
    if (tandel::files::appendLine (log, std::string (300, 'b'), 1 << 20))
        return 2;   // it cannot have fit
    if (log.loadFileAsString().toStdString() != first + "\n")
        return 3;   // a part of a line left behind
    std::filesystem::remove (full + "/filler");
    if (! tandel::files::appendLine (log, "after", 1 << 20) || log.loadFileAsString().toStdString() != first + "\nafter\n")
        return 4;
    if (tandel::files::appendLine (juce::File (readOnly + "/sub/gl.log"), "x", 1024) || juce::File (readOnly + "/sub").exists())
        return 5;
    return 0;
}

TEST_F (DataFilesTest, AFullDiskLeavesNoPartOfALineAndAReadOnlyOneNothing)
{
    const auto dir = dataDir();
    ASSERT_TRUE (juce::File (dir + "/full").createDirectory());
    ASSERT_TRUE (juce::File (dir + "/ro").createDirectory());
    const int code = qvtest::runChild ("appendOnAFullDisk", { { "QV_DIR", dir } });
    if (code == 77)
        GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ (code, 0) << "2 a line reported written, 3 a part of a line left, 4 the next line, 5 the read-only disk";
}

//==============================================================================
// Every write returns true and the file is always one whole text, however many writers there
// are: each has its own temporary sibling.
// The kept answers of dataFile are the folder's child as built afresh: for sub-paths, for more
// names than are kept, from several threads at once, and after TANDEL_HOME moves, empties or
// goes (the answer then follows HOME).
TEST_F (DataFilesTest, KeptDataFilesFollowTheFolderAndMatchAFreshPath)
{
    const auto fresh = [] (const juce::String& name) { return files::dataFolder().getChildFile (name); };
    std::vector<juce::String> names { "my_plugins.json", "rulebooks/ixomar.json", "live/session_log.jsonl", "a b.json" };
    for (int i = 0; i < 100; ++i)
        names.push_back ("rulebooks/engineer-" + juce::String (i) + ".json");
    for (int round = 0; round < 2; ++round)
        for (const auto& n : names)
            ASSERT_EQ (files::dataFile (n), fresh (n)) << n;
    EXPECT_EQ (files::dataFile ("rulebooks/ixomar.json").getFullPathName(), juce::String (dataDir (false) + "/rulebooks/ixomar.json"));

    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            for (int i = 0; i < 2000; ++i)
            {
                const auto& n = names[(size_t) ((i * 7 + t) % (int) names.size())];
                if (files::dataFile (n) != juce::File (juce::String (dataDir (false)) + "/" + n))
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (wrong.load(), 0);

    const std::string saved = home();
    const auto other = juce::File::createTempFile ("qv-other-home");
    ASSERT_TRUE (other.createDirectory().wasOk());
    setenv ("TANDEL_HOME", other.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (files::dataFile ("my_plugins.json"), other.getChildFile (".tandel/my_plugins.json"));
    setenv ("TANDEL_HOME", "", 1);
    EXPECT_EQ (files::dataFile ("my_plugins.json"),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".tandel/my_plugins.json"));
    unsetenv ("TANDEL_HOME");
    EXPECT_EQ (files::dataFile ("my_plugins.json"),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".tandel/my_plugins.json"));
    setenv ("TANDEL_HOME", saved.c_str(), 1);
    EXPECT_EQ (files::dataFile ("my_plugins.json"), fresh ("my_plugins.json"));
    other.deleteRecursively();
}

TEST_F (DataFilesTest, ManyThreadsReplacingOneFileEachSucceed)
{
    const auto target = juce::File (dataDir() + "/shared.json");
    std::atomic<int> failed { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            const auto text = juce::String::repeatedString (juce::String (t), 5000);
            for (int i = 0; i < 50; ++i)
                if (! files::replaceWithPrivateText (target, text))
                    ++failed;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (failed.load(), 0);
    const auto final = target.loadFileAsString();
    EXPECT_EQ (final.length(), 5000);
    EXPECT_EQ (final.removeCharacters (final.substring (0, 1)), "");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no sibling left";
}

QVTEST_CHILD (replaceManyTimes)
{
    const auto target = juce::File (std::getenv ("QV_TARGET"));
    const auto text = juce::String::repeatedString (std::getenv ("QV_TEXT"), 2000);
    int failed = 0;
    for (int i = 0; i < 300; ++i)
        failed += files::replaceWithText (target, text) ? 0 : 1;
    for (int i = 0; i < 300; ++i)
        failed += files::replaceWithPrivateText (target, text) ? 0 : 1;
    return failed == 0 ? 0 : 1;
}

TEST_F (DataFilesTest, TwoProcessesReplacingOneFileEachSucceed)
{
    const auto target = dataDir() + "/shared.json";
    const auto a = qvtest::startChild ("replaceManyTimes", { { "QV_TARGET", target }, { "QV_TEXT", "a" } });
    const auto b = qvtest::startChild ("replaceManyTimes", { { "QV_TARGET", target }, { "QV_TEXT", "b" } });
    const auto outcomeA = qvtest::waitWithin (a, 120000), outcomeB = qvtest::waitWithin (b, 120000);
    EXPECT_TRUE (outcomeA.ok()) << qvtest::describe (outcomeA);
    EXPECT_TRUE (outcomeB.ok()) << qvtest::describe (outcomeB);
    const auto final = qvtest::readFile (target);
    EXPECT_TRUE (final == std::string (2000, 'a') || final == std::string (2000, 'b'));
}

//==============================================================================
QVTEST_CHILD (holdLockForAWhile)
{
    const files::FileLock lock (juce::File (std::getenv ("QV_TARGET")));
    if (! lock.held())
        return 1;
    std::ofstream (std::string (std::getenv ("QV_TARGET")) + ".held") << "x";
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    return 0;
}

TEST_F (DataFilesTest, TheLockExcludesOtherProcessesAndGivesUpInTime)
{
    const auto target = dataDir() + "/config.json";
    const auto pid = qvtest::startChild ("holdLockForAWhile", { { "QV_TARGET", target } });
    for (int i = 0; i < 1000 && ! juce::File (target + ".held").exists(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (juce::File (target + ".held").exists());
    {
        const auto t0 = std::chrono::steady_clock::now();
        const files::FileLock lock (juce::File (target), 100);
        EXPECT_FALSE (lock.held());
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count(), 1.0);
    }
    {
        const files::FileLock lock (juce::File (target), 10000);   // waits for the holder to end
        EXPECT_TRUE (lock.held());
    }
    EXPECT_TRUE (qvtest::waitWithin (pid, 10000).ok());
    struct stat info {};
    ASSERT_EQ (::stat ((target + ".lock").c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

// A writer killed between making its sibling and the rename leaves "<name>.writing-<pid>-<n>"
// behind (for config.json, an owner-only copy of its keys), and nothing removed it: every
// crash added one for good. The next write of the same file sweeps those whose writer is gone
// and which are old; a live writer's sibling, a fresh one, and other names are left alone.
TEST_F (DataFilesTest, SiblingsLeftByDeadWritersAreSweptByTheNextWrite)
{
    const auto dir = dataDir();
    const auto target = juce::File (dir + "/config.json");

    // The pid of a writer that has ended, and of one still running.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit (0);
    ASSERT_GT (dead, 0);
    ASSERT_EQ (::waitpid (dead, nullptr, 0), dead);
    const pid_t live = ::fork();
    if (live == 0)
    {
        ::pause();
        ::_exit (0);
    }
    ASSERT_GT (live, 0);

    const auto make = [&] (const std::string& name, bool old)
    {
        const auto path = dir + "/" + name;
        std::ofstream (path) << R"({"profile_token": "secret"})";
        if (old)
        {
            const struct timeval hourAgo[2] = { { ::time (nullptr) - 3600, 0 }, { ::time (nullptr) - 3600, 0 } };
            EXPECT_EQ (::utimes (path.c_str(), hourAgo), 0);
        }
        return path;
    };
    const auto d = std::to_string (dead), l = std::to_string (live);
    const auto swept1 = make ("config.json.writing-" + d + "-0", true);
    const auto swept2 = make ("config.json.writing-" + d + "-17", true);
    const std::vector<std::string> kept {
        make ("config.json.writing-" + l + "-3", true),        // its writer still runs
        make ("config.json.writing-" + d + "-4", false),       // fresh: may be a writer elsewhere
        make ("other.json.writing-" + d + "-0", true),         // another file's
        make ("config.json.writing-" + d + "-x", true),        // not a name a writer makes
        make ("config.json.writing-notes", true),
    };

    EXPECT_TRUE (files::replaceWithPrivateText (target, R"({"a": 1})"));
    ::kill (live, SIGKILL);
    ::waitpid (live, nullptr, 0);

    EXPECT_FALSE (juce::File (swept1).exists());
    EXPECT_FALSE (juce::File (swept2).exists());
    for (const auto& path : kept)
        EXPECT_TRUE (juce::File (path).exists()) << path;
    EXPECT_EQ (qvtest::readFile (target.getFullPathName().toStdString()), R"({"a": 1})");
}

/** The names of the entries of `dir`, sorted. */
std::vector<std::string> entriesOf (const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator (dir))
        names.push_back (e.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

struct LongNameRow
{
    const char* label;
    std::string name;
    bool writable;
};

std::ostream& operator<< (std::ostream& o, const LongNameRow& r) { return o << r.label; }

class LongNames : public qvtest::TempHome, public ::testing::WithParamInterface<LongNameRow> {};

// A name the folder can hold is written, however close to the 255-byte limit: the sibling the
// writer goes through once took "<name>.writing-<pid>-<n>" (up to 30 bytes more), so every name
// over about 225 bytes failed to save although it was legal. A name over the limit is refused
// with the reason, and nothing is left in the folder either way.
TEST_P (LongNames, AreWrittenUpToTheLimitAndRefusedPastIt)
{
    const auto& row = GetParam();
    const auto dir = dataDir() + "/long";
    std::filesystem::create_directories (dir);
    const juce::File target (juce::String::fromUTF8 ((dir + "/" + row.name).c_str()));
    juce::String why = "not yet said";
    EXPECT_EQ (files::replaceWithText (target, "first", &why), row.writable) << row.name.size() << " bytes: " << why;
    EXPECT_EQ (files::replaceWithBytes (target, "second", 6, &why), row.writable) << why;
    if (row.writable)
    {
        EXPECT_TRUE (why.isEmpty()) << why;
        EXPECT_EQ (qvtest::readFile (dir + "/" + row.name), "second");
        EXPECT_EQ (entriesOf (dir), std::vector<std::string> { row.name });
    }
    else
    {
        EXPECT_TRUE (why.contains ("255 bytes")) << why;
        EXPECT_TRUE (entriesOf (dir).empty());
    }
}

/** `n` bytes of name: `unit` repeated, then 'x' up to the count. */
std::string nameOf (std::size_t n, const std::string& unit = "a")
{
    std::string s;
    while (s.size() + unit.size() <= n)
        s += unit;
    return s + std::string (n - s.size(), 'x');
}

INSTANTIATE_TEST_SUITE_P (
    DataFilesTest, LongNames,
    ::testing::Values (LongNameRow { "short", "config.json", true },
                       LongNameRow { "the_last_with_the_plain_tail", nameOf (225), true },
                       LongNameRow { "one_byte_more", nameOf (226), true },
                       LongNameRow { "bytes_240", nameOf (240), true },
                       LongNameRow { "bytes_255", nameOf (255), true },
                       LongNameRow { "two_byte_characters_255", nameOf (255, "\xc3\xa9"), true },
                       LongNameRow { "four_byte_characters_255", nameOf (255, "\xf0\x9f\xa5\x81"), true },
                       LongNameRow { "bytes_256", nameOf (256), false },
                       LongNameRow { "two_byte_characters_256", nameOf (256, "\xc3\xa9"), false }),
    [] (const auto& info) { return std::string (info.param.label); });

// The sibling's prefix: the plain "<name>.writing-" while the longest tail fits, else a cut of
// the name and a hash of the whole; either way the longest sibling name fits in a folder entry,
// the cut never splits a character, and names that differ only past the cut get prefixes of
// their own.
TEST (WriterPrefix, FitsTheLimitAndTellsLongNamesApart)
{
    EXPECT_EQ (files::writerPrefix ("config.json"), "config.json.writing-");
    EXPECT_EQ (files::writerPrefix (nameOf (225)), nameOf (225) + ".writing-");
    for (const auto& unit : { std::string ("a"), std::string ("\xc3\xa9"), std::string ("\xe2\x82\xac"), std::string ("\xf0\x9f\xa5\x81") })
        for (std::size_t n = 200; n <= 255; ++n)
        {
            const auto name = nameOf (n, unit);
            const auto prefix = files::writerPrefix (name);
            EXPECT_LE (prefix.size() + files::kWriterTailBytes, files::kLongestNameBytes) << n;
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (prefix.c_str(), (int) prefix.size())) << n;
            EXPECT_EQ (prefix.substr (prefix.size() - 9), ".writing-");
            if (prefix != name + ".writing-")
            {
                // The cut, '~', 16 hex digits of the hash, ".writing-".
                const auto cut = prefix.substr (0, prefix.size() - 26);
                EXPECT_EQ (name.compare (0, cut.size(), cut), 0) << n;
                EXPECT_EQ (prefix[cut.size()], '~') << n;
                EXPECT_GE (cut.size(), 190u) << n;
            }
        }
    const auto a = nameOf (250) + "-take-1.wav", b = nameOf (250) + "-take-2.wav";
    EXPECT_NE (files::writerPrefix (a), files::writerPrefix (b));
    EXPECT_EQ (files::writerPrefix (a), files::writerPrefix (a));
}

// A writer of a long name killed before its rename leaves its short-named sibling: the next
// write of that name sweeps it, as it does the plain ones, and leaves a long neighbour's alone.
TEST_F (DataFilesTest, SiblingsOfALongNameLeftByDeadWritersAreSwept)
{
    const auto dir = dataDir();
    const auto name = nameOf (240) + "-1.json", neighbour = nameOf (240) + "-2.json";
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit (0);
    ASSERT_GT (dead, 0);
    ASSERT_EQ (::waitpid (dead, nullptr, 0), dead);
    const auto left = [&] (const std::string& of)
    {
        const auto path = dir + "/" + files::writerPrefix (of) + std::to_string (dead) + "-0";
        std::ofstream (path) << "half";
        const struct timeval hourAgo[2] = { { ::time (nullptr) - 3600, 0 }, { ::time (nullptr) - 3600, 0 } };
        EXPECT_EQ (::utimes (path.c_str(), hourAgo), 0);
        return path;
    };
    const auto mine = left (name), theirs = left (neighbour);
    ASSERT_TRUE (juce::File (mine).existsAsFile());
    EXPECT_TRUE (files::replaceWithText (juce::File (dir + "/" + name), "{}"));
    EXPECT_FALSE (juce::File (mine).exists());
    EXPECT_TRUE (juce::File (theirs).exists());
}
