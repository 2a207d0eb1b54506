// The live desk's brain and face: the engineer list and book, the 12 Hz decision pass, roles,
// the soundcheck, saved plug-in chains, the killer toggle, the set-up button, layout and
// painting. All on the message thread; what the audio side reads is written through the
// channels' atomics and the engines' setters (see StreamPanel.h).
#include "pages/StreamPanel.h"

#include "look/Fonts.h"
#include "look/KitText.h"
#include "pages/LiveOutput.h"
#include "rules/CompressionRules.h"
#include "rules/DataFiles.h"
#include "rules/DeskRules.h"
#include "rules/EqRules.h"
#include "rules/HouseBooks.h"
#include "rules/SaturationRules.h"
#include "rules/SavedChains.h"

#include <algorithm>
#include <cmath>

namespace tandel
{

namespace desk = tandel::rules::desk;

namespace
{

// Sets text without notification, so restyling a label never fires its onTextChange. For a channel
// name that handler would clear the autoNamed flag.
void styleLabel (juce::Label& label, const juce::String& text, float height, juce::uint32 colour, bool bold = false)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (tandel::look::font (height, bold));
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
}

// The range goes in before the value because a slider clamps its value to the current range. The
// value is set silently, so onValueChange does not run and the matching atomic has to start at the
// same default: level 0 dB, amount 100 %, squeeze 0 dB.
void styleBar (juce::Slider& s, double lo, double hi, double step, double value, const juce::String& tip)
{
    // A horizontal track insets its ends by the thumb's radius: the thumb at either end stays whole.
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    s.setRange (lo, hi, step);
    s.setValue (value, juce::dontSendNotification);
    s.setTooltip (tip);
}

// Gives the off and on states the same text colour. It is called again whenever a button changes
// meaning (start/stop, soundcheck/listening), so it replaces the caption and all three colours
// together.
void styleButton (juce::TextButton& b, const juce::String& text, juce::uint32 colour, juce::uint32 textColour)
{
    b.setButtonText (text);
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (colour));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (textColour));
    b.setColour (juce::TextButton::textColourOnId, juce::Colour (textColour));
}

} // namespace

