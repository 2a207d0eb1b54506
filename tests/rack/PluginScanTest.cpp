// The plug-in scan under a temporary data folder: each file examined by the rack host in a
// child of its own, against modules that crash, hang or flood standard output while being
// loaded (the run completes, each costs only itself, the hang is killed at the deadline), a
// helper that cannot run (the old cache is kept), the crash marker of in-process examination
// (a module that took the program down is skipped in the next run), the program's own bundle
// never loaded, the job boxes reselected by identifier after a rescan, the cache file, and the
// whole Debian LV2 set against lv2ls and lv2info.

#include "RackTestKit.h"

#include "rack/PluginScan.h"
#include "support/Subprocess.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <sys/stat.h>
#include <unistd.h>
#include <string>

using tandel::PluginRef;
using tandel::PluginScan;

namespace
{

std::string scanFolder (const char* name)
{
    return std::string (QUORVEN_TEST_SCAN_PATH) + "/" + name;
}

/** A deadline for a file that hangs, milliseconds: 1 s for the module plus four times what the
    rack host takes here and now to start, list an empty folder and end. A child's deadline
    counts from its start, and on a loaded machine the start alone was seen to take more
    than the 1.5 s these tests once allowed (the hang was then killed before it was loaded). */
int hangDeadlineMs()
{
    const auto empty = juce::File::createTempFile ("quorven-scan-empty");
    empty.createDirectory();
    std::string output;
    std::atomic<pid_t> child { 0 };
    std::atomic<bool> stop { false };
    const auto t0 = std::chrono::steady_clock::now();
    PluginScan::runHelper (juce::String (racktest::hostPath()), { "--scan-list", "VST3", empty.getFullPathName() }, false,
                           60000, 5, output, child, stop);
    const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    empty.deleteRecursively();
    std::printf ("[ measured ] the rack host starts and lists nothing in %lld ms\n", (long long) startMs);
    return 1000 + 4 * (int) startMs;
}

/** The own-plugins page, as small as the scan needs it. */
struct TestPage : public tandel::PluginScanPage
{
    juce::ComboBox boxes[PluginScan::kJobBoxes];
    juce::Label note;
    juce::TextButton button;
    PluginScan* scan = nullptr;
    bool rowOn[PluginScan::kNamedJobs] {};
    juce::String rowId[PluginScan::kNamedJobs];

    juce::ComboBox& jobBox (int i) override { return boxes[i]; }
    juce::Label& scanNote() override { return note; }
    juce::Button& scanButton() override { return button; }

    void fillAllBoxes (const juce::String& filter) override
    {
        juce::ComboBox* all[PluginScan::kJobBoxes];
        for (int i = 0; i < PluginScan::kJobBoxes; ++i)
            all[i] = &boxes[i];
        PluginScan::fillBoxes (all, PluginScan::kJobBoxes, scan->plugins(), filter);
    }
    bool selectById (juce::ComboBox& box, const juce::String& id) override { return PluginScan::selectIn (box, scan->plugins(), id); }
    void syncJobRow (int row) override
    {
        row = juce::jlimit (0, PluginScan::kNamedJobs - 1, row);
        auto& box = boxes[row];
        const int item = box.getSelectedId();
        if (item >= 2)
        {
            rowId[row] = scan->plugins()[item - 2].id;
            rowOn[row] = true;
            box.setEnabled (true);
            box.setAlpha (1.0f);
        }
        else
        {
            rowOn[row] = false;
            box.setEnabled (false);
            box.setAlpha (0.55f);
        }
    }

