// The own-plug-ins page on the whole component: the boxes after a scan's result, the search's
// sentence, the IXO/MINE switch, the file the processors read (through their own reader),
// a failed save, and chains saved and put back.

#include "processor/jobs/JobRules.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "rules/SavedChains.h"
#include "support/AppPageFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{

class OwnPluginsPage : public qvtest::AppPageFixture
{
protected:
    /** A scan's result of `names` (LV2, identifiers "urn:<name>"). */
    static juce::Array<tandel::PluginRef> listOf (std::initializer_list<const char*> names)
    {
        juce::Array<tandel::PluginRef> list;
        for (const char* n : names)
            list.add ({ n, "LV2", juce::String ("urn:") + n });
        return list;
    }

    /** Picks the plug-in named `name` in row `row` as a user does (with notification). */
    static void pick (App& a, int row, const juce::String& name)
    {
        auto& box = a.jobBoxes[row];
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i).startsWith (name + "  ["))
            {
                box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
                return;
            }
        FAIL() << "no " << name << " in row " << row;
    }

    static juce::String pickedName (App& a, int row) { return a.jobBoxes[row].getText().upToFirstOccurrenceOf ("  [", false, false); }
};

TEST_F (OwnPluginsPage, WithoutACacheEveryRowIsOwnAndAFileNamingPluginsLeavesThemOwn)
{
    writeDataFile ("my_plugins.json", R"({"enabled":true,"assignments":{"compressor":{"identifier":"urn:Comp"}}})");
    auto& a = make();
    for (int r = 0; r < App::kJobBoxes; ++r)
    {
        EXPECT_EQ (a.jobBoxes[r].getNumItems(), 1) << r;
        EXPECT_EQ (a.jobBoxes[r].getSelectedId(), 1) << r;
    }
    for (int r = 0; r < App::kMainJobs; ++r)
    {
        EXPECT_FALSE (a.jobSwitches[r].mine) << r;
        EXPECT_FALSE (a.jobBoxes[r].isEnabled()) << r;
    }
    EXPECT_TRUE (a.useMyPlugins.getToggleState());
}

TEST_F (OwnPluginsPage, AStartUpLoadSelectsByIdentifierAndCountsExtraSlots)
{
    struct Case
    {
        const char* name;
        const char* file;
        int extraShown;
    };
    const Case cases[] = {
        { "one", R"({"extraShown":1,"assignments":{}})", 2 },
        { "twelve", R"({"extraShown":12,"assignments":{}})", 8 },
        { "extra5", R"({"assignments":{"extra5":{"identifier":"urn:Delay"}}})", 5 },
        { "notAnObject", R"({"extraShown":6,"assignments":[]})", 2 },
    };
    for (const auto& c : cases)
    {
        app.reset();
        tandel::files::replaceWithText (tandel::PluginScan::cacheFile(),
                                        R"([{"name":"Comp","format":"LV2","id":"urn:Comp"},{"name":"Delay","format":"LV2","id":"urn:Delay"}])");
        writeDataFile ("my_plugins.json", c.file);
        auto& a = make();
        EXPECT_EQ (a.extraShown, c.extraShown) << c.name;
    }
}

TEST_F (OwnPluginsPage, SearchKeepsThePickAndSaysHowManyMatch)
{
    auto& a = make();
    a.pluginScan->onScanned (listOf ({ "Alpha Comp", "Beta Comp", "Gamma Comp", "Delta Comp", "Epsilon Comp", "Zeta Comp",
                                       "Eta Comp", "Reverb One" }));
    pick (a, 4, "Reverb One");

    struct Case
    {
        const char* text;
        const char* note;
    };
    const Case cases[] = {
        { "comp", "7 match:  Alpha Comp,  Beta Comp,  Gamma Comp,  Delta Comp,  Epsilon Comp,  Zeta Comp  ..." },
        { "reverb", "1 match:  Reverb One" },
        { "zzz", "no plugins match \"zzz\"" },
        { "", "Pick a plugin per job, then Save." },
    };
    for (const auto& c : cases)
    {
        a.pluginSearch.setText (c.text, true);
        pumpFor (30);   // the editor tells of a change through a message
        EXPECT_EQ (a.pluginsNote.getText(), c.note) << c.text;
        // The reverb row's pick stays in its box whatever the search leaves out.
        EXPECT_EQ (pickedName (a, 4), "Reverb One") << c.text;
    }
    // A cleared search lists every plug-in again after item 1.
    EXPECT_EQ (a.jobBoxes[0].getNumItems(), 9);
    a.pluginSearch.setText ("comp", true);
    pumpFor (30);
    EXPECT_EQ (a.jobBoxes[0].getNumItems(), 8);
    EXPECT_EQ (a.jobBoxes[4].getNumItems(), 9);   // item 1, seven matches and the kept pick
}

