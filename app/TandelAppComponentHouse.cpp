// The house settings and "session.json", the sounds page with its rulebook cards, the home
// page's house pickers and the live page. Message thread only.
// Reads: "session.json" once at start-up; the "rulebooks" and "created" folders at each
// buildCards. Writes: "session.json" whole at every change (through a sibling renamed into
// place); deletes an own rulebook's two files when the user confirms.
#include "app/TandelAppComponent.h"

#include "app/HouseNames.h"
#include "app/RulebookCards.h"
#include "look/Fonts.h"
#include "processor/PluginProcessor.h"
#include "rules/DataFiles.h"
#include "rules/JsonObjectFile.h"
#include "rules/JsonReader.h"
#include "app/TradePageStyle.h"

#include <cmath>

namespace tandel
{

namespace
{
    const juce::Colour& kPanel = appshell::style::panel;
    const juce::Colour& kText = appshell::style::text;
    const juce::Colour& kDim = appshell::style::dim;
    const juce::Colour& kGold = appshell::style::gold;

    // Works out the path on each call and creates nothing. save() makes sure the folder exists
    // before it writes here.
    juce::File sessionFile() { return files::dataFolder().getChildFile ("session.json"); }

    // A plain juce::String built from a char pointer expects ASCII, so any literal here with bytes
    // above 127 has to go through the UTF-8 pointer type or its characters come out wrong.
    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    /** The legacy "liveEvent" as a space and performers, or nothing for another value. */
    bool liveEventKeys (const juce::String& event, juce::String& space, juce::String& perf)
    {
        // Each row holds the old event, then the space, then the performers. "band_big" gives
        // "stage" and "band", for example. The last two columns are the keys that loadSession
        // stores in liveSpace and livePerf.
        static const char* const table[][3] = { { "speech", "small", "solo_voice" },
                                                { "band_small", "small", "band" },
                                                { "band_big", "stage", "band" },
                                                { "church", "hall", "band" } };
        for (const auto& row : table)
            if (event == row[0])
            {
                space = row[1];
                perf = row[2];
                return true;
            }
        // An event that matches no row leaves both outputs as the caller had them, so a caller may
        // pass its live settings directly.
        return false;
    }

    void caption (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, kDim);
        label.setFont (look::font (13.0f));
    }
} // namespace