    /** The plug-in identifier a box shows, empty for the own engine. */
    juce::String shownId (int i) const
    {
        const int item = boxes[i].getSelectedId();
        return item >= 2 ? scan->plugins()[item - 2].id : juce::String();
    }
};

juce::Array<PluginRef> refs (std::initializer_list<PluginRef> items)
{
    juce::Array<PluginRef> list;
    for (const auto& r : items)
        list.add (r);
    return list;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs a scan to its end; `notes` (when given) collects every note the page showed meanwhile
    and whether the scan button stayed disabled. */
bool runScan (PluginScan& scan, int timeoutMs, juce::StringArray* notes = nullptr, TestPage* page = nullptr, bool* buttonHeldOff = nullptr)
{
    scan.scanPlugins();
    if (buttonHeldOff != nullptr)
        *buttonHeldOff = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (scan.isScanning() && std::chrono::steady_clock::now() < until)
    {
        if (notes != nullptr && page != nullptr)
        {
            notes->addIfNotAlreadyThere (page->note.getText());
            if (buttonHeldOff != nullptr && page->button.isEnabled())
                *buttonHeldOff = false;
        }
        pump (20);
    }
    return ! scan.isScanning();
}

class PluginScanTest : public qvtest::TempHome
{
protected:
    static void SetUpTestSuite() { framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { framework.reset(); }

    void SetUp() override
    {
        qvtest::TempHome::SetUp();
        touchLog = home() + "/touched.txt";
        ::setenv ("QUORVEN_SCAN_TOUCH", touchLog.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv ("QUORVEN_SCAN_TOUCH");
        qvtest::TempHome::TearDown();
    }

    /** Which misbehaving modules were loaded, one name a line. */
    juce::StringArray touched() const { return juce::StringArray::fromLines (juce::File (touchLog).loadFileAsString().trim()); }

    static PluginScan::Settings vst3Only (std::initializer_list<const char*> folders)
    {
        PluginScan::Settings s;
        s.helper = juce::String (racktest::hostPath());
        s.defaultLocations = false;
        s.onlyFormats = { "VST3" };
        for (const auto* f : folders)
            s.extraFolders["VST3"].add (scanFolder (f));
        return s;
    }

    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::string touchLog;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> PluginScanTest::framework;

} // namespace

//==============================================================================
struct ExamineCase
{
    const char* what;
    const char* helper;      ///< null: the built rack host
    const char* format;
    std::string file;
    PluginScan::Outcome outcome;
    int types;
    bool hangs = false;      ///< killed at a short deadline; the others get the scan's own 45 s
};

class PluginScanExamine : public PluginScanTest, public ::testing::WithParamInterface<ExamineCase> {};

TEST_P (PluginScanExamine, OneFileInAChildComesBackAsItsOutcome)
{
    const auto& c = GetParam();
    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<pid_t> child { 0 };
    std::atomic<bool> stop { false };
    // Only the hang meets its deadline: a file that answers gets as long as a real scan
    // gives it, so a slow start on a busy machine is never taken for a bad file.
    const int deadlineMs = c.hangs ? hangDeadlineMs() : PluginScan::Settings().fileDeadlineMs;
    const auto t0 = std::chrono::steady_clock::now();
    const auto outcome = PluginScan::examineInChild (c.helper != nullptr ? juce::String (c.helper) : juce::String (racktest::hostPath()),
                                                     c.format, c.file, deadlineMs, 50, found, child, stop);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ ((int) outcome, (int) c.outcome) << c.what;
    EXPECT_EQ (found.size(), c.types) << c.what;
    if (c.hangs)
    {
        EXPECT_GE (ms, deadlineMs) << "the hang ended before its deadline: " << c.what;
        EXPECT_LT (ms, deadlineMs + 10000) << "the hung child was not killed at its deadline";
    }
    EXPECT_EQ (child.load(), 0);
    std::printf ("[ measured ] %s: %lld ms (deadline %d ms)\n", c.what, (long long) ms, deadlineMs);
}

INSTANTIATE_TEST_SUITE_P (Files, PluginScanExamine, ::testing::Values (
    ExamineCase { "an LV2 effect", nullptr, "LV2", racktest::kCompUri, PluginScan::Outcome::done, 1 },
    ExamineCase { "a module that crashes", nullptr, "VST3", scanFolder ("scan-crash/CrashOnScan.vst3"), PluginScan::Outcome::badFile, 0 },
    ExamineCase { "a module that hangs, killed at its deadline", nullptr, "VST3", scanFolder ("scan-bad/HangOnScan.vst3"), PluginScan::Outcome::badFile, 0, true },
    ExamineCase { "a module that writes 1 MiB first", nullptr, "VST3", scanFolder ("scan-bad/ChattyScan.vst3"), PluginScan::Outcome::done, 0 },
    ExamineCase { "a format that does not exist", nullptr, "NoSuchFormat", "x", PluginScan::Outcome::badFile, 0 },
    ExamineCase { "a helper that is not there", "/nonexistent/QuorvenRackHost", "LV2", racktest::kCompUri, PluginScan::Outcome::helperUnusable, 0 },
    ExamineCase { "a helper that says nothing", "/bin/true", "LV2", racktest::kCompUri, PluginScan::Outcome::helperUnusable, 0 },
    ExamineCase { "a file name a shell would read", nullptr, "VST3", "/tmp/x.vst3; touch /tmp/quorven-scan-injected", PluginScan::Outcome::done, 0 }));

TEST (PluginScanOwn, TheProgramsOwnPluginIsRecognisedInEveryForm)
{
    EXPECT_TRUE (PluginScan::isOwnBundle ("/usr/lib/vst3/Tandel Channel Strip.vst3"));
    EXPECT_TRUE (PluginScan::isOwnBundle ("https://quorven.org/plugins/tandel-channel-strip"));
    EXPECT_TRUE (PluginScan::isOwnBundle ("/home/u/.vst3/QUORVEN.vst3"));
    EXPECT_FALSE (PluginScan::isOwnBundle ("http://gareus.org/oss/lv2/fil4#stereo"));
    EXPECT_FALSE (PluginScan::isOwnBundle ("/usr/lib/vst3/Tandel Channel Strip Clone/Other.vst3"));
    juce::PluginDescription d;
    d.name = "Something";
    d.manufacturerName = "Quorven";
    d.fileOrIdentifier = "/x/Renamed.vst3";
    EXPECT_TRUE (PluginScan::isOwnPlugin (d));
    d.manufacturerName = "Zam";
    EXPECT_FALSE (PluginScan::isOwnPlugin (d));
}

TEST_F (PluginScanTest, ScanOutputWithoutItsLastLineGivesNothingAndABrokenDescriptionIsSkipped)
{
    const juce::String good = "<PLUGIN name=\"A\" format=\"LV2\" file=\"urn:a\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/>";
    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_FALSE (PluginScan::parseScanOutput ("QVSCAN1\nQVSCAN-DESC-BEGIN\n" + good + "\nQVSCAN-DESC-END\n", found));
    EXPECT_EQ (found.size(), 0);
    EXPECT_TRUE (PluginScan::parseScanOutput ("QVSCAN1\nQVSCAN-DESC-BEGIN\n<PLUGIN name=\nQVSCAN-DESC-END\nQVSCAN-DESC-BEGIN\n"
                                              + good + "\nQVSCAN-DESC-END\nQVSCAN-DONE\n", found));
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "A");
    EXPECT_FALSE (juce::File ("/tmp/quorven-scan-injected").exists());
}

// The helper runs plug-in code with its standard output still the pipe, so a plug-in can print
// a description of its own. One with a document type declaring an entity that names itself
// made the framework's XML reader expand it for ever (the stack overflowed): such a
// description is skipped and the others are still taken.
QVTEST_CHILD (parseScanOutputWithEntities)
{
    const juce::String good = "<PLUGIN name=\"A\" format=\"LV2\" file=\"urn:a\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/>";
    const juce::String looping = "<!DOCTYPE PLUGIN [<!ENTITY a \"&&a;\">]><PLUGIN name=\"&a;\" format=\"LV2\" file=\"urn:b\" "
                                 "isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/>";
    juce::OwnedArray<juce::PluginDescription> found;
    const bool done = PluginScan::parseScanOutput ("QVSCAN1\nQVSCAN-DESC-BEGIN\n" + looping + "\nQVSCAN-DESC-END\nQVSCAN-DESC-BEGIN\n"
                                                   + good + "\nQVSCAN-DESC-END\nQVSCAN-DONE\n", found);
    return done && found.size() == 1 && found[0]->name == "A" ? 0 : 1;
}

TEST_F (PluginScanTest, ADescriptionDeclaringEntitiesIsSkipped)
{
    const auto outcome = qvtest::runChildWithin ("parseScanOutputWithEntities", 30000);
    EXPECT_TRUE (outcome.ok()) << qvtest::describe (outcome);
}

TEST_F (PluginScanTest, MisbehavingModulesCostOnlyThemselvesAndTheOwnBundleIsNeverLoaded)
{
    TestPage page;
    auto settings = vst3Only ({ "scan-crash", "scan-bad" });
    // Every file of this scan (the listing, each module) has this long: a bound on a hang that
    // costs the hanging module alone, never a speed the others must meet. With four times the
    // rack host's start (1184 ms) the examination of a module that ends took 4251 ms at load 16
    // on 8 cores, was killed as hung and went unnamed.
    settings.fileDeadlineMs = 15000;
    PluginScan scan (page, settings);
    page.scan = &scan;

    const auto t0 = std::chrono::steady_clock::now();
    juce::StringArray notes;
    bool buttonHeldOff = false;
    ASSERT_TRUE (runScan (scan, 20000 + 4 * settings.fileDeadlineMs, &notes, &page, &buttonHeldOff));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    std::printf ("[ measured ] scan of three misbehaving modules: %lld ms (deadline %d ms)\n", (long long) ms, settings.fileDeadlineMs);
    EXPECT_TRUE (notes.contains ("scanning your plugins... (one time, can take a minute)")) << notes.joinIntoString (" | ");
    EXPECT_TRUE (notes.contains ("scanning... HangOnScan.vst3")) << notes.joinIntoString (" | ");
    EXPECT_FALSE (notes.contains ("scanning... Tandel Channel Strip.vst3"));
    EXPECT_TRUE (buttonHeldOff) << "the scan button was enabled during the scan";

    EXPECT_EQ (page.note.getText(), "found 0 plugins. Pick a plugin per job, then Save.");
    EXPECT_TRUE (page.button.isEnabled());
    const auto crashes = touched();
    EXPECT_EQ (crashes.size(), 3) << crashes.joinIntoString (",");
    EXPECT_TRUE (crashes.contains ("CrashOnScan"));
    EXPECT_TRUE (crashes.contains ("HangOnScan"));
    EXPECT_TRUE (crashes.contains ("ChattyScan"));
    EXPECT_FALSE (crashes.contains ("OwnBundle")) << "the program's own bundle was loaded";
    EXPECT_TRUE (juce::JSON::parse (PluginScan::cacheFile().loadFileAsString()).isArray());
    EXPECT_EQ (juce::JSON::parse (PluginScan::cacheFile().loadFileAsString()).size(), 0);
    EXPECT_FALSE (PluginScan::deadmanFile().exists());
}

TEST_F (PluginScanTest, AHelperThatCannotRunKeepsTheOldCacheAndBlacklistsNothing)
{
    const auto old = juce::String ("[{\"name\": \"Kept\", \"format\": \"LV2\", \"id\": \"urn:kept\"}]");
    writeDataFile ("plugin_cache.json", old.toStdString());
    TestPage page;
    auto settings = vst3Only ({ "scan-bad" });
    settings.helper = juce::String ("/bin/true");
    PluginScan scan (page, settings);
    page.scan = &scan;
    scan.loadPluginCache();
    ASSERT_EQ (scan.plugins().size(), 1);

    ASSERT_TRUE (runScan (scan, 10000));
    EXPECT_EQ (page.note.getText(), "the plugin helper could not run, so nothing was scanned; your plugin list is unchanged");
    EXPECT_TRUE (page.button.isEnabled());
    EXPECT_EQ (PluginScan::cacheFile().loadFileAsString(), old);
    EXPECT_EQ (scan.plugins().size(), 1);
    EXPECT_FALSE (PluginScan::deadmanFile().exists());
}

//==============================================================================
QVTEST_CHILD (scanInProcessOverACrashingModule)
{
    juce::ScopedJuceInitialiser_GUI framework;
    TestPage page;
    PluginScan::Settings settings;
    settings.helper = juce::String ("/nonexistent/QuorvenRackHost");
    settings.defaultLocations = false;
    settings.onlyFormats = { "VST3" };
    settings.extraFolders["VST3"].add (scanFolder ("scan-crash"));
    PluginScan scan (page, settings);
    page.scan = &scan;
    runScan (scan, 10000);
    return 0;   // not reached: the module takes this process down
}

TEST_F (PluginScanTest, AModuleThatTookTheProgramDownIsSkippedExactlyOnceInTheNextRun)
{
    // It dies by the signal (a sanitizer reports the crash and exits with a code of its own).
    EXPECT_NE (qvtest::runChild ("scanInProcessOverACrashingModule", { { "TANDEL_HOME", home() }, { "QUORVEN_SCAN_TOUCH", touchLog } }), 0);
    const auto crashed = scanFolder ("scan-crash/CrashOnScan.vst3");
    EXPECT_EQ (juce::StringArray::fromLines (PluginScan::deadmanFile().loadFileAsString().trim()), juce::StringArray (crashed.c_str()));

    TestPage page;
    auto settings = vst3Only ({ "scan-crash" });
    settings.helper = juce::String ("/nonexistent/QuorvenRackHost");
    PluginScan scan (page, settings);
    page.scan = &scan;
    ASSERT_TRUE (runScan (scan, 10000));
    EXPECT_EQ (touched().size(), 1) << "the module was loaded again";
    EXPECT_FALSE (PluginScan::deadmanFile().exists());
    EXPECT_EQ (page.note.getText(), "found 0 plugins. Pick a plugin per job, then Save.");
}

//==============================================================================
TEST_F (PluginScanTest, ARescanKeepsEachBoxsPluginByIdentifierWhereverItMoved)
{
    TestPage page;
    PluginScan scan (page);
    page.scan = &scan;
    const auto first = refs ({ { "Alpha", "LV2", "urn:a" }, { "Beta Comp", "LV2", "urn:b" }, { "Gamma", "VST3", "/g.vst3" } });
    scan.onScanned (first);
    EXPECT_EQ (page.boxes[0].getItemText (0), "(QUORVEN's own EQ)");
    EXPECT_EQ (page.boxes[6].getItemText (0), "(QUORVEN's own pitch)");
    EXPECT_EQ (page.boxes[14].getItemText (0), "(empty - nothing extra here)");
    EXPECT_EQ (page.boxes[1].getItemText (2), "Beta Comp  [LV2]");
    EXPECT_EQ (page.boxes[0].getSelectedId(), 1);

    page.boxes[0].setSelectedId (3, juce::dontSendNotification);   // Beta
    page.boxes[1].setSelectedId (4, juce::dontSendNotification);   // Gamma
    page.boxes[2].setSelectedId (2, juce::dontSendNotification);   // Alpha, about to disappear
    page.boxes[9].setSelectedId (4, juce::dontSendNotification);   // an extra slot: Gamma

    scan.onScanned (refs ({ { "Gamma", "VST3", "/g.vst3" }, { "Delta", "LV2", "urn:d" }, { "Beta Comp", "LV2", "urn:b" } }));
    EXPECT_EQ (page.shownId (0), "urn:b");
    EXPECT_EQ (page.boxes[0].getSelectedId(), 4);
    EXPECT_EQ (page.shownId (1), "/g.vst3");
    EXPECT_EQ (page.boxes[1].getSelectedId(), 2);
    EXPECT_EQ (page.boxes[2].getSelectedId(), 1) << "a box whose plug-in is gone shows the own engine";
    EXPECT_EQ (page.shownId (9), "/g.vst3");
    EXPECT_TRUE (page.rowOn[0]);
    EXPECT_EQ (page.rowId[0], "urn:b");
    EXPECT_FALSE (page.rowOn[2]);
    EXPECT_FALSE (page.boxes[2].isEnabled());
    EXPECT_NEAR (page.boxes[2].getAlpha(), 0.55f, 0.005f);
    EXPECT_EQ (page.note.getText(), "found 3 plugins. Pick a plugin per job, then Save.");

    // The cache holds the list in order, with CR LF line ends, and reads back the same.
    const auto text = PluginScan::cacheFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    PluginScan reader (page);
    reader.loadPluginCache();
    ASSERT_EQ (reader.plugins().size(), 3);
    EXPECT_EQ (reader.plugins()[2].name, "Beta Comp");
    EXPECT_EQ (reader.plugins()[0].format, "VST3");
    EXPECT_EQ (reader.plugins()[1].id, "urn:d");

    scan.onScanned ({});
    EXPECT_EQ (juce::JSON::parse (PluginScan::cacheFile().loadFileAsString()).size(), 0);
    EXPECT_EQ (page.note.getText(), "found 0 plugins. Pick a plugin per job, then Save.");
    EXPECT_EQ (page.boxes[0].getSelectedId(), 1);
}

TEST_F (PluginScanTest, AGuestNamedWithControlCharactersKeepsTheCacheReadable)
{
    // A plug-in's name is the guest maker's text: a bell (which the framework's writer puts as
    // "\a", no JSON escape) or any other control character must not cost the whole list.
    TestPage page;
    PluginScan scan (page);
    page.scan = &scan;
    const juce::String odd = juce::String ("Ring") + juce::String::charToString ((juce::juce_wchar) 7) + "Tab\t" + juce::String::charToString ((juce::juce_wchar) 1) + "\\a";
    scan.onScanned (refs ({ { "Alpha", "LV2", "urn:a" }, { odd, "LV2", "urn:bell" } }));
    PluginScan reader (page);
    reader.loadPluginCache();
    ASSERT_EQ (reader.plugins().size(), 2);
    EXPECT_EQ (reader.plugins()[1].name, odd);
    EXPECT_EQ (reader.plugins()[0].name, "Alpha");
}

TEST_F (PluginScanTest, AFilterKeepsTheBoxsOwnChoiceVisible)
{
    TestPage page;
    PluginScan scan (page);
    page.scan = &scan;
    scan.onScanned (refs ({ { "Alpha EQ", "LV2", "urn:a" }, { "Beta Comp", "LV2", "urn:b" }, { "Gamma comp", "VST3", "/g.vst3" } }));
    page.boxes[3].setSelectedId (2, juce::dontSendNotification);   // Alpha EQ
    page.fillAllBoxes ("COMP");
    EXPECT_EQ (page.boxes[0].getNumItems(), 3);   // own, Beta, Gamma
    EXPECT_EQ (page.boxes[3].getNumItems(), 4);   // and Alpha, kept for the box that shows it
    EXPECT_EQ (page.boxes[3].getSelectedId(), 2);
    EXPECT_TRUE (page.selectById (page.boxes[5], "/g.vst3"));
    EXPECT_EQ (page.boxes[5].getSelectedId(), 4);
    EXPECT_FALSE (page.selectById (page.boxes[5], "urn:none"));
    EXPECT_EQ (page.boxes[5].getSelectedId(), 4);
}

TEST_F (PluginScanTest, ABrokenCacheReadsAsAnEmptyListAndOddEntriesAreSkipped)
{
    TestPage page;
    PluginScan scan (page);
    page.scan = &scan;
    writeDataFile ("plugin_cache.json", "[{\"name\": \"A\", \"format\": \"LV2\"");
    scan.loadPluginCache();
    EXPECT_EQ (scan.plugins().size(), 0);
    writeDataFile ("plugin_cache.json", "[1, \"x\", {\"name\": \"B\"}, {\"name\": \"C\", \"format\": \"VST3\", \"id\": \"/c.vst3\"}]");
    scan.loadPluginCache();
    ASSERT_EQ (scan.plugins().size(), 2);
    EXPECT_EQ (scan.plugins()[0].name, "B");
    EXPECT_TRUE (scan.plugins()[0].id.isEmpty());
    EXPECT_EQ (scan.plugins()[1].id, "/c.vst3");
    writeDataFile ("plugin_cache.json", "{\"name\": \"A\"}");
    scan.loadPluginCache();
    EXPECT_EQ (scan.plugins().size(), 0);
}

//==============================================================================
namespace
{

std::string runText (const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen (command.c_str(), "r"))
    {
        char buf[4096];
        while (const auto n = std::fread (buf, 1, sizeof (buf), p))
            out.append (buf, n);
        ::pclose (p);
    }
    return out;
}

} // namespace

TEST_F (PluginScanTest, TheDebianLv2SetMatchesLv2lsLessItsInstruments)
{
    // The installed set only, as lv2ls sees it (other tests point the rack at their guests).
    const char* guests = std::getenv ("QUORVEN_RACK_LV2_PATH");
    const std::string keptGuests = guests != nullptr ? guests : "";
    ::unsetenv ("QUORVEN_RACK_LV2_PATH");
    struct Restore
    {
        std::string value;
        ~Restore() { if (! value.empty()) ::setenv ("QUORVEN_RACK_LV2_PATH", value.c_str(), 1); }
    } restore { keptGuests };

    TestPage page;
    PluginScan::Settings settings;
    settings.helper = juce::String (racktest::hostPath());
    settings.onlyFormats = { "LV2" };
    PluginScan scan (page, settings);
    page.scan = &scan;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE (runScan (scan, 240000));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();

    std::set<juce::String> ours;
    for (const auto& p : scan.plugins())
    {
        EXPECT_EQ (p.format, "LV2");
        ours.insert (p.id);
    }
    const auto listed = juce::StringArray::fromLines (juce::String (runText ("lv2ls 2>/dev/null")).trim());
    std::printf ("[ measured ] LV2 scan: %d plug-ins of %d listed in %lld ms (%.1f ms per plug-in)\n", (int) ours.size(),
                 listed.size(), (long long) ms, (double) ms / juce::jmax (1, listed.size()));

    // Every difference is explained: what lv2ls lists and the scan left out is, by lv2info,
    // an instrument or another generator (the framework counts an oscillator as an
    // instrument: it makes sound from nothing); the scan finds nothing lv2ls does not list.
    int instruments = 0;
    for (const auto& uri : listed)
    {
        if (ours.count (uri) != 0)
            continue;
        const auto info = runText ("lv2info '" + uri.toStdString() + "' 2>/dev/null");
        std::string kind;
        for (const char* generator : { "Instrument Plugin", "Oscillator Plugin", "Generator Plugin" })
            if (info.find (std::string ("Class:             ") + generator) != std::string::npos)
                kind = generator;
        EXPECT_FALSE (kind.empty()) << uri << " is missing and is not an instrument or generator";
        instruments += kind.empty() ? 0 : 1;
        std::printf ("  left out (%s): %s\n", kind.empty() ? "UNEXPLAINED" : kind.c_str(), uri.toRawUTF8());
    }
    for (const auto& id : ours)
        EXPECT_TRUE (listed.contains (id)) << id << " is not listed by lv2ls";
    EXPECT_EQ ((int) ours.size() + instruments, listed.size());
    EXPECT_GT (ours.size(), 100u);
}

namespace
{

/** Children of this process running the rack host (zombies not counted). */
int helperChildren()
{
    int found = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();   // "<state> <ppid> ..."
        if (stat.contains ("(QuorvenRackHost)") && ! afterName.startsWith ("Z")
            && afterName.fromFirstOccurrenceOf (" ", false, false).getIntValue() == (int) ::getpid())
            ++found;
    }
    return found;
}

} // namespace

TEST_F (PluginScanTest, ClosingDuringAScanKillsTheChildAtOnce)
{
    TestPage page;
    auto settings = vst3Only ({ "scan-bad" });   // the hang would hold a child for 45 s
    auto scan = std::make_unique<PluginScan> (page, settings);
    page.scan = scan.get();
    scan->scanPlugins();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! touched().contains ("HangOnScan") && std::chrono::steady_clock::now() < until)
        pump (20);
    ASSERT_TRUE (touched().contains ("HangOnScan"));
    EXPECT_EQ (helperChildren(), 1);