// Builds each widget once and wires its callback. The channel callbacks index `channels` directly,
// so every Ch must exist before a control can be moved. Positions come later from resized().
void StreamPanel::buildWidgets()
{
    styleLabel (titleLabel, "The Desk (no DAW)", 20.0f, 0xffe8c36a, true);
    styleLabel (introLabel,
                "QUORVEN becomes your mixing desk. No Logic, no DAW: plug the band or your mic into your audio interface, pick it below, "
                "and press START THE DESK. One channel appears for every input, the engineer you pick mixes them live, and the finished "
                "sound goes to your speakers or straight into OBS, TikTok, YouTube or Zoom.",
                13.0f, 0xff9298a3);
    styleLabel (inputLabel, "Sound comes in from:", 12.5f, 0xffededed);
    styleLabel (outputLabel, "Mixed sound goes to:", 12.5f, 0xffededed);
    styleLabel (statusLabel, {}, 12.0f, 0xffc9851f);
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &introLabel, &inputLabel, &outputLabel, &statusLabel, &inputBox, &outputBox })
        addAndMakeVisible (c);
    inputBox.onChange = [this] { onInputChanged(); };
    outputBox.onChange = [this] { onOutputChanged(); };

    styleButton (soundcheckButton, "SOUNDCHECK (optional)", 0xff3a4150, 0xffffffff);
    styleButton (startButton, "START THE DESK", 0xff2b8a5b, 0xffffffff);
    styleButton (setupButton, "Set up going live", 0xff6b4e12, 0xffe8c36a);
    addAndMakeVisible (soundcheckButton);
    addAndMakeVisible (startButton);
    // Added hidden. resized() reserves a row for this button only while it is visible, so showing
    // or hiding it needs a new layout to follow.
    addChildComponent (setupButton);
    soundcheckButton.onClick = [this] { toggleSoundcheck(); };
    // Chooses by `running` at the moment of the click, so one button serves both directions. The
    // stop branch calls refreshButtons() itself to bring caption, hint and rows in line with the
    // stopped state.
    startButton.onClick = [this] {
        if (running)
        {
            stopAudio();
            refreshButtons();
        }
        else
            restartAudio();
    };
    setupButton.onClick = [this] { onSetupPressed(); };

    killerToggle.setButtonText ("Feedback killer  (physical room / PA)");
    killerToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffced3da));
    killerToggle.setToggleState (false, juce::dontSendNotification);
    killerToggle.onClick = [this] { onKillerToggled(); };
    addAndMakeVisible (killerToggle);

    styleLabel (engineerLabel, "Engineer:", 12.5f, 0xffededed);
    engineerBox.setTooltip ("Whose sound mixes your show - the same engineer books the plugin uses.");
    addAndMakeVisible (engineerLabel);
    addAndMakeVisible (engineerBox);

    styleLabel (hintLabel,
                "Your channels will appear right here. Pick where sound comes in above, press START THE DESK, and one channel shows up for "
                "every input on your interface: name it, tell QUORVEN what it is (vocal mic, drum mic, bass...), and the engineer mixes it live.",
                13.0f, 0xff8a93a3);
    hintLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (hintLabel);

    styleLabel (squeezeLabel, "Squeeze (denser + louder):", 12.5f, 0xffededed);
    styleBar (squeezeSlider, 0.0, 6.0, 0.5, 0.0,
              "Squeeze - how hard the whole mix leans on the limiter. 0 keeps it open; up = denser and louder.");
    squeezeSlider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff2a2f36));
    squeezeSlider.setColour (juce::Slider::trackColourId, juce::Colour (0xffe8a33d));
    squeezeSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff3a4048));
    // The slider is the message thread's copy. The audio side reads only the atomic, so a change
    // made to the slider without notification would not reach the sound.
    squeezeSlider.onValueChange = [this] { squeezeDb.store ((float) squeezeSlider.getValue()); };
    addAndMakeVisible (squeezeLabel);
    addAndMakeVisible (squeezeSlider);

    // Builds all 16 rows up front, whatever the interface offers. Starting a device with more or
    // fewer inputs then only shows or hides rows, and the lambdas' captured index stays valid.
    for (int i = 0; i < maxChannels; ++i)
    {
        auto& level = levelSliders[(size_t) i];
        styleBar (level, -12.0, 12.0, 1.0, 0.0, "Level - this channel louder or softer in the mix.");
        level.onValueChange = [this, i] { channels[(size_t) i]->levelDb.store ((float) levelSliders[(size_t) i].getValue()); };
        auto& amount = amountSliders[(size_t) i];
        styleBar (amount, 0.0, 200.0, 1.0, 100.0,
                  "Engineer amount - 100 is exactly the engineer's compression for this input. Up = more grip, down = cleaner, 0 = off.");
        // Stores the percentage as it is. The timer pass divides it by 100, so a move reaches the
        // engines at the next tick rather than at once.
        amount.onValueChange = [this, i] { channels[(size_t) i]->amountPct.store ((float) amountSliders[(size_t) i].getValue()); };

        auto& name = nameLabels[(size_t) i];
        styleLabel (name, {}, 12.0f, 0xffededed);
        // Editing starts on a double click, not a single one. The last argument keeps the typed
        // text when the label loses focus instead of discarding it.
        name.setEditable (false, true, false);
        name.setTooltip ("Double-click to name this input.");
        // Fires for an edit by the user, since styleLabel() sets text silently. Clearing the flag
        // marks the name as the user's own rather than a generated one.
        name.onTextChange = [this, i] { autoNamed[(size_t) i] = false; };

        auto& role = roleBoxes[(size_t) i];
        for (const auto& r : desk::roles())
            role.addItem (r.text, r.id);
        // Selected silently and before onChange is attached, so building the row does not run
        // applyRole(). The gate and window are aimed only when applyRole() is called for the
        // channel.
        role.setSelectedId (6, juce::dontSendNotification);
        role.onChange = [this, i] { applyRole (i); };

        auto& chain = chainBoxes[(size_t) i];
        chain.setTooltip ("Your own plugins on this input. Pick a chain you saved on the Use my own plugins page.");
        chain.onChange = [this, i] { applyChainToChannel (i); };

        for (auto* c : std::initializer_list<juce::Component*> { &name, &role, &chain, &level, &amount })
            addChildComponent (c);
    }
}

