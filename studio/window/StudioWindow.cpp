// The desk's frame: construction of every widget, teardown, the layout, showing and hiding,
// the 12 Hz timer and the small operations of the track tools (which processor they act on,
// the master knob's binding, the multi-selection bar, the typed tempo).
// Reads: the engine's atomics (positions, over-ceiling report, change count), each lane's
// processor through the desk's lane table (`mapSettled`, the readout's tempo, latency); never the
// engine's gate. Writes: processors' parameters (genre, tempo), the engine's seek and latency
// compensation. Timer: the window's own, 12 Hz while the desk is visible, message thread.
#include "studio/window/StudioWindow.h"

#include "look/Fonts.h"
#include "look/MetalLnF.h"
#include "look/Palette.h"
#include "rules/GenreNames.h"
#include "studio/DeskTempo.h"
#include "studio/window/DeskLayout.h"
#include "views/HandWrite.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace
{

// Gives the header's captions one look; right-aligned, each text ends next to the box it names.
void setCaption (juce::Label& l, const juce::String& text)
{
    l.setText (text, juce::dontSendNotification);
    l.setFont (look::font (11.5f));
    l.setColour (juce::Label::textColourId, look::label);
    l.setJustificationType (juce::Justification::centredRight);
}

/** Sets a parameter of `p` to a plain value through its own 0..1 conversion, as the user's own
    change. */
void setParam (TandelAudioProcessor& p, const char* id, float plain)
{
    handwrite::setPlain (p, id, plain);
}

} // namespace