    const auto t0 = std::chrono::steady_clock::now();
    scan.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT (ms, 3000) << "closing waited for the hung child";
    pump (50);   // a note posted by the scan before it ended finds it gone and does nothing

    EXPECT_EQ (helperChildren(), 0) << "a helper child is left running";
}

//==============================================================================
// Folders that used to keep a scan going for ever: a VST3 folder holding two links to
// itself, and an LV2 bundle whose manifest is a FIFO (what a network mount that never answers
// looks like to a reader). The run ends, finds what is there once, and closing it mid-walk
// returns at once; nothing of the children is left, in processes or in the temporary folder.
namespace
{
/** A folder of the fixtures made in the test's temporary home; removed with it. */
std::string makeFolder (const std::string& home, const char* name)
{
    const std::string path = home + "/" + name;
    ::mkdir (path.c_str(), 0700);
    return path;
}

struct LoopCase
{
    const char* label;
    bool withHelper;
};

class PluginScanLoops : public PluginScanTest, public ::testing::WithParamInterface<LoopCase> {};
} // namespace

TEST_P (PluginScanLoops, AFolderLinkedToItselfIsWalkedOnceAndTheRunEnds)
{
    // Two links to the folder itself and a module that loads fine (with nothing in it).
    const auto folder = makeFolder (home(), "self-linked");
    ASSERT_EQ (::symlink (".", (folder + "/a").c_str()), 0);
    ASSERT_EQ (::symlink (".", (folder + "/b").c_str()), 0);
    ASSERT_EQ (::symlink ((scanFolder ("scan-bad") + "/ChattyScan.vst3").c_str(), (folder + "/ChattyScan.vst3").c_str()), 0);

    TestPage page;
    PluginScan::Settings settings;
    settings.helper = GetParam().withHelper ? juce::String (racktest::hostPath()) : juce::String ("/nonexistent/QuorvenRackHost");
    settings.defaultLocations = false;
    settings.onlyFormats = { "VST3" };
    settings.extraFolders["VST3"].add (folder);
    PluginScan scan (page, settings);
    page.scan = &scan;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE (runScan (scan, 30000)) << GetParam().label << ": still scanning after 30 s";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    std::printf ("[ measured ] %s: the self-linked folder scanned in %lld ms\n", GetParam().label, (long long) ms);
    EXPECT_EQ (touched().size(), 1) << "the module was examined once, not once per path through the links: "
                                    << touched().joinIntoString (", ");
    EXPECT_TRUE (page.button.isEnabled());
}