//==============================================================================
juce::String StreamPanel::prettyStem (const juce::String& stem)
{
    juce::StringArray pieces;
    pieces.addTokens (stem.replaceCharacter ('-', '_'), "_", {});
    pieces.removeEmptyStrings (false);
    for (auto& p : pieces)
        p = p.substring (0, 1).toUpperCase() + p.substring (1);
    const auto joined = pieces.joinIntoString (" ");
    return joined.isEmpty() ? stem : joined;
}

// Appends to bookIds and the box without clearing either, so it is meant to run once. A second run
// would add every engineer again under ids already in use.
void StreamPanel::buildEngineerList()
{
    rulebooksFolder = tandel::files::dataFolder().getChildFile ("rulebooks");
    // Must come before the folder is scanned, so that house books installed just now are already
    // in the list on a first start.
    tandel::housebooks::installMissing (rulebooksFolder);

    juce::StringArray ids;
    for (const auto& entry : juce::RangedDirectoryIterator (rulebooksFolder, false, "*.json", juce::File::findFiles))
    {
        const auto id = entry.getFile().getFileNameWithoutExtension();
        if (id != "blank")
            ids.addIfNotAlreadyThere (id);
    }
    // Directory order is not defined, so the ids are sorted to give the box a stable order.
    ids.sortNatural();

    // Keeps box id and list position tied: the entry at index k has id k + 1, because a combo box
    // uses 0 for "nothing selected". loadBook() undoes the offset, so bookIds must not be
    // reordered or shortened without refilling the box.
    for (int k = 0; k < ids.size(); ++k)
    {
        bookIds.add (ids[k]);
        engineerBox.addItem (ids[k] == "ixomar" ? juce::String ("QUORVEN") : prettyStem (ids[k]), k + 1);
    }
    if (! ids.isEmpty())
    {
        // Prefers the house book and otherwise takes the first entry. With the house book at index
        // 3 the selected id is 4; if it is absent, indexOf gives -1 and id 1 is used.
        const int house = ids.indexOf ("ixomar");
        engineerBox.setSelectedId (house >= 0 ? house + 1 : 1, juce::dontSendNotification);
    }
    // Called directly because the selection above was silent. onChange is attached only
    // afterwards, so the first book is loaded exactly once here.
    loadBook();
    engineerBox.onChange = [this] { loadBook(); };
}

void StreamPanel::loadBook()
{
    // Cleared first, so that each early return below leaves the timer pass without a book to
    // decide from. Only a book that loads and has a compression section turns it on again.
    bookLoaded = false;
    const int k = engineerBox.getSelectedId();
    // Id 0 means nothing is selected, as with an empty rulebooks folder. The upper check keeps k -
    // 1 inside bookIds.
    if (k < 1 || k > bookIds.size())
        return;
    const auto id = bookIds[k - 1].toStdString();
    auto loaded = tandel::housebooks::load (rulebooksFolder, id);
    if (loaded.source == tandel::housebooks::Source::none)
        return;   // missing, unreadable or not a book: the previous book stays, no decisions from it
    book = std::move (loaded.book);
    // A book without a name of its own takes its file stem, so `book.name` is not left empty.
    if (book.name.empty())
        book.name = id;
    bookLoaded = book.hasSection ("compression");
}