//==============================================================================
void TandelAppComponent::buildHouseWidgets()
{
    // The sounds page's mode buttons and live-lock toggle.
    for (auto* b : { &mixButton, &masterButton })
    {
        // The shared radio group keeps one of the two on at a time. Its number only has to differ
        // from other groups under the same parent.
        b->setClickingTogglesState (true);
        b->setRadioGroupId (7501);
        b->setColour (juce::TextButton::buttonColourId, kPanel);
        b->setColour (juce::TextButton::buttonOnColourId, kGold.withAlpha (0.35f));
        b->setColour (juce::TextButton::textColourOffId, kText);
        addChildComponent (*b);
    }
    // Changing a radio button can also send a click to the one being switched off. The toggle test
    // lets only the button that is now on write the mode, so one press cannot store both values in
    // turn.
    mixButton.onClick = [this] {
        if (mixButton.getToggleState())
        {
            mode = "mix";
            save();
        }
    };
    masterButton.onClick = [this] {
        if (masterButton.getToggleState())
        {
            mode = "master";
            save();
        }
    };
    liveLockToggle.setButtonText (utf8 ("Live \xe2\x80\x94 lock the mix while I record"));
    liveLockToggle.onClick = [this] {
        liveLock = liveLockToggle.getToggleState();
        save();
    };
    addChildComponent (liveLockToggle);

    // The live page: its doors, buttons, boxes, slider, feedback killer and meters.
    sessionDoor.title = "YOUR SESSION";
    sessionDoor.subtitle = "QUORVEN RIDES YOUR DAW";
    sessionDoor.tagline = "Record. It comes out mastered.";
    sessionDoor.setTooltip ("Your show runs through your DAW with QUORVEN on the tracks: pick the engineer, tweak anything, and it "
                            "records as you play.");
    // liveView selects what the live page shows: setHouseVisibility and layoutLiveControls treat 0
    // as the doors and 2 as the show controls. It has to be set before showPage so the page is
    // built for the new view.
    sessionDoor.onClick = [this] {
        liveView = 2;
        showPage (live, false);
    };
    deskDoor.title = "THE DESK";
    deskDoor.subtitle = "QUORVEN IS THE MIXER";
    deskDoor.tagline = "Plug in, play, stream";
    deskDoor.badge = "SOON";
    deskDoor.setTooltip ("Coming soon: QUORVEN as the whole mixer for your show, with no music software at all.");
    deskDoor.onClick = [this] {
        liveView = 4;
        showPage (live, false);
    };
    venueDoor.title = "THE VENUE";
    venueDoor.subtitle = "PUT ON A SHOW";
    venueDoor.tagline = "Doors, tickets, audience";
    venueDoor.badge = "SOON";
    venueDoor.onClick = [this] {
        liveView = 3;
        showPage (live, false);
    };
    goLiveButton.onClick = [this] {
        // Going live ends a running soundcheck, so both buttons need their text refreshed. Showing
        // the page again then swaps the introduction and the meters, which depend on these two
        // flags.
        stageLive = ! stageLive;
        if (stageLive && soundcheck)
            soundcheck = false;
        save();
        refreshLiveButton();
        refreshSoundcheckButton();
        showPage (live, false);
    };
    soundcheckButton.onClick = [this] {
        soundcheck = ! soundcheck;
        save();
        refreshSoundcheckButton();
        showPage (live, false);
    };
    // Item ids start at 1 because a combo box uses 0 for "nothing selected". The entry at index 0
    // therefore has id 1, and keyOfItem and itemOfKey translate between these ids and the stored
    // keys.
    for (size_t i = 0; i < appshell::kSpaces.size(); ++i)
        spaceBox.addItem (appshell::kSpaces[i].text, (int) i + 1);
    spaceBox.setTextWhenNothingSelected ("Pick the space...");
    spaceBox.onChange = [this] {
        liveSpace = appshell::keyOfItem (appshell::kSpaces, spaceBox.getSelectedId());
        save();
    };
    for (size_t i = 0; i < appshell::kPerformers.size(); ++i)
        performerBox.addItem (appshell::kPerformers[i].text, (int) i + 1);
    performerBox.setTextWhenNothingSelected ("Pick who is performing...");
    performerBox.onChange = [this] {
        livePerf = appshell::keyOfItem (appshell::kPerformers, performerBox.getSelectedId());
        save();
    };
    liveEngineerBox.onChange = [this] {
        // Item k stands for cardIds[k - 1], the numbering setHouseVisibility uses when it fills
        // this box. The range test drops id 0, which means no selection, and any id beyond the
        // current list.
        const int k = liveEngineerBox.getSelectedId();
        if (k < 1 || k > cardIds.size())
            return;
        engineer = cardIds[k - 1];
        save();
        markSelectedCard();
    };
    caption (spaceCaption, "Where are you?");
    caption (performerCaption, "Who is performing?");
    caption (liveEngineerCaption, "Engineer (sound):");
    caption (roomCaption, "Keep the stream bright as the room fills (needs a room mic)");
    roomSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    roomSlider.setRange (0.0, 100.0, 1.0);
    roomSlider.setTextValueSuffix ("%");
    roomSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 22);
    // The slider works in whole percent while the setting is a fraction: 37 on the slider is
    // stored as 0.37. setHouseVisibility multiplies by 100 on the way back.
    roomSlider.onValueChange = [this] {
        roomTrackAmt = (float) (roomSlider.getValue() / 100.0);
        save();
    };
    fbKillToggle.setButtonText ("Feedback killer (hunts mic howl, cuts just that tone)");
    fbKillToggle.setTooltip ("Hunts the pure ringing tone of feedback (mic picking up the speakers) and cuts just that tone. Music "
                             "passes untouched. Needs QUORVEN on the master.");
    // No member mirrors this switch. The toggle itself holds the setting, and sessionObject reads
    // its state from there, so a click only has to save.
    fbKillToggle.onClick = [this] { save(); };
    liveMeters = std::make_unique<appshell::LiveMetersPanel>();
    // Added hidden, because setHouseVisibility decides what each page shows. A control added here
    // but left out of that method stays invisible.
    for (auto* c : std::initializer_list<juce::Component*> { &sessionDoor, &deskDoor, &venueDoor, &goLiveButton, &soundcheckButton,
                                                              &spaceBox, &performerBox, &liveEngineerBox, &spaceCaption,
                                                              &performerCaption, &liveEngineerCaption, &roomSlider, &roomCaption,
                                                              &fbKillToggle, liveMeters.get() })
        addChildComponent (c);

    // The sounds page's genre box (also on the live page).
    appshell::fillGenreBox (genreBox);
    // One box serves both the sounds page and the live controls. Both layouts therefore place it,
    // and a choice made on one page is the same setting on the other.
    genreBox.onChange = [this] {
        genre = appshell::genreOfItem (genreBox.getSelectedId());
        save();
    };
    caption (genreCaption, "Genre");
    addChildComponent (genreBox);
    addChildComponent (genreCaption);

    // The house pickers: the installed engineers but the builder's skeleton.
    engineerIds = TandelAudioProcessor::availableStyles();
    engineerIds.removeString ("blank");
    for (int i = 0; i < engineerIds.size(); ++i)
        houseEngineerBox.addItem (TandelAudioProcessor::engineerDisplayName (engineerIds[i]), i + 1);
    houseEngineerBox.setTextWhenNothingSelected ("Engineer");
    houseEngineerBox.setTooltip ("The house engineer: Ixo's studio and the plugin in your music app both open on this until you change it.");
    houseEngineerBox.onChange = [this] {
        const int k = houseEngineerBox.getSelectedId();
        if (k < 1 || k > engineerIds.size())
            return;
        const auto id = engineerIds[k - 1];
        // With a studio window the choice is handed to the window, and this handler returns
        // without touching engineer or the file. The onHouseEngineer hook set further down is
        // where a studio choice is stored. Only without a window does the picker store and save
        // directly.
        if (studioWindow != nullptr)
        {
            studioWindow->setHouseEngineer (id);
            if (studioWindow->deskLanes.empty())
                studioWindow->loadHouseSettings();
            return;
        }
        engineer = id;
        save();
        markSelectedCard();
    };
    appshell::fillGenreBox (houseGenreBox);
    houseGenreBox.setTextWhenNothingSelected ("Genre");
    houseGenreBox.setTooltip ("The song's genre flavour, for the whole house. Auto lets Ixo decide.");
    houseGenreBox.onChange = [this] {
        const auto value = appshell::genreOfItem (houseGenreBox.getSelectedId());
        // Same split as for the engineer: the studio window gets the value if there is one, and
        // onSessionGenre is the hook that stores it. Otherwise the genre is set and saved here.
        if (studioWindow != nullptr)
        {
            studioWindow->setHouseGenre (value);
            if (studioWindow->deskLanes.empty())
                studioWindow->loadHouseSettings();
            return;
        }
        genre = value;
        save();
    };
    addChildComponent (houseEngineerBox);
    addChildComponent (houseGenreBox);

    // The recording box.
    appshell::fillRecordingBox (recordingBox);
    recordingBox.setTooltip ("How was this song recorded? Auto lets QUORVEN decide by ear. Live in one room wakes the live-tracking care "
                             "on every track: bleed manners, glue, honest master.");
    recordingBox.onChange = [this] {
        recordedLive = appshell::recordingOfItem (recordingBox.getSelectedId());
        save();
    };
    addChildComponent (recordingBox);

    // The live introduction.
    liveIntroLabel.setText ("QUORVEN Live mixes a live show or stream for you, no engineer.\n\n"
                            "Put QUORVEN on every channel and on the master. Answer the two questions below (where you are, who is "
                            "performing) and pick the engineer sound.\n\n"
                            "If you can, hit SOUNDCHECK and let the band play a bit. QUORVEN listens and learns each channel's level, "
                            "so when you GO LIVE it already knows the band. No soundcheck is fine too, it uses sensible starting "
                            "levels and settles over the first song.\n\n"
                            "Room mic and live meters are on the way.",
                            juce::dontSendNotification);
    liveIntroLabel.setColour (juce::Label::textColourId, kText);
    liveIntroLabel.setFont (look::font (14.0f));
    liveIntroLabel.setJustificationType (juce::Justification::topLeft);
    addChildComponent (liveIntroLabel);

    // The sounds page's headings, status line and cards.
    for (auto* h : { &ownHeading, &engineersHeading })
    {
        h->setColour (juce::Label::textColourId, kDim);
        h->setFont (look::font (13.0f, true));
        // The headings are children of the scrolled content rather than of the page, so they move
        // with the cards beneath them.
        cardsContent.addChildComponent (*h);
    }
    ownHeading.setText ("Your Rulebook", juce::dontSendNotification);
    engineersHeading.setText ("Engineers Rulebook", juce::dontSendNotification);
    nudgeLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (nudgeLabel);
    // The false leaves ownership of cardsContent with this component. With true the viewport would
    // try to delete an object it does not own.
    cardsView.setViewedComponent (&cardsContent, false);
    // Vertical scrolling only: layoutCards makes the content exactly as wide as the view, so there
    // is nothing to reach sideways.
    cardsView.setScrollBarsShown (true, false);
    addChildComponent (cardsView);

    // The studio's house hooks: its choices come back here and are saved.
    if (studioWindow != nullptr)
    {
        // The hooks are installed only if the window exists when this method runs, so it has to be
        // created first. They hold a bare pointer to this component and must not be called after
        // it is gone.
        studioWindow->sessionRecordingNow = [this] { return recordedLive; };
        studioWindow->onSessionRecording = [this] (const juce::String& text) {
            recordedLive = text;
            // The box is updated silently because a notification would run its onChange and save a
            // second time.
            recordingBox.setSelectedId (appshell::recordingItem (text), juce::dontSendNotification);
            save();
        };
        studioWindow->onSessionGenre = [this] (const juce::String& text) {
            genre = text;
            genreBox.setSelectedId (appshell::genreItem (text), juce::dontSendNotification);
            save();
        };
        studioWindow->onHouseEngineer = [this] (const juce::String& text) {
            // An empty engineer is ignored and the current one stays. The genre and recording
            // hooks above do accept empty text, which is a valid value for them.
            if (text.isEmpty())
                return;
            engineer = text;
            save();
            markSelectedCard();
        };
    }
}