INSTANTIATE_TEST_SUITE_P (Table, PluginScanLoops, ::testing::Values (LoopCase { "in children", true },
                                                                     LoopCase { "in process", false }));

TEST_F (PluginScanTest, AnLv2BundleWhoseManifestIsAFifoIsLeftOutAndTheRestIsFound)
{
    const auto folder = makeFolder (home(), "lv2-fifo");
    const auto bundle = makeFolder (home(), "lv2-fifo/stuck.lv2");
    ASSERT_EQ (::mkfifo ((bundle + "/manifest.ttl").c_str(), 0600), 0);
    ASSERT_EQ (::symlink ((racktest::testGuestFolder() + "/quorven-test-guests.lv2").c_str(), (folder + "/quorven-test-guests.lv2").c_str()), 0);
    const std::string tmp = qvtest::makeTempDir ("quorven-scan-tmp");
    const char* was = std::getenv ("TMPDIR");
    const std::string previous = was != nullptr ? was : "";
    ::setenv ("TMPDIR", tmp.c_str(), 1);

    TestPage page;
    PluginScan::Settings settings;
    settings.helper = juce::String (racktest::hostPath());
    settings.defaultLocations = false;
    settings.onlyFormats = { "LV2" };
    settings.extraFolders["LV2"].add (folder);
    bool ended = false;
    int found = 0;
    {
        PluginScan scan (page, settings);
        page.scan = &scan;
        ended = runScan (scan, 60000);
        for (const auto& p : scan.plugins())
            found += p.id.startsWith ("urn:quorven:test:") ? 1 : 0;
    }
    if (previous.empty())
        ::unsetenv ("TMPDIR");
    else
        ::setenv ("TMPDIR", previous.c_str(), 1);
    const auto left = racktest::entriesIn (tmp);
    qvtest::removeTree (tmp);

    ASSERT_TRUE (ended) << "still scanning after 60 s";
    EXPECT_GE (found, 17) << "the test guests in the same folder are found";
    EXPECT_FALSE (PluginScan::deadmanFile().existsAsFile()) << "a FIFO is told without hanging: nobody is blamed";
    EXPECT_TRUE (left.empty()) << "left in TMPDIR: " << (left.empty() ? std::string() : left.front());
}