// Builds the widgets in the order of the numbered steps. The size is set last because setSize
// calls resized() at once, and that lays out what was made before. The focus loop of step 15
// likewise has to come after the children it walks over were added.
StudioWindow::StudioWindow()
{
    // 2.
    formatManager.registerBasicFormats();
    setLookAndFeel (&look::MetalLnF::instance());
    setWantsKeyboardFocus (true);

    // 3. Header buttons.
    auto header = [this] (juce::TextButton& b, const char* caption, std::function<void()> action)
    {
        b.setButtonText (caption);
        b.onClick = std::move (action);
        addAndMakeVisible (b);
    };
    header (loadButton, "LOAD", [this] { pickFolder(); });
    header (openButton, "OPEN", [this] { doOpen(); });
    header (carryOnButton, "CARRY ON", [this] { reopenLastSession(); });
    // Has to follow header(), which makes the button visible. resized() gives a hidden CARRY ON no
    // room.
    carryOnButton.setVisible (lastSessionFile() != juce::File());
    header (saveButton, "SAVE", [this] { doSave(); });
    header (matchButton, "MATCH A SONG", [this] { doMatch(); });

    // 4. Engineer and genre lists: static lists, no processor made for them.
    engineerIds = TandelAudioProcessor::availableStyles();
    // Taken out before the box is filled, so that item id n stands for engineerIds[n - 1]
    // throughout.
    engineerIds.removeString ("blank");
    for (auto* name : rules::kGenreNames)
        genreNames.add (name);
    // Item ids start at 1 because a ComboBox uses 0 for "nothing selected".
    for (int i = 0; i < engineerIds.size(); ++i)
        engineerBox.addItem (TandelAudioProcessor::engineerDisplayName (engineerIds[i]), i + 1);
    // Silent, so the default does not run onChange and pass for a choice the user made.
    engineerBox.setSelectedId (1, juce::dontSendNotification);
    engineerBox.onChange = [this]
    {
        const int n = engineerBox.getSelectedId();
        // The id is 0 when nothing is selected, which would index before the list.
        if (n < 1 || n > engineerIds.size())
            return;
        engineerTouched = true;
        engineerIndex = n - 1;
        engine.setEngineer (engineerIds[n - 1]);
        setHouseEngineer (engineerIds[n - 1]);
    };
    for (int i = 0; i < genreNames.size(); ++i)
        genreBox.addItem (genreNames[i], i + 1);
    genreBox.setSelectedId (1, juce::dontSendNotification);
    genreBox.onChange = [this]
    {
        const int n = genreBox.getSelectedId();
        genreTouched = true;
        genreIndex = n - 1;
        pushChoice ("genre", n - 1);
        // The first entry is stored as empty text and the others by name, so the setting does not
        // depend on the position in the list: n = 3 stores genreNames[2].
        if (setPref)
            setPref ("genre", n >= 2 && n <= genreNames.size() ? genreNames[n - 1] : juce::String());
    };

    // 5.
    recordingBox.addItem ("Recording: Auto", 1);
    recordingBox.addItem ("Recorded in a studio", 2);
    recordingBox.addItem ("Recorded live, one room", 3);
    recordingBox.setSelectedId (1, juce::dontSendNotification);
    recordingBox.setTooltip ("How was this SONG recorded? One answer for the whole session - every track follows it. "
                             "Each track's own repair condition is on its track panel.");
    recordingBox.onChange = [this]
    {
        recordingTouched = true;
        const int n = recordingBox.getSelectedId();
        // Ids 2 and 3 have a word of their own; whatever else, Auto included, is passed on as
        // empty text.
        setSessionRecording (n == 2 ? "studio" : n == 3 ? "live" : "");
    };
    addAndMakeVisible (engineerBox);
    addAndMakeVisible (genreBox);
    addAndMakeVisible (recordingBox);

    // 6.
    tempoLabel.setText ("tempo: listening", juce::dontSendNotification);
    // Edited by double click, not by single click; the last false means that clicking elsewhere
    // keeps the typed text instead of discarding it.
    tempoLabel.setEditable (false, true, false);
    tempoLabel.setJustificationType (juce::Justification::centred);
    tempoLabel.setFont (look::font (11.5f));
    tempoLabel.setColour (juce::Label::textColourId, look::label);
    tempoLabel.setTooltip ("The song's tempo. Double-click to type your own; leave it and QUORVEN uses the tempo it "
                           "detected. In a DAW the host's tempo wins unless you type here.");
    // The label's own updates use dontSendNotification, so they do not come back here as typed
    // text.
    tempoLabel.onTextChange = [this] { tempoEntered(); };
    addAndMakeVisible (tempoLabel);

    // 7.
    setCaption (engineerCaption, "ENGINEER");
    setCaption (genreCaption, "GENRE");
    setCaption (wholeSongCaption, "WHOLE SONG");
    addAndMakeVisible (engineerCaption);
    addAndMakeVisible (genreCaption);
    addAndMakeVisible (wholeSongCaption);

    // 8. Chips.
    mkChip (premixChip, "PRE-MIX", [this] { if (onPremix) onPremix(); });
    // The callback is looked up at the press, so it may be set after construction; resized() shows
    // this chip once `onPlugins` is set.
    mkChip (pluginsChip, "PLUGINS", [this] { if (onPlugins) onPlugins(); });
    mkChip (rulebookChip, "RULEBOOK", [this] { if (onRulebook) onRulebook(); });
    mkChip (mixerRoomChip, "MIXER ROOM", [this] { openMixerRoom(); });
    mkChip (speakChip, "SPEAK TO IXO", [this]
    {
        // The room has to be open before it can be pressed. The null test covers an open that gave
        // no room, and a room that is already listening is not pressed again.
        openMixerRoom();
        if (mixerRoom != nullptr && ! mixerRoom->isListening())
            mixerRoom->roomIxoPress();
    });
    // The number is the panel kind that also reaches enginePanelBounds, where kind 0 gets the
    // taller panel of 400.
    mkChip (eqChip, "EQ", [this] { openEngine (0); });
    mkChip (compChip, "COMP", [this] { openEngine (1); });
    mkChip (spaceChip, "SPACE", [this] { openEngine (2); });
    mkChip (toolsChip, "TOOLS", [this] { openEngine (3); });
    mkChip (sectionsChip, "SECTIONS", [this] { toggleSections(); });
    mkChip (busesChip, "BUSES", [this] { showBusesMenu(); });

    // 9. The multi-selection bar's buttons, hidden until two lanes are picked.
    auto multi = [this] (std::unique_ptr<look::Button>& b, const char* caption, std::function<void()> action)
    {
        // These are held by pointer, and syncMultiBar() uses all six without a null test, so they
        // must be made before it can run.
        b = std::make_unique<look::Button> (caption);
        b->onClick = std::move (action);
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
        // Added without being shown; syncMultiBar() decides on their visibility.
        addChildComponent (*b);
    };
    multi (muteSelButton, "MUTE", [this] { muteSelection(); });
    multi (soloSelButton, "SOLO", [this] { soloSelection(); });
    multi (busSelButton, "BUS...", [this] { busSelection(); });
    // LOUDER and QUIETER are the same step of half a dB with opposite signs.
    multi (louderButton, "LOUDER", [this] { nudgeSelectionDb (0.5f); });
    multi (quieterButton, "QUIETER", [this] { nudgeSelectionDb (-0.5f); });
    multi (clearSelButton, "CLEAR", [this]
    {
        if (selection.empty())
            return;
        // `selectedLane` is left as it is, so actionRows() falls back to that single lane
        // afterwards.
        selection.clear();
        syncMultiBar();
        lanes.repaint();
    });

    // 10. Transport and master buttons.
    header (playButton, "PLAY", [this] { togglePlay(); });
    header (stopButton, "STOP", [this] { doStop(); });
    playButton.getProperties().set ("glyph", "play");
    stopButton.getProperties().set ("glyph", "stop");
    header (bounceButton, "BOUNCE", [this] { doBounce(); });
    bounceButton.getProperties().set ("primary", true);
    header (masterButton, "MASTER", [this]
    {
        if (engine.master != nullptr)
        {
            // With the master already in `doorProc` this returns without a layout pass, hence the
            // explicit resized() and repaint() after it.
            engineGoMaster (true);
            resized();
            repaint();
        }
        // Tested outside the master's block: without a master the door opens on the processor
        // selected before, if there is one.
        if (doorProc != nullptr)
            openStripDoor();
    });

    // 11.
    masterVolume.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    masterVolume.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    masterVolume.getProperties().set ("bare", true);
    masterVolume.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffc2c2c6));
    addAndMakeVisible (masterVolume);

    // 12.
    status.setColour (juce::Label::textColourId, look::labelDim);
    status.setFont (look::font (11.0f));
    status.setText ("Load a stems folder, or open a session you saved.", juce::dontSendNotification);
    addAndMakeVisible (status);

    // 13.
    laneView.setViewedComponent (&lanes, false);
    // Vertical scrolling alone is enough, because resized() makes the lanes as wide as the view.
    laneView.setScrollBarsShown (true, false);
    addAndMakeVisible (laneView);

    // 14.
    keysButton.onClick = [this] { toggleKeys(); };
    addAndMakeVisible (keysButton);

    // 15. The desk keeps the keys.
    for (auto* c : getChildren())
    {
        c->setMouseClickGrabsKeyboardFocus (false);
        c->setWantsKeyboardFocus (false);
    }
    laneView.setWantsKeyboardFocus (false);
    // The lanes sit inside the viewport and are no direct child of the desk, so the loop above
    // does not reach them.
    lanes.setMouseClickGrabsKeyboardFocus (false);

    // 16.
    pref = [this] (const juce::String& key) { return readPref (key); };
    setPref = [this] (const juce::String& key, const juce::String& value) { writePref (key, value); };
    loadHouseSettings();
    startWatchingDevices();
    // The 12 Hz timer runs while the desk is visible (visibilityChanged): a page the program
    // keeps hidden wakes nobody.
    setSize (1290, 820);
}

