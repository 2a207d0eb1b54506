// The desk's bus commands: the grouping offer after a song is heard, the BUSES chip's menu
// (group, ungroup everything, remove one bus, undo the last routing change) and the NEW BUS
// alert for one track. Reads and writes the engine's routing (Parts of the engine own the
// sentences they report); every command ends in the status line and refreshes an open track
// panel's bus row. A bus door whose processor a routing change may destroy is closed before
// the change. Questions go through the desk's question panel; answers reach the window only
// through a SafePointer. Message thread.
#include "studio/window/StudioWindow.h"

#include "studio/window/DeskText.h"

namespace tandel
{

// Does nothing when `doorBus` is 0 or below, so a door that shows no bus stays open. Callers run
// it before the engine call, because afterwards the processor behind the editor may already be
// gone.
void StudioWindow::closeBusDoorForRouting()
{
    // Ungrouping, removing a bus and undoing a routing step may destroy bus processors; an
    // editor must never outlive the processor it shows.
    if (doorBus > 0)
        closeStripDoor();
}

// Works as a chain of early exits: no stems, offer already made, stems already on buses, too few
// recognised stems, no family worth grouping. Only a desk that passes them all gets the question.
// `fromUser` decides whether an exit explains itself in the status line or stays silent.
void StudioWindow::offerAutoBuses (bool fromUser)
{
    if (laneCount() == 0)
    {
        if (fromUser)
            status.setText ("Load a song first - there is nothing to group yet.", juce::dontSendNotification);
        return;
    }
    // The desk offers once per song by itself; "autoBuses" = "yes" groups without asking.
    if (! fromUser)
    {
        if (busOfferMade)
            return;
        // Set before the preference is read, so the automatic path counts as this song's offer
        // too. An empty desk returned earlier and has not used its offer up.
        busOfferMade = true;
        if ((pref ? pref ("autoBuses") : juce::String()) == "yes")
        {
            doAutoBuses (false);
            return;
        }
    }
    else
        busOfferMade = true;

    juce::Component::SafePointer<StudioWindow> safe (this);
    const juce::String leftAlone ("Left as it is. Your buses are untouched.");
    // Stems already on buses: only the user's own ask offers to regroup them.
    int onBus = 0;
    // Bus 0 means straight to the master, so only values above 0 count as grouped.
    for (auto* l : deskLanes)
        onBus += l->bus.load() > 0 ? 1 : 0;
    if (onBus > 0)
    {
        // One stem on a bus is enough to keep the unprompted offer quiet; existing routing is
        // never questioned unless the user asked.
        if (! fromUser)
            return;
        ask ("THESE ARE ALREADY GROUPED",
             juce::String (onBus) + " of your " + juce::String (laneCount())
                 + " stems are already on buses. Doing it again puts every stem back on the bus Ixo picks, which "
                   "undoes any routing you changed by hand.",
             { "REGROUP THEM ANYWAY", "LEAVE IT AS IT IS" },
             [safe, leftAlone] (int answer)
             {
                 if (safe == nullptr)
                     return;
                 // Only the first button regroups. Every other answer, whatever its number, leaves
                 // the routing alone.
                 if (answer == 0)
                     safe->doAutoBuses (true);
                 else
                     safe->status.setText (leftAlone, juce::dontSendNotification);
             },
             0, 1);
        return;
    }
    // The families of the stems still going straight to the master, the lead vocal and the
    // bass left out.
    std::array<int, 4> families {};
    // Changes the wording of the question only. An unfinished map on any stem, grouped or not,
    // adds the warning but does not hold the offer back.
    bool unsettled = false;
    for (int i = 0; i < laneCount(); ++i)
    {
        auto* l = lane (i);
        if (l->processor != nullptr && ! l->processor->mapSettled.load())
            unsettled = true;
        if (l->bus.load() != 0 || engine.neverAutoBus (i))
            continue;
        // Families 1 to 4 land in slots 0 to 3, so family 3 raises `families[2]`. Any other value
        // is left uncounted, which also keeps the index inside the array.
        const int f = engine.familyOfStem (i);
        if (f >= 1 && f <= 4)
            ++families[(size_t) f - 1];
    }
    // Counts recognised stems over all families together. Two stems of different families give {1,
    // 1, 0, 0}, a total of 2, and pass here; whether they make a group is left to the offer list
    // below.
    if (families[0] + families[1] + families[2] + families[3] < 2)
    {
        if (fromUser)
            status.setText ("Nothing to group - Ixo cannot tell these stems apart yet. Press Play for a while and try again.",
                            juce::dontSendNotification);
        return;
    }
    const auto list = desktext::groupOfferList (families);
    if (list.isEmpty())
    {
        if (fromUser)
            status.setText ("Every family here has only one stem, so a bus would add nothing.", juce::dontSendNotification);
        return;
    }
    auto body = "Ixo can put " + list.joinIntoString (", ")
                + " onto their own buses, so each family is squeezed together as one. The lead vocal and the bass are "
                  "kept off a bus on purpose. Nothing is deleted and you can change any of it after.";
    if (unsettled)
        body << "  Ixo has not heard the whole song yet, so these families are read off the file names and some stems "
                "will be missed. Playing it through first gets them all.";
    // The third button exists only on the unprompted offer, so answer 2 can come only from there.
    juce::StringArray buttons { "YES, GROUP THEM", "NO" };
    if (! fromUser)
        buttons.add ("ALWAYS DO THIS");
    ask ("GROUP THEM FOR YOU?", body, buttons,
         [safe] (int answer)
         {
             if (safe == nullptr)
                 return;
             // No regrouping is requested, since this question is reached only when no stem was
             // found on a bus.
             if (answer == 0)
                 safe->doAutoBuses (false);
             else if (answer == 2)
             {
                 // `setPref` may be unset. The grouping below still runs then, but the choice is
                 // not remembered.
                 if (safe->setPref)
                     safe->setPref ("autoBuses", "yes");
                 safe->doAutoBuses (false);
             }
             else
                 safe->status.setText ("Left alone on this song. The AUTO BUS button asks again whenever you want, and a "
                                       "new song asks on its way in.",
                                       juce::dontSendNotification);
         },
         0, 1);
}

// Shared end of every grouping path. The engine fills `report` and returns a number; above 0 it
// earns the reminder to save, and an audit sentence follows when there is one.
void StudioWindow::doAutoBuses (bool regroup)
{
    // Has to come before the engine call, as regrouping takes stems off buses whose door may be
    // open.
    if (regroup)
        closeBusDoorForRouting();
    juce::String report;
    const int n = engine.autoGroupIntoBuses (report, regroup);
    refreshTrackPanelBuses();
    auto text = report;
    if (n > 0)
        text << "  Save the session to keep it.";
    if (engine.audited && engine.auditReport.isNotEmpty())
        text << "  " << engine.auditReport;
    status.setText (text, juce::dontSendNotification);
    lanes.repaint();
    repaint();
}

void StudioWindow::showBusesMenu()
{
    if (laneCount() == 0)
    {
        status.setText ("Load a song first - there is nothing to group yet.", juce::dontSendNotification);
        return;
    }
    int onBus = 0;
    for (auto* l : deskLanes)
        onBus += l->bus.load() > 0 ? 1 : 0;
    const auto ids = engine.busIds();
    juce::PopupMenu menu;
    menu.addSectionHeader (juce::String (onBus) + " of " + juce::String (laneCount()) + " stems are on a bus");
    menu.addItem (1, "Group them for me...");
    menu.addSeparator();
    // Enabled by either condition, so buses that no longer hold any stem can still be cleared
    // away.
    menu.addItem (2, "Take EVERY stem off its bus", ! ids.empty() || onBus > 0);
    if (! ids.empty())
    {
        juce::PopupMenu removeOne;
        for (int b : ids)
        {
            const auto& def = engine.busDefs[(size_t) b];
            // The offset keeps bus ids apart from the fixed items 1 to 3: bus 2 becomes item 102,
            // and the handler subtracts 100 to get 2 back.
            removeOne.addItem (b + 100, "Remove the " + (def.exists ? def.name.toLowerCase() : juce::String ("-")));
        }
        menu.addSubMenu ("Remove one bus (its stems go straight to the master)", removeOne);
    }
    menu.addSeparator();
    menu.addItem (3, "Undo the last routing change", ! engine.routingSteps.empty());
    juce::Component::SafePointer<StudioWindow> safe (this);
    // Returns at once; the choice arrives later, when the window may be gone. Closing the menu
    // without choosing gives 0, which matches no branch.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&busesChip), [safe] (int r)
    {
        if (safe == nullptr)
            return;
        if (r == 1)
            safe->offerAutoBuses (true);
        else if (r == 2)
            safe->askUngroupAll();
        else if (r == 3)
            safe->undoRoutingStep();
        else if (r >= 100)
            safe->removeOneBus (r - 100);
    });
}