float StreamPanel::liveDuckRangeDb() const
{
    return (float) desk::liveDuckRangeDb (book);
}

//==============================================================================
void StreamPanel::timerCallback()
{
    // The flag is raised on the device's side, possibly on another thread, and only acted on here.
    // It is not proof by itself: the device is asked again, so a stop that was followed by a
    // successful start does not take the desk down.
    if (running && deviceStoppedFlag.load())
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        if (device == nullptr || ! device->isOpen() || ! device->isPlaying())
            deviceWentAway();
    }
    serviceSlots();

    if (running && bookLoaded && activeInputs.load() > 0)
    {
        for (int i = 0; i < activeInputs.load(); ++i)
        {
            auto& ch = *channels[(size_t) i];
            // The rules see the channel through its chosen role and its smoothed live level, so
            // the same book decides differently as the player gets louder or softer.
            const auto features = desk::channelFeatures (desk::instrumentFor (roleBoxes[(size_t) i].getSelectedId()), ch.meterDb.load());
            // Turns percent into a factor: 100 gives 1.0 (the engineer's own amount), 200 gives
            // 2.0, 0 gives 0.0. The same factor scales compression, EQ and saturation drive.
            const double a = ch.amountPct.load() / 100.0;

            ch.comp.setDecision (desk::scaleCompression (tandel::rules::compressionRules (features, book), a));

            auto bands = tandel::rules::eqRules (features, book);
            // Scales the bands in place, so it has to run between the rules and setDecision().
            desk::scaleEq (bands, a);
            ch.eq.setDecision (bands);

            const auto s = tandel::rules::saturationRules (features, book);
            ch.sat.console = s.console;
            ch.sat.tape = s.tape;
            ch.sat.tube = s.tube;
            // The engine runs when at least one of the three colours is chosen, and is off when
            // the book picks none.
            ch.sat.enabled = (s.tape || s.tube) ? true : s.console;
            const float drive = desk::satDrive (a);
            // Writes the drive only when it is at least 0.02 away from the value in use. Because
            // it compares with the stored drive and not with the last tick's, slow changes still
            // add up: steps of 0.005 are taken over at about the fourth.
            if (std::abs (drive - ch.sat.drive.load()) >= 0.02f)
                ch.sat.drive = drive;
        }
    }
    if (isVisible())
        repaint();
    // Last, because the loads serviced above may just have finished. A hidden, stopped desk can
    // then let its timer go.
    syncTimer();
}

// Gives every pending slot one step of its load and leaves unfinished ones for the next tick. It
// covers all 16 channels, not just the active ones, since a chain can be chosen while the desk is
// stopped.
void StreamPanel::serviceSlots()
{
    for (auto& chPtr : channels)
    {
        auto& ch = *chPtr;
        for (int s = 0; s < slotsPerChannel; ++s)
        {
            if (! ch.loadPending[(size_t) s])
                continue;
            auto& slot = ch.slots[(size_t) s];
            // A guest in its own process is given the rate and block size with the load; one in
            // this process gets the shared plug-in formats instead.
            if (slot.hostsOutOfProcess())
                slot.serviceLoadOutOfProcess (deviceRate, preparedBlock, 1);
            else
                slot.serviceLoad (RackEngine::sharedFormats());
            // Success and failure both end the polling. A failed plug-in is therefore not retried
            // every tick; a new request has to set loadPending again.
            if (slot.running() || slot.failed.load())
                ch.loadPending[(size_t) s] = false;
        }
    }
}

