// The own-plug-ins page of TandelAppComponent: per job, one of the user's own plug-ins in
// place of the system's engine, saved to "my_plugins.json" for every track processor.
//
// Reads "my_plugins.json" once at start-up (capped, never blocking) and the scan's cache
// through PluginScan. Writes "my_plugins.json": Save writes the whole object, the toggle and a
// slot's name change one key; all three under the file's lock, through a sibling renamed into
// place, so the processors (polling the file from other programs) never see half a file and
// no writer loses another's key. The chain store through tandel::chain. Message thread only;
// the scan thread reaches the page only through PluginScan's posts, the Save-as-Chain box and
// the chain menu through SafePointers.
#include "app/TandelAppComponent.h"

#include "app/TradePageStyle.h"
#include "app/TradePagesLayout.h"
#include "look/Fonts.h"
#include "processor/jobs/JobRules.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "rules/MatchRules.h"

namespace tandel
{

namespace style = appshell::style;

namespace
{
    const char* const kMyPluginsFile = "my_plugins.json";

    /** Longest slot name kept: a label's worth. Names are typed or pasted at any length, and
        eight long ones grew the file past what its readers take (the page, every processor),
        so the next key written moved it aside with every assignment in it. */
    constexpr int kSlotNameMaxChars = 100;

    // The second trim is needed because the cut at 100 characters can fall just after a space and
    // leave it at the end of the name.
    juce::String slotName (const juce::String& typed) { return typed.trim().substring (0, kSlotNameMaxChars).trim(); }

    /** The job index (the processors' and the chains' numbering) of each page row. */
    constexpr int kRowJob[PluginScan::kJobBoxes] = { 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14 };

    // Indexed by page row, not by job, so its order has to follow the start of kRowJob: row 0 is
    // the EQ label and job 3, row 1 the compressor label and job 0.
    const char* const kRowLabels[PluginScan::kNamedJobs] = {
        "EQ (parametric EQs only)", "Compressor", "De-esser", "Saturation (uses the plugin's own sound)",
        "Reverb (used as a send)", "Delay (used as a send)", "Auto-tune / Pitch"
    };

    const char* const kFirstNote = "QUORVEN uses its own engines by default. Switch this on to make QUORVEN run the track "
                                   "through YOUR plugin for that job instead. Scan once, pick your compressor, Save.";

    juce::File myPluginsFile() { return files::dataFile (kMyPluginsFile); }