// Takes the desk apart from the outside in: jobs, listener, audio device and timers stop first,
// while the members they use still exist, and the components are unlinked last.
StudioWindow::~StudioWindow()
{
    // 1. The quick listen, 2. the bounces, 3. the helper threads: each stops before anything
    // it uses goes.
    stopJobsForTeardown();
    rescanHolder.reset();
    // 3.
    if (! silentRig())
        deviceManager.removeChangeListener (this);
    // 4.
    releaseDevice();
    // 5.
    stopTimer();
    beatPump.stopTimer();
    // Unlinks the lanes without deleting them; the viewport was given no ownership in the
    // constructor.
    laneView.setViewedComponent (nullptr, false);
    // The shared look outlives this window, so the link has to be dropped here.
    setLookAndFeel (nullptr);
}

void StudioWindow::mkChip (juce::TextButton& chip, const juce::String& caption, std::function<void()> action)
{
    chip.setButtonText (caption);
    // Ten chips share the band: at 900 px a chip is 57 wide and "MIXER ROOM" needs two lines.
    chip.getProperties().set ("wrap", true);
    chip.onClick = std::move (action);
    addAndMakeVisible (chip);
}

// Sends a choice one of two ways: the genre goes to the engine and the session and returns early,
// while another parameter is written into each lane, bus and master processor that exists.
void StudioWindow::pushChoice (const char* parameterId, int index)
{
    if (juce::String (parameterId) == "genre")
    {
        engine.setGenre (index);
        // Index 0 and an index outside the list are stored as an empty name, matching what the
        // genre box writes to the settings.
        setSessionGenre (index >= 1 && index < genreNames.size() ? genreNames[index] : juce::String());
        return;
    }
    auto set = [&] (TandelAudioProcessor* p)
    {
        if (p != nullptr)
            setParam (*p, parameterId, (float) index);
    };
    for (auto* l : deskLanes)
        set (l->processor.get());
    for (int b : engine.busIds())
        set (engine.busProcs[(size_t) b].get());
    set (engine.master.get());
    // Raised once for the whole choice, after the strips have been written, however many there
    // are.
    engine.changeCount.fetch_add (1);
}

std::vector<int> StudioWindow::actionRows() const
{
    // A selection of one does not count as a multi-selection: the result is then the selected
    // lane, or nothing while the master is selected (-1). With lanes 2 and 5 picked it is those
    // two.
    if (selection.size() < 2)
        return selectedLane >= 0 ? std::vector<int> { selectedLane } : std::vector<int> {};
    return { selection.begin(), selection.end() };
}

void StudioWindow::refreshLaneTable()
{
    deskLanes = engine.laneList();
    // Published through an atomic after the table is replaced, so a reader of the count need not
    // touch the vector.
    lanesForAudio.store ((int) deskLanes.size());
}