// Derives the gate and level window from four inputs: the chosen role, the loaded book's duck
// range, the last soundcheck level and the device rate. Nothing here follows those by itself, so
// it has to be called again when one of them changes.
void StreamPanel::applyRole (int channel)
{
    if (channel < 0 || channel >= maxChannels)
        return;
    auto& ch = *channels[(size_t) channel];
    const auto& role = desk::roleFor (roleBoxes[(size_t) channel].getSelectedId());
    ch.gateOn = false;
    if (role.gate)
    {
        ch.gateOn = true;
        ch.gate.thresholdDb = role.gateThresholdDb;
        ch.gate.closedGain = desk::gateFloorGain (role, liveDuckRangeDb());
    }
    // Before any soundcheck learnedDb is -999, which stands for "none learned"; afterwards the
    // window is placed with the measured level.
    const auto w = desk::levelWindow (role, ch.learnedDb);
    ch.window.lowDb = w.lowDb;
    ch.window.highDb = w.highDb;
    ch.window.floorDb = w.floorDb;
    const double rate = deviceRate > 0.0 ? deviceRate : 48000.0;
    // exp(-1 / N), with N the time constant in samples, is a per-sample smoothing factor: after N
    // samples 1/e, about 37 %, of a difference remains. For 10 ms at 48000 Hz N is 480 and the
    // factor about 0.9979. A wrong rate would stretch or shorten all three times, hence the 48000
    // fallback for a rate of zero.
    ch.window.fastCoeff = (float) std::exp (-1.0 / (rate * role.attackMs / 1000.0));
    ch.window.slowCoeff = (float) std::exp (-1.0 / (rate * role.releaseMs / 1000.0));
    // The lift time is a fixed 0.4 s for every role: 19200 samples at 48000 Hz.
    ch.window.liftCoeff = (float) std::exp (-1.0 / (rate * 0.4));
    ch.window.enabled = true;
    // Written after threshold and closed gain, so a gate that is just being switched on already
    // finds this role's values.
    ch.gate.enabled = ch.gateOn.load();
}

// The first press empties the counters and listens; the second turns each active channel's
// gathered energy into a learned level and aims the channel anew. With the desk stopped there is
// no audio to measure, so only a hint is shown.
void StreamPanel::toggleSoundcheck()
{
    if (! running)
    {
        statusLabel.setText ("Start the desk first: pick where sound comes in, press START THE DESK, then soundcheck while the band plays so every channel learns its real level.",
                             juce::dontSendNotification);
        return;
    }
    const bool on = ! soundcheck.load();
    if (on)
    {
        styleButton (soundcheckButton, juce::String::fromUTF8 ("LISTENING\xe2\x80\xa6 tap when done"), 0xffc9851f, 0xffffffff);
        for (auto& ch : channels)
        {
            // Emptied before the flag goes up, so energy left from an earlier listening does not
            // weigh on the new average. All channels are cleared, not only the active ones.
            ch->checkSum.exchange (0.0);
            ch->checkCount.exchange (0);
        }
        soundcheck = true;
        return;
    }
    soundcheck = false;
    styleButton (soundcheckButton, "SOUNDCHECK (optional)", 0xff3a4150, 0xffffffff);
    for (int i = 0; i < activeInputs.load(); ++i)
    {
        auto& ch = *channels[(size_t) i];
        // exchange() reads and clears in one step, so a block added by the device thread at the
        // same moment is not lost between a read and a separate reset.
        const double sum = ch.checkSum.exchange (0.0);
        const auto count = ch.checkCount.exchange (0);
        ch.learnedDb = desk::learnedLevelDb (sum, count, ch.learnedDb);
        // Needed for the new level to take effect: the window's limits are computed from learnedDb
        // only inside applyRole().
        applyRole (i);
    }
}