TEST_F (OwnPluginsPage, TheSwitchRestoresItsPluginAndItemOneDisablesTheBox)
{
    auto& a = make();
    a.pluginScan->onScanned (listOf ({ "Comp A", "Comp B" }));
    pick (a, 1, "Comp B");
    EXPECT_TRUE (a.jobSwitches[1].mine);
    EXPECT_TRUE (a.jobBoxes[1].isEnabled());

    a.flipJobSwitch (1, false);
    EXPECT_EQ (a.jobBoxes[1].getSelectedId(), 1);
    EXPECT_FALSE (a.jobBoxes[1].isEnabled());
    EXPECT_NEAR (a.jobBoxes[1].getAlpha(), 0.55f, 0.01f);
    a.flipJobSwitch (1, true);
    EXPECT_EQ (pickedName (a, 1), "Comp B");
    EXPECT_TRUE (a.jobBoxes[1].isEnabled());

    a.jobBoxes[1].setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (a.jobSwitches[1].mine);
    EXPECT_FALSE (a.jobBoxes[1].isEnabled());
}

TEST_F (OwnPluginsPage, SaveWritesWhatTheProcessorsReaderFinds)
{
    auto& a = make();
    a.pluginScan->onScanned (listOf ({ "Eq One", "Comp One", "Space", "Odd" }));
    pick (a, 0, "Eq One");
    pick (a, 1, "Comp One");
    pick (a, 4, "Space");
    pick (a, App::kMainJobs + 1, "Odd");   // extra slot 2
    a.extraNames[1] = "Odd one";
    a.useMyPlugins.setToggleState (true, juce::dontSendNotification);
    ASSERT_TRUE (a.saveMyPlugins());
    EXPECT_EQ (a.pluginsNote.getText(), "saved - drop QUORVEN on a track; it'll run comp through your plugin");

    juce::var json;
    std::string error;
    ASSERT_TRUE (tandel::JsonReader::parseFile (tandel::files::dataFile ("my_plugins.json"), json, error));
    tandel::jobs::PluginList list;
    ASSERT_TRUE (tandel::jobs::readPluginList (json, list));
    EXPECT_TRUE (list.enabled);
    EXPECT_EQ (list.id[tandel::jobs::eq], "urn:Eq One");
    EXPECT_EQ (list.id[tandel::jobs::compressor], "urn:Comp One");
    EXPECT_EQ (list.id[tandel::jobs::reverb], "urn:Space");
    EXPECT_EQ (list.id[tandel::jobs::extra1 + 1], "urn:Odd");
    EXPECT_EQ (list.format[tandel::jobs::reverb], "LV2");
    EXPECT_TRUE (list.id[tandel::jobs::deesser].isEmpty());
    EXPECT_EQ (json["extra2_name"].toString(), "Odd one");
    EXPECT_FALSE (json.hasProperty ("extra1_name"));

    // The assignments follow the row order: eq before compressor.
    const auto text = juce::String (qvtest::readFile (dataDir() + "/my_plugins.json"));
    EXPECT_LT (text.indexOf ("\"eq\""), text.indexOf ("\"compressor\""));
    EXPECT_TRUE (text.contains ("\r\n"));
}

TEST_F (OwnPluginsPage, AFailedSaveSaysSoInsteadOfSaved)
{
    auto& a = make();
    // A folder where the file belongs: nothing can replace it.
    ASSERT_TRUE (juce::File (dataDir() + "/my_plugins.json").createDirectory());
    EXPECT_FALSE (a.saveMyPlugins());
    EXPECT_FALSE (a.pluginsNote.getText().startsWith ("saved"));
    EXPECT_TRUE (a.pluginsNote.getText().startsWith ("Could not save"));
}