void StudioWindow::tempoEntered()
{
    // A text that is no number (or nothing at all) changes no strip: the tooltip promises
    // the detected tempo unless a tempo is typed.
    const auto text = tempoLabel.getText().trim();
    // Cut at the first space, so that the label's own form, "120.0 BPM", is accepted again when it
    // is edited.
    const auto number = text.upToFirstOccurrenceOf (" ", false, false);
    // Asks for at least one digit, because a lone "." or "," would pass the character test.
    const bool numeric = number.isNotEmpty() && number.containsOnly ("0123456789.,")
                         && number.containsAnyOf ("0123456789");
    if (! numeric)
    {
        // Puts back the last accepted tempo, which is kept in the label's "typed" property, or the
        // listening text if there was none.
        tempoLabel.setText (tempoTyped ? tempoLabel.getProperties()["typed"].toString() : "tempo: listening",
                            juce::dontSendNotification);
        if (! tempoTyped)
            timerCallback();   // shows the detected tempo again at once
        return;
    }
    // A comma counts as the decimal point and the result is held to 40 .. 300: "92,5" gives 92.5,
    // "20" gives 40.
    const float bpm = juce::jlimit (40.0f, 300.0f, number.replaceCharacter (',', '.').getFloatValue());
    // From here on the timer leaves the label alone, so the detected tempo no longer replaces the
    // typed one.
    tempoTyped = true;
    for (auto* l : deskLanes)
        if (l->processor != nullptr)
            setStripTempo (*l->processor, bpm);
    if (engine.master != nullptr)
        setStripTempo (*engine.master, bpm);
    const auto shown = juce::String (bpm, 1) + " BPM";
    // Remembered for the next entry that is not a number.
    tempoLabel.getProperties().set ("typed", shown);
    tempoLabel.setText (shown, juce::dontSendNotification);
}