TEST_F (PluginScanTest, ClosingWhileAChildWalksReturnsWithinASecond)
{
    // A tree deep and wide enough that its walk is still going when the scan is closed.
    const auto root = makeFolder (home(), "wide");
    for (int i = 0; i < 40; ++i)
    {
        const auto level = makeFolder (home(), ("wide/d" + std::to_string (i)).c_str());
        for (int j = 0; j < 40; ++j)
            ::mkdir ((level + "/e" + std::to_string (j)).c_str(), 0700);
    }
    TestPage page;
    PluginScan::Settings settings;
    settings.helper = juce::String (racktest::hostPath());
    settings.defaultLocations = false;
    settings.onlyFormats = { "VST3", "LV2" };
    settings.extraFolders["VST3"].add (root);
    auto scan = std::make_unique<PluginScan> (page, settings);
    page.scan = scan.get();
    scan->scanPlugins();
    pump (30);
    const auto t0 = std::chrono::steady_clock::now();
    scan.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT (ms, 1000) << "closing the scan waited";
    pump (50);
}

// A plug-in cache nested 100,000 deep (the framework's reader overflowed the stack) or a FIFO
// in its place (the read blocked the message thread for ever): an empty list, at once.
QVTEST_CHILD (loadHostilePluginCache)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestPage page;
    PluginScan scan (page);
    page.scan = &scan;
    const auto t0 = std::chrono::steady_clock::now();
    scan.loadPluginCache();
    return scan.plugins().isEmpty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds (2) ? 0 : 1;
}