    /** The row of job index `job`. */
    int rowOfJob (int job)
    {
        // Inverse of kRowJob by search: job 3 gives row 0, job 0 gives row 1, and from job 4 up
        // the two numbers are equal.
        for (int r = 0; r < PluginScan::kJobBoxes; ++r)
            if (kRowJob[r] == job)
                return r;
        // Not on the page. putChainOnPage skips such a job, so callers must test for a negative
        // row before indexing with it.
        return -1;
    }

} // namespace

//==============================================================================
void TandelAppComponent::buildOwnPluginsPage()
{
    style::button (useEffectsButton, "Use my effects");
    useEffectsButton.onClick = [] {};
    addChildComponent (useEffectsButton);

    pluginsNote.setText (kFirstNote, juce::dontSendNotification);
    style::line (pluginsNote, look::font (12.5f));
    addChildComponent (pluginsNote);

    useMyPlugins.setButtonText ("Use my own plugins");
    useMyPlugins.setColour (juce::ToggleButton::textColourId, style::text);
    useMyPlugins.onClick = [this] { toggleMyPlugins(); };
    addChildComponent (useMyPlugins);

    style::button (rescanButton, "Rescan");
    rescanButton.onClick = [this] {
        if (pluginScan != nullptr)
            pluginScan->scanPlugins();
    };
    style::button (savePluginsButton, "Save");
    savePluginsButton.onClick = [this] { saveMyPlugins(); };
    style::button (saveChainButton, "Save as Chain");
    saveChainButton.onClick = [this] { doSaveChain(); };
    style::button (loadChainButton, "Load Chain");
    loadChainButton.onClick = [this] { doLoadChain(); };
    style::button (addSlotButton, "Add another slot");
    addSlotButton.onClick = [this] { addExtraSlot(); };
    // addSlotButton is left out on purpose: it scrolls with the rows, so it becomes a child of
    // jobContent further down.
    for (auto* c : std::initializer_list<juce::Component*> { &rescanButton, &savePluginsButton, &saveChainButton, &loadChainButton })
        addChildComponent (c);

    style::editor (pluginSearch, "search your plugins...");
    pluginSearch.onTextChange = [this] { searchPlugins(); };
    addChildComponent (pluginSearch);

    for (int r = 0; r < kJobBoxes; ++r)
    {
        auto& caption = jobCaptions[r];
        style::line (caption, look::font (12.5f), juce::Justification::centredLeft);
        if (r < kMainJobs)
            caption.setText (kRowLabels[r], juce::dontSendNotification);
        else
        {
            const int slot = r - kMainJobs;
            // Only a double click opens the editor, and losing focus keeps the typed text instead
            // of discarding it.
            caption.setEditable (false, true, false);
            // The label makes a new text editor each time it is edited, so the length limit has to
            // be set at every showing and not once here.
            caption.onEditorShow = [this, slot] {
                if (auto* editor = jobCaptions[kMainJobs + slot].getCurrentTextEditor())
                    editor->setInputRestrictions (kSlotNameMaxChars);
            };
            // The stored name is the trimmed and cut one, so the caption is refreshed from it
            // before the file is written. That refresh sends no notification and so does not come
            // back into this handler. A name cleared to nothing brings the default caption back.
            caption.onTextChange = [this, slot] {
                extraNames[slot] = slotName (jobCaptions[kMainJobs + slot].getText());
                refreshExtraLabels();
                persistExtraName (slot);
            };
        }
        jobContent.addAndMakeVisible (caption);
        jobContent.addAndMakeVisible (jobBoxes[r]);
        if (r < kMainJobs)
        {
            // Only the main rows have a switch to keep in step with the box. The extra slots are
            // driven by their box alone, where the first entry means no plug-in.
            jobBoxes[r].onChange = [this, r] { syncJobRow (r); };
            jobSwitches[r].onChange = [this, r] (bool mine) { flipJobSwitch (r, mine); };
            jobContent.addAndMakeVisible (jobSwitches[r]);
        }
    }
    jobContent.addAndMakeVisible (addSlotButton);
    // False leaves ownership with this component: jobContent is a member and the viewport must not
    // delete it.
    jobView.setViewedComponent (&jobContent, false);
    jobView.setScrollBarsShown (true, false);
    addChildComponent (jobView);

    // Has to exist before loadMyPlugins, which takes the plug-in list from it to fill the boxes
    // and to find the saved picks.
    pluginScan = std::make_unique<PluginScan> (*this);
    loadMyPlugins();
    // Brings switches, greying and remembered ids in line with the loaded picks, without relying
    // on the load having raised onChange.
    for (int r = 0; r < kMainJobs; ++r)
        syncJobRow (r);
}

// Takes fixed strips from the top and then from the bottom; the scrolling job list gets what is
// left between them. The order of the takes is the order on screen, so moving one moves the strips
// after it.
void TandelAppComponent::layoutOwnPluginsPage (juce::Rectangle<int> content)
{
    auto area = content;
    // Never takes more than is left, so in a very short window the later strips come out empty
    // rather than overlapping or negative.
    const auto take = [&area] (int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); };
    const auto takeBottom = [&area] (int h) { return area.removeFromBottom (juce::jmin (h, area.getHeight())); };
    pluginsNote.setBounds (take (46));
    take (6);
    useMyPlugins.setBounds (take (24));
    take (6);
    // The 26 tall slot here is the sounds page's "Build your rulebook", which stays on its own
    // page: this layout runs on every page while the page itself never shows.
    take (26);
    take (6);
    juce::Rectangle<int> first, second;
    appshell::splitRow (take (28), 110, 8, first, second);
    rescanButton.setBounds (first);
    pluginSearch.setBounds (second);
    take (8);
    savePluginsButton.setBounds (takeBottom (32));
    takeBottom (6);
    const auto chainRow = takeBottom (30);
    appshell::splitRow (chainRow, chainRow.getWidth() / 2 - 4, 8, first, second);
    saveChainButton.setBounds (first);
    loadChainButton.setBounds (second);
    takeBottom (8);
    jobView.setBounds (area);

