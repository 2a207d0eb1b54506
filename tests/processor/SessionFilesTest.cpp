// The settings a processor reads from files other programs write.

#include "tests/processor/ProcessorFixture.h"
#include "support/Subprocess.h"

#include "rules/HouseBooks.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace
{
using SessionFiles = qvtest::ProcessorTest;

// Each step rewrites session.json while one processor stays alive, so every expectation checks
// that the readers pick up the new content without being built again.
TEST_F (SessionFiles, ReadersFollowTheFileAsItChanges)
{
    auto p = makeProcessor();
    EXPECT_FALSE (p->readSessionStageLive());
    writeDataFile ("session.json", R"({"stageLive": false, "soundcheck": true, "roomTrackAmt": 1.7, "recordedLive": "studio", "genre": "Live / Room"})");
    // soundcheck alone is enough here: stageLive is false in the file and the reader still returns
    // true.
    EXPECT_TRUE (p->readSessionStageLive());
    // The amount is held to the range 0 to 1, so 1.7 reads as 1.0, and the -0.2 written further
    // down reads as 0.0.
    EXPECT_EQ (p->readSessionRoomTrackAmt(), 1.0f);
    p->refreshRecordedLiveFromSession();
    EXPECT_EQ (p->recordedLiveMode.load(), 2);

    // Rewritten within the same second with other content: still seen (stamp has ns, size, inode).
    writeDataFile ("session.json", R"({"recordedLive": "Studio", "roomTrackAmt": -0.2})");
    p->refreshRecordedLiveFromSession();
    EXPECT_EQ (p->recordedLiveMode.load(), 0);
    EXPECT_EQ (p->readSessionRoomTrackAmt(), 0.0f);

    writeDataFile ("session.json", "not json at all");
    EXPECT_EQ (p->readSessionRoomTrackAmt(), 0.0f) << "a broken file keeps the last content";

    juce::File (dataDir()).getChildFile ("session.json").deleteFile();
    EXPECT_FALSE (p->readSessionStageLive());
    writeDataFile ("session.json", R"({"recordedLive": "studio"})");
    p->refreshRecordedLiveFromSession();
    // Spelling and genre both count. "Studio" with a capital gave 0 above; the lower-case word
    // gave 2 beside the genre "Live / Room" and gives 1 here, where the file has no genre.
    EXPECT_EQ (p->recordedLiveMode.load(), 1);
}

// Matching ignores case and accepts partial names. For "Lead Vox" both "vox" and "lead vox 2" are
// candidates, and the one holding the whole track name wins, so the trim is -2 and not -5.
TEST_F (SessionFiles, PremixTrimMatchesTheClosestStem)
{
    auto p = makeProcessor();
    p->trackName = "Lead Vox";
    writeDataFile ("premix.json", R"({"stems": [{"name": "vox", "trimDb": -5}, {"name": "lead vox 2", "trimDb": -2}, {"name": "", "trimDb": 9}]})");
    p->refreshPremixTrim();
    EXPECT_EQ (p->premixTrimDb, -2.0f);
    writeDataFile ("premix.json", R"({"stems": [{"name": "LEAD VOX", "trimDb": 1.5}]})");
    p->refreshPremixTrim();
    EXPECT_EQ (p->premixTrimDb, 1.5f);
    p->trackName = "drums";
    p->refreshPremixTrim();
    // -999 stands for no matching stem. The refresh has to overwrite the 1.5 found for the earlier
    // track name, or a renamed track would keep another stem's trim.
    EXPECT_EQ (p->premixTrimDb, -999.0f);
}

TEST_F (SessionFiles, EngineerNamesAndStyles)
{
    EXPECT_EQ (TandelAudioProcessor::engineerDisplayName ("ixomar"), "QUORVEN");
    EXPECT_EQ (TandelAudioProcessor::engineerDisplayName ("blank"), "Start from Scratch");
    // An id with no name of its own to show is displayed with its underscores turned into spaces.
    EXPECT_EQ (TandelAudioProcessor::engineerDisplayName ("seld_amory"), "seld amory");
    writeDataFile ("rulebooks/a.json", R"({"name": "Alpha Desk"})");
    writeDataFile ("rulebooks/c.json", R"({"style_name": ""})");
    writeDataFile ("rulebooks/b.txt", "{}");
    writeDataFile ("rulebooks/ixomar.json", "{}");
    EXPECT_EQ (TandelAudioProcessor::engineerDisplayName ("a"), "Alpha Desk");
    EXPECT_EQ (TandelAudioProcessor::engineerDisplayName ("c"), "");

    const auto styles = TandelAudioProcessor::availableStyles();
    EXPECT_EQ (styles[0], "ixomar");
    EXPECT_TRUE (styles.contains ("blank"));
    EXPECT_TRUE (styles.contains ("a"));
    EXPECT_TRUE (styles.contains ("c"));
    EXPECT_FALSE (styles.contains ("b"));
    // The search starts at index 1, past the entry checked at index 0, so -1 means the ixomar.json
    // written above did not add a second one.
    EXPECT_EQ (styles.indexOf ("ixomar", false, 1), -1) << "no duplicates";
}

TEST_F (SessionFiles, StyleLoadsABookAndRemembersIt)
{
    writeDataFile ("rulebooks/night_owl.json", R"({"name": "Night Owl", "compression": {"parallel_comp_for": ["bass"]}})");
    auto p = makeProcessor();
    EXPECT_TRUE (p->setStyle ("night_owl", false));
    EXPECT_EQ (p->bookSection ("compression")["parallel_comp_for"][0], "bass");
    EXPECT_TRUE (p->bookSection ("missing").empty());
    // A successful setStyle writes the id to last_engineer.txt as plain text with nothing after
    // it; the comparison is exact.
    EXPECT_EQ (qvtest::readFile (dataDir() + "/last_engineer.txt"), "night_owl");
    set (*p, "instrument", 13.0f);
    EXPECT_TRUE (p->parallelCanAct());
    set (*p, "instrument", 3.0f);
    EXPECT_FALSE (p->parallelCanAct()) << "the book's list replaces the drum default";
    // An id that climbs out of the folder is refused before anything changes: the call returns
    // false and the style loaded earlier stays in force.
    EXPECT_FALSE (p->setStyle ("../night_owl", false));
    EXPECT_EQ (p->styleId, "night_owl");
}

//==============================================================================
// The house books on a machine where nothing was installed by hand.
TEST_F (SessionFiles, AFreshDataFolderGetsTheHouseBooksAndMixesInTheHouseSound)
{
    // Building a processor is enough to put the books on disk; no style has been chosen yet when
    // the files are compared with their embedded text.
    auto p = makeProcessor();
    for (const auto& id : tandel::housebooks::ids())
        EXPECT_EQ (qvtest::readFile (dataDir() + "/rulebooks/" + id + ".json"), std::string (tandel::housebooks::text (id))) << id;
    EXPECT_EQ (p->styleId, "ixomar");
    EXPECT_EQ (p->bookSection ("mastering")["target_lufs"], -14);
    EXPECT_TRUE (p->setStyle ("tovi_marsk", false));
    EXPECT_EQ (p->bookSection ("mastering")["target_lufs"], -16);
    // The engineer lists offer them by the files as well as by the built-in ids.
    const auto styles = TandelAudioProcessor::availableStyles();
    for (const auto& id : tandel::housebooks::ids())
        EXPECT_TRUE (styles.contains (id)) << id;
}

// A strip takes a book twice as it is built and restored, and a process looks the folder over
// only when it has changed since; a book removed, or every book removed, while the program runs
// is still written again by the next strip that takes an engineer.
TEST_F (SessionFiles, AHouseBookRemovedWhileTheProgramRunsIsWrittenAgain)
{
    auto first = makeProcessor();
    const auto folder = dataDir() + "/rulebooks";
    // Two rounds: first a single book goes, then all of them, including the one the first round
    // brought back. Each round needs a new processor, since that is what triggers the check of the
    // folder.
    for (const auto& gone : std::vector<std::vector<std::string>> { { "ombe" }, tandel::housebooks::ids() })
    {
        for (const auto& id : gone)
            ASSERT_TRUE (juce::File (folder + "/" + id + ".json").deleteFile()) << id;
        auto next = makeProcessor();
        for (const auto& id : gone)
            EXPECT_EQ (qvtest::readFile (folder + "/" + id + ".json"), std::string (tandel::housebooks::text (id))) << id;
        EXPECT_EQ (next->bookSection ("mastering")["target_lufs"], -14);
    }
}

TEST_F (SessionFiles, AUsersOwnHouseBookIsUsedAndNeverRewritten)
{
    const std::string edited = R"({"name": "ixomar", "mastering": {"target_lufs": -12}})";
    // The file must be there before the processor is built, because construction fills in missing
    // books. Its -12 differs from the built-in -14, so the value read shows which of the two was
    // used.
    writeDataFile ("rulebooks/ixomar.json", edited);
    auto p = makeProcessor();
    EXPECT_EQ (p->bookSection ("mastering")["target_lufs"], -12);
    EXPECT_EQ (qvtest::readFile (dataDir() + "/rulebooks/ixomar.json"), edited);
}

TEST_F (SessionFiles, ADamagedHouseBookIsLeftAndTheBuiltInOneMixes)
{
    // The text breaks off inside a key, so it cannot be parsed. The fallback lives in memory only,
    // and the user's damaged file keeps its exact bytes.
    writeDataFile ("rulebooks/ixomar.json", R"({"name": "ixomar", "mastering": {"target_lu)");
    auto p = makeProcessor();
    EXPECT_EQ (p->bookSection ("mastering")["target_lufs"], -14) << "the embedded book stands in";
    EXPECT_EQ (qvtest::readFile (dataDir() + "/rulebooks/ixomar.json"), R"({"name": "ixomar", "mastering": {"target_lu)");
    // A damaged book that is not a house book still fails as before.
    writeDataFile ("rulebooks/night_owl.json", "{ broken");
    EXPECT_FALSE (p->setStyle ("night_owl", false));
}

TEST_F (SessionFiles, ADataFolderThatCannotBeWrittenStillMixesWithTheHouseBook)
{
    // A plain file under the folder's name makes creating the folder fail even for root, which
    // permission bits would not do.
    writeDataFile ("rulebooks", "a file where the folder belongs");
    auto p = makeProcessor();
    EXPECT_EQ (p->styleId, "ixomar");
    EXPECT_EQ (p->bookSection ("mastering")["target_lufs"], -14);
    EXPECT_TRUE (p->setStyle ("ultimate", false));
    // -11 differs from the -14 of the default book, so the switch really loaded another embedded
    // book.
    EXPECT_EQ (p->bookSection ("mastering")["target_lufs"], -11);
    EXPECT_EQ (qvtest::readFile (dataDir() + "/rulebooks"), "a file where the folder belongs");
}

// Single dots, spaces, hyphens, underscores and round brackets may appear inside an id. A leading
// dot, two dots in a row, either slash, control characters and non-ASCII letters are refused.
TEST (EngineerIds, OnlyPlainNamesBecomeFileNames)
{
    for (const char* ok : { "ixomar", "tovi_marsk", "Seld Amory 2", "a.b-c", "ixomar (2)" })
        EXPECT_TRUE (tandel::isSafeEngineerId (ok)) << ok;
    for (const char* bad : { "", "..", "../x", "a/b", "a\\b", ".hidden", "x..y", "tab\there", "é", "a[1]", "x;y" })
        EXPECT_FALSE (tandel::isSafeEngineerId (juce::CharPointer_UTF8 (bad))) << bad;
}
} // namespace

