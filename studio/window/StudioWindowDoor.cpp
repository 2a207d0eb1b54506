// The desk's deeper views of a track: the engine panels (EQ, COMP, SPACE, TOOLS) over the
// desk, the strip door that hosts a processor's own editor over the whole window, and the
// mixer room. Reads the desk's lane table and the engine's master and bus slots; writes
// nothing of a processor (the panels and the hosted editor do that themselves). Every close
// asked for from inside a panel's or editor's own click is posted, holding a SafePointer.
// Message thread.
#include "studio/window/StripDoor.h"

#include "editor/PluginEditor.h"
#include "studio/window/DeskLayout.h"
#include "views/CompPanel.h"
#include "views/EqPanel.h"
#include "views/SpacePanel.h"
#include "views/ToolsPanel.h"

#include <algorithm>

namespace tandel
{

// Text shown as the owner on panels and doors. A negative selectedLane stands for the master; an
// index with no lane behind it falls back to TRACK, so callers get a non-empty title even when the
// lane table is empty.
juce::String StudioWindow::ownerName() const
{
    if (selectedLane < 0)
        return "MASTER";
    if (auto* l = lane (selectedLane))
        return l->name.toUpperCase();
    return "TRACK";
}

bool StudioWindow::deskCovered() const
{
    // The door exists only while it is open, so its pointer is enough. The mixer room is kept
    // after its first use and merely hidden, so its visibility has to be asked as well.
    return stripDoor != nullptr || (mixerRoom != nullptr && mixerRoom->isVisible());
}

//==============================================================================
void StudioWindow::openEngine (int kind)
{
    // 1. The open kind again closes it.
    if (enginePanel != nullptr)
    {
        // The old panel goes before anything else is decided. With kind 1 open, a call with 1 ends
        // here with no panel, while a call with 2 goes on and builds the other one.
        enginePanel.reset();
        if (enginePanelKind == kind)
        {
            enginePanelKind = -1;
            focusDesk();
            return;
        }
    }
    // 2.
    enginePanelKind = -1;
    // Without a door processor the first lane's processor serves, so a panel can open before a
    // track is picked. With no lanes either, nothing opens and enginePanelKind stays at -1.
    TandelAudioProcessor* p = doorProc;
    if (p == nullptr)
        if (auto* first = lane (0))
            p = first->processor.get();
    if (p == nullptr)
        return;

    // 3.
    std::unique_ptr<EnginePanel> panel;
    switch (kind)
    {
        case 0: panel = std::make_unique<EqPanel> (*p); break;
        case 1: panel = std::make_unique<CompPanel> (*p); break;
        case 2: panel = std::make_unique<SpacePanel> (*p); break;
        default: panel = std::make_unique<ToolsPanel> (*p); break;
    }
    juce::Component::SafePointer<StudioWindow> safe (this);
    // 4. The panel calls a copy and touches nothing of itself afterwards: deleting is safe.
    panel->onClose = [safe]
    {
        if (safe == nullptr)
            return;
        safe->enginePanel.reset();
        safe->enginePanelKind = -1;
        safe->focusDesk();
    };
    // 5.
    panel->setOwner (ownerName(), selectedLane < 0);
    // 6. The owner chip rebuilds the panel: posted, so the chip's click ends first.
    if (engine.master != nullptr)
        panel->onOwnerSwitch = [safe] (bool toMaster)
        {
            // Everything the posted call needs is captured by value, because the panel that owns
            // this lambda may be gone by the time it runs. The window itself is checked through
            // the SafePointer.
            juce::MessageManager::callAsync ([safe, toMaster]
            {
                if (safe != nullptr)
                    safe->engineGoMaster (toMaster);
            });
        };
    // 7.
    enginePanelKind = kind;
    panel->setBounds (desklayout::enginePanelBounds (getWidth(), getHeight(), kind));
    addAndMakeVisible (*panel);
    enginePanel = std::move (panel);
    enginePanel->toFront (true);
    focusDesk();
}

void StudioWindow::openMixerRoom()
{
    // Built on first use and kept. BACK hides the room without deleting it, so onBack may act
    // directly inside the room's own click, with no posted call.
    if (mixerRoom == nullptr)
    {
        mixerRoom = std::make_unique<MixerView>();
        juce::Component::SafePointer<StudioWindow> safe (this);
        mixerRoom->onBack = [safe]
        {
            if (safe == nullptr)
                return;
            safe->mixerRoom->setVisible (false);
            safe->grabKeyboardFocus();
        };
        addChildComponent (*mixerRoom);
    }
    mixerRoom->setBounds (getLocalBounds());
    mixerRoom->setVisible (true);
    mixerRoom->toFront (true);
    // JUCE expects a component to be on screen before it takes keyboard focus, hence the isShowing
    // test.
    if (mixerRoom->isShowing())
        mixerRoom->grabKeyboardFocus();
}

//==============================================================================
void StudioWindow::openStripDoor()
{
    if (doorProc == nullptr)
        return;
    // The editor becomes a child of doorHolder but is owned by stripEditor. doorHolder is the
    // window's own member and outlives both door and editor.
    if (stripEditor == nullptr)
    {
        stripEditor.reset (doorProc->createEditorIfNeeded());
        if (stripEditor != nullptr)
            doorHolder.addAndMakeVisible (*stripEditor);
        wireStripEditorHome();
        watchStripEditor();
        // A bus door shows the track's or the master's editor from here on.
        doorBus = 0;
        doorBusProc = nullptr;
    }
    // The static_cast relies on stripDoor being filled from makeDoor, which builds a StripDoor. An
    // open door is kept and just retitled.
    if (auto* door = static_cast<StripDoor*> (stripDoor.get()))
    {
        door->title = ownerName();
        door->repaint();
    }
    else
        stripDoor = makeDoor (ownerName());
    showDoor();
}

std::unique_ptr<juce::Component> StudioWindow::makeDoor (const juce::String& title)
{
    // Builds the frame around doorHolder and adds it to the window. The caller must store the
    // result in stripDoor before calling showDoor, which uses that pointer without a null test.
    auto fresh = std::make_unique<StripDoor> (doorHolder, title);
    // Posted: the door is not deleted inside its own button's click.
    juce::Component::SafePointer<StudioWindow> safe (this);
    fresh->onClose = [safe]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
                safe->closeStripDoor();
        });
    };
    addAndMakeVisible (*fresh);
    return fresh;
}