    // Read only after jobView has its bounds, since the visible width follows from them.
    const int visible = juce::jmax (0, jobView.getMaximumVisibleWidth());
    const int contentWidth = juce::jmax (120, visible);
    // The caption column is 34 percent of the visible width, at least 150, and never wider than
    // the content. A width of 600 gives 204; a width of 400 would give 136 and so becomes 150.
    const int c = juce::jmin (contentWidth, juce::jmax (150, visible * 34 / 100));
    for (int r = 0; r < kJobBoxes; ++r)
    {
        const bool shown = r < kMainJobs || r - kMainJobs < extraShown;
        // Rows are 42 apart, and 294 is the seven main rows (7 * 42). The first extra slot is
        // therefore at 294 and the second at 336.
        const int y = r < kMainJobs ? 42 * r : 294 + 42 * (r - kMainJobs);
        jobCaptions[r].setVisible (shown);
        jobBoxes[r].setVisible (shown);
        jobCaptions[r].setBounds (0, y, c, 36);
        // The 114 covers the switch between caption and box: 8 of gap, 96 of switch, 10 of gap.
        // With a caption of 204 and content of 600 the box starts at 318 and is 282 wide.
        jobBoxes[r].setBounds (c + 114, y + 5, juce::jmax (0, contentWidth - c - 114), 26);
        if (r < kMainJobs)
            jobSwitches[r].setBounds (c + 8, y + 6, 96, 24);
    }
    addSlotButton.setVisible (extraShown < kExtraSlots);
    // Sits in the row just below the last shown slot: with two shown, y is 294 + 84 + 5 = 383.
    addSlotButton.setBounds (0, 294 + 42 * extraShown + 5, juce::jmin (220, contentWidth), 26);
    // One more row is counted while the add button is showing. Two slots give 3 * 42 + 294 = 420;
    // with all eight shown the button is gone and the height is 630.
    jobContent.setSize (contentWidth, (extraShown < kExtraSlots ? extraShown + 1 : extraShown) * 42 + 294);
}

//==============================================================================
juce::ComboBox& TandelAppComponent::jobBox (int index) { return jobBoxes[juce::jlimit (0, kJobBoxes - 1, index)]; }
juce::Label& TandelAppComponent::scanNote() { return pluginsNote; }
juce::Button& TandelAppComponent::scanButton() { return rescanButton; }

void TandelAppComponent::fillAllBoxes (const juce::String& filter)
{
    juce::ComboBox* boxes[kJobBoxes];
    for (int r = 0; r < kJobBoxes; ++r)
        boxes[r] = &jobBoxes[r];
    PluginScan::fillBoxes (boxes, kJobBoxes, pluginScan != nullptr ? pluginScan->plugins() : juce::Array<PluginRef>(), filter);
}