//==============================================================================
// Files other programs write, nested 100,000 deep (200 KB) or put there as a FIFO: the framework's
// reader recursed once per level and overflowed the stack, and a FIFO blocked the message
// thread for ever. Each is read in a child (where a crash or a hang is the fault, bounded).
namespace
{
// The brackets balance, so the JSON is well formed and its depth is the only thing wrong with it.
std::string deepArrays() { return std::string (100000, '[') + std::string (100000, ']'); }
}

// Returns the number of wrong answers, zero when every file was read as missing. The address space
// cap is left out under the sanitizers because they reserve far more virtual memory than 4 GiB for
// themselves.
QVTEST_CHILD (processorReadsHostileFiles)
{
   #if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
    // A reader of /dev/zero fails here at 4 GiB instead of taking the shared machine's memory.
    const rlimit cap { 4ull << 30, 4ull << 30 };
    ::setrlimit (RLIMIT_AS, &cap);
   #endif
    juce::ScopedJuceInitialiser_GUI gui;
    auto p = std::make_unique<TandelAudioProcessor>();
    // The track name equals the stem in the deep file, so if that file were parsed the trim would
    // become 3 and be counted as wrong.
    p->trackName = "vox";
    int wrong = 0;
    // The clock starts after construction, so the two seconds cover the four reads alone; a hang
    // while the processor is built is caught by the parent's limit.
    const auto t0 = std::chrono::steady_clock::now();
    wrong += p->readSessionStageLive() ? 1 : 0;
    wrong += p->readSessionGenre().isNotEmpty() ? 1 : 0;
    p->refreshPremixTrim();
    wrong += p->premixTrimDb != -999.0f ? 1 : 0;
    wrong += TandelAudioProcessor::engineerDisplayName ("deep") != "deep" ? 1 : 0;
    wrong += std::chrono::steady_clock::now() - t0 > std::chrono::seconds (2) ? 1 : 0;
    p.reset();
    return wrong;
}

