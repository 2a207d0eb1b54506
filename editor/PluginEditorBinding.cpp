// The track editor's bindings: every parameter-bound control to the viewed tree (attachAll),
// the viewed track (switchTrack and the hub's leave call), the knobs' grab hooks and the
// engineer picker. Reads the hub's snapshot and the own processor's engineer list; writes
// the grabbed processor's hand flags (handGrab), the own processor's engineerChosenHere and
// "followGlobal". Message thread (or a host thread holding the message-manager lock, in the
// leave call).

#include "editor/PluginEditor.h"
#include "views/HandWrite.h"

using Editor = TandelAudioProcessorEditor;
using Apvts = juce::AudioProcessorValueTreeState;

void Editor::attachAll (Apvts& tree)
{
    for (auto& k : knobs)
        k.onValueChange = nullptr;
    for (auto& a : knobAttachments)
        a.reset();
    for (int i = 0; i < numKnobs; ++i)
        knobAttachments[(size_t) i] = std::make_unique<Apvts::SliderAttachment> (tree, knobIds[(size_t) i], knobs[(size_t) i]);

    for (int i = 0; i < (int) kButtonIds.size(); ++i)
    {
        boundButton (i).onClick = nullptr;
        buttonAttachments[(size_t) i].reset();
    }
    for (int i = 0; i < (int) kButtonIds.size(); ++i)
        buttonAttachments[(size_t) i] = std::make_unique<Apvts::ButtonAttachment> (tree, kButtonIds[(size_t) i], boundButton (i));

    for (auto& a : boxAttachments)
        a.reset();
    busAttachment.reset();
    boxAttachments[0] = std::make_unique<Apvts::ComboBoxAttachment> (tree, "mode", modeBox);
    boxAttachments[1] = std::make_unique<Apvts::ComboBoxAttachment> (tree, "key", keyBox);
    boxAttachments[2] = std::make_unique<Apvts::ComboBoxAttachment> (tree, "tempoSrc", tempoSrcBox);
    boxAttachments[3] = std::make_unique<Apvts::ComboBoxAttachment> (tree, "situation", situationBox);
    busAttachment = std::make_unique<Apvts::ComboBoxAttachment> (tree, "busMode", busBox);

    if (auto* genre = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter ("genre")))
        genreBox.setSelectedId (genre->getIndex() + 1, juce::dontSendNotification);
}

void Editor::installDragHooks (int instanceId)
{
    // The 15 knobs that claim a dial; Pitch, Clean and Tune claim nothing.
    static const Knob grabbing[15] = { knWidth, knBright, knDepth, knPunch, knWarmth, knVocal, knPan, knVerb,
                                       knDelay, knVolume, knDeEss, knDoubler, knGate, knTransient, knRider };
    for (auto& k : knobs)
        k.onDragStart = nullptr;
    for (Knob k : grabbing)
    {
        const char* id = knobIds[(size_t) k];
        if (instanceId < 0)
        {
            knobs[(size_t) k].onDragStart = [this, id] { processor.handGrab (id); };
            continue;
        }
        // Another track's processor is found again at each grab: it may have left since.
        knobs[(size_t) k].onDragStart = [instanceId, id]
        {
            for (const auto& inst : tandel::TandelHub::get().snapshot())
            {
                if (inst == nullptr || inst->id != instanceId)
                    continue;
                if (auto* tree = inst->params.load())
                    if (auto* owner = dynamic_cast<TandelAudioProcessor*> (&tree->processor))
                        owner->handGrab (id);
                return;
            }
        };
    }
}

void Editor::switchTrack (int instanceId)
{
    if (instanceId < 0)
        instanceId = -1;
    if (instanceId == viewedId)
        return;
    // A moves panel drives the track it was opened for: it closes when the view moves on.
    if (movesPanel != nullptr)
        toggleMovesPanel();
    viewedId = instanceId;

    Apvts* found = nullptr;
    std::string instrument;
    if (instanceId >= 0)
    {
        for (const auto& inst : tandel::TandelHub::get().snapshot())
        {
            if (inst == nullptr || inst->id != instanceId)
                continue;
            if (auto* tree = inst->params.load())
            {
                found = tree;
                instrument = inst->instrument;
                break;
            }
        }
    }
    // The own processor's tree never counts as another track.
    if (found == &processor.parameters)
        found = nullptr;

    if (found == nullptr)
    {
        viewedId = -1;
        viewedTree = nullptr;
        viewedInstrument.clear();
        attachAll (processor.parameters);
        installDragHooks (-1);
    }
    else
    {
        viewedInstrument = instrument;
        viewedTree = found;
        for (auto& k : knobs)
            k.onDragStart = nullptr;
        if (dynamic_cast<TandelAudioProcessor*> (&found->processor) != nullptr)
            installDragHooks (instanceId);
        attachAll (*found);
    }
    applyLayout();
    resized();
    repaint();
}

void Editor::instanceLeaving (std::int32_t id)
{
    // Called before the leaving processor's parameters are destroyed: every attachment to
    // them is taken down here, while removing its listener is still safe.
    if (id != viewedId)
        return;
    switchTrack (-1);
    viewingBox.setSelectedId (1, juce::dontSendNotification);
}

//==============================================================================
// Engineer picker

void Editor::rebuildEngineerPicker()
{
    engineerBox.clear (juce::dontSendNotification);
    engineerIds = TandelAudioProcessor::availableStyles();
    engineerIds.removeString ("blank");
    for (int k = 0; k < engineerIds.size(); ++k)
        engineerBox.addItem (TandelAudioProcessor::engineerDisplayName (engineerIds[k]), k + 1);
    engineerBox.setTextWhenNothingSelected ("Pick an engineer");
    const int current = engineerIds.indexOf (processor.styleId);
    if (processor.followingProject() && ! viewedOnMaster() && ! engineerIds.isEmpty() && current >= 0)
        engineerBox.changeItemText (current + 1, TandelAudioProcessor::engineerDisplayName (processor.styleId) + "  (project)");
    engineerBox.setSelectedId (current >= 0 ? current + 1 : 0, juce::dontSendNotification);
    engineerBox.onChange = [this]
    {
        const int k = engineerBox.getSelectedItemIndex();
        if (k < 0 || k >= engineerIds.size())
            return;
        processor.engineerChosenHere = true;
        if (! viewedOnMaster() && processor.followingProject())
            if (auto* follow = processor.parameters.getParameter ("followGlobal"))
                tandel::handwrite::setParameter (*follow, 0.0f);
        processor.applyEngineerKeepSong (engineerIds[k]);
        tandel::handwrite::stampTouch (processor);
    };
}
