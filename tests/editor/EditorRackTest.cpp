// The plug-in rack's rows in the track editor on real processors: the scanned list read from
// the data folder (a small cache, and the hostile ones: missing, empty, not an array, a
// million entries, a FIFO in its place), the boxes' items and selection by the job's choice,
// a choice applied, the section's caption, and the offer rows shown only in Pro.

#include "EditorFixture.h"

#include "look/Palette.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using Editor = TandelAudioProcessorEditor;
using EditorRack = qvtest::EditorTest;

// Returns the box's rows as (id, text) pairs in their shown order, so one comparison checks order,
// ids and texts together.
std::vector<std::pair<int, juce::String>> items (juce::ComboBox& box)
{
    std::vector<std::pair<int, juce::String>> out;
    for (int i = 0; i < box.getNumItems(); ++i)
        out.emplace_back (box.getItemId (i), box.getItemText (i));
    return out;
}

// Two names contain "comp" in different case, and the entry between them does not. Filtering on it
// therefore leaves a hole in the middle of the list.
const char* kThree = R"([{"name":"Tube Comp","format":"LV2","id":"urn:a"},
                         {"name":"Plate","format":"VST3","id":"/b.vst3"},
                         {"name":"Bus COMPRESSOR","format":"LV2","id":"urn:c"}])";

TEST_F (EditorRack, TheFilterKeepsEachPluginsIdAtItsPlaceInTheList)
{
    // The cache has to be on disk before makeEditor, because the list is expected to be loaded
    // with nothing clicked.
    writeDataFile ("plugin_cache.json", kThree);
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    ASSERT_EQ (editor->pluginCache.size(), 3);
    editor->fillRackBox (0, "comp");
    // Ids 1 and 2 are the fixed rows, and the cache entry at index i has id i + 3. Tube Comp at 0
    // gets 3 and Bus COMPRESSOR at 2 gets 5. Plate's 4 is left out and not reused, so an id still
    // leads back to the right entry while a filter is on.
    const std::vector<std::pair<int, juce::String>> want { { 1, "QUORVEN's own" }, { 2, "Rulebook" }, { 3, "Tube Comp  [LV2]" },
                                                           { 5, "Bus COMPRESSOR  [LV2]" } };
    EXPECT_EQ (items (editor->rackBoxes[0]), want);
    // A job nobody has touched selects Rulebook, and with no plug-in of the user's chosen there is
    // nothing for the open button to open.
    EXPECT_EQ (editor->rackBoxes[0].getSelectedId(), 2);
    EXPECT_FALSE (editor->rackOpenButtons[0].isEnabled());
}

TEST_F (EditorRack, AChoiceIsAppliedAndShownAgain)
{
    writeDataFile ("plugin_cache.json", kThree);
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    // Id 4 is cache index 1, Plate. The synchronous notification runs the box's change handler
    // before the next line reads the job.
    editor->rackBoxes[4].setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (own.jobs[4].mode, 2);
    EXPECT_EQ (own.jobs[4].ownId, "/b.vst3");
    EXPECT_TRUE (editor->rackOpenButtons[4].isEnabled());
    // Refilling replaces the items, so the selection has to be worked out again from the job's
    // stored id: "/b.vst3" is found at index 1, which gives 4.
    editor->fillRackBox (4, {});
    EXPECT_EQ (editor->rackBoxes[4].getSelectedId(), 4);
    EXPECT_EQ (editor->rackCaptions[4].findColour (juce::Label::textColourId), tandel::look::mine);
    EXPECT_TRUE (editor->pluginsButton.getButtonText().endsWith ("  (1 custom)"));

    // The fixed rows do not map to modes in order: id 1 stores mode 1 and id 2 stores mode 0,
    // while a plug-in row stores mode 2.
    editor->rackBoxes[4].setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (own.jobs[4].mode, 1);
    EXPECT_FALSE (editor->rackOpenButtons[4].isEnabled());
    EXPECT_FALSE (editor->pluginsButton.getButtonText().contains ("custom"));
    editor->rackBoxes[4].setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (own.jobs[4].mode, 0);
}