void StudioWindow::askUngroupAll()
{
    juce::Component::SafePointer<StudioWindow> safe (this);
    ask ("TAKE EVERY STEM OFF ITS BUS?",
         "Every stem goes straight to the master and the group desks are removed. Nothing is deleted and UNDO puts it "
         "all back.",
         { "YES, UNGROUP EVERYTHING", "LEAVE IT" },
         [safe] (int answer)
         {
             if (safe == nullptr)
                 return;
             if (answer != 0)
             {
                 safe->status.setText ("Left as it is. Your buses are untouched.", juce::dontSendNotification);
                 return;
             }
             // Done only after the yes, so declining leaves an open bus door as it was.
             safe->closeBusDoorForRouting();
             juce::String report;
             safe->engine.ungroupAll (report);
             safe->refreshTrackPanelBuses();
             safe->status.setText (report, juce::dontSendNotification);
             safe->lanes.repaint();
             safe->repaint();
         },
         0, 1);
}

void StudioWindow::undoRoutingStep()
{
    closeBusDoorForRouting();
    juce::String report;
    // The panel's bus row is refreshed only when a step was really undone, while the report is
    // shown either way.
    if (engine.undoRouting (report))
        refreshTrackPanelBuses();
    status.setText (report, juce::dontSendNotification);
    lanes.repaint();
    repaint();
}