//==============================================================================
void StudioWindow::resized()
{
    backgroundLayer = {};   // the bands move with the size
    const int W = getWidth(), H = getHeight();
    // The bands are cut from `area` in turn, header and chips from the top, then status and
    // transport from the bottom, and the master column and the lanes share the height that is
    // left. At 1290 x 820 the cuts are 98, 67, 15 and 61, which leaves 579. Changing the order of
    // the cuts moves the bands.
    auto area = getLocalBounds();
    const int m = std::max (20, W / 32);

    // 2. Header band.
    auto headerBand = area.removeFromTop (std::max (64, H * 92 / 768));
    headerLineY = headerBand.getBottom() - 1;
    auto row = headerBand.withSizeKeepingCentre (headerBand.getWidth(), 30).reduced (m, 0);
    auto place = [] (juce::Component& c, juce::Rectangle<int> slot, int w, int h)
    {
        // Centred across the slot and 3 px below its top: in the 30 px row a 24 px button has 3 px
        // above and below.
        c.setBounds (juce::Rectangle<int> (w, h).withCentre (slot.getCentre()).withY (slot.getY() + 3));
    };
    // Each cut is limited to what the row still has, so in a narrow window the later slots shrink
    // to nothing instead of going negative.
    auto takeLeft = [&row] (int w) { return row.removeFromLeft (std::min (w, std::max (0, row.getWidth()))); };
    auto takeRight = [&row] (int w) { return row.removeFromRight (std::min (w, std::max (0, row.getWidth()))); };
    place (loadButton, takeLeft (54), 54, 24);
    takeLeft (6);
    place (openButton, takeLeft (54), 54, 24);
    takeLeft (6);
    // The visibility decides the layout, so a change to it needs another resized().
    if (carryOnButton.isVisible())
    {
        place (carryOnButton, takeLeft (78), 78, 24);
        takeLeft (6);
    }
    place (saveButton, takeLeft (54), 54, 24);
    takeLeft (6);
    // Empty without lanes; otherwise an eighth of the remaining row, at most 150 px.
    songNameArea = {};
    if (laneCount() > 0)
    {
        songNameArea = takeLeft (std::min (row.getWidth() / 8, 150)).withHeight (30);
        takeLeft (6);
    }
    place (keysButton, takeRight (26), 26, 24);
    takeRight (8);
    place (matchButton, takeRight (118), 118, 24);
    takeRight (14);
    // The 252 is the sum of the three captions and the gaps around them (64 + 6 + 22 + 48 + 6 + 22
    // + 78 + 6); the three boxes share the rest equally. Captions, gaps and this line have to
    // change together.
    const int b = std::max (90, (row.getWidth() - 252) / 3);
    engineerCaption.setBounds (takeLeft (64));
    takeLeft (6);
    engineerBox.setBounds (takeLeft (b));
    takeLeft (22);
    genreCaption.setBounds (takeLeft (48));
    takeLeft (6);
    genreBox.setBounds (takeLeft (b));
    takeLeft (22);
    wholeSongCaption.setBounds (takeLeft (78));
    takeLeft (6);
    // The last box takes whatever remains, including the pixels lost in the division by 3.
    recordingBox.setBounds (row);

    // 3. Chip band.
    auto chipBand = area.removeFromTop (std::max (48, H * 63 / 768));
    chipLineY = chipBand.getBottom() - 1;
    const int K = std::max (190, W * 248 / 1376);
    masterX = W - K;
    const int chipRight = masterX - std::max (24, W * 36 / 1376);
    // Also the width of the lanes, so that chips and lanes end at the same right edge.
    const int chipAreaWidth = std::max (0, chipRight - m);
    // The 90 is nine gaps of 10 between ten chips: at W = 1290 the area is 985 and a chip 89 wide.
    // A hidden chip does not widen the others.
    const int c = std::max (48, (chipAreaWidth - 90) / 10);
    // Settled before the loop, which gives hidden chips no place.
    pluginsChip.setVisible (onPlugins != nullptr);
    rulebookChip.setVisible (false);
    int x = m;
    for (auto* chip : { &premixChip, &pluginsChip, &mixerRoomChip, &speakChip, &eqChip, &compChip, &spaceChip,
                        &toolsChip, &sectionsChip, &busesChip })
    {
        if (! chip->isVisible())
            continue;
        // With the minimum of 48 the chips may need more than the area has; the ones at the end
        // are then cut at `chipRight`, down to zero width.
        const int w = std::max (0, std::min (c, chipRight - x));
        chip->setBounds (x, chipBand.getCentreY() - 15, w, 30);
        x += c + 10;
    }

    // 4. Overlays.
    for (auto* full : { (juce::Component*) mixerRoom.get(), bouncePanel.get(), veil.get() })
        if (full != nullptr)
            full->setBounds (getLocalBounds());
    if (trackPanel != nullptr)
        trackPanel->setBounds (desklayout::trackPanelBounds (W, H));
    if (keysPanel != nullptr)
        keysPanel->setBounds (desklayout::keysPanelBounds (W, H));
    if (enginePanel != nullptr)
        enginePanel->setBounds (desklayout::enginePanelBounds (W, H, enginePanelKind));
    layoutStripDoor();
    // The limits meet the fixed size exactly (644 - 60 = 584, 340 - 120 = 220), so the panel does
    // not jump when the window crosses them.
    if (askPanel != nullptr)
        askPanel->setBounds (juce::Rectangle<int> (W < 644 ? W - 60 : 584, H < 340 ? H - 120 : 220)
                                 .withCentre (getLocalBounds().getCentre()));

    // 5. Status line.
    auto statusLine = area.removeFromBottom (std::min (15, area.getHeight()));
    status.setBounds (statusLine.withX (m).withWidth (std::max (0, W - 2 * m)));

    // 6. Transport band.
    auto transport = area.removeFromBottom (std::min (std::max (48, H * 58 / 768), area.getHeight()));
    transportLineY = transport.getY() - 1;
    const int buttonTop = transport.getCentreY() - 19;
    playButton.setBounds (m, buttonTop, 38, 38);
    stopButton.setBounds (m + 38 + 8, buttonTop, 38, 38);
    const int clockX = stopButton.getRight() + 24;
    // Reaches to the right edge of chips and lanes; the sections bar later takes over the same
    // left edge and width.
    clockArea = { clockX, buttonTop + 6, std::max (0, chipRight - clockX), 26 };
    const auto masterSide = transport.withX (masterX).withWidth (std::max (0, W - m - masterX));
    // The readout gets the upper half of this side and the tempo label the lower half.
    readoutArea = masterSide.withHeight (masterSide.getHeight() / 2);
    tempoLabel.setBounds (masterSide.withTrimmedTop (masterSide.getHeight() / 2));

    // 7. Master column.
    const int S = std::max (0, area.getHeight() - 2);
    masterArea = { masterX, area.getY(), K, S };
    {
        // The sizes in this block scale with the column: at S = 538 and K = 248 each fraction
        // gives its numerator, for instance 45 px for the trim. The minimums keep the parts usable
        // in a low window.
        const int t = std::max (8, S * 20 / 538);
        const int p = K * 39 / 248;
        const int w = std::max (0, K - 2 * p);
        auto col = juce::Rectangle<int> (masterX + p, masterArea.getY(), w, S);
        // The column is filled from the bottom up, so the two meter wells get the height that is
        // left; the limit keeps a cut from exceeding what remains.
        auto fromBottom = [&col] (int h) { return col.removeFromBottom (std::min (h, std::max (0, col.getHeight()))); };
        fromBottom (std::max (2, S * 3 / 538));
        auto buttons = fromBottom (std::max (15, S * 16 / 538));
        // Two equal buttons with 8 px between them: w = 170 gives 81 each, the second starting at
        // 89.
        const int bw = std::min (w, (w - 8) / 2);
        bounceButton.setBounds (buttons.withWidth (std::max (0, bw)));
        masterButton.setBounds (buttons.withTrimmedLeft (std::min (w, std::max (0, bw) + 8)));
        fromBottom (3);
        bounceStateArea = fromBottom (std::max (10, S * 10 / 538));
        fromBottom (3);
        trimArea = fromBottom (std::max (30, S * 45 / 538));
        fromBottom (std::max (12, S * 27 / 538));
        // Held to the column's width, so the slot stays square in a narrow but tall window.
        const int side = std::min (std::max (96, S * 158 / 538), w);
        auto knobSlot = fromBottom (side);
        masterVolume.setBounds (juce::Rectangle<int> (std::min (side, knobSlot.getWidth()), std::min (side, knobSlot.getHeight()))
                                    .withCentre (knobSlot.getCentre()));
        fromBottom (std::max (10, S * 24 / 538));
        col.removeFromTop (std::min (t, col.getHeight()));
        const int g = K * 30 / 248;
        // With w = 170 and g = 30 each well is 70 wide.
        const int half = std::max (0, (w - g) / 2);
        rmsWell = col.withWidth (half);
        peakWell = col.withX (col.getX() + half + g).withWidth (half);
    }

    // 8. Lanes, with the sections bar and the multi-selection bar under them when shown.
    lanesArea = { m, area.getY(), chipAreaWidth, area.getHeight() };
    // Emptied first, so that a hidden bar leaves no old rectangle behind; the timer tests
    // isEmpty() before it repaints this one.
    sectionsBar = {};
    if (sectionsShown)
    {
        // Placed from the lanes' bottom before they are shortened. The bar and its bottom margin
        // take 25 px of the 29, which leaves 4 px between it and the lanes.
        sectionsBar = { clockArea.getX(), lanesArea.getBottom() - 1 - 24, clockArea.getWidth(), 24 };
        lanesArea.setHeight (std::max (0, lanesArea.getHeight() - 29));
    }
    multiBar = {};
    std::array<look::Button*, 6> multiButtons { muteSelButton.get(), soloSelButton.get(), busSelButton.get(),
                                                louderButton.get(), quieterButton.get(), clearSelButton.get() };
    if (multiBarShown)
    {
        // Comes after the sections bar has shortened the lanes, so with both shown this one stands
        // above it.
        multiBar = { lanesArea.getX(), lanesArea.getBottom() - 28, lanesArea.getWidth(), 26 };
        lanesArea.setHeight (std::max (0, lanesArea.getHeight() - 32));
        const int textW = std::min (multiBar.getWidth() / 5, 150);
        const int rest = multiBar.getWidth() - textW;
        // The 36 is six gaps of 6 px. A width between 56 and 88 keeps the captions readable
        // without stretching the buttons over a wide bar.
        const int bw = std::max (56, std::min (88, (rest - 36) / 6));
        int bx = multiBar.getX() + textW;
        for (auto* mb : multiButtons)
        {
            mb->setBounds (bx, multiBar.getY() + 1, bw, 24);
            bx += bw + 6;
        }
    }

    // 9. The lane view.
    laneView.setBounds (lanesArea);
    const int n = laneCount();
    // The lanes share the view's height until each would be under 56; from there they keep 56 and
    // the view scrolls. In 579 px, 5 lanes get 115 each, while 12 lanes make 672.
    laneHeight = n > 0 ? std::max (56, lanesArea.getHeight() / n) : 56;
    // Asked after the view has its new bounds, so the width is the present one; the minimum of 1
    // covers a desk without lanes.
    lanes.setSize (std::max (1, laneView.getMaximumVisibleWidth()), std::max (1, n * laneHeight));
}