//==============================================================================
void TandelAppComponent::loadSession()
{
    // Settings are read in two halves around the first box updates, old values are translated on
    // the way, and the result is written back at the end. A missing or unreadable file leaves the
    // members at the values they already had.
    const auto file = sessionFile();
    juce::var parsed;
    std::string error;
    // The limits on size and nesting depth make an oversized or very deeply nested file fail to
    // parse, and it is then handled like any other unreadable one.
    const bool read = JsonReader::parseFile (file, parsed, error, { JsonReader::kSettingsMaxBytes, JsonReader::kMaxDepth });
    // The pointer is borrowed from parsed, which must stay alive and unchanged for as long as o is
    // used below.
    auto* o = read && ! parsed.isArray() ? parsed.getDynamicObject() : nullptr;
    // A file there that cannot be read as an object is kept aside before the save replaces it,
    // so whatever it held can be rescued.
    if (o == nullptr && file.exists() && ! file.isDirectory())
        files::keepAside (file);

    if (o != nullptr)
    {
        // Each setting is tested for presence first, so a file without the key keeps the member's
        // current value instead of turning it into empty text.
        if (o->hasProperty ("engineer"))
            engineer = o->getProperty ("engineer").toString();
        // Two engineer ids are translated to others on load. The save at the end of this method
        // writes the translated id, so the file needs this only once.
        if (engineer == "repair_engineer")
            engineer = "peyla_ruddon";
        else if (engineer == "modern_heavyweight")
            engineer = "orlan_festig";
        if (o->hasProperty ("mode"))
            mode = o->getProperty ("mode").toString();
        // An amount no float holds (1e300 becomes infinity) reads as none: it would be written
        // back as null and shown as a full slider.
        if (const auto room = (float) (double) o->getProperty ("roomTrackAmt"); o->hasProperty ("roomTrackAmt") && std::isfinite (room))
            roomTrackAmt = room;
        if (o->hasProperty ("genre"))
            genre = o->getProperty ("genre").toString();
        if (o->hasProperty ("recordedLive"))
            recordedLive = o->getProperty ("recordedLive").toString();
        // This genre value is split in two: the genre becomes empty and the recording becomes
        // "live". It has to follow the reading of "recordedLive", because it overrides whatever
        // the file held there.
        if (genre == "Live / Room")
        {
            genre = {};
            recordedLive = "live";
        }
    }
    // Silent updates matter here: a notification would run onChange and save while the live page's
    // settings from the file are still unread.
    recordingBox.setSelectedId (appshell::recordingItem (recordedLive), juce::dontSendNotification);
    genreBox.setSelectedId (appshell::genreItem (genre), juce::dontSendNotification);
    if (o != nullptr)
    {
        if (o->hasProperty ("liveSpace"))
            liveSpace = o->getProperty ("liveSpace").toString();
        if (o->hasProperty ("livePerf"))
            livePerf = o->getProperty ("livePerf").toString();
        // The old single event is used only when neither newer key has a value, so it cannot
        // overwrite a later choice. "church" with both empty becomes the space "hall" and the
        // performers "band"; an unknown event leaves both empty.
        if (liveSpace.isEmpty() && livePerf.isEmpty() && o->hasProperty ("liveEvent"))
            liveEventKeys (o->getProperty ("liveEvent").toString(), liveSpace, livePerf);
        if (o->hasProperty ("fbKill"))
            fbKillToggle.setToggleState ((bool) o->getProperty ("fbKill"), juce::dontSendNotification);
    }
    // The live lock, stage live and soundcheck start off at every start, whatever the file held.
    liveLock = stageLive = soundcheck = false;
    // Writes the translated ids and the three switches that were just turned off. While
    // lastSavedSession holds no object, adoptSessionChanges takes nothing from the disk, so the
    // old file cannot switch them back on.
    save();
    genreBox.setSelectedId (appshell::genreItem (genre), juce::dontSendNotification);
}

