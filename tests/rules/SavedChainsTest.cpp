// Saved chains under a temporary TANDEL_HOME: names, load and save as the file format says,
// and the faults the saving exists to survive: a damaged file kept aside, a file that cannot
// be written (a file-size limit standing in for a full disk, a folder where the file belongs)
// leaving the old file whole, and random bytes in the file.

#include "rules/JsonReader.h"
#include "rules/SavedChains.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/resource.h>

using namespace tandel::chain;

namespace
{
    // Builds a chain whose slot contents follow from the slot number, so a test can check them
    // without a second table. Slot 7 gets mode 7 % 3 = 1, id "urn:plug:7" and, being odd, "VST3";
    // slot 2 gets mode 2 and "LV2". The numbers index the arrays directly, so they must be below
    // numSlots.
    Chain chainWith (const juce::String& name, std::initializer_list<int> slots)
    {
        Chain c;
        c.name = name;
        for (int s : slots)
        {
            c.used[(size_t) s] = true;
            c.mode[(size_t) s] = s % 3;
            c.id[(size_t) s] = "urn:plug:" + juce::String (s);
            c.fmt[(size_t) s] = s % 2 ? "VST3" : "LV2";
        }
        return c;
    }

    class SavedChains : public qvtest::TempHome
    {
    protected:
        // Spelled out apart from chainsFile(), so that the first test can hold the two against
        // each other.
        std::string chainsPath() const { return dataDir (false) + "/chains.json"; }
        std::vector<std::string> dataFiles() const
        {
            // A directory iterator gives no fixed order, hence the sort before the list is
            // compared.
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator (dataDir()))
                names.push_back (e.path().filename().string());
            std::sort (names.begin(), names.end());
            return names;
        }
    };
}

TEST_F (SavedChains, FileLivesInTheDataFolder)
{
    EXPECT_EQ (chainsFile().getFullPathName().toStdString(), chainsPath());
    EXPECT_TRUE (names().isEmpty());
    Chain c;
    // With no file yet, loading is an ordinary failure: false and no exception.
    EXPECT_FALSE (load ("anything", c));
}

TEST_F (SavedChains, NamesSortIgnoringCase)
{
    // Saved out of order on purpose: the expected list can then only come from names() sorting,
    // not from the order in the file.
    for (auto n : { "beta", "Alpha", "gamma" })
        ASSERT_TRUE (save (chainWith (n, { 0 })));
    EXPECT_EQ (names(), juce::StringArray ({ "Alpha", "beta", "gamma" }));
}

TEST_F (SavedChains, NameIsTrimmedAndEmptyNamesRefused)
{
    // Blanks alone trim down to an empty name. The refusal must come before anything is written,
    // which the missing file on the next line shows.
    EXPECT_FALSE (save (chainWith ("   ", { 1 })));
    EXPECT_FALSE (chainsFile().exists());
    ASSERT_TRUE (save (chainWith ("  Vocal chain \t", { 1 })));
    Chain c;
    // Only save() trims. load() compares the name as given, so the untrimmed spelling finds
    // nothing.
    EXPECT_FALSE (load ("  Vocal chain \t", c));
    EXPECT_TRUE (load ("Vocal chain", c));
    EXPECT_EQ (c.name, "Vocal chain");
}

TEST_F (SavedChains, OnlyUsedSlotsAreWrittenAndLoaded)
{
    ASSERT_TRUE (save (chainWith ("two", { 2, 7 })));
    const auto text = juce::String (qvtest::readFile (chainsPath()));
    // The quotes belong to the search: slot numbers are written as JSON keys, and a bare 2 would
    // also be found inside "urn:plug:2".
    EXPECT_TRUE (text.contains ("\"2\"") && text.contains ("\"7\""));
    EXPECT_FALSE (text.contains ("\"0\"") || text.contains ("\"14\""));
    EXPECT_TRUE (text.contains ("\r\n")) << "written over several lines with CR LF";

    // The target starts with other slots filled, so load() has to clear what the saved chain
    // lacks. Slots 0, 1, 3 and 14 must come back unused, with mode 0 and an empty id, instead of
    // keeping their old values.
    Chain c = chainWith ("old", { 0, 1, 2, 3, 14 });
    ASSERT_TRUE (load ("two", c));
    for (int i = 0; i < numSlots; ++i)
    {
        EXPECT_EQ (c.used[(size_t) i], i == 2 || i == 7) << i;
        if (i != 2 && i != 7)
        {
            EXPECT_EQ (c.mode[(size_t) i], 0);
            EXPECT_TRUE (c.id[(size_t) i].isEmpty());
        }
    }
    EXPECT_EQ (c.mode[7], 1);
    EXPECT_EQ (c.id[7], "urn:plug:7");
    EXPECT_EQ (c.fmt[7], "VST3");
    EXPECT_EQ (c.fmt[2], "LV2");
}