void StudioWindow::visibilityChanged()
{
    // The timer follows the desk's own visible flag; one that is already running is not started
    // again, which would restart its interval.
    if (! isVisible())
        stopTimer();
    else if (! isTimerRunning())
        startTimerHz (12);
    // Reached when the desk itself is hidden. If its flag is still set and just a parent is not
    // showing, playback and device stay as they are.
    if (! isShowing() && ! isVisible())
    {
        // exchange() stops playback and tells in the same step whether it was running, so the
        // button is reset just in that case.
        if (playing.exchange (false))
        {
            playButton.setButtonText ("PLAY");
            syncPlayGlyph();
        }
        releaseDevice();
        return;
    }
    if (isShowing())
    {
        focusDesk();
        // The offer waits for the message loop, so it does not run inside this callback. By then
        // the window may be deleted or hidden again, hence the safe pointer and the second
        // isShowing().
        juce::Component::SafePointer<StudioWindow> safe (this);
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr && safe->isShowing())
                safe->offerLastSession (false);
        });
    }
}

void StudioWindow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &deviceManager)
        deviceListChanged();
}

//==============================================================================
void StudioWindow::timerCallback()
{
    // A bounce suspends the whole tick, so meters, enabling, latency watch and tempo display stand
    // still until both jobs are gone.
    if (bounceJob != nullptr || stemsJob != nullptr)
        return;

    // 1. Over-ceiling report.
    if (engine.overCeilingCount.load() > 0)
    {
        // Reads the value and resets it in one step, so the next report starts from 0.
        const float db = engine.overCeilingDb.exchange (0.0f);
        engine.overCeilingCount.store (0);
        status.setText ("Your mix ran " + juce::String (db, 1)
                            + " dB past the output ceiling - QUORVEN held it back so the speakers were safe, but that is "
                              "louder than the master wants. Pull the master Volume down, or the book is running hot.",
                        juce::dontSendNotification);
    }

    // 2. Enabling.
    const bool L = laneCount() > 0;
    for (auto* b : { &playButton, &stopButton, &bounceButton, &saveButton, &matchButton, &sectionsChip, &busesChip })
        if (b->isEnabled() != L)
            b->setEnabled (L);
    // The master button needs lanes as well as a master processor.
    const bool masterOk = L && engine.master != nullptr;
    if (masterButton.isEnabled() != masterOk)
        masterButton.setEnabled (masterOk);

    // 3. Sections.
    if (sectionsShown && L && ! sectionsReady)
    {
        // Tried again on each tick until `sectionsReady` is set; the layout then runs once,
        // because the condition no longer holds.
        computeSections();
        if (sectionsReady)
        {
            resized();
            repaint();
        }
    }

    if (L)
    {
        // 4.
        syncSettingsFromSong();

        // 5. Latency watch.
        std::int64_t sum = 0;
        // Adds up the latency of lanes, buses and master. The compensation is worked out again
        // when the total differs from the last one, not on each tick.
        for (auto* l : deskLanes)
            if (l->processor != nullptr)
                sum += l->processor->getLatencySamples();
        for (int b : engine.busIds())
            if (auto* p = engine.busProcs[(size_t) b].get())
                sum += p->getLatencySamples();
        if (engine.master != nullptr)
            sum += engine.master->getLatencySamples();
        if (sum != engine.lastLatencySum)
        {
            engine.lastLatencySum = sum;
            engine.recomputeLatencyCompensation();
        }

        // 6, 7. Once every lane has settled.
        auto allSettled = [this]
        {
            // A lane without a processor has nothing to settle and does not hold up the others.
            for (auto* l : deskLanes)
                if (l->processor != nullptr && ! l->processor->mapSettled.load())
                    return false;
            return true;
        };
        if (auditAfterListen && allSettled())
        {
            // Cleared first, so this block runs once for each time the flag is set. An engine
            // already audited skips the audit but still gets the bus offer.
            auditAfterListen = false;
            if (! engine.audited)
            {
                engine.runSelfAudit();
                status.setText (engine.auditReport, juce::dontSendNotification);
            }
            offerAutoBuses (false);
        }
    }

    // The settle-save, once a fresh song's lanes have all settled.
    if (L)
        settleSaveIfReady();

    // 8. Recording sync.
    if (sessionRecordingNow)
        syncSessionRecording();
    else if (++recordingSyncTicks >= 12)
    {
        // Twelve ticks at 12 Hz: without `sessionRecordingNow` the sync runs about once a second.
        recordingSyncTicks = 0;
        syncSessionRecording();
    }

    // 9. Meters.
    const bool isPlaying = playing.load();
    for (size_t i = 0; i < 4; ++i)
    {
        // While stopped the meters read the floor of -60 dB, not the last level that was played.
        shownDb[i] = isPlaying ? meterDb[i].load() : -60.0f;
        // The hold mark falls 0.7 dB a tick, 8.4 dB a second, and is pushed up by a higher level:
        // from -6 dB it is at -13 dB after ten quiet ticks.
        holdDb[i] = std::max (holdDb[i] - 0.7f, shownDb[i]);
    }

    // 10. End of song: start over from the top.
    if (isPlaying && engine.songSeconds > 0.0)
    {
        // Without a sample rate the position counts as 0, which avoids a division by zero and
        // cannot trigger the restart.
        const double t = engine.sampleRate > 0.0 ? (double) shownPosition() / engine.sampleRate : 0.0;
        if (t >= engine.songSeconds)
            engine.pendingSeek.store (0);
    }

    // 11. Nothing under the mixer room or a strip door is repainted: the room's frames and
    // the hosted editor's paints would pay for it.
    if (! deskCovered())
    {
        lanes.repaint();
        repaint (masterArea);
        repaint (clockArea.expanded (2, 10));
        repaint (readoutArea);
    }

    // 12. Tempo display.
    if (! tempoTyped)
    {
        std::vector<const TandelAudioProcessor*> order;
        for (auto* l : deskLanes)
            order.push_back (l->processor.get());
        const float bpm = deskTempoBpm (engine.master.get(), order);
        const auto text = bpm > 0.0f ? juce::String (bpm, 1) + " BPM" : juce::String ("tempo: listening");
        // Text that is being typed is not overwritten, and an unchanged tempo does not touch the
        // label.
        if (tempoLabel.getText() != text && ! tempoLabel.isBeingEdited())
            tempoLabel.setText (text, juce::dontSendNotification);
    }

    // 13.
    if (sectionsShown && ! sectionsBar.isEmpty() && ! deskCovered())
        repaint (sectionsBar.expanded (0, 2));
}

