// The plug-in rack's rows in the track editor: the scanned plug-ins read from the data folder,
// one box per job, the "Open" windows of the hosted guests, the status tooltips and the offer
// rows. Reads the processor's per-job choice (`jobs`), its guest states and offers (the slots
// lock inside) and the slot's learning progress; writes the per-track choice
// (setPerTrackRack) and the slots' guest-leaving hooks (cleared by the editor's teardown).
// Message thread only.

#include "editor/PluginEditor.h"

#include "editor/EditorText.h"
#include "look/Palette.h"
#include "rules/JsonReader.h"

using Editor = TandelAudioProcessorEditor;

// The rack boxes number their plug-in items by position in this list, so after a reload the boxes
// must be filled again or their ids point at other plug-ins.
void Editor::loadPluginCache()
{
    pluginCache = tandel::PluginScan::refsFrom (
        tandel::JsonReader::varFromFile (tandel::PluginScan::cacheFile(), { tandel::JsonReader::kDocumentMaxBytes }));
}

// Item ids are 1 and 2 for the two fixed entries and cache position plus 3 for plug-ins. The
// filter leaves items out but does not renumber them: if only pluginCache[4] matches, its id is
// still 7, and onRackBoxChanged gets back to 4 by subtracting 3.
void Editor::fillRackBox (int job, const juce::String& filter)
{
    if (job < 0 || job >= TandelAudioProcessor::kNumJobs)
        return;
    auto& box = rackBoxes[(size_t) job];
    // Clearing and selecting are both silent, so a refill is not taken for a new choice and
    // written back to the processor.
    box.clear (juce::dontSendNotification);
    box.addItem ("QUORVEN's own", 1);
    box.addItem ("Rulebook", 2);
    for (int i = 0; i < pluginCache.size(); ++i)
        if (filter.isEmpty() || pluginCache[i].name.containsIgnoreCase (filter))
            box.addItem (pluginCache[i].name + "  [" + pluginCache[i].format + "]", i + 3);

    const auto& j = processor.jobs[(size_t) job];
    int id = 2;
    juce::Colour colour = kDim;
    if (j.mode == 1)
        id = 1;
    else if (j.mode == 2)
    {
        colour = tandel::look::mine;
        // The search runs over the whole cache, not just the filtered items, so the Open button
        // stays enabled when the filter hides the chosen plug-in.
        for (int i = 0; i < pluginCache.size(); ++i)
            if (pluginCache[i].id == j.ownId)
            {
                id = i + 3;
                break;
            }
    }
    box.setSelectedId (id, juce::dontSendNotification);
    rackOpenButtons[(size_t) job].setEnabled (id > 2);
    // Comes after the mode's colour because a failed load has to win over the "mine" colour.
    if (processor.rackFailedForJob (job))
        colour = tandel::look::gold.darker (0.6f);
    rackCaptions[(size_t) job].setColour (juce::Label::textColourId, colour);
    refreshRackHeader();
}

void Editor::refreshRackHeader()
{
    // Counts over all jobs, including rows that are not visible; only mode 2, a chosen plug-in,
    // counts as custom.
    int custom = 0;
    for (const auto& j : processor.jobs)
        custom += j.mode == 2 ? 1 : 0;
    const auto text = tandel::editortext::rackHeaderText (rackOpen, custom);
    if (pluginsButton.getButtonText() != text)
        pluginsButton.setButtonText (text);
}

// Ids and modes cross over: id 2 is mode 0 and id 1 is mode 1. With nothing selected the id is 0,
// no branch matches and the processor keeps its choice, though the window still closes and Open is
// disabled.
void Editor::onRackBoxChanged (int job)
{
    if (job < 0 || job >= TandelAudioProcessor::kNumJobs)
        return;
    const int id = rackBoxes[(size_t) job].getSelectedId();
    // Has to come before setPerTrackRack: the new choice can replace the guest, and a guest's
    // editor must be deleted before the guest itself.
    closeHostedWindow (job);
    if (id == 2)
        processor.setPerTrackRack (job, 0, {}, {});
    else if (id == 1)
        processor.setPerTrackRack (job, 1, {}, {});
    else if (id >= 3 && id - 3 < pluginCache.size())
        processor.setPerTrackRack (job, 2, pluginCache[id - 3].id, pluginCache[id - 3].format);
    rackOpenButtons[(size_t) job].setEnabled (id > 2);
    refreshRackHeader();
}