TEST_F (SavedChains, SavingAgainReplacesInPlaceAndKeepsTheOthers)
{
    for (auto n : { "a", "b", "c" })
        ASSERT_TRUE (save (chainWith (n, { 4 })));
    // The second save of "b" replaces the whole entry and does not merge: slot 9 is used
    // afterwards and slot 4 is not.
    ASSERT_TRUE (save (chainWith ("b", { 9 })));
    juce::StringArray order;
    // The order is read from the root object because names() sorts and would hide a moved entry.
    // The root is held in a variable since getDynamicObject() returns a plain pointer, which must
    // not outlive the var that keeps the object alive.
    const auto root = chainsRoot();
    for (const auto& p : root.getDynamicObject()->getProperties())
        order.add (p.name.toString());
    EXPECT_EQ (order, juce::StringArray ({ "a", "b", "c" }));
    Chain c;
    ASSERT_TRUE (load ("b", c));
    EXPECT_TRUE (c.used[9]);
    EXPECT_FALSE (c.used[4]);
    ASSERT_TRUE (load ("c", c));
    EXPECT_TRUE (c.used[4]);
    EXPECT_EQ (dataFiles(), std::vector<std::string> ({ "chains.json" })) << "no temporary file left behind";
}

TEST_F (SavedChains, LoadReadsHandWrittenValues)
{
    // One value for each lenient rule: a mode given as text is read as the number 2, an id given
    // as a number becomes "7", an empty object is a used slot with defaults, and slot 99 lies
    // outside the array and must do no harm.
    writeDataFile ("chains.json", R"({"x": {"3": {"mode": "2", "id": 7}, "4": [1], "5": {}, "99": {"mode": 1}}, "y": [1, 2]})");
    Chain c;
    ASSERT_TRUE (load ("x", c));
    EXPECT_TRUE (c.used[3]);
    EXPECT_EQ (c.mode[3], 2);
    EXPECT_EQ (c.id[3], "7");
    EXPECT_FALSE (c.used[4]) << "an array is not a slot object";
    EXPECT_TRUE (c.used[5]);
    EXPECT_EQ (c.mode[5], 0);
    EXPECT_FALSE (load ("y", c)) << "not an object";
}

TEST_F (SavedChains, ADamagedFileIsKeptAside)
{
    // The first entry is complete and only the second is cut off. Nothing is rescued from such a
    // file: names() stays empty, and the whole text has to survive in the copy.
    const std::string damaged = "{\"kept\": {\"1\": {\"mode\": 2, \"id\": \"x\", \"fmt\": \"LV2\"}}, \"cut off here";
    writeDataFile ("chains.json", damaged);
    EXPECT_TRUE (names().isEmpty());
    ASSERT_TRUE (save (chainWith ("new", { 3 })));
    EXPECT_EQ (names(), juce::StringArray ({ "new" }));
    EXPECT_EQ (qvtest::readFile (chainsPath() + ".damaged"), damaged);
    // A second damaged file gets its own place, the first is not overwritten.
    writeDataFile ("chains.json", "[]");
    // An array is valid JSON but cannot hold chains, so it too is set aside. That makes three
    // files: the new chains.json and two kept copies.
    ASSERT_TRUE (save (chainWith ("newer", { 3 })));
    EXPECT_EQ (qvtest::readFile (chainsPath() + ".damaged"), damaged);
    EXPECT_EQ (dataFiles().size(), 3u);
}

TEST_F (SavedChains, AFolderWhereTheFileBelongsIsLeftAlone)
{
    // The folder has a child, so a save that removed it or moved it away to make room would be
    // noticed.
    std::filesystem::create_directories (chainsPath() + "/inside");
    EXPECT_FALSE (save (chainWith ("x", { 1 })));
    EXPECT_TRUE (std::filesystem::is_directory (chainsPath() + "/inside"));
    EXPECT_EQ (dataFiles(), std::vector<std::string> ({ "chains.json" }));
}

// A file-size limit makes the write fail the way a full disk does: the old file must stay whole.
QVTEST_CHILD (chainsSaveWithFileSizeLimit)
{
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write return an error, and that error path is what the test is after. Signal handling and
    // limits hold for the whole process, which is why this runs in a child.
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit limit { 200, 200 };
    ::setrlimit (RLIMIT_FSIZE, &limit);
    Chain c;
    c.name = "too big";
    // Two ids of 100 characters already fill the 200 bytes, so the full chain cannot fit.
    for (int i = 0; i < numSlots; ++i)
    {
        c.used[(size_t) i] = true;
        c.id[(size_t) i] = juce::String::repeatedString ("x", 100);
    }
    // The exit code is turned round: 0 means that save() reported the failure, 1 that it claimed
    // success.
    return save (c) ? 1 : 0;
}

TEST_F (SavedChains, AFailedWriteLeavesTheOldFileWhole)
{
    ASSERT_TRUE (save (chainWith ("a", { 1 })));
    const auto before = qvtest::readFile (chainsPath());
    // The old file has to fit under the child's limit, so that only the larger new content can run
    // into it.
    ASSERT_LT (before.size(), 200u);
    // The child gets the same home folder and therefore works on the very file compared below.
    EXPECT_EQ (qvtest::runChild ("chainsSaveWithFileSizeLimit", { { "TANDEL_HOME", home() } }), 0) << "save reported success";
    EXPECT_EQ (qvtest::readFile (chainsPath()), before);
    EXPECT_EQ (dataFiles(), std::vector<std::string> ({ "chains.json" }));
}