//==============================================================================
void StudioWindow::selectProc (int index)
{
    // A negative index means the master, others a lane; when there is no such processor the
    // selection stays as it was.
    TandelAudioProcessor* p = nullptr;
    if (index < 0)
        p = engine.master.get();
    else if (auto* l = lane (index))
        p = l->processor.get();
    if (p == nullptr)
        return;
    // The processor is already the one shown: the index is updated and open panels stay open.
    if (p == doorProc)
    {
        selectedLane = index;
        return;
    }
    // The editor belongs to the processor being left, so it goes before `doorProc` changes.
    stripEditor.reset();
    // What was open is noted first, so that the same engine panel and the door can be opened again
    // for the new processor.
    const int kind = enginePanel != nullptr ? enginePanelKind : -1;
    const bool doorWasOpen = stripDoor != nullptr;
    doorProc = p;
    selectedLane = index;
    if (kind >= 0)
    {
        // Panel and kind are cleared before openEngine(), which then reads the new `doorProc` and
        // starts with no panel present.
        enginePanel.reset();
        enginePanelKind = -1;
        openEngine (kind);
    }
    if (doorWasOpen)
        openStripDoor();
    resized();
    repaint();
}

void StudioWindow::engineGoMaster (bool toMaster)
{
    if (! toMaster)
    {
        // The lane count may have dropped since `lastLane` was noted: 7 with 4 lanes left selects
        // lane 3.
        if (laneCount() > 0)
            selectProc (juce::jlimit (0, laneCount() - 1, lastLane));
        return;
    }
    // Noted before the master replaces the selection. With the master already selected (-1) the
    // earlier lane is kept, so the way back still works.
    if (selectedLane >= 0)
        lastLane = selectedLane;
    if (engine.master == nullptr)
        return;
    if (engine.master.get() == doorProc)
    {
        selectedLane = -1;
        return;
    }
    selectProc (-1);
}