// The full set of stored settings, taken as a snapshot. Because save() writes the file whole, a
// key not listed here, such as "liveEvent", disappears at the next save. adoptSessionChanges walks
// the same set, so a new setting needs a branch there too.
juce::var TandelAppComponent::sessionObject() const
{
    // The var on the next line takes a counted reference to this object, so it is freed with the
    // last var that holds it and needs no delete.
    auto* o = new juce::DynamicObject();
    juce::var object (o);
    o->setProperty ("engineer", engineer);
    o->setProperty ("mode", mode);
    o->setProperty ("live", liveLock);
    o->setProperty ("stageLive", stageLive);
    o->setProperty ("soundcheck", soundcheck);
    // A var has no float type, so the value is widened to double. The same conversion happens at
    // every snapshot, so an unchanged amount compares equal to the last saved one.
    o->setProperty ("roomTrackAmt", (double) roomTrackAmt);
    o->setProperty ("liveSpace", liveSpace);
    o->setProperty ("livePerf", livePerf);
    o->setProperty ("fbKill", fbKillToggle.getToggleState());
    o->setProperty ("genre", genre);
    o->setProperty ("recordedLive", recordedLive);
    return object;
}

// A three-way merge of the current settings, the last written ones and the file. If the last write
// and memory both say engineer A and the file says B, B is taken. If memory has moved on to C, C
// stays and the following write replaces B. Returns whether anything was taken.
bool TandelAppComponent::adoptSessionChanges (const juce::var& onDisk)
{
    // Only what this program has not changed since its last write, and the file holds changed,
    // of the type the setting has.
    const auto mine = sessionObject();
    const auto* last = lastSavedSession.getDynamicObject();
    const auto* disk = onDisk.getDynamicObject();
    // Without an earlier write there is nothing to tell a change here from a change elsewhere, so
    // nothing is taken over.
    if (last == nullptr || disk == nullptr || onDisk.isArray())
        return false;
    bool adopted = false;
    // The loop runs over the snapshot, so assigning to the members inside it does not disturb the
    // comparison for later keys.
    for (const auto& member : mine.getDynamicObject()->getProperties())
    {
        const auto& key = member.name;
        // A value that differs from the last write was changed in this program and wins. A key
        // missing from the file is no change either, so the setting is not cleared.
        if (! disk->hasProperty (key) || member.value != last->getProperty (key))
            continue;
        const auto& theirs = disk->getProperty (key);
        // The file still holds what this program wrote, so there is nothing to take over for this
        // key.
        if (theirs == last->getProperty (key))
            continue;
        // Both sides must have the same kind of value. A number found under "genre", for instance,
        // is passed over, and the next write restores the text.
        if (member.value.isString() && theirs.isString())
        {
            const auto text = theirs.toString();
            // The last case catches every string key not named, which today is only
            // "recordedLive". A new string setting must be added to this chain or its value would
            // land in recordedLive.
            auto* field = key == juce::Identifier ("engineer")   ? &engineer
                          : key == juce::Identifier ("mode")     ? &mode
                          : key == juce::Identifier ("liveSpace") ? &liveSpace
                          : key == juce::Identifier ("livePerf") ? &livePerf
                          : key == juce::Identifier ("genre")    ? &genre
                                                                 : &recordedLive;
            *field = text;
        }
        else if (member.value.isBool() && theirs.isBool())
        {
            // The closing else works the same way for switches and stands for "fbKill". A new
            // on/off setting needs its own test above it.
            const bool on = (bool) theirs;
            if (key == juce::Identifier ("live"))
                liveLock = on;
            else if (key == juce::Identifier ("stageLive"))
                stageLive = on;
            else if (key == juce::Identifier ("soundcheck"))
                soundcheck = on;
            else
                fbKillToggle.setToggleState (on, juce::dontSendNotification);
        }
        else if (key == juce::Identifier ("roomTrackAmt") && (theirs.isDouble() || theirs.isInt() || theirs.isInt64())
                 && std::isfinite ((float) (double) theirs))
        {
            // A whole number may arrive as an integer rather than a double, so all three number
            // types are accepted. One too large for a float, such as 1e300, fails the finite test
            // and the current amount stays.
            roomTrackAmt = (float) (double) theirs;
        }
        else
        {
            continue;
        }
        // Reached only when a value was really assigned; the continue above skips it for a value
        // of the wrong type.
        adopted = true;
    }
    if (adopted)
    {
        // This runs inside save() with the file lock held. The widgets are therefore set without
        // notification: an onChange would call save() again before the first one had finished.
        genreBox.setSelectedId (appshell::genreItem (genre), juce::dontSendNotification);
        recordingBox.setSelectedId (appshell::recordingItem (recordedLive), juce::dontSendNotification);
        showHouseToggles();
        markSelectedCard();
    }
    return adopted;
}