void StudioWindow::showDoor()
{
    layoutStripDoor();
    stripDoor->toFront (true);
    focusDesk();
    repaint();
}

void StudioWindow::openBusStripDoor (int bus)
{
    // Bus 0 is the master route and has no door here. The index must lie inside both tables, and
    // the slot needs an existing definition as well as a processor.
    if (bus < 1 || bus >= (int) engine.busDefs.size() || bus >= (int) engine.busProcs.size()
        || ! engine.busDefs[(size_t) bus].exists || engine.busProcs[(size_t) bus] == nullptr)
        return;
    // Closing comes first: it removes the previous editor from doorHolder, and it sets doorBus and
    // doorBusProc back to empty, which would wipe the values assigned below if the order were
    // turned round.
    closeStripDoor();
    doorBus = bus;
    auto* p = engine.busProcs[(size_t) bus].get();
    doorBusProc = p;
    stripEditor.reset (p->createEditorIfNeeded());
    if (stripEditor != nullptr)
        doorHolder.addAndMakeVisible (*stripEditor);
    wireStripEditorHome();
    watchStripEditor();
    stripDoor = makeDoor (engine.busDefs[(size_t) bus].name.toUpperCase());
    showDoor();
}

void StudioWindow::closeStripDoor()
{
    // Recorded before the resets, so a call with nothing open, as openBusStripDoor may make,
    // neither moves the focus nor repaints.
    const bool wasOpen = stripDoor != nullptr || stripEditor != nullptr;
    stripDoor.reset();
    stripEditor.reset();
    doorBus = 0;
    doorBusProc = nullptr;
    if (wasOpen)
    {
        focusDesk();
        repaint();
    }
}

