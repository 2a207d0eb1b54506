// The track editor's layers: the engine panels it opens over its controls (for its own
// processor only), the host's back step through the layers, the "Apply to" call-out, the
// order of teardown. Message thread only.

#include "editor/PluginEditor.h"

#include "editor/ApplyToPicker.h"
#include "editor/EditorText.h"
#include "look/MetalLnF.h"
#include "views/CompPanel.h"
#include "views/EqPanel.h"
#include "views/SpacePanel.h"
#include "views/ToolsPanel.h"

using Editor = TandelAudioProcessorEditor;

namespace
{
/** Editors alive in the process: the last one gives the framework's default look back. */
int liveEditors = 0;

void markPrimary (juce::Button& b, bool on)
{
    b.getProperties().set ("primary", on);
    b.repaint();
}
} // namespace

void Editor::openEngine (int which)
{
    if (enginePanel != nullptr && openEngineIndex == which)
    {
        closeEngine();
        return;
    }
    closeEngine();
    if (movesPanel != nullptr)
        toggleMovesPanel();

    std::unique_ptr<tandel::EnginePanel> panel;
    switch (which)
    {
        case 0:  panel = std::make_unique<tandel::EqPanel> (processor); break;
        case 1:  panel = std::make_unique<tandel::CompPanel> (processor); break;
        case 2:  panel = std::make_unique<tandel::SpacePanel> (processor); break;
        default: panel = std::make_unique<tandel::ToolsPanel> (processor); break;
    }
    // The panel posts its close when its processor leaves: the editor may be gone by then.
    juce::Component::SafePointer<Editor> safe (this);
    panel->onClose = [safe] { if (safe != nullptr) safe->closeEngine(); };
    openEngineIndex = which;
    enginePanel = std::move (panel);
    addAndMakeVisible (*enginePanel);
    enginePanel->setBounds (engineBounds());
    enginePanel->toFront (true);
    if (which >= 0 && which < (int) engineButtons.size())
        markPrimary (engineButtons[(size_t) which], true);
}

void Editor::closeEngine()
{
    // Taken out first: the panel's own close button runs this inside its click.
    std::unique_ptr<tandel::EnginePanel> gone (std::move (enginePanel));
    gone.reset();
    if (openEngineIndex >= 0 && openEngineIndex < (int) engineButtons.size())
        markPrimary (engineButtons[(size_t) openEngineIndex], false);
    openEngineIndex = -1;
}

bool Editor::hostCloseTopLayer()
{
    if (mixerMode)
    {
        mixerMode = false;
        if (mixerView != nullptr)
            mixerView->setVisible (false);
        mixerButton.setColour (juce::TextButton::textColourOffId, kGold);
        resized();
        return true;
    }
    if (matchPanel != nullptr)
    {
        toggleMatchPanel();
        return true;
    }
    if (coachPanel != nullptr)
    {
        toggleCoachPanel();
        return true;
    }
    if (decidedOverlay != nullptr && decidedOverlay->isVisible())
    {
        if (decidedOverlay->onClose)
            decidedOverlay->onClose();
        else
            decidedOverlay->setVisible (false);
        return true;
    }
    if (ixoOverlay != nullptr && ixoOverlay->isVisible())
    {
        // The close hook, not the overlay's Close: a recording in progress goes on.
        if (ixoOverlay->onClose)
            ixoOverlay->onClose();
        else
            ixoOverlay->setVisible (false);
        return true;
    }
    if (enginePanel != nullptr)
    {
        closeEngine();
        return true;
    }
    return false;
}

void Editor::hostBack()
{
    if (! hostCloseTopLayer() && onHome)
        onHome();
}

void Editor::showDecidedOverlay()
{
    if (decidedOverlay == nullptr)
    {
        decidedOverlay = std::make_unique<tandel::DecidedOverlay>();
        auto* overlay = decidedOverlay.get();
        decidedOverlay->onClose = [overlay] { overlay->setVisible (false); };
        addChildComponent (*decidedOverlay);
    }
    decidedOverlay->setReport (fullReport.isNotEmpty() ? fullReport : juce::String ("Listening... play the song so Ixo can decide, then open this again."));
    decidedOverlay->setBounds (getLocalBounds());
    decidedOverlay->setVisible (true);
    decidedOverlay->toFront (true);
}

void Editor::showApplyToPicker()
{
    auto picker = std::make_unique<tandel::ApplyToPicker> (*this);
    if (picker->rows() > 0)
    {
        // Parented to the editor: a desktop call-out is a window the host's window does not own.
        pickerBox = &juce::CallOutBox::launchAsynchronously (std::move (picker), applyToButton.getBounds(), this);
        return;
    }
    applyToButton.setButtonText ("no other tracks yet");
    applyToCaptionLater.after (1300, [this]
    {
        applyToButton.setButtonText (juce::String (juce::CharPointer_UTF8 ("Apply to  \u25be")));
    });
}

//==============================================================================
// The persona panels' toggles, at their least until those panels exist.

//==============================================================================

void Editor::countEditor (bool born)
{
    if (born)
    {
        ++liveEditors;
        return;
    }
    // A host shuts the framework down when it deletes the last instance: the plug-in's last
    // editor gives the default look back before that. A program that made it the default keeps
    // it until it shuts down itself.
    if (--liveEditors == 0 && ! juce::JUCEApplicationBase::isStandaloneApp())
        tandel::look::MetalLnF::releaseDefault();
}

void Editor::tearDown()
{
    // Nothing of the processor is called from here on; what could still call back into the
    // editor (timers, the hub, a call-out, the panels) is stopped or closed first.
    stopTimer();
    tandel::TandelHub::get().removeLeaveListener (this);
    for (auto& k : knobs)
        k.onDragStart = nullptr;
    for (int j = 0; j < TandelAudioProcessor::kNumJobs; ++j)
    {
        processor.slots[(size_t) j].onGuestLeaving = nullptr;
        closeHostedWindow (j);
    }
    if (songAlert != nullptr)
    {
        songAlert->exitModalState (0);
        songAlert.reset();
    }
    if (auto* box = pickerBox.getComponent())
    {
        box->exitModalState (0);
        removeChildComponent (box);
        box->setVisible (false);
    }
    enginePanel.reset();
    decidedOverlay.reset();
    replySink = nullptr;
    voiceCapture.onNote = nullptr;
    ixoOverlay.reset();
    coachPanel.reset();
    movesPanel.reset();
    matchPanel.reset();
    if (auto* dialog = keepDialog.getComponent())
    {
        // Its answer then comes to no one: the completion checks the editor first.
        dialog->exitModalState (0);
        delete dialog;
    }
    setLookAndFeel (nullptr);
    countEditor (false);
}
