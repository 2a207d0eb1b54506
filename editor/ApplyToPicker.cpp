// The "Apply to" picker. Reads the hub's snapshot (under the hub's mutex, inside `snapshot`)
// when it is built and again at Apply; writes the ticked tracks through the editor's own
// processor's applyMySetupTo. No timer.

#include "editor/ApplyToPicker.h"

#include "editor/EditorText.h"
#include "editor/PluginEditor.h"

namespace tandel
{

// Builds one row for each track that passes the filters. rowBoxes and rowIds grow together, so
// index i means the same track in both, and apply depends on that pairing. The size is set last
// because the height is worked out from rows().
ApplyToPicker::ApplyToPicker (TandelAudioProcessorEditor& e) : editor (&e)
{
    addAndMakeVisible (allTracks);
    auto* own = &e.processor.parameters;
    for (const auto& inst : TandelHub::get().snapshot())
    {
        if (inst == nullptr)
            continue;
        auto* tree = inst->params.load();
        if (tree == nullptr || tree == own)
            continue;
        // A tree that has no "mode" parameter stays in the list; only a value above 0.5 drops it.
        if (auto* mode = tree->getRawParameterValue ("mode"); mode != nullptr && mode->load() > 0.5f)
            continue;
        juce::String caption;
        if (auto* other = dynamic_cast<TandelAudioProcessor*> (&tree->processor))
            caption = other->trackName;
        if (caption.isEmpty())
            caption = juce::String (inst->instrument);
        auto* box = rowBoxes.add (new juce::ToggleButton (caption));
        rowIds.add (inst->id);
        list.addAndMakeVisible (box);
    }
    // The false keeps ownership of `list` with this class: it is a member, so the viewport must
    // not delete it.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    applyButton.onClick = [this] { apply(); };
    addAndMakeVisible (applyButton);
    setSize (240, editortext::pickerHeight (rows()));
}

void ApplyToPicker::resized()
{
    // Height is handed out in order of need: tick box, apply button, then the scrolling list. At a
    // height of 116, c is 100, the box takes 26, the gap 4 and the button 28 at y 80, which leaves
    // 42 and, less a gap of 4, a 38 high viewport.
    const int n = rows();
    const int d = juce::jmax (0, getWidth() - 16);
    const int c = juce::jmax (0, getHeight() - 16);
    const int a = juce::jmin (c, 26);
    allTracks.setBounds (8, 8, d, a);
    const int g = juce::jmin (c - a, 4);
    const int rest = c - a - g;
    const int b = juce::jmin (rest, 28);
    applyButton.setBounds (8, 8 + a + g + (rest - b), d, b);
    const int v = juce::jmax (0, (rest - b) - juce::jmin (rest - b, 4));
    viewport.setBounds (8, 8 + a + g, d, v);
    // Rows that overflow the viewport give up 10 pixels of width to the vertical scroll bar.
    const int listWidth = v < n * 26 ? juce::jmax (0, d - 10) : d;
    list.setSize (listWidth, n * 26);
    for (int i = 0; i < n; ++i)
        rowBoxes[i]->setBounds (0, i * 26, listWidth, 24);
}

void ApplyToPicker::apply()
{
    auto* e = editor.getComponent();
    if (e == nullptr)
        return;
    int count = 0;
    if (rows() > 0)
    {
        const auto now = TandelHub::get().snapshot();
        for (int j = 0; j < rows(); ++j)
        {
            if (! allTracks.getToggleState() && ! rowBoxes[j]->getToggleState())
                continue;
            for (const auto& inst : now)
            {
                if (inst == nullptr || inst->id != rowIds[j])
                    continue;
                if (auto* tree = inst->params.load())
                    if (auto* target = dynamic_cast<TandelAudioProcessor*> (&tree->processor))
                    {
                        e->processor.applyMySetupTo (*target);
                        ++count;
                    }
                // The first entry with the row's id settles that row, even if it had no usable
                // processor, so a track is copied to and counted at most once.
                break;
            }
        }
    }
    applyButton.setButtonText (editortext::appliedText (count));
    if (count < 1)
        return;
    // The call-out is looked up when the delay ends, so a picker shown outside one simply stays.
    closeLater.after (900, [this]
    {
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    });
}

} // namespace tandel
