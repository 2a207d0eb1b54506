// The desk's way in: the loading veil, the question panel, a stems folder opened fresh or
// through its saved version, a session file opened, the file pickers of LOAD and OPEN, the
// "CARRY ON?" offer. Everything runs on the message thread except a folder's pre-read, which
// runs on a helper thread of the window and reaches the desk only through a posted call.
// Reads: the engine's lanes and change counter, each processor's settled flag and touch stamp.
// Writes: the engine (load, prepare, engineer), `sessionFile`, the baseline, `status`, the
// panels over the desk (closed on every open). Timers: `delayedOpen` (the 150 ms opens).
#include "studio/window/AskPanel.h"
#include "studio/window/LoadingVeil.h"

#include <cstdio>
#include <cstdlib>

namespace tandel
{

namespace
{

/** The song's name of a session kept in its working folder: the folder's name without its
    " - QUORVEN"; when nothing is left, `fallback`. */
juce::String songNameOf (const juce::File& session, const juce::String& fallback)
{
    auto name = session.getParentDirectory().getFileName();
    // The suffix is ten characters long, so "Blue Night - QUORVEN" gives "Blue Night". A folder
    // named by the suffix alone leaves an empty string and the fallback is used.
    if (name.endsWith (" - QUORVEN"))
        name = name.dropLastCharacters (10);
    return name.isNotEmpty() ? name : fallback;
}

/** Prints one step of an open when TANDEL_TRACE is set. */
struct OpenTrace
{
    const bool on = std::getenv ("TANDEL_TRACE") != nullptr;
    double t = juce::Time::getMillisecondCounterHiRes();

    void step (const char* name)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (on)
        {
            std::printf ("   OPEN %-22s %6.0f ms\n", name, now - t);
            std::fflush (stdout);
        }
        // The clock restarts at each step, so a printed figure is the time since the step before,
        // not since the open began.
        t = now;
    }
};

} // namespace

//==============================================================================
void StudioWindow::launchChooser (const ChooserAsk& a, std::function<void (const juce::File&)> picked)
{
    // When chooserSeam is set it takes the whole request and no dialog is created. It then has the
    // duty of calling picked.
    if (chooserSeam)
    {
        chooserSeam (a, std::move (picked));
        return;
    }
    // Held in a member because a FileChooser has to stay alive until its asynchronous dialog has
    // finished.
    chooser = std::make_unique<juce::FileChooser> (a.title, a.start, a.patterns, true, false, this);
    juce::Component::SafePointer<StudioWindow> safe (this);
    chooser->launchAsync (a.flags | (a.warnOverwrite ? juce::FileBrowserComponent::warnAboutOverwriting : 0),
                          [safe, picked] (const juce::FileChooser& fc)
    {
        // A cancelled dialog also arrives here, with an empty File. The callbacks passed in test
        // for that themselves.
        if (safe != nullptr)
            picked (fc.getResult());
    });
}

void StudioWindow::startHelper (std::function<void()> work)
{
    // Finished threads are collected whenever a new one starts, so the list does not grow with
    // every folder opened.
    reapHelpers();
    Helper h;
    // The flag is shared because the Helper is moved into the vector while the thread keeps its
    // own reference. Storing true is the thread's last act, which tells reapHelpers that a join
    // will hardly wait.
    h.done = std::make_shared<std::atomic<bool>> (false);
    h.thread = std::thread ([work = std::move (work), done = h.done]
    {
        work();
        done->store (true);
    });
    helpers.push_back (std::move (h));
}