TEST_F (PluginScanTest, AHostileCacheReadsAsEmpty)
{
    const auto file = PluginScan::cacheFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("[{\"name\":\"A\",\"format\":\"LV2\",\"id\":\"urn:a\"}," + juce::String::repeatedString ("[", 100000)
                          + juce::String::repeatedString ("]", 100000) + "]");
    auto outcome = qvtest::runChildWithin ("loadHostilePluginCache", 30000);
    EXPECT_TRUE (outcome.ok()) << "deep: " << qvtest::describe (outcome);

    file.deleteFile();
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    outcome = qvtest::runChildWithin ("loadHostilePluginCache", 30000);
    EXPECT_TRUE (outcome.ok()) << "fifo: " << qvtest::describe (outcome);
}

TEST_F (PluginScanTest, AFolderThatHeldAChildUntilItsDeadlineIsSkippedInTheNextRun)
{
    // A helper that behaves as the rack host does when a folder never answers (a hung network
    // mount): it says which folder it enters and is never heard of again. The LV2 description
    // comes through once that folder is skipped.
    const std::string script = home() + "/held-helper.sh";
    const std::string argsLog = home() + "/held-helper-args.txt";
    {
        std::ofstream out (script);
        out << "#!/bin/sh\n"
               "echo \"$@\" >> \"$HELD_HELPER_ARGS\"\n"
               "case \"$1\" in\n"
               "  --scan-list) echo QVSCAN1; echo 'QVSCAN-ENTER /hung/vst3'; exec sleep 60 ;;\n"
               "  --scan-lv2) echo QVSCAN1\n"
               "    case \"$*\" in *'--skip /hung/lv2.lv2'*) echo QVSCAN-READ; echo QVSCAN-DONE; exit 0 ;; esac\n"
               "    echo 'QVSCAN-ENTER /hung/lv2.lv2'; exec sleep 60 ;;\n"
               "esac\n";
    }
    ::chmod (script.c_str(), 0755);
    ::setenv ("HELD_HELPER_ARGS", argsLog.c_str(), 1);

    PluginScan::Settings settings;
    settings.helper = juce::String (script);
    settings.defaultLocations = false;
    settings.onlyFormats = { "VST3", "LV2" };
    settings.fileDeadlineMs = 500;
    for (int run = 0; run < 2; ++run)
    {
        TestPage page;
        PluginScan scan (page, settings);
        page.scan = &scan;
        ASSERT_TRUE (runScan (scan, 20000)) << "run " << run << " did not end";
        const auto skipped = juce::StringArray::fromLines (PluginScan::deadmanFile().loadFileAsString().trim());
        EXPECT_TRUE (skipped.contains ("/hung/vst3")) << skipped.joinIntoString (", ");
        // Skipped in the next run only, then tried again (the second run skipped it from the
        // start, so nothing held that child and nothing names it again).
        EXPECT_EQ (skipped.contains ("/hung/lv2.lv2"), run == 0) << skipped.joinIntoString (", ");
    }
    ::unsetenv ("HELD_HELPER_ARGS");

    const auto calls = juce::StringArray::fromLines (juce::File (argsLog).loadFileAsString().trim());
    ASSERT_EQ (calls.size(), 5) << calls.joinIntoString (" | ");
    EXPECT_FALSE (calls[0].contains ("--skip")) << "the first run skips nothing";
    EXPECT_TRUE (calls[2].contains ("--skip /hung/lv2.lv2")) << "the description is tried again without the folder that held it";
    EXPECT_TRUE (calls[3].contains ("--skip /hung/vst3")) << "the next run leaves the folder out: " << calls[3];
    EXPECT_TRUE (calls[4].contains ("--skip /hung/lv2.lv2")) << calls[4];
}