TEST_F (EditorRack, AnOwnPluginMissingFromTheCacheShowsRulebookInTheHandsColour)
{
    writeDataFile ("plugin_cache.json", kThree);
    TandelAudioProcessor own;
    // "urn:gone" matches no id in kThree, so the job holds a choice that no row of the box can
    // stand for.
    own.setPerTrackRack (2, 2, "urn:gone", "LV2");
    auto editor = makeEditor (own);
    editor->fillRackBox (2, {});
    // The box falls back to the Rulebook row, but the caption keeps the colour of the user's own
    // choice, so the two together tell this case from an untouched job.
    EXPECT_EQ (editor->rackBoxes[2].getSelectedId(), 2);
    EXPECT_EQ (editor->rackCaptions[2].findColour (juce::Label::textColourId), tandel::look::mine);
    EXPECT_FALSE (editor->rackOpenButtons[2].isEnabled());
}

/** A cache of `n` plug-ins of about 50 bytes each. */
void manyPlugins (const std::string& path, int n)
{
    std::string text = "[";
    // The comma goes before every entry except the first, which keeps the text valid JSON at any
    // count.
    for (int i = 0; i < n; ++i)
        text += (i > 0 ? ",{\"name\":\"P" : "{\"name\":\"P") + std::to_string (i) + "\",\"format\":\"LV2\",\"id\":\"u" + std::to_string (i) + "\"}";
    text += "]";
    juce::File (path).replaceWithText (text);
}

struct HostileCache
{
    const char* name;
    // Gets the full path where the cache belongs and may leave nothing there, as the "missing" row
    // does.
    std::function<void (const std::string& path)> make;
    // The expected size of pluginCache; 0 also turns on the checks of the empty rack.
    int plugins;
};

// The fixture already brings gtest's Test base, so the parameter comes in through
// WithParamInterface; TestWithParam would bring that base a second time.
class HostileCaches : public qvtest::EditorTest, public ::testing::WithParamInterface<HostileCache> {};

TEST_P (HostileCaches, TheBoxesKeepTheirTwoItemsAndNothingHangs)
{
    const auto path = dataDir() + "/plugin_cache.json";
    GetParam().make (path);
    TandelAudioProcessor own;
    auto editor = makeEditor (own);
    // triggerClick posts a message and returns at once, so the rack opens during the dispatch loop
    // that follows.
    editor->pluginsButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (editor->rackOpen);
    EXPECT_EQ (editor->pluginCache.size(), GetParam().plugins);
    if (GetParam().plugins == 0)
    {
        EXPECT_EQ (editor->rackBoxes[0].getNumItems(), 2);
        EXPECT_TRUE (editor->rackHintEmpty.getText().startsWith ("no plugins scanned yet"));
    }
}

// "numbers" is a valid array without a single object in it, so the array's length cannot serve as
// the count. Opening a FIFO for reading blocks until a writer comes, and none does here. Fifty
// thousand entries come to a little over 2 MB and must load in full. Spaces in the names become
// underscores because gtest does not accept spaces in test names.
INSTANTIATE_TEST_SUITE_P (Table, HostileCaches, ::testing::Values (
    HostileCache { "missing", [] (const std::string&) {}, 0 },
    HostileCache { "empty", [] (const std::string& p) { juce::File (p).replaceWithText (""); }, 0 },
    HostileCache { "object", [] (const std::string& p) { juce::File (p).replaceWithText (R"({"name":"x"})"); }, 0 },
    HostileCache { "numbers", [] (const std::string& p) { juce::File (p).replaceWithText ("[1, 2, \"three\"]"); }, 0 },
    HostileCache { "fifo", [] (const std::string& p) { ::mkfifo (p.c_str(), 0600); }, 0 },
    HostileCache { "a million", [] (const std::string& p) { manyPlugins (p, 1000000); }, 0 },      // 50 MB: over the reader's cap
    HostileCache { "fifty thousand", [] (const std::string& p) { manyPlugins (p, 50000); }, 50000 }),
    [] (const ::testing::TestParamInfo<HostileCache>& info) { return juce::String (info.param.name).replace (" ", "_").toStdString(); });

} // namespace