// Rebuilds one box under a filter while keeping its selection. Item ids carry the meaning
// throughout this page: 1 is the first entry, the plug-in at list index i is i + 2, and 0 is
// JUCE's "nothing selected".
void TandelAppComponent::fillOneBox (juce::ComboBox& box, const juce::String& ownText, const juce::String& filter)
{
    const auto& list = pluginScan != nullptr ? pluginScan->plugins() : juce::Array<PluginRef>();
    // Must be read before the clear, which drops the selection.
    const int had = box.getSelectedId();
    box.clear (juce::dontSendNotification);
    box.addItem (ownText, 1);
    // The id comes from the index in the full list, not from the place in the filtered box. The
    // third plug-in stays id 4 even when it is the only match, so code that subtracts 2 finds it
    // under any filter.
    for (int i = 0; i < list.size(); ++i)
        if (filter.isEmpty() || list.getReference (i).name.containsIgnoreCase (filter))
            box.addItem (PluginScan::itemText (list.getReference (i)), i + 2);
    // A pick never disappears from its box while searching.
    if (had >= 2 && had - 2 < list.size() && box.indexOfItemId (had) < 0)
        box.addItem (PluginScan::itemText (list.getReference (had - 2)), had);
    if (had >= 1 && box.indexOfItemId (had) >= 0)
        box.setSelectedId (had, juce::dontSendNotification);
    // Reached when nothing was selected before or the old id is no longer in the list: the box
    // falls back to its first entry instead of showing blank.
    if (box.getSelectedId() == 0)
        box.setSelectedId (1, juce::dontSendNotification);
}

bool TandelAppComponent::selectById (juce::ComboBox& box, const juce::String& id)
{
    if (pluginScan == nullptr)
        return false;
    return PluginScan::selectIn (box, pluginScan->plugins(), id);
}

// Makes the row follow its box: remembers a picked plug-in, then sets enabling, greying and the
// switch. Runs on a box change and once per main row at start-up.
void TandelAppComponent::syncJobRow (int row)
{
    if (row < 0 || row >= kMainJobs)
        return;
    auto& box = jobBoxes[row];
    const int id = box.getSelectedId();
    // Both 0 (nothing selected) and 1 (the first entry) count as the system's own engine.
    const bool own = id <= 1;
    if (! own && pluginScan != nullptr && id - 2 < pluginScan->plugins().size())
        rememberedIds[row] = pluginScan->plugins().getReference (id - 2).id;
    box.setEnabled (! own);
    box.setAlpha (own ? 0.55f : 1.0f);
    auto& sw = jobSwitches[row];
    // The switch's field is set directly, so its onChange does not fire and flipJobSwitch is not
    // entered from here.
    if (sw.mine != ! own)
    {
        sw.mine = ! own;
        sw.repaint();
    }
}

// The other direction: the user moved the switch and the box follows. Nothing is written to the
// file; the choice stays on the page until Save.
void TandelAppComponent::flipJobSwitch (int row, bool mine)
{
    if (row < 0 || row >= kMainJobs)
        return;
    auto& box = jobBoxes[row];
    if (mine)
    {
        if (rememberedIds[row].isNotEmpty())
            selectById (box, rememberedIds[row]);
        // The box must open even when no plug-in is remembered, because syncJobRow disabled it
        // while the engine was chosen and the user could not pick one otherwise.
        box.setEnabled (true);
        box.setAlpha (1.0f);
        return;
    }
    // The pick is stored before the box goes back to entry 1, so that switching on again can
    // restore it.
    const int id = box.getSelectedId();
    if (id >= 2 && pluginScan != nullptr && id - 2 < pluginScan->plugins().size())
        rememberedIds[row] = pluginScan->plugins().getReference (id - 2).id;
    // Sent silently, so syncJobRow does not run; the two lines below do the greying in its place.
    box.setSelectedId (1, juce::dontSendNotification);
    box.setEnabled (false);
    box.setAlpha (0.55f);
}