// Every change of a setting ends here. Under a file lock it merges another writer's changes, takes
// a snapshot, writes it and remembers it as the base for the next merge. It also rewrites the
// status line, so a caller with its own message must set that afterwards.
void TandelAppComponent::save()
{
    // A failed write is not reported: the settings stay in memory and the next save tries again.
    if (files::dataFolderCreated() != juce::File())
    {
        const auto file = sessionFile();
        // Held to the end of the block, so reading, merging and replacing the file form one step
        // for every writer that takes the same lock.
        const files::FileLock lock (file);
        // Another writer's change since this program's last write is kept: this program writes
        // the file whole, so without it a second copy's engineer went back at the next slider step.
        if (lock.held())
            adoptSessionChanges (files::readJsonObject (file));
        // Taken after the merge so that adopted values are part of what is written. A snapshot
        // made earlier would put the old ones back.
        const auto object = sessionObject();
        // Remembered only after a successful write. After a failure the unsaved changes still
        // differ from the last saved object, so the next merge sees them as this program's own and
        // keeps them.
        if (files::replaceWithText (file, files::jsonObjectText (object)))
            lastSavedSession = object;
    }
    updateNudge();
}

void TandelAppComponent::showHouseToggles()
{
    // Anything other than "master" shows as mix, including an empty or unknown mode, so one of the
    // two buttons is always lit.
    mixButton.setToggleState (mode != "master", juce::dontSendNotification);
    masterButton.setToggleState (mode == "master", juce::dontSendNotification);
    liveLockToggle.setToggleState (liveLock, juce::dontSendNotification);
    refreshLiveButton();
    refreshSoundcheckButton();
}

void TandelAppComponent::refreshLiveButton()
{
    goLiveButton.setButtonText (stageLive ? "STOP" : "GO LIVE");
    // Marks the button as primary while it offers GO LIVE, not while it says STOP. Setting a
    // property does not redraw a component by itself, hence the repaint.
    goLiveButton.getProperties().set ("primary", ! stageLive);
    goLiveButton.repaint();
}