TEST_F (OwnPluginsPage, TheToggleAndANameEditKeepEveryOtherKey)
{
    writeDataFile ("my_plugins.json", R"({"enabled":false,"extraShown":3,"assignments":{"eq":{"identifier":"urn:x"}},"mine":1})");
    auto& a = make();
    a.useMyPlugins.setToggleState (true, juce::dontSendNotification);
    a.toggleMyPlugins();
    EXPECT_EQ (a.pluginsNote.getText(), "on - QUORVEN runs each track through your plugins");
    a.jobCaptions[App::kMainJobs + 2].setText ("   ", juce::sendNotificationSync);
    EXPECT_EQ (a.jobCaptions[App::kMainJobs + 2].getText(), "Extra slot 3");

    const auto json = tandel::files::readJsonObject (tandel::files::dataFile ("my_plugins.json"));
    EXPECT_TRUE ((bool) json["enabled"]);
    EXPECT_EQ ((int) json["extraShown"], 3);
    EXPECT_EQ ((int) json["mine"], 1);
    EXPECT_EQ (json["assignments"]["eq"]["identifier"].toString(), "urn:x");
    EXPECT_TRUE (json.hasProperty ("extra3_name"));
    EXPECT_EQ (json["extra3_name"].toString(), "");
}

TEST_F (OwnPluginsPage, AChainRoundTripsAndLeavesAPickedRowAlone)
{
    auto& a = make();
    a.pluginScan->onScanned (listOf ({ "Comp A", "Comp B", "Verb" }));
    pick (a, 1, "Comp A");
    pick (a, 4, "Verb");
    const auto saved = a.chainFromPage ("Live set");
    EXPECT_TRUE (saved.used[tandel::jobs::compressor]);
    EXPECT_EQ (saved.mode[tandel::jobs::compressor], tandel::jobs::ownGuest);
    EXPECT_EQ (saved.id[tandel::jobs::reverb], "urn:Verb");
    ASSERT_TRUE (tandel::chain::save (saved));

    // A fresh page takes the whole chain.
    app.reset();
    auto& b = make();
    tandel::chain::Chain loaded;
    ASSERT_TRUE (tandel::chain::load ("Live set", loaded));
    b.putChainOnPage (loaded);
    EXPECT_EQ (pickedName (b, 1), "Comp A");
    EXPECT_TRUE (b.jobSwitches[1].mine);   // the row sync ran
    EXPECT_EQ (pickedName (b, 4), "Verb");
    EXPECT_EQ (b.pluginsNote.getText(), "\"Live set\": 2 plugins placed.  Press Save to keep it.");

    // A page whose compressor row holds another plug-in keeps it and names the row.
    b.jobBoxes[1].setSelectedId (1, juce::sendNotificationSync);
    b.jobBoxes[4].setSelectedId (1, juce::sendNotificationSync);
    pick (b, 1, "Comp B");
    b.putChainOnPage (loaded);
    EXPECT_EQ (pickedName (b, 1), "Comp B");
    EXPECT_EQ (b.pluginsNote.getText(), "\"Live set\": 1 plugin placed.  Left your own alone on: compressor.  Clear a row first if you "
                                        "want the chain's one there.  Press Save to keep it.");
}

} // namespace

// Slot names are typed text: a name pasted at any length must never grow "my_plugins.json" past
// what its readers take (the page and every processor), or the next key written moves the whole
// file aside and the assignments with it.
struct LongNameCase
{
    const char* name;
    bool throughTheEditor;   // typed into the label's editor, or set on the label as an edit
    int characters;
};

class OwnPluginsLongNames : public OwnPluginsPage, public ::testing::WithParamInterface<LongNameCase>
{
};

