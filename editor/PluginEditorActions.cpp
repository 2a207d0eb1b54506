// The track editor's control actions: the handlers of its boxes, buttons and menus that no
// attachment covers. They act on the editor's own processor (the genre box on the viewed
// track): parameters through setValueNotifyingHost, the role text, the relisten and ear-memory
// operations, undo and redo, the balance request (the processor's flag or the hub's
// generation) and the reference capture. Message thread only. Handlers that act later (a
// delay, a pop-up menu) hold safe pointers to what they touch and do nothing once it is gone.

#include "editor/PluginEditor.h"

#include "editor/EditorText.h"
#include "views/HandWrite.h"

using Editor = TandelAudioProcessorEditor;

namespace
{
/** Sets parameter `id` of `p` to the plain value `plain` as the user's own change (a gesture
    the host records); nothing when the parameter does not exist. */
void setPlain (TandelAudioProcessor& p, const char* id, float plain)
{
    tandel::handwrite::setPlain (p, id, plain);
}

float rawValue (TandelAudioProcessor& p, const char* id)
{
    auto* raw = p.parameters.getRawParameterValue (id);
    return raw != nullptr ? raw->load() : 0.0f;
}
} // namespace

void Editor::installActions()
{
    tempoLabel.onTextChange = [this]
    {
        const double bpm = tandel::editortext::tempoFromText (tempoLabel.getText());
        setPlain (processor, "tempoManual", (float) bpm);
        tempoLabel.setText (juce::String (bpm, 1), juce::dontSendNotification);
    };

    roleBox.onChange = [this]
    {
        static const char* const roles[8] = { "", "lead", "harmony", "support", "foundation", "rhythmic", "textural", "accent" };
        const int id = roleBox.getSelectedId();
        if (id >= 1 && id <= 8)
            processor.userRole = roles[id - 1];
    };

    relistenButton.onClick = [this] { processor.freshListenReset(); };

    bringBackButton.onClick = [this]
    {
        if (processor.useEarMemory())
        {
            resized();
            repaint();
        }
    };

    lockButton.onClick = [this]
    {
        processor.touchUnlocked.store (false);
        setPlain (processor, "mixLock", rawValue (processor, "mixLock") > 0.5f ? 0.0f : 1.0f);
    };

    for (int i = 0; i < 3; ++i)
        groupButtons[(size_t) i].onClick = [this, i] { showGroupMenu (i); };

    for (int k = 0; k < 4; ++k)
        engineButtons[(size_t) k].onClick = [this, k] { openEngine (k); };

    addSlotButton.onClick = [this]
    {
        extraRows = juce::jmin (8, shownExtraRows() + 1);
        resized();
        repaint();
    };

    fxButton.onClick = [this] { showFxMenu(); };
    whatIxoDidButton.onClick = [this] { showDecidedOverlay(); };
    balanceButton.onClick = [this] { pressBalance(); };
    applyToButton.onClick = [this] { showApplyToPicker(); };

    undoButton.onClick = [this]
    {
        processor.undoMove();
        moveStatus.setText (processor.undoNote, juce::dontSendNotification);
    };
    redoButton.onClick = [this]
    {
        processor.redoMove();
        moveStatus.setText (processor.undoNote, juce::dontSendNotification);
    };

    // The plug-in rack: the section, the search, each job's box, "Open" and offer answers.
    pluginsButton.onClick = [this]
    {
        rackOpen = ! rackOpen;
        if (rackOpen)
        {
            loadPluginCache();
            for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
                fillRackBox (j, pluginSearch.getText());
            rackHintEmpty.setText (pluginCache.isEmpty() ? "no plugins scanned yet - open the QUORVEN app, go to Use my effects, press Scan" : "",
                                   juce::dontSendNotification);
        }
        refreshRackHeader();
        applyLayout();
    };
    pluginSearch.onTextChange = [this]
    {
        for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
            fillRackBox (j, pluginSearch.getText());
    };
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        rackBoxes[(size_t) j].onChange = [this, j] { onRackBoxChanged (j); };
        rackOpenButtons[(size_t) j].onClick = [this, j] { openHostedWindow (j); };
        offerYesButtons[(size_t) j].onClick = [this, j] { processor.answerGuestOffer (j, true); refreshOfferRows(); };
        offerNoButtons[(size_t) j].onClick = [this, j] { processor.answerGuestOffer (j, false); refreshOfferRows(); };
    }
    loadPluginCache();
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
        fillRackBox (j, {});

    speakButton.onClick = [this] { pressSpeakButton(); };
    micOrb.onClick = [this] { pressMicOrb(); };
    movesButton.onClick = [this] { toggleMovesPanel(); };
    coachButton.onClick = [this] { toggleCoachPanel(); };
    matchButton.onClick = [this] { toggleMatchPanel(); };
    keepButton.onClick = [this]
    {
        if (pendingRefBook.isNotEmpty())
            showRefSaveDialog (pendingRefBook);
    };
    dismissButton.onClick = [this]
    {
        pendingRefBook.clear();
        keepButton.setVisible (false);
        dismissButton.setVisible (false);
        sayMatchStatus ("dropped - press Match to try another song");
    };
}