// The window is moved out and its slot emptied before the deletion, so a second call arriving
// meanwhile finds nothing to close. Calling it with no window open is harmless. The job is not
// range-checked here; callers pass a valid one.
void Editor::closeHostedWindow (int job)
{
    auto gone = std::move (jobWindows[(size_t) job]);
    windowInstances[(size_t) job] = nullptr;
    gone.reset();
}

void Editor::openHostedWindow (int job)
{
    if (job < 0 || job >= TandelAudioProcessor::kNumJobs)
        return;
    // Null means there is no guest in this process to show; the status line then gives the reason,
    // with a failed load tested first.
    auto* inst = processor.hostedInstance (job);
    if (inst == nullptr)
    {
        juce::String why;
        if (processor.rackFailedForJob (job))
            why = "that plugin could not load - QUORVEN's own engine is covering this job. Pick another, or re-scan in the app.";
        else if (processor.slots[(size_t) job].hostsOutOfProcess() && processor.slots[(size_t) job].running())
            why = "that plugin runs in the rack host, outside this window - its own window cannot open here.";
        else
            why = "that plugin is still loading... give it a second";
        moveStatus.setText (why, juce::dontSendNotification);
        return;
    }
    // An open window is reused only while it still shows this very instance. If the guest was
    // replaced, the old window is closed below and a new one built.
    if (auto& open = jobWindows[(size_t) job]; open != nullptr && windowInstances[(size_t) job] == inst)
    {
        open->toFront (true);
        return;
    }
    closeHostedWindow (job);
    auto* guestEditor = HostedPluginWindow::editorFor (*inst);
    if (guestEditor == nullptr)
        return;
    auto window = std::make_unique<HostedPluginWindow> (processor.hostedNameForJob (job), guestEditor);
    juce::Component::SafePointer<Editor> safe (this);
    window->onClose = [safe, job]
    {
        // Runs inside the window: it is taken out and deleted last, nothing touched after.
        if (safe != nullptr)
            safe->closeHostedWindow (job);
    };
    jobWindows[(size_t) job] = std::move (window);
    // Kept for comparison: the check above and the timer use it to notice that the job's guest has
    // changed.
    windowInstances[(size_t) job] = inst;
    // The guest's editor belongs to the guest: the window goes before the slot lets it go.
    processor.slots[(size_t) job].onGuestLeaving = [safe, job]
    {
        if (safe != nullptr)
            safe->closeHostedWindow (job);
    };
}

// Two passes: the tooltips of the visible rows first, then the offer rows. This method only reads
// offerRowShown, and a difference from it is what triggers a new layout.
void Editor::refreshOfferRows()
{
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        if (! rackRowVisible (j))
            continue;
        const int s = processor.guestStateFor (j);
        const auto tip = tandel::editortext::rackStatusTip (s, processor.hostedNameForJob (j), processor.slots[(size_t) j].learnProgress.load(),
                                                            processor.guestOfferAnswered (j) && processor.guestAnswerIsQuorven (j));
        if (rackBoxes[(size_t) j].getTooltip() != tip)
            rackBoxes[(size_t) j].setTooltip (tip);
    }
    bool changed = false;
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        const bool pending = processor.guestOfferPending (j), answered = processor.guestOfferAnswered (j);
        const bool belongs = rackOpen && proView && rackRowVisible (j) && (pending || answered);
        // Stands before the skip so that a row which has just stopped belonging also counts as a
        // change and its space is given back.
        changed = changed || belongs != offerRowShown[(size_t) j];
        if (! belongs)
            continue;
        const bool forQuorven = answered && processor.guestAnswerIsQuorven (j);
        const auto text = tandel::editortext::offerText (pending, processor.guestDroveOk (j), processor.guestDroveAsked (j), forQuorven);
        if (offerLabels[(size_t) j].getText() != text)
            offerLabels[(size_t) j].setText (text, juce::dontSendNotification);
        // Gold marks the answer given. While an offer is still pending, both buttons stay dim.
        offerYesButtons[(size_t) j].setColour (juce::TextButton::textColourOffId, answered && forQuorven ? tandel::look::gold : kDim);
        offerNoButtons[(size_t) j].setColour (juce::TextButton::textColourOffId, answered && ! forQuorven ? tandel::look::gold : kDim);
    }
    // One layout after the loop serves however many rows changed, and a tick without changes costs
    // none.
    if (changed)
    {
        applyLayout();
        resized();
        repaint();
    }
}

