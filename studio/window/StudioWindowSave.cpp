// Keeping the work: Save and Save As, the settle-save after a fresh song's first listen, the
// remembered last session ("last_session.txt"), unsaved work and the quit question, and the
// menu's Undo. Message thread, except the settle-save's write, which runs on a helper thread
// of the window with a snapshot taken here and reaches the desk only through a posted call.
// Reads: the engine's change counter, song folder and routing steps, every processor's touch
// stamp and undo history. Writes: session files (through the engine's sibling writer),
// "last_session.txt" (through a sibling), `sessionFile`, the baseline, `status`.
#include "studio/window/StudioWindow.h"

#include "rules/DataFiles.h"

#include <cstdio>

namespace tandel
{

namespace
{

/** The song's default session file, or "<song folder>.quorven" inside the song folder. */
juce::File defaultSessionFile (const juce::File& songFolder)
{
    auto f = StudioEngine::sessionFileFor (songFolder);
    if (f == juce::File() && songFolder != juce::File())
        f = songFolder.getChildFile (songFolder.getFileName() + ".quorven");
    return f;
}

bool inTemporaryFolder (const juce::String& path)
{
    const auto tmp = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName();
    auto under = [&path] (const juce::String& root)
    {
        return root.isNotEmpty() && (path == root || path.startsWith (root.trimCharactersAtEnd ("/") + "/"));
    };
    return under (tmp) || under ("/private/tmp") || under ("/tmp");
}

} // namespace

juce::int64 StudioWindow::newestTouchStamp() const
{
    juce::int64 newest = 0;
    auto take = [&newest] (const TandelAudioProcessor* p)
    {
        if (p != nullptr)
            newest = std::max (newest, (juce::int64) p->handTouchMs.load());
    };
    for (auto* l : deskLanes)
        take (l->processor.get());
    for (int b : engine.busIds())
        take (engine.busProcs[(size_t) b].get());
    take (engine.master.get());
    return newest;
}

void StudioWindow::takeSavedBaseline()
{
    savedChangeCount = engine.changeCount.load();
    savedTouchStamp = newestTouchStamp();
}

bool StudioWindow::hasUnsavedWork() const
{
    if (deskLanes.empty())
        return false;
    if (engine.changeCount.load() != savedChangeCount)
        return true;
    return newestTouchStamp() > savedTouchStamp;
}

//==============================================================================
bool StudioWindow::saveHere()
{
    if (deskLanes.empty())
        return false;
    if (bounceJob != nullptr || stemsJob != nullptr)
    {
        status.setText ("Saving waits until the bounce is done.", juce::dontSendNotification);
        return false;
    }
    engine.ensureWorkingFolder();
    const auto target = sessionFile != juce::File() ? sessionFile : defaultSessionFile (engine.folder);
    if (target == juce::File())
    {
        status.setText ("Could not write that session file.", juce::dontSendNotification);
        return false;
    }
    // One session writer at a time: a settle-save still writing ends before this one starts,
    // so its older snapshot can never land over this save.
    while (settleSaveRunning != nullptr && settleSaveRunning->load())
        juce::Thread::sleep (2);
    auto xml = engine.snapshotSession();
    juce::String why;
    const bool ok = xml != nullptr && StudioEngine::writeSessionXml (*xml, target, &why);
    xml.reset();
    if (! ok)
    {
        // Why, where the writer knows it: a name too long for the folder, a full disk.
        status.setText ("Could not write that session file" + (why.isNotEmpty() ? ": " + why : juce::String()) + ".",
                        juce::dontSendNotification);
        return false;
    }
    ++sessionWrites;
    sessionFile = target;
    ownSessionFiles.addIfNotAlreadyThere (target);
    rememberLastSession (target);
    takeSavedBaseline();
    status.setText ("Saved " + target.getFileName() + " - your mix is safe.", juce::dontSendNotification);
    return true;
}

void StudioWindow::doSave()
{
    if (deskLanes.empty())
        return;
    if (bounceJob != nullptr || stemsJob != nullptr)
    {
        status.setText ("Saving waits until the bounce is done.", juce::dontSendNotification);
        return;
    }
    engine.ensureWorkingFolder();
    const auto proposal = defaultSessionFile (engine.folder);
    juce::Component::SafePointer<StudioWindow> safe (this);
    launchChooser ({ "Save this session", sessionFile != juce::File() ? sessionFile : proposal, "*.quorven",
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, true },
                   [safe] (const juce::File& picked)
                   {
                       if (safe == nullptr || picked == juce::File())
                           return;
                       const auto f = picked.hasFileExtension (".quorven") ? picked : picked.withFileExtension (".quorven");
                       const auto before = safe->sessionFile;
                       safe->sessionFile = f;
                       if (! safe->saveHere())
                           safe->sessionFile = before;
                   });
}

//==============================================================================
juce::File StudioWindow::lastSessionMarker()
{
    return files::dataFolder().getChildFile ("last_session.txt");
}

void StudioWindow::rememberLastSession (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || inTemporaryFolder (path))
        return;
    files::replaceWithText (lastSessionMarker(), path);
}