void TandelAppComponent::refreshSoundcheckButton()
{
    soundcheckButton.setButtonText (soundcheck ? utf8 ("LISTENING\xe2\x80\xa6 tap when done") : juce::String ("SOUNDCHECK"));
    // The other way round from the live button: this one is primary while the soundcheck is
    // running.
    soundcheckButton.getProperties().set ("primary", soundcheck);
    soundcheckButton.repaint();
}

//==============================================================================
void TandelAppComponent::buildCards()
{
    // The whole list is rebuilt from the folders each time. This destroys the cards and their
    // buttons, so it must not be called straight from one of their click handlers, whose own
    // lambda would be destroyed while running. A delete gets here later, from the message box's
    // callback.
    for (auto& c : cards)
        cardsContent.removeChildComponent (c.get());
    for (auto& b : editButtons)
        cardsContent.removeChildComponent (b.get());
    for (auto& b : deleteButtons)
        cardsContent.removeChildComponent (b.get());
    cards.clear();
    editButtons.clear();
    deleteButtons.clear();
    // cardIds runs parallel to cards: entry i is the id of card i. markSelectedCard and the live
    // page's engineer box depend on that, so the two must be cleared and filled together.
    cardIds.clear();
    ownCardCount = 0;

    const auto folder = files::dataFolder();
    for (const auto& entry : appshell::collectCards (folder.getChildFile ("rulebooks"), folder.getChildFile ("created")))
    {
        auto card = std::make_unique<appshell::SoundCard>();
        card->title = entry.title;
        card->description = entry.description;
        // A copy for the lambdas below, which live on after the loop's entry is gone.
        const auto id = entry.id;
        card->onClick = [this, id] {
            engineer = id;
            save();
            markSelectedCard();
        };
        // Only the user's own rulebooks get edit and delete buttons. They are added in pairs, so
        // button i in both lists belongs to the same card.
        if (entry.own)
        {
            ++ownCardCount;
            auto edit = std::make_unique<juce::TextButton> (utf8 ("\xe2\x9c\x8e"));
            edit->setColour (juce::TextButton::buttonColourId, kPanel);
            edit->setColour (juce::TextButton::textColourOffId, kText);
            edit->onClick = [this, id] { editUserRecipe (id); };
            auto del = std::make_unique<juce::TextButton> (utf8 ("\xe2\x9c\x95"));
            del->setColour (juce::TextButton::buttonColourId, kPanel);
            del->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe06c6c));
            del->onClick = [this, id] { deleteUserRecipe (id); };
            cardsContent.addAndMakeVisible (*edit);
            cardsContent.addAndMakeVisible (*del);
            editButtons.push_back (std::move (edit));
            deleteButtons.push_back (std::move (del));
        }
        cardsContent.addAndMakeVisible (*card);
        cards.push_back (std::move (card));
        cardIds.add (id);
    }
    // The new cards know nothing of the current choice, so it is marked again. Each heading then
    // shows only if its group has a card: with 3 own cards out of 3, the engineers heading is
    // hidden.
    markSelectedCard();
    ownHeading.setVisible (ownCardCount > 0);
    engineersHeading.setVisible (ownCardCount < (int) cards.size());
    layoutCards();
}

void TandelAppComponent::markSelectedCard()
{
    // Compares ids instead of keeping an index, so the mark survives a rebuild in another order.
    // If the chosen engineer has no card, none is marked.
    for (size_t i = 0; i < cards.size(); ++i)
    {
        cards[i]->selected = cardIds[(int) i] == engineer;
        cards[i]->repaint();
    }
}

void TandelAppComponent::editUserRecipe (const juce::String& id)
{
    const auto book = appshell::loadRulebook (files::dataFolder().getChildFile ("rulebooks").getChildFile (id + ".json"));
    const auto* o = book.isArray() ? nullptr : book.getDynamicObject();
    // The name inside the book is preferred. If the book cannot be read as an object or has no
    // "engineer" entry, the id is shown, so editing can still begin.
    const auto name = o != nullptr && o->hasProperty ("engineer") ? o->getProperty ("engineer").toString() : id;
    editingId = id;
    recipeName.setText (name, juce::dontSendNotification);
    recipeWords.clear();
    recipeWords.setTextToShowWhenEmpty ("what to change? e.g. more reverb on the vocals", kDim);
    showPage (myRulebook, true);
    // Set after showPage so that this hint is the text that remains, whatever the page change put
    // on the line.
    nudgeLabel.setText ("editing \"" + name + "\" - say what to change, then Build with QUORVEN", juce::dontSendNotification);
}

// Only asks; nothing is deleted here. The id is copied into the callback because the card that
// supplied it may be gone by the time the user answers.
void TandelAppComponent::deleteUserRecipe (const juce::String& id)
{
    // OK answers 1, Cancel (or Escape) 0; the answer can come after the component is gone.
    juce::NativeMessageBox::showOkCancelBox (
        juce::MessageBoxIconType::WarningIcon, "Delete this rulebook?", "Delete \"" + id + "\"? This can't be undone.", this,
        juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<TandelAppComponent> (this), id] (int result) {
            if (auto* self = safe.getComponent(); self != nullptr && result == 1)
                self->removeOwnRulebook (id);
        }));
}