void Editor::showGroupMenu (int group)
{
    // The switches are captured now: the timer may rebuild the groups while the menu is open,
    // and an index into the rebuilt group would flip another switch.
    const auto& switchesNow = toolGroups[(size_t) group];
    std::vector<juce::Component::SafePointer<juce::Button>> items;
    juce::PopupMenu menu;
    for (int k = 0; k < switchesNow.size(); ++k)
    {
        menu.addItem (k + 1, switchesNow[k]->getButtonText(), true, switchesNow[k]->getToggleState());
        items.emplace_back (switchesNow[k]);
    }
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&groupButtons[(size_t) group]),
                        [items] (int r)
                        {
                            if (r < 1 || r > (int) items.size())
                                return;
                            if (auto* b = items[(size_t) r - 1].getComponent())
                                b->setToggleState (! b->getToggleState(), juce::sendNotification);
                        });
}

void Editor::showFxMenu()
{
    struct Item
    {
        const char* text;
        const char* id;
    };
    static const Item items[5] = { { "Chorus on backing vocals", "fxChorusOn" },
                                   { "Vocal delay throw (phrase endings)", "fxThrowOn" },
                                   { "Reverb bloom in sparse sections", "fxBloomOn" },
                                   { "Telephone voice", "fxFutz" },
                                   { "Megaphone voice", "fxFutzMega" } };
    juce::PopupMenu menu;
    std::array<bool, 5> tickedWhenBuilt {};
    for (int i = 0; i < 5; ++i)
    {
        if (i == 3)
            menu.addSeparator();
        tickedWhenBuilt[(size_t) i] = rawValue (processor, items[i].id) > 0.5f;
        menu.addItem (i + 1, items[i].text, true, tickedWhenBuilt[(size_t) i]);
    }
    juce::Component::SafePointer<Editor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fxButton), [safe, tickedWhenBuilt] (int r)
    {
        if (safe == nullptr || r < 1 || r > 5)
            return;
        setPlain (safe->processor, items[r - 1].id, tickedWhenBuilt[(size_t) r - 1] ? 0.0f : 1.0f);
    });
}

void Editor::pressBalance()
{
    if (processor.mapSettled.load())
        tandel::TandelHub::get().balanceGeneration.fetch_add (1);
    else
        processor.balanceAfterListen.store (true);
    balanceButton.setButtonText (juce::String (juce::CharPointer_UTF8 (processor.balanceAfterListen.load() ? "After the listen \u2713"
                                                                                                           : "Balanced \u2713")));
    balanceCaptionLater.after (2200, [this] { balanceButton.setButtonText ("Balance session"); });
}
