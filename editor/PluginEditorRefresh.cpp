// The track editor's 30 Hz refresh. Reads the own processor's readout (getReadout, by value),
// its flags and capture counters (atomics), its why-quiet sentences, the viewed tree's genre,
// and the hub's key override, roster (snapshot) and why-not-finished sentence (both lock the
// hub inside). Writes captions, selections, tooltips and texts only when they differ, the
// window's height, the capture state (idle after a short or finished capture), the
// tempo-changed flag (after "Different song?" is answered) and, through the layout, what the
// viewed kind shows. Repaints only the parts of the editor's own painting that changed; the
// children repaint themselves when their texts change. Message thread only.

#include "editor/PluginEditor.h"

#include "editor/EditorText.h"
#include "editor/FullReport.h"

using Editor = TandelAudioProcessorEditor;

namespace
{
float rawOf (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* raw = tree.getRawParameterValue (id);
    return raw != nullptr ? raw->load() : 0.0f;
}

void setLabel (juce::Label& label, const juce::String& text)
{
    if (label.getText() != text)
        label.setText (text, juce::dontSendNotification);
}

void setCaption (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText (text);
}

void setTip (juce::SettableTooltipClient& client, const juce::String& tip)
{
    if (client.getTooltip() != tip)
        client.setTooltip (tip);
}

void setColourIfChanged (juce::Component& c, int id, juce::Colour colour)
{
    if (c.findColour (id) != colour)
        c.setColour (id, colour);
}
} // namespace