//==============================================================================
// The skip list of the last run (scan_deadman.txt) is the program's own file, but whatever
// stands at its name is read before anything else: a FIFO held the scan for ever (and closing
// it joined the blocked thread), a link to /dev/zero read until memory ran out, and a list too
// long for a command line (a few megabytes, or one line over 128 KB) made every helper start
// fail, so the scan said the helper could not run, kept the list, and failed the same way on
// every later run. A run in a child process (which the test ends after a minute if it hangs):
// the LV2 test guests are found whatever the list holds.

QVTEST_CHILD (scanWithAHostileSkipList)
{
    // A list read without a bound grows without one: leave at 1 GB resident rather than take
    // the machine's memory.
    std::thread ([] {
        for (;;)
        {
            long pages = 0, resident = 0;
            if (FILE* f = std::fopen ("/proc/self/statm", "r"))
            {
                if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
                    resident = 0;
                std::fclose (f);
            }
            if (resident * ::sysconf (_SC_PAGESIZE) > (1L << 30))
                ::_exit (30);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }).detach();
    juce::ScopedJuceInitialiser_GUI framework;
    TestPage page;
    PluginScan::Settings settings;
    settings.helper = juce::String (racktest::hostPath());
    settings.defaultLocations = false;
    settings.onlyFormats = { "LV2" };
    settings.extraFolders["LV2"].add (racktest::testGuestFolder());
    PluginScan scan (page, settings);
    page.scan = &scan;
    // A bound on a hang only: the scan takes about 3 s on a quiet machine, 16-58 s at load 45.
    if (! runScan (scan, 180000))
        return 20;
    int found = 0;
    for (const auto& p : scan.plugins())
        found += p.id.startsWith ("urn:quorven:test:") ? 1 : 0;
    return found >= 17 ? 0 : 21;
}

namespace
{
struct SkipListCase
{
    const char* label;
    std::function<void (const std::string& path)> plant;
};

std::ostream& operator<< (std::ostream& os, const SkipListCase& c) { return os << c.label; }

class PluginScanSkipList : public PluginScanTest, public ::testing::WithParamInterface<SkipListCase> {};

void writeBytes (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out << bytes;
}
} // namespace

TEST_P (PluginScanSkipList, WhateverTheListHoldsTheRunEndsAndFindsThePlugins)
{
    const auto path = PluginScan::deadmanFile().getFullPathName().toStdString();
    ::mkdir (dataDir().c_str(), 0700);
    GetParam().plant (path);
    const pid_t child = qvtest::startChild ("scanWithAHostileSkipList");
    ASSERT_GT (child, 0);
    const int code = racktest::reapWithin (child, 240000);
    EXPECT_NE (code, -2) << GetParam().label << ": the scan was still running after four minutes";
    EXPECT_NE (code, 20) << GetParam().label << ": the scan did not end within 180 s";
    EXPECT_NE (code, 30) << GetParam().label << ": reading the list took more than 1 GB";
    EXPECT_EQ (code, 0) << GetParam().label << ": the test guests were not found";
    ::unlink (path.c_str());
    ::rmdir (path.c_str());
}

INSTANTIATE_TEST_SUITE_P (Table, PluginScanSkipList, ::testing::Values (
    SkipListCase { "a FIFO", [] (const std::string& p) { ::mkfifo (p.c_str(), 0600); } },
    SkipListCase { "a link to /dev/zero", [] (const std::string& p) { ::symlink ("/dev/zero", p.c_str()); } },
    SkipListCase { "a folder", [] (const std::string& p) { ::mkdir (p.c_str(), 0700); } },
    SkipListCase { "200,000 paths", [] (const std::string& p) {
        std::string text;
        for (int i = 0; i < 200000; ++i)
            text += "/nowhere/plugins/folder" + std::to_string (i) + "\r\n";
        writeBytes (p, text); } },
    SkipListCase { "one line of 300,000 characters", [] (const std::string& p) { writeBytes (p, "/" + std::string (300000, 'a') + "\r\n"); } },
    SkipListCase { "binary bytes", [] (const std::string& p) {
        std::string bytes;
        std::uint32_t seed = 7;
        for (int i = 0; i < 65536; ++i)
            bytes += (char) ((seed = seed * 1664525u + 1013904223u) >> 24);
        writeBytes (p, bytes); } }),
    [] (const auto& info) {
        std::string name;
        for (const char* c = info.param.label; *c != '\0'; ++c)
            if (std::isalnum ((unsigned char) *c))
                name += *c;
        return name; });