TEST_F (SavedChains, RandomBytesNeverCrashAndASaveAfterwardsWorks)
{
    // A fixed seed repeats the same 300 texts on each run, so a failing round can be reproduced.
    std::mt19937 rng (99);
    // One usable file, three documents whose root is no object, and one object whose entries have
    // the wrong shape. Each seed is the start of 60 rounds.
    const std::string seeds[] = { R"({"a": {"1": {"mode": 1, "id": "x", "fmt": "LV2"}}})", "[1,2,3]", "null", "\"text\"",
                                  R"({"a": 5, "b": {"0": null}})" };
    for (int round = 0; round < 300; ++round)
    {
        std::string text = seeds[(size_t) round % 5];
        const int edits = (int) (rng() % 6);
        // Erasing may use up the text, and rng() % 0 would be undefined, hence the check for empty
        // before each edit. With 0 edits the seed goes in unchanged.
        for (int k = 0; k < edits && ! text.empty(); ++k)
        {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3)
            {
                case 0: text[at] = (char) (rng() % 256); break;
                case 1: text.erase (at, 1); break;
                // Most of the ten characters are JSON punctuation, which breaks the structure more
                // often than random bytes would.
                default: text.insert (at, 1, "{}[]\":,\\0a"[rng() % 10]); break;
            }
        }
        writeDataFile ("chains.json", text);
        const auto list = names();
        for (const auto& n : list)
        {
            Chain c;
            // The result is ignored: a listed name may or may not load, it just must not crash.
            load (n, c);
        }
        ASSERT_TRUE (save (chainWith ("fresh", { 5 }))) << text;
        Chain c;
        ASSERT_TRUE (load ("fresh", c)) << text;
        EXPECT_TRUE (c.used[5]);
        // Copies set aside by the save are removed, so they do not pile up over the rounds.
        for (const auto& e : std::filesystem::directory_iterator (dataDir()))
            if (e.path().filename() != "chains.json")
                std::filesystem::remove (e.path());
    }
}

//==============================================================================
// Names as a user may type or paste them into the save box: each is saved, listed and loaded
// back equal, and the file stays JSON that a strict reader takes (a bell character once came out
// as "\a", which no JSON reader accepts: every saved chain then vanished from the list).

struct HostileName
{
    const char* label;
    // Holds raw UTF-8 bytes, control characters included.
    std::string name;
};

// GoogleTest prints a failing parameter through this operator, so the label appears in place of
// raw control bytes.
std::ostream& operator<< (std::ostream& o, const HostileName& c) { return o << c.label; }

class SavedChainNames : public qvtest::TempHome, public ::testing::WithParamInterface<HostileName>
{
};

TEST_P (SavedChainNames, SavedListedAndLoadedBackEqual)
{
    const auto name = juce::String::fromUTF8 (GetParam().name.data(), (int) GetParam().name.size());
    // A harmless neighbour is saved first: a name that spoiled the file would take this chain from
    // the list as well.
    ASSERT_TRUE (save (chainWith ("kept", { 1 })));
    ASSERT_TRUE (save (chainWith (name, { 0, 3 })));

    nlohmann::json strict;
    std::string error;
    // A strict parse of the file itself, because save() and load() could agree with each other on
    // text that is not JSON.
    EXPECT_TRUE (tandel::JsonReader::parseFile (chainsFile(), strict, error)) << error;
    const auto listed = names();
    EXPECT_TRUE (listed.contains (name.trim())) << listed.joinIntoString ("|");
    EXPECT_TRUE (listed.contains ("kept"));
    Chain back;
    ASSERT_TRUE (load (name.trim(), back));
    // Slot 1 belongs to "kept", so finding it here would mean the two entries were mixed up.
    EXPECT_TRUE (back.used[0] && back.used[3] && ! back.used[1]);
    EXPECT_EQ (back.id[3], "urn:plug:3");
}

INSTANTIATE_TEST_SUITE_P (
    Table, SavedChainNames,
    ::testing::Values (HostileName { "bell", "my\achain" },
                       HostileName { "everyControl", std::string ("a\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0b\x0c\x0e\x0f\x10\x1b\x1f\x7f" "b") },
                       HostileName { "backslashThenA", "x\\a\\\\a\\u0007" },
                       HostileName { "escapes", "\x1b[31mred\x1b[0m $(reboot) `id` \"q\" ../../etc/passwd" },
                       HostileName { "rightToLeft", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xe2\x80\xae" "abc\xe2\x80\xac x\xe2\x80\x8dy" },
                       HostileName { "astral", "e\xcc\x81\xcc\x81 \xf0\x9f\x8e\x9b\xef\xb8\x8f \xf0\x9d\x84\x9e" },
                       HostileName { "long", std::string (300, 'w') }),
    [] (const auto& info) { return std::string (info.param.label); });