void StudioWindow::wireStripEditorHome()
{
    // Gives null both when there is no editor and when the processor made an editor of another
    // type. In either case there is no home button to wire.
    auto* editor = dynamic_cast<TandelAudioProcessorEditor*> (stripEditor.get());
    if (editor == nullptr)
        return;
    juce::Component::SafePointer<StudioWindow> safe (this);
    editor->onHome = [safe]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
                safe->closeStripDoor();
        });
    };
}

void StudioWindow::watchStripEditor()
{
    // Leaves the previous editor before joining the new one. If that editor was already deleted,
    // componentBeingDeleted has set watched to null, so no dead pointer is touched here.
    if (editorSizeWatch.watched != nullptr)
        editorSizeWatch.watched->removeComponentListener (&editorSizeWatch);
    editorSizeWatch.watched = nullptr;
    if (stripEditor == nullptr)
        return;
    juce::Component::SafePointer<StudioWindow> safe (this);
    // Calls fitDoorHolder and not layoutStripDoor, which would force the editor straight back to
    // the size from doorEditorSize and undo the resize being reported.
    editorSizeWatch.onResized = [safe]
    {
        if (safe != nullptr)
            safe->fitDoorHolder();
    };
    editorSizeWatch.watched = stripEditor.get();
    stripEditor->addComponentListener (&editorSizeWatch);
}

void StudioWindow::EditorSizeWatch::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
{
    // Pure moves are ignored because fitDoorHolder itself moves the editor; reacting to that would
    // call it again from within its own work.
    if (wasResized && &c == watched && onResized)
        onResized();
}

void StudioWindow::EditorSizeWatch::componentBeingDeleted (juce::Component& c)
{
    c.removeComponentListener (this);
    if (&c == watched)
        watched = nullptr;
}

void StudioWindow::layoutStripDoor()
{
    auto* door = static_cast<StripDoor*> (stripDoor.get());
    if (door == nullptr)
        return;
    // The door gets its bounds first, since the visible size of its view, read below, depends on
    // them.
    door->setBounds (getLocalBounds());
    if (stripEditor != nullptr)
    {
        const auto size = desklayout::doorEditorSize (door->view.getMaximumVisibleWidth(), door->view.getMaximumVisibleHeight());
        if (stripEditor->getWidth() != size.x || stripEditor->getHeight() != size.y)
            stripEditor->setSize (size.x, size.y);
    }
    // Changing the editor's size already leads here through the size watch. This direct call
    // covers an editor that kept its size and a door without an editor.
    fitDoorHolder();
}

void StudioWindow::fitDoorHolder()
{
    auto* door = static_cast<StripDoor*> (stripDoor.get());
    if (door == nullptr)
        return;
    const int viewW = door->view.getMaximumVisibleWidth(), viewH = door->view.getMaximumVisibleHeight();
    const int ew = stripEditor != nullptr ? stripEditor->getWidth() : 1;
    const int eh = stripEditor != nullptr ? stripEditor->getHeight() : 1;
    // The holder is at least as large as the view, so a small editor can be centred and a large
    // one scrolled. With a view of 1200 x 800 and an editor of 1000 x 900, the holder becomes 1200
    // x 900 and the editor sits at x = 100, y = 0.
    doorHolder.setSize (std::max (viewW, ew), std::max (viewH, eh));
    if (stripEditor != nullptr)
        stripEditor->setTopLeftPosition (std::max (0, (doorHolder.getWidth() - ew) / 2), 0);
}

} // namespace tandel