void StudioWindow::focusDesk()
{
    // The focus is taken from the message loop, once the present event is done; the pointer turns
    // null if the window is deleted before that.
    juce::Component::SafePointer<StudioWindow> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (safe != nullptr && safe->isShowing())
            safe->grabKeyboardFocus();
    });
}

void StudioWindow::bindMasterKnob()
{
    // Dropped before the early returns, because the old link refers to a parameter of the master
    // it was made for.
    masterVolumeLink.reset();
    if (engine.master == nullptr)
        return;
    auto* trim = engine.master->parameters.getParameter ("outTrim");
    if (trim == nullptr)
        return;
    // The link sets the knob from the parameter and the parameter from the knob; the nullptr means
    // there is no undo manager.
    masterVolumeLink = std::make_unique<juce::SliderParameterAttachment> (*trim, masterVolume, nullptr);
    masterVolume.getProperties().set ("mine", false);
    masterVolume.onDragStart = [this]
    {
        // Looked up at each drag rather than captured, so the handler does not hold on to a master
        // that has been replaced.
        if (auto* m = engine.master.get())
        {
            m->held[TandelAudioProcessor::grabVol].exchange (true);
            m->realHand[TandelAudioProcessor::grabVol].exchange (true);
            m->tweakTouch();
        }
        // Set at the drag, not when the parameter moves the knob; binding again puts it back to
        // false.
        masterVolume.getProperties().set ("mine", true);
        masterVolume.repaint();
    };
}

void StudioWindow::syncMultiBar()
{
    // The same limit of two as in actionRows(), so the bar shows exactly when an action covers the
    // whole selection.
    const bool visible = selection.size() >= 2;
    for (auto* b : { muteSelButton.get(), soloSelButton.get(), busSelButton.get(), louderButton.get(),
                     quieterButton.get(), clearSelButton.get() })
        b->setVisible (visible);
    // Has to be set before resized(), which reads it to make room for the bar and to place its
    // buttons.
    multiBarShown = visible;
    resized();
    repaint();
}

void StudioWindow::setStripTempo (TandelAudioProcessor& processor, float bpm)
{
    setParam (processor, "tempoSrc", 3.0f);
    // `bpm` is a plain tempo, held to 40 .. 300 by tempoEntered(); setParam() does the conversion
    // to the parameter's 0..1.
    setParam (processor, "tempoManual", bpm);
}

} // namespace tandel