juce::File StudioWindow::lastSessionFile() const
{
    std::string text, error;
    if (! files::readRegularFile (lastSessionMarker(), text, error, 64 * 1024))
        return {};
    const auto path = juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
    if (! juce::File::isAbsolutePath (path))
        return {};
    const juce::File f (path);
    return f.existsAsFile() ? f : juce::File();
}

//==============================================================================
void StudioWindow::settleSaveIfReady()
{
    if (! settleSaveArmed)
        return;
    for (auto* l : deskLanes)
        if (l->processor != nullptr && ! l->processor->mapSettled.load())
            return;
    settleSaveArmed = false;
    const auto target = sessionFile != juce::File() ? sessionFile : StudioEngine::sessionFileFor (engine.folder);
    if (target == juce::File())
        return;
    // A saved version the user kept (START FRESH) is theirs: only SAVE replaces it.
    if (target.exists() && ! ownSessionFiles.contains (target))
    {
        status.setText ("Ixo finished listening. Your saved version is still there - SAVE puts this mix in its place.",
                        juce::dontSendNotification);
        return;
    }
    if (bounceJob != nullptr || stemsJob != nullptr)
        return;

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    std::shared_ptr<juce::XmlElement> xml (engine.snapshotSession().release());
    std::fprintf (stderr, "[settle-save] snapshot took %.1f ms on the message thread\n",
                  juce::Time::getMillisecondCounterHiRes() - t0);
    const int n = engine.changeCount.load();
    const auto w = newestTouchStamp();
    const auto songFolder = engine.folder;
    const auto working = StudioEngine::workingFolderFor (songFolder);
    const auto bounces = engine.bouncesFolder();
    const int writesBefore = sessionWrites;
    auto running = std::make_shared<std::atomic<bool>> (true);
    settleSaveRunning = running;
    juce::Component::SafePointer<StudioWindow> safe (this);
    startHelper ([safe, xml, target, songFolder, n, w, working, bounces, running, writesBefore]
    {
        const auto t1 = juce::Time::getMillisecondCounterHiRes();
        if (working != juce::File())
        {
            working.createDirectory();
            bounces.createDirectory();
        }
        const bool ok = xml != nullptr && StudioEngine::writeSessionXml (*xml, target);
        std::fprintf (stderr, "[settle-save] disk half took %.1f ms in the background (ok=%d)\n",
                      juce::Time::getMillisecondCounterHiRes() - t1, ok ? 1 : 0);
        running->store (false);
        juce::MessageManager::callAsync ([safe, ok, target, songFolder, n, w, writesBefore]
        {
            if (safe == nullptr || ! ok || safe->engine.folder != songFolder)
                return;
            safe->ownSessionFiles.addIfNotAlreadyThere (target);
            // A save made after the snapshot holds newer work: the desk keeps its own state.
            if (safe->sessionWrites != writesBefore)
                return;
            safe->sessionFile = target;
            safe->rememberLastSession (target);
            safe->savedChangeCount = n;
            safe->savedTouchStamp = w;
            safe->status.setText ("Ixo finished listening, and saved it. You will not have to wait for that again.",
                                  juce::dontSendNotification);
        });
    });
}

//==============================================================================
bool StudioWindow::confirmCloseAsync (std::function<void()> onDone)
{
    if (askPanel != nullptr)
        return false;
    // A bounce stops first: the question's SAVE must not snapshot processors a job renders.
    if (bounceJob != nullptr || stemsJob != nullptr)
        stopBounceAndWait();
    if (! hasUnsavedWork())
        return false;
    juce::Component::SafePointer<StudioWindow> safe (this);
    ask ("SAVE THIS SESSION?",
         engine.folder.getFileName() + " has changes you have not saved. Save them before closing?",
         { "SAVE", "DON'T SAVE", "CANCEL" },
         [safe, onDone] (int choice)
         {
             if (safe == nullptr)
             {
                 if (onDone)
                     onDone();
                 return;
             }
             if (choice == 2)
                 return;
             if (choice == 1)
             {
                 if (onDone)
                     onDone();
                 return;
             }
             if (safe->saveHere())
             {
                 if (onDone)
                     onDone();
             }
             else
             {
                 safe->status.setText ("Could not write that session file - nothing was closed.", juce::dontSendNotification);
             }
         },
         0, 2);
    return true;
}

void StudioWindow::menuUndo()
{
    const juce::int64 rt = engine.routingSteps.empty() ? 0 : engine.routingSteps.back().takenAtMs;
    auto undoRouting = [this]
    {
        juce::String report;
        engine.undoRouting (report);
        status.setText (report, juce::dontSendNotification);
        lanes.repaint();
        repaint();
    };
    if (doorProc == nullptr)
    {
        if (rt > 0)
            undoRouting();
        else
            status.setText ("There is nothing to take back yet.", juce::dontSendNotification);
        return;
    }
    // The track's newest change: its last committed step, or a change not committed yet.
    juce::int64 pt = doorProc->surfaceChangedMs.load();
    if (! doorProc->undoSteps.empty())
        pt = std::max (pt, (juce::int64) doorProc->undoSteps.back().takenMs);
    if (rt > 0 && rt >= pt)
    {
        undoRouting();
        return;
    }
    doorProc->undoMove();
    status.setText (doorProc->undoNote, juce::dontSendNotification);
    lanes.repaint();
    repaint();
}

} // namespace tandel