void Editor::timerCallback()
{
    auto& hub = tandel::TandelHub::get();
    auto& own = processor.parameters;

    // 1. The level switch's caption.
    setCaption (switches[swRider], processor.riderStoodDown.load() ? "Auto Level (paused - your hand has the level)" : "Auto Level");

    // 2. Genre of the viewed track.
    {
        const int g = juce::roundToInt (rawOf (viewedApvts(), "genre"));
        if (g != genreSeen)
        {
            genreSeen = g;
            if (genreBox.getSelectedId() != g + 1 && genreBox.indexOfItemId (g + 1) >= 0)
                genreBox.setSelectedId (g + 1, juce::dontSendNotification);
        }
        const juce::String now = g <= 0 ? juce::String() : genreBox.getText();
        if (genreNowLabel.getText() != now)
        {
            genreNowLabel.setText (now, juce::dontSendNotification);
            resized();
        }
    }

    // 3. The key box's first item.
    {
        const auto text = tandel::editortext::keyAutoText (hub.keyOverride.load());
        const int firstId = keyBox.getItemId (0);
        if (firstId != 0 && keyBox.getItemText (0) != text)
        {
            // The shown text follows, or the box no longer knows its selection (the framework
            // matches it by text) and keys stop moving it.
            const bool shown = keyBox.getSelectedId() == firstId;
            keyBox.changeItemText (firstId, text);
            if (shown)
                keyBox.setSelectedId (firstId, juce::dontSendNotification);
        }
    }

    // 4. The microphone orb.
    if (micOrb.listening)
    {
        micOrb.advancePulse (0.18f);
        micOrb.repaint();
    }
    if (ixoOverlay != nullptr)
        ixoOverlay->proView = proView;

    // 5. The rack's status tooltips and offer rows.
    if (rackOpen && proView)
        refreshOfferRows();

    // 6. The engineer box.
    {
        const int i = engineerBox.getSelectedItemIndex();
        const juce::String current = i >= 0 && i < engineerIds.size() ? engineerIds[i] : juce::String();
        if (processor.styleId != styleSeen && current != processor.styleId)
        {
            const int j = engineerIds.indexOf (processor.styleId);
            if (j >= 0)
                engineerBox.setSelectedItemIndex (j, juce::dontSendNotification);
            else
                engineerBox.setSelectedId (0, juce::dontSendNotification);
        }
        styleSeen = processor.styleId;
    }

    // 7. The reference capture.
    switch (processor.refCaptureState.load())
    {
        case tandel::capture::tooShort:
            processor.refCaptureState.store (tandel::capture::idle);
            setCaption (matchButton, "Match a song");
            setLabel (matchHint, "needs at least 2 seconds of audio - try again");
            break;
        case tandel::capture::bookReady:
            handleRefCaptureDone();
            break;
        case tandel::capture::listening:
        {
            const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
            const int seconds = (int) ((double) processor.referenceCapture.written() / rate);
            setLabel (matchHint, "listening... " + juce::String (seconds) + "s  (tap Stop when the song is done)");
            break;
        }
        default:
            break;
    }

    // 8. A hosted window whose job's guest changed goes (the slot's leaving call closes it
    // first; this is the second guard).
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
        if (jobWindows[(size_t) j] != nullptr && processor.hostedInstance (j) != windowInstances[(size_t) j])
            closeHostedWindow (j);

    // 9. The window's height.
    refreshHeight();

    // 10. What the processor heard and decided.
    readout = processor.getReadout();

    // 11. Why a control is quiet.
    for (auto& q : quietTips)
    {
        const auto why = processor.whyQuiet (q.paramId);
        setTip (*q.client, why.isNotEmpty() ? why + "\n\n" + q.baseTip : q.baseTip);
    }

    // 12. The status line.
    setLabel (statusLabel, tandel::editortext::statusLine (readout));

    // 13. "Different song?"
    if (readout.tempoChanged && ! differentSongAsked)
    {
        differentSongAsked = true;
        songAlert = std::make_unique<juce::AlertWindow> ("Different song?",
                                                         tandel::editortext::differentSongText (readout.lockedTempo, readout.tempoBpm),
                                                         juce::MessageBoxIconType::NoIcon);
        songAlert->addButton ("Listen fresh", 1);
        songAlert->addButton ("Keep my mix", 0);
        // The answer can come after the editor is gone (the host closed it): it then does nothing.
        juce::Component::SafePointer<Editor> safe (this);
        songAlert->enterModalState (true, juce::ModalCallbackFunction::create ([safe] (int result)
        {
            if (safe != nullptr)
                safe->answerDifferentSong (result);
        }), false);
    }

    // 14. The Volume knob's caption.
    if (readout.isMaster)
    {
        const double now = processor.matchReport().measuredLufs;
        setLabel (knobLabels[knVolume], now > -60.0 ? "Loudness  now " + juce::String (now, 1) : juce::String ("Loudness"));
        setTip (knobs[knVolume], "Loudness target. The number IS where the whole song lands (streaming ~-14, loud/club ~-9). Drag it and QUORVEN re-seats the master to that number - it cannot clip, the limiter holds the ceiling. Untouched = the genre's own target.");
    }
    else
        setLabel (knobLabels[knVolume], "Volume");

    // 15, 16. The kind of track and the hand mask decide the layout.
    const bool needs = processor.needsTrackType();
    if (needs != lastNeedsType)
    {
        lastNeedsType = needs;
        resized();
        repaint();
    }
    const short kind = (short) viewedKind();
    const int mask = handMask();
    if (kind != lastKind || mask != lastHandMask)
    {
        lastKind = kind;
        lastHandMask = mask;
        applyLayout();
    }

    // 17. The role box.
    {
        int id = 1;
        if (readout.userRoleSet)
        {
            id = roleBox.getSelectedId();
            const auto role = readout.roleLabel.toLowerCase();
            if (role.isNotEmpty())
            {
                static const std::pair<const char*, int> words[] = { { "lead", 2 }, { "harmony", 3 }, { "support", 4 }, { "foundation", 5 },
                                                                     { "rhythmic", 6 }, { "textural", 7 }, { "accent", 8 } };
                for (const auto& [word, wordId] : words)
                    if (role.contains (word))
                    {
                        id = wordId;
                        break;
                    }
            }
        }
        if (id != roleSeen)
        {
            roleSeen = id;
            if (roleBox.getSelectedId() != id)
                roleBox.setSelectedId (id, juce::dontSendNotification);
        }
    }

    // 18. Visibility and captions that follow the master.
    if (switches[swGroupBus].isVisible())
        switches[swGroupBus].setVisible (false);
    if (switches[swGlue].isVisible() != (proView && readout.isMaster))
        switches[swGlue].setVisible (proView && readout.isMaster);
    {
        const juce::String punch = readout.isMaster ? "Squeeze" : "Punch";
        if (knobLabels[knPunch].getText() != punch)
        {
            knobLabels[knPunch].setText (punch, juce::dontSendNotification);
            const juce::String tip = readout.isMaster
                ? "Squeeze: how hard the whole mix leans on the limiter. Centre = the engineer's own amount; up = denser and louder; down = more open."
                : "Punch: drum and transient impact. Right = harder-hitting.";
            knobs[knPunch].setTooltip (tip);
            knobLabels[knPunch].setTooltip (tip);
        }
    }
    if (switches[swSpatial].isVisible())
        switches[swSpatial].setVisible (false);
    if (fxButton.isVisible())
        fxButton.setVisible (false);

    // 19. The instrument box follows the own processor.
    {
        const int id = (int) rawOf (own, "instrument") + 1;
        if (id != instrumentSeen)
        {
            instrumentSeen = id;
            if (instrumentBox.getSelectedId() != id)
                instrumentBox.setSelectedId (id, juce::dontSendNotification);
        }
    }

    // 21. The lock.
    {
        const bool locked = rawOf (own, "mixLock") > 0.5f;
        if (locked != lockButton.locked)
        {
            lockButton.locked = locked;
            lockButton.repaint();
        }
    }

    // 22. The "heard" badge.
    refreshBadge();

    // 23, 24. The viewing box and the viewed track.
    refreshViewingBox();
    bool viewingOther = false;
    if (viewedId >= 0)
    {
        bool found = false;
        for (const auto& inst : hub.snapshot())
            found = found || (inst != nullptr && inst->id == viewedId);
        if (! found)
        {
            switchTrack (-1);
            viewingBox.setSelectedId (1, juce::dontSendNotification);
        }
        else
            viewingOther = true;
    }

    // 25. The report.
    if (! viewingOther)
    {
        fullReport = buildFullReport();
        if (decidedOverlay != nullptr && decidedOverlay->isVisible())
            decidedOverlay->setReport (fullReport);
    }

    // 26. The Easy headline (the own track's; left alone while another is viewed).
    if (! viewingOther && ! proView)
        setLabel (headlineLabel, readout.summary.isNotEmpty() ? readout.summary
                                 : readout.mapSettled ? juce::String ("Balanced and clean.")
                                                      : juce::String ("Listening to your song..."));

    // 27. Only what the editor paints itself and that changed.
    const auto diag = diagnosticText();
    if (diag != diagText)
    {
        diagText = diag;
        repaint (diagArea);
    }
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        const int s = dotStateFor (j);
        if (s != dotStates[(size_t) j])
        {
            dotStates[(size_t) j] = s;
            repaint (rackDots[(size_t) j].expanded (3));
        }
    }
    const juce::String lines = readout.isMaster ? readout.matchText + "\n" + readout.tonalText + "\n" + juce::String (readout.clashCount) + readout.clashText
                                                : juce::String();
    if (lines != masterLines)
    {
        masterLines = lines;
        repaint (spectrum.getBounds());
    }
}