void TandelAppComponent::removeOwnRulebook (const juce::String& id)
{
    // The book first: one the file system refuses to delete stays as it was, the user's own
    // and selected, and the line says so (reported "deleted", it stayed on its card while the
    // selection had moved to the default).
    const auto folder = files::dataFolder();
    const auto book = folder.getChildFile ("rulebooks").getChildFile (id + ".json");
    // deleteFile also answers true for a file that was not there, so a book already removed by
    // other means counts as deleted and its card is cleaned up below.
    if (! book.deleteFile() || book.exists())
    {
        nudgeLabel.setText ("Could not delete \"" + id + "\" - check that the rulebooks folder can be changed.", juce::dontSendNotification);
        return;
    }
    // The result is not checked: the book itself is already gone, and that decides whether the
    // deletion is reported as done.
    folder.getChildFile ("created").getChildFile (id + ".json").deleteFile();
    // Only deleting the selected rulebook moves the choice to "default". Deleting another one
    // leaves the selection and the session file alone.
    if (engineer == id)
    {
        engineer = "default";
        save();
    }
    buildCards();
    showPage (sounds, true);
    // Has to come last: save() and setHouseVisibility, when it shows the sounds page, both call
    // updateNudge, which would overwrite this message.
    nudgeLabel.setText ("deleted \"" + id + "\"", juce::dontSendNotification);
}

void TandelAppComponent::updateNudge()
{
    // With no engineer chosen the line is a dim prompt; otherwise it confirms the choice in gold
    // and names the next step.
    if (engineer.isEmpty())
    {
        nudgeLabel.setText ("Tap a sound above to pick it.", juce::dontSendNotification);
        nudgeLabel.setColour (juce::Label::textColourId, kDim);
        return;
    }
    nudgeLabel.setText (utf8 ("\xe2\x9c\x93 ") + appshell::prettyName (engineer)
                            + " selected.  Next: open your music app and add QUORVEN to a track.",
                        juce::dontSendNotification);
    nudgeLabel.setColour (juce::Label::textColourId, kGold);
}

void TandelAppComponent::refreshHousePickers()
{
    // The choice may be one this list lacks, such as an own rulebook. Id 0 then clears the
    // selection and the box shows its "Engineer" placeholder. An engineer at index 2 selects id 3.
    const int e = engineerIds.indexOf (engineer);
    // Silent, because a notification would pass the value on as if the user had just picked it.
    houseEngineerBox.setSelectedId (e >= 0 ? e + 1 : 0, juce::dontSendNotification);
    houseGenreBox.setSelectedId (appshell::genreItem (genre), juce::dontSendNotification);
}

//==============================================================================
void TandelAppComponent::setHouseVisibility()
{
    // Derives what is shown from page, liveView, stageLive and soundcheck, and refills the pickers
    // from the stored settings. It has to run again after any of these change, and before
    // layoutLiveControls, which looks at which doors are visible.
    const bool onHome = page == home, onSounds = page == sounds, onLive = page == live;
    houseEngineerBox.setVisible (onHome);
    houseGenreBox.setVisible (onHome);
    if (onHome)
        refreshHousePickers();

    liveLockToggle.setVisible (false);
    for (auto* c : std::initializer_list<juce::Component*> { &mixButton, &masterButton, &recordingBox, &cardsView })
        c->setVisible (onSounds);
    nudgeLabel.setVisible (onSounds || page == myRulebook);
    for (auto& b : editButtons)
        b->setVisible (onSounds);
    for (auto& b : deleteButtons)
        b->setVisible (onSounds);
    // The cards sit inside cardsView, whose own visibility hides them on other pages, so they can
    // stay visible themselves.
    for (auto& c : cards)
        c->setVisible (true);
    ownHeading.setVisible (ownCardCount > 0);
    engineersHeading.setVisible (ownCardCount < (int) cards.size());
    if (onSounds)
        updateNudge();

    const bool controls = onLive && liveView == 2;
    sessionDoor.setVisible (onLive && liveView == 0);
    deskDoor.setVisible (false);
    venueDoor.setVisible (false);
    for (auto* c : std::initializer_list<juce::Component*> { &goLiveButton, &soundcheckButton, &spaceBox, &performerBox,
                                                              &liveEngineerBox, &spaceCaption, &performerCaption,
                                                              &liveEngineerCaption, &roomSlider, &roomCaption, &fbKillToggle })
        c->setVisible (controls);
    genreBox.setVisible (onSounds || controls);
    genreCaption.setVisible (onSounds || controls);
    // The introduction and the meters occupy the same rectangle. Their conditions are exact
    // opposites within the controls view, so one of them shows there and never both.
    liveIntroLabel.setVisible (controls && ! stageLive && ! soundcheck);
    if (liveMeters != nullptr)
    {
        liveMeters->setVisible (controls && (stageLive || soundcheck));
        liveMeters->live = stageLive;
        liveMeters->soundcheck = soundcheck;
    }

    if (onLive)
    {
        // Only a stored key that is found in the list moves the selection; an empty or unknown one
        // leaves the box as it is.
        if (const int s = appshell::itemOfKey (appshell::kSpaces, liveSpace); s > 0)
            spaceBox.setSelectedId (s, juce::dontSendNotification);
        if (const int p = appshell::itemOfKey (appshell::kPerformers, livePerf); p > 0)
            performerBox.setSelectedId (p, juce::dontSendNotification);
        // Refilled on each pass because buildCards can change cardIds. Clearing and selecting are
        // both silent, so refilling does not count as a choice and saves nothing.
        liveEngineerBox.clear (juce::dontSendNotification);
        for (int i = 0; i < cardIds.size(); ++i)
            liveEngineerBox.addItem (appshell::prettyName (cardIds[i]), i + 1);
        if (const int k = cardIds.indexOf (engineer); k >= 0)
            liveEngineerBox.setSelectedId (k + 1, juce::dontSendNotification);
        // Turns the stored fraction back into percent, so 0.37 shows as 37%.
        roomSlider.setValue (roomTrackAmt * 100.0, juce::dontSendNotification);
        refreshLiveButton();
        refreshSoundcheckButton();
    }
}