void StudioWindow::removeOneBus (int bus)
{
    closeBusDoorForRouting();
    juce::String report;
    engine.removeBusKeepStems (bus, report);
    refreshTrackPanelBuses();
    status.setText (report, juce::dontSendNotification);
    lanes.repaint();
    repaint();
}

// Opens the alert and returns; the bus is made in the modal callback. `stem` is captured by index
// and used only once the user has confirmed.
void StudioWindow::askForNewBus (int stem)
{
    auto alert = std::make_unique<juce::AlertWindow> ("NEW BUS",
                                                      "Name it, and say what it is mostly made of. Ixo glues each kind its own way.",
                                                      juce::MessageBoxIconType::NoIcon);
    alert->addTextEditor ("name", "My bus", "NAME");
    alert->addComboBox ("glue", { "Drums", "Vocals", "Percussion", "Instruments" }, "MOSTLY");
    // Preselects "Instruments", the same kind the callback falls back to when the box cannot be
    // found.
    if (auto* glue = alert->getComboBoxComponent ("glue"))
        glue->setSelectedItemIndex (3, juce::dontSendNotification);
    alert->addButton ("MAKE IT", 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton ("CANCEL", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The window owns the alert from here on, and storing a new one destroys any earlier one.
    newBusAlert = std::move (alert);
    juce::Component::SafePointer<StudioWindow> safe (this);
    // The final `false` tells the framework not to delete the alert on dismissal, because
    // `newBusAlert` owns it and a second delete would follow.
    newBusAlert->enterModalState (true, juce::ModalCallbackFunction::create ([safe, stem] (int result)
    {
        if (safe == nullptr || safe->newBusAlert == nullptr)
            return;
        auto* shown = safe->newBusAlert.get();
        const auto typed = shown->getTextEditorContents ("name");
        // Turns the zero-based row into a kind from 1: "Drums" is row 0 and gives 1, "Instruments"
        // is row 3 and gives 4.
        const int glue = shown->getComboBoxComponent ("glue") != nullptr
                             ? shown->getComboBoxComponent ("glue")->getSelectedItemIndex() + 1
                             : 4;
        // The alert is deleted once its own callback has returned, whatever the answer.
        juce::MessageManager::callAsync ([safe, shown]
        {
            // Comparing the pointer spares a newer alert that replaced this one before the queued
            // call ran.
            if (safe != nullptr && safe->newBusAlert.get() == shown)
                safe->newBusAlert.reset();
        });
        // Cancel and Escape give 0 and end here; the deletion is already queued by then.
        if (result != 1)
            return;
        auto& e = safe->engine;
        const int b = e.createBus (desktext::cleanBusName (typed), glue);
        // Usable bus ids start at 1, so anything lower means none was made and the stem keeps its
        // routing.
        if (b < 1)
        {
            safe->status.setText ("Could not make that bus.", juce::dontSendNotification);
            return;
        }
        e.setStemBus (stem, b);
        safe->refreshTrackPanelBuses();
        // The range test must come first, since it guards the index into `busDefs`.
        const bool known = b < (int) e.busDefs.size() && e.busDefs[(size_t) b].exists;
        safe->status.setText ("Made " + (known ? e.busDefs[(size_t) b].name : juce::String ("-"))
                                  + ", and put this track in it.",
                              juce::dontSendNotification);
        safe->repaint();
    }), false);
}

} // namespace tandel