//==============================================================================
void TandelAppComponent::loadMyPlugins()
{
    // The order matters: cache first, then the boxes from that list, then the saved picks, which
    // can only be selected among entries already there.
    if (pluginScan != nullptr)
        pluginScan->loadPluginCache();
    fillAllBoxes ({});

    // A missing, oversized, special or broken file reads as no object: nothing is loaded.
    juce::var json;
    std::string error;
    if (! JsonReader::parseFile (myPluginsFile(), json, error, { files::kSettingsObjectMaxBytes, JsonReader::kMaxDepth })
        || ! rules::isJsonObject (json))
        return;

    useMyPlugins.setToggleState ((bool) json.getProperty ("enabled", false), juce::dontSendNotification);

    const auto assignments = json.getProperty ("assignments", juce::var());
    if (rules::isJsonObject (assignments))
    {
        for (int r = 0; r < kJobBoxes; ++r)
        {
            // Entries are looked up by job key, not by row, so the file does not depend on the
            // order of rows on the page.
            const auto entry = assignments.getProperty (jobs::key (kRowJob[r]), juce::var());
            if (! rules::isJsonObject (entry))
                continue;
            selectById (jobBoxes[r], entry.getProperty ("identifier", juce::var()).toString());
            // Shows enough slots to reach the last one with a pick when the file has no count of
            // its own: a pick in row 10 is the fourth slot, so four are shown.
            if (r >= kMainJobs && jobBoxes[r].getSelectedId() >= 2)
                extraShown = juce::jmax (extraShown, r - kMainJobs + 1);
        }
        // A count in the file replaces the one worked out above, held between 2 and kExtraSlots: 0
        // becomes 2, 20 becomes 8.
        if (json.hasProperty ("extraShown"))
            extraShown = juce::jlimit (2, kExtraSlots, (int) json.getProperty ("extraShown", 2));
    }
    for (int n = 1; n <= kExtraSlots; ++n)
    {
        const juce::String key = "extra" + juce::String (n) + "_name";
        // Cut again on reading, since the file may hold a longer name than the caption editor lets
        // in. Keys count from 1 and the array from 0, so "extra1_name" fills extraNames[0].
        if (json.hasProperty (key))
            extraNames[n - 1] = slotName (json.getProperty (key, juce::var()).toString());
    }
    refreshExtraLabels();
}

// The default caption is only shown, never stored: extraNames stays empty for an unnamed slot,
// which is how Save knows to leave its key out.
void TandelAppComponent::refreshExtraLabels()
{
    for (int s = 0; s < kExtraSlots; ++s)
        jobCaptions[kMainJobs + s].setText (extraNames[s].isNotEmpty() ? extraNames[s] : "Extra slot " + juce::String (s + 1),
                                            juce::dontSendNotification);
}

void TandelAppComponent::persistExtraName (int slot)
{
    if (slot < 0 || slot >= kExtraSlots)
        return;
    const auto folder = files::dataFolderCreated();
    if (folder == juce::File())
        return;
    // A cleared name is written as an empty string, which loads as unnamed. Picks not yet saved
    // are not touched, as only this one key changes.
    files::setJsonKey (myPluginsFile(), "extra" + juce::String (slot + 1) + "_name", extraNames[slot]);
}

void TandelAppComponent::toggleMyPlugins()
{
    const bool on = useMyPlugins.getToggleState();
    // The folder is made first; if that fails the key is not attempted and the note reports the
    // failure.
    const bool written = files::dataFolderCreated() != juce::File() && files::setJsonKey (myPluginsFile(), "enabled", on);
    if (! written)
    {
        pluginsNote.setText ("Could not save the switch - check that the settings folder can be written.", juce::dontSendNotification);
        return;
    }
    pluginsNote.setText (on ? "on - QUORVEN runs each track through your plugins" : "off - QUORVEN uses its own engines (all knobs live)",
                         juce::dontSendNotification);
}