void StudioWindow::reapHelpers()
{
    for (auto it = helpers.begin(); it != helpers.end();)
    {
        if (it->done->load())
        {
            // A std::thread must be joined before it is destroyed, otherwise the program
            // terminates. Unfinished helpers are passed over, so the message thread does not block
            // on a folder still being read.
            it->thread.join();
            it = helpers.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

//==============================================================================
void StudioWindow::raiseVeil (const juce::String& message)
{
    veil = std::make_unique<LoadingVeil> (message);
    addAndMakeVisible (*veil);
    veil->setBounds (getLocalBounds());
    // Brought to the front without taking keyboard focus. The veil is painted when the message
    // loop next runs, so a caller that starts a long load at once would block before it appears.
    veil->toFront (false);
    veil->repaint();
}

void StudioWindow::dropVeil()
{
    veil.reset();
    repaint();
}

void StudioWindow::loadSongFolderVeiled (juce::File folder)
{
    // Refused while a bounce or stems job exists. The same test is repeated in loadSongFolder,
    // because such a job may start while the helper is still reading.
    if (! folder.isDirectory() || bounceJob != nullptr || stemsJob != nullptr)
        return;
    raiseVeil ("Bringing your stems into the studio...");
    juce::Component::SafePointer<StudioWindow> safe (this);
    startHelper ([safe, folder]
    {
        // The map sits behind a shared_ptr so that the posted lambda, which must be copyable,
        // carries a pointer and not a copy of the whole result.
        auto prints = std::make_shared<std::map<juce::String, StudioEngine::StemPrewarm>> (StudioEngine::prewarmFolder (folder));
        juce::MessageManager::callAsync ([safe, folder, prints]
        {
            if (safe == nullptr)
                return;
            // Handed to the engine before the load begins, so the prints are in place when
            // loadFolder runs. This happens on the message thread, where the window's existence
            // can be tested reliably.
            safe->engine.printCache = std::move (*prints);
            // False means no open was started, so the veil raised above must come down here. An
            // open that failed has dropped it already, and dropping it twice does no harm.
            if (! safe->loadSongFolder (folder))
                safe->dropVeil();
        });
    });
}

bool StudioWindow::loadSongFolder (juce::File folder)
{
    if (! folder.isDirectory() || bounceJob != nullptr || stemsJob != nullptr)
        return false;
    playing.store (false);
    playButton.setButtonText ("PLAY");
    syncPlayGlyph();
    return openFolder (folder);
}

void StudioWindow::dropQuestion()
{
    // The stored answer is thrown away without being run. A choice already posted by the old panel
    // finds its SafePointer empty and does nothing.
    askPanel.reset();
    askAnswer = nullptr;
    askEscapeChoice = -1;
}

bool StudioWindow::openFolder (const juce::File& folder)
{
    // Returns true when a question was put up as well as when the stems were loaded, so true means
    // the open is in hand, not that it is finished.
    sessionFile = juce::File();
    dropQuestion();
    const auto saved = savedVersionFor (folder);
    if (saved == juce::File())
        return openFolderFresh (folder);

    const auto name = songNameOf (saved, saved.getFileNameWithoutExtension());
    juce::Component::SafePointer<StudioWindow> safe (this);
    ask ("THERE IS A SAVED VERSION OF THIS SONG",
         "You worked on " + name + " before and saved it, with your mutes, levels and groups. Open that saved version, "
         "or start fresh from the stem files as they are on disk?",
         { "OPEN THE SAVED ONE", "START FRESH" },
         [safe, folder, saved] (int choice)
         {
             if (safe == nullptr)
                 return;
             // START FRESH keeps the saved version as the user's: only their SAVE replaces it.
             if (choice != 0)
                 safe->ownSessionFiles.removeFirstMatchingValue (saved);
             safe->raiseVeil (choice != 0 ? "Loading your stems..." : "Opening your saved version...");
             // The wait gives the message loop time to paint the veil before the load occupies the
             // message thread. The window is checked again afterwards, since it may close in
             // between.
             safe->delayedOpen.after (150, [safe, folder, saved, choice]
             {
                 if (safe == nullptr)
                     return;
                 if (choice != 0)
                     safe->openFolderFresh (folder);
                 else
                     safe->openSessionFile (saved, " (your saved version)");
             });
         },
         0, 0);
    // The veil would otherwise cover the question, because ask brings an existing veil to the
    // front. It is raised again once a choice is made. Both the default and the Escape choice are
    // 0, the saved version.
    dropVeil();
    return true;
}

juce::File StudioWindow::savedVersionFor (const juce::File& folder) const
{
    if (folder == juce::File())
        return {};
    auto songFolder = folder;
    juce::Array<juce::File> files;
    juce::File used;
    juce::String note;
    // The audio may be found in another folder than the one picked. The saved version is then
    // looked up under the folder really used, and returned only if the file exists on disk.
    if (findSongAudio (folder, files, used, note) && used.isDirectory())
        songFolder = used;
    const auto session = StudioEngine::sessionFileFor (songFolder);
    return session.existsAsFile() ? session : juce::File();
}

void StudioWindow::stopQuickListen()
{
    if (quickListenJob == nullptr)
        return;
    quickListenJob->signalThreadShouldExit();
    // The job object cannot be deleted while its thread runs, so after the first timeout a line
    // goes to stderr and the wait continues without limit. The message thread is blocked for as
    // long as that takes.
    if (! quickListenJob->waitForThreadToExit (kJobWaitMs))
    {
        std::fprintf (stderr, "[desk] the quick listen has not stopped after %d ms; still waiting\n", kJobWaitMs);
        quickListenJob->waitForThreadToExit (-1);
    }
    quickListenJob.reset();
    // The listening modes are switched off after the thread has ended, so they do not change
    // beneath a job that is still rendering.
    beatPump.stopTimer();
    engine.holdProcessorTimers (false);
    engine.listenPaced.store (false);
    engine.yieldToUi = false;
}

void StudioWindow::stopForOpen()
{
    playAfterListen = false;
    stopQuickListen();
    playing.store (false);
    releaseDevice();
    playButton.setButtonText ("PLAY");
    syncPlayGlyph();
    dropQuestion();
}

void StudioWindow::closePanelsForOpen()
{
    // Must run before the engine loads: engine panels and hosted editors are built on the
    // processors of the old lanes, which the load replaces. doorProc is emptied for the same
    // reason, until followNewSong selects a track again.
    trackPanel.reset();
    masterVolumeLink.reset();
    enginePanel.reset();
    enginePanelKind = -1;
    stripDoor.reset();
    stripEditor.reset();
    doorBus = 0;
    doorProc = nullptr;
}

void StudioWindow::followNewSong (const std::function<void (const char*)>& step)
{
    // The choices and touched flags of the previous song are cleared before syncSettingsFromSong,
    // so it starts from a blank state.
    genreIndex = engineerIndex = -1;
    genreTouched = engineerTouched = recordingTouched = false;
    syncSettingsFromSong();
    // The callback is optional: openFolderFresh passes its trace, openSessionFile passes none, and
    // calling an empty std::function would throw.
    if (step)
        step ("sync settings");
    bindMasterKnob();
    if (step)
        step ("bind master");
    // These sets hold lane indices, which would point at unrelated tracks in the new song. They
    // are emptied before the first track is selected.
    soloedLanes.clear();
    mutedLanes.clear();
    selection.clear();
    syncMultiBar();
    selectProc (0);
    if (step)
        step ("select first track");
}

bool StudioWindow::openFolderFresh (const juce::File& folder)
{
    // 1, 2. A quick listen ends, the transport stops and the device is let go before the lanes
    // are rebuilt: a block must not render while the engine clears them.
    stopForOpen();
    sessionFile = juce::File();

    // 3.
    closePanelsForOpen();
    tempoTyped = false;

    // 4, 5.
    OpenTrace trace;
    juce::String report;
    const int n = engine.loadFolder (folder, report);
    trace.step ("engine loadFolder");
    if (n == 0)
    {
        // Even a failed load ends the old song, so the lane table and thumbnails are rebuilt to
        // match what the engine now holds.
        refreshLaneTable();
        buildThumbs();
        dropVeil();
        status.setText ("No audio found in that folder.", juce::dontSendNotification);
        return false;
    }

    // 6, 7.
    const int k = engineerBox.getSelectedId();
    // Combo box ids start at 1 and the array at 0, so id 3 picks engineerIds[2]. Id 0 means
    // nothing is selected and leaves the engine's engineer alone.
    if (k >= 1 && k <= engineerIds.size())
        engine.setEngineer (engineerIds[k - 1]);
    engine.prepare (deviceRate, deviceBlock);
    trace.step ("prepare strips");
    buildThumbs();
    trace.step ("build thumbnails");

    // 8, 9.
    followNewSong ([&trace] (const char* name) { trace.step (name); });

    // 10, 11.
    takeSavedBaseline();
    resized();
    repaint();
    focusDesk();

    // 12, 13.
    bool allSettled = true;
    // One unsettled processor is enough to need a listen. Lanes without a processor do not hold
    // the result back.
    for (auto* l : deskLanes)
        if (l->processor != nullptr && ! l->processor->mapSettled.load())
            allSettled = false;
    if (allSettled)
    {
        status.setText (juce::String (n) + " stems in. Ixo already knows this song.", juce::dontSendNotification);
        offerAutoBuses (false);
    }
    else
    {
        // Both flags are armed before a quick listen can start, so they are already set whichever
        // way the song gets heard: by the quick listen or by the user pressing Play.
        auditAfterListen = true;
        settleSaveArmed = true;
        if (engine.premixKnowsThisSong())
            startQuickListen (n);
        else
            status.setText (juce::String (n)
                                + " stems in. Press Play - Ixo listens as it plays, then the mix and the groups arrive together.",
                            juce::dontSendNotification);
    }
    // 14.
    dropVeil();
    return true;
}

bool StudioWindow::openSessionFile (const juce::File& file, const juce::String& suffix)
{
    // 1, 2, 3.
    stopForOpen();
    closePanelsForOpen();

    // 4.
    juce::StringArray missing;
    const bool ok = engine.loadSession (file, missing);
    if (! ok)
    {
        refreshLaneTable();
        buildThumbs();
        dropVeil();
        status.setText ("That session could not be opened.", juce::dontSendNotification);
        return false;
    }

    // 5.
    sessionFile = file;
    ownSessionFiles.addIfNotAlreadyThere (file);
    rememberLastSession (file);
    engine.ensureWorkingFolder();
    engine.prepare (deviceRate, deviceBlock);
    buildThumbs();
    followNewSong();

    const int L = laneCount();
    const auto& changed = engine.changedStems;
    const int k = changed.size();
    // The suffix goes before the full stop. With 12 lanes, nothing changed and the suffix " (your
    // saved version)", the text reads "12 stems back, exactly as you left them (your saved
    // version)."
    juce::String text = juce::String (L) + " stems back" + (k == 0 ? ", exactly as you left them" : "") + suffix + ".";
    if (k > 0)
        text << "  " << k << (k == 1 ? " stem is" : " stems are") << " a different recording than when you mixed: "
             << changed.joinIntoString (", ") << ". " << (k == 1 ? "It is" : "They are")
             << " listening again so you do not get the old mix on a new take. Everything else came back exactly as you "
                "left it.";
    if (! missing.isEmpty())
        text << "  Missing: " << missing.joinIntoString (", ");
    status.setText (text, juce::dontSendNotification);

    takeSavedBaseline();
    resized();
    repaint();
    focusDesk();
    dropVeil();
    return true;
}

//==============================================================================
void StudioWindow::ask (const juce::String& title, const juce::String& body, const juce::StringArray& buttons,
                        std::function<void (int)> answer, int defaultChoice, int escapeChoice)
{
    // One question stands at a time: a new one replaces the panel, the answer and the Escape
    // choice together, and the replaced answer is not run.
    askEscapeChoice = escapeChoice;
    askAnswer = std::move (answer);
    askPanel.reset();
    auto panel = std::make_unique<AskPanel> (title, body, buttons, defaultChoice);
    juce::Component::SafePointer<StudioWindow> safe (this);
    // Identifies the panel that was clicked. Comparing addresses alone could mistake a later panel
    // allocated at the same place; the SafePointer turns null when the first one is deleted.
    juce::Component::SafePointer<juce::Component> which (panel.get());
    panel->onChoice = [safe, which] (int index)
    {
        juce::MessageManager::callAsync ([safe, which, index]
        {
            // A panel replaced or dropped meanwhile is no longer the question: its answer never runs.
            if (safe == nullptr || which == nullptr || safe->askPanel.get() != which.getComponent())
                return;
            safe->answerQuestion (index);
        });
    };
    askPanel = std::move (panel);
    addAndMakeVisible (*askPanel);
    const int W = getWidth(), H = getHeight();
    // Margins come off a capped size: a window of 1200 x 800 gives a panel of 584 x 220, and one
    // 500 wide gives a panel 440 wide.
    askPanel->setBounds (juce::Rectangle<int> (std::min (W, 644) - 60, std::min (H, 340) - 120)
                             .withCentre (getLocalBounds().getCentre()));
    askPanel->toFront (true);
    if (veil != nullptr)
        veil->toFront (false);
    repaint();
}

bool StudioWindow::escapeQuestion()
{
    // An Escape choice of -1 marks a question that must be answered by a button. False tells the
    // caller that the key was not used here.
    if (askPanel == nullptr || askEscapeChoice < 0)
        return false;
    answerQuestion (askEscapeChoice);
    return true;
}

void StudioWindow::answerQuestion (int choice)
{
    // The answer runs after the panel is gone, so it may ask again.
    auto fn = std::move (askAnswer);
    // A moved-from std::function is in an unspecified state, so it is emptied explicitly. fn runs
    // last because it may call ask, which fills these same members again.
    askAnswer = nullptr;
    askPanel.reset();
    askEscapeChoice = -1;
    focusDesk();
    repaint();
    if (fn)
        fn (choice);
}

//==============================================================================
void StudioWindow::pickFolder()
{
    juce::Component::SafePointer<StudioWindow> safe (this);
    launchChooser ({ "Pick the folder holding this song's stems",
                     juce::File::getSpecialLocation (juce::File::userMusicDirectory), {},
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories },
                   [safe] (const juce::File& f)
                   {
                       if (safe == nullptr || f == juce::File())
                           return;
                       safe->playing.store (false);
                       safe->loadWithVeil (f, "Loading your stems...");
                   });
}

void StudioWindow::loadWithVeil (const juce::File& folder, const juce::String& message)
{
    raiseVeil (message);
    juce::Component::SafePointer<StudioWindow> safe (this);
    // openFolder works on the message thread, so it is put off until the veil has had time to be
    // painted. If it reports false, the veil is taken down here.
    delayedOpen.after (150, [safe, folder]
    {
        if (safe != nullptr && ! safe->openFolder (folder))
            safe->dropVeil();
    });
}

void StudioWindow::doOpen()
{
    juce::Component::SafePointer<StudioWindow> safe (this);
    launchChooser ({ "Open a session", juce::File::getSpecialLocation (juce::File::userMusicDirectory), "*.quorven",
                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                   [safe] (const juce::File& f)
                   {
                       if (safe != nullptr && f != juce::File())
                           safe->openSessionFile (f, "");
                   });
}

bool StudioWindow::reopenLastSession()
{
    const auto f = lastSessionFile();
    if (f == juce::File())
        return false;
    return openSessionFile (f, ", back where you left off");
}

void StudioWindow::offerLastSession (bool force)
{
    // force skips the once-only flag, but not a question already standing, nor the tests below.
    if (askPanel != nullptr || (! force && lastSessionOffered))
        return;
    lastSessionOffered = true;
    const auto f = lastSessionFile();
    // The flag is already set by now, so an offer withheld here is not repeated by a later
    // unforced call. A missing pref callback counts as no preference stored.
    if (! engine.stems.empty() || (pref ? pref ("askReopen") : juce::String()) == "no" || f == juce::File())
        return;
    const auto name = songNameOf (f, f.getFileNameWithoutExtension());
    juce::Component::SafePointer<StudioWindow> safe (this);
    ask ("CARRY ON?", "Last time you were working on " + name + ". Open it where you left off?",
         { "OPEN IT", "NOT NOW", "NEVER ASK" },
         [safe, f] (int choice)
         {
             if (safe == nullptr)
                 return;
             if (choice == 0)
                 safe->openSessionFile (f, ", back where you left off");
             else if (choice == 2)
             {
                 // Stores the same value that the test at the top reads, which silences later
                 // offers, forced ones included. reopenLastSession does not look at it. Escape
                 // gives choice 1, NOT NOW, which changes nothing.
                 if (safe->setPref)
                     safe->setPref ("askReopen", "no");
                 safe->status.setText ("I will not ask again. CARRY ON is still on the bar whenever you want it.",
                                       juce::dontSendNotification);
             }
         },
         0, 1);
}

bool StudioWindow::hasLaneForFile (const juce::File& file) const
{
    if (file == juce::File())
        return false;
    for (auto* l : deskLanes)
        if (l != nullptr && l->file == file)
            return true;
    return false;
}

} // namespace tandel