//==============================================================================
void TandelAppComponent::layoutSoundsPage (const appshell::PageFrame& frame)
{
    const auto l = appshell::soundsLayout (frame.inner, frame.contentTop);
    mixButton.setBounds (l.mix);
    masterButton.setBounds (l.master);
    liveLockToggle.setBounds (l.liveLock);
    genreCaption.setBounds (l.genreCaption);
    genreBox.setBounds (l.genre);
    recordingBox.setBounds (l.recording);
    buildButton.setBounds (l.build);
    useEffectsButton.setBounds (l.useEffects);
    premixButton.setBounds (l.premix);
    nudgeLabel.setBounds (l.nudge);
    cardsView.setBounds (l.cards);
    matchStatus.setBounds (l.matchStatus);
    keepMatchButton.setBounds (l.keepThis);
    stopMatchButton.setBounds (l.stopMatching);
    // Must follow cardsView's new bounds, since the card layout is worked out from the view's
    // width.
    layoutCards();
}

void TandelAppComponent::layoutCards()
{
    // Width comes from the view and height from the layout, so the content grows downwards and the
    // viewport scrolls it. buildCards can call this before the view has a size, and then the width
    // is 0.
    const int w = juce::jmax (0, cardsView.getWidth());
    // The layout gets only the two counts, for example 2 own and 7 others for 9 cards. Its
    // rectangles are matched to cards by index, so they rely on the order in which collectCards
    // returned the entries.
    const auto l = appshell::cardsLayout (w, ownCardCount, (int) cards.size() - ownCardCount);
    ownHeading.setBounds (l.ownHeading);
    engineersHeading.setBounds (l.engineersHeading);
    for (size_t i = 0; i < cards.size(); ++i)
        cards[i]->setBounds (l.cards[i]);
    for (size_t i = 0; i < editButtons.size() && i < l.edit.size(); ++i)
    {
        // The loop tests only the edit list; the delete button with the same index exists because
        // buildCards adds them in pairs.
        editButtons[i]->setBounds (l.edit[i]);
        deleteButtons[i]->setBounds (l.remove[i]);
    }
    // Sets the extent that the viewport scrolls over, so it has to change whenever the number of
    // cards does.
    cardsContent.setSize (w, l.height);
}

void TandelAppComponent::layoutLiveControls (juce::Rectangle<int> pageArea)
{
    if (liveView == 0)
    {
        // Only visible doors are counted, so a hidden one leaves no gap: with one door showing, a
        // single slot is requested and that door gets it.
        juce::Array<juce::Component*> doors;
        for (auto* d : { &deskDoor, &sessionDoor, &venueDoor })
            if (d->isVisible())
                doors.add (d);
        const auto slots = appshell::liveDoorSlots (pageArea, doors.size());
        for (int i = 0; i < doors.size(); ++i)
            doors[i]->setBounds (slots[(size_t) i]);
        return;
    }
    // The other views have no controls to place here.
    if (liveView != 2)
        return;
    const auto l = appshell::liveControlsLayout (pageArea);
    goLiveButton.setBounds (l.goLive);
    soundcheckButton.setBounds (l.soundcheck);
    roomSlider.setBounds (l.room);
    roomCaption.setBounds (l.roomCaption);
    fbKillToggle.setBounds (l.fbKill);
    liveEngineerBox.setBounds (l.engineer);
    liveEngineerCaption.setBounds (l.engineerCaption);
    // The sounds page uses this same box and caption, so they must be placed again each time the
    // live controls are laid out.
    genreBox.setBounds (l.genre);
    genreCaption.setBounds (l.genreCaption);
    performerBox.setBounds (l.performer);
    performerCaption.setBounds (l.performerCaption);
    spaceBox.setBounds (l.space);
    spaceCaption.setBounds (l.spaceCaption);
    liveIntroLabel.setBounds (l.intro);
    if (liveMeters != nullptr)
        liveMeters->setBounds (l.intro);
}

} // namespace tandel
