// The track panel's opening and its wiring to the desk: which lane it shows, its bus row
// (routing through the engine, with an undo step) and its chain row (saved chains placed on
// the lane's processor or on every lane of the same instrument). The panel keeps only its
// processor; every callback finds the lane again by that processor, so a lane moved under an
// open panel is still the one its bus and chain commands act on. Message thread.
#include "studio/window/StudioWindow.h"

#include "rules/SavedChains.h"
#include "studio/window/DeskLayout.h"
#include "studio/window/DeskText.h"
#include "studio/window/TrackPanel.h"

namespace tandel
{

int StudioWindow::laneOfProcessor (const TandelAudioProcessor* p) const
{
    if (p == nullptr)
        return -1;
    for (int i = 0; i < laneCount(); ++i)
        if (deskLanes[(size_t) i]->processor.get() == p)
            return i;
    return -1;
}

void StudioWindow::refreshTrackPanelBuses()
{
    if (auto* panel = static_cast<TrackPanel*> (trackPanel.get()))
        panel->refreshBuses();
}

void StudioWindow::openTrackPanel (int laneIndex)
{
    // 1.
    selectProc (laneIndex);
    if (doorProc == nullptr)
        return;
    TandelAudioProcessor* p = doorProc;

    // 2, 3.
    auto* shown = lane (laneIndex);
    const auto name = shown != nullptr && shown->processor.get() == p ? shown->name : juce::String ("MASTER");
    trackPanel.reset();
    auto panel = std::make_unique<TrackPanel> (*p, name);

    // 4.
    juce::Component::SafePointer<StudioWindow> safe (this);
    auto postClose = [safe]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
            {
                safe->trackPanel.reset();
                safe->focusDesk();
            }
        });
    };
    panel->onClose = postClose;
    panel->onFullStrip = [this, postClose]
    {
        selectProc (selectedLane);
        if (doorProc != nullptr)
            openStripDoor();
        postClose();
    };
    panel->listBuses = [this]
    {
        std::vector<std::pair<int, juce::String>> list;
        for (int b : engine.busIds())
        {
            const auto& def = engine.busDefs[(size_t) b];
            list.emplace_back (b, def.exists ? def.name : juce::String ("-"));
        }
        return list;
    };
    panel->busOfTrack = [this, p]
    {
        auto* l = lane (laneOfProcessor (p));
        return l != nullptr ? l->bus.load() : 0;
    };
    panel->onBusChosen = [this, p] (int b)
    {
        const int L = laneOfProcessor (p);
        if (L < 0)
            return;
        juce::String text;
        if (b != 0)
        {
            engine.pushRouting ("that stem's routing");
            engine.setStemBus (L, b);
            const bool known = b > 0 && b < (int) engine.busDefs.size() && engine.busDefs[(size_t) b].exists;
            text = "Goes to " + (known ? engine.busDefs[(size_t) b].name : juce::String ("-")) + ". UNDO takes it back.";
        }
        else if (! engine.takeStemOffBus (L, text))
            text = "Straight to the master.";
        status.setText (text, juce::dontSendNotification);
        lanes.repaint();
    };
    panel->onNewBus = [this, p]
    {
        const int L = laneOfProcessor (p);
        if (L >= 0)
            askForNewBus (L);
    };
    panel->onOpenBus = [this] (int b) { openBusStripDoor (b); };
    if (onPlugins)
    {
        panel->listChains = [] { return chain::names(); };
        panel->trackInstrument = [p] { return juce::String (p->currentInstrument()); };
        panel->placeChain = [this, p] (const juce::String& chainName, bool all) -> juce::String
        {
            chain::Chain saved;
            if (! chain::load (chainName, saved))
                return "Could not read that chain.";
            const int L = laneOfProcessor (p);
            if (L < 0)
                return "That track has gone.";
            juce::StringArray kept;
            if (! all)
            {
                const int n = p->applyChain (saved, false, kept);
                return desktext::chainPlacedText (n, false, 0, {}, kept.size());
            }
            const juce::String instrument (p->currentInstrument());
            int tracks = 0;
            const int n = engine.applyChainToInstrument (saved, instrument, false, tracks, kept);
            return desktext::chainPlacedText (n, true, tracks, instrument, kept.size());
        };
    }

    // 5.
    panel->refreshChains();
    panel->refreshBuses();
    addAndMakeVisible (*panel);
    panel->setBounds (desklayout::trackPanelBounds (getWidth(), getHeight()));
    trackPanel = std::move (panel);
    trackPanel->toFront (true);
    focusDesk();
}

} // namespace tandel