juce::String Editor::buildFullReport() const
{
    return tandel::report::fullReport (readout);
}

void Editor::refreshHeight()
{
    const int W = getWidth();
    const int w = juce::jmax (W, 860);
    if (tickCount < 16)
    {
        ++tickCount;
        if (W < 860 || getHeight() < targetHeight)
        {
            animHeight = (float) targetHeight;
            setSize (w, targetHeight);
        }
    }
    if (std::abs (animHeight - (float) targetHeight) > 0.5f)
    {
        animHeight += ((float) targetHeight - animHeight) * 0.3f;
        setSize (w, juce::roundToInt (animHeight));
    }
    if (tickCount < 16)
        return;
    // Kept on screen: never more than 24 pixels below the display's usable area while it can
    // still shrink (not below 460).
    const auto screen = getScreenBounds();
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint ({ screen.getCentreX(), screen.getY() + 8 }))
    {
        const int overflow = screen.getBottom() - display->userArea.getBottom() + 8;
        if (overflow >= 25 && getHeight() >= 461)
        {
            int n = getHeight() - overflow;
            if (n < 461)
                n = 460;
            targetHeight = juce::jmin (targetHeight, n);
            animHeight = (float) n;
            setSize (w, n);
        }
    }
}

void Editor::refreshBadge()
{
    const bool locked = rawOf (processor.parameters, "mixLock") > 0.5f;
    const bool pending = readout.songTracks > 1 && readout.songTracksFinished < readout.songTracks;
    // The hub's reason is asked only where the badge shows it.
    const bool wantsWhy = (locked && pending) || (! locked && readout.mapSettled);
    const auto why = wantsWhy ? tandel::TandelHub::get().whyNotFinished (6) : juce::String();
    const auto b = tandel::editortext::heardBadge (locked, readout.songTracksFinished, readout.songTracks, readout.mapSettled,
                                                   readout.secondsHeard, processor.trackFinished.load(), why, kGold, kDim);
    setLabel (heardLabel, b.text);
    if (b.setTooltip)
        setTip (heardLabel, b.tooltip);
    setColourIfChanged (heardLabel, juce::Label::backgroundColourId, b.background);
    setColourIfChanged (heardLabel, juce::Label::textColourId, b.textColour);
}

void Editor::refreshViewingBox()
{
    const auto roster = tandel::TandelHub::get().snapshot();
    std::vector<juce::String> labels;
    labels.reserve (roster.size());
    for (const auto& inst : roster)
    {
        juce::String name;
        if (inst != nullptr)
            if (auto* tree = inst->params.load())
                if (auto* p = dynamic_cast<TandelAudioProcessor*> (&tree->processor))
                    name = p->trackName;
        const juce::String instrument = inst != nullptr ? juce::String (inst->instrument) : juce::String();
        labels.push_back (name.isNotEmpty() ? name + "  [" + instrument + "]" : instrument);
    }
    const auto h = tandel::editortext::rosterHash (labels);
    if (h == rosterHashSeen)
        return;
    rosterHashSeen = h;
    const int v = viewedId;
    viewingBox.clear (juce::dontSendNotification);
    viewingBox.addItem ("This track", 1);
    for (size_t i = 0; i < roster.size(); ++i)
        if (roster[i] != nullptr && roster[i]->level.load() > -119.0)
            viewingBox.addItem (labels[i], roster[i]->id + 2);
    if (v >= 0 && viewingBox.indexOfItemId (v + 2) >= 0)
        viewingBox.setSelectedId (v + 2, juce::dontSendNotification);
    else
    {
        switchTrack (-1);
        viewingBox.setSelectedId (1, juce::dontSendNotification);
    }
}

void Editor::answerDifferentSong (int result)
{
    processor.tempoChanged.store (false);
    if (result == 1)
        processor.freshListenReset();
    differentSongAsked = false;
    songAlert.reset();
}