//==============================================================================
void StreamPanel::refreshChainBoxes()
{
    const auto names = tandel::chain::names();
    for (auto& box : chainBoxes)
    {
        const auto remembered = box.getText();
        box.clear (juce::dontSendNotification);
        box.addItem (names.isEmpty() ? "no chains saved" : "QUORVEN only", 1);
        for (int i = 0; i < names.size(); ++i)
            box.addItem (names[i], i + 2);
        // Id 1 is the "no chain" entry, so the chain at index i has id i + 2: the third name gets
        // id 4. A remembered name that is gone, or the "no chain" text itself, falls back to 1.
        const int at = names.indexOf (remembered);
        box.setSelectedId (at >= 0 ? at + 2 : 1, juce::dontSendNotification);
        box.setEnabled (! names.isEmpty());
    }
}

void StreamPanel::applyChainToChannel (int channel)
{
    if (channel < 0 || channel >= maxChannels)
        return;
    auto& ch = *channels[(size_t) channel];
    const auto& box = chainBoxes[(size_t) channel];
    const auto channelName = nameLabels[(size_t) channel].getText();
    // Covers id 1 and also 0, nothing selected. Clearing loadPending along with the unload stops
    // serviceSlots() from going on with a load nobody wants any more.
    if (box.getSelectedId() <= 1)
    {
        for (int s = 0; s < slotsPerChannel; ++s)
        {
            ch.slots[(size_t) s].unload();
            ch.wanted[(size_t) s] = ch.loadPending[(size_t) s] = false;
        }
        statusLabel.setText (channelName + ": your plugins removed, QUORVEN's own engines only.", juce::dontSendNotification);
        return;
    }
    tandel::chain::Chain chain;
    // A chain that cannot be loaded leaves the channel's present plug-ins and the status text as
    // they were.
    if (! tandel::chain::load (box.getText(), chain))
        return;

    int filled = 0, notFitting = 0;
    // Packs the chain's used entries into the channel's slots in order, closing gaps: entries 0
    // and 2 land in slots 0 and 1. With six used entries `filled` stops at 4 and `notFitting`
    // reaches 2. The loop runs on past the limit only to count the rest for the message.
    for (int i = 0; i < tandel::chain::numSlots; ++i)
    {
        if (! chain.used[(size_t) i] || chain.id[(size_t) i].isEmpty())
            continue;
        if (filled >= slotsPerChannel)
        {
            ++notFitting;
            continue;
        }
        auto& slot = ch.slots[(size_t) filled];
        slot.request (chain.fmt[(size_t) i], chain.id[(size_t) i]);
        ch.wanted[(size_t) filled] = ch.loadPending[(size_t) filled] = true;
        ++filled;
    }
    // After loadPending is set, since a pending load is what keeps the timer running on a hidden
    // or stopped desk.
    syncTimer();
    // Slots beyond the new chain may still hold plug-ins of the previous one, so they are emptied
    // too.
    for (int s = filled; s < slotsPerChannel; ++s)
    {
        ch.slots[(size_t) s].unload();
        ch.wanted[(size_t) s] = ch.loadPending[(size_t) s] = false;
    }
    // Takes the first loading step now instead of waiting for the next tick, up to about 83 ms
    // away.
    serviceSlots();

    juce::String text;
    text << channelName << ": " << filled << " of your plugins on it.";
    if (notFitting > 0)
        text << "  " << notFitting << " more did not fit - a live channel holds " << slotsPerChannel << ", so the first " << slotsPerChannel
             << " are the ones running.";
    statusLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
void StreamPanel::onKillerToggled()
{
    const bool on = killerToggle.getToggleState();
    // Acts on a change of state only, so a repeated call with the same state does not reset the
    // killer again.
    if (on == killerWasOn)
        return;
    killerWasOn = on;
    killer.enabled = on;
    if (! on)
        killer.reset();
}

void StreamPanel::onSetupPressed()
{
    setupButton.setEnabled (false);
    statusLabel.setText ("Setting it up...", juce::dontSendNotification);
    const auto result = tandel::live::createLiveOutput();
    setupButton.setEnabled (true);
    // The lists are refilled so a newly created output can show up. The result message is set
    // after it, because refreshDevices() also updates on-screen hints and the result should be
    // what remains.
    refreshDevices();
    statusLabel.setText (result.message, juce::dontSendNotification);
}

// A running desk must reopen its device to change input. A stopped one only renames the channels
// for the new choice and opens nothing.
void StreamPanel::onInputChanged()
{
    if (running)
        restartAudio();
    else
        previewInputs (deviceManager.getCurrentDeviceTypeObject());
}

// A stopped desk needs nothing here; the chosen output is opened at the next start.
void StreamPanel::onOutputChanged()
{
    if (running)
        restartAudio();
}

void StreamPanel::refreshButtons()
{
    if (running)
        styleButton (startButton, "STOP THE DESK", 0xffc0392b, 0xffffffff);
    else
        styleButton (startButton, "START THE DESK", 0xff2b8a5b, 0xffffffff);
    soundcheckButton.setEnabled (true);
    hintLabel.setVisible (activeInputs.load() == 0);
    // Called directly because the panel's size has not changed, yet the rows shown depend on
    // activeInputs, and resized() is where they are shown, hidden and placed.
    resized();
}

//==============================================================================
void StreamPanel::resized()
{
    const int w = std::max (0, getWidth() - 48);
    const int x = 24;
    int y = 16;
    // Cuts a height to what is left below y and never below zero. In a panel 100 high, room (26)
    // at y = 90 gives 10, and past the bottom edge it gives 0.
    const auto room = [this, &y] (int h) { return std::max (0, std::min (h, getHeight() - y)); };

    titleLabel.setBounds (x, y, w, room (28));
    y += 28;
    introLabel.setBounds (x, y, w, room (36));
    y += 36 + 8;
    inputLabel.setBounds (x, y, std::min (150, w), room (26));
    inputBox.setBounds (x + 150, y, std::max (0, std::min (280, w - 150)), room (26));
    y += 26 + 6;
    outputLabel.setBounds (x, y, std::min (150, w), room (26));
    outputBox.setBounds (x + 150, y, std::max (0, std::min (280, w - 150)), room (26));
    y += 26 + 4;
    statusLabel.setBounds (x, y, w, room (18));
    y += 18 + 6;
    if (setupButton.isVisible())
    {
        setupButton.setBounds (x, y, std::min (190, w), room (30));
        y += 30 + 8;
    }
    else
        y += 2;

    const int soundW = std::min (200, w);
    soundcheckButton.setBounds (x, y, soundW, room (30));
    const int startX = x + soundW + 10;
    const int startW = std::max (0, std::min (170, x + w - startX));
    startButton.setBounds (startX, y, startW, room (30));
    const int runX = startX + startW + 12;
    // The extra rectangle after the 16 channel meters holds the "LIVE DESK RUNNING" text that
    // paint() draws.
    meterRects[maxChannels] = { runX, y, std::max (0, x + w - runX), room (30) };
    y += 30 + 8;

    killerToggle.setBounds (x, y, std::min (320, w), room (24));
    y += 24 + 6;
    engineerLabel.setBounds (x, y, std::min (150, w), room (26));
    engineerBox.setBounds (x + 150, y, std::max (0, std::min (240, w - 150)), room (26));
    y += 26 + 6;
    squeezeLabel.setBounds (x, y, std::min (150, w), room (24));
    squeezeSlider.setBounds (x + 150, y + 2, std::max (0, std::min (240, w - 150)), std::max (0, room (24) - 4));
    y += 24 + 10;

    // Shares its place with the first channel rows. They do not collide because refreshButtons()
    // shows the hint only while there are no active inputs.
    hintLabel.setBounds (x, y, w, room (64));
    const int count = activeInputs.load();
    for (int i = 0; i < maxChannels; ++i)
    {
        const bool shown = i < count;
        for (auto* c : std::initializer_list<juce::Component*> { &nameLabels[(size_t) i], &roleBoxes[(size_t) i], &chainBoxes[(size_t) i],
                                                                  &levelSliders[(size_t) i], &amountSliders[(size_t) i] })
            c->setVisible (shown);
        if (! shown)
        {
            // An empty rectangle makes paint() skip the strip, so no stale meter is left for a
            // hidden row.
            meterRects[(size_t) i] = {};
            continue;
        }
        const int rowY = y + i * 28;
        // Can go negative for rows below the panel's bottom edge, which is why every use below is
        // wrapped in max (0, ...).
        const int h = room (26) > 0 ? std::min (26, getHeight() - rowY) : 0;
        int cx = x;
        // Hands out width from left to right and cuts the last pieces to what remains. With w =
        // 400 the items up to the gap after the level slider use 372, the amount slider gets 28 of
        // its 56, and the meter is left with none.
        const auto take = [&cx, x, w] (int want) {
            const int width = std::max (0, std::min (want, x + w - cx));
            const int at = cx;
            cx += width;
            return std::pair<int, int> { at, width };
        };
        auto [nx, nw] = take (70);
        nameLabels[(size_t) i].setBounds (nx, rowY, nw, std::max (0, h));
        auto [rx, rw] = take (110);
        roleBoxes[(size_t) i].setBounds (rx, rowY + 2, rw, std::max (0, h - 4));
        take (6);
        auto [chx, chw] = take (120);
        chainBoxes[(size_t) i].setBounds (chx, rowY + 2, chw, std::max (0, h - 4));
        take (6);
        auto [lx, lw] = take (56);
        levelSliders[(size_t) i].setBounds (lx, rowY + 4, lw, std::max (0, h - 8));
        take (4);
        auto [ax, aw] = take (56);
        amountSliders[(size_t) i].setBounds (ax, rowY + 4, aw, std::max (0, h - 8));
        take (8);
        meterRects[(size_t) i] = { cx, rowY + 5, std::max (0, x + w - cx), std::max (0, h - 10) };
    }
}

void StreamPanel::paint (juce::Graphics& g)
{
    const int count = activeInputs.load();
    for (int i = 0; i < std::min (count, maxChannels); ++i)
    {
        const auto strip = meterRects[(size_t) i];
        if (strip.isEmpty())
            continue;
        auto& ch = *channels[(size_t) i];
        float meter = ch.meterDb.load();
        // A NaN would pass through the limiting below into the rectangle's width, so anything not
        // finite is drawn as silence.
        if (! std::isfinite (meter))
            meter = -100.0f;
        float lane = ch.laneDb.load();
        if (! std::isfinite (lane))
            lane = -100.0f;
        g.setColour (juce::Colour (0xff1b1e26));
        g.fillRoundedRectangle (strip.toFloat(), 4.0f);
        // Maps -60..0 dB onto an empty to a full strip: -30 dB fills half of it. Above -8 dB,
        // about 87 % full, the bar turns red and the text gains "HOT".
        const float share = juce::jlimit (0.0f, 1.0f, (meter + 60.0f) / 60.0f);
        const bool hot = meter > -8.0f;
        if (share > 0.0f)
        {
            g.setColour (juce::Colour (hot ? 0xffc0392b : 0xff2b8a5b));
            g.fillRoundedRectangle (strip.toFloat().withWidth ((float) strip.getWidth() * share), 4.0f);
        }
        g.setFont (tandel::look::font (10.5f));
        tandel::look::drawText (g, (hot ? "HOT  " : "") + juce::String (lane, 1) + " dB lane", strip, juce::Justification::centred,
                                juce::Colour (0xff9298a3));
    }
    if (running && ! meterRects[maxChannels].isEmpty())
    {
        g.setFont (tandel::look::font (12.0f, true));
        tandel::look::drawText (g, "LIVE DESK RUNNING", meterRects[maxChannels], juce::Justification::centredLeft, juce::Colour (0xff2b8a5b));
    }
}

} // namespace tandel