// Places the rack from y downwards and returns the y where it ended. Each step is cut to the space
// left, so a start above bottom never runs past it. With y 100 and bottom 130 the search strip
// ends at 128, the first row gets 2 pixels and everything after it gets no height.
int Editor::layoutRack (int y, int bottom, int KW)
{
    const auto left = [&] { return juce::jmax (0, bottom - y); };
    const auto take = [&] (int h) { y += juce::jmin (h, left()); };

    // The search box at the right end, then the "nothing scanned" line.
    take (4);
    const int sw = juce::jmin (KW, 280);
    // The inner minimum of 2 keeps the height from going negative when no space is left. With KW
    // 600 the box starts at 342 and ends at 622, the rack's right edge.
    pluginSearch.setBounds (22 + KW - sw, y + 1, sw, juce::jmax (juce::jmin (left(), 22), 2) - 2);
    take (22);
    take (2);
    if (rackHintEmpty.isVisible())
    {
        rackHintEmpty.setBounds (22, y, KW, juce::jmin (left(), 18));
        take (18);
        take (2);
    }
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        if (! rackRowVisible (j))
            continue;
        const int RH = juce::jmin (left(), 22);
        const int cw = juce::jmin (KW, 86);
        rackCaptions[(size_t) j].setBounds (22, y, cw, RH);
        // The dot is a rectangle the editor paints itself, not a child. In a full row it sits 2
        // pixels into its 14-pixel cell and 6 below the row's top.
        rackDots[(size_t) j] = { 22 + cw + (juce::jmin (14, left()) - 9) / 2, y + (RH - 9) / 2, 9, 9 };
        const int right = 22 + KW;
        // The Open cell gives way first when the rack is narrow. With KW 600 the box starts at 126
        // and is 426 wide, and the button runs from 558 to 620.
        const int ow = juce::jmin (juce::jmax (0, right - (22 + cw + 14 + 4)), 66);
        rackOpenButtons[(size_t) j].setBounds (right - ow + 2, y + 1, juce::jmax (0, ow - 4), juce::jmax (0, RH - 2));
        const int bx = 22 + cw + 14 + 4;
        rackBoxes[(size_t) j].setBounds (bx, y + 1, juce::jmax (0, right - ow - 4 - bx), juce::jmax (0, RH - 2));
        rackBoxes[(size_t) j].setTooltip (processor.guestStateWord (j));
        take (RH);
        if (offerRowShown[(size_t) j])
        {
            const int A = juce::jmax (0, KW - 86);
            offerLabels[(size_t) j].setBounds (22 + 86, y, A, juce::jmin (left(), 15));
            take (15);
            const int bh = juce::jmax (0, juce::jmin (left(), 20) - 2);
            // Yes takes half the width up to 160, and No gets the rest after a gap of 6, up to
            // 190. With KW 600, A is 514, so Yes is 158 wide and No 188. The floor of 2 keeps the
            // Yes width from going below zero.
            const int yesCell = juce::jmax (2, juce::jmin (A / 2, 160));
            offerYesButtons[(size_t) j].setBounds (22 + 87, y + 1, yesCell - 2, bh);
            const int noW = juce::jmin (A - yesCell - 6, 190) - 2;
            offerNoButtons[(size_t) j].setBounds (22 + 87 + yesCell + 6, y + 1, noW < 1 ? 0 : noW, bh);
            take (20);
        }
        take (3);
    }
    if (addSlotButton.isVisible())
    {
        addSlotButton.setBounds (22, y, juce::jmin (KW, 150), juce::jmin (left(), 20));
        take (20);
        take (2);
    }
    rackHintLegend.setBounds (22, y, KW, juce::jmin (left(), 16));
    take (16);

    // Passing false raises the components without taking the keyboard focus, so a layout does not
    // interrupt typing in the search box.
    for (juce::Component* c : { (juce::Component*) &pluginSearch, (juce::Component*) &rackHintEmpty, (juce::Component*) &rackHintLegend })
        c->toFront (false);
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        if (! rackRowVisible (j))
            continue;
        for (juce::Component* c : { (juce::Component*) &rackCaptions[(size_t) j], (juce::Component*) &rackOpenButtons[(size_t) j],
                                    (juce::Component*) &rackBoxes[(size_t) j] })
            c->toFront (false);
        // Offer controls are raised only where their row was placed above; both loops must test
        // the same flag.
        if (offerRowShown[(size_t) j])
            for (juce::Component* c : { (juce::Component*) &offerLabels[(size_t) j], (juce::Component*) &offerYesButtons[(size_t) j],
                                        (juce::Component*) &offerNoButtons[(size_t) j] })
                c->toFront (false);
    }
    return y;
}