// Builds the object anew from the page, so a key that is not set here does not survive a Save.
// Returns whether the file was replaced.
bool TandelAppComponent::saveMyPlugins()
{
    const auto& list = pluginScan != nullptr ? pluginScan->plugins() : juce::Array<PluginRef>();
    auto* object = new juce::DynamicObject();
    // The var takes its reference at once and frees the object when it goes out of scope, so no
    // path needs a delete.
    juce::var whole (object);
    object->setProperty ("enabled", useMyPlugins.getToggleState());
    object->setProperty ("extraShown", extraShown);
    for (int s = 0; s < kExtraSlots; ++s)
        if (extraNames[s].isNotEmpty())
            object->setProperty ("extra" + juce::String (s + 1) + "_name", extraNames[s]);
    auto* assignments = new juce::DynamicObject();
    object->setProperty ("assignments", juce::var (assignments));
    // Members in job-key order: eq, compressor, ..., pitch, extra1 .. extra8 (the row order).
    for (int r = 0; r < kJobBoxes; ++r)
    {
        const int id = jobBoxes[r].getSelectedId();
        // A row on the engine gets no entry at all; its absence is what loads back as the first
        // choice. The upper test keeps an id beyond the current list from indexing past its end.
        if (id < 2 || id - 2 >= list.size())
            continue;
        const auto& p = list.getReference (id - 2);
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", p.name);
        entry->setProperty ("format", p.format);
        entry->setProperty ("identifier", p.id);
        assignments->setProperty (jobs::key (kRowJob[r]), juce::var (entry));
    }

    bool written = false;
    if (files::dataFolderCreated() != juce::File())
    {
        const files::FileLock lock (myPluginsFile());
        // Without the lock nothing is written: replacing the file anyway could drop a key another
        // writer is setting.
        written = lock.held() && files::replaceWithText (myPluginsFile(), files::jsonObjectText (whole));
    }
    if (! written)
        pluginsNote.setText ("Could not save your plugins - check that the settings folder can be written, then Save again.",
                             juce::dontSendNotification);
    else
        pluginsNote.setText (useMyPlugins.getToggleState() ? "saved - drop QUORVEN on a track; it'll run comp through your plugin"
                                                           : "saved - turned off (back to QUORVEN's own engines)",
                             juce::dontSendNotification);
    return written;
}

//==============================================================================
void TandelAppComponent::searchPlugins()
{
    const auto text = pluginSearch.getText();
    // Comes before the empty test so that clearing the search also brings the full lists back.
    fillAllBoxes (text);
    if (text.isEmpty())
    {
        pluginsNote.setText ("Pick a plugin per job, then Save.", juce::dontSendNotification);
        return;
    }
    // Counted from the plug-in list rather than from the boxes, which also hold their first entry.
    juce::StringArray names;
    if (pluginScan != nullptr)
        for (const auto& p : pluginScan->plugins())
            if (p.name.containsIgnoreCase (text))
                names.add (p.name);
    if (names.isEmpty())
    {
        pluginsNote.setText ("no plugins match \"" + text + "\"", juce::dontSendNotification);
        return;
    }
    juce::StringArray firstSix;
    for (int i = 0; i < juce::jmin (6, names.size()); ++i)
        firstSix.add (names[i]);
    pluginsNote.setText (juce::String (names.size()) + " match:  " + firstSix.joinIntoString (",  ") + (names.size() > 6 ? "  ..." : ""),
                         juce::dontSendNotification);
}

void TandelAppComponent::addExtraSlot()
{
    // Changes the page only; the new count reaches the file with the next Save.
    extraShown = juce::jmin (kExtraSlots, extraShown + 1);
    showPage ((Page) page, false);
    layoutOwnPluginsPage (appshell::pageFrame (getLocalBounds(), updateAvailable, page == home).content);
}

//==============================================================================
chain::Chain TandelAppComponent::chainFromPage (const juce::String& name) const
{
    chain::Chain c;
    c.name = name;
    const auto& list = pluginScan != nullptr ? pluginScan->plugins() : juce::Array<PluginRef>();
    // Reads every row, including extra slots that are not shown at the moment.
    for (int r = 0; r < kJobBoxes; ++r)
    {
        const int id = jobBoxes[r].getSelectedId();
        if (id < 2 || id - 2 >= list.size())
            continue;
        const int job = kRowJob[r];
        // The chain's arrays are indexed by job, so the EQ pick in row 0 lands at index 3.
        c.used[(size_t) job] = true;
        c.mode[(size_t) job] = jobs::ownGuest;
        c.id[(size_t) job] = list.getReference (id - 2).id;
        c.fmt[(size_t) job] = list.getReference (id - 2).format;
    }
    return c;
}