struct HostileSessionFile
{
    const char* name;
    // Called once for each path, and must create the entry itself; the parent folder already
    // exists by then.
    std::function<void (const std::string& path)> make;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo (const HostileSessionFile& c, std::ostream* os) { *os << c.name; }

// The fixture base comes through TempHome, so only the parameter interface is added to give the
// tests GetParam().
class HostileSessionFiles : public qvtest::TempHome, public ::testing::WithParamInterface<HostileSessionFile> {};

TEST_P (HostileSessionFiles, AreReadAsMissingWithoutACrashOrAWait)
{
    const auto dir = dataDir();
    // Neither ofstream, mkfifo nor symlink creates a missing parent folder, so this has to come
    // before the loop.
    juce::File (dir + "/rulebooks").createDirectory();
    for (const char* name : { "session.json", "premix.json", "rulebooks/deep.json", "last_engineer.txt" })
        GetParam().make (dir + "/" + name);
    const auto outcome = qvtest::runChildWithin ("processorReadsHostileFiles", 60000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

// A FIFO blocks a plain open for reading until a writer appears, and /dev/zero never reaches an
// end, so neither can be handled by reading to the end of the file.
INSTANTIATE_TEST_SUITE_P (Files, HostileSessionFiles, ::testing::Values (
    HostileSessionFile { "deep", [] (const std::string& p)
                         {
                             // The ordinary fields come before the deep one and hold values the
                             // child counts as wrong, so a reader that kept the part before the
                             // nesting would be noticed too.
                             std::ofstream (p) << R"({"stageLive":true,"genre":"Rock","name":"Deep","stems":[{"name":"vox","trimDb":3}],"x":)"
                                               << deepArrays() << "}";
                         } },
    HostileSessionFile { "fifo", [] (const std::string& p) { ASSERT_EQ (::mkfifo (p.c_str(), 0600), 0); } },
    HostileSessionFile { "devzero", [] (const std::string& p) { ASSERT_EQ (::symlink ("/dev/zero", p.c_str()), 0); } }),
    [] (const auto& info) { return std::string (info.param.name); });