TEST_P (OwnPluginsLongNames, EveryAssignmentSurvivesAndTheFileStaysReadable)
{
    const auto& c = GetParam();
    auto& a = make();
    a.pluginScan->onScanned (listOf ({ "Comp One", "Odd" }));
    pick (a, 1, "Comp One");
    a.useMyPlugins.setToggleState (true, juce::dontSendNotification);
    ASSERT_TRUE (a.saveMyPlugins());

    const juce::String typed = juce::String::repeatedString ("name ", c.characters / 5);
    for (int s = 0; s < App::kExtraSlots; ++s)
    {
        auto& label = a.jobCaptions[App::kMainJobs + s];
        if (c.throughTheEditor)
        {
            label.showEditor();
            auto* editor = label.getCurrentTextEditor();
            ASSERT_NE (editor, nullptr);
            editor->insertTextAtCaret (typed);
            label.hideEditor (false);
        }
        else
        {
            label.setText (typed, juce::sendNotificationSync);
        }
    }
    a.useMyPlugins.setToggleState (false, juce::dontSendNotification);
    a.toggleMyPlugins();   // one more key written after the names
    ASSERT_TRUE (a.saveMyPlugins());
    a.toggleMyPlugins();

    // The processors' own reading, at their own cap.
    const auto file = tandel::files::dataFile ("my_plugins.json");
    EXPECT_FALSE (file.getSiblingFile ("my_plugins.json.damaged").exists()) << c.name;
    tandel::jobs::PluginList list;
    ASSERT_TRUE (tandel::jobs::readPluginList (tandel::JsonReader::varFromFile (file), list)) << c.name;
    EXPECT_EQ (list.id[tandel::jobs::compressor], "urn:Comp One") << c.name;
    EXPECT_FALSE (list.enabled) << c.name;

    // The page reads it back at start-up with every name a beginning of what was typed.
    app.reset();
    auto& b = make();
    for (int s = 0; s < App::kExtraSlots; ++s)
    {
        const auto shown = b.jobCaptions[App::kMainJobs + s].getText();
        EXPECT_TRUE (shown.isNotEmpty() && typed.trim().startsWith (shown)) << c.name << " slot " << s + 1 << ": "
                                                                             << shown.substring (0, 40);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, OwnPluginsLongNames,
                          ::testing::Values (LongNameCase { "typed_40k", true, 40000 }, LongNameCase { "edited_40k", false, 40000 },
                                             LongNameCase { "edited_300k", false, 300000 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The page over the plug-ins installed on this machine: the scan the page's Rescan button starts
// runs the rack host as the program does, the boxes hold what lv2info says of each bundle, the
// cache brings the list back on the next start, and a processor finds the guest the page saved.
#ifdef QUORVEN_RACKHOST_PATH

#include "processor/PluginProcessor.h"
#include "support/AppComponentFixture.h"

#include <chrono>
#include <cstdio>
#include <set>

namespace
{

std::string commandOutput (const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen (command.c_str(), "r"))
    {
        char buf[4096];
        for (size_t n; (n = std::fread (buf, 1, sizeof (buf), p)) > 0;)
            out.append (buf, n);
        ::pclose (p);
    }
    return out;
}

/** lv2info's "Name:" of `uri`, empty when it does not know it. */
juce::String lv2infoName (const juce::String& uri)
{
    for (const auto& line : juce::StringArray::fromLines (juce::String (commandOutput ("lv2info '" + uri.toStdString() + "' 2>/dev/null"))))
        if (line.trim().startsWith ("Name:"))
            return line.fromFirstOccurrenceOf ("Name:", false, false).trim();
    return {};
}

void pumpMessages (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

class OwnPluginsInstalled : public qvtest::AppComponentFixture
{
protected:
    void SetUp() override
    {
        AppComponentFixture::SetUp();
        if (commandOutput ("lv2ls 2>/dev/null").empty())
            GTEST_SKIP() << "lv2ls is missing or lists nothing (scripts/setup.sh installs the LV2 set)";
        // The machine's own folders only: nothing points the framework at the tests' guests.
        ::unsetenv ("QUORVEN_RACK_LV2_PATH");
    }

    /** Replaces the page's scan by one that runs the rack host built with the tests. */
    void scanWithTheRackHost (App& a)
    {
        tandel::PluginScan::Settings settings;
        settings.helper = juce::String (QUORVEN_RACKHOST_PATH);
        settings.onlyFormats = { "LV2" };
        a.pluginScan = std::make_unique<tandel::PluginScan> (a, settings);
    }

    /** The id of the item of `box` that shows the LV2 plug-in `name`; 0 when none. */
    static int itemFor (juce::ComboBox& box, const juce::String& name)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == name + "  [LV2]")
                return box.getItemId (i);
        return 0;
    }
};

TEST_F (OwnPluginsInstalled, RescanFillsTheBoxesWithTheInstalledSetAndAProcessorLoadsTheSavedGuest)
{
    auto& a = make();
    scanWithTheRackHost (a);
    ASSERT_TRUE (a.rescanButton.isEnabled());
    a.rescanButton.onClick();
    EXPECT_TRUE (a.pluginScan->isScanning());
    EXPECT_FALSE (a.rescanButton.isEnabled()) << "Rescan is held off while the scan runs";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (4);
    do
        pumpMessages (20);
    while (a.pluginScan->isScanning() && std::chrono::steady_clock::now() < until);
    ASSERT_FALSE (a.pluginScan->isScanning()) << "the scan did not end";

    // Everything found is listed by lv2ls, and every box offers all of it after its own engine.
    const auto listed = juce::StringArray::fromLines (juce::String (commandOutput ("lv2ls 2>/dev/null")).trim());
    const auto found = a.pluginScan->plugins();
    std::printf ("[ measured ] the page's scan found %d of the %d plug-ins lv2ls lists\n", found.size(), listed.size());
    ASSERT_GT (found.size(), 100);
    for (const auto& p : found)
        EXPECT_TRUE (listed.contains (p.id)) << p.id;
    EXPECT_TRUE (a.pluginsNote.getText().contains (juce::String (found.size()))) << a.pluginsNote.getText();
    for (int r = 0; r < App::kJobBoxes; ++r)
        EXPECT_EQ (a.jobBoxes[r].getNumItems(), found.size() + 1) << r;

    // Effects of three makers by the names their bundles give them.
    struct Pick
    {
        int row;
        const char* uri;
    };
    const Pick picks[] = {
        { 1, "urn:zamaudio:ZamComp" },                          // compressor
        { 4, "http://calf.sourceforge.net/plugins/Reverb" },    // reverb
        { App::kMainJobs, "urn:zamaudio:ZamDelay" },            // extra slot 1
    };
    for (const auto& p : picks)
    {
        const auto name = lv2infoName (p.uri);
        ASSERT_TRUE (name.isNotEmpty()) << p.uri << " is not installed";
        const int id = itemFor (a.jobBoxes[p.row], name);
        ASSERT_GE (id, 2) << name << " is not in row " << p.row;
        EXPECT_EQ (found[id - 2].id, p.uri);
        a.jobBoxes[p.row].setSelectedId (id, juce::sendNotificationSync);
    }
    EXPECT_TRUE (a.jobSwitches[1].mine);
    a.useMyPlugins.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (a.saveMyPlugins());

    // The page is never shown by the program's own controls: its widgets are put on the carded
    // page by hand for the picture.
    a.showPage (App::store, false);
    for (auto* c : a.getChildren())
        c->setVisible (false);
    for (auto* c : std::initializer_list<juce::Component*> { &a.pluginsNote, &a.useMyPlugins, &a.rescanButton,
                                                              &a.pluginSearch, &a.jobView, &a.saveChainButton, &a.loadChainButton,
                                                              &a.savePluginsButton })
        c->setVisible (true);
    keep (snapshot(), "own_plugins_after_scan");

    // The next start finds the list in the cache and the picks in the saved file.
    app.reset();
    auto& b = make();
    ASSERT_EQ (b.pluginScan->plugins().size(), found.size());
    for (const auto& p : picks)
        EXPECT_EQ (b.jobBoxes[p.row].getText(), lv2infoName (p.uri) + "  [LV2]") << p.uri;

    // A processor on a track reads the saved file and loads the extra slot's guest (an extra
    // slot runs whenever its switch is on; the compressor waits for a decision to use it).
    auto p = std::make_unique<TandelAudioProcessor>();
    p->setPlayConfigDetails (2, 2, 48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    const int job = tandel::jobs::extra1;
    const auto loadUntil = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! p->slots[(size_t) job].running() && std::chrono::steady_clock::now() < loadUntil)
    {
        p->pollMyPlugins();
        pumpMessages (5);
    }
    ASSERT_TRUE (p->slots[(size_t) job].running()) << "the saved guest did not load";
    ASSERT_NE (p->slots[(size_t) job].guest(), nullptr);
    EXPECT_EQ (p->slots[(size_t) job].guest()->getName(), lv2infoName ("urn:zamaudio:ZamDelay"));
}

} // namespace

#endif