void TandelAppComponent::doSaveChain()
{
    auto* box = new juce::AlertWindow ("Save as Chain",
                                       "Give this set of plugins a name. It stays on this Mac, so you can put it on any song.",
                                       juce::MessageBoxIconType::NoIcon, this);
    box->addTextEditor ("name", "My Chain", "Name");
    box->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The window is not deleted on dismissal (the false at the end), because the callback still
    // has to read the name from it.
    box->enterModalState (true, juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<TandelAppComponent> (this), box] (int result) {
        const auto name = box->getTextEditorContents ("name").trim();
        // Deleted before the checks below, so the window is freed on Cancel and also when the
        // component has gone meanwhile.
        delete box;
        auto* self = safe.getComponent();
        if (self == nullptr || result != 1 || name.isEmpty())
            return;
        const auto c = self->chainFromPage (name);
        int count = 0;
        for (bool u : c.used)
            count += u ? 1 : 0;
        // A chain without any plug-in is refused before the store is touched.
        if (count == 0)
        {
            self->pluginsNote.setText ("Nothing to save yet - pick at least one of your own plugins first.", juce::dontSendNotification);
            return;
        }
        if (! chain::save (c))
        {
            self->pluginsNote.setText ("Could not save that chain.", juce::dontSendNotification);
            return;
        }
        self->pluginsNote.setText ("Saved \"" + name + "\" with " + juce::String (count)
                                       + (count == 1 ? " plugin. Put it on any song." : " plugins. Put it on any song."),
                                   juce::dontSendNotification);
    }),
                       false);
}

void TandelAppComponent::doLoadChain()
{
    // The menu answers later, so the callback keeps its own copy of this list and the picked
    // number still refers to the names that were shown.
    const auto names = chain::names();
    if (names.isEmpty())
    {
        pluginsNote.setText ("You have no saved chains yet. Set your plugins up, then Save as Chain.", juce::dontSendNotification);
        return;
    }
    juce::PopupMenu menu;
    for (int i = 0; i < names.size(); ++i)
        menu.addItem (i + 1, names[i]);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&loadChainButton),
                        [safe = juce::Component::SafePointer<TandelAppComponent> (this), names] (int picked) {
                            auto* self = safe.getComponent();
                            if (self == nullptr || picked < 1 || picked > names.size())
                                return;
                            chain::Chain c;
                            if (! chain::load (names[picked - 1], c))
                            {
                                self->pluginsNote.setText ("Could not read that chain.", juce::dontSendNotification);
                                return;
                            }
                            self->putChainOnPage (c);
                        });
}

// Merges a chain into the page without overwriting: rows that already hold a plug-in keep it and
// are named in the note, and only rows on the engine are filled.
void TandelAppComponent::putChainOnPage (const chain::Chain& c)
{
    const auto& list = pluginScan != nullptr ? pluginScan->plugins() : juce::Array<PluginRef>();
    int placed = 0;
    juce::StringArray leftAlone;
    for (int job = 0; job < chain::numSlots; ++job)
    {
        if (! c.used[(size_t) job])
            continue;
        const int r = rowOfJob (job);
        if (r < 0)
            continue;
        auto& box = jobBoxes[r];
        if (box.getSelectedId() >= 2)
        {
            leftAlone.add (jobs::chairName (job));
            continue;
        }
        // Matched by exact id. A plug-in that is not in the current list leaves its row as it was
        // and is not counted as placed.
        for (int i = 0; i < list.size(); ++i)
            if (list.getReference (i).id == c.id[(size_t) job])
            {
                // Sent synchronously so that a main row's syncJobRow runs here and its switch,
                // greying and remembered id follow the new pick.
                box.setSelectedId (i + 2, juce::sendNotificationSync);
                ++placed;
                break;
            }
    }
    juce::String text = "\"" + c.name + "\": " + juce::String (placed) + (placed == 1 ? " plugin placed." : " plugins placed.");
    if (! leftAlone.isEmpty())
        text << "  Left your own alone on: " << leftAlone.joinIntoString (", ") << ".  Clear a row first if you want the chain's one there.";
    text << "  Press Save to keep it.";
    pluginsNote.setText (text, juce::dontSendNotification);
}

} // namespace tandel
